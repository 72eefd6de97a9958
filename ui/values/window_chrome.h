#pragma once
// What the control window shows around the show itself: start-up gates, the
// lifecycle banners' facts, the update notice, the dock and the panel
// switches. The message handling writes it; the views only read it.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "core/diagnostics/crash_queue.h"
#include "core/diagnostics/recovery_store.h"
#include "core/update/update_check.h"
#include "ui/element/element.h"
#include "ui/values/message.h"
#include "ui/values/presentation.h"

namespace vantrel::ui::values {

// Payload of `message::ToggleSection`.
enum class ShellSection : uint32_t {
    SourcesDock = 0,
    LifecycleDetails = 1,
    ProgramPreview = 2,
    RecoveredSessionNotice = 3,
    CrashReport = 4,
    CrashReportDetails = 5,
    GuideNotice = 6,
    TemplateStatus = 7,
};
// Payload of `message::SelectDockTab`.
enum class WorkspaceDockTab : uint8_t { Sources = 0, Layer = 1, Sequence = 2 };
// Payload of `message::Legal`.
enum class LegalControl : uint32_t {
    Accept = 0,
    OpenLicenseAgreement = 1,
    OpenPrivacyPolicy = 2,
    OpenThirdPartyNotices = 3,
    Exit = 5,
    // The recovery gate's way out of an unfinished restore.
    RestoreInterruptedSession = 6,
    SetInterruptedSessionAside = 7,
};
// Payload of `message::SampleMedia`.
enum class SampleMediaControl : uint8_t { LoadIntoSelectedLayer = 0, OpenFolder = 1 };
// Payload of `message::Diagnostics`.
enum class DiagnosticsControl : uint32_t {
    ToggleLocal = 0,
    AcceptUpload = 1,
    DeclineUpload = 2,
    OpenFolder = 3,
    ExportReport = 4
};
// Payload of `message::Keymap`; its `command` indexes `all_commands()`.
enum class KeymapControl : uint32_t { StartCapture = 0, ResetAll = 1, RetrySave = 2 };
// Payload of `message::UpdateCheck` (a dismissal carries the outcome shown).
enum class UpdateCheckControl : uint8_t {
    Dismiss = 0,
    OpenReleaseNotes = 1,
    OpenDownload = 2,
    CheckNow = 3
};
// The selected-layer dock's tabs; the last four are the mapping tabs.
enum class LayerDockTab : uint8_t {
    LayerFx = 0,
    Playback = 1,
    Transform = 2,
    CornerPin = 3,
    Mesh = 4,
    Masks = 5
};

struct ShellRecoveryState {
    // The start-up found recovery it cannot settle: the window is only the gate.
    std::optional<core::diagnostics::RecoveryProblem> blocked;
    // The session was restored and its notice is still to be shown.
    bool restored_notice_pending = false;
    // The restored show was kept by the last run's exit, not left by a crash.
    bool kept_at_exit = false;
};

struct CrashReportState {
    // What the start-up admitted from the previous session, until dismissed.
    std::optional<core::diagnostics::PendingCrashReport> pending;
    std::optional<std::string> export_status;
    bool details_open = false;
};

struct UpdateCheckState {
    std::optional<core::update::UpdateCheckOutcome> latest;
    std::optional<core::update::UpdateCheckOutcome> dismissed;
    // Why the last address the notice tried to open did not open.
    std::optional<std::string> action_message;
    // A check is on its worker; Preferences shows it.
    bool running = false;
};

struct LibraryDragState {
    DragPayload payload;
    std::optional<std::pair<float, float>> pointer;
};

struct ControlWindowChrome {
    ShellRecoveryState recovery;
    std::optional<std::string> legal_status_note;
    CleanExitState clean_exit;
    CrashReportState crash_report;
    UpdateCheckState update_check;
    // What the user guide and sample media controls last did; Quick Start shows it.
    std::optional<std::string> help_notice;
    // What the user guide asked for from the Help menu did; shown above the
    // workspace until dismissed, since the menu that asked has closed.
    std::optional<std::string> guide_notice;
    // The built-in addresses of the legal documents; offered only when they
    // pass the https check.
    std::string license_agreement_url;
    std::string privacy_policy_url;

    bool dock_expanded = true;
    // The height the operator dragged the dock to in this session; it wins
    // over the saved one, which is written when the drag ends.
    std::optional<uint16_t> pending_dock_height;
    WorkspaceDockTab dock_tab = WorkspaceDockTab::Sources;
    LayerDockTab layer_tab = LayerDockTab::LayerFx;
    uint8_t sources_tab = 0;  // 0 Media, 1 Live
    uint8_t mask_scope = 0;   // 0 layer, 1 output
    bool lifecycle_details_shown = false;
    bool program_preview_paused = false;
    bool midi_assignment_mode = false;
    std::optional<std::string> midi_learn_hint;
    std::optional<LibraryDragState> library_drag;
    bool capture_run_active = false;
    // The Sequence dock's open cell, selection, cursor, zoom and beat grid.
    core::app::SequenceEditorState sequence_editor;

    // The program as the render thread reads it back for the Output Monitor;
    // absent while nothing feeds it.
    std::shared_ptr<element::ImageFeed> program_preview;
    // The selected layer's source before its effects, read back the same way.
    std::shared_ptr<element::ImageFeed> source_preview;
};

}  // namespace vantrel::ui::values
