/*
 * Builds the control window's state and keeps what is drawn in step with it. A rebuild runs one
 * way: the tempo goes into the model, the model and UI state into the view model, its keys into
 * the image caches, and the result into versioned snapshots and per-layer draw slots. Construction
 * follows the same path once by hand and then reopens the layers' media. The snapshots and slots
 * are refreshed last because they read what the earlier steps leave behind.
 */
#include "ui/shell/shell.h"

#include <fmt/format.h>

#include "base/perf/frame_telemetry.h"
#include "base/perf/perf.h"
#include "base/perf/runtime.h"
#include "ui/values/fixed_commands.h"

namespace vantrel::ui::shell {

namespace {
// The matrix events are recorded for each row, the browser events once for the whole list.
constexpr std::string_view MATRIX_REBUILT = "frame.lazy_panel.performance_matrix_rows.rebuilt";
constexpr std::string_view MATRIX_SKIPPED = "frame.lazy_panel.performance_matrix_rows.skipped";
constexpr std::string_view BROWSER_REBUILT = "frame.lazy_panel.media_browser_rows.rebuilt";
constexpr std::string_view BROWSER_SKIPPED = "frame.lazy_panel.media_browser_rows.skipped";
}  // namespace

// The first refresh is due at once, and one exactly 250 ms after the last is due as well. A last
// refresh later than now is not due, which also keeps the subtraction below from going negative.
bool performance_monitor_refresh_due(std::optional<base::Instant> last, base::Instant now) {
    if (!last) return true;
    if (*last > now) return false;
    return now - *last >= OPERATOR_TELEMETRY_REFRESH_INTERVAL;
}

uint8_t refresh_tempo(core::app::AppModel& model, const core::app::TempoEngine& tempo,
                      base::Instant now) {
    model.beat_pulse = tempo.update(now, model.bpm);
    base::Instant display = tempo.effective_now(now);
    // An instant before the anchor counts as the anchor; a negative difference would turn into a
    // huge beat count in the unsigned cast below.
    if (display < tempo.anchor()) display = tempo.anchor();
    // At least 1 ns, so the division below cannot be by zero.
    const uint64_t beat_ns = std::max<uint64_t>(
        1, static_cast<uint64_t>(core::app::beat_duration(model.bpm).as_nanos()));
    const auto elapsed = static_cast<uint64_t>((display - tempo.anchor()).as_nanos());
    // Whole beats since the anchor, in bars of four, counted from 0. With a beat of 500 ms, 1.7 s
    // gives 3 and 2.1 s gives 4 beats, which is 0 again.
    return static_cast<uint8_t>((elapsed / beat_ns) % 4);
}

base::LayerIndex clamp_selected_target_layer(std::optional<base::LayerIndex> selected,
                                             size_t layer_count) {
    // With no layers, layer_count - 1 below would wrap around to the largest index. With 4 layers,
    // a selection of 5 becomes 3.
    if (layer_count == 0) return base::LayerIndex(0);
    const size_t index = selected ? selected->get() : 0;
    return base::LayerIndex(index < layer_count ? index : layer_count - 1);
}

std::unique_ptr<IcedShell> IcedShell::construct_shell_from_runtime_at(
    const core::app::AppModel& model, const values::UiState& ui,
    core::settings::AppSettings settings, ShellEnvironment env, base::Instant now) {
    // The constructor is private, so make_unique cannot reach it. The heap object also keeps its
    // address when the pointer is handed on, which the scenes pointer set below relies on.
    std::unique_ptr<IcedShell> shell(new IcedShell(now));
    // Control inputs start before anything reads their state.
    shell->control_inputs = runtime::ControlInputsState::from_settings(
        settings.osc, settings.audio_input, std::move(env.control_inputs));
    shell->control_inputs.restart_osc();
    const bool audio_started = shell->control_inputs.restart_audio();

    // This assignment also brings the caller's scenes pointer along, so that pointer has to be set
    // after it. Assigning ui as a whole later would need the same step again.
    shell->ui = ui;
    // The installs mark the cells whose clips the layers play, from the first
    // open on: a restored show's decoders open before any action has run.
    shell->ui.scenes = &shell->ui.clip_scenes;
    if (audio_started) shell->ui.audio_input_status = values::AudioInputStatus::Listening;
    shell->sample_media = env.sample_media;

    // The tempo is refreshed before the first view model is projected.
    shell->model = model;
    shell->beat_of_bar = refresh_tempo(shell->model, shell->tempo, now);
    shell->rebuild_prototype_state(1.0f / 60.0f);

    const size_t layer_count = shell->model.layers.size();
    // One UI state per model layer: the draw slots are counted by this vector and index it
    // directly.
    shell->ui.layers.resize(layer_count);
    shell->standalone = std::make_unique<runtime::IcedStandaloneRuntime>(layer_count, env.opener,
                                                                         std::move(env.runtime));
    // The snapshot must exist before the first refresh below, which dereferences it to compare its
    // rows.
    shell->browser_rows =
        std::make_shared<view_model::Versioned<MediaBrowserRowsState>>(MediaBrowserRowsState{});
    shell->launch_schedule = core::app::LaunchSchedule(layer_count);
    // The keymap is read here, and the OSC and audio settings above, before settings is moved into
    // the shell.
    shell->keyboard =
        core::control_inputs::KeyboardState::from_saved(settings.keymap, values::is_reserved);
    shell->settings = std::move(settings);
    // Set before the reload at the end, which reads it.
    shell->settle_budget_ = env.settle_budget;

    shell->sync_runtime_images();
    shell->refresh_lazy_view_snapshots();
    // Decoders reopen last, when the shell is complete.
    shell->reload_decoders_from_runtime_paths(now);
    return shell;
}

void IcedShell::reload_decoders_from_runtime_paths(base::Instant) {
    // The waiting time is measured on the runtime's own clock, from before the first open is
    // requested.
    const base::Instant started = standalone->now();
    std::vector<std::pair<base::LayerIndex, uint64_t>> pending;
    for (size_t i = 0; i < model.layers.size(); ++i) {
        const auto& path = model.layers[i].video_path;
        if (!path) continue;
        const base::LayerIndex layer(i);
        // A layer that fails to open does not stop the loop. Just the opens still pending are
        // noted, each with its request id, so the wait below is for that very request.
        auto outcome = standalone->load_media_for_layer(layer, *path, std::nullopt,
                                                        runtime::MediaOpenKind::plain(), model, ui);
        if (outcome && *outcome == runtime::DecoderLoadOutcome::Pending) {
            if (const auto* s = standalone->layer_state(layer); s && s->pending_open)
                pending.emplace_back(layer, s->pending_open->request_id);
        }
    }
    // The opens run in parallel; together they wait at most the settle budget.
    for (const auto& [layer, request] : pending) {
        // Elapsed time is read again for each layer, so the budget is shared and not given out
        // anew. With 150 ms, a first layer that takes 100 ms leaves 50 ms for the second; once the
        // budget is spent, the remaining ones are still tried with a wait of zero.
        const auto elapsed = standalone->now() - started;
        const auto budget =
            settle_budget_ > elapsed ? settle_budget_ - elapsed : base::Duration::zero();
        standalone->try_settle_pending_decoder_open(layer, request, model, ui, budget);
    }
    // The refresh during construction ran before these opens, so the snapshots and draw slots are
    // brought up to date once more.
    refresh_lazy_view_snapshots();
}

// The order matters. The beat of the bar is an input of the view model; the projections go over
// panels that the rebuild has just refreshed; the image sync takes its keys from those panels; the
// telemetry reads the top bar's frame health; and the snapshots look up handles in the synced
// caches.
void IcedShell::rebuild_from_runtime_at(float dt, base::Instant now) {
    beat_of_bar = refresh_tempo(model, tempo, now);
    display_dt = dt;
    rebuild_prototype_state(dt);
    apply_view_model_projections();
    sync_runtime_images();
    refresh_operator_telemetry_if_due_at(now);
    refresh_lazy_view_snapshots();
}

view_model::ViewModelInputs IcedShell::view_model_inputs(float dt) const {
    return {model,
            ui,
            midi_mappings,
            view_model::iced_shell_view_context(ui.selected_target, model.layers.size(),
                                                ui.output.enabled),
            dt,
            beat_of_bar};
}

void IcedShell::rebuild_prototype_state(float dt) {
    const auto in = view_model_inputs(dt);
    // The crossfader is built apart from the other panels, but with the selected layer from the
    // same context, so both agree on the target.
    auto crossfader = view_model::IcedCrossfaderState::from_runtime_with_context(
        model, ui, midi_mappings, in.context.selected_layer);
    prototype.refresh_all_with_crossfader(in, std::move(crossfader));
}

void IcedShell::apply_view_model_projections() {
    const size_t n = model.layers.size();
    // An empty entry means that the layer has nothing pending. The lists cover all model layers
    // and are handed over even when all entries are empty.
    std::vector<std::optional<core::app::QuantizedRestart>> restarts(n);
    std::vector<std::optional<view_model::ScrubDisplayOverride>> scrubs(n);
    for (size_t i = 0; i < n; ++i) {
        const base::LayerIndex layer(i);
        // A restart counts as pending only once it has a due time, and a scrub below only once it
        // has a target.
        if (const auto* r = launch_schedule.restart(layer); r && r->due)
            restarts[i] = r->quantization;
        if (const auto* session = launch_schedule.scrub_display(layer);
            session && session->target) {
            // The UI layers are a separate vector that may be shorter than the model's; a layer
            // without UI state counts as not paused.
            const bool paused = i < ui.layers.size() && ui.layers[i].paused;
            scrubs[i] = view_model::ScrubDisplayOverride{*session->target,
                                                         model.layers[i].playing && !paused};
        }
    }
    prototype.project_pending_restart_status(restarts, ui);
    prototype.project_scrub_display(scrubs, model.layers);
}

runtime::SharedImageHandle IcedShell::browser_thumbnail_handle(std::string_view key) const {
    return runtime::cached_image_handle(images.thumbnails, key);
}

runtime::SharedImageHandle IcedShell::deck_preview_handle(std::string_view key) const {
    return runtime::cached_image_handle(images.previews, key);
}

std::vector<std::shared_ptr<const core::app::UiImage>> IcedShell::deck_preview_stills() const {
    std::vector<std::shared_ptr<const core::app::UiImage>> stills(ui.layers.size());
    // Layers that no row names keep a null still, and a row that names a layer beyond the UI's
    // count is left out.
    for (const auto& row : prototype.deck_previews)
        if (row.layer_index.get() < stills.size())
            stills[row.layer_index.get()] = runtime::deck_preview_source(images, row.cache_key);
    return stills;
}

namespace {

std::vector<runtime::DeckPreviewRequest> deck_preview_requests(
    const view_model::IcedPrototypeState& p) {
    std::vector<runtime::DeckPreviewRequest> out;
    out.reserve(p.deck_previews.size());
    for (const auto& d : p.deck_previews) out.push_back({d.cache_key, d.layer_index});
    return out;
}

}  // namespace

void IcedShell::sync_runtime_images() {
    const auto& rows = prototype.media_browser.entries;
    // The keys are views and the thumbnails below raw pointers into the browser's rows and
    // entries. Neither owns anything, so those lists must not change before the sync call returns.
    std::vector<std::string_view> keys;
    keys.reserve(rows.size());
    for (const auto& row : rows) keys.push_back(row.thumbnail_cache_key);
    std::vector<const core::app::UiImage*> thumbs;
    thumbs.reserve(ui.browser.entries.size());
    // An entry without a thumbnail adds a null instead of being skipped, so positions in this list
    // still match the entries.
    for (const auto& e : ui.browser.entries)
        thumbs.push_back(e.thumbnail ? &*e.thumbnail : nullptr);
    const runtime::ThumbnailSources sources{.browser_row_keys = keys,
                                            .browser_entry_thumbnails = thumbs,
                                            .selected_scene = ui.active_scene.get(),
                                            .scenes = &ui.clip_scenes};
    runtime::sync_runtime_images(images, sources, deck_preview_requests(prototype), ui);
}

void IcedShell::sync_runtime_preview_images() {
    runtime::sync_runtime_preview_images(images, deck_preview_requests(prototype), ui);
}

// Compares from cheap to costly: the row count, then the entries, then the image handles. The
// equal count is also what makes indexing both lists with one index valid.
bool IcedShell::browser_rows_differ() const {
    const auto& rows = browser_rows->value().rows;
    const auto& entries = prototype.media_browser.entries;
    if (rows.size() != entries.size()) return true;
    for (size_t i = 0; i < rows.size(); ++i)
        if (!(rows[i].entry == entries[i])) return true;
    // Handles are looked up again only when the thumbnails changed since.
    if (browser_rows_thumbnails_version == images.thumbnails.version()) return false;
    for (size_t i = 0; i < rows.size(); ++i)
        if (rows[i].thumbnail != browser_thumbnail_handle(entries[i].thumbnail_cache_key))
            return true;
    return false;
}

// Each snapshot is compared with what a collect would read, in place, and
// collected only when that differs: a key press that touches neither the
// deck's slots nor the library copies nothing here.
void IcedShell::refresh_lazy_view_snapshots() {
    const size_t layers = prototype.deck_transports.size();
    const uint64_t thumbnails = images.thumbnails.version();
    // When the layer count changes, say from 4 to 5, all rows are collected anew instead of
    // matched up by index. Neither event is recorded in that case.
    if (matrix_rows.size() != layers || matrix_rows_thumbnails.size() != layers) {
        matrix_rows.clear();
        for (size_t i = 0; i < layers; ++i)
            matrix_rows.emplace_back(
                PerformanceMatrixRowState::collect(*this, base::LayerIndex(i)));
    } else {
        for (size_t i = 0; i < layers; ++i) {
            const base::LayerIndex layer(i);
            // The row gets the thumbnails' version it was last compared at, so it can tell whether
            // its images may have changed since.
            if (matrix_rows[i].value().differs_from(*this, layer, matrix_rows_thumbnails[i])) {
                matrix_rows[i].set(PerformanceMatrixRowState::collect(*this, layer));
                base::perf::record_event(MATRIX_REBUILT);
            } else {
                base::perf::record_event(MATRIX_SKIPPED);
            }
        }
    }
    // Skipped rows take the new version too, since they have just been compared against it.
    matrix_rows_thumbnails.assign(layers, thumbnails);
    if (!browser_rows_differ()) {
        base::perf::record_event(BROWSER_SKIPPED);
    } else {
        MediaBrowserRowsState next;
        for (const auto& e : prototype.media_browser.entries)
            next.rows.push_back({e, browser_thumbnail_handle(e.thumbnail_cache_key)});
        browser_rows->set(std::move(next));
        base::perf::record_event(BROWSER_REBUILT);
    }
    // Stored only after the comparison above; earlier, the version would always match and changed
    // thumbnails would go unnoticed.
    browser_rows_thumbnails_version = images.thumbnails.version();
    // The draw slots are published on each refresh, even when all rows were skipped, because
    // positions and frames move on without them.
    publish_draw_slots();
}

void IcedShell::publish_draw_slots() {
    const size_t n = ui.layers.size();
    // One slot state per layer: a slot is a shared handle, so copies of one
    // default slot would make every layer release the others' claims.
    if (frame_slots.size() != n) {
        // A changed layer count replaces the slots of all layers, not just the added ones; the
        // claims below then register the new ones.
        frame_slots.clear();
        for (size_t i = 0; i < n; ++i) frame_slots.emplace_back();
    }
    if (transport_slots.size() != n) {
        transport_slots.clear();
        for (size_t i = 0; i < n; ++i) transport_slots.push_back(std::make_shared<TransportSlot>());
    }
    const auto stills = deck_preview_stills();
    for (size_t i = 0; i < n; ++i) {
        const base::LayerIndex layer(i);
        // The claim comes before the holder is looked at, so a decoder that takes the slot here
        // keeps the fallback picture out of it.
        if (standalone) standalone->claim_frame_slot(layer, frame_slots[i]);
        // A decoder that does not push (a still image) is shown through the
        // slot too: the slot takes this picture only while nobody holds it.
        const auto frames = frame_slots[i].holder() ? std::nullopt : ui.frames_at(i);
        if (frames) {
            frame_slots[i].publish(render::program::program_shader_source_for_layer(
                *frames, ui.warp_test_card_layer == layer, stills[i], 100 + i));
        }
        TransportReading reading;
        // The loop counts UI layers, so the model may have no such layer. Then, and for a live
        // source, the reading stays empty, and publishing it clears an earlier position and
        // duration.
        const auto* m = model.layer(layer);
        if (m && !m->live_source) {
            reading.position = ui.layers[i].position;
            reading.duration = ui.layers[i].duration;
            if (standalone) {
                const auto holder = standalone->frame_slot_holder(layer);
                // The slot is passed on only if the layer's holder is this very slot; otherwise
                // the readout gets the position without a frame slot.
                if (holder && holder->is(frame_slots[i])) reading.frame_slot = frame_slots[i];
            }
        }
        transport_slots[i]->publish(std::move(reading));
    }
}

void IcedShell::refresh_operator_telemetry_at(base::Instant now) {
    const auto presents = base::perf::process_frame_telemetry().control_present_sample();
    // Without a present sample, the sampler gets no window and a count of 0.
    const auto fps = present_rate.sample_at(
        control_window, presents ? std::optional(presents->window) : std::nullopt,
        presents ? presents->presents : 0, now);
    const auto peeked = base::perf::peek_window(base::perf::OPERATOR_TELEMETRY_PERF_KEYS);
    // Stands in for the statistics when there is no window to peek at, so the snapshot is still
    // made, with an empty list.
    const std::vector<std::pair<std::string_view, base::perf::PerfSampleStats>> none;
    operator_telemetry = view_model::operator_telemetry_snapshot(
        {fps, base::perf::process_perf().interval(), peeked ? peeked->stats : none,
         prototype.top_bar.frame_health, ui.layers});
    // A direct call stamps the time as well, so the next timed refresh is due a full interval
    // after it.
    operator_telemetry_refreshed_at = now;
}

void IcedShell::refresh_operator_telemetry_if_due_at(base::Instant now) {
    if (performance_monitor_is_open() &&
        performance_monitor_refresh_due(operator_telemetry_refreshed_at, now))
        refresh_operator_telemetry_at(now);
}

void IcedShell::apply_menu_interaction(const values::IcedMenuInteraction& interaction,
                                       base::Instant now) {
    // Both states are read before the interaction is applied; the steps below act on the change,
    // not on the state alone.
    const bool was_open = menu.anything_open();
    const bool monitor_was_open = menu.performance_monitor_open();
    menu.apply(interaction);
    // A capture never outlives its dialog: the next key runs its command again.
    if (!menu.dialog_is(values::IcedMenuDialog::Kind::KeyboardShortcuts)) {
        chord_capture_active = false;
        keyboard.capture.reset();
        keyboard.notice.reset();
    }
    // Only going from nothing open to something open ends a mapping gesture; switching from one
    // menu to another does not count again.
    if (!was_open && menu.anything_open()) {
        ui.mapping_history.end_gesture(model);
        ++mapping_interactions_cancelled;
    }
    const bool monitor_open = menu.performance_monitor_open();
    if (monitor_open != monitor_was_open) {
        values::PERFORMANCE_MONITOR_TELEMETRY_LIVE.store(monitor_open);
        if (monitor_open) {
            // Drops the sample left from the last time the monitor was open, so the first rate
            // does not span the time it was closed. The refresh then fills the monitor at once
            // instead of after the interval.
            present_rate.last.reset();
            refresh_operator_telemetry_at(now);
        }
    }
}

// Falls back to the process clock while the shell has no layer runtime, so callers need not check
// for one.
base::Instant shell_now(const IcedShell& shell) {
    return shell.standalone ? shell.standalone->now() : base::Instant::now();
}

}  // namespace vantrel::ui::shell
