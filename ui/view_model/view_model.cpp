/*
 * Turns the application model, UI state and MIDI mappings into the records the panels draw, and
 * formats the short texts they show. build_prototype_state_with_crossfader makes a whole state
 * from one ViewModelInputs, and most refresh methods replace a single panel with the same
 * builders. refresh_lifecycle, project_pending_restart_status and project_scrub_display instead
 * write into records that already exist, so the two projections belong after a refresh that
 * rebuilds those records.
 */
#include "ui/view_model/view_model.h"

#include <fmt/format.h>

#include <charconv>
#include <cmath>

#include "core/midi/midi_mappings.h"
#include "ui/kit/drag_ghost.h"
#include "ui/values/layer_ui_state.h"

namespace vantrel::ui::view_model {

// Indices count from 0, so 3 gives "Layer 4" and 4 gives "Unknown Layer". The view points at
// string literals and stays valid for the life of the program.
std::string_view layer_title(base::LayerIndex layer) {
    static constexpr std::string_view NAMES[] = {"Layer 1", "Layer 2", "Layer 3", "Layer 4"};
    return layer.get() < std::size(NAMES) ? NAMES[layer.get()] : std::string_view("Unknown Layer");
}

std::string shortest_f32(float value) {
    if (!std::isfinite(value)) return std::isnan(value) ? "NaN" : value > 0 ? "inf" : "-inf";
    // Fixed notation of the largest float needs 39 digits and a sign, and tiny values need about
    // 50 characters, so 64 hold any finite result. to_chars writes no terminator, which is why the
    // string is cut at res.ptr. 0.1f gives "0.1".
    char buf[64];
    const auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed);
    return std::string(buf, res.ptr);
}

std::string live_input_status_label(
    std::string_view name, const std::optional<values::LiveInputStatus>& status,
    const std::optional<std::pair<uint32_t, uint32_t>>& frame_size) {
    using Kind = values::LiveInputStatus::Kind;
    // A missing status and Connecting both end at the last line. The Error text shows the reported
    // error in place of the name.
    if (status) switch (status->kind) {
            case Kind::Live:
                if (frame_size)
                    return fmt::format("Live: {} \u00b7 {}\u00d7{}", name, frame_size->first,
                                       frame_size->second);
                return fmt::format("Live: {}", name);
            case Kind::WaitingForSender:
                return fmt::format("Waiting for sender: {}", name);
            case Kind::Unavailable:
                return fmt::format("Live input unavailable: {}", name);
            case Kind::Error:
                return fmt::format("Live input error: {}", status->error);
            case Kind::Connecting:
                break;
        }
    return fmt::format("Connecting to {}\u2026", name);
}

MidiButtonViewData midi_button_view_data(const core::midi::MidiMappings& midi,
                                         const core::app::ControlTarget& target) {
    return midi_button_view_data(midi.is_learning(target), midi.get_binding_for(target));
}

MidiButtonViewData midi_button_view_data(bool learning,
                                         const std::optional<core::midi::MidiBinding>& binding) {
    MidiButtonViewData v;
    v.is_learning = learning;
    v.has_binding = binding.has_value();
    // Learning outranks a binding: a target bound to CC 7 shows "..." while it learns and "CC7"
    // when it does not, with has_binding true both times.
    if (v.is_learning)
        v.button_label = "...";
    else if (!binding)
        v.button_label = "M";
    else if (binding->kind == core::midi::MidiBinding::Kind::Note)
        v.button_label = fmt::format("N{}", binding->number);
    else
        v.button_label = fmt::format("CC{}", binding->number);
    return v;
}

std::string transport_time_label(std::optional<base::Duration> position,
                                 std::optional<base::Duration> duration) {
    if (!position) return "--:--.--";
    const auto clock = [](base::Duration d) {
        // Hundredths are cut, not rounded: 61.239 s is 6123 hundredths, which reads 01:01.23.
        // Minutes do not wrap into hours, so one hour reads 60:00.00.
        const uint64_t hundredths = static_cast<uint64_t>(d.as_nanos()) / 10'000'000;
        return fmt::format("{:02}:{:02}.{:02}", hundredths / 6000, hundredths / 100 % 60,
                           hundredths % 100);
    };
    if (!duration) return clock(*position);
    return fmt::format("{} / {}", clock(*position), clock(*duration));
}

std::vector<IcedLaunchModeButtonState> clip_launch_mode_options(core::app::ClipLaunchMode current) {
    using M = core::app::ClipLaunchMode;
    std::vector<IcedLaunchModeButtonState> out;
    for (const auto& [mode, label] :
         {std::pair{M::Immediate, "Immediate"}, std::pair{M::NextBeat, "Next Beat"},
          std::pair{M::NextBar, "Next Bar"}})
        out.push_back({mode, label, mode == current});
    return out;
}

