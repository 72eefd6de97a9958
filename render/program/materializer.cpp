/*
 * Builds the program a preview or output view draws from the model and the current frames, and
 * adjusts its layers for each frame drawn between rebuilds. Building stores a picture per layer
 * along with what is needed to update it later: its frame slot, fade and modulation. The per-frame
 * functions then work on copies, so the built program keeps its original values. Modulating sets
 * the weights and fade progress that resolving reads, so picture choice follows the frame's time
 * only when modulation runs first.
 */
#include "render/program/materializer.h"

#include <algorithm>
#include <cmath>
#include <mutex>

#include "base/log.h"
#include "base/perf/perf.h"
#include "core/app/layer_geometry.h"
#include "render/program/mask_geometry.h"

namespace vantrel::render::program {

using core::app::MODULATION_EPSILON;

namespace {

std::optional<CaptureRenderWitness> witness_for(const CaptureRenderFeedback* f,
                                                ProgramPreviewKind kind,
                                                ProgramPreviewSurface surface) {
    return f ? f->witness(kind, surface) : std::nullopt;
}

// The fade whose outgoing frames could not be converted was logged once;
// remembered per layer by the identity of its outgoing list.
class UnsupportedFadeLog {
  public:
    // Compares the pointer only and never reads through it. A layer outside the table is ignored.
    void report(size_t layer, const ClipFadeOutgoing* fade) {
        std::lock_guard lock(mutex_);
        if (layer >= logged_.size() || logged_[layer] == fade) return;
        logged_[layer] = fade;
        VLOG_ERROR("vantrel_render::iced_control_preview_shader::materializer",
                   "clip fade outgoing frame is not supported by the retained shader");
    }
    // Forgetting the fade lets a later failure on this layer be logged again, even if its list has
    // the same address.
    void clear(size_t layer) {
        std::lock_guard lock(mutex_);
        if (layer < logged_.size()) logged_[layer] = nullptr;
    }

