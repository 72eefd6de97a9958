#pragma once
// Which output window exists and in what state: open requests admitted and
// matched with the window the toolkit reports, windows asked to close until
// they are gone, and render feedback armed per window. Window ids are opaque.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/time.h"
#include "render/program/render_feedback.h"
#include "ui/output/output_open_request.h"
#include "ui/output/output_placement.h"
#include "ui/output/output_rediscovery.h"

namespace vantrel::ui::output {

struct ExactOutputTarget {
    OutputMonitorSelector selector;
    std::string monitor_id;
    bool covered = false;
    bool operator==(const ExactOutputTarget&) const = default;
};

struct PendingOutputOpen {
    std::optional<ExactOutputTarget> exact;
    std::optional<std::string> display;
    uint64_t request = 0;
    OutputPresentPolicy present_policy = OutputPresentPolicy::Default;
};

struct OutputRenderConfirmation {
    render::program::OutputRenderFeedback feedback;
    // Cleared by the first presented frame.
    std::optional<base::Instant> awaiting_present_since;
};

struct ActiveOutputWindow {
    std::optional<ExactOutputTarget> exact;
    OutputPlacementChain placement;
    uint64_t render_generation = 0;
    std::optional<OutputRenderConfirmation> render_confirmation;
    WindowId window = 0;
};

enum class OutputWindowOpenOutcome : uint8_t {
    Stale,           // no pending open explains it: tracked closing, close it
    AlreadyClosing,  // close it, nothing else
    OutputOff,       // output went off meanwhile: tracked closing, pending dropped, close it
    OtherActive,     // another window is active: tracked closing, close it
    Activated,       // the window now shows the program
};

class OutputWindowLifecycle {
  public:
    std::optional<WindowId> active_id() const;
    bool is_output(WindowId window) const;
    const std::optional<ActiveOutputWindow>& active() const { return active_; }
    std::optional<ActiveOutputWindow>& active() { return active_; }
    const std::optional<PendingOutputOpen>& pending() const { return pending_; }
    const std::vector<WindowId>& closing() const { return closing_; }

    // Gives a request without an id the next id (saturating); returns the key.
    PendingOutputWindowOpen admit_request(PendingOutputWindowOpen key);
    void admit_open(uint64_t request, std::optional<std::string> display,
                    OutputPresentPolicy policy);
    bool require_exact_open(uint64_t request, const std::string& display,
                            const OutputMonitorSelector& selector);
    OutputWindowOpenOutcome complete_open(WindowId window, const PendingOutputWindowOpen& key,
                                          bool output_enabled);

    void track_closing(WindowId window);
    // The retired window's id, if one was active.
    std::optional<WindowId> retire_active();
    std::optional<WindowId> begin_close_active();
    void cancel_pending_open() { pending_.reset(); }
    void cancel_pending_work();
    void retire_render_feedback();
    // True when the closed window was the active output window.
    bool closed(WindowId window);

    // Arms feedback of a fresh generation on the active window; refused (and
    // logged) for another window, when already armed or while hidden.
    std::optional<uint64_t> arm_render_feedback(WindowId window, base::Instant now);
    // The renderer's event for `generation`; true when it is the first
    // presented frame of the armed generation.
    bool confirm_presented(uint64_t generation);

  private:
    std::optional<ActiveOutputWindow> active_;
    std::optional<PendingOutputOpen> pending_;
    std::vector<WindowId> closing_;
    uint64_t open_requests_ = 0;
};

// Status lines of the output (labels are option labels).
std::string sync_standalone_output_status(bool enabled,
                                          std::span<const OutputMonitorOption> options,
                                          std::optional<std::string_view> saved_selection,
                                          std::optional<std::string_view> active_monitor,
                                          std::optional<OutputPresentPolicy> applied,
                                          OutputPresentPolicy selected);
std::string standalone_output_closed_status(const std::optional<StandaloneOutputTarget>& target);
std::string output_window_target_status_for_target(
    const std::optional<StandaloneOutputTarget>& target, std::string_view verb);

inline constexpr const char* OUTPUT_STARTING =
    "Output starting — waiting for first presented frame";

}  // namespace vantrel::ui::output
