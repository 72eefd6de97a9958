// The loop on the real Qt event loop: the control window opens with its view,
// named keys reach their keymap commands, a worker's wake arrives as a wake
// tick, a close request leaves the decision to the update, an idle window runs
// no tick, a deadline timer is kept while unchanged and replaced when it moves,
// the exit stops an update check that hangs, and a live-source pass that finds
// the same list, or a MIDI reconnect that finds no controller, builds no view.

#include "ui/qt/loop_host.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QTest>
#include <QTimer>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

#include "base/runtime_wake.h"
#include "base/testing/temp_dir.h"
#include "base/testing/test_time.h"
#include "core/update/testing/update_fixture.h"
#include "core/update_http/check_for_update.h"
#include "core/update_http/testing/local_https_server.h"
#include "ui/runtime/midi_test_sequencer.h"
#include "ui/runtime/runtime_waker.h"
#include "ui/test/real_decoder_shell.h"
#include "ui/views/lifecycle_views.h"

namespace vantrel::ui::qt {
namespace {

namespace m = values::message;
using namespace std::chrono_literals;

std::unique_ptr<shell::IcedShell> idle_shell() {
    return shell_over_real_decoders();
}

struct HostFixture : ::testing::Test {
    std::vector<std::string> seen;
    std::vector<values::TickCause> ticks;
    std::vector<m::ShortcutKey> keys;
    std::unique_ptr<LoopHost> host;

    void SetUp() override {
        LoopHostOptions options;
        options.observe = [this](const values::IcedMessage& msg) {
            seen.emplace_back(values::message_name(msg));
            if (const auto* t = std::get_if<m::Tick>(&msg)) ticks.push_back(t->cause);
            if (const auto* k = std::get_if<m::ShortcutKey>(&msg)) keys.push_back(*k);
        };
        host = std::make_unique<LoopHost>(idle_shell(), effects::LoopState{}, std::move(options));
        host->start(effects::plan::OpenControlWindow{});
        ASSERT_TRUE(QTest::qWaitFor([&] { return host->shell().control_window.has_value(); },
                                    vantrel::testing::scaled_ms(10000)));
    }
    void TearDown() override { host.reset(); }
    // Runs the event loop until the queue has been quiet for a moment.
    void settle() {
        uint64_t before = 0;
        do {
            before = host->updates();
            QTest::qWait(100);
        } while (host->updates() != before);
    }
    size_t count(std::string_view name) const {
        return static_cast<size_t>(std::count(seen.begin(), seen.end(), name));
    }
};

TEST_F(HostFixture, ControlWindowOpensWithTheView) {
    QWidget* window = host->control_window();
    ASSERT_NE(window, nullptr);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
    EXPECT_EQ(window->windowTitle(), "Vantrel");
    EXPECT_EQ(count("ControlWindowOpened"), 1u);
    QTest::qWait(200);
    const QImage grab = window->grab().toImage();
    EXPECT_GT(grab.width(), 100);
    // The view painted the dark base colour, not an empty widget.
    EXPECT_EQ(grab.pixelColor(grab.width() / 2, grab.height() - 5), QColor(25, 25, 25));
}

// Keys pressed on the window reach the keymap as the keys they are (the window
// layer and the keymap share one numbering of named keys).
TEST_F(HostFixture, NamedKeysReachTheirKeymapCommands) {
    QWidget* window = host->control_window();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
    settle();
    const struct {
        Qt::Key key;
        const char* command;
    } cases[] = {
        {Qt::Key_F9, "Blackout output"},
        {Qt::Key_F10, "Freeze output"},
        {Qt::Key_F3, "Play cell 3 on the selected layer"},
        {Qt::Key_Left, "Nudge crossfader left"},
        {Qt::Key_Space, "Sequence GO"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.command);
        keys.clear();
        QTest::keyClick(window, c.key);
        ASSERT_TRUE(
            QTest::qWaitFor([&] { return !keys.empty(); }, vantrel::testing::scaled_ms(10000)));
        const auto command =
            host->shell().keyboard.keymap.command_for(keys.front().key, keys.front().modifiers);
        ASSERT_TRUE(command.has_value());
        EXPECT_EQ(command->label(), c.command);
    }
}

TEST_F(HostFixture, AWorkerWakeArrivesAsAWakeTick) {
    settle();
    ticks.clear();
    std::thread worker([] { runtime::wake_retained_runtime(); });
    worker.join();
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return !ticks.empty(); }, vantrel::testing::scaled_ms(10000)));
    EXPECT_EQ(ticks, std::vector<values::TickCause>{values::TickCause::Wake});
    // The update acknowledged it: the next wake is a new tick.
    EXPECT_EQ(runtime::retained_runtime_waker().state(), runtime::RuntimeWaker::IDLE);
    runtime::wake_retained_runtime();
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return ticks.size() == 2; }, vantrel::testing::scaled_ms(10000)));
}

