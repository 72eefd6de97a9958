#pragma once
// The control window's one state object. It owns the show model, the
// presentation state, the view model, the layer media runtime, the control
// inputs, the tempo clock, the per-layer draw slots and the versioned
// snapshots the lazy views are keyed on. Main thread only.

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/time.h"
#include "core/app/autopilot.h"
#include "core/app/deck_model.h"
#include "core/app/launch_schedule.h"
#include "core/app/sequence_runtime.h"
#include "core/app/tempo_engine.h"
#include "core/control_inputs/keymap.h"
#include "core/midi/midi_mappings.h"
#include "core/settings/app_settings.h"
#include "core/settings/settings_save_queue.h"
#include "render/program/frame_slot.h"
#include "ui/output/output_range_runtime.h"
#include "ui/runtime/control_inputs.h"
#include "ui/runtime/iced_midi_runtime.h"
#include "ui/runtime/image_cache.h"
#include "ui/runtime/standalone_runtime.h"
#include "ui/shell/media_library.h"
#include "ui/shell/performance_matrix_state.h"
#include "ui/shell/prepared_use.h"
#include "ui/shell/route_services.h"
#include "ui/shell/shell_interaction.h"
#include "ui/shell/template_media.h"
#include "ui/values/key_press.h"
#include "ui/values/layer_ui_state.h"
#include "ui/values/menu_state.h"
#include "ui/values/window_chrome.h"
#include "ui/view_model/operator_telemetry.h"
#include "ui/view_model/versioned.h"
#include "ui/view_model/view_model.h"

namespace vantrel::render::program {
class CaptureRenderFeedback;
}

namespace vantrel::ui::shell {

// What a layer's transport readout reads at draw time.
struct TransportReading {
    std::optional<base::Duration> position;
    std::optional<base::Duration> duration;
    std::optional<base::Duration> scrub_target;
    std::optional<render::program::LayerFrameSlot> frame_slot;
};

// One layer's transport reading, shared with the draw side; each publish
// replaces the reading under the slot's lock.
class TransportSlot {
  public:
    void publish(TransportReading reading) {
        std::lock_guard lock(mutex_);
        reading_ = std::move(reading);
    }
    TransportReading read() const {
        std::lock_guard lock(mutex_);
        return reading_;
    }

  private:
    mutable std::mutex mutex_;
    TransportReading reading_;
};

// A library drag in progress, with the clip cell it hovers.
struct ShellLibraryDrag {
    std::optional<std::pair<base::LayerIndex, core::app::SlotIndex>> hovered_cell;
};

struct MediaBrowserEntryRow {
    view_model::IcedMediaBrowserEntryState entry;
    runtime::SharedImageHandle thumbnail;
    bool operator==(const MediaBrowserEntryRow&) const = default;
};
struct MediaBrowserRowsState {
    std::vector<MediaBrowserEntryRow> rows;
    bool operator==(const MediaBrowserRowsState&) const = default;
};

// What the GUI start hands the construction besides the restored show.
struct ShellEnvironment {
    std::shared_ptr<runtime::DecoderOpener> opener;
    runtime::RuntimeEnvironment runtime;
    runtime::ControlInputStarters control_inputs;
    std::vector<std::filesystem::path> sample_media;
    // How long the construction waits for the restored layers' opens.
    base::Duration settle_budget = base::Duration::from_millis(150);
};

inline constexpr base::Duration OPERATOR_TELEMETRY_REFRESH_INTERVAL =
    base::Duration::from_millis(250);
bool performance_monitor_refresh_due(std::optional<base::Instant> last, base::Instant now);

// Carries the tempo clock into the model: BPM clamped, beat phase and pulse,
// and the beat of the bar, which the call returns.
uint8_t refresh_tempo(core::app::AppModel& model, const core::app::TempoEngine& tempo,
                      base::Instant now);

// An index not below the layer count becomes the last layer (0 with none).
base::LayerIndex clamp_selected_target_layer(std::optional<base::LayerIndex> selected,
                                             size_t layer_count);

class IcedShell {
  public:
    static std::unique_ptr<IcedShell> construct_shell_from_runtime_at(
        const core::app::AppModel& model, const values::UiState& ui,
        core::settings::AppSettings settings, ShellEnvironment env, base::Instant now);
    IcedShell(const IcedShell&) = delete;
    IcedShell& operator=(const IcedShell&) = delete;

