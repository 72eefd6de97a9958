/*
 * Converts packed 8-bit RGBA or BGRA frames and two-plane YUV frames into small upright RGBA
 * previews. Each public function first checks that the buffers match the stated dimensions, then
 * passes a per-pixel reader to upright_nearest_image. That shared walker chooses the output size,
 * undoes the orientation and calls the reader with stored coordinates. The readers index the
 * planes without further bounds checks, so the checks up front are what keep them inside the
 * buffers.
 */
#include "render/program/image_scaling.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "media/video/hdr.h"

namespace vantrel::render::program {

namespace video = media::video;

namespace {

core::app::UiImage transparent_pixel() {
    return {std::make_shared<const std::vector<uint8_t>>(4, 0), 1, 1};
}

// Walks the output pixels of an upright, shrunk-to-fit image and asks `pixel`
// for the stored pixel each one shows.
template <class Pixel>
core::app::UiImage upright_nearest_image(uint32_t width, uint32_t height,
                                         video::VideoOrientation orientation, uint32_t box_w,
                                         uint32_t box_h, Pixel&& pixel) {
    // The size after turning is what has to fit the box, so the scale is worked out from dw and dh
    // and not from the stored sides.
    const auto [dw, dh] = video::display_size(orientation, width, height);
    double scale = static_cast<double>(box_w) / dw;
    const double by_height = static_cast<double>(box_h) / dh;
    // 0 / 0 gives NaN, which std::min would keep as its first argument because comparisons with
    // NaN are false. The height ratio takes over in that case.
    scale = std::isnan(scale) ? by_height : std::min(scale, by_height);
    // Small frames keep their size. A 1920 × 1080 frame in a 320 × 180 box gets scale 1/6, while a
    // 16 × 16 one stays 16 × 16.
    scale = std::min(scale, 1.0);
    // A very flat image could round to zero rows: 4000 × 2 in a 320-wide box has scale 0.08 and
    // height 0.16, which is raised to 1.
    const uint32_t ow = std::max<uint32_t>(1, static_cast<uint32_t>(std::lround(dw * scale)));
    const uint32_t oh = std::max<uint32_t>(1, static_cast<uint32_t>(std::lround(dh * scale)));
    auto out = std::make_shared<std::vector<uint8_t>>(size_t{ow} * oh * 4, 0);
    uint8_t* dst = out->data();
    for (uint32_t r = 0; r < oh; ++r) {
        // The product is taken in 64 bits so that it cannot overflow. Rounding down keeps the
        // result below dh: with dh 1080 and oh 180, the last row, 179, reads row 1074.
        const uint32_t sy = static_cast<uint32_t>(uint64_t{r} * dh / oh);
        for (uint32_t c = 0; c < ow; ++c) {
            const uint32_t sx = static_cast<uint32_t>(uint64_t{c} * dw / ow);
            uint32_t x = sx, y = sy;
            // Maps an upright position back to the stored pixel. For quarter turns sx runs along
            // the stored height and sy along the stored width, which relies on display_size
            // swapping the sides. With Clockwise90 and a stored 4 × 2 frame, the upright top-left
            // pixel comes from x 0, y 1, the stored bottom-left.
            switch (orientation) {
                case video::VideoOrientation::Upright:
                    break;
                case video::VideoOrientation::Clockwise90:
                    x = sy, y = height - 1 - sx;
                    break;
                case video::VideoOrientation::Clockwise180:
                    x = width - 1 - sx, y = height - 1 - sy;
                    break;
                case video::VideoOrientation::Clockwise270:
                    x = width - 1 - sy, y = sx;
                    break;
            }
            pixel(x, y, dst);
            dst += 4;
        }
    }
    return {std::move(out), ow, oh};
}

uint8_t clamp_to_u8(float v) {
    return static_cast<uint8_t>(std::clamp(std::round(v), 0.0f, 255.0f));
}

// Chroma weights: `a` is V into red, `b` U into green, `c` V into green and `d` U into blue.
struct YuvCoefficients {
    float a, b, c, d;
};

// The limited-range weights already include the stretch of chroma from 224 steps to 255: 1.402 ×
// 255 / 224 = 1.596027. Callers must scale only the luma themselves.
YuvCoefficients coefficients(video::YuvColorMatrix m, video::YuvColorRange r) {
    const bool full = r == video::YuvColorRange::Full;
    switch (m) {
        case video::YuvColorMatrix::Bt601:
            return full ? YuvCoefficients{1.402f, -0.344136f, -0.714136f, 1.772f}
                        : YuvCoefficients{1.596027f, -0.391762f, -0.812968f, 2.017232f};
        case video::YuvColorMatrix::Bt709:
            return full ? YuvCoefficients{1.5748f, -0.187324f, -0.468124f, 1.8556f}
                        : YuvCoefficients{1.792741f, -0.213249f, -0.532909f, 2.112402f};
        case video::YuvColorMatrix::Bt2020:
            return full ? YuvCoefficients{1.4746f, -0.164553f, -0.571353f, 1.8814f}
                        : YuvCoefficients{1.678674f, -0.187326f, -0.650424f, 2.141772f};
    }
    return {};
}

}  // namespace

core::app::UiImage scaled_rgba_frame_image(const video::VideoFrame& frame,
                                           video::VideoOrientation orientation, uint32_t max_width,
                                           uint32_t max_height) {
    uint64_t bytes = 0;
    // The size must match exactly, so rows with padding are refused; the reader below assumes
    // width × 4 bytes per row.
    if (frame.width == 0 || frame.height == 0 ||
        __builtin_mul_overflow(uint64_t{frame.width} * frame.height, uint64_t{4}, &bytes) ||
        frame.pixels.size() != bytes) {
        return transparent_pixel();
    }
    const uint8_t* src = frame.pixels.data();
    const uint32_t w = frame.width;
    // The format is resolved once per frame, outside the pixel loop, and each alternative gets its
    // own compiled reader.
    return std::visit(
        [&](const auto& format) {
            using F = std::decay_t<decltype(format)>;
            return upright_nearest_image(
                frame.width, frame.height, orientation, max_width, max_height,
                [&](uint32_t x, uint32_t y, uint8_t* out) {
                    const uint8_t* p = src + (size_t{y} * w + x) * 4;
                    if constexpr (std::is_same_v<F, video::Rgba8UnormSrgb>) {
                        std::copy(p, p + 4, out);
                    } else if constexpr (std::is_same_v<F, video::Bgra8UnormSrgb>) {
                        out[0] = p[2], out[1] = p[1], out[2] = p[0], out[3] = p[3];
                    } else {
                        // The remaining formats carry a transfer and primaries, so their colours
                        // are mapped to display sRGB in 0..1 floats. A transfer without a PQ peak
                        // uses the default one. Alpha is copied unchanged.
                        const float peak =
                            format.transfer.pq_peak().value_or(video::DEFAULT_PQ_PEAK_NITS);
                        auto rgb = video::display_srgb(
                            {p[0] / 255.0f, p[1] / 255.0f, p[2] / 255.0f}, format.transfer, peak,
                            format.primaries == video::VideoColorPrimaries::Bt2020);
                        for (int i = 0; i < 3; ++i) out[i] = clamp_to_u8(rgb[i] * 255.0f);
                        out[3] = p[3];
                    }
                });
        },
        frame.format);
}

core::app::UiImage scaled_nv12_frame_image(const video::YuvFrame& frame,
                                           video::VideoOrientation orientation) {
    const uint32_t bps = video::bytes_per_sample(frame.format);
    const uint64_t row = uint64_t{frame.width} * bps;
    // Each chroma pair covers a 2 × 2 block, hence the even sides. A chroma row holds width / 2
    // pairs, as many samples as a luma row, so both strides share one minimum. Planes must hold
    // full strides, including the last row's padding.
    if (frame.width == 0 || frame.height == 0 || frame.width % 2 != 0 || frame.height % 2 != 0 ||
        frame.y_stride < row || frame.uv_stride < row ||
        frame.y_plane.size() < uint64_t{frame.height} * frame.y_stride ||
        frame.uv_plane.size() < uint64_t{frame.height / 2} * frame.uv_stride) {
        return transparent_pixel();
    }
    const auto k = coefficients(frame.matrix, frame.range);
    const bool limited = frame.range == video::YuvColorRange::Limited;
    const uint8_t* yp = frame.y_plane.data();
    const uint8_t* uvp = frame.uv_plane.data();
    // P010 keeps its ten bits at the top of little-endian 16-bit samples: the
    // high byte is the 8-bit value.
    const size_t high = bps - 1;
    return upright_nearest_image(
        frame.width, frame.height, orientation, SOURCE_PREVIEW_BOX_WIDTH, SOURCE_PREVIEW_BOX_HEIGHT,
        [&](uint32_t x, uint32_t y, uint8_t* out) {
            const float yv = yp[size_t{y} * frame.y_stride + size_t{x} * bps + high];
            // Clearing the low bit of x finds the start of the shared U, V pair. Pixel (5, 3) uses
            // chroma row 1: in NV12, U is at byte 4 and V at 5; in P010 their high bytes are at 9
            // and 11.
            const size_t uv = size_t{y / 2} * frame.uv_stride + size_t{x & ~1u} * bps;
            const float u = float(uvp[uv + high]) - 128.0f;
            const float v = float(uvp[uv + bps + high]) - 128.0f;
            // Stretches limited luma 16..235 to 0..255: (235 - 16) × 1.164383 is about 255. Values
            // outside that range overshoot and are caught by clamp_to_u8.
            const float yy = limited ? (yv - 16.0f) * 1.164383f : yv;
            out[0] = clamp_to_u8(yy + k.a * v);
            out[1] = clamp_to_u8(yy + k.b * u + k.c * v);
            out[2] = clamp_to_u8(yy + k.d * u);
            out[3] = 255;
        });
}

}  // namespace vantrel::render::program
