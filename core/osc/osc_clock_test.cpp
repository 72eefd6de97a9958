/*
 * Runs the OSC receiver against real UDP traffic on loopback, and its queue on its own. Most tests
 * start a receiver through start_and_settle, which waits for the worker's one startup report and
 * so learns the port the system picked, then send with oscsend or a LoopbackSocket and poll
 * drain() until messages turn up. The worker fills the queue while the test empties it, so
 * arrivals are awaited through eventually() rather than checked at once. The queue test has no
 * thread or socket: it pushes and takes directly, which makes its counts exact.
 */
#include "core/osc/osc_clock.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "core/midi/runtime_policy.h"
#include "core/osc/osc_test_support.h"

namespace vantrel::core::osc {
namespace {

using namespace testing;
using namespace clock_message;
using app::ControlTarget;

// The tests poll the queue themselves, so waking a caller has nothing to do here; the hook still
// gets a callable that does nothing.
OscClockHooks quiet_hooks() {
    OscClockHooks h;
    h.wake = [] {};
    return h;
}

// Starts a receiver and waits for its bind report.
std::pair<std::unique_ptr<OscClock>, OscStartup> start_and_settle(uint16_t port,
                                                                  OscWorkerHandle previous = {}) {
    // A handle from an earlier receiver is moved in, so that the new one can wait for the old
    // thread before it binds the same port.
    auto clock = OscClock::start(port, false, std::move(previous), quiet_hooks());
    std::optional<OscStartup> startup;
    // take_startup() hands the report over once, so the poll has to store it in the same
    // expression that tests it; a second call after the wait would find nothing.
    eventually([&] { return (startup = clock->take_startup()).has_value(); });
    EXPECT_TRUE(startup.has_value());
    EXPECT_FALSE(clock->take_startup().has_value()) << "reported once";
    // On a timeout the text stands in for a report. A test that then asks for OscBound fails with
    // an exception instead of reading an empty optional.
    return {std::move(clock), startup.value_or(std::string("no report"))};
}

// Gathers across polls, because messages may arrive in several batches. Whole batches are kept, so
// the result can be longer than count, and after a timeout it can be shorter; callers therefore
// check the size before they index.
std::vector<OscReceivedMessage> drain_until(OscClock& clock, size_t count) {
    std::vector<OscReceivedMessage> got;
    eventually([&] {
        for (auto& m : clock.drain()) got.push_back(std::move(m));
        return got.size() >= count;
    });
    return got;
}

TEST(OscReceiver, OscsendDrivesTheShowThroughTheAddressTable) {
    // Port 0 lets the system choose a free port, so tests don't collide with each other or with a
    // running show.
    auto [clock, startup] = start_and_settle(0);
    const auto& bound = std::get<OscBound>(startup);
    EXPECT_EQ(bound.local_ip, (Ipv4{127, 0, 0, 1}));
    EXPECT_FALSE(bound.lan_address.has_value());
    const uint16_t port = bound.local_port;
    ASSERT_NE(port, 0);

    struct Case {
        std::string args;
        // Stays empty for tempo and transport messages, which skip the control_event step below
        // and so have no action to compare.
        std::optional<app::AppAction> action;  // for controls
        OscClockMessage message;
    };
    namespace a = app::action;
    // Numbers in an address count from 1, indices in the code from 0: /control/clip/1/2 is layer
    // 0, slot 1. The cases also send different argument types (T, f and i), and T and i 1 both
    // have to arrive as 1.0.
    const std::vector<Case> cases = {
        {"/control/clip/1/2 T", a::TriggerClipSlot{base::LayerIndex(0), app::SlotIndex(1)},
         Control{ControlTarget::clip_slot_trigger(base::LayerIndex(0), 1), 1.0f}},
        {"/control/crossfader f 0.25", a::SetCrossfader{0.25f},
         Control{ControlTarget::crossfader(), 0.25f}},
        {"/tempo f 128", std::nullopt, Tempo{128.0f}},
        {"/control/output/blackout i 1", a::ToggleOutputBlackout{},
         Control{ControlTarget::plain(ControlTarget::Kind::OutputBlackout), 1.0f}},
        {"/transport/stop", std::nullopt, Transport{false}},
    };
    // Each message is drained before the next is sent, so got[0] belongs to the case at hand and a
    // stray extra message shows up as a wrong size.
    for (const auto& c : cases) {
        ASSERT_EQ(run(fmt::format("oscsend 127.0.0.1 {} {}", port, c.args)), 0) << c.args;
        const auto got = drain_until(*clock, 1);
        ASSERT_EQ(got.size(), 1u) << c.args;
        EXPECT_EQ(got[0].message, c.message) << c.args;
        EXPECT_EQ(got[0].sender, (Ipv4{127, 0, 0, 1}));
        if (const auto* control = std::get_if<Control>(&got[0].message)) {
            // A control takes two more steps after the queue: the receiver turns it into a mapped
            // event, and the MIDI code turns that into the app action. Checking the end result
            // covers both.
            auto event = clock->control_event(control->target, control->value, 2);
            ASSERT_TRUE(event.has_value()) << c.args;
            EXPECT_EQ(midi::midi_target_action(event->target, event->value), c.action) << c.args;
        }
    }
    // Not a /control address at all, and an unknown one: nothing queued.
    ASSERT_EQ(run(fmt::format("oscsend 127.0.0.1 {} /control/crossfader s hello", port)), 0);
    // The beat is queued and serves as a marker. It is sent after the crossfader message with a
    // string argument, so if that one had been queued, it would be first in the drain and the beat
    // would not be alone.
    ASSERT_EQ(run(fmt::format("oscsend 127.0.0.1 {} /beat", port)), 0);
    const auto got = drain_until(*clock, 1);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].message, OscClockMessage(Beat{}));
}

