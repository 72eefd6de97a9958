layout(location = 0) in vec2 v_uv;
layout(location = 0) out vec4 frag_colour;

float output_mask_visibility(vec2 s) {
    vec2 c = contain_uv(s, post.fit.zw, max(post.fit.xy, vec2(1.0)));
    if (post.flags.x > 0.5) c.x = 1.0 - c.x;
    if (post.flags.y > 0.5) c.y = 1.0 - c.y;
    vec2 point = vec2(2.0 * c.x - 1.0, 1.0 - 2.0 * c.y);
    vec2 ndc_step = fwidth(point);
    if (post.masks[0].params.x < 0.5) return 1.0;
    return owner_mask_visibility(0, point, vec2(ndc_step.x, 0.0), vec2(0.0, ndc_step.y),
                                 2.0 / ndc_step.x);
}