    void rebuild_from_runtime_at(float display_dt, base::Instant now);
    void rebuild_prototype_state(float display_dt);
    // What a build or a panel refresh of the view model reads.
    view_model::ViewModelInputs view_model_inputs(float display_dt) const;
    // Pending restarts and scrubbed positions over the freshly built panels.
    void apply_view_model_projections();
    void refresh_lazy_view_snapshots();
    void refresh_operator_telemetry_at(base::Instant now);
    void refresh_operator_telemetry_if_due_at(base::Instant now);
    void apply_menu_interaction(const values::IcedMenuInteraction& interaction, base::Instant now);
    bool performance_monitor_is_open() const { return menu.performance_monitor_open(); }

    // The handles the views draw, from the image caches.
    runtime::SharedImageHandle browser_thumbnail_handle(std::string_view key) const;
    runtime::SharedImageHandle deck_preview_handle(std::string_view key) const;
    // One still per UI layer: the deck preview the image cache holds for the
    // layer the view model shows, none for a layer it does not name.
    std::vector<std::shared_ptr<const core::app::UiImage>> deck_preview_stills() const;
    // Brings the image caches in line with every thumbnail and preview still
    // the view model shows; the second only with the deck previews.
    void sync_runtime_images();
    void sync_runtime_preview_images();

    // Parts, in the order they are released.
    view_model::IcedPrototypeState prototype;
    runtime::IcedImageCaches images;
    core::app::AppModel model;
    values::UiState ui;
    core::midi::MidiMappings midi_mappings;
    std::unique_ptr<runtime::IcedStandaloneRuntime> standalone;
    runtime::IcedMidiRuntime midi;
    view_model::OperatorTelemetrySnapshot operator_telemetry =
        view_model::empty_operator_telemetry_snapshot();
    runtime::ControlInputsState control_inputs;
    core::app::TempoEngine tempo;
    core::app::LaunchSchedule launch_schedule;
    // Launches and restarts that fired from the schedule: they change the
    // show when their beat comes, not when they were asked for.
    uint64_t due_work_fired = 0;
    // Actions the cycle resolved, counted: a tick that resolved none changed
    // the show only through what it refreshed.
    uint64_t actions_resolved = 0;
    std::vector<render::program::LayerFrameSlot> frame_slots;
    // The render evidence of an unattended capture run, while one runs.
    std::shared_ptr<const render::program::CaptureRenderFeedback> capture_feedback;
    std::vector<std::shared_ptr<TransportSlot>> transport_slots;
    std::vector<view_model::Versioned<PerformanceMatrixRowState>> matrix_rows;
    // The thumbnails' version each row was last compared at, beside it.
    std::vector<uint64_t> matrix_rows_thumbnails;
    std::shared_ptr<view_model::Versioned<MediaBrowserRowsState>> browser_rows;
    // The thumbnails' version the browser rows' handles were looked up in.
    std::optional<uint64_t> browser_rows_thumbnails_version;
    std::vector<std::filesystem::path> sample_media;
    core::settings::AppSettings settings;
    // What the action routes promise, learn and queue for later.
    core::app::AutopilotRuntime autopilot{core::app::DECK_LAYER_COUNT};
    core::app::SequenceRuntime sequences;
    runtime::MediaPrepRuntime media_prep;
    PreparedMediaUseRuntime prepared_use;
    core::settings::SettingsSaveRuntime settings_saves;

    values::IcedMenuState menu;
    // The output display's signal range: one request at a time, what was seen last.
    output::OutputRangeRuntime output_range;
    values::ControlWindowChrome chrome;
    uint8_t beat_of_bar = 0;
    float display_dt = 1.0f / 60.0f;
    std::optional<base::Instant> operator_telemetry_refreshed_at;
    view_model::PresentRateSampler present_rate;
    std::optional<uint64_t> control_window;
    // Chord capture of the Keyboard Shortcuts dialog: dismissed outside it.
    bool chord_capture_active = false;
    uint64_t mapping_interactions_cancelled = 0;
    bool midi_assignment_mode = false;
    std::optional<ShellLibraryDrag> library_drag;
    core::control_inputs::KeyboardState keyboard;
    // The key press the update is routing (ScopedKeyPress), looked up once.
    std::optional<values::KeyPress> key_press;
    ShellInteraction interaction;
    // Template saves and opens, relink scans and native pickers in flight.
    TemplateMediaState templates;
    MediaLibraryState library;

  private:
    explicit IcedShell(base::Instant now) : tempo(now) {}
    bool browser_rows_differ() const;
    void publish_draw_slots();
    void reload_decoders_from_runtime_paths(base::Instant now);

    base::Duration settle_budget_ = base::Duration::from_millis(150);
};

// The monotonic instant the shell's cycle reads: the layer runtime's clock.
base::Instant shell_now(const IcedShell& shell);

}  // namespace vantrel::ui::shell
