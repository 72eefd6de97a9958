// A picture drawn over the program (the projector's mask outline): stored
// premultiplied in sRGB codes, blended over what the view already holds.
layout(location = 0) in vec2 v_uv;
layout(location = 0) out vec4 frag_color;
layout(binding = 0) uniform sampler2D overlay_image;
void main() {
    vec4 c = texture(overlay_image, v_uv);
#ifdef ENCODE_SRGB_OUTPUT
    frag_color = c;
#else
    // The target encodes on write: hand it linear light, still premultiplied.
    vec3 straight = c.a > 0.0 ? c.rgb / c.a : vec3(0.0);
    frag_color = vec4(srgb_to_linear(clamp(straight, 0.0, 1.0)) * c.a, c.a);
#endif
}
