// Polygon masks evaluated in pixel space, and the contain fit; shared by the
// composite and the post programs over their own mask accessors.
vec2 contain_uv(vec2 point, vec2 outer, vec2 inner) {
    float scale = min(outer.x / inner.x, outer.y / inner.y);
    vec2 fitted = inner * scale;
    vec2 offset = (outer - fitted) / 2.0;
    return (point * outer - offset) / fitted;
}

vec2 mask_point(int k, int i) {
    vec4 pair = mask_pair(k, i / 2);
    return (i % 2 == 0) ? pair.xy : pair.zw;
}

float mask_bounds_pixel_gap(vec4 bounds, vec2 p, vec2 jx, vec2 jy) {
    vec2 gap = max(max(bounds.xy - p, p - bounds.zw), vec2(0.0));
    return length(gap) / (max(length(jx) + length(jy), 1e-12) * sqrt(2.0));
}

// Signed distance in pixels to mask k (positive inside), points already
// moved into pixel space around the fragment.
float polygon_pixel_distance(int k, int count, vec2 p, mat2 pixel_from_mask) {
    float best = 3.0e38;
    vec2 best_offset = vec2(0.0);
    bool inside = false;
    vec2 a = pixel_from_mask * (mask_point(k, count - 1) - p);
    for (int i = 0; i < 16; ++i) {
        if (i >= count) break;
        vec2 b = pixel_from_mask * (mask_point(k, i) - p);
        vec2 ab = b - a;
        float t = clamp(dot(-a, ab) / max(dot(ab, ab), 1e-12), 0.0, 1.0);
        vec2 offset = -(a + ab * t);
        float d2 = dot(offset, offset);
        if (d2 < best) {
            best = d2;
            best_offset = offset;
        }
        if ((a.y > 0.0) != (b.y > 0.0) && 0.0 < a.x + (0.0 - a.y) * (b.x - a.x) / (b.y - a.y)) {
            inside = !inside;
        }
        a = b;
    }
    float distance = sqrt(best);
    vec2 normal = best_offset / max(distance, 1e-12);
    float per_pixel = max(abs(normal.x) + abs(normal.y), 1e-12);
    return (inside ? distance : -distance) / per_pixel;
}

float owner_mask_visibility(int base, vec2 p, vec2 jx, vec2 jy, float canvas_pixels) {
    float det = jx.x * jy.y - jy.x * jx.y;
    if (abs(det) < 1e-20) return 0.0;
    mat2 pixel_from_mask = mat2(vec2(jy.y, -jx.y), vec2(-jy.x, jx.x)) * (1.0 / det);
    float shown = 0.0;
    float hidden = 0.0;
    bool has_shown = false;
    for (int slot = 0; slot < 4; ++slot) {
        int k = base + slot;
        vec4 params = mask_params(k);
        int count = int(uint(max(params.x, 0.0)));
        if (count == 0) break;
        count = min(count, 16);
        bool inverted = params.y > 0.5;
        float current = (has_shown ? shown : 1.0) - hidden;
        if (inverted && current <= 0.0) break;
        float feather = params.z * canvas_pixels;
        float visibility = inverted ? 1.0 : 0.0;
        float gap = mask_bounds_pixel_gap(mask_bounds(k), p, jx, jy);
        if ((!inverted && gap < 0.5) || (inverted && gap < feather + 0.5)) {
            float s = polygon_pixel_distance(k, count, p, pixel_from_mask);
            if (inverted) s = -s;
            visibility = clamp((s + 0.5) / (feather + 1.0), 0.0, 1.0);
        }
        if (inverted) {
            hidden += 1.0 - visibility;
        } else {
            shown = min(shown + visibility, 1.0);
            has_shown = true;
        }
    }
    return max((has_shown ? shown : 1.0) - hidden, 0.0);
}

bool calib_line(float v, float t) { return v < t || v > 1.0 - t; }

vec4 calibration_colour(vec2 c) {
    if (c.x < 0.0 || c.y < 0.0 || c.x > 1.0 || c.y > 1.0) return vec4(0.0);
    if (calib_line(c.x, 0.004) || calib_line(c.y, 0.004) || abs(c.x - 0.5) < 0.003 ||
        abs(c.y - 0.5) < 0.003) {
        return vec4(0.45, 1.0, 0.78, 0.82);
    }
    bool frame_x = (abs(c.x - 0.05) < 0.003 || abs(c.x - 0.95) < 0.003) && c.y >= 0.05 && c.y <= 0.95;
    bool frame_y = (abs(c.y - 0.05) < 0.003 || abs(c.y - 0.95) < 0.003) && c.x >= 0.05 && c.x <= 0.95;
    bool marker = c.x >= 0.025 && c.x <= 0.18 && c.y >= 0.025 && c.y <= 0.06;
    if (frame_x || frame_y || marker) return vec4(1.0, 0.82, 0.32, 0.62);
    if (calib_line(fract(10.0 * c.x), 0.006) || calib_line(fract(10.0 * c.y), 0.006)) {
        return vec4(0.55, 0.36, 1.0, 0.38);
    }
    return vec4(0.0);
}

vec4 overlay_over(vec4 out_colour, vec4 colour) {
    if (colour.a <= 0.0) return out_colour;
    return vec4(out_colour.rgb * (1.0 - colour.a) + colour.rgb * colour.a,
                max(out_colour.a, colour.a));
}
