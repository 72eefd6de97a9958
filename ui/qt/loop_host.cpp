#include "ui/qt/loop_host.h"

#include <QGuiApplication>
#include <QScreen>

#include "ui/qt/application.h"
#include "ui/qt/pickers.h"

#include <QAbstractSpinBox>
#include <QApplication>
#include <QCloseEvent>
#include <QComboBox>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QTextEdit>
#include <QTimer>
#include <QVBoxLayout>
#include <QWidget>
#include <QWindow>

#include <algorithm>
#include <atomic>
#include <cmath>

#include "base/log.h"
#include "base/perf/capture.h"
#include "base/perf/frame_telemetry.h"
#include "base/perf/perf.h"
#include "render/gpu/render_host.h"
#include "render/program/materializer.h"
#include "ui/effects/capture_run.h"
#include "ui/keyboard/key_events.h"
#include "ui/output/control_window_launch.h"
#include "ui/qt/live_widgets.h"
#include "ui/qt/output_window.h"
#include "ui/qt/screen_monitors.h"
#include "ui/qt/view_host.h"
#include "ui/runtime/runtime_waker.h"
#include "ui/shell/show_program.h"
#include "ui/update/launch_show.h"
#include "ui/update/update.h"
#include "ui/views/deck_block.h"
#include "ui/views/root_view.h"

namespace vantrel::ui::qt {

namespace m = values::message;
namespace ci = core::control_inputs;
namespace wt = base::perf::capture::window_trace;
namespace {

const QEvent::Type DRAIN_EVENT = static_cast<QEvent::Type>(QEvent::registerEventType());
const QEvent::Type WAKE_EVENT = static_cast<QEvent::Type>(QEvent::registerEventType());

// The host the runtime waker posts to; one per process at a time.
std::atomic<LoopHost*> WAKE_HOST{nullptr};

void post_wake() {
    if (LoopHost* host = WAKE_HOST.load())
        QCoreApplication::postEvent(host, new QEvent(WAKE_EVENT));
}

std::optional<ci::NamedKey> named_key_of(int key) {
    using K = ci::NamedKey;
    switch (key) {
        case Qt::Key_Down:
            return K::ArrowDown;
        case Qt::Key_Left:
            return K::ArrowLeft;
        case Qt::Key_Right:
            return K::ArrowRight;
        case Qt::Key_Up:
            return K::ArrowUp;
        case Qt::Key_Escape:
            return K::Escape;
        case Qt::Key_Return:
        case Qt::Key_Enter:
            return K::Enter;
        case Qt::Key_Tab:
        case Qt::Key_Backtab:  // Shift+Tab
            return K::Tab;
        case Qt::Key_Space:
            return K::Space;
        case Qt::Key_Backspace:
            return K::Backspace;
        case Qt::Key_Delete:
            return K::Delete;
        case Qt::Key_Home:
            return K::Home;
        case Qt::Key_End:
            return K::End;
        case Qt::Key_PageUp:
            return K::PageUp;
        case Qt::Key_PageDown:
            return K::PageDown;
        case Qt::Key_Insert:
            return K::Insert;
        // Bare modifiers are named, so a key capture can tell them apart.
        case Qt::Key_Shift:
            return K::Shift;
        case Qt::Key_Control:
            return K::Control;
        case Qt::Key_Alt:
        case Qt::Key_AltGr:
            return K::Alt;
        case Qt::Key_Meta:
        case Qt::Key_Super_L:
        case Qt::Key_Super_R:
            return K::Super;
        default:
            break;
    }
    if (key >= Qt::Key_F1 && key <= Qt::Key_F12)
        return static_cast<K>(static_cast<uint32_t>(K::F1) +
                              static_cast<uint32_t>(key - Qt::Key_F1));
    return std::nullopt;
}

ci::Key key_value_of(const QKeyEvent& e) {
    if (auto named = named_key_of(e.key())) return ci::Key::named_key(*named);
    // With Ctrl held the text is a control character: take the key itself.
    if ((e.modifiers() & Qt::ControlModifier) && e.key() >= Qt::Key_A && e.key() <= Qt::Key_Z)
        return ci::Key::character(std::string(1, static_cast<char>('a' + (e.key() - Qt::Key_A))));
    if (!e.text().isEmpty() && e.text().at(0).isPrint())
        return ci::Key::character(e.text().toStdString());
    return ci::Key{};
}

ci::KeyModifiers modifiers_of(Qt::KeyboardModifiers mods) {
    return {(mods & Qt::ShiftModifier) != 0, (mods & Qt::ControlModifier) != 0,
            (mods & Qt::AltModifier) != 0, (mods & Qt::MetaModifier) != 0};
}

keyboard::FocusedInput focused_input_of(const QWidget* w) {
    using Kind = keyboard::FocusedInput::Kind;
    if (!w) return {};
    if (const auto* line = qobject_cast<const QLineEdit*>(w))
        return {Kind::LineEdit, !line->isReadOnly()};
    if (const auto* combo = qobject_cast<const QComboBox*>(w))
        return {Kind::ComboBox, combo->isEditable()};
    if (qobject_cast<const QTextEdit*>(w) || qobject_cast<const QPlainTextEdit*>(w))
        return {Kind::TextEdit, true};
    if (qobject_cast<const QAbstractSpinBox*>(w)) return {Kind::SpinBox, true};
    return {Kind::Other, false};
}

}  // namespace

// The control window: a close request is refused and reported; only the
// loop's own close (after the clean exit decided) goes through.
class ControlWindow final : public QWidget {
  public:
    using Sink = std::function<void(values::IcedMessage)>;
    // Around the window's own layout and paint passes.
    struct WorkHooks {
        std::function<void(effects::MainThreadWork)> before;
        std::function<void(effects::MainThreadWork, base::Instant)> after;
    };
    ControlWindow(Sink sink, WorkHooks hooks) : sink_(std::move(sink)), hooks_(std::move(hooks)) {
        installEventFilter(this);
        setAcceptDrops(true);
        setAttribute(Qt::WA_DeleteOnClose, false);
        // The window itself holds the focus at start, so the first text field
        // (the BPM entry) does not capture the shortcut keys before a click.
        setFocusPolicy(Qt::StrongFocus);
    }
    void set_id(values::WindowId id) { id_ = id; }
    values::WindowId id() const { return id_; }
    void allow_close() { allow_close_ = true; }

