// One oversized triangle whose visible part covers uv 0..1 of a texture target.
layout(location = 0) out vec2 v_uv;
void main() {
    int i = gl_VertexIndex;
    float x = float((i << 1) & 2);
    float y = float(i & 2);
    v_uv = vec2(x, y);
    gl_Position = vec4(2.0 * x - 1.0, 2.0 * y - 1.0, 0.0, 1.0);
}
