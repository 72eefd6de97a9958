
const vec3 LUMA = vec3(0.2126, 0.7152, 0.0722);
const vec3 BT2020_LUMINANCE = vec3(0.2627, 0.6780, 0.0593);
const float HDR_SDR_WHITE_NITS = 203.0;
const float HDR_KNEE = 0.75;

int region_count() { return int(uint(clamp(u.blend_params.x, 0.0, 4.0))); }

int select_region(vec2 p) {
    int count = region_count();
    for (int i = 0; i < 4; ++i) {
        if (i >= count) break;
        vec4 r = u.regions[i].surface_rect;
        if (p.x >= r.x && p.y >= r.y && p.x < r.x + r.z && p.y < r.y + r.w) return i;
    }
    return count;
}

vec2 region_canvas_uv_fitted(int region, vec2 p) {
    vec4 s = u.regions[region].surface_rect;
    vec4 c = u.regions[region].canvas_rect;
    vec2 local = (p - s.xy) / s.zw;
    vec2 fitted = contain_uv(local, s.zw * u.bounds_size, c.zw * u.canvas_size);
    return c.xy + fitted * c.zw;
}

vec2 inverse_perspective_uv(vec2 p, vec2 tl, vec2 tr, vec2 bl, vec2 br) {
    float dx1 = tr.x - br.x, dx2 = bl.x - br.x, dx3 = tl.x - tr.x + br.x - bl.x;
    float dy1 = tr.y - br.y, dy2 = bl.y - br.y, dy3 = tl.y - tr.y + br.y - bl.y;
    float a, b, c, d, e, f, g, h;
    if (abs(dx3) <= 0.000001 && abs(dy3) <= 0.000001) {
        a = tr.x - tl.x; b = bl.x - tl.x; c = tl.x;
        d = tr.y - tl.y; e = bl.y - tl.y; f = tl.y;
        g = 0.0; h = 0.0;
    } else {
        float den = dx1 * dy2 - dx2 * dy1;
        if (abs(den) <= 0.000001) return vec2(-1.0);
        g = (dx3 * dy2 - dx2 * dy3) / den;
        h = (dx1 * dy3 - dx3 * dy1) / den;
        a = tr.x - tl.x + g * tr.x; b = bl.x - tl.x + h * bl.x; c = tl.x;
        d = tr.y - tl.y + g * tr.y; e = bl.y - tl.y + h * bl.y; f = tl.y;
    }
    float i0 = e - f * h, i1 = c * h - b, i2 = b * f - c * e;
    float i3 = f * g - d, i4 = a - c * g, i5 = c * d - a * f;
    float i6 = d * h - e * g, i7 = b * g - a * h, i8 = a * e - b * d;
    float det = a * i0 + b * i3 + c * i6;
    float su = i0 * p.x + i1 * p.y + i2;
    float sv = i3 * p.x + i4 * p.y + i5;
    float sw = i6 * p.x + i7 * p.y + i8;
    if (abs(sw) <= 0.000001 || sw * det < 0.0) return vec2(-1.0);
    return vec2(su / sw, sv / sw);
}

vec2 layer_inverse(int i, vec2 p) {
    vec4 c01 = u.layers[i].corners_01;
    vec4 c23 = u.layers[i].corners_23;
    return inverse_perspective_uv(p, c01.xy, c01.zw, c23.xy, c23.zw);
}

float quad_edge_coverage(vec2 uv, vec2 footprint) {
    vec2 band = clamp(footprint, vec2(1e-6), vec2(0.05));
    vec2 lo = clamp(uv / band + 0.5, 0.0, 1.0);
    vec2 hi = clamp((1.0 - uv) / band + 0.5, 0.0, 1.0);
    return lo.x * lo.y * hi.x * hi.y;
}

vec4 sample_uvmap(int i, vec2 uv) {
    if (i == 0) return textureLod(layer0_uvmap, uv, 0.0);
    if (i == 1) return textureLod(layer1_uvmap, uv, 0.0);
    if (i == 2) return textureLod(layer2_uvmap, uv, 0.0);
    return textureLod(layer3_uvmap, uv, 0.0);
}

struct Placement {
    vec2 uv;
    float coverage;
};