  protected:
    // A pending layout runs between the window's own event filters and its
    // event handler, so the pass is timed from the one to the end of the other.
    bool eventFilter(QObject* watched, QEvent* e) override {
        if (watched == this) {
            if (const auto work = work_of(e->type())) {
                hooks_.before(*work);
                work_started_ = base::Instant::now();
            }
        }
        return QWidget::eventFilter(watched, e);
    }
    bool event(QEvent* e) override {
        const auto work = work_of(e->type());
        if (work == effects::MainThreadWork::Paint) wt::instant(id_, wt::RedrawReceived{});
        const bool handled = QWidget::event(e);
        if (work && work_started_) hooks_.after(*work, *std::exchange(work_started_, std::nullopt));
        // A repaint ends in the backing store's flush: the window's present.
        if (work == effects::MainThreadWork::Paint) {
            auto& frames = base::perf::process_frame_telemetry();
            frames.boot_span(base::perf::FrameSpanKind::Present, base::Duration::zero());
            frames.control_presented(id_);
        }
        return handled;
    }
    void closeEvent(QCloseEvent* e) override {
        if (allow_close_) {
            e->accept();
            wt::instant(id_, wt::Removed{});
            sink_(m::WindowClosed{id_});
            return;
        }
        e->ignore();
        wt::instant(id_, wt::CloseRequested{});
        sink_(m::WindowCloseRequested{id_});
    }
    void changeEvent(QEvent* e) override {
        if (e->type() == QEvent::ActivationChange) {
            wt::instant(id_, wt::Focused{isActiveWindow()});
            sink_(m::WindowFocusChanged{id_, isActiveWindow()});
        }
        QWidget::changeEvent(e);
    }
    void dragEnterEvent(QDragEnterEvent* e) override {
        if (!e->mimeData()->hasUrls()) return;
        e->acceptProposedAction();
        sink_(m::WindowFileHovered{});
    }
    void dragLeaveEvent(QDragLeaveEvent*) override { sink_(m::WindowFilesHoveredLeft{}); }
    void dropEvent(QDropEvent* e) override {
        for (const QUrl& url : e->mimeData()->urls())
            if (url.isLocalFile()) sink_(m::WindowFileDropped{url.toLocalFile().toStdString()});
        e->acceptProposedAction();
    }
    void leaveEvent(QEvent* e) override {
        sink_(m::LibraryDragCanceled{});
        QWidget::leaveEvent(e);
    }

