// sRGB transfer, shared by every program that encodes or decodes sRGB.
float srgb_to_linear1(float c) {
    return c <= 0.04045 ? c / 12.92 : pow((c + 0.055) / 1.055, 2.4);
}
float linear_to_srgb1(float c) {
    return c <= 0.0031308 ? 12.92 * c : 1.055 * pow(c, 1.0 / 2.4) - 0.055;
}
vec3 srgb_to_linear(vec3 c) {
    return vec3(srgb_to_linear1(c.r), srgb_to_linear1(c.g), srgb_to_linear1(c.b));
}
vec3 linear_to_srgb(vec3 c) {
    return vec3(linear_to_srgb1(c.r), linear_to_srgb1(c.g), linear_to_srgb1(c.b));
}
// A target that does not encode sRGB on write gets the encoding here, so the
// stored codes are the same on either kind of target.
vec4 to_target(vec4 c) {
#ifdef ENCODE_SRGB_OUTPUT
    return vec4(linear_to_srgb(clamp(c.rgb, 0.0, 1.0)), c.a);
#else
    return c;
#endif
}
