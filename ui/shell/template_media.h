#pragma once
// The control window's template and relink requests: the save queue, the one
// pending template open, missing-media scan and native picker, the identities
// recorded when a picker or scan starts (so a late answer for a grid that has
// changed is refused), and the blocking work the loop runs on workers for
// them. Main thread only.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "base/layer_index.h"
#include "core/app/app_action.h"
#include "core/app/clip_bank.h"
#include "core/app/missing_media.h"
#include "core/preset/show.h"
#include "ui/runtime/template_save.h"
#include "ui/values/message.h"
#include "ui/values/request_gate.h"
#include "ui/values/view_model_inputs.h"

namespace vantrel::ui::values {
struct UiState;
}

namespace vantrel::ui::shell {

class IcedShell;

// What one clip cell offered one layer when a picker or a scan began.
struct ClipCellPickerSourceIdentity {
    core::app::ClipCellSourceIdentity source;
    base::LayerIndex layer;
    core::app::SceneIndex scene;
    core::app::SlotIndex slot;
    core::app::SharedSequence sequence;  // compared by identity
    bool operator==(const ClipCellPickerSourceIdentity& o) const;
    // The media path, then the sequence's later clip paths.
    std::vector<std::filesystem::path> filesystem_probe_paths() const;
};
std::vector<ClipCellPickerSourceIdentity> missing_media_picker_source_identity(
    const values::UiState& ui);
std::optional<ClipCellPickerSourceIdentity> clip_cell_picker_source_identity(
    const core::app::ClipScenes& grid, base::LayerIndex layer, core::app::SceneIndex scene,
    core::app::SlotIndex slot);

struct PendingMissingMediaScanKind {
    enum class Kind : uint8_t { Folder, ClipSlot, AmbiguousCandidate, Confirm };
    Kind kind = Kind::Folder;
    std::optional<ClipCellPickerSourceIdentity> target;  // ClipSlot
    values::ClipCellTarget cell;                         // ClipSlot
    std::filesystem::path file;          // ClipSlot: picked; AmbiguousCandidate: candidate
    std::filesystem::path missing_path;  // AmbiguousCandidate
    std::optional<values::PendingMissingMediaRelinkReview> review;  // AmbiguousCandidate, Confirm
};

struct PendingMissingMediaScan {
    std::filesystem::path folder;
    std::vector<ClipCellPickerSourceIdentity> identities;
    PendingMissingMediaScanKind kind;
    uint64_t token = 0;
};

struct PendingTemplateOpen {
    std::filesystem::path folder;  // the template path (the gate's predicate reads `folder`)
    uint64_t token = 0;
};

struct NativePickerRequest {
    enum class Kind : uint8_t {
        BrowserDirectory,
        MissingMediaFolder,
        TemplateOpen,
        TemplateSaveAs,
        ClipSlotRelink
    };
    Kind kind = Kind::TemplateOpen;
    uint64_t id = 0;
    std::string title;
    bool choose_folder = false;
    bool save = false;
    // Name filters in dialog form ("Vantrel template (*.json)").
    std::vector<std::string> filters;
    std::string suggested_name;
    std::optional<values::ClipCellTarget> cell;  // ClipSlotRelink
};
// The dialog of each picker kind: title, filters, suggested name.
NativePickerRequest native_picker_request(NativePickerRequest::Kind kind, uint64_t id);
// The one message a closed dialog answers with (no path: cancelled).
values::IcedMessage native_picker_answer(const NativePickerRequest& request,
                                         std::optional<std::filesystem::path> path);

struct PendingNativePicker {
    NativePickerRequest request;
    std::vector<ClipCellPickerSourceIdentity> identities;
};

// Blocking work the loop hands to workers.
struct MissingMediaScanRequest {
    std::filesystem::path folder;
    std::vector<std::filesystem::path> probe_paths;
    core::app::MissingMediaScanMode mode;
    uint64_t token = 0;
};
struct TemplateLoadRequest {
    std::filesystem::path path;
    uint64_t token = 0;
    std::vector<std::filesystem::path> sample_media;
};
using TemplateMediaTask =
    std::variant<MissingMediaScanRequest, TemplateLoadRequest, runtime::TemplateWrite>;

struct TemplateMediaState {
    runtime::TemplateSaveRuntime saves;
    values::RequestGate<PendingMissingMediaScan> missing_scan;
    uint64_t missing_scan_tokens = 0;
    // The newest scan token, read by running walks so a superseded one stops.
    std::shared_ptr<std::atomic<uint64_t>> latest_scan = std::make_shared<std::atomic<uint64_t>>(0);
    values::RequestGate<PendingTemplateOpen> template_open;
    uint64_t template_open_tokens = 0;
    values::RequestGate<PendingNativePicker> picker;
    uint64_t picker_ids = 0;
    bool file_hovered = false;
    // Set by a save-as answer whose name was completed with ".json".
    bool next_save_as_no_replace = false;
    // The status of the last template write when it failed and nothing was
    // written or opened since: the show may be on disk nowhere but in the
    // crash-recovery session, which a clean exit then keeps.
    std::optional<std::string> unsaved_failure;
    // The show came back from the crash-recovery session and has been neither
    // saved to a template nor replaced since: the session is its only copy, so
    // a clean exit keeps it for the next start.
    bool restored_unsaved = false;
    // The show as it was last saved, opened or started (`show_as_edited`): a
    // clean exit keeps a show that differs from it for the next start.
    std::optional<core::preset::PresetWireV2> saved_show;
    // The same of the newest save requested, adopted when the saves succeed.
    std::optional<core::preset::PresetWireV2> saving_show;
    std::vector<TemplateMediaTask> tasks;