TEST_F(HostFixture, ACloseRequestDoesNotQuitByItself) {
    QWidget* window = host->control_window();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
    window->close();
    ASSERT_TRUE(QTest::qWaitFor([&] { return count("WindowCloseRequested") == 1; },
                                vantrel::testing::scaled_ms(10000)));
    EXPECT_TRUE(window->isVisible());
    // The update decides: the clean exit runs on a worker and ends the loop when it answers.
    ASSERT_TRUE(QTest::qWaitFor([&] { return host->exit_requested(); },
                                vantrel::testing::scaled_ms(10000)));
    EXPECT_EQ(count("CleanExitPrepared"), 1u);
    EXPECT_TRUE(window->isVisible());
}

// An update check that would wait on the network for longer than the test
// runs: the clean exit still ends the loop, and the host tells the check to
// stop before it waits for its worker.
TEST(HostExit, TheExitStopsAHangingUpdateCheckBeforeWaitingForIt) {
    std::atomic<bool> started{false}, ended_by_stop{false};
    effects::LoopState state;
    state.update_check = [&](const std::atomic<bool>& stopping) {
        started = true;
        for (int i = 0; i < 300 && !stopping.load(); ++i) std::this_thread::sleep_for(100ms);
        ended_by_stop = stopping.load();
        return core::update::UpdateCheckOutcome(
            core::update::outcome::CheckFailed{std::string(core::update::UPDATE_CHECK_STOPPED)});
    };
    auto shell = idle_shell();
    shell->settings.accept_current_legal_terms();
    auto host = std::make_unique<LoopHost>(std::move(shell), std::move(state));
    host->start(effects::plan::OpenControlWindow{});
    ASSERT_TRUE(QTest::qWaitFor([&] { return host->shell().control_window.has_value(); },
                                vantrel::testing::scaled_ms(10000)));
    host->post(m::UpdateCheck{static_cast<uint8_t>(values::UpdateCheckControl::CheckNow)});
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return started.load(); }, vantrel::testing::scaled_ms(10000)));
    host->control_window()->close();
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return host->exit_requested(); }, vantrel::testing::scaled_ms(20000)))
        << "the clean exit waited for the update check";
    host.reset();
    EXPECT_TRUE(ended_by_stop) << "the check ran out its own time instead of being stopped";
}

