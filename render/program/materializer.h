#pragma once
// Turns the show model, the control window's per-layer frames and the layer
// frame slots into the plain program one view draws: which picture each
// layer shows, its clip fade, its look and what of it still moves with the
// beat or the audio. The toolkit wraps the result in its shader widget.

#include <array>
#include <bit>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "base/layer_index.h"
#include "base/time.h"
#include "core/app/clip_bank.h"
#include "core/app/deck_model.h"
#include "render/program/layer_input.h"
#include "render/program/render_feedback.h"

namespace vantrel::render::program {

// The control-window state lends its per-layer frames through this.
class PreviewFrameRows {
  public:
    virtual ~PreviewFrameRows() = default;
    // None past the last layer.
    virtual std::optional<LayerFrames> frames_at(size_t layer) const = 0;
};

enum class OutputReplacement : uint8_t { None = 0, Blackout = 1, BlackLevelPattern = 2 };

struct ProgramPreviewScene {
    std::optional<base::LayerIndex> test_card_layer;
    std::optional<uint64_t> output_freeze_epoch;
    const PreviewFrameRows* frame_rows = nullptr;
    uint64_t output_override_revision = 0;
    bool audio_present = false;
    float audio_level = 0.0f;
    bool audio_modulation_active = false;
    bool calibration_overlay = false;
    OutputReplacement output_override = OutputReplacement::None;
};

struct BeatClock {
    base::Duration beat_duration;
    base::Instant beat_origin;
    std::optional<base::Instant> freeze;
    bool operator==(const BeatClock&) const = default;
};

// The beat a draw renders its looks with at `frame`: held at the freeze
// instant while paused, never before the origin; the flash falls as the cube
// of the rest of the beat.
core::app::BeatPulse beat_pulse_at(const BeatClock& clock, base::Instant frame);

// The latest audio envelope, read at draw time.
using AudioEnvelopeSource = std::function<std::optional<float>()>;

struct ProgramRuntime {
    const CaptureRenderFeedback* capture_feedback = nullptr;
    std::optional<OutputRenderFeedback> output_feedback;
    std::shared_ptr<const AudioEnvelopeSource> audio;
    const std::vector<LayerFrameSlot>* slots = nullptr;
    std::optional<BeatClock> beat_clock;
    // Deck layers (one bit each) whose next clip change may fade.
    uint8_t clip_fade_layers = 0;
};

struct OutputEffectAmounts {
    float blur = 0.0f;
    float bloom = 0.0f;
    // By bit pattern: an unchanged NaN is no change.
    bool operator==(const OutputEffectAmounts& o) const {
        return std::bit_cast<uint32_t>(blur) == std::bit_cast<uint32_t>(o.blur) &&
               std::bit_cast<uint32_t>(bloom) == std::bit_cast<uint32_t>(o.bloom);
    }
};

struct ProgramPreviewProgram {
    std::vector<ProgramPreviewLayerInput> layers;
    uint32_t canvas_width = 1920;
    uint32_t canvas_height = 1080;
    Vec4 overall_flags{};
    uint64_t output_override_revision = 0;
    OutputEffectAmounts output_effects;
    std::array<ProgramMaskUniform, 4> output_masks{};
    std::optional<uint64_t> freeze_epoch;
    std::optional<BeatClock> beat_clock;
    std::shared_ptr<const AudioEnvelopeSource> audio;
    std::optional<CaptureRenderWitness> capture_witness;
    std::optional<OutputRenderFeedback> output_feedback;
    ProgramPreviewKind kind = ProgramPreviewKind::ProgramOutput;
    ProgramPreviewSurface surface = ProgramPreviewSurface::Control;
    // Deck layers (one bit each) whose next clip change may fade: the
    // compositor builds that fade's programs before it is needed.
    uint8_t clip_fade_layers = 0;
};

// Whether a program's picture changes at `now` without a new program: a look
// that follows the running beat or a present audio envelope, or a clip fade
// still under way. Such a program is drawn again 16 ms later.
bool program_moves_between_rebuilds(const ProgramPreviewProgram& program, base::Instant now);

// Whether a layer's GPU frame waits for its import to be tried again (an
// acquire fence still pending, a failure inside its grace): nothing else would
// draw the view again while the decoder holds its picture, so such a program
// is also drawn again 16 ms later. A layer fed by a frame slot is judged by
// the slot's current picture, the one its next draw imports.
bool program_retries_import(const ProgramPreviewProgram& program);

// None when there is nothing to draw (no layer, overlay, freeze or override).
std::optional<ProgramPreviewProgram> program_preview_program(
    ProgramPreviewSurface surface, const core::app::AppModel& model,
    const ProgramPreviewScene& scene,
    std::span<const std::shared_ptr<const core::app::UiImage>> still_images,
    const ProgramRuntime& runtime, base::Instant now);

// The layerless program the output keeps drawing (and reporting) when
// there is nothing else.
ProgramPreviewProgram retained_renderer_probe_program(
    ProgramPreviewSurface surface, uint32_t canvas_width, uint32_t canvas_height,
    uint64_t output_override_revision, std::optional<OutputRenderFeedback> output_feedback);

std::optional<ProgramPreviewProgram> source_preview_program(
    const PreviewFrameRows& rows, base::LayerIndex layer,
    std::optional<base::LayerIndex> test_card_layer, const LayerFrameSlot* slot,
    const CaptureRenderFeedback* capture_feedback);

using SlotSampler = std::function<std::optional<LayerPicture>(const LayerFrameSlot&)>;
std::vector<ProgramPreviewLayerInput> resolve_program_layers(
    std::span<const ProgramPreviewLayerInput> inputs, const SlotSampler& sample);
// In place and allocation-free: the per-frame refresh of an already resolved list.
void resolve_program_layers_into(std::vector<ProgramPreviewLayerInput>& out,
                                 std::span<const ProgramPreviewLayerInput> inputs,
                                 const SlotSampler& sample);

// A layer whose picture the GPU could not take this frame (an import the
// device refuses, a texture it could not make) is left out of the composite,
// and a fade whose outgoing picture it could not take cuts to the layer's own
// picture; the rest of the program is drawn as it is.
void leave_out_undrawable(std::vector<ProgramPreviewLayerInput>& layers,
                          const std::function<bool(const ShaderImageKey&)>& undrawable);

std::vector<ProgramPreviewLayerInput> modulated_program_layers(
    std::span<const ProgramPreviewLayerInput> inputs, std::optional<core::app::BeatPulse> beat,
    std::optional<float> envelope, std::optional<base::Instant> frame_instant);
void modulated_program_layers_into(std::vector<ProgramPreviewLayerInput>& out,
                                   std::span<const ProgramPreviewLayerInput> inputs,
                                   std::optional<core::app::BeatPulse> beat,
                                   std::optional<float> envelope,
                                   std::optional<base::Instant> frame_instant);

// Model canvas with 0 read as 1920 × 1080 and sides capped at 8192.
std::pair<uint32_t, uint32_t> sanitized_canvas(uint32_t width, uint32_t height);

}  // namespace vantrel::render::program