    // Queued work, then the next template write when none is in flight.
    std::vector<TemplateMediaTask> take_tasks();
};

// ---- Requests (the action dispatch) -----------------------------------------------------

// Template saves and opens, relink requests and the three editor inputs. True
// only when a template was opened (never here: opens finish on a worker).
bool apply_preview_snapshot_classified_action(IcedShell& shell, const core::app::AppAction& action);

// Arms the scan gate for a relink kind and queues its worker.
void begin_missing_media_scan(IcedShell& shell, const std::filesystem::path& folder,
                              PendingMissingMediaScanKind kind);
void begin_template_open(IcedShell& shell, const std::filesystem::path& path);

// ---- Answers -------------------------------------------------------------------------------

void apply_missing_media_scan_failure(values::PresetState& preset,
                                      PendingMissingMediaScanKind::Kind kind,
                                      const std::filesystem::path& folder, std::string_view error);
void apply_live_output_missing_media_picker_skip(IcedShell& shell);
void apply_live_output_template_open_skip(IcedShell& shell);
// The routed scan answer: stale or changed-grid answers are dropped silently.
void apply_missing_media_scan_completed(IcedShell& shell,
                                        const values::message::MissingMediaScanCompleted& done);
bool apply_template_load_completed(IcedShell& shell,
                                   const values::message::TemplateLoadCompleted& done);
// False for a stale answer (not the write in flight).
bool apply_template_save_completed(IcedShell& shell,
                                   const values::message::TemplateSaveCompleted& done);

// A dialog opened: the picker gate armed with its request (an older one is dropped).
NativePickerRequest begin_native_picker(IcedShell& shell, NativePickerRequest::Kind kind,
                                        std::optional<values::ClipCellTarget> cell = std::nullopt);
std::optional<PendingNativePicker> take_native_picker_request(IcedShell& shell, uint64_t id,
                                                              NativePickerRequest::Kind kind);
// The answers of the template dialogs and a drop apply nothing themselves:
// they return the messages the update runs through the control-window cycle,
// in order (none when the answer is refused).
using CycleMessages = std::vector<values::IcedMessage>;
CycleMessages apply_template_open_browse_result(IcedShell& shell,
                                                const std::optional<std::filesystem::path>& picked);
CycleMessages apply_template_save_as_browse_result(
    IcedShell& shell, const std::optional<std::filesystem::path>& picked);
std::filesystem::path normalize_template_save_path(const std::filesystem::path& path);

// A file or folder dropped on the window.
enum class DroppedPathPlan : uint8_t { BrowserScan, MediaApplied, Unsupported };
DroppedPathPlan apply_dropped_path(IcedShell& shell, const std::filesystem::path& path,
                                   CycleMessages& cycle);
// The first slot of the active scene that holds no media file for the layer.
std::optional<core::app::SlotIndex> next_open_drop_slot_for_layer(const values::UiState& ui,
                                                                  base::LayerIndex layer);

}  // namespace vantrel::ui::shell
