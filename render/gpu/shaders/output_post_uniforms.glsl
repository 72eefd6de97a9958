// The post record (704 bytes, std140) of the bright pass and the output post pass.
struct Mask {
    vec4 bounds;
    vec4 params;
    vec4 points[8];
};
layout(std140, binding = 2) uniform OutputPost {
    vec4 amounts;
    vec4 texel;
    vec4 fit;
    vec4 flags;
    Mask masks[4];
} post;
layout(binding = 0) uniform sampler2D composite_tex;

vec4 mask_params(int k) { return post.masks[k].params; }
vec4 mask_bounds(int k) { return post.masks[k].bounds; }
vec4 mask_pair(int k, int j) { return post.masks[k].points[j]; }
