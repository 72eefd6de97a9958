// Which ticks the window is built for: a tick that changes nothing shown
// (the reconnect of a MIDI sequencer that finds nothing, or fails, on a later
// beat) builds no view; every real change a tick brings, and every tick while
// something runs, does.

#include "ui/update/quiet_tick.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <thread>

#include "base/testing/test_time.h"
#include "ui/effects/loop_test_fixture.h"
#include "ui/runtime/midi_test_sequencer.h"
#include "ui/runtime/runtime_waker.h"
#include "ui/update/update.h"

namespace vantrel::ui::update {
namespace {

namespace m = values::message;
namespace midi = core::midi;
using base::Duration;
using base::Instant;
using runtime::testing::TestMidiSequencer;

const midi::MidiPortIdentity PAD{"20:0", "Pad:Pad MIDI 1 20:0"};

struct Window {
    effects::testing::LoopShell fx;
    std::unique_ptr<shell::IcedShell> shell = fx.build();
    effects::LoopState loop;
    base::ManualClock clock{Instant::from_offset(Duration::from_secs(100))};
    runtime::RuntimeWaker waker;
    std::shared_ptr<TestMidiSequencer> seq;

    Window() { loop.window_focused = true; }
    // A sequencer on this machine (none otherwise: nothing is ever probed).
    void with_sequencer(std::vector<midi::MidiPortIdentity> ports) {
        seq = std::make_shared<TestMidiSequencer>(std::move(ports));
        shell->midi = runtime::IcedMidiRuntime(seq, clock.now(), nullptr);
    }
    // One tick; true when it changed what the window shows.
    bool tick(values::TickCause cause) {
        (void)update::update(*shell, loop, m::Tick{cause}, {&clock, &waker, nullptr});
        return !loop.shown_unchanged;
    }
    // The deadline tick that launches the reconnect, then the wake ticks
    // until its outcome is settled; true when any of them was shown.
    bool attempt() {
        bool shown = tick(values::TickCause::Deadline);
        const auto deadline = vantrel::testing::deadline(std::chrono::seconds(10));
        while (shell->midi.probe_in_flight() && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            shown |= tick(values::TickCause::Wake);
        }
        EXPECT_FALSE(shell->midi.probe_in_flight()) << "the probe never answered";
        return shown;
    }
};

TEST(QuietTicks, OnlyTicksThatChangeWhatIsShownBuildTheView) {
    struct Case {
        const char* name;
        std::function<void(Window&)> before;  // the machine, before the first attempt
        std::function<void(Window&)> change;  // what happens before the second one
        bool shown;
    };
    auto nothing = [](Window&) {};
    const std::vector<Case> cases = {
        {"no sequencer", nothing, nothing, false},
        {"a reconnect that finds no port", [](Window& w) { w.with_sequencer({}); }, nothing, false},
        {"a reconnect that fails",
         [](Window& w) {
             w.with_sequencer({});
             w.seq->fail_connects("could not open the ALSA sequencer: No such file or directory");
         },
         nothing, false},
        {"a reconnect that finds a pad", [](Window& w) { w.with_sequencer({}); },
         [](Window& w) { w.seq->set_ports({PAD}); }, true},
        {"a mapping bound since the last tick", [](Window& w) { w.with_sequencer({}); },
         [](Window& w) {
             w.shell->midi_mappings.bind(core::app::ControlTarget::crossfader(),
                                         midi::MidiBinding::cc(0, 7));
         },
         true},
        {"a reconnect beside the lifecycle details, which show it",
         [](Window& w) { w.with_sequencer({}); },
         [](Window& w) { w.shell->chrome.lifecycle_details_shown = true; }, true},
        {"a tick that brings an action", nothing,
         [](Window& w) {
             w.loop.midi_tick = [](Instant) {
                 return std::vector<core::app::AppAction>{core::app::action::SetCrossfader{0.3f}};
             };
         },
         true},
        {"a layer that holds a clip", nothing,
         [](Window& w) { w.shell->model.layers[0].video_path = "/media/clip.mp4"; }, true},
        {"the output on", nothing, [](Window& w) { w.shell->ui.output.enabled = true; }, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Window w;
        c.before(w);
        // The first attempt publishes the status it finds; the one measured
        // comes a reconnect interval and a beat later.
        w.attempt();
        c.change(w);
        w.clock.advance(runtime::MIDI_PROBE_INTERVAL + Duration::from_millis(500));
        EXPECT_EQ(w.attempt(), c.shown);
        if (w.seq) {
            EXPECT_EQ(w.seq->connects(), 2);
        }
    }
}

// The watch reads the beat display's clock, not the beat a tick computed: a
// tempo change moves the display, though no view-model record differs.
TEST(QuietTicks, ATempoThatMovesTheBeatDisplayIsShown) {
    Window w;
    w.attempt();
    const auto watch = QuietTickWatch::begin(*w.shell, w.loop, w.clock.now());
    ASSERT_TRUE(watch.has_value());
    EXPECT_TRUE(watch->unchanged(*w.shell));
    w.shell->tempo.pause(w.clock.now());
    EXPECT_FALSE(watch->unchanged(*w.shell));
}

}  // namespace
}  // namespace vantrel::ui::update