  private:
    std::mutex mutex_;
    std::array<const ClipFadeOutgoing*, core::app::DECK_LAYER_COUNT> logged_{};
};
UnsupportedFadeLog g_fade_log;

// All or nothing: if one outgoing entry has no frame to give, the whole fade is refused rather
// than drawn with part of its weights missing.
std::optional<std::vector<ProgramClipFadeFrame>> clip_fade_frames(const ClipFadeOutgoing& outgoing,
                                                                  size_t layer) {
    std::vector<ProgramClipFadeFrame> frames;
    frames.reserve(outgoing.entries.size());
    for (size_t i = 0; i < outgoing.entries.size(); ++i) {
        const auto& [source, weight] = outgoing.entries[i];
        // Layer 2 with entry 1 passes 1006. The numbers stay distinct across layers and entries
        // while layer is below 4.
        auto picture = source.program_frame(1000 + layer + 4 * i);
        if (!picture) return std::nullopt;
        frames.push_back({std::move(picture->image), picture->key, weight});
    }
    return frames;
}

// Image and key are replaced together, so a layer without a picture does not keep the key of an
// earlier one.
void apply_picture(ProgramPreviewLayerInput& in, const std::optional<LayerPicture>& picture) {
    in.image = picture ? picture->image : nullptr;
    in.image_key = picture ? picture->key : ShaderImageKey{};
}

// Nothing lies under the bottom layer for it to multiply, overlay or difference with.
// The lowest layer that draws has nothing beneath it to multiply, overlay or
// take the difference of: it draws as Normal. Layers under it at zero weight
// draw nothing, so the layer above them is the one that counts.
void normal_base_blend(std::vector<ProgramPreviewLayerInput>& layers) {
    using B = core::app::BlendMode;
    // Runs from the bottom up and stops after the first layer with weight. With weights 0, 0.8 and
    // 1, all Multiply, the first two become Normal and the third still multiplies.
    for (auto& layer : layers) {
        auto& mode = layer.layer.blend_mode;
        if (mode == B::Multiply || mode == B::Overlay || mode == B::Difference) mode = B::Normal;
        if (layer.weight > MODULATION_EPSILON) return;
    }
}

void apply_resolved(ProgramPreviewLayerInput& in, ProgramLayerFade::Resolved&& r) {
    apply_picture(in, r.picture);
    in.outgoing = std::move(r.outgoing);
}

}  // namespace

std::pair<uint32_t, uint32_t> sanitized_canvas(uint32_t width, uint32_t height) {
    return core::app::canvas_size(width, height);
}

// Needs at least one outgoing frame. Past the end of the fade only the incoming picture is
// returned; part way through, both are; before it starts, or when nothing has come in yet, the
// outgoing side is held.
ProgramLayerFade::Resolved ProgramLayerFade::resolve(const ProgramClipFadeInput& outgoing,
                                                     const std::optional<LayerPicture>& incoming,
                                                     bool mixes) {
    // The finite check comes first because clamp would let a NaN through.
    if (std::isfinite(outgoing.progress) && incoming) {
        const float p = std::clamp(outgoing.progress, 0.0f, 1.0f);
        if (p >= 1.0f) return {incoming, std::nullopt};
        // Drawn as the fade from its first frame, still all outgoing: the
        // program that draws it is then the one the whole fade draws with.
        if (p > 0.0f || mixes) return {incoming, ProgramClipFadeInput{outgoing.frames, p}};
    }
    // The last entry is the newest. Alone it can be drawn as a plain picture; two or more are an
    // earlier fade cut short, and their weights are only kept by passing the list on at progress
    // 0.
    const auto& newest = outgoing.frames.back();
    Resolved r{LayerPicture{newest.image, newest.image_key}, std::nullopt};
    if (outgoing.frames.size() >= 2) r.outgoing = ProgramClipFadeInput{outgoing.frames, 0.0f};
    return r;
}

// Layers are added bottom first, in model order, and those with nothing to show are skipped.
// Returns nothing when the view would have no layers and no overlay, freeze or override to show
// either.
std::optional<ProgramPreviewProgram> program_preview_program(
    ProgramPreviewSurface surface, const core::app::AppModel& model,
    const ProgramPreviewScene& scene,
    std::span<const std::shared_ptr<const core::app::UiImage>> still_images,
    const ProgramRuntime& runtime, base::Instant now) {
    ProgramPreviewProgram program;
    const size_t candidates = std::min(model.layers.size(), core::app::DECK_LAYER_COUNT);
    for (size_t i = 0; i < candidates && scene.frame_rows; ++i) {
        auto frames = scene.frame_rows->frames_at(i);
        // The first row without frames ends the list; rows above it are not looked at.
        if (!frames) break;
        const bool test_card = scene.test_card_layer == base::LayerIndex(i);
        // A test card is never read from a slot, so a decoder filling the slot cannot replace it.
        const LayerFrameSlot* slot = runtime.slots && !test_card && i < runtime.slots->size()
                                         ? &(*runtime.slots)[i]
                                         : nullptr;
        // A named null gives both branches of the choice below the same type, so no temporary
        // pointer is made.
        static const std::shared_ptr<const core::app::UiImage> no_image;
        // A layer with a slot takes its picture from there alone: while the slot is empty there is
        // no fallback to the row's frames.
        std::optional<LayerPicture> picture =
            slot ? slot->current()
                 : program_shader_source_for_layer(
                       *frames, test_card, i < still_images.size() ? still_images[i] : no_image,
                       100 + i);

        ProgramPreviewLayerInput in;
        apply_picture(in, picture);
        if (frames->fade_sources && frames->fade_sources->outgoing) {
            const auto& fade = *frames->fade_sources;
            auto converted = clip_fade_frames(*fade.outgoing, i);
            // A fade that cannot be converted is logged and skipped, and the layer then shows its
            // incoming picture at once.
            if (!converted && !test_card) {
                g_fade_log.report(i, fade.outgoing);
            } else if (converted && !test_card) {
                g_fade_log.clear(i);
                const ClipFadeTiming timing = fade.timing ? *fade.timing : ClipFadeTiming{};
                // The frames are copied here because the originals are moved into in.fade below.
                ProgramClipFadeInput outgoing{*converted, timing.progress_at(now)};
                apply_resolved(in, ProgramLayerFade::resolve(outgoing, picture, timing.mixes()));
                // Keeps the incoming picture and the timing as they were before resolving, so that
                // later frames can resolve the fade again at their own progress without a rebuild.
                in.fade =
                    ProgramLayerFade{std::move(*converted), outgoing.progress, picture, timing};
            }
        } else {
            g_fade_log.clear(i);
        }
        // A fading layer stays even with no incoming picture, as it can still show the outgoing
        // one.
        if (!in.fade && !picture) continue;

        auto modulation = LayerModulation::of(model, base::LayerIndex(i), scene.audio_present,
                                              scene.audio_level, scene.audio_modulation_active);
        // A layer at zero opacity stays in the program at zero weight, where
        // it draws nothing: taking it out would change the program, and on a
        // software device a new program is built while the output waits.
        auto look = modulation.render(std::nullopt, std::nullopt);
        const auto& layer = model.layers[i];
        in.source_layer_index = base::LayerIndex(i);
        in.layer = {look.uniforms, owner_mask_uniforms(layer.masks, MaskSpace::LayerUv),
                    look.blend_mode};
        in.weight = std::clamp(look.uniforms.opacity, 0.0f, 1.0f);
        in.mesh_warp = mesh_warp_vertices_for_layer(layer);
        in.test_card = test_card;
        // Only layers that follow something keep their modulation; the others hold the look
        // computed here until the next rebuild.
        if (modulation.follows_beat || modulation.follows_audio) in.modulation = modulation;
        if (slot) {
            in.frame_slot = *slot;
            // Only where a clip change may fade: elsewhere the new clip cuts
            // in, so its first picture is right on any program still drawn.
            if (runtime.clip_fade_layers & (1u << i)) in.slot_claims = slot->claims();
        }
        base::perf::record_event("program_output_preview.resolution.full_source");
        program.layers.push_back(std::move(in));
    }

    std::tie(program.canvas_width, program.canvas_height) =
        sanitized_canvas(model.composition_canvas.width, model.composition_canvas.height);
    // Override and freeze act on the output alone; the control surface goes on showing the live
    // layers.
    const bool output = surface == ProgramPreviewSurface::Output;
    const float override_code = output ? static_cast<float>(scene.output_override) : 0.0f;
    program.overall_flags = {model.overall_mirror_h ? 1.0f : 0.0f,
                             model.overall_mirror_v ? 1.0f : 0.0f,
                             scene.calibration_overlay ? 1.0f : 0.0f, override_code};
    program.freeze_epoch = output ? scene.output_freeze_epoch : std::nullopt;
    // An empty program is still returned when the overlay, a freeze or an override has to be drawn
    // without any layer.
    if (program.layers.empty() && !scene.calibration_overlay && !program.freeze_epoch &&
        override_code == 0.0f) {
        return std::nullopt;
    }
    program.output_override_revision = scene.output_override_revision;
    program.output_effects = {model.output_blur, model.output_bloom};
    program.output_masks = owner_mask_uniforms(model.output_masks, MaskSpace::CanvasNdc);
    program.beat_clock = runtime.beat_clock;
    program.audio = runtime.audio;
    program.clip_fade_layers = runtime.clip_fade_layers;
    program.capture_witness =
        witness_for(runtime.capture_feedback, ProgramPreviewKind::ProgramOutput, surface);
    if (output) program.output_feedback = runtime.output_feedback;
    program.kind = ProgramPreviewKind::ProgramOutput;
    program.surface = surface;
    return program;
}

// A program without layers, whose canvas goes through the same size rules as a real one.
ProgramPreviewProgram retained_renderer_probe_program(
    ProgramPreviewSurface surface, uint32_t canvas_width, uint32_t canvas_height,
    uint64_t output_override_revision, std::optional<OutputRenderFeedback> output_feedback) {
    ProgramPreviewProgram program;
    std::tie(program.canvas_width, program.canvas_height) =
        sanitized_canvas(canvas_width, canvas_height);
    program.output_override_revision = output_override_revision;
    if (surface == ProgramPreviewSurface::Output)
        program.output_feedback = std::move(output_feedback);
    program.surface = surface;
    return program;
}

// Shows one source on its own: the canvas takes the picture's display size, and the model's look,
// masks and warp are not applied. Returns nothing when the layer has no frames or no picture.
std::optional<ProgramPreviewProgram> source_preview_program(
    const PreviewFrameRows& rows, base::LayerIndex layer,
    std::optional<base::LayerIndex> test_card_layer, const LayerFrameSlot* slot,
    const CaptureRenderFeedback* capture_feedback) {
    auto frames = rows.frames_at(layer.get());
    if (!frames) return std::nullopt;
    const bool test_card = test_card_layer == layer;
    auto picture = program_shader_source_for_layer(*frames, test_card, nullptr, 100 + layer.get());
    if (!picture) return std::nullopt;

    ProgramPreviewProgram program;
    auto [dw, dh] = picture->image->display_size();
    // A picture that reports a zero side is given at least one pixel before the canvas rules
    // apply.
    std::tie(program.canvas_width, program.canvas_height) =
        sanitized_canvas(std::max(dw, 1u), std::max(dh, 1u));
    ProgramPreviewLayerInput in;
    apply_picture(in, picture);
    in.source_layer_index = layer;
    in.weight = 1.0f;
    in.test_card = test_card;
    if (slot && !test_card) in.frame_slot = *slot;
    program.layers.push_back(std::move(in));
    // Only chooses which event is recorded: a longer side of 640 counts as a candidate, 480 does
    // not. The program is the same either way.
    const bool downscale = dw != 0 && dh != 0 && std::max(dw, dh) >= 481;
    base::perf::record_event(downscale ? "source_preview.resolution.downscale_candidate"
                                       : "source_preview.resolution.full_source");
    program.capture_witness = witness_for(capture_feedback, ProgramPreviewKind::SourcePreview,
                                          ProgramPreviewSurface::Control);
    program.kind = ProgramPreviewKind::SourcePreview;
    program.surface = ProgramPreviewSurface::Control;
    return program;
}

// Picks the picture each layer draws in this frame, from its slot, its fade or what was stored at
// build time. The output is cleared first, so it must not be the vector behind inputs; its
// capacity is reused from frame to frame.
void resolve_program_layers_into(std::vector<ProgramPreviewLayerInput>& out,
                                 std::span<const ProgramPreviewLayerInput> inputs,
                                 const SlotSampler& sample) {
    out.clear();
    for (const auto& input : inputs) {
        std::optional<LayerPicture> incoming;
        if (input.frame_slot) {
            incoming = sample(*input.frame_slot);
            // If the slot had seen 3 claims at build time, a picture with claim 4 belongs to a
            // later clip. The layer then falls back to its fade's incoming picture, then to its
            // stored image, and otherwise has none.
            if (incoming && input.slot_claims && incoming->claim > *input.slot_claims) {
                if (input.fade) {
                    incoming = input.fade->incoming;
                } else if (input.image) {
                    incoming = LayerPicture{input.image, input.image_key};
                } else {
                    incoming.reset();
                }
            }
        } else if (input.fade) {
            incoming = input.fade->incoming;
        }
        // A missing incoming picture is allowed here, since resolving then holds the newest
        // outgoing frame.
        if (input.fade && input.fade->frames && !input.fade->frames->empty()) {
            out.push_back(input);
            apply_resolved(out.back(),
                           ProgramLayerFade::resolve({*input.fade->frames, input.fade->progress},
                                                     incoming, input.fade->timing.mixes()));
            continue;
        }
        // Without a fade, an empty slot drops the layer for this frame; a layer that has no slot
        // passes through unchanged.
        if (input.frame_slot && !incoming) continue;
        out.push_back(input);
        if (input.frame_slot) apply_picture(out.back(), incoming);
    }
    // Done after dropping layers, because another one may now be lowest. It changes the copies
    // only, so a layer gets its blend mode back once something is drawn beneath it again.
    normal_base_blend(out);
}

void leave_out_undrawable(std::vector<ProgramPreviewLayerInput>& layers,
                          const std::function<bool(const ShaderImageKey&)>& undrawable) {
    std::erase_if(layers, [&](const ProgramPreviewLayerInput& l) {
        return !l.image || undrawable(l.image_key);
    });
    for (auto& l : layers) {
        // One outgoing frame that cannot be drawn cancels the whole outgoing list, and the layer
        // shows its own picture without the fade.
        if (l.outgoing && std::ranges::any_of(l.outgoing->frames, [&](const auto& f) {
                return !f.image || undrawable(f.image_key);
            }))
            l.outgoing.reset();
    }
    // Removing a Normal bottom layer can leave a Multiply layer lowest, so the base is settled
    // again.
    normal_base_blend(layers);
}

std::vector<ProgramPreviewLayerInput> resolve_program_layers(
    std::span<const ProgramPreviewLayerInput> inputs, const SlotSampler& sample) {
    std::vector<ProgramPreviewLayerInput> out;
    out.reserve(inputs.size());
    resolve_program_layers_into(out, inputs, sample);
    return out;
}

// Phase runs from 0 to 1 over a beat, and the pulse falls from 1 as the cube of what remains. With
// a 500 ms beat, 1250 ms after the origin, 250 ms are left over: phase 0.5, pulse 0.125.
core::app::BeatPulse beat_pulse_at(const BeatClock& clock, base::Instant frame) {
    // A frozen clock uses its freeze time for every frame. A time before the origin is raised to
    // it, giving phase 0.
    const base::Instant anchor = std::max(clock.beat_origin, clock.freeze.value_or(frame));
    // At least one nanosecond, so that a zero beat length does not divide by zero.
    const auto beat = std::max<unsigned __int128>(clock.beat_duration.as_nanos(), 1);
    // The remainder is taken in whole nanoseconds before converting to float, which keeps the
    // phase exact long after the origin.
    const auto into = anchor.saturating_duration_since(clock.beat_origin).as_nanos() % beat;
    const float phase = static_cast<float>(static_cast<double>(into) / static_cast<double>(beat));
    const float rest = std::clamp(1.0f - phase, 0.0f, 1.0f);
    return {phase, rest * rest * rest};
}

// Tells whether the picture changes with time alone: a look follows a running beat or a present
// audio level, or a fade is moving. A frozen beat does not count.
bool program_moves_between_rebuilds(const ProgramPreviewProgram& program, base::Instant now) {
    const bool beat_runs = program.beat_clock && !program.beat_clock->freeze;
    std::optional<bool> envelope;  // read once, and only when a look follows the audio
    const auto audio_present = [&] {
        if (!envelope) envelope = program.audio && *program.audio && (*program.audio)().has_value();
        return *envelope;
    };
    for (const auto& layer : program.layers) {
        if (const auto& m = layer.modulation) {
            if (m->follows_beat && beat_runs) return true;
            if (m->follows_audio && audio_present()) return true;
        }
        if (layer.fade && layer.fade->timing.moves_at(now)) return true;
    }
    return false;
}

bool program_retries_import(const ProgramPreviewProgram& program) {
    for (const auto& layer : program.layers) {
        if (layer.frame_slot) {
            // Asks the slot's present picture, since the one stored when the program was built may
            // have been replaced.
            const auto picture = layer.frame_slot->current();
            if (picture && picture->image && picture->image->retries_import()) return true;
        } else if (layer.image && layer.image->retries_import()) {
            return true;
        }
    }
    return false;
}

// Updates weights, uniforms and fade progress for one frame. Blend mode, masks and warp stay as
// built, and without a beat the looks are left alone even if an envelope is given.
void modulated_program_layers_into(std::vector<ProgramPreviewLayerInput>& out,
                                   std::span<const ProgramPreviewLayerInput> inputs,
                                   std::optional<core::app::BeatPulse> beat,
                                   std::optional<float> envelope,
                                   std::optional<base::Instant> frame_instant) {
    out.clear();
    for (const auto& input : inputs) {
        out.push_back(input);
        auto& in = out.back();
        if (beat && in.modulation) {
            auto look = in.modulation->render(beat, envelope);
            in.layer.uniforms = look.uniforms;
            in.weight = std::clamp(look.uniforms.opacity, 0.0f, 1.0f);
        }
        if (frame_instant && in.fade) {
            in.fade->progress = in.fade->timing.progress_at(*frame_instant);
            // The resolved fade carries its own progress, so it is set along with the stored one;
            // otherwise layers that were already resolved would draw at the old progress.
            if (in.outgoing) in.outgoing->progress = in.fade->progress;
        }
    }
}

std::vector<ProgramPreviewLayerInput> modulated_program_layers(
    std::span<const ProgramPreviewLayerInput> inputs, std::optional<core::app::BeatPulse> beat,
    std::optional<float> envelope, std::optional<base::Instant> frame_instant) {
    std::vector<ProgramPreviewLayerInput> out;
    out.reserve(inputs.size());
    modulated_program_layers_into(out, inputs, beat, envelope, frame_instant);
    return out;
}

}  // namespace vantrel::render::program
