// Four taps a quarter of a destination texel from its centre.
layout(location = 0) in vec2 v_uv;
layout(location = 0) out vec4 color;
layout(binding = 0) uniform sampler2D source;
layout(std140, binding = 1) uniform MipLevel { vec4 level; } mip;
void main() {
    int l = int(mip.level.x);
    vec2 dst = max(floor(vec2(textureSize(source, l)) / 2.0), vec2(1.0));
    vec2 q = 0.25 / dst;
    float lod = mip.level.x;
    color = 0.25 * (textureLod(source, v_uv + vec2(q.x, q.y), lod) +
                    textureLod(source, v_uv + vec2(-q.x, q.y), lod) +
                    textureLod(source, v_uv + vec2(q.x, -q.y), lod) +
                    textureLod(source, v_uv + vec2(-q.x, -q.y), lod));
}
