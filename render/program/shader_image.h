#pragma once
// The compositor's unit of picture: one shared, immutable image source and the
// key that says exactly which picture it is. Equal keys mean the same picture
// everywhere in the compositor (slots, texture cache, fades).

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <variant>

#include "core/app/clip_bank.h"
#include "render/program/frame_sources.h"

namespace vantrel::render::program {

struct RgbaImageSource {
    uint32_t width = 0;
    uint32_t height = 0;
    video::SharedBytes pixels;
    video::VideoPixelFormat format = video::Rgba8UnormSrgb{};
    video::VideoOrientation orientation = video::VideoOrientation::Upright;
};

// Variants in order: Rgba, Hap, Yuv, Gpu.
struct ProgramShaderImageSource {
    std::variant<RgbaImageSource, UiHapFrameSource, UiYuvFrameSource, UiGpuFrameSource> value;

    // Only GPU sources whose import feedback says the import is being retried.
    bool retries_import() const;
    // Visible size, exchanged for the quarter turns.
    std::pair<uint32_t, uint32_t> display_size() const;
    video::VideoOrientation orientation() const;
};
using SharedImageSource = std::shared_ptr<const ProgramShaderImageSource>;

struct ShaderImageKey {
    uint64_t source_id = 0;
    size_t width = 0;
    size_t height = 0;
    size_t coded_width = 0;
    size_t coded_height = 0;
    uint32_t texture_kind = 0;
    uint32_t texture_format_code = 0;
    uint16_t source_peak_nits = DEFAULT_SOURCE_PEAK_NITS;
    size_t byte_len = 0;
    size_t alpha_byte_len = 0;
    std::optional<unsigned __int128> pts_nanos;
    FrameDomain frame_domain;
    uintptr_t data_ptr = 0;
    uintptr_t alpha_data_ptr = 0;
    bool operator==(const ShaderImageKey&) const = default;
};

// A layer's picture: absent (std::nullopt) means nothing to show.
struct LayerPicture {
    SharedImageSource image;
    ShaderImageKey key;
    // The frame-slot claim whose decoder published it; 0 for any other picture.
    uint64_t claim = 0;
};

// Makes the shared source; the frame slots pass a recycling allocator so a
// steady stream of frames allocates nothing.
using ImageSourceMaker = std::function<SharedImageSource(ProgramShaderImageSource&&)>;
SharedImageSource make_image_source(ProgramShaderImageSource&& source);

// The colour plane, alpha plane and sampling mode a HAP payload uploads as.
struct HapPayloadUploadPlan {
    enum class Mode : uint8_t { Rgba = 0, HdrRgb = 1, Ycocg = 2, YcocgAlpha = 3, AlphaOnly = 4 };
    Mode mode = Mode::Rgba;
    video::hap::HapTextureFormat color_format = video::hap::HapTextureFormat::RgbDxt1;
    std::optional<video::hap::HapTextureFormat> alpha_format;
};
// None for a layout outside the upload table, a size of 0 or above 8192, or a
// plane whose byte length does not match its blocks.
std::optional<HapPayloadUploadPlan> hap_payload_upload_plan_if_valid(
    const video::hap::HapTexturePayload& payload);
std::optional<ShaderImageKey> shader_hap_source_key(const UiHapFrameSource& source,
                                                    uint64_t source_id);

// Whether the device can import a GPU frame's DMA-BUF. The GPU side installs
// the device's own planner; until then known layouts pass.
using GpuImportPlanner = std::function<bool(const video::GpuFrameDescriptor&)>;
void install_gpu_import_planner(GpuImportPlanner planner);
bool gpu_frame_importable(const video::GpuFrameDescriptor& descriptor);
uint32_t gpu_sampling_code(const video::GpuFrameDescriptor& descriptor);

LayerPicture rgba_program_frame(const UiFrameSource& source, uint64_t source_id,
                                const ImageSourceMaker& make = make_image_source);
LayerPicture yuv_program_frame(const UiYuvFrameSource& source, uint64_t source_id,
                               const ImageSourceMaker& make = make_image_source);
std::optional<LayerPicture> hap_program_frame(const UiHapFrameSource& source, uint64_t source_id,
                                              const ImageSourceMaker& make = make_image_source);
std::optional<LayerPicture> gpu_program_frame(const UiGpuFrameSource& source, uint64_t source_id,
                                              const ImageSourceMaker& make = make_image_source);

// How a still image was timed, for its key.
struct ImageTiming {
    enum class Kind : uint8_t { None, MediaTime, CpuPublication };
    Kind kind = Kind::None;
    base::Duration pts;
    video::FramePublication publication;
    bool operator==(const ImageTiming&) const = default;
};

struct ClipFadeOutgoing;
struct ClipFadeTiming;
// A layer's running clip fade as its UI state lends it.
struct LayerFadeSources {
    const ClipFadeOutgoing* outgoing = nullptr;
    const ClipFadeTiming* timing = nullptr;
};

// The per-layer frames the control-window state lends the compositor.
struct LayerFrames {
    const core::app::UiImage* image = nullptr;
    const UiFrameSource* rgba = nullptr;
    const UiGpuFrameSource* gpu = nullptr;
    const UiHapFrameSource* hap = nullptr;
    const UiYuvFrameSource* yuv = nullptr;
    ImageTiming image_timing;
    std::optional<LayerFadeSources> fade_sources;
};

std::optional<LayerPicture> from_ui_image(std::shared_ptr<const core::app::UiImage> image,
                                          const ImageTiming& timing, uint64_t source_id);
// The process-wide 16 × 9 opaque white card the shader draws the test pattern over.
const LayerPicture& warp_test_card();
std::optional<LayerPicture> program_shader_source_for_layer(
    const LayerFrames& frames, bool test_card,
    const std::shared_ptr<const core::app::UiImage>& image, uint64_t source_id);

// A decoded frame as the compositor draws it; none when it cannot be drawn
// (a HAP frame without a key, a DMA-BUF the device cannot import).
std::optional<LayerPicture> program_frame_from_decoded(
    const video::VideoSnapshotPayload& frame, uint64_t source_id,
    video::VideoOrientation orientation, const ImageSourceMaker& make = make_image_source);

}  // namespace vantrel::render::program
