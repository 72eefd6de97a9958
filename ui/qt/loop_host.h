#pragma once
// Runs the application loop on the Qt event loop: a queue of messages drained
// from a posted event, one update per message, the task plans carried out, the
// subscriptions realised as timers kept or replaced by identity after every
// update, the runtime wake as a posted event, and the control window's view
// reconciled after each drained batch.

#include <QObject>
#include <QPoint>
#include <QPointer>

#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "render/gpu/render_host.h"
#include "render/program/materializer.h"
#include "ui/effects/launch_pacing.h"
#include "ui/effects/loop_state.h"
#include "ui/effects/plan_runner.h"
#include "ui/element/element.h"
#include "ui/qt/dispatcher.h"
#include "ui/qt/projector_overlay.h"
#include "ui/qt/window_registry.h"
#include "ui/shell/handled_input.h"
#include "ui/shell/shell.h"
#include "ui/update/subscriptions.h"
#include "ui/view_model/panel_memo.h"

class QTimer;
class QWidget;

class QScreen;

namespace vantrel::render::gpu {
class RenderHost;
}

namespace vantrel::ui::qt {

class RenderedFeed;

class ControlWindow;
class OutputWindow;
class ViewHost;

struct LoopHostOptions {
    // Seams for tests.
    effects::SpawnWorker spawn = effects::production_spawn();
    std::function<void(const values::IcedMessage&)>
        observe;  // sees every message before its update
    std::string application_id = "vantrel";
};

class LoopHost final : public QObject, public effects::PlanEffects {
  public:
    LoopHost(std::unique_ptr<shell::IcedShell> shell, effects::LoopState state,
             LoopHostOptions options = {});
    ~LoopHost() override;

    // Runs the first plan and starts listening to the runtime waker.
    void start(effects::StandaloneTaskPlan first);
    void post(values::IcedMessage message);

    shell::IcedShell& shell() { return *shell_; }
    effects::LoopState& state() { return state_; }
    QWidget* control_window() const;
    const std::vector<update::SubscriptionSource>& active_sources() const {
        return active_sources_;
    }
    bool exit_requested() const { return exit_requested_; }
    uint64_t updates() const { return updates_; }
    // Views built after a drained batch.
    uint64_t views_built() const { return views_built_; }

    // PlanEffects.
    void deliver(values::IcedMessage message) override { post(std::move(message)); }
    void open_control_window(const effects::plan::OpenControlWindow& open) override;
    void open_capture_control_window(const effects::plan::OpenCaptureControlWindow& open) override;
    void close_window(values::WindowId window) override;
    void hide_window(values::WindowId window) override;
    void focus_window(values::WindowId window) override;
    void exit() override;
    effects::OffExecutorWorkers& workers() override { return *workers_; }
    void open_output_window(const output::PendingOutputWindowOpen& request, bool visible) override;
    void cover_exact_output_window(const effects::plan::CoverExactOutputWindow& cover) override;
    void measure_output_window_scale_factor(
        const effects::plan::MeasureOutputWindowScaleFactorForTarget& m) override;
    void apply_output_window_placement(
        const effects::plan::ApplyOutputWindowMonitorPlacement& p) override;
    void promote_output_window(const effects::plan::PromoteOutputWindowToFullscreen& p) override;
    void measure_output_window_monitor_size(uint64_t window,
                                            values::OutputWindowMonitorMeasurePhase phase) override;
    void relocate_control_window(const effects::plan::RelocateControlWindow& r) override;
    void check_control_window_off_output(
        const effects::plan::CheckControlWindowOffOutput& c) override;
    bool has_application_window() const override;
    output::OutputMonitorDiscoveryResult settle_output_monitor_discovery(
        output::OutputMonitorDiscoveryResult result) const override;

    // The output window a plan named (tests read what it shows).
    OutputWindow* output_window(values::WindowId id) const;
    void open_native_picker(const shell::NativePickerRequest& request) override;

