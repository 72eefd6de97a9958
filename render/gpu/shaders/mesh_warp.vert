layout(location = 0) in vec4 vertex;
layout(location = 0) out vec2 v_undeformed;
layout(location = 1) out vec2 v_deformed;
void main() {
    v_undeformed = vertex.zw;
    v_deformed = vertex.xy;
    // UV maps are textures: canvas y-up lands on row 0 at the top.
    gl_Position = vec4(vertex.x, -vertex.y, 0.0, 1.0);
}
