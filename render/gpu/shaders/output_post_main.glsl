layout(binding = 3) uniform sampler2D bloom_tex;

vec4 blurred(vec2 uv, float lod) {
    vec2 reach = post.texel.xy * exp2(lod) * 0.75;
    vec2 a = vec2(reach.x / 2.0, reach.y);
    vec2 b = vec2(-reach.x, reach.y / 2.0);
    return 0.25 * (textureLod(composite_tex, uv + a, lod) + textureLod(composite_tex, uv - a, lod) +
                   textureLod(composite_tex, uv + b, lod) + textureLod(composite_tex, uv - b, lod));
}

void main() {
    float blur = post.amounts.x;
    float bloom = post.amounts.y;
    float deepest = post.amounts.z;
    float visibility = output_mask_visibility(v_uv);
    // texel.z is 0 for the view the composite was made for and the finest
    // mip level a smaller view of it reads.
    float finest = post.texel.z;
    vec4 colour = textureLod(composite_tex, v_uv, finest);
    if (blur > 0.001) colour = blurred(v_uv, max(blur * deepest, finest));
    if (bloom > 0.001) {
        float wide = min(post.amounts.w, 1.0 + 5.0 * bloom);
        float tight = max(wide - 2.0, 0.0);
        vec3 halo = 0.5 * (textureLod(bloom_tex, v_uv, wide).rgb + textureLod(bloom_tex, v_uv, tight).rgb);
        vec3 added = halo * bloom * 1.5;
        colour = vec4(colour.rgb + added, min(1.0, colour.a + max(added.r, max(added.g, added.b))));
    }
    colour *= visibility;
    if (post.flags.z > 0.5) {
        vec2 c = contain_uv(v_uv, post.fit.zw, max(post.fit.xy, vec2(1.0)));
        colour = overlay_over(colour, calibration_colour(c));
    }
    frag_colour = to_target(colour);
}