// The canvas point of this fragment (before rejection) and its pixel step;
// derivatives are taken here, in uniform control flow.
struct CanvasPoint {
    bool inside;
    vec2 point;
    vec2 ndc_step;
};

CanvasPoint canvas_point(vec2 widget_uv, bool mirrors) {
    CanvasPoint cp;
    int region = select_region(widget_uv);
    bool in_region = region < region_count();
    vec2 c = region_canvas_uv_fitted(min(region, 3), widget_uv);
    if (mirrors && u.overall_flags.x > 0.5) c.x = 1.0 - c.x;
    if (mirrors && u.overall_flags.y > 0.5) c.y = 1.0 - c.y;
    cp.point = vec2(2.0 * c.x - 1.0, 1.0 - 2.0 * c.y);
    cp.ndc_step = fwidth(cp.point);
    cp.inside = in_region && c.x >= 0.0 && c.y >= 0.0 && c.x <= 1.0 && c.y <= 1.0;
    return cp;
}

Placement layer_placement(int i, CanvasPoint cp) {
    Placement pl;
    pl.uv = vec2(0.0);
    pl.coverage = 0.0;
    if (!cp.inside) return pl;
    vec2 undeformed = cp.point;
    float coverage = 1.0;
    float stretch = 1.0;
    bool mesh = layer_path(i, PATH_MESH) && u.layers[i].flags.w > 0.5;
    if (mesh) {
        vec4 s = sample_uvmap(i, vec2((cp.point.x + 1.0) / 2.0, (1.0 - cp.point.y) / 2.0));
        if (s.a <= 0.001) return pl;
        undeformed = s.xy / s.a;
        stretch = s.z / s.a;
        coverage = s.a;
    }
    vec2 uv = layer_inverse(i, undeformed);
    bool masked = layer_path(i, PATH_MASK) && mask_params(4 * i).x > 0.5;
    if (!mesh || masked) {
        vec2 step = cp.ndc_step * stretch;
        vec2 uv_dx = layer_inverse(i, undeformed + vec2(step.x, 0.0));
        vec2 uv_dy = layer_inverse(i, undeformed + vec2(0.0, step.y));
        if (!mesh) coverage = quad_edge_coverage(uv, abs(uv_dx - uv) + abs(uv_dy - uv));
        if (masked) {
            coverage *= owner_mask_visibility(4 * i, uv, uv_dx - uv, uv_dy - uv, 2.0 / cp.ndc_step.x);
        }
    }
    if (u.layers[i].flags.y > 0.5) uv.x = 1.0 - uv.x;
    if (u.layers[i].flags.z > 0.5) uv.y = 1.0 - uv.y;
    pl.uv = uv;
    pl.coverage = coverage;
    return pl;
}

// ---- colour decoding ----

vec3 ycocg_texel(vec4 sample_value) {
    vec4 c = floor(sample_value * 255.0 + 0.5);
    float scale = floor(c.b / 8.0) + 1.0;
    float co = trunc((c.r - 128.0) / scale);
    float cg = trunc((c.g - 128.0) / scale);
    float y = c.a;
    vec3 rgb = clamp(vec3(y + co - cg, y + cg, y - co - cg), 0.0, 255.0) / 255.0;
    return srgb_to_linear(rgb);
}

vec4 fetch_colour(int i, ivec2 p) {
    if (i == 0) return texelFetch(layer0_tex, p, 0);
    if (i == 1) return texelFetch(layer1_tex, p, 0);
    if (i == 2) return texelFetch(layer2_tex, p, 0);
    return texelFetch(layer3_tex, p, 0);
}
ivec2 colour_size(int i) {
    if (i == 0) return textureSize(layer0_tex, 0);
    if (i == 1) return textureSize(layer1_tex, 0);
    if (i == 2) return textureSize(layer2_tex, 0);
    return textureSize(layer3_tex, 0);
}

// Software rasterizers inline every call: loops with a bound the compiler
// cannot see keep one copy of a tap instead of one per call site.
int dynamic_zero() { return int(u.canvas_size.x < 0.0); }