  protected:
    bool event(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    struct Queued;
    void schedule_drain();
    void drain();
    // One queued message through the update, its plan and the subscriptions.
    // False when the message changed nothing the views show.
    bool handle(Queued next);
    // Runs the pending launch first (waiting for its beat) when `work` could
    // otherwise still be running at that beat; true when it did.
    bool launch_before(effects::MainThreadWork work);
    void launch_at_beat();
    void arm_launch_timer();
    // The control window's layout and paint, timed and kept off a launch's beat.
    void before_window_work(effects::MainThreadWork work);
    void after_window_work(effects::MainThreadWork work, base::Instant started);
    void refresh_subscriptions();
    void refresh_view();
    // The control window's view; its first build is a boot milestone.
    element::Element control_view();
    void open_window(bool capture, const std::optional<std::string>& output_display);
    void show_control_window(bool capture, std::optional<QPoint> at);
    void start_program_preview();
    // The control window was opened for a capture run.
    bool capture_window_ = false;
    bool start_render_host();
    void submit_program_preview();
    void submit_source_preview();
    QTimer* timer_for(const update::SubscriptionSource& source);
    // Posts the arrow release held back by the key filter, if any.
    void flush_key_release();
    // Output windows.
    render::gpu::RenderHost* render_host() const;
    bool close_output_window(values::WindowId id);
    void close_all_output_windows();
    // The program (or the status text) for every output window, after each refresh.
    void submit_output_program();

    std::unique_ptr<shell::IcedShell> shell_;
    effects::LoopState state_;
    LoopHostOptions options_;
    std::unique_ptr<effects::OffExecutorWorkers> workers_;
    struct Queued {
        values::IcedMessage message;
        std::optional<base::Instant> input_at;  // when the hand behind it acted
    };
    std::deque<Queued> queue_;
    // The control window's latest press, release or key, by its event stamp.
    shell::InputStampClock input_stamps_;
    std::optional<base::Instant> input_at_;
    bool drain_posted_ = false;
    // The view is owed a refresh (a launch ran outside a drain).
    bool view_dirty_ = false;
    bool in_update_ = false;
    effects::LaunchPacer pacer_;
    QTimer* launch_timer_ = nullptr;
    // An arrow's release that may be the first half of an X11 auto-repeat
    // (a release and a press with one timestamp): Qt marks the pair only when
    // both are already queued, so an unmarked one waits briefly for its press.
    struct HeldRelease {
        core::control_inputs::Key key;
        unsigned long timestamp = 0;
        std::optional<values::IcedMessage> message;
    };
    std::optional<HeldRelease> held_release_;
    QTimer* release_timer_ = nullptr;
    // The display server's reports of a display added, removed or changed
    // (in bursts: a screen and its geometry) ask for the displays again: the
    // only rediscovery while the output's display is known to be there.
    void watch_displays();
    void watch_screen(QScreen* screen);
    QTimer* displays_settled_ = nullptr;
    QTimer* displays_checked_again_ = nullptr;
    bool exit_requested_ = false;
    uint64_t updates_ = 0;
    uint64_t views_built_ = 0;
    std::vector<update::SubscriptionSource> active_sources_;
    std::vector<std::pair<update::SubscriptionSource, QTimer*>> timers_;
    Dispatcher dispatcher_;
    WindowRegistry windows_;
    // The window trace's roles row: which window is the control, which the output.
    void trace_window_roles();
    QPointer<ControlWindow> control_;
    // The displays are being listed for the control window's first placement.
    bool listing_displays_ = false;
    ViewHost* view_ = nullptr;
    // What the control window's root panels read at the last frame.
    view_model::RootPanelMemos panel_memos_;
    // The Output Monitor's picture: the program drawn by the render thread
    // into an offscreen view and read back. Gone before the windows go.
    std::unique_ptr<render::gpu::RenderHost> render_;
    std::shared_ptr<RenderedFeed> program_feed_;
    // The Source Preview's picture, drawn the same way.
    std::shared_ptr<RenderedFeed> source_feed_;
    // The output windows, on the same render thread; gone before it stops.
    std::map<values::WindowId, std::unique_ptr<OutputWindow>> outputs_;
    // Each output's mask outline picture, painted again only when it changes.
    std::map<values::WindowId, ProjectorOverlay> projector_overlays_;
};

}  // namespace vantrel::ui::qt