// "Check now" against a local TLS server that publishes a signed manifest of
// a newer release: the real check runs on its worker and the control window
// shows the release it found.
TEST(HostUpdateCheck, CheckNowShowsTheReleaseALocalServerPublishes) {
    namespace upd = core::update;
    static core::update_http::test_support::TestCertificateAuthority authority;
    core::update_http::test_support::LocalHttpsServer server{authority};
    base::test_support::TempDir dir;
    const std::string text = upd::test_support::manifest("active", 7).dump(2);
    server.route("/updates/latest.json", {200, text});
    server.route("/updates/latest.json.minisig", {200, upd::test_support::active_key().sign(text)});

    effects::LoopState state;
    state.update_check = [&](const std::atomic<bool>& stopping) {
        upd::UpdateCheckConfig config;
        config.manifest_url = server.url("/updates/latest.json");
        config.baked = {upd::test_support::active_key().public_key,
                        upd::test_support::reserve_key().public_key, 0};
        config.trust_state_path = dir / "update-trust.json";
        config.now = upd::test_support::NOW;
        core::update_http::UpdateCheckAgentOptions agent;
        agent.ca_file = authority.ca_file();
        agent.cancelled = [&stopping] { return stopping.load(); };
        return core::update_http::check_for_update_with(config, std::move(agent),
                                                        [] { return true; });
    };
    auto shell = idle_shell();
    shell->settings.accept_current_legal_terms();
    LoopHost host(std::move(shell), std::move(state));
    host.start(effects::plan::OpenControlWindow{});
    ASSERT_TRUE(QTest::qWaitFor([&] { return host.shell().control_window.has_value(); },
                                vantrel::testing::scaled_ms(10000)));
    QWidget* window = host.control_window();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window));

    host.post(m::UpdateCheck{static_cast<uint8_t>(values::UpdateCheckControl::CheckNow)});
    ASSERT_TRUE(QTest::qWaitFor([&] { return host.shell().chrome.update_check.latest.has_value(); },
                                vantrel::testing::scaled_ms(30000)));
    const auto outcome = *host.shell().chrome.update_check.latest;
    ASSERT_TRUE(std::holds_alternative<upd::outcome::UpdateAvailable>(outcome)) << outcome.index();
    EXPECT_EQ(std::get<upd::outcome::UpdateAvailable>(outcome).available_version, "1.2.1");
    EXPECT_EQ(server.requests(),
              (std::vector<std::string>{"/updates/latest.json", "/updates/latest.json.minisig"}));
    // The notice is on screen, under the identity of this very outcome.
    const QString notice = QString::fromStdString(views::update_notice_identity(outcome, false));
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            auto* w = window->findChild<QWidget*>(notice);
            return w && w->isVisible();
        },
        vantrel::testing::scaled_ms(10000)));
    QTest::qWait(200);
    window->grab().save(QDir(VANTREL_BINARY_DIR).filePath("update-check-notice.png"), "PNG");
}

TEST_F(HostFixture, AnIdleWindowRunsNoTickForTwoSeconds) {
    settle();
    ticks.clear();
    QTest::qWait(2000);
    EXPECT_TRUE(ticks.empty());
    for (const auto& s : host->active_sources()) {
        EXPECT_FALSE(std::holds_alternative<update::source::Tick>(s));
        EXPECT_FALSE(std::holds_alternative<update::source::Deadline>(s));
    }
    EXPECT_EQ(host->shell().prototype.top_bar.runtime_mode_label.value_or(""), "event");
}

TEST_F(HostFixture, DeadlineTimerIsKeptWhileUnchangedAndReplacedWhenItMoves) {
    settle();
    auto deadline_timer = [&]() -> const QTimer* {
        const QTimer* found = nullptr;
        for (const auto* t : host->findChildren<QTimer*>())
            if (t->isActive() && t->interval() > 5000) found = t;
        return found;
    };
    // A dirty show whose last autosave attempt was just now: due one interval later.
    auto& state = host->state();
    state.autosave.mark_dirty();
    state.autosave.last_attempt = base::Instant::now();
    host->post(m::Help{});
    settle();
    const QTimer* first = deadline_timer();
    ASSERT_NE(first, nullptr);
    host->post(m::Help{});
    settle();
    EXPECT_EQ(deadline_timer(), first);
    state.autosave.last_attempt = base::Instant::now() + base::Duration::from_secs(5);
    host->post(m::Help{});
    settle();
    EXPECT_NE(deadline_timer(), nullptr);
    EXPECT_NE(deadline_timer(), first);
}