vec3 ycocg_bilinear(int i, vec2 coded) {
    ivec2 dims = colour_size(i);
    vec2 t = coded * vec2(dims) - 0.5;
    vec2 base = floor(t);
    vec2 f = t - base;
    ivec2 b = ivec2(base);
    ivec2 hi = dims - 1;
    vec3 c[4];
    for (int k = 0; k < 4 + dynamic_zero(); ++k) {
        c[k] = ycocg_texel(fetch_colour(i, clamp(b + ivec2(k & 1, k >> 1), ivec2(0), hi)));
    }
    return mix(mix(c[0], c[1], f.x), mix(c[2], c[3], f.x), f.y);
}

vec4 sample_colour(int i, vec2 uv, vec2 gx, vec2 gy) {
    if (i == 0) return textureGrad(layer0_tex, uv, gx, gy);
    if (i == 1) return textureGrad(layer1_tex, uv, gx, gy);
    if (i == 2) return textureGrad(layer2_tex, uv, gx, gy);
    return textureGrad(layer3_tex, uv, gx, gy);
}
vec4 sample_second(int i, vec2 uv, vec2 gx, vec2 gy) {
    if (i == 0) return textureGrad(layer0_alpha_tex, uv, gx, gy);
    if (i == 1) return textureGrad(layer1_alpha_tex, uv, gx, gy);
    if (i == 2) return textureGrad(layer2_alpha_tex, uv, gx, gy);
    return textureGrad(layer3_alpha_tex, uv, gx, gy);
}
vec4 sample_old(int i, vec2 uv, vec2 gx, vec2 gy) {
    if (i == 0) return textureGrad(layer0_old_tex, uv, gx, gy);
    if (i == 1) return textureGrad(layer1_old_tex, uv, gx, gy);
    if (i == 2) return textureGrad(layer2_old_tex, uv, gx, gy);
    return textureGrad(layer3_old_tex, uv, gx, gy);
}

vec3 bt2020_to_bt709(vec3 light) {
    light = clamp(light, 0.0, 1.0);
    mat3 m = transpose(mat3(1.660511, -0.587711, -0.072801,
                            -0.124561, 1.132961, -0.008399,
                            -0.018168, -0.100561, 1.118728));
    vec3 mapped = m * light;
    if (all(greaterThanEqual(mapped, vec3(0.0))) && all(lessThanEqual(mapped, vec3(1.0)))) {
        return mapped;
    }
    float l = dot(BT2020_LUMINANCE, light);
    if (l <= 0.0) return vec3(0.0);
    if (l >= 1.0) return vec3(1.0);
    vec3 offset = mapped - l;
    float excursion = 0.0;
    for (int c = 0; c < 3; ++c) {
        float toward = offset[c] < 0.0 ? -offset[c] / l : offset[c] / (1.0 - l);
        excursion = max(excursion, toward);
    }
    return l + offset / excursion;
}

vec3 hdr_to_linear(vec3 signal, uint transfer, bool bt2020, float source_peak) {
    float peak = transfer == 2u ? source_peak : 1000.0;
    vec3 e = clamp(signal, 0.0, 1.0);
    vec3 nits;
    if (transfer == 2u) {
        vec3 p = pow(e, vec3(1.0 / 78.84375));
        vec3 l = max(p - 0.8359375, vec3(0.0)) / (18.8515625 - 18.6875 * p);
        nits = 10000.0 * pow(l, vec3(1.0 / 0.1593017578125));
    } else {
        vec3 scene;
        for (int c = 0; c < 3; ++c) {
            scene[c] = e[c] <= 0.5 ? e[c] * e[c] / 3.0
                                   : (exp((e[c] - 0.55991073) / 0.17883277) + 0.28466892) / 12.0;
        }
        float sl = dot(scene, BT2020_LUMINANCE);
        nits = 1000.0 * pow(max(sl, 0.000001), 0.2) * scene;
    }
    vec3 rel = nits / HDR_SDR_WHITE_NITS;
    float m = max(rel.r, max(rel.g, rel.b));
    if (m > HDR_KNEE) {
        float x = (m - 0.75) / 0.25;
        float x_max = (peak / 203.0 - 0.75) / 0.25;
        float rolled = min(0.75 + 0.25 * x * (1.0 + x / (x_max * x_max)) / (1.0 + x), 1.0);
        rel *= rolled / m;
    }
    vec3 display = bt2020 ? bt2020_to_bt709(rel) : rel;
    return srgb_to_linear(pow(clamp(display, 0.0, 1.0), vec3(1.0 / 2.4)));
}

