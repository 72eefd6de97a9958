// The output's post pass when it has nothing to add (no blur, bloom, output
// mask or calibration overlay): the composite as it is, one sample a pixel,
// since a software device pays for every branch of the full pass.
layout(location = 0) in vec2 v_uv;
layout(location = 0) out vec4 frag_colour;
layout(binding = 0) uniform sampler2D composite_tex;
void main() {
    frag_colour = to_target(textureLod(composite_tex, v_uv, 0.0));
}
