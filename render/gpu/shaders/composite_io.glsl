layout(location = 0) in vec2 v_uv;
layout(location = 0) out vec4 frag_colour;