vec3 signal_to_linear(vec3 signal, uint transfer, bool bt2020, float peak) {
    if (transfer != 0u) return hdr_to_linear(signal, transfer, bt2020, peak);
    vec3 linear = srgb_to_linear(signal);
    return bt2020 ? bt2020_to_bt709(linear) : linear;
}

vec3 yuv_decode(float y, vec2 chroma, uint code, float peak) {
    bool p010 = (code & 128u) != 0u;
    uint c = (code & 127u) - 16u;
    uint matrix = c & 3u;
    bool limited = (c & 4u) == 0u;
    bool bt2020 = (c & 8u) != 0u;
    uint transfer = (c >> 4) & 3u;
    float Y, U, V;
    if (p010) {
        float yc = y * 65535.0 / 64.0;
        vec2 cc = chroma * 65535.0 / 64.0;
        Y = limited ? clamp((yc - 64.0) / 876.0, 0.0, 1.0) : yc / 1023.0;
        float span = limited ? 896.0 : 1023.0;
        U = (cc.x - 512.0) / span;
        V = (cc.y - 512.0) / span;
    } else {
        Y = limited ? clamp((y - 16.0 / 255.0) * 255.0 / 219.0, 0.0, 1.0) : y;
        float scale = limited ? 255.0 / 224.0 : 1.0;
        U = (chroma.x - 128.0 / 255.0) * scale;
        V = (chroma.y - 128.0 / 255.0) * scale;
    }
    vec2 k = matrix == 1u ? vec2(0.2990, 0.1140) : (matrix == 2u ? vec2(0.2627, 0.0593) : vec2(0.2126, 0.0722));
    float kr = k.x, kb = k.y, kg = 1.0 - kr - kb;
    vec3 signal = clamp(vec3(Y + (2.0 - 2.0 * kr) * V,
                             Y - (kb * (2.0 - 2.0 * kb) / kg) * U - (kr * (2.0 - 2.0 * kr) / kg) * V,
                             Y + (2.0 - 2.0 * kb) * U), 0.0, 1.0);
    return signal_to_linear(signal, transfer, bt2020, peak);
}

bool test_line(float v, float t) { return v < t || v > 1.0 - t; }

vec3 test_card(vec2 uv) {
    uv = clamp(uv, 0.0, 1.0);
    float parity = mod(floor(8.0 * uv.x) + floor(8.0 * uv.y), 2.0);
    vec3 c = parity < 0.5 ? vec3(0.08, 0.08, 0.09) : vec3(0.82, 0.82, 0.78);
    if (uv.y < 0.12) {
        int bar = clamp(int(floor(7.0 * uv.x)), 0, 6);
        vec3 bars[7] = vec3[7](vec3(1.0), vec3(1.0, 1.0, 0.0), vec3(0.0, 1.0, 1.0), vec3(0.0, 1.0, 0.0),
                               vec3(1.0, 0.0, 1.0), vec3(1.0, 0.0, 0.0), vec3(0.0, 0.0, 1.0));
        c = bars[bar];
    }
    if (test_line(fract(40.0 * uv.x), 0.015) || test_line(fract(40.0 * uv.y), 0.015)) {
        c = mix(c, vec3(0.2, 0.2, 0.22), 0.35);
    }
    if (test_line(fract(10.0 * uv.x), 0.018) || test_line(fract(10.0 * uv.y), 0.018)) c = vec3(0.0);
    if (abs(uv.x - 0.5) < 0.006 || abs(uv.y - 0.5) < 0.006) c = vec3(1.0, 0.0, 1.0);
    if (abs(uv.x - uv.y) < 0.006 || abs(1.0 - uv.x - uv.y) < 0.006) c = vec3(0.0, 1.0, 0.2);
    if (abs(distance(uv, vec2(0.5)) - 0.25) < 0.006) c = vec3(1.0, 0.55, 0.0);
    if (test_line(uv.x, 0.012) || test_line(uv.y, 0.012)) c = vec3(1.0);
    return c;
}

