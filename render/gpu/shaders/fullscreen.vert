// Four vertices as a triangle strip; uv (0,0) is the top-left of the target.
// Y_SIGN turns the y-up placement into the target's own row order.
layout(location = 0) out vec2 v_uv;
void main() {
    int i = gl_VertexIndex;
    vec2 uv = vec2(float(i & 1), float((i >> 1) & 1));
    v_uv = uv;
    gl_Position = vec4(2.0 * uv.x - 1.0, Y_SIGN * (1.0 - 2.0 * uv.y), 0.0, 1.0);
}
