// Luma planes: the four texels a bilinear tap would use, averaged in linear light.
layout(location = 0) in vec2 v_uv;
layout(location = 0) out vec4 color;
layout(binding = 0) uniform sampler2D source;
layout(std140, binding = 1) uniform MipLevel { vec4 level; } mip;
void main() {
    int l = int(mip.level.x);
    ivec2 size = textureSize(source, l);
    vec2 t = v_uv * vec2(size) - 0.5;
    ivec2 b = ivec2(floor(t));
    float sum = 0.0;
    for (int k = 0; k < 4; ++k) {
        ivec2 p = clamp(b + ivec2(k & 1, k >> 1), ivec2(0), size - 1);
        sum += srgb_to_linear1(texelFetch(source, p, l).r);
    }
    color = vec4(linear_to_srgb1(sum * 0.25), 0.0, 0.0, 1.0);
}