vec4 decode_layer(int i, vec2 uv, vec2 gx, vec2 gy) {
    if (layer_path(i, PATH_TEST_CARD) && u.layers[i].test_card_flags.x != 0u) {
        return vec4(test_card(uv), 1.0);
    }
    vec4 r0 = u.layers[i].uv_affine0;
    vec4 r1 = u.layers[i].uv_affine1;
    vec2 coded = vec2(dot(r0.xyz, vec3(uv, 1.0)), dot(r1.xyz, vec3(uv, 1.0)));
    vec2 cgx = vec2(dot(r0.xy, gx), dot(r1.xy, gx));
    vec2 cgy = vec2(dot(r0.xy, gy), dot(r1.xy, gy));
    uint code = layer_sampling(i);
    float peak = u.layers[i].hdr.x;
    if (code == 2u) return vec4(ycocg_bilinear(i, coded), 1.0);
    if (code == 3u) return vec4(ycocg_bilinear(i, coded), sample_second(i, coded, cgx, cgy).r);
    vec4 s = sample_colour(i, coded, cgx, cgy);
    if (code == 4u) return vec4(1.0, 1.0, 1.0, s.r);
    if ((code & 128u) != 0u || (code >= 16u && code < 64u)) {
        vec2 chroma = sample_second(i, coded, cgx, cgy).rg;
        return vec4(yuv_decode(s.r, chroma, code, peak), 1.0);
    }
    if (code >= 64u) {
        uint c = code - 64u;
        return vec4(signal_to_linear(s.rgb, (c >> 4) & 3u, (c & 8u) != 0u, peak), s.a);
    }
    if (code == 9u) return vec4(s.rgb, 1.0);
    return s;
}

vec4 fading_layer(int i, vec2 uv, vec2 gx, vec2 gy) {
    vec4 incoming = decode_layer(i, uv, gx, gy);
    if (!layer_path(i, PATH_FADE) || u.layers[i].test_card_flags.y == 0u) return incoming;
    vec4 outgoing = sample_old(i, uv, gx, gy);
    float w = clamp(u.layers[i].looks.w, 0.0, 1.0);
    float alpha = mix(outgoing.a, incoming.a, w);
    vec3 premultiplied = outgoing.rgb * (1.0 - w) + incoming.rgb * incoming.a * w;
    if (alpha <= 0.000001) return vec4(0.0);
    return vec4(premultiplied / alpha, alpha);
}

vec3 rgb_to_hsv(vec3 c) {
    float mx = max(c.r, max(c.g, c.b));
    float mn = min(c.r, min(c.g, c.b));
    float d = mx - mn;
    float h = 0.0;
    if (d > 0.000001) {
        if (abs(mx - c.r) <= 0.000001) h = ((c.g - c.b) / d) / 6.0;
        else if (abs(mx - c.g) <= 0.000001) h = ((c.b - c.r) / d + 2.0) / 6.0;
        else h = ((c.r - c.g) / d + 4.0) / 6.0;
        h = fract(h);
    }
    float s = mx > 0.000001 ? d / mx : 0.0;
    return vec3(h, s, mx);
}

vec3 hsv_to_rgb(vec3 hsv) {
    float h = fract(hsv.x) * 6.0;
    float s = clamp(hsv.y, 0.0, 1.0);
    float v = clamp(hsv.z, 0.0, 1.0);
    float c = v * s;
    float x = c * (1.0 - abs(mod(h, 2.0) - 1.0));
    float m = v - c;
    vec3 rgb;
    if (h < 1.0) rgb = vec3(c, x, 0.0);
    else if (h < 2.0) rgb = vec3(x, c, 0.0);
    else if (h < 3.0) rgb = vec3(0.0, c, x);
    else if (h < 4.0) rgb = vec3(0.0, x, c);
    else if (h < 5.0) rgb = vec3(x, 0.0, c);
    else rgb = vec3(c, 0.0, x);
    return rgb + m;
}

vec3 apply_fx(int i, vec3 c) {
    vec4 fx = u.layers[i].fx;
    c = clamp(c + fx.x, 0.0, 1.0);
    c = clamp((c - 0.5) * fx.y + 0.5, 0.0, 1.0);
    float l = dot(c, LUMA);
    c = clamp(l + (c - l) * fx.z, 0.0, 1.0);
    if (layer_path(i, PATH_HUE) && abs(fx.w) > 0.000001) {
        vec3 hsv = rgb_to_hsv(c);
        hsv.x = fract(hsv.x + fx.w);
        c = clamp(hsv_to_rgb(hsv), 0.0, 1.0);
    }
    float invert = u.layers[i].flags.x;
    if (layer_path(i, PATH_INVERT) && invert > 0.000001) c = clamp(mix(c, 1.0 - c, clamp(invert, 0.0, 1.0)), 0.0, 1.0);
    return c;
}