  private:
    static std::optional<effects::MainThreadWork> work_of(QEvent::Type type) {
        if (type == QEvent::UpdateRequest) return effects::MainThreadWork::Paint;
        if (type == QEvent::LayoutRequest) return effects::MainThreadWork::Layout;
        return std::nullopt;
    }
    Sink sink_;
    WorkHooks hooks_;
    std::optional<base::Instant> work_started_;
    values::WindowId id_ = 0;
    bool allow_close_ = false;
};

namespace {
// A display change arrives as several reports within a few milliseconds.
constexpr int DISPLAY_CHANGE_SETTLE_MS = 250;
// Longer than a discovery's `xrandr` may run before it is killed.
constexpr int DISPLAY_DISCOVERY_LIMIT_MS = 1750;
}  // namespace

LoopHost::LoopHost(std::unique_ptr<shell::IcedShell> shell, effects::LoopState state,
                   LoopHostOptions options)
    : shell_(std::move(shell)), state_(std::move(state)), options_(std::move(options)) {
    base::perf::install_frame_span_telemetry(values::PERFORMANCE_MONITOR_TELEMETRY_LIVE);
    workers_ = std::make_unique<effects::OffExecutorWorkers>(
        options_.spawn, [this](std::function<void()> closure) {
            QMetaObject::invokeMethod(this, std::move(closure), Qt::QueuedConnection);
        });
    dispatcher_.set_sink([this](const element::Message& message) {
        if (const auto* msg = message.get<values::IcedMessage>()) post(*msg);
    });
    qApp->installEventFilter(this);
    watch_displays();
}

void LoopHost::watch_displays() {
    // A discovery already under way when the report comes may have listed the
    // displays before the change, and a request while one is pending starts
    // none: the displays are asked for once the reports settle, and once more
    // after any discovery under way then has ended (its `xrandr` is killed
    // within 1.5 s).
    auto ask_after = [this](int ms) {
        auto* timer = new QTimer(this);
        timer->setSingleShot(true);
        timer->setInterval(ms);
        connect(timer, &QTimer::timeout, this, [this] {
            if (!exit_requested_) post(m::RediscoverOutputMonitors{});
        });
        return timer;
    };
    displays_settled_ = ask_after(DISPLAY_CHANGE_SETTLE_MS);
    displays_checked_again_ = ask_after(DISPLAY_CHANGE_SETTLE_MS + DISPLAY_DISCOVERY_LIMIT_MS);
    auto changed = [this] {
        displays_settled_->start();
        displays_checked_again_->start();
    };
    connect(qApp, &QGuiApplication::screenAdded, this, [this, changed](QScreen* screen) {
        watch_screen(screen);
        changed();
    });
    connect(qApp, &QGuiApplication::screenRemoved, this, changed);
    connect(qApp, &QGuiApplication::primaryScreenChanged, this, changed);
    for (QScreen* screen : QGuiApplication::screens()) watch_screen(screen);
}

void LoopHost::watch_screen(QScreen* screen) {
    connect(screen, &QScreen::geometryChanged, this, [this] {
        displays_settled_->start();
        displays_checked_again_->start();
    });
}

LoopHost::~LoopHost() {
    LoopHost* self = this;
    WAKE_HOST.compare_exchange_strong(self, nullptr);
    qApp->removeEventFilter(this);
    // Output windows go to the renderer, which deletes each once its thread
    // let go of it, at the latest when it stops below.
    close_all_output_windows();
    // Work still running is waited for here: the exit path is the one place
    // that may. Work that could wait long (the update check) stops first.
    state_.stopping->store(true);
    workers_->join_all();
    for (auto& [source, timer] : timers_) delete timer;
    timers_.clear();
    if (control_) {
        control_->allow_close();
        delete control_.data();
    }
    // The monitor's widgets hold the feed, and the feed's view lives on the
    // render thread: the widgets go first, then the feed, then the thread.
    shell_->chrome.program_preview.reset();
    shell_->chrome.source_preview.reset();
    program_feed_.reset();
    source_feed_.reset();
    render_.reset();
}

QWidget* LoopHost::control_window() const {
    return control_.data();
}

void LoopHost::open_native_picker(const shell::NativePickerRequest& request) {
    qt::open_native_picker(request, control_.data(),
                           [this](values::IcedMessage answer) { post(std::move(answer)); });
}

void LoopHost::start(effects::StandaloneTaskPlan first) {
    WAKE_HOST.store(this);
    // A wake requested before the loop ran is delivered now.
    runtime::RuntimeWaker& waker = runtime::runtime_wake_stream();
    if (waker.poll(&post_wake)) post(m::Tick{values::TickCause::Wake});
    effects::run_plan(*this, std::move(first));
    refresh_subscriptions();
}

namespace {

// The messages a tap of the hand arrives as: they are posted while the input
// event is handled, so the latest input is theirs.
bool timed_by_hand(const values::IcedMessage& message) {
    if (const auto* d = std::get_if<m::Dispatch>(&message))
        return std::holds_alternative<core::app::action::TapTempo>(d->action);
    return std::holds_alternative<m::ShortcutKey>(message);
}

}  // namespace

void LoopHost::post(values::IcedMessage message) {
    std::optional<base::Instant> at = timed_by_hand(message) ? input_at_ : std::nullopt;
    queue_.push_back({std::move(message), at});
    schedule_drain();
}

void LoopHost::schedule_drain() {
    if (drain_posted_ || (queue_.empty() && !view_dirty_)) return;
    drain_posted_ = true;
    QCoreApplication::postEvent(this, new QEvent(DRAIN_EVENT));
}

bool LoopHost::event(QEvent* e) {
    if (e->type() == DRAIN_EVENT) {
        drain_posted_ = false;
        drain();
        return true;
    }
    if (e->type() == WAKE_EVENT) {
        if (runtime::retained_runtime_waker().poll(&post_wake))
            post(m::Tick{values::TickCause::Wake});
        return true;
    }
    return QObject::event(e);
}

bool LoopHost::handle(Queued next) {
    if (options_.observe) options_.observe(next.message);
    const base::Instant started = base::Instant::now();
    in_update_ = true;
    {
        const shell::HandledInputScope input(next.input_at);
        effects::StandaloneTaskPlan plan = update::update(*shell_, state_, std::move(next.message));
        ++updates_;
        effects::run_plan(*this, std::move(plan));
    }
    in_update_ = false;
    refresh_subscriptions();
    const base::Instant ended = base::Instant::now();
    pacer_.record(effects::MainThreadWork::Update, ended - started);
    wt::record(0, wt::Update{}, started, ended);
    return !state_.shown_unchanged;
}

void LoopHost::trace_window_roles() {
    if (!base::perf::capture::process_capture()) return;
    std::optional<uint64_t> control;
    if (control_) control = control_->id();
    std::optional<uint64_t> output;
    if (!outputs_.empty()) output = outputs_.begin()->first;
    wt::instant(0, wt::Roles{control, output});
}

void LoopHost::drain() {
    // A bounded batch per event, so timers and painting interleave with bursts.
    constexpr size_t BATCH = 64;
    size_t handled = 0;
    // The background passes of an idle window (the heal check, the live-source
    // discovery) mostly find nothing new: the views are not built for them.
    bool changed = false;
    while (!queue_.empty() && handled < BATCH && !exit_requested_) {
        launch_before(effects::MainThreadWork::Update);
        Queued next = std::move(queue_.front());
        queue_.pop_front();
        changed |= handle(std::move(next));
        ++handled;
    }
    if ((changed || view_dirty_) && !exit_requested_) {
        launch_before(effects::MainThreadWork::View);
        const base::Instant started = base::Instant::now();
        view_dirty_ = false;
        ++views_built_;
        refresh_view();
        submit_output_program();
        kick_live_polls();
        const base::Instant ended = base::Instant::now();
        pacer_.record(effects::MainThreadWork::View, ended - started);
        namespace perf = base::perf;
        perf::process_frame_telemetry().span(
            perf::frame_span_key(perf::FrameSpanKind::View, perf::FrameWindowRole::Control),
            started, ended);
    }
    if (!exit_requested_) schedule_drain();
}

bool LoopHost::launch_before(effects::MainThreadWork work) {
    if (in_update_ || exit_requested_ || !pacer_.launch_first(work, base::Instant::now()))
        return false;
    launch_at_beat();
    return true;
}

void LoopHost::launch_at_beat() {
    const auto due = pacer_.next_launch();
    if (!due) return;
    effects::wait_until(*due);
    pacer_.launched();
    // The due work runs at the start of any update; a deadline tick is the
    // one that carries no other effect.
    handle(Queued{m::Tick{values::TickCause::Deadline}, std::nullopt});
    view_dirty_ = true;
    schedule_drain();
}

void LoopHost::arm_launch_timer() {
    pacer_.set_next_launch(shell_->launch_schedule.next_launch_deadline(shell_->tempo.is_paused()));
    const auto wake = pacer_.wake_at();
    if (!wake) {
        if (launch_timer_) launch_timer_->stop();
        return;
    }
    if (!launch_timer_) {
        launch_timer_ = new QTimer(this);
        launch_timer_->setTimerType(Qt::PreciseTimer);
        launch_timer_->setSingleShot(true);
        connect(launch_timer_, &QTimer::timeout, this, [this] {
            if (!in_update_ && !exit_requested_ && pacer_.wake_at()) launch_at_beat();
        });
    }
    const auto now = base::Instant::now();
    const double ms = *wake > now ? std::floor((*wake - now).as_secs_f64() * 1000.0) : 0.0;
    launch_timer_->start(static_cast<int>(std::min(ms, 2.0e9)));
}

void LoopHost::before_window_work(effects::MainThreadWork work) {
    // Layout and paint run inside Qt's event handling: a launch run here
    // leaves its view refresh to the next drain.
    launch_before(work);
}

void LoopHost::after_window_work(effects::MainThreadWork work, base::Instant started) {
    const base::Instant ended = base::Instant::now();
    pacer_.record(work, ended - started);
    if (work == effects::MainThreadWork::Paint && control_)
        wt::record(control_->id(), wt::Draw{}, started, ended);
    namespace perf = base::perf;
    if (work != effects::MainThreadWork::Paint)
        perf::process_frame_telemetry().boot_span(perf::FrameSpanKind::Layout, ended - started);
    perf::process_frame_telemetry().span(
        perf::frame_span_key(work == effects::MainThreadWork::Paint ? perf::FrameSpanKind::Draw
                                                                    : perf::FrameSpanKind::Layout,
                             perf::FrameWindowRole::Control),
        started, ended);
}

QTimer* LoopHost::timer_for(const update::SubscriptionSource& source) {
    auto* timer = new QTimer(this);
    timer->setTimerType(Qt::PreciseTimer);
    std::visit(
        [&](const auto& s) {
            using S = std::decay_t<decltype(s)>;
            namespace src = update::source;
            if constexpr (std::is_same_v<S, src::Tick>) {
                timer->setInterval(static_cast<int>(s.period_ms));
                connect(timer, &QTimer::timeout, this,
                        [this] { post(m::Tick{values::TickCause::Timer}); });
            } else if constexpr (std::is_same_v<S, src::Deadline>) {
                // Once at the deadline, then every second while the plan keeps it.
                const auto now = base::Instant::now();
                const auto wait = s.at > now ? s.at - now : base::Duration::zero();
                const double ms = std::ceil(wait.as_secs_f64() * 1000.0);
                timer->setInterval(static_cast<int>(std::min(ms, 2.0e9)));
                connect(timer, &QTimer::timeout, this, [this, timer] {
                    timer->setInterval(1000);
                    post(m::Tick{values::TickCause::Deadline});
                });
            } else if constexpr (std::is_same_v<S, src::RediscoverOutputMonitors>) {
                timer->setInterval(static_cast<int>(s.period_ms));
                connect(timer, &QTimer::timeout, this,
                        [this] { post(m::RediscoverOutputMonitors{}); });
            } else if constexpr (std::is_same_v<S, src::RefreshLiveSources>) {
                timer->setInterval(static_cast<int>(s.period_ms));
                connect(timer, &QTimer::timeout, this, [this] { post(m::RefreshLiveSources{}); });
            } else if constexpr (std::is_same_v<S, src::CaptureTick>) {
                timer->setInterval(static_cast<int>(s.period_ms));
                connect(timer, &QTimer::timeout, this, [this] { post(m::CaptureTick{}); });
            } else if constexpr (std::is_same_v<S, src::LaunchShowTick>) {
                timer->setInterval(static_cast<int>(s.period_ms));
                connect(timer, &QTimer::timeout, this, [this] { post(m::LaunchShowTick{}); });
            } else if constexpr (std::is_same_v<S, src::HealCheck>) {
                timer->setInterval(static_cast<int>(s.period_ms));
                connect(timer, &QTimer::timeout, this, [this] { post(m::HealCheck{}); });
            }
        },
        source);
    timer->start();
    return timer;
}

void LoopHost::refresh_subscriptions() {
    auto plan = update::standalone_shell_subscription(*shell_, state_, base::Instant::now());
    std::vector<std::pair<update::SubscriptionSource, QTimer*>> next;
    for (const auto& source : plan.sources) {
        if (std::holds_alternative<update::source::Events>(source))
            continue;  // the window events always flow
        auto kept = std::find_if(timers_.begin(), timers_.end(),
                                 [&](const auto& t) { return t.first == source; });
        if (kept != timers_.end()) {
            next.push_back(*kept);
            timers_.erase(kept);
        } else {
            next.emplace_back(source, timer_for(source));
        }
    }
    for (auto& [source, timer] : timers_) delete timer;
    timers_ = std::move(next);
    active_sources_ = std::move(plan.sources);
    arm_launch_timer();
}

void LoopHost::refresh_view() {
    if (!view_) return;
    submit_program_preview();
    submit_source_preview();
    view_->show_tree(control_view());
}

element::Element LoopHost::control_view() {
    static std::atomic<bool> started{false};
    if (!started.exchange(true)) base::perf::boot_milestone("first control view starting");
    return views::control_window_view(*shell_, panel_memos_);
}

bool LoopHost::start_render_host() {
    if (render_) return true;
    auto started = render::gpu::RenderHost::start(render::gpu::GpuBackend::Vulkan);
    if (!started) {
        VLOG_WARN("vantrel_ui::ui::program_preview", "Program preview unavailable: {}",
                  started.error().message());
        return false;
    }
    render_ = std::move(*started);
    return true;
}

void LoopHost::start_program_preview() {
    if (program_feed_ || !start_render_host()) return;
    program_feed_ = std::make_shared<RenderedFeed>(*render_, QSize(746, 420));
    shell_->chrome.program_preview = program_feed_;
    if (capture_window_ && !effects::CAPTURE_DRAWS_SOURCE_PREVIEW) return;
    source_feed_ = std::make_shared<RenderedFeed>(*render_, QSize(480, 270));
    shell_->chrome.source_preview = source_feed_;
}

void LoopHost::submit_program_preview() {
    if (!program_feed_) return;
    // Paused, the monitor shows its notice: the render thread draws nothing for
    // it until the next submission after the resume.
    if (shell_->chrome.program_preview_paused) {
        program_feed_->clear();
        return;
    }
    const base::Instant now = base::Instant::now();
    if (update::launch_output_opening(state_, now)) return;
    auto program = shell::show_program(*shell_, render::program::ProgramPreviewSurface::Control,
                                       std::nullopt, now);
    if (program) program_feed_->submit({std::move(*program), {746, 420}, 1.0f});
}

void LoopHost::submit_source_preview() {
    if (!source_feed_) return;
    // As the Output Monitor: the launch's output draws first.
    if (update::launch_output_opening(state_, base::Instant::now())) return;
    auto program = shell::source_program(*shell_, views::selected_layer_index(*shell_));
    // Without a frame the panel shows the layer's still or its status instead.
    if (program)
        source_feed_->submit({std::move(*program), {480, 270}, 1.0f});
    else
        source_feed_->clear();
}

void LoopHost::open_window(bool capture, const std::optional<std::string>& output_display) {
    if (control_ || listing_displays_) return;
    if (!output_display) {
        show_control_window(capture, std::nullopt);
        return;
    }
    // `xrandr --query` may take a second or more: the displays are listed on
    // a worker, and the control window opens away from the output's display
    // once the list is there.
    listing_displays_ = true;
    workers_->run<output::OutputMonitorDiscoveryResult>(
        [] { return output::standalone_output_monitors_from_system_result(); },
        [this, capture, display = *output_display](
            effects::OffExecutorWorkers::Outcome<output::OutputMonitorDiscoveryResult> outcome) {
            listing_displays_ = false;
            auto* listed = std::get_if<0>(&outcome);
            auto monitors = with_screen_fallback(
                listed ? std::move(*listed)
                       : std::unexpected(output::OutputMonitorDiscoveryFailure::failed(
                             "the monitor-discovery worker stopped unexpectedly")));
            std::optional<QPoint> at;
            if (!monitors) {
                VLOG_WARN(effects::LOOP_LOG_TARGET,
                          "Could not list displays before opening the control window: {}",
                          monitors.error().debug());
            } else if (auto p = output::launch_control_window_position(*monitors, display)) {
                const QScreen* screen = QGuiApplication::primaryScreen();
                const double scale = screen ? screen->devicePixelRatio() : 1.0;
                at = QPoint(static_cast<int>(double(p->x) / scale),
                            static_cast<int>(double(p->y) / scale));
            }
            show_control_window(capture, at);
        },
        effects::ExitWait::Bounded, "display listing");
}

void LoopHost::show_control_window(bool capture, std::optional<QPoint> at) {
    if (control_) return;
    auto* window =
        new ControlWindow([this](values::IcedMessage message) { post(std::move(message)); },
                          {[this](effects::MainThreadWork work) { before_window_work(work); },
                           [this](effects::MainThreadWork work, base::Instant started) {
                               after_window_work(work, started);
                           }});
    window->setWindowTitle(
        QString::fromUtf8(shell_->prototype.top_bar.title.data(),
                          static_cast<qsizetype>(shell_->prototype.top_bar.title.size())));
    auto* layout = new QVBoxLayout(window);
    layout->setContentsMargins(0, 0, 0, 0);
    view_ = new ViewHost(dispatcher_, window);
    layout->addWidget(view_);
    window->resize(1280, 720);
    if (capture) window->setFixedSize(1280, 720);
    window->winId();  // the native window exists before it is registered
    const auto id = windows_.add(window->windowHandle());
    window->set_id(id);
    control_ = window;
    wt::instant(id, wt::Created{window->isActiveWindow(), window->isVisible()});
    trace_window_roles();
    set_interact_window(window);
    // The renderer starts with the window, a capture window's too: HAP sources
    // wait for its texture support before they open, and a saved workload's
    // output opens only once they play. So does the program preview, a capture
    // window's as well: the window opening is not kept waiting for the
    // pipelines, and the preview's first draw (which a software GPU compiles
    // then) comes while the sources load, not inside a measured span. Without
    // the output the control window's program is what a capture run measures.
    capture_window_ = capture;
    start_program_preview();
    view_->show_tree(control_view());
    window->setFocus(Qt::OtherFocusReason);
    // Opened over the output's display, the controls would end up behind the program.
    if (at) window->move(*at);
    if (capture) {
        window->show();
    } else {
        window->showMaximized();
    }
    post(m::ControlWindowOpened{id});
}

void LoopHost::open_control_window(const effects::plan::OpenControlWindow& open) {
    open_window(false, open.output_display);
}
void LoopHost::open_capture_control_window(const effects::plan::OpenCaptureControlWindow& open) {
    open_window(true, open.output_display);
}

void LoopHost::close_window(values::WindowId window) {
    if (close_output_window(window)) return;
    if (control_ && windows_.find(window) == control_->windowHandle()) {
        control_->allow_close();
        control_->close();
        return;
    }
    if (QWindow* w = windows_.find(window)) w->close();
}

void LoopHost::hide_window(values::WindowId window) {
    if (QWindow* w = windows_.find(window)) w->hide();
}

void LoopHost::focus_window(values::WindowId window) {
    if (QWindow* w = windows_.find(window)) w->requestActivate();
}

void LoopHost::exit() {
    VLOG_INFO(effects::LOOP_LOG_TARGET, "Clean exit: leaving the event loop");
    exit_requested_ = true;
    // Workers that wait on the network give up now rather than hold the exit.
    state_.stopping->store(true);
    QCoreApplication::exit(0);
}

bool LoopHost::eventFilter(QObject* watched, QEvent* e) {
    const QEvent::Type type = e->type();
    const bool keyed = type == QEvent::KeyPress || type == QEvent::KeyRelease;
    const bool press = type == QEvent::MouseButtonPress || type == QEvent::MouseButtonRelease;
    if ((!keyed && !press) || !control_) return false;
    // The projector output holds no controls of its own, yet it takes the
    // keyboard whenever the window manager activates it (with one display it
    // covers the control window): its keys are the operator's shortcuts all
    // the same, and no text field can capture them there.
    const bool output = keyed && std::any_of(outputs_.begin(), outputs_.end(), [&](const auto& o) {
                            return o.second.get() == watched;
                        });
    bool captured = false;
    if (!output) {
        if (!watched->isWidgetType()) return false;
        auto* widget = static_cast<QWidget*>(watched);
        if (widget->window() != control_.data()) return false;
        if (type != QEvent::KeyRelease)
            input_at_ = input_stamps_.instant_of(static_cast<QInputEvent*>(e)->timestamp(),
                                                 base::Instant::now());
        if (press) return false;
        // One translation per key event: at the widget that has the focus (or the window).
        QWidget* focus = QApplication::focusWidget();
        if (widget != (focus ? focus : control_.data())) return false;
        captured = keyboard::captures_keys(focused_input_of(focus));
    } else if (type != QEvent::KeyRelease) {
        input_at_ = input_stamps_.instant_of(static_cast<QInputEvent*>(e)->timestamp(),
                                             base::Instant::now());
    }
    const auto* key = static_cast<QKeyEvent*>(e);
    keyboard::KeyEventParts parts;
    parts.kind = e->type() == QEvent::KeyPress ? keyboard::KeyEventParts::Kind::Pressed
                                               : keyboard::KeyEventParts::Kind::Released;
    parts.key = key_value_of(*key);
    parts.modifiers = modifiers_of(key->modifiers());
    parts.repeated = key->isAutoRepeat();
    parts.captured = captured;
    // X11 auto-repeat arrives as release and press pairs: a repeat is no release.
    if (parts.kind == keyboard::KeyEventParts::Kind::Released && parts.repeated) return false;
    if (parts.kind == keyboard::KeyEventParts::Kind::Released && parts.key.is_arrow()) {
        flush_key_release();
        held_release_ = HeldRelease{parts.key, key->timestamp(),
                                    keyboard::shortcut_message_for_key_parts(parts)};
        if (!release_timer_) {
            release_timer_ = new QTimer(this);
            release_timer_->setSingleShot(true);
            release_timer_->setInterval(40);
            QObject::connect(release_timer_, &QTimer::timeout, this,
                             [this] { flush_key_release(); });
        }
        release_timer_->start();
        return false;
    }
    if (parts.kind == keyboard::KeyEventParts::Kind::Pressed && held_release_) {
        if (held_release_->key == parts.key && key->timestamp() - held_release_->timestamp <= 1) {
            // The press that completes an auto-repeat pair: no release happened.
            held_release_.reset();
            release_timer_->stop();
            parts.repeated = true;
        } else {
            flush_key_release();
        }
    }
    if (auto message = keyboard::shortcut_message_for_key_parts(parts)) post(std::move(*message));
    return false;
}

void LoopHost::flush_key_release() {
    if (!held_release_) return;
    auto message = std::move(held_release_->message);
    held_release_.reset();
    if (release_timer_) release_timer_->stop();
    if (message) post(std::move(*message));
}

}  // namespace vantrel::ui::qt
