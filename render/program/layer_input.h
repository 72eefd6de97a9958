#pragma once
// One drawn layer of a view as the materializer hands it to the shader
// program, and the per-view inputs the uniform record is computed from.

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "base/layer_index.h"
#include "core/app/deck_model.h"
#include "render/program/clip_fade.h"
#include "render/program/frame_slot.h"
#include "render/program/modulation.h"
#include "render/program/program_uniforms.h"

namespace vantrel::render::program {

enum class ProgramPreviewKind : uint8_t { ProgramOutput = 0, SourcePreview = 1 };
enum class ProgramPreviewSurface : uint8_t { Control = 0, Output = 1 };

struct ShaderLayerState {
    core::app::LayerUniforms uniforms;
    OwnerMasks masks{};
    core::app::BlendMode blend_mode = core::app::BlendMode::Normal;
};

struct ProgramClipFadeFrame {
    SharedImageSource image;
    ShaderImageKey image_key;
    float weight = 0.0f;
};

struct ProgramClipFadeInput {
    std::vector<ProgramClipFadeFrame> frames;  // never empty
    float progress = 0.0f;
};

struct ProgramLayerFade {
    std::optional<std::vector<ProgramClipFadeFrame>> frames;
    float progress = 0.0f;
    std::optional<LayerPicture> incoming;
    ClipFadeTiming timing;

    struct Resolved {
        std::optional<LayerPicture> picture;
        std::optional<ProgramClipFadeInput> outgoing;
    };
    // Which picture is drawn and which outgoing frames go with it. `mixes`:
    // the incoming picture is drawn under the fade even at progress 0.
    static Resolved resolve(const ProgramClipFadeInput& outgoing,
                            const std::optional<LayerPicture>& incoming, bool mixes);
};

// One mesh-warp prepass vertex: deformed x, y and undeformed x, y in canvas NDC.
using MeshWarpVertices = std::vector<Vec4>;

struct ProgramPreviewLayerInput {
    SharedImageSource image;
    ShaderImageKey image_key;
    std::optional<ProgramClipFadeInput> outgoing;
    base::LayerIndex source_layer_index;
    ShaderLayerState layer;
    float weight = 1.0f;
    std::shared_ptr<const MeshWarpVertices> mesh_warp;
    bool test_card = false;
    std::optional<LayerModulation> modulation;
    std::optional<LayerFrameSlot> frame_slot;
    // On a layer whose clip change may fade, the claims the slot had seen when
    // the program was built: a decoder that claimed it since belongs to a
    // program still to come (the one that fades into it), so this one draws
    // its own picture instead.
    std::optional<uint64_t> slot_claims;
    std::optional<ProgramLayerFade> fade;
};

// What the uniform header of one view is computed from.
struct ProgramUniformView {
    uint32_t canvas_width = 0;
    uint32_t canvas_height = 0;
    std::array<float, 2> bounds_size{};
    Vec4 overall_flags{};
    std::array<ProgramMaskUniform, 4> output_masks{};
};

UvAffine program_source_uv_affine(const ProgramPreviewLayerInput& input);
// Whether a layer has a place to draw: finite corners and, when it has a
// picture, one of non-zero size.
bool layer_is_placeable(const ProgramPreviewLayerInput& input);
// Pure and allocation-free; writes all 4144 bytes.
void program_uniforms_from_inputs(const ProgramUniformView& view,
                                  std::span<const ProgramPreviewLayerInput> layers,
                                  ProgramUniforms& out);
ProgramUniforms program_uniforms_from_inputs(const ProgramUniformView& view,
                                             std::span<const ProgramPreviewLayerInput> layers);

}  // namespace vantrel::render::program