vec2 pixelate(int i, vec2 uv) {
    float amount = u.layers[i].looks.x;
    if (!layer_path(i, PATH_PIXELATE) || amount <= 0.001) return uv;
    vec2 size = max(u.layers[i].image_size, vec2(1.0));
    float block = pow(max(size.x, size.y) / 8.0, clamp(amount, 0.0, 1.0));
    vec2 cell = floor(uv * size / block) + 0.5;
    return clamp(cell * block / size, 0.0, 1.0);
}

vec2 kaleidoscope(int i, vec2 uv) {
    float amount = u.layers[i].looks.z;
    if (!layer_path(i, PATH_KALEIDOSCOPE) || amount <= 0.001) return uv;
    float segments = 2.0 + floor(clamp(amount, 0.0, 1.0) * 10.0 + 0.5);
    float sector = 6.2831853 / segments;
    vec2 size = u.layers[i].image_size;
    vec2 aspect = vec2(max(size.x, 1.0) / max(size.y, 1.0), 1.0);
    vec2 p = (uv - 0.5) * aspect;
    float angle = atan(p.y, p.x);
    angle = angle - sector * floor(angle / sector);
    angle = min(angle, sector - angle);
    return clamp(vec2(cos(angle), sin(angle)) * length(p) / aspect + 0.5, 0.0, 1.0);
}

vec2 glitch(int i, vec2 uv) {
    float amount = u.layers[i].dynamic_fx.w;
    if (!layer_path(i, PATH_GLITCH) || amount <= 0.001) return uv;
    float t = u.layers[i].dynamic_fx.x;
    float band = floor(24.0 * uv.y + 6.0 * t);
    float jitter = fract(sin(12.9898 * band + 78.233 * t) * 43758.5453) - 0.5;
    return vec2(clamp(uv.x + 0.08 * jitter * amount, 0.0, 1.0), uv.y);
}

vec4 rgb_split(int i, vec2 uv, vec2 gx, vec2 gy) {
    float amount = u.layers[i].looks.y;
    int taps = layer_path(i, PATH_RGB_SPLIT) && amount > 0.001 ? 3 : 1;
    vec2 offset = vec2(0.03 * clamp(amount, 0.0, 1.0), 0.0);
    vec4 tap[3];
    for (int k = 0; k < taps + dynamic_zero(); ++k) {
        vec2 at = k == 0 ? uv : clamp(uv + (k == 1 ? -offset : offset), 0.0, 1.0);
        tap[k] = fading_layer(i, at, gx, gy);
    }
    if (taps == 1) return tap[0];
    return vec4(tap[1].r, tap[0].g, tap[2].b, max(tap[0].a, max(tap[1].a, tap[2].a)));
}

vec3 blend_colour(uint mode, vec3 d, vec3 s) {
    if (mode == 2u) return 1.0 - (1.0 - d) * (1.0 - s);
    if (mode == 3u) return d * s;
    if (mode == 4u) {
        return vec3(d.r < 0.5 ? 2.0 * d.r * s.r : 1.0 - 2.0 * (1.0 - d.r) * (1.0 - s.r),
                    d.g < 0.5 ? 2.0 * d.g * s.g : 1.0 - 2.0 * (1.0 - d.g) * (1.0 - s.g),
                    d.b < 0.5 ? 2.0 * d.b * s.b : 1.0 - 2.0 * (1.0 - d.b) * (1.0 - s.b));
    }
    if (mode == 5u) return abs(d - s);
    return s;
}

