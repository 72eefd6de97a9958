void main() {
    vec2 widget_uv = v_uv;
    CanvasPoint cp = canvas_point(widget_uv, true);
    if (overall_path(OVERALL_BLACK_LEVEL) && u.overall_flags.w > 1.5) {
        float code = black_level_code(widget_uv);
        frag_colour = to_target(vec4(vec3(srgb_to_linear1(code / 255.0)), 1.0));
        return;
    }
    if (overall_path(OVERALL_BLACKOUT) && u.overall_flags.w > 0.5) {
        frag_colour = vec4(0.0, 0.0, 0.0, 1.0);
        return;
    }
    vec4 result = vec4(0.0);
    // Layers are packed from 0 and the loop runs over the enabled ones only: a
    // software rasterizer runs both sides of every branch but leaves a loop
    // as soon as no fragment needs another pass.
#ifdef SPECIALISED
#if SPECIAL_LAYER_COUNT > 0
    result = composite_layer(0, result, cp);
#endif
#if SPECIAL_LAYER_COUNT > 1
    result = composite_layer(1, result, cp);
#endif
#if SPECIAL_LAYER_COUNT > 2
    result = composite_layer(2, result, cp);
#endif
#if SPECIAL_LAYER_COUNT > 3
    result = composite_layer(3, result, cp);
#endif
#else
    int count = 0;
    for (int i = 0; i < 4; ++i) count += u.layers[i].enabled >= 0.5 ? 1 : 0;
    for (int i = 0; i < count + dynamic_zero(); ++i) {
        result = composite_layer(i, result, cp);
    }
#endif
    if (overall_path(OVERALL_OUTPUT_MASK) && mask_params(16).x > 0.5) {
        result *= owner_mask_visibility(16, cp.point, vec2(cp.ndc_step.x, 0.0),
                                        vec2(0.0, cp.ndc_step.y), 2.0 / cp.ndc_step.x);
    }
    int region = select_region(widget_uv);
    bool in_region = region < region_count();
    if (overall_path(OVERALL_OVERLAY) && u.overall_flags.z > 0.5 && in_region) {
        result = overlay_over(result, calibration_colour(region_canvas_uv_fitted(region, widget_uv)));
    }
    if (overall_path(OVERALL_REGION_BLEND) && u.blend_params.z > 0.5 && in_region) {
        vec4 s = u.regions[region].surface_rect;
        vec4 bands = u.regions[region].edge_bands;
        vec2 local = (widget_uv - s.xy) / s.zw;
        float w = region_blend_ramp(local.x, bands.x) * region_blend_ramp(1.0 - local.x, bands.y) *
                  region_blend_ramp(local.y, bands.z) * region_blend_ramp(1.0 - local.y, bands.w);
        if (u.blend_params.y > 0.0) w = pow(w, 1.0 / u.blend_params.y);
        result.rgb *= w;
    }
    frag_colour = to_target(vec4(dither_present(result.rgb, gl_FragCoord.xy), result.a));
}