TEST(OscReceiver, AHeldPortIsReportedAndARestartRebindsWithoutTheCallerJoining) {
    LoopbackSocket holder;
    // The holder keeps its socket open for the whole test, so this bind must fail. The startup
    // report then carries the error text instead of an OscBound.
    auto [held, failure] = start_and_settle(holder.port);
    EXPECT_EQ(failure, OscStartup(fmt::format("Port {} is in use.", holder.port)));

    auto [first, bound] = start_and_settle(0);
    const uint16_t port = std::get<OscBound>(bound).local_port;
    // The successor takes the handle and joins the old thread itself.
    OscWorkerHandle handle = first->stop();
    // An empty handle would leave the successor nothing to join, and the rebind below would no
    // longer test the handover.
    ASSERT_TRUE(handle);
    auto [second, rebound] = start_and_settle(port, std::move(handle));
    // The error text is read only if the assertion fails, which is when the report holds a string.
    ASSERT_TRUE(std::holds_alternative<OscBound>(rebound)) << std::get<std::string>(rebound);
    EXPECT_EQ(std::get<OscBound>(rebound).local_port, port);
    // The first receiver has already given up its thread. Destroying it now must not disturb the
    // second, which is why the message is sent afterwards.
    first.reset();
    LoopbackSocket sender;
    sender.send_to(port, encode_float_message("/control/crossfader", 1.0f));
    EXPECT_EQ(drain_until(*second, 1).size(), 1u);
}

