#version 450
// Writes every texel of a block-compressed texture, as the GPU decodes it, to a
// buffer the test reads back.
layout(local_size_x = 4, local_size_y = 4) in;
layout(binding = 0) uniform sampler2D tex;
layout(std430, binding = 1) buffer Texels { vec4 texels[]; };

void main() {
    ivec2 size = textureSize(tex, 0);
    ivec2 p = ivec2(gl_GlobalInvocationID.xy);
    if (p.x >= size.x || p.y >= size.y) return;
    texels[p.y * size.x + p.x] = texelFetch(tex, p, 0);
}