std::string path_file_name_label(const std::filesystem::path& path) {
    return kit::media_file_label(path);
}

LayerSourceIdentity LayerSourceIdentity::file(const std::filesystem::path& path) {
    return {path_file_name_label(path), path};
}

ViewContext iced_shell_view_context(std::optional<base::LayerIndex> selected, size_t layer_count,
                                    bool output_enabled) {
    // No selection counts as layer 0, and index 7 with four layers becomes 3. The zero test keeps
    // layer_count - 1 from wrapping round; the index is then 0 although no such layer exists.
    const size_t index = selected ? selected->get() : 0;
    const size_t clamped = layer_count == 0 ? 0 : std::min(index, layer_count - 1);
    return {base::LayerIndex(clamped), output_enabled};
}

IcedPrototypeState build_prototype_state_with_crossfader(const ViewModelInputs& in,
                                                         IcedCrossfaderState crossfader) {
    // The builders read none of each other's output.
    auto top_bar = IcedTopBarState::from_runtime_with_context(
        in.model, in.ui, in.midi, in.context.selected_layer, in.display_dt, in.beat_of_bar);
    auto media_browser = IcedMediaBrowserState::from_runtime_with_context(
        in.model, in.ui, in.midi, in.context.selected_layer);
    auto preset_controls = IcedPresetState::from_runtime(in.ui);
    auto sidebar =
        IcedSidebarState::from_runtime_with_context(in.model, in.ui, in.context.output_enabled);
    auto deck_transports = collect_deck_transports(in);
    auto clip_launch_modes = collect_clip_launch_modes(in);
    auto clip_slots = collect_clip_slots(in);
    auto deck_mix_fx = collect_deck_mix_fx(in);
    auto deck_transforms = collect_deck_transforms(in);
    auto deck_warps = collect_deck_warps(in);
    auto deck_previews = collect_deck_previews(in);
    // The initialisers are positional and must follow the member order of IcedPrototypeState.
    return IcedPrototypeState{
        std::move(top_bar),           std::move(crossfader), std::move(media_browser),
        std::move(preset_controls),   std::move(sidebar),    std::move(deck_transports),
        std::move(clip_launch_modes), std::move(clip_slots), std::move(deck_mix_fx),
        std::move(deck_transforms),   std::move(deck_warps), std::move(deck_previews)};
}

namespace {
// The loop writes the runtime facts only when they change, so a rebuild keeps them.
void keep_lifecycle_facts(IcedTopBarState& next, IcedTopBarState& old) {
    // The label is moved out, which leaves the old record's text unspecified; both callers
    // overwrite that record right after.
    next.runtime_mode_label = std::move(old.runtime_mode_label);
    next.runtime_subscription_label = old.runtime_subscription_label;
    next.runtime_lifecycle = old.runtime_lifecycle;
}
}  // namespace

void IcedPrototypeState::refresh_all_with_crossfader(const ViewModelInputs& in,
                                                     IcedCrossfaderState crossfader) {
    // The new state is complete before the old one is touched, and the runtime facts have to move
    // across before the assignment replaces them.
    auto next = build_prototype_state_with_crossfader(in, std::move(crossfader));
    keep_lifecycle_facts(next.top_bar, top_bar);
    *this = std::move(next);
}

void IcedPrototypeState::refresh_top_bar(const ViewModelInputs& in) {
    auto next = IcedTopBarState::from_runtime_with_context(
        in.model, in.ui, in.midi, in.context.selected_layer, in.display_dt, in.beat_of_bar);
    keep_lifecycle_facts(next, top_bar);
    top_bar = std::move(next);
}
// Builds the crossfader from the model, unlike a full refresh, where the caller hands in the
// finished record.
void IcedPrototypeState::refresh_crossfader(const ViewModelInputs& in) {
    crossfader = IcedCrossfaderState::from_runtime_with_context(in.model, in.ui, in.midi,
                                                                in.context.selected_layer);
}
void IcedPrototypeState::refresh_media_browser(const ViewModelInputs& in) {
    media_browser = IcedMediaBrowserState::from_runtime_with_context(in.model, in.ui, in.midi,
                                                                     in.context.selected_layer);
}
void IcedPrototypeState::refresh_preset_controls(const values::UiState& ui) {
    preset_controls = IcedPresetState::from_runtime(ui);
}
void IcedPrototypeState::refresh_sidebar(const ViewModelInputs& in) {
    sidebar =
        IcedSidebarState::from_runtime_with_context(in.model, in.ui, in.context.output_enabled);
}
// Replaces the records that project_scrub_display edits, so a scrub in progress has to be
// projected again after this call.
void IcedPrototypeState::refresh_deck_transports(const ViewModelInputs& in) {
    deck_transports = collect_deck_transports(in);
}
void IcedPrototypeState::refresh_clip_launch_modes(const ViewModelInputs& in) {
    clip_launch_modes = collect_clip_launch_modes(in);
}
void IcedPrototypeState::refresh_clip_slots(const ViewModelInputs& in) {
    clip_slots = collect_clip_slots(in);
}
// Replaces the records whose debug_status project_pending_restart_status writes, so that
// projection has to follow.
void IcedPrototypeState::refresh_deck_mix_fx(const ViewModelInputs& in) {
    deck_mix_fx = collect_deck_mix_fx(in);
}
void IcedPrototypeState::refresh_deck_transforms(const ViewModelInputs& in) {
    deck_transforms = collect_deck_transforms(in);
}
void IcedPrototypeState::refresh_deck_warps(const ViewModelInputs& in) {
    deck_warps = collect_deck_warps(in);
}
void IcedPrototypeState::refresh_deck_previews(const ViewModelInputs& in) {
    deck_previews = collect_deck_previews(in);
}