vec4 composite_over(int i, vec4 d, vec4 sample_value, float coverage) {
    vec3 s = apply_fx(i, sample_value.rgb);
    float a = sample_value.a;
    float strobe = u.layers[i].dynamic_fx.z;
    if (layer_path(i, PATH_STROBE) && strobe > 0.001) {
        float gate = fract(4.0 * u.layers[i].dynamic_fx.x) >= 0.55 ? 1.0 : 0.0;
        float amount = mix(1.0, gate, clamp(strobe, 0.0, 1.0));
        s *= amount;
        a *= amount;
    }
    uint mode = layer_blend(i);
    float weight = u.layers[i].weight;
    if (mode == 6u) {
        a = mix(1.0, a * (s.r + s.g + s.b) / 3.0, coverage * weight);
    } else {
        a = a * weight * coverage;
        if (mode == 7u) a *= dot(s, LUMA);
    }
    vec3 colour;
    if (mode == 1u) colour = d.rgb * d.a + s * a;
    else if (mode == 6u) colour = d.rgb * a;
    else colour = d.rgb * (1.0 - a) + blend_colour(mode, d.rgb, s) * a;
    float alpha;
    if (mode == 6u) alpha = d.a * a;
    else if (mode == 1u || mode == 7u) alpha = clamp(d.a + a, 0.0, 1.0);
    else alpha = clamp(a + d.a * (1.0 - a), 0.0, 1.0);
    return vec4(clamp(colour, 0.0, 1.0), alpha);
}

bool finite2(vec2 v) {
    return !any(isnan(v)) && !any(isinf(v));
}

vec4 composite_layer(int i, vec4 d, CanvasPoint cp) {
    // A layer at zero opacity stays in the program (so that turning it down
    // and up changes no program) and draws nothing, in every blend mode: the
    // additive one would otherwise still scale what is beneath by its alpha.
    if (!(u.layers[i].weight > 1.1920929e-7)) return d;
    Placement pl = layer_placement(i, cp);
    bool snapped = u.layers[i].looks.x > 0.001 || u.layers[i].looks.z > 0.001;
    vec2 gx = dFdx(pl.uv);
    vec2 gy = dFdy(pl.uv);
    // A place or footprint that is not a number draws nothing: the sampler
    // turns such a coordinate into a texel address of its own choosing.
    if (!(pl.coverage > 0.0) || !finite2(pl.uv) || !finite2(gx) || !finite2(gy)) return d;
    vec2 uv = kaleidoscope(i, pixelate(i, pl.uv));
    vec2 suv = glitch(i, uv);
    vec4 s = rgb_split(i, suv, gx, gy);
    if (layer_path(i, PATH_EDGE) && u.layers[i].dynamic_fx.y > 0.001) {
        vec2 texel = 1.0 / max(u.layers[i].image_size, vec2(1.0));
        vec3 base = apply_fx(i, s.rgb);
        vec3 around = vec3(0.0);
        for (int k = 0; k < 4 + dynamic_zero(); ++k) {
            vec2 step = (k < 2 ? vec2(texel.x, 0.0) : vec2(0.0, texel.y)) * ((k & 1) == 0 ? -1.0 : 1.0);
            around += apply_fx(i, fading_layer(i, suv + step, gx, gy).rgb);
        }
        float edge = clamp(length(around - 4.0 * base), 0.0, 1.0);
        s.rgb = mix(base, vec3(edge), clamp(u.layers[i].dynamic_fx.y, 0.0, 1.0));
    }
    return composite_over(i, d, s, pl.coverage);
}

float black_level_code(vec2 p) {
    bool dark = p.y < 0.5;
    float background = dark ? 0.0 : 255.0;
    float r = fract(2.0 * p.y);
    float column = (p.x - 0.05) / 0.9 * 16.0;
    float step_index = floor(column);
    float position = column - step_index;
    if (r < 0.3 || r > 0.7 || step_index < 0.0 || step_index > 15.0 || position < 0.15 ||
        position > 0.85) {
        return background;
    }
    float offset = 2.0 * (step_index + 1.0);
    return dark ? offset : 255.0 - offset;
}

float region_blend_ramp(float c, float band) { return band <= 0.0 ? 1.0 : clamp(c / band, 0.0, 1.0); }

vec3 dither_present(vec3 rgb, vec2 frag) {
    const float m[16] = float[16](0.0, 8.0, 2.0, 10.0, 12.0, 4.0, 14.0, 6.0,
                                  3.0, 11.0, 1.0, 9.0, 15.0, 7.0, 13.0, 5.0);
    ivec2 p = ivec2(frag) & 3;
    float d = ((m[p.y * 4 + p.x] + 0.5) / 16.0 - 0.5) / 255.0;
    vec3 s = clamp(linear_to_srgb(clamp(rgb, 0.0, 1.0)) + d, 0.0, 1.0);
    return srgb_to_linear(s);
}

