/*
 * Turns decoded frames of four kinds into the records a layer draws from, each with a key that
 * tells one picture from the next. The from_ functions copy the frame's description and handles,
 * and all but the RGBA one build the key at the same time. The colour code functions pack matrix,
 * range, primaries and transfer into one number; the YUV key and the YUV source both go through
 * the same packing, so they agree on it.
 */
#include "render/program/frame_sources.h"

namespace vantrel::render::program {

uint32_t matrix_code(video::YuvColorMatrix matrix) {
    switch (matrix) {
        case video::YuvColorMatrix::Bt709:
            return 0;
        case video::YuvColorMatrix::Bt601:
            return 1;
        case video::YuvColorMatrix::Bt2020:
            return 2;
    }
    // Reached only by a value outside the enumeration, which is then treated as BT.709.
    return 0;
}

uint32_t transfer_code(const video::VideoColorTransfer& transfer) {
    if (transfer.is_hlg()) return 1;
    if (transfer.is_pq()) return 2;
    // Everything that is neither HLG nor PQ shares code 0.
    return 0;
}

uint32_t yuv_sampling_code(video::YuvFrameFormat format, const video::YuvSamplingMode& mode) {
    // Each property adds its own amount, so the sum stays unambiguous. Limited BT.709 with
    // transfer 0 gives 16; full-range BT.2020 PQ in P010 gives 16 + 2 + 4 + 8 + 32 + 128 = 190,
    // the largest.
    uint32_t code = 16 + matrix_code(mode.matrix);
    if (mode.range == video::YuvColorRange::Full) code += 4;
    if (mode.primaries == video::VideoColorPrimaries::Bt2020) code += 8;
    code += 16 * transfer_code(mode.transfer);
    if (format == video::YuvFrameFormat::P010) code += 128;
    return code;
}

uint32_t rgb_transfer_sampling_code(const video::VideoColorTransfer& transfer,
                                    video::VideoColorPrimaries primaries) {
    // Runs from 64 to 104 (PQ with BT.2020 primaries: 64 + 32 + 8), between the YUV codes, which
    // end at 62 without P010 and start at 144 with it.
    return 64 + 16 * transfer_code(transfer) +
           (primaries == video::VideoColorPrimaries::Bt2020 ? 8 : 0);
}

uint32_t pixel_format_code(const video::VideoPixelFormat& format) {
    // The index of the format's alternative is the code, so reordering the alternatives would
    // change what the shaders receive.
    return static_cast<uint32_t>(format.index());
}

uint16_t source_peak_nits(const video::VideoColorTransfer& transfer) {
    // Only a transfer that carries a PQ peak sets its own value; the rest get 1000.
    return transfer.pq_peak().value_or(DEFAULT_SOURCE_PEAK_NITS);
}

UiFrameSource UiFrameSource::from_video_frame(const video::VideoFrame& frame,
                                              video::VideoOrientation orientation) {
    // Filled by position: the values must follow the field order of the struct, and swapped width
    // and height would still compile.
    return UiFrameSource{frame.pixels, frame.width,       frame.height, frame.format,
                         frame.pts,    frame.publication, orientation};
}

namespace {
uint8_t hap_section_code(const video::hap::HapTexturePayload& payload, size_t plane) {
    if (plane >= payload.planes.size()) return 0;
    // Shifted by one so that the first format, 0, differs from a missing plane. A payload with one
    // plane gets 0 for both alpha code and alpha length.
    return static_cast<uint8_t>(static_cast<uint8_t>(payload.planes[plane].format) + 1);
}
size_t hap_section_len(const video::hap::HapTexturePayload& payload, size_t plane) {
    return plane < payload.planes.size() ? payload.planes[plane].bytes.size() : 0;
}
}  // namespace

UiHapFrameKey ui_hap_frame_key(const video::hap::HapFrame& frame, base::Duration pts) {
    const auto& p = frame.payload;
    return UiHapFrameKey{frame.identity,
                         pts,
                         frame.color_transfer,
                         p.width,
                         p.height,
                         p.coded_width,
                         p.coded_height,
                         hap_section_code(p, 0),
                         hap_section_len(p, 0),
                         hap_section_code(p, 1),
                         hap_section_len(p, 1),
                         frame.publication};
}

UiHapFrameSource UiHapFrameSource::from_hap_frame(const video::HapFrameRef& frame,
                                                  video::VideoOrientation orientation) {
    UiHapFrameSource s;
    s.frame = frame.frame;
    s.pts = frame.pts;
    // Without a frame the key keeps its defaults, and payload() must not be called, since it
    // dereferences the frame.
    if (frame.frame) s.frame_key = ui_hap_frame_key(*frame.frame, frame.pts);
    s.orientation = orientation;
    return s;
}

UiYuvFrameKey ui_yuv_frame_key(const video::YuvFrame& frame) {
    UiYuvFrameKey k;
    k.pts = frame.pts;
    k.publication = frame.publication;
    k.width = frame.width;
    k.height = frame.height;
    k.y_stride = frame.y_stride;
    k.uv_stride = frame.uv_stride;
    k.y_byte_len = frame.y_plane.size();
    k.uv_byte_len = frame.uv_plane.size();
    // The plane addresses stand in for the content: frames alike in time and layout but held in
    // other buffers get different keys, without comparing pixels.
    k.y_data_ptr = reinterpret_cast<uintptr_t>(frame.y_plane.data());
    k.uv_data_ptr = reinterpret_cast<uintptr_t>(frame.uv_plane.data());
    // The narrowing loses nothing, as the largest sampling code is 190.
    k.format_code = static_cast<uint8_t>(yuv_sampling_code(frame.format, frame.sampling_mode()));
    // Kept whole because the code above only separates HLG, PQ and the rest, and so drops details
    // such as the PQ peak.
    k.color_transfer = frame.transfer;
    return k;
}

uint32_t UiYuvFrameSource::sampling_code() const {
    return yuv_sampling_code(format, {color_matrix, color_range, primaries, transfer});
}

UiYuvFrameSource UiYuvFrameSource::from_owned_frame(const video::YuvFrame& frame,
                                                    video::VideoOrientation orientation) {
    UiYuvFrameSource s;
    s.format = frame.format;
    s.color_matrix = frame.matrix;
    s.color_range = frame.range;
    s.primaries = frame.primaries;
    s.transfer = frame.transfer;
    s.width = frame.width;
    s.height = frame.height;
    s.y_plane = frame.y_plane;
    s.uv_plane = frame.uv_plane;
    s.y_stride = frame.y_stride;
    s.uv_stride = frame.uv_stride;
    s.frame_key = ui_yuv_frame_key(frame);
    s.orientation = orientation;
    return s;
}

UiGpuFrameKey ui_gpu_frame_key(const video::GpuResidentFrame& frame) {
    UiGpuFrameKey k;
    k.source_id = frame.source_id;
    k.frame_id = frame.identity;
    // Without a descriptor the size and format stay 0; source and frame id still tell the pictures
    // apart.
    if (frame.descriptor) {
        k.width = frame.descriptor->width();
        k.height = frame.descriptor->height();
        k.format_code = frame.descriptor->format_code();
    }
    return k;
}

UiGpuFrameSource UiGpuFrameSource::from_gpu_frame(const video::GpuResidentFrame& frame,
                                                  video::VideoOrientation orientation) {
    return UiGpuFrameSource{frame.descriptor, frame.pts, ui_gpu_frame_key(frame),
                            frame.import_feedback, orientation};
}

}  // namespace vantrel::render::program