void IcedPrototypeState::refresh_lifecycle(std::string mode_label,
                                           std::string_view subscription_label,
                                           RuntimeLifecycleDisplayFacts facts) {
    top_bar.runtime_mode_label = std::move(mode_label);
    // Stored as a view: the characters must outlive the record and its copies.
    top_bar.runtime_subscription_label = subscription_label;
    top_bar.runtime_lifecycle = facts;
}

namespace {
// Writes only when the text changes, reusing the existing buffer.
void assign_text(std::optional<std::string>& slot, std::optional<std::string_view> text) {
    if (!text) {
        if (slot) slot.reset();
        return;
    }
    if (slot && *slot == *text) return;
    if (slot)
        slot->assign(text->data(), text->size());
    else
        slot.emplace(*text);
}
void assign_text(std::string& slot, std::string_view text) {
    if (slot != text) slot.assign(text.data(), text.size());
}
}  // namespace

void IcedPrototypeState::project_pending_restart_status(
    std::span<const std::optional<core::app::QuantizedRestart>> restarts,
    const values::UiState& ui) {
    // A pending restart wins over the layer's transport note. Both lists are bounds-checked, as
    // either may be shorter than the decks or rows. The result borrows the note's text or a
    // literal, and assign_text copies it straight away.
    const auto text_for = [&](size_t layer) -> std::optional<std::string_view> {
        if (layer < restarts.size() && restarts[layer])
            return *restarts[layer] == core::app::QuantizedRestart::Bar ? "q-restart: next bar"
                                                                        : "q-restart: next beat";
        if (layer < ui.layers.size() && ui.layers[layer].transport_note)
            return ui.layers[layer].transport_note->text;
        return std::nullopt;
    };
    for (auto& mix : deck_mix_fx) assign_text(mix.debug_status, text_for(mix.layer_index.get()));
    // Debug rows carry no layer index, so row i stands for layer i. A row without text reads "No
    // debug info", where a mix record loses its status.
    for (size_t i = 0; i < sidebar.debug_rows.size(); ++i)
        assign_text(sidebar.debug_rows[i].debug_label, text_for(i).value_or("No debug info"));
}

void IcedPrototypeState::project_scrub_display(
    std::span<const std::optional<ScrubDisplayOverride>> overrides,
    std::span<const core::app::LayerModel> layers) {
    for (auto& transport : deck_transports) {
        const size_t i = transport.layer_index.get();
        // Layers without an override, outside the model or fed by a live source keep what the
        // builder gave them.
        if (i >= overrides.size() || !overrides[i] || i >= layers.size() || layers[i].live_source)
            continue;
        const auto& o = *overrides[i];
        // An override that is not playing leaves both labels alone; it does not force a paused
        // wording.
        if (o.playing) {
            transport.playback_label = "Playing";
            transport.play_pause_button_label = "Pause";
        }
        // Whole seconds and the remainder are converted apart, so a large nanosecond count is not
        // rounded as a whole: 2.25 s becomes 2 + 250000000 / 1e9 = 2.25.
        transport.scrub_position_seconds =
            static_cast<double>(o.target.as_nanos() / 1'000'000'000) +
            static_cast<double>(o.target.as_nanos() % 1'000'000'000) / 1e9;
        // The length is read back from the record's seconds; without one the label shows the
        // position alone, such as 00:02.25.
        std::optional<base::Duration> duration;
        if (transport.scrub_duration_seconds)
            duration = base::Duration::from_secs_f64_saturating(*transport.scrub_duration_seconds);
        assign_text(transport.time_label, transport_time_label(o.target, duration));
    }
}

}  // namespace vantrel::ui::view_model