TEST(HostLiveSources, APassThatFindsTheSameListBuildsNoViewAndANewCameraIsShown) {
    struct Answer {
        std::mutex lock;
        std::vector<core::app::LiveInputSource> cameras;
        int passes = 0;
    };
    auto answer = std::make_shared<Answer>();
    effects::LoopState state;
    state.live_source_refresh = true;
    state.live_source_discovery = [answer] {
        const std::lock_guard held(answer->lock);
        ++answer->passes;
        return values::LiveSourceDiscoveryOutcome{{{"Camera", answer->cameras}}, {}};
    };
    auto passes = [answer] {
        const std::lock_guard held(answer->lock);
        return answer->passes;
    };
    LoopHost host(idle_shell(), std::move(state));
    host.start(effects::plan::OpenControlWindow{});
    const auto& discovery = host.shell().ui.live_discovery;
    auto answered = [&](int n) {
        return QTest::qWaitFor(
            [&] { return passes() >= n && !discovery.request.pending; },
            static_cast<int>(
                std::chrono::milliseconds(vantrel::testing::scaled(std::chrono::seconds(10)))
                    .count()));
    };
    ASSERT_TRUE(answered(1));
    EXPECT_EQ(discovery.status.kind, values::LiveSourceDiscoveryStatus::Kind::Finished);
    const uint64_t views = host.views_built();
    // Two more passes, two seconds apart, each finding no camera again.
    ASSERT_TRUE(answered(passes() + 2));
    EXPECT_EQ(host.views_built(), views);

    const auto camera = core::app::LiveInputSource::camera("v4l2:/dev/video7");
    {
        const std::lock_guard held(answer->lock);
        answer->cameras = {camera};
    }
    ASSERT_TRUE(answered(passes() + 1));
    EXPECT_EQ(host.shell().ui.live_sources, std::vector{camera});
    EXPECT_GT(host.views_built(), views);
}

// A mapped controller that is not plugged in: every 2 s a deadline tick
// launches the reconnect and the probe's end wakes the loop, and neither
// builds the view; the pad, once plugged in, is shown at the next attempt.
TEST(HostMidi, AReconnectThatFindsNoControllerBuildsNoViewAndAPadIsShown) {
    using runtime::testing::TestMidiSequencer;
    auto seq = std::make_shared<TestMidiSequencer>(std::vector<core::midi::MidiPortIdentity>{});
    auto shell = idle_shell();
    shell->midi = runtime::IcedMidiRuntime(seq, base::Instant::now(), &base::runtime_wake::wake);
    shell->midi_mappings.bind(core::app::ControlTarget::crossfader(),
                              core::midi::MidiBinding::cc(0, 7));
    std::vector<values::TickCause> ticks;
    LoopHostOptions options;
    options.observe = [&](const values::IcedMessage& msg) {
        if (const auto* t = std::get_if<m::Tick>(&msg)) ticks.push_back(t->cause);
    };
    LoopHost host(std::move(shell), effects::LoopState{}, std::move(options));
    host.start(effects::plan::OpenControlWindow{});
    const int wait_ms = static_cast<int>(
        std::chrono::milliseconds(vantrel::testing::scaled(std::chrono::seconds(20))).count());
    auto attempts_settled = [&](int n) {
        return QTest::qWaitFor(
            [&] { return seq->connects() >= n && !host.shell().midi.probe_in_flight(); }, wait_ms);
    };
    ASSERT_TRUE(attempts_settled(1));
    QTest::qWait(100);
    const uint64_t views = host.views_built();
    ticks.clear();
    ASSERT_TRUE(attempts_settled(seq->connects() + 2));
    EXPECT_EQ(host.views_built(), views);
    EXPECT_NE(std::find(ticks.begin(), ticks.end(), values::TickCause::Deadline), ticks.end());
    EXPECT_NE(std::find(ticks.begin(), ticks.end(), values::TickCause::Wake), ticks.end());
    EXPECT_FALSE(host.shell().prototype.top_bar.midi_connected);

    seq->set_ports({{"20:0", "Pad:Pad MIDI 1 20:0"}});
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return host.shell().ui.midi_status.device_connected; }, wait_ms));
    ASSERT_TRUE(QTest::qWaitFor([&] { return host.views_built() > views; }, wait_ms));
    EXPECT_TRUE(host.shell().prototype.top_bar.midi_connected);
}

}  // namespace
}  // namespace vantrel::ui::qt
