layout(location = 0) in vec2 v_uv;
layout(location = 0) out vec4 color;
layout(binding = 0) uniform sampler2D source;
layout(std140, binding = 1) uniform MipLevel { vec4 level; } mip;
void main() { color = textureLod(source, v_uv, mip.level.x); }
