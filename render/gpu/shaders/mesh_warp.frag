layout(location = 0) in vec2 v_undeformed;
layout(location = 1) in vec2 v_deformed;
layout(location = 0) out vec4 color;
void main() {
    vec2 ux = dFdx(v_undeformed), uy = dFdy(v_undeformed);
    vec2 dx = dFdx(v_deformed), dy = dFdy(v_deformed);
    float num = abs(ux.x * uy.y - uy.x * ux.y);
    float den = max(abs(dx.x * dy.y - dy.x * dx.y), 1e-20);
    float stretch = clamp(sqrt(num / den), 1.0 / 16.0, 16.0);
    color = vec4(v_undeformed, stretch, 1.0);
}
