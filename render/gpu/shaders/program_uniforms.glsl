// The program's uniform record (4144 bytes, std140) and its textures.
struct OutputRegion {
    vec4 surface_rect;
    vec4 canvas_rect;
    vec4 edge_bands;
};
struct LayerUniforms {
    float enabled;
    float weight;
    uint blend_mode;
    uint sampling_mode;
    vec2 image_size;
    uvec2 test_card_flags;
    vec4 uv_affine0;
    vec4 uv_affine1;
    vec4 fx;
    vec4 flags;
    vec4 dynamic_fx;
    vec4 corners_01;
    vec4 corners_23;
    vec4 looks;
    vec4 hdr;
};
struct Mask {
    vec4 bounds;
    vec4 params;
    vec4 points[8];
};
layout(std140, binding = 5) uniform ProgramUniforms {
    vec2 canvas_size;
    vec2 bounds_size;
    vec4 overall_flags;
    vec4 blend_params;
    OutputRegion regions[4];
    LayerUniforms layers[4];
    Mask masks[20];
} u;

layout(binding = 0) uniform sampler2D layer0_tex;
layout(binding = 1) uniform sampler2D layer1_tex;
layout(binding = 2) uniform sampler2D layer2_tex;
layout(binding = 3) uniform sampler2D layer3_tex;
layout(binding = 6) uniform sampler2D layer0_alpha_tex;
layout(binding = 7) uniform sampler2D layer1_alpha_tex;
layout(binding = 8) uniform sampler2D layer2_alpha_tex;
layout(binding = 9) uniform sampler2D layer3_alpha_tex;
layout(binding = 10) uniform sampler2D layer0_uvmap;
layout(binding = 11) uniform sampler2D layer1_uvmap;
layout(binding = 12) uniform sampler2D layer2_uvmap;
layout(binding = 13) uniform sampler2D layer3_uvmap;
layout(binding = 14) uniform sampler2D layer0_old_tex;
layout(binding = 15) uniform sampler2D layer1_old_tex;
layout(binding = 16) uniform sampler2D layer2_old_tex;
layout(binding = 17) uniform sampler2D layer3_old_tex;

vec4 mask_params(int k) { return u.masks[k].params; }
vec4 mask_bounds(int k) { return u.masks[k].bounds; }
vec4 mask_pair(int k, int j) { return u.masks[k].points[j]; }
