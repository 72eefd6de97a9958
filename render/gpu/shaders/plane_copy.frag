// The shared triangle's uv goes unread: the copy addresses texels directly.
layout(location = 0) in vec2 v_uv;
layout(location = 0) out vec4 color;
layout(binding = 0) uniform sampler2D source;
void main() { color = texelFetch(source, ivec2(gl_FragCoord.xy), 0); }