TEST(OscReceiver, AFloodIsDroppedAtTheQueueAndEachDrainStaysBounded) {
    auto [clock, startup] = start_and_settle(0);
    const uint16_t port = std::get<OscBound>(startup).local_port;
    LoopbackSocket sender;
    const auto one = encode_float_message("/control/crossfader", 0.5f);
    // Ten messages a datagram, so what the kernel buffers overfills the queue.
    const auto datagram = bundle(std::vector(10, one));
    for (int i = 0; i < 100'000; ++i) sender.send_to(port, datagram);
    // A million messages against a queue of 512: it fills and stays full.
    EXPECT_TRUE(eventually([&] { return clock->pending() == QUEUE_CAPACITY; }));
    size_t largest = 0, most_pending = 0;
    for (;;) {
        // Read before the drain, which would lower it. The worker refills the queue from the
        // kernel's buffer between drains, so the loop goes on until a batch comes back empty.
        most_pending = std::max(most_pending, clock->pending());
        const auto batch = clock->drain();
        if (batch.empty()) break;
        largest = std::max(largest, batch.size());
    }
    EXPECT_EQ(most_pending, QUEUE_CAPACITY);
    // Equality shows both halves: no batch went over the limit, and the limit was what cut at
    // least one of them short.
    EXPECT_EQ(largest, DRAIN_LIMIT);
    // Still alive after the flood: a later message arrives, behind whatever the
    // kernel still held (sent again while the kernel may drop it for a full buffer).
    const Control later{ControlTarget::clip_scene_trigger(2), 1.0f};
    EXPECT_TRUE(eventually([&] {
        sender.send_to(port, encode_float_message("/control/scene/3", 1.0f));
        for (const auto& m : clock->drain()) {
            if (m.message == OscClockMessage(later)) return true;
        }
        return false;
    }));
}

// Senders are told apart by address and port: one that fills the queue gives
// way, message by message, to the others until they hold as many.
TEST(OscQueueShares, AFullQueueTakesFromItsLargestHolder) {
    OscQueue queue;
    const Ipv4 local{127, 0, 0, 1};
    // The value marks the sender, since all messages share one address: 0.0 for the flood, 0.5 for
    // the controller, 1.0 for the third.
    const auto message = [&](float v) {
        return OscReceivedMessage{Control{ControlTarget::crossfader(), v}, base::Instant::now(),
                                  local};
    };
    constexpr uint16_t FLOOD = 40000, CONTROLLER = 40001, OTHER = 40002;
    for (size_t i = 0; i < QUEUE_CAPACITY; ++i)
        ASSERT_EQ(queue.try_push(message(0.0f), FLOOD), OscQueue::Push::Queued);
    // The flood is itself the largest holder, so there is nobody it could take a place from.
    EXPECT_EQ(queue.try_push(message(0.0f), FLOOD), OscQueue::Push::Full);
    EXPECT_EQ(queue.try_push(message(0.5f), CONTROLLER), OscQueue::Push::Displaced);
    EXPECT_EQ(queue.try_push(message(0.0f), FLOOD), OscQueue::Push::Full);
    // The controller may take up to an even share, no further.
    size_t taken = 1;
    while (queue.try_push(message(0.5f), CONTROLLER) == OscQueue::Push::Displaced) ++taken;
    // The count starts at 1 for the displaced push above. With 512 places the controller gains 255
    // more and stops at 256 against 256, where it no longer holds less than the flood.
    EXPECT_EQ(taken, QUEUE_CAPACITY / 2);
    EXPECT_EQ(queue.try_push(message(1.0f), OTHER), OscQueue::Push::Displaced);
    // A displaced push swaps one message for another, so the total stays at the capacity.
    EXPECT_EQ(queue.size(), QUEUE_CAPACITY);
    // The flood's survivors come out first, then the others in their order.
    const auto out = queue.take(QUEUE_CAPACITY);
    ASSERT_EQ(out.size(), QUEUE_CAPACITY);
    const auto value = [](const OscReceivedMessage& m) {
        return std::get<Control>(m.message).value;
    };
    EXPECT_EQ(value(out.front()), 0.0f);
    EXPECT_EQ(value(out[QUEUE_CAPACITY - 2]), 0.5f);
    EXPECT_EQ(value(out.back()), 1.0f);
    // Drained, every sender starts again from nothing.
    EXPECT_EQ(queue.try_push(message(0.0f), FLOOD), OscQueue::Push::Queued);
}

TEST(OscReceiver, TheOscLatchIsItsOwnAndScalesToTheTargetRange) {
    auto [clock, startup] = start_and_settle(0);
    const auto contrast =
        ControlTarget::layer_target(ControlTarget::Kind::LayerContrast, base::LayerIndex(0));
    // The incoming 1.0 is the top of the 0..1 range and becomes 3.0, the top of the contrast
    // range.
    EXPECT_EQ(clock->control_event(contrast, 1.0f, 1), (midi::MidiMappedEvent{contrast, 3.0f}));
    EXPECT_EQ(clock->control_event(contrast, std::numeric_limits<float>::quiet_NaN(), 1),
              std::nullopt);
    const auto scene = ControlTarget::clip_scene_trigger(0);
    // The first press fires and leaves this target latched. No release is sent, so the repeat at
    // the end must give nothing, even though another receiver accepted the same press in between.
    EXPECT_TRUE(clock->control_event(scene, 1.0f, 1));
    auto [other, other_startup] = start_and_settle(0);
    EXPECT_TRUE(other->control_event(scene, 1.0f, 1)) << "a new receiver starts released";
    EXPECT_FALSE(clock->control_event(scene, 1.0f, 1));
}

}  // namespace
}  // namespace vantrel::core::osc
