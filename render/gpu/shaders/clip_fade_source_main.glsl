// The retained outgoing frame (layer record 0), premultiplied and weighted.
void main() {
    vec4 s = decode_layer(0, v_uv, dFdx(v_uv), dFdy(v_uv));
    frag_colour = vec4(s.rgb * s.a, s.a) * clamp(u.layers[0].looks.w, 0.0, 1.0);
}
