/*
 * Turns a layer's frame, whether RGBA, YUV, Hap or GPU-resident, into a picture: a shared image
 * source and a key that tells one image from another. Callers start from a layer's set of frames
 * or from a decoded payload; both paths lead to one builder per frame form. The Hap and GPU
 * builders check the frame first and give nothing when it cannot be used. The key joins size,
 * format, sampling, timing and an identity value. The one piece of state that changes is the
 * import planner, kept behind a mutex.
 */
#include "render/program/shader_image.h"

#include <mutex>

#include "base/overloaded.h"

namespace vantrel::render::program {

namespace hap = video::hap;

// Moves the source into a shared constant object, so holders of the picture can share it and none
// can change it through this pointer.
SharedImageSource make_image_source(ProgramShaderImageSource&& source) {
    return std::make_shared<const ProgramShaderImageSource>(std::move(source));
}

// Only a GPU source can be waiting for an import; for the other forms the answer is false.
bool ProgramShaderImageSource::retries_import() const {
    const auto* gpu = std::get_if<UiGpuFrameSource>(&value);
    return gpu && gpu->import_feedback.import_in_progress();
}

// The generic lambda needs an orientation member in each form the variant can hold; a new form
// without one will not compile.
video::VideoOrientation ProgramShaderImageSource::orientation() const {
    return std::visit([](const auto& s) { return s.orientation; }, value);
}

// Takes the visible size, not the coded one, and then applies the orientation. A Hap or GPU source
// without its frame counts as 0 by 0 instead of being dereferenced.
std::pair<uint32_t, uint32_t> ProgramShaderImageSource::display_size() const {
    auto visible = std::visit(
        base::Overloaded{
            [](const RgbaImageSource& s) {
                return std::pair{s.width, s.height};
            },
            [](const UiHapFrameSource& s) {
                return s.frame ? std::pair{s.payload().width, s.payload().height}
                               : std::pair{0u, 0u};
            },
            [](const UiYuvFrameSource& s) {
                return std::pair{s.width, s.height};
            },
            [](const UiGpuFrameSource& s) {
                return s.descriptor ? std::pair{s.descriptor->width(), s.descriptor->height()}
                                    : std::pair{0u, 0u};
            },
        },
        value);
    return video::display_size(orientation(), visible.first, visible.second);
}

namespace {

// Gives the key's timing value and writes the domain it belongs to. With a publication the value
// is its ordinal, despite the function's name: ordinal 12 gives 12 in that producer's domain.
// Without one, a time of 40 ms gives 40000000 in the media time domain. The two must not be
// compared, so value and domain have to be stored together. The result is never empty.
std::optional<unsigned __int128> timing_nanos(base::Duration pts,
                                              const std::optional<video::FramePublication>& pub,
                                              FrameDomain& domain) {
    if (pub) {
        domain = FrameDomain::cpu_publication(pub->producer);
        return pub->ordinal;
    }
    domain = FrameDomain::media_time();
    return pts.as_nanos();
}

uintptr_t address_of(const video::SharedBytes& bytes) {
    return reinterpret_cast<uintptr_t>(bytes.data());
}

// 4 × 4 blocks covering a plane, as the GPU stores it.
std::optional<size_t> hap_plane_bytes(hap::HapTextureFormat format, uint32_t w, uint32_t h) {
    // Rounds each side up to whole blocks: 1920 × 1080 is 480 × 270 = 129600 blocks, and a width
    // of 1921 takes 481. Widening before adding 3 keeps the sum and the product out of 32-bit
    // arithmetic.
    size_t blocks = (size_t{w} + 3) / 4 * ((size_t{h} + 3) / 4);
    return blocks * hap::hap_texture_bytes_per_block(format);
}

}  // namespace

// Decides from the planes how a payload is to be uploaded, or gives nothing if the layout, the
// sizes or the byte counts do not fit together. Callers may rely on one or two planes whenever a
// plan comes back.
std::optional<HapPayloadUploadPlan> hap_payload_upload_plan_if_valid(
    const hap::HapTexturePayload& payload) {
    using F = hap::HapTextureFormat;
    using M = HapPayloadUploadPlan::Mode;
    HapPayloadUploadPlan plan;
    const auto& planes = payload.planes;
    if (planes.size() == 1) {
        plan.color_format = planes[0].format;
        switch (planes[0].format) {
            case F::RgbDxt1:
            case F::RgbaDxt5:
            case F::Bc7Rgba:
                plan.mode = M::Rgba;
                break;
            case F::YcocgDxt5:
                plan.mode = M::Ycocg;
                break;
            // Alone, this format is an alpha-only picture; as the second plane after YCoCg it is
            // that picture's alpha, handled below.
            case F::Rgtc1:
                plan.mode = M::AlphaOnly;
                break;
            case F::Bc6hRgbUfloat:
            case F::Bc6hRgbFloat:
                plan.mode = M::HdrRgb;
                break;
        }
    } else if (planes.size() == 2 && planes[0].format == F::YcocgDxt5 &&
               planes[1].format == F::Rgtc1) {
        // The order counts: colour first, alpha second. The same two planes the other way round
        // are refused.
        plan.mode = M::YcocgAlpha;
        plan.color_format = F::YcocgDxt5;
        plan.alpha_format = F::Rgtc1;
    } else {
        return std::nullopt;
    }
    const uint32_t w = payload.coded_width, h = payload.coded_height;
    // Checked before the block count below, so that the count is made only for nonzero sizes
    // within the Hap limit.
    if (w == 0 || h == 0 || w > hap::HAP_MAX_DIMENSION || h > hap::HAP_MAX_DIMENSION ||
        payload.width == 0 || payload.height == 0) {
        return std::nullopt;
    }
    for (const auto& plane : planes) {
        // The length must match exactly; both a short and an overlong plane are refused. An alpha
        // plane is measured against the same coded size as the colour.
        if (hap_plane_bytes(plane.format, w, h) != plane.bytes.size()) return std::nullopt;
    }
    return plan;
}

// Builds the key for a Hap frame, or nothing if the frame is absent, its payload has no valid plan
// or its transfer does not suit the plan.
std::optional<ShaderImageKey> shader_hap_source_key(const UiHapFrameSource& source,
                                                    uint64_t source_id) {
    using F = hap::HapTextureFormat;
    using M = HapPayloadUploadPlan::Mode;
    if (!source.frame) return std::nullopt;
    const auto& payload = source.payload();
    auto plan = hap_payload_upload_plan_if_valid(payload);
    if (!plan) return std::nullopt;
    const auto& transfer = source.frame->color_transfer;
    // HDR textures need an HDR transfer and the others an SDR one. A BC6H payload marked SDR
    // compares true with true and is refused; DXT1 marked SDR compares false with true and goes
    // on.
    if ((plan->mode == M::HdrRgb) == transfer.is_sdr()) return std::nullopt;

    ShaderImageKey k;
    k.source_id = source_id;
    k.width = std::max<size_t>(payload.width, 1);
    k.height = std::max<size_t>(payload.height, 1);
    k.coded_width = std::max<size_t>(payload.coded_width, 1);
    k.coded_height = std::max<size_t>(payload.coded_height, 1);
    switch (plan->mode) {
        case M::Rgba:
            k.texture_kind = 1;
            break;
        case M::Ycocg:
            k.texture_kind = 2;
            break;
        case M::YcocgAlpha:
            k.texture_kind = 3;
            break;
        case M::AlphaOnly:
            k.texture_kind = 4;
            break;
        case M::HdrRgb:
            // The check above has ruled out SDR by now, so this separates HLG from the remaining
            // HDR transfers.
            k.texture_kind = transfer.is_hlg() ? 88 : 104;
            break;
    }
    // The format is coded apart from the mode because one mode covers several formats: DXT1, DXT5
    // and BC7 are all Rgba, and their keys must still differ.
    switch (plan->color_format) {
        case F::RgbDxt1:
            k.texture_format_code = 1;
            break;
        case F::RgbaDxt5:
            k.texture_format_code = 2;
            break;
        case F::YcocgDxt5:
            k.texture_format_code = 3;
            break;
        case F::Rgtc1:
            k.texture_format_code = 4;
            break;
        case F::Bc6hRgbUfloat:
            k.texture_format_code = 5;
            break;
        case F::Bc6hRgbFloat:
            k.texture_format_code = 6;
            break;
        case F::Bc7Rgba:
            k.texture_format_code = 0;
            break;
    }
    k.source_peak_nits = source_peak_nits(transfer);
    // The valid plan guarantees that there is a first plane; a second one exists only for colour
    // with alpha.
    k.byte_len = payload.planes[0].bytes.size();
    k.alpha_byte_len = payload.planes.size() > 1 ? payload.planes[1].bytes.size() : 0;
    k.pts_nanos = timing_nanos(source.pts, source.frame->publication, k.frame_domain);
    // Uses the frame's own identity, where the RGBA and YUV keys use the address of the bytes.
    k.data_ptr = static_cast<uintptr_t>(source.frame->identity);
    return k;
}

namespace {
// Guards the planner below, which may be replaced while another thread is asking whether a frame
// can be imported.
std::mutex g_planner_mutex;
GpuImportPlanner g_planner;

// The rule used while no planner is installed. It looks only at the format and the plane layout:
// NV12 and P010 need two planes in a single object, other known formats exactly one plane.
bool default_import_plan(const video::GpuFrameDescriptor& descriptor) {
    const auto& d = descriptor.dmabuf();
    const uint32_t f = d.fourcc;
    const bool yuv = f == video::DRM_FORMAT_NV12_CODE || f == video::DRM_FORMAT_P010_CODE;
    if (yuv) {
        // Separate allocations per plane cannot be imported as one image.
        return d.planes.size() == 2 &&
               d.plane_memory_topology == video::DmabufPlaneMemoryTopology::SingleObject;
    }
    // A format without a label of its own is taken as one that cannot be imported.
    auto label = video::dmabuf_fourcc_label(f);
    return label != "UNKNOWN" && d.planes.size() == 1;
}
}  // namespace

// Replaces the planner for later calls. Installing an empty one brings back the default rule.
void install_gpu_import_planner(GpuImportPlanner planner) {
    std::lock_guard lock(g_planner_mutex);
    g_planner = std::move(planner);
}

bool gpu_frame_importable(const video::GpuFrameDescriptor& descriptor) {
    std::lock_guard lock(g_planner_mutex);
    // The planner runs with the mutex held, so it must not call this function or install a planner
    // itself: the mutex is not recursive. It also means that a replacement waits for a running
    // call to finish.
    return g_planner ? g_planner(descriptor) : default_import_plan(descriptor);
}

// NV12 and P010 take their code from the frame's colour description, and without one they get the
// same code as the two X formats below. Any other format gives 0.
uint32_t gpu_sampling_code(const video::GpuFrameDescriptor& descriptor) {
    const auto& d = descriptor.dmabuf();
    const uint32_t f = d.fourcc;
    if (f == video::DRM_FORMAT_NV12_CODE || f == video::DRM_FORMAT_P010_CODE) {
        if (!d.yuv_color) return 9;
        auto format = f == video::DRM_FORMAT_P010_CODE ? video::YuvFrameFormat::P010
                                                       : video::YuvFrameFormat::Nv12;
        return yuv_sampling_code(format, *d.yuv_color);
    }
    if (f == video::fourcc_code('X', 'B', '2', '4') || f == video::fourcc_code('X', 'R', '2', '4'))
        return 9;
    return 0;
}

LayerPicture rgba_program_frame(const UiFrameSource& source, uint64_t source_id,
                                const ImageSourceMaker& make) {
    ShaderImageKey k;
    k.source_id = source_id;
    k.width = k.coded_width = source.width;
    k.height = k.coded_height = source.height;
    k.texture_format_code = pixel_format_code(source.format);
    // Of the pixel formats, this one carries a transfer and primaries, which become part of the
    // key. For the others the kind and peak keep the key's defaults.
    if (const auto* unorm = std::get_if<video::Rgba8Unorm>(&source.format)) {
        k.texture_kind = rgb_transfer_sampling_code(unorm->transfer, unorm->primaries);
        k.source_peak_nits = source_peak_nits(unorm->transfer);
    }
    k.byte_len = source.pixels.size();
    k.pts_nanos = timing_nanos(source.pts, source.publication, k.frame_domain);
    // The address of the pixels is the identity, so equal pixels in another buffer make a
    // different key.
    k.data_ptr = address_of(source.pixels);
    auto image = make(ProgramShaderImageSource{RgbaImageSource{
        source.width, source.height, source.pixels, source.format, source.orientation}});
    return {std::move(image), k};
}

// Builds the picture for a two-plane YUV frame. It has no failing case, and the coded size is
// simply the visible one.
LayerPicture yuv_program_frame(const UiYuvFrameSource& source, uint64_t source_id,
                               const ImageSourceMaker& make) {
    ShaderImageKey k;
    k.source_id = source_id;
    k.width = k.coded_width = source.width;
    k.height = k.coded_height = source.height;
    k.texture_kind = k.texture_format_code = source.sampling_code();
    k.source_peak_nits = source_peak_nits(source.transfer);
    k.byte_len = source.y_plane.size();
    // The key's alpha fields hold the chroma plane here, both its length and, below, its address.
    k.alpha_byte_len = source.uv_plane.size();
    k.pts_nanos = timing_nanos(source.frame_key.pts, source.frame_key.publication, k.frame_domain);
    k.data_ptr = address_of(source.y_plane);
    k.alpha_data_ptr = address_of(source.uv_plane);
    return {make(ProgramShaderImageSource{source}), k};
}

std::optional<LayerPicture> hap_program_frame(const UiHapFrameSource& source, uint64_t source_id,
                                              const ImageSourceMaker& make) {
    // The key is made first because it includes the payload check; a refused frame never reaches
    // the image maker.
    auto key = shader_hap_source_key(source, source_id);
    if (!key) return std::nullopt;
    return LayerPicture{make(ProgramShaderImageSource{source}), *key};
}

// Gives nothing when the descriptor is missing or the planner refuses it, which lets the layer
// choice further down try another frame form.
std::optional<LayerPicture> gpu_program_frame(const UiGpuFrameSource& source, uint64_t source_id,
                                              const ImageSourceMaker& make) {
    if (!source.descriptor || !gpu_frame_importable(*source.descriptor)) return std::nullopt;
    const auto& d = source.descriptor->dmabuf();
    ShaderImageKey k;
    k.source_id = source_id;
    // A zero side becomes 1, so the key has no empty dimension.
    k.width = k.coded_width = std::max<uint32_t>(d.width, 1);
    k.height = k.coded_height = std::max<uint32_t>(d.height, 1);
    k.texture_kind = gpu_sampling_code(*source.descriptor);
    k.texture_format_code = d.fourcc;
    k.source_peak_nits =
        d.yuv_color ? source_peak_nits(d.yuv_color->transfer) : DEFAULT_SOURCE_PEAK_NITS;
    k.pts_nanos = source.pts.as_nanos();
    k.frame_domain = FrameDomain::publication(source.frame_key.source_id);
    // There are no bytes to point at, so the address of the descriptor is the identity: two frames
    // match here only if they share one descriptor object.
    k.data_ptr = reinterpret_cast<uintptr_t>(source.descriptor.get());
    return LayerPicture{make(ProgramShaderImageSource{source}), k};
}

// Makes a picture from an interface image. How the key identifies it depends on the timing kind,
// and an image without pixels gives nothing.
std::optional<LayerPicture> from_ui_image(std::shared_ptr<const core::app::UiImage> image,
                                          const ImageTiming& timing, uint64_t source_id) {
    if (!image || !image->pixels) return std::nullopt;
    // Hands over the image's pixel pointer as well as the address and length, before any key is
    // made from them.
    video::SharedBytes pixels(image->pixels, image->pixels->data(), image->pixels->size());
    ShaderImageKey k;
    k.source_id = source_id;
    k.width = k.coded_width = image->width;
    k.height = k.coded_height = image->height;
    k.byte_len = pixels.size();
    switch (timing.kind) {
        case ImageTiming::Kind::None:
            // Without timing the pixel address is all that tells two images of one size apart.
            k.data_ptr = address_of(pixels);
            break;
        case ImageTiming::Kind::MediaTime:
            k.pts_nanos = timing.pts.as_nanos();
            // With timing the identity comes from the time, or below from the ordinal, and not
            // from the address. An image copied to a new buffer therefore keeps its key: ordinal 5
            // of one producer gives the same key from either buffer if the size is the same.
            k.data_ptr = static_cast<uintptr_t>(timing.pts.as_nanos_u64());
            break;
        case ImageTiming::Kind::CpuPublication:
            k.pts_nanos = timing.publication.ordinal;
            k.frame_domain = FrameDomain::cpu_publication(timing.publication.producer);
            k.data_ptr = static_cast<uintptr_t>(timing.publication.ordinal);
            break;
    }
    auto source = make_image_source(ProgramShaderImageSource{
        RgbaImageSource{image->width, image->height, std::move(pixels), video::Rgba8UnormSrgb{},
                        video::VideoOrientation::Upright}});
    return LayerPicture{std::move(source), k};
}

// Built on the first call and shared from then on, so the reference stays valid and each use has
// the same key and source.
const LayerPicture& warp_test_card() {
    static const LayerPicture card = [] {
        // 16 × 9 pixels of 4 bytes, 576 in all, each 255: an opaque white picture.
        auto pixels = video::SharedBytes::from_vector(std::vector<uint8_t>(16 * 9 * 4, 255));
        ShaderImageKey k;
        k.width = k.coded_width = 16;
        k.height = k.coded_height = 9;
        // The length has to be read before the pixels are moved into the source below.
        k.byte_len = pixels.size();
        return LayerPicture{make_image_source(ProgramShaderImageSource{
                                RgbaImageSource{16, 9, std::move(pixels), video::Rgba8UnormSrgb{},
                                                video::VideoOrientation::Upright}}),
                            k};
    }();
    return card;
}

// Picks one frame form in a fixed order: test card, Hap, YUV, GPU, RGBA, the image passed in, then
// the image in the frames. Gives nothing if none is there.
std::optional<LayerPicture> program_shader_source_for_layer(
    const LayerFrames& frames, bool test_card,
    const std::shared_ptr<const core::app::UiImage>& image, uint64_t source_id) {
    if (test_card) return warp_test_card();
    // A Hap frame settles the choice even if it turns out unusable: the result is then empty and
    // no later form is tried.
    if (frames.hap) return hap_program_frame(*frames.hap, source_id);
    if (frames.yuv) return yuv_program_frame(*frames.yuv, source_id);
    if (frames.gpu) {
        // Unlike Hap, a GPU frame that cannot be imported falls through, so an RGBA frame or an
        // image can stand in for it.
        if (auto pair = gpu_program_frame(*frames.gpu, source_id)) return pair;
    }
    if (frames.rgba) return rgba_program_frame(*frames.rgba, source_id);
    if (image) return from_ui_image(image, frames.image_timing, source_id);
    if (frames.image) {
        // The builder wants a shared image, so this one is first copied into a shared object.
        return from_ui_image(std::make_shared<const core::app::UiImage>(*frames.image),
                             frames.image_timing, source_id);
    }
    return std::nullopt;
}

// Wraps the decoded frame in the matching source with its orientation and passes it to that form's
// builder. The payload holds one form, so there is no fallback: an unusable Hap or GPU frame gives
// an empty result.
std::optional<LayerPicture> program_frame_from_decoded(const video::VideoSnapshotPayload& frame,
                                                       uint64_t source_id,
                                                       video::VideoOrientation orientation,
                                                       const ImageSourceMaker& make) {
    return std::visit(
        base::Overloaded{
            [&](const video::VideoFrame& f) -> std::optional<LayerPicture> {
                return rgba_program_frame(UiFrameSource::from_video_frame(f, orientation),
                                          source_id, make);
            },
            [&](const video::YuvFrame& f) -> std::optional<LayerPicture> {
                return yuv_program_frame(UiYuvFrameSource::from_owned_frame(f, orientation),
                                         source_id, make);
            },
            [&](const video::HapFrameRef& f) -> std::optional<LayerPicture> {
                return hap_program_frame(UiHapFrameSource::from_hap_frame(f, orientation),
                                         source_id, make);
            },
            [&](const video::GpuResidentFrame& f) -> std::optional<LayerPicture> {
                return gpu_program_frame(UiGpuFrameSource::from_gpu_frame(f, orientation),
                                         source_id, make);
            },
        },
        frame.value);
}

}  // namespace vantrel::render::program
