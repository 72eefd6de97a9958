void main() {
    vec4 colour = textureLod(composite_tex, v_uv, 0.0);
    vec3 bright = max(colour.rgb - 0.6, vec3(0.0)) / (1.0 - 0.6);
    frag_colour = vec4(bright * output_mask_visibility(v_uv), 1.0);
}
