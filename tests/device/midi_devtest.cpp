// The ALSA sequencer with snd-virmidi: what a controller sends on the raw MIDI
// side of "VirMIDI 0-0" reaches a sequencer client of ours subscribed to it,
// and what we send to that port (controller lights) comes out as raw bytes.
// Then the program's own MIDI input and controller output on the real
// sequencer, with a test client playing the controller.

#include "tests/device/require_device.h"

#include "core/midi/alsa/alsa_handles.h"
#include "core/midi/alsa/alsa_sequencer.h"
#include "ui/runtime/iced_midi_runtime.h"

#include <alsa/asoundlib.h>
#include <gtest/gtest.h>

#include <poll.h>
#include <unistd.h>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>
#include <thread>
#include <vector>
#include "base/testing/test_time.h"

namespace {

// These two names address the two ends of one virtual card. find_port compares the first with
// sequencer port names, and the second opens the raw MIDI side. Bytes written to the raw side come
// out as events on the port, and events sent to the port come out as raw bytes, so a test can hold
// both ends of the path.
constexpr const char* kVirmidiPort = "VirMIDI 0-0";
constexpr const char* kVirmidiRaw = "hw:VirMIDI,0";
// Bounds a single wait, not a whole test. Program::settle and the unplug loop use it as a count of
// passes with a 1 ms sleep in each, so there the real time can exceed five seconds.
constexpr int kWaitMs = 5000;

using vantrel::core::midi::alsa::Seq;
// unique_ptr does not call its deleter on a null pointer, so a Rawmidi left empty by a failed open
// closes nothing.
struct RawmidiClose {
    void operator()(snd_rawmidi_t* r) const { snd_rawmidi_close(r); }
};
using Rawmidi = std::unique_ptr<snd_rawmidi_t, RawmidiClose>;

// Each call makes a separate sequencer client. Non-blocking mode matters to the readers below: an
// empty queue makes snd_seq_event_input return an error at once, and they then poll with their own
// time limit. A failed open gives an empty Seq, which callers have to check.
Seq open_seq() {
    snd_seq_t* s = nullptr;
    if (snd_seq_open(&s, "default", SND_SEQ_OPEN_DUPLEX, SND_SEQ_NONBLOCK) < 0) return {};
    snd_seq_set_client_name(s, "vantrel device test");
    return Seq(s);
}

// Walks every client and its ports and returns the first port whose whole name equals `name`, or
// nullopt when none does.
std::optional<snd_seq_addr_t> find_port(snd_seq_t* seq, std::string_view name) {
    snd_seq_client_info_t* client;
    snd_seq_port_info_t* port;
    // The alloca macros take stack memory that is gone when this function returns, so the address
    // found below is returned by value and not as a pointer into it.
    snd_seq_client_info_alloca(&client);
    snd_seq_port_info_alloca(&port);
    // The query looks for the next client above the stored number, so -1 makes the walk start with
    // client 0.
    snd_seq_client_info_set_client(client, -1);
    while (snd_seq_query_next_client(seq, client) >= 0) {
        snd_seq_port_info_set_client(port, snd_seq_client_info_get_client(client));
        // The port number has to go back to -1 for each client. Otherwise the search in the next
        // client would begin after the last port number of the one before.
        snd_seq_port_info_set_port(port, -1);
        while (snd_seq_query_next_port(seq, port) >= 0) {
            if (name == snd_seq_port_info_get_name(port)) return *snd_seq_port_info_get_addr(port);
        }
    }
    return std::nullopt;
}

// A client of ours with one port subscribed to (or, for `out`, subscribed by)
// the sequencer port named `name`.
struct Subscribed {
    // Owns the client. Closing it also removes its port and the subscription, so an object going
    // out of scope is all the cleanup a test needs. An empty seq means the setup failed.
    Seq seq;
    int port = -1;
};
enum class Direction { From, To };
// The checks here are EXPECT because gtest's ASSERT can only be used in functions returning void.
// Each failure is recorded and gives a result with an empty seq, so callers assert on seq before
// they go on.
Subscribed subscribe_port(const char* name, Direction direction) {
    Subscribed s{open_seq()};
    EXPECT_TRUE(s.seq);
    if (!s.seq) return s;
    const auto target = find_port(s.seq.get(), name);
    EXPECT_TRUE(target) << "no sequencer port named " << name;
    if (!target) return {};
    const bool from = direction == Direction::From;
    // Capabilities say what other clients may do with this port. To hear the target, our port must
    // be writable by others, hence WRITE with SUBS_WRITE; to send to it, our port must be
    // readable, hence READ with SUBS_READ.
    s.port = snd_seq_create_simple_port(s.seq.get(), from ? "in" : "out",
                                        from ? SND_SEQ_PORT_CAP_WRITE | SND_SEQ_PORT_CAP_SUBS_WRITE
                                             : SND_SEQ_PORT_CAP_READ | SND_SEQ_PORT_CAP_SUBS_READ,
                                        SND_SEQ_PORT_TYPE_APPLICATION);
    EXPECT_GE(s.port, 0);
    const int linked = from
                           ? snd_seq_connect_from(s.seq.get(), s.port, target->client, target->port)
                           : snd_seq_connect_to(s.seq.get(), s.port, target->client, target->port);
    EXPECT_EQ(linked, 0);
    // Returning an empty value here also closes the client that was opened, so no half-connected
    // port stays behind.
    if (s.port < 0 || linked != 0) return {};
    return s;
}

// What a received event says, in one comparable shape.
struct Heard {
    // Holds the ALSA event type, not the MIDI status byte. The channel counts from 0.
    int type;
    int channel;
    int a;  // note or controller number
    int b;  // velocity or value
    bool operator==(const Heard&) const = default;
};

// Returns the first note or controller event, or nullopt once the time is up. Events of other
// types are dropped.
std::optional<Heard> next_event(snd_seq_t* seq, int timeout_ms) {
    const auto deadline = vantrel::testing::deadline(std::chrono::milliseconds(timeout_ms));
    while (true) {
        snd_seq_event_t* ev = nullptr;
        // Reading comes before polling because the library fetches events in batches into its own
        // buffer. The descriptors tell only of what still waits in the kernel, so polling first
        // could sleep while an event is already here.
        if (snd_seq_event_input(seq, &ev) >= 0 && ev) {
            switch (ev->type) {
                case SND_SEQ_EVENT_NOTEON:
                case SND_SEQ_EVENT_NOTEOFF:
                    return Heard{ev->type, ev->data.note.channel, ev->data.note.note,
                                 ev->data.note.velocity};
                case SND_SEQ_EVENT_CONTROLLER:
                    return Heard{ev->type, ev->data.control.channel,
                                 static_cast<int>(ev->data.control.param), ev->data.control.value};
                default:
                    // Inside the switch, continue acts on the while loop: the next event is read
                    // at once, without a poll between.
                    continue;  // port announcements and the like
            }
        }
        // The remainder is cut to whole milliseconds, so with less than 1 ms left it is 0 and the
        // wait ends.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                              deadline - std::chrono::steady_clock::now())
                              .count();
        if (left <= 0) return std::nullopt;
        pollfd fds[4];
        const int n = snd_seq_poll_descriptors(seq, fds, 4, POLLIN);
        poll(fds, n, static_cast<int>(left));
    }
}

// May return fewer bytes than wanted when time runs out, or more, since a read takes up to 64 at
// once. Callers compare the whole vector, so surplus bytes fail a test as missing ones do.
std::vector<unsigned char> read_raw(snd_rawmidi_t* in, size_t want, int timeout_ms) {
    std::vector<unsigned char> got;
    const auto deadline = vantrel::testing::deadline(std::chrono::milliseconds(timeout_ms));
    while (got.size() < want && std::chrono::steady_clock::now() < deadline) {
        pollfd fds[4];
        const int n = snd_rawmidi_poll_descriptors(in, fds, 4);
        // The short poll brings the loop back to its deadline check at least about every 100 ms.
        // The read after it also runs when the poll timed out; on a non-blocking handle it then
        // returns a negative value, which is ignored.
        poll(fds, n, 100);
        unsigned char buf[64];
        const ssize_t r = snd_rawmidi_read(in, buf, sizeof buf);
        if (r > 0) got.insert(got.end(), buf, buf + r);
    }
    return got;
}

TEST(VirmidiSequencer, RawBytesFromTheControllerReachOurSubscribedClient) {
    VANTREL_REQUIRE_DEVICE("/dev/snd/seq");
    struct Case {
        const char* what;
        std::vector<unsigned char> bytes;
        Heard expected;
    };
    // The high half of the status byte gives the kind of message and the low half the channel from
    // 0. So 0x99 is a note on with channel 9, which people call channel 10, and 0x83 is a note off
    // on channel 3.
    const Case cases[] = {
        {"note on", {0x90, 60, 100}, {SND_SEQ_EVENT_NOTEON, 0, 60, 100}},
        {"note on, channel 10", {0x99, 36, 127}, {SND_SEQ_EVENT_NOTEON, 9, 36, 127}},
        {"note off", {0x83, 64, 0}, {SND_SEQ_EVENT_NOTEOFF, 3, 64, 0}},
        {"control change", {0xB1, 7, 99}, {SND_SEQ_EVENT_CONTROLLER, 1, 7, 99}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The subscription must exist before the bytes are written, because the sequencer hands an
        // event only to those subscribed at that moment. A new client for each case also means no
        // event of an earlier case can be waiting in its queue.
        Subscribed in = subscribe_port(kVirmidiPort, Direction::From);
        ASSERT_TRUE(in.seq);

        snd_rawmidi_t* raw = nullptr;
        // The null first argument leaves the input side closed. Mode 0 is blocking, so the write
        // below can be expected to take the whole message.
        ASSERT_EQ(snd_rawmidi_open(nullptr, &raw, kVirmidiRaw, 0), 0);
        Rawmidi controller(raw);
        ASSERT_EQ(snd_rawmidi_write(controller.get(), c.bytes.data(), c.bytes.size()),
                  static_cast<ssize_t>(c.bytes.size()));
        snd_rawmidi_drain(controller.get());

        const auto heard = next_event(in.seq.get(), kWaitMs);
        ASSERT_TRUE(heard) << "nothing arrived within " << kWaitMs << " ms";
        EXPECT_EQ(*heard, c.expected);
    }
}

TEST(VirmidiSequencer, EventsWeSendComeOutAsRawBytesForControllerLights) {
    VANTREL_REQUIRE_DEVICE("/dev/snd/seq");
    struct Case {
        const char* what;
        bool note;  // else a controller
        int channel, a, b;
        std::vector<unsigned char> expected;
    };
    // The expected status byte is the kind joined with the channel: a note on for channel 5 is
    // 0x90 | 5 = 0x95, and a controller for channel 2 is 0xB0 | 2 = 0xB2.
    const Case cases[] = {
        {"pad light on", true, 0, 0x10, 127, {0x90, 0x10, 0x7F}},
        {"pad light colour on channel 6", true, 5, 0x24, 0x05, {0x95, 0x24, 0x05}},
        {"ring light", false, 2, 20, 64, {0xB2, 20, 64}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Subscribed out = subscribe_port(kVirmidiPort, Direction::To);
        ASSERT_TRUE(out.seq);
        const int port = out.port;

        snd_rawmidi_t* raw = nullptr;
        // Non-blocking mode is what lets the arming read below return -EAGAIN on an empty input; a
        // blocking handle would wait there for a byte that has not been sent yet.
        ASSERT_EQ(snd_rawmidi_open(&raw, nullptr, kVirmidiRaw, SND_RAWMIDI_NONBLOCK), 0);
        Rawmidi controller(raw);
        // The driver drops what arrives for an input nobody has read or polled
        // yet: the first read arms it, as a controller's reader would.
        unsigned char none;
        ASSERT_EQ(snd_rawmidi_read(controller.get(), &none, 1), -EAGAIN);

        snd_seq_event_t ev;
        snd_seq_ev_clear(&ev);
        snd_seq_ev_set_source(&ev, port);
        // The event names no destination: it goes to whoever is subscribed to the source port,
        // here the virmidi port linked by subscribe_port. Direct delivery passes by the queues, so
        // no running queue or timestamp is needed.
        snd_seq_ev_set_subs(&ev);
        snd_seq_ev_set_direct(&ev);
        if (c.note) {
            snd_seq_ev_set_noteon(&ev, c.channel, c.a, c.b);
        } else {
            snd_seq_ev_set_controller(&ev, c.channel, c.a, c.b);
        }
        // This call skips the library's output buffer, so no drain has to follow.
        ASSERT_GE(snd_seq_event_output_direct(out.seq.get(), &ev), 0);

        EXPECT_EQ(read_raw(controller.get(), c.expected.size(), kWaitMs), c.expected);
    }
}

// --- the program's MIDI on the real sequencer ------------------------------

namespace midi = vantrel::core::midi;
namespace app = vantrel::core::app;
using vantrel::base::Duration;
using vantrel::base::Instant;
using vantrel::base::LayerIndex;
using vantrel::ui::runtime::IcedMidiRuntime;
using vantrel::ui::values::MidiStatus;

// The control window's MIDI runtime over the ALSA sequencer, driven the way
// the update cycle drives it.
struct Program {
    IcedMidiRuntime runtime{midi::alsa::alsa_midi_sequencer(), Instant::now(), nullptr};
    MidiStatus status;
    midi::MidiMappings mappings;
    // The time the runtime is told. It stands still until a test adds to it, so two seconds can
    // pass for the runtime without waiting, while the wait loops here use the real clock.
    Instant now = Instant::now();

    // Update cycles until the probe in flight is settled.
    void settle() {
        // The first call lets the runtime start a probe if it wants one; the calls in the loop
        // give it the chance to take the result. All of them pass the same `now`, so no time
        // passes for the runtime meanwhile.
        runtime.refresh_midi_connection(status, mappings, now);
        for (int i = 0; i < kWaitMs && runtime.probe_in_flight(); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            runtime.refresh_midi_connection(status, mappings, now);
        }
        // A failed ASSERT leaves only this method and not the test that called it, so tests check
        // the connection themselves after settling.
        ASSERT_FALSE(runtime.probe_in_flight()) << "the probe did not end";
    }
    // Ticks until `done` holds for what the ticks produced, or the wait ends.
    std::vector<app::AppAction> tick_until(
        const std::function<bool(const std::vector<app::AppAction>&)>& done) {
        std::vector<app::AppAction> all;
        const auto deadline = vantrel::testing::deadline(std::chrono::milliseconds(kWaitMs));
        while (std::chrono::steady_clock::now() < deadline) {
            auto got = runtime.process_midi_messages(4, mappings, status);
            EXPECT_LE(got.size(), midi::MIDI_DRAIN_PER_TICK);
            all.insert(all.end(), got.begin(), got.end());
            // `done` sees everything gathered so far and is asked after each tick, even one that
            // produced nothing. That lets a caller wait for a change elsewhere, such as a finished
            // learn, while the list stays empty.
            if (done(all)) break;
            // Sleeps only when no input is pending, so a backlog is drained without pauses.
            if (!runtime.has_pending_input())
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return all;
    }
    // Ticks until the queue has been quiet for a while.
    std::vector<app::AppAction> tick_until_quiet() {
        std::vector<app::AppAction> all;
        int quiet = 0;
        // Quiet means 500 ticks in a row with no action and nothing pending, which at 2 ms each is
        // at least one second. Any action or pending input starts the count again, and there is no
        // other time limit.
        while (quiet < 500) {
            auto got = runtime.process_midi_messages(4, mappings, status);
            all.insert(all.end(), got.begin(), got.end());
            quiet = runtime.has_pending_input() || !got.empty() ? 0 : quiet + 1;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return all;
    }
};

struct Controller {
    Rawmidi raw;
    // On a failed open the failure is recorded and `raw` stays empty.
    static Controller open() {
        snd_rawmidi_t* r = nullptr;
        EXPECT_EQ(snd_rawmidi_open(nullptr, &r, kVirmidiRaw, 0), 0);
        return {Rawmidi(r)};
    }
    // The handle is blocking, so a long message waits for room in the driver's buffer instead of
    // being cut short. The drain then waits for the buffered bytes to go out.
    void play(const std::vector<unsigned char>& bytes) {
        ASSERT_EQ(snd_rawmidi_write(raw.get(), bytes.data(), bytes.size()),
                  static_cast<ssize_t>(bytes.size()));
        snd_rawmidi_drain(raw.get());
    }
};

const app::AppAction LAUNCH_0_3 = app::action::TriggerClipSlot{LayerIndex(0), app::SlotIndex(3)};

TEST(ProgramMidi, ALearnedPadOnVirmidiLaunchesItsCell) {
    VANTREL_REQUIRE_DEVICE("/dev/snd/seq");
    Program p;
    p.settle();
    ASSERT_TRUE(p.runtime.has_midi_connection()) << p.status.status_label;
    EXPECT_NE(p.status.status_label.find("mapped"), std::string::npos);
    Controller pad = Controller::open();
    ASSERT_TRUE(pad.raw);

    p.mappings.start_learn(vantrel::core::app::ControlTarget::clip_slot_trigger(LayerIndex(0), 3));
    pad.play({0x99, 36, 100});
    // The press that teaches the binding must not launch anything itself, so the list has to be
    // empty when the learn target clears.
    EXPECT_TRUE(p.tick_until([&](const auto&) { return !p.mappings.learn_target(); }).empty());
    EXPECT_EQ(p.mappings.get_binding_for(
                  vantrel::core::app::ControlTarget::clip_slot_trigger(LayerIndex(0), 3)),
              midi::MidiBinding::note(9, 36));
    // The release comes first and must give no action of its own; the second press, at velocity
    // 110, is the one that launches.
    pad.play({0x89, 36, 0, 0x99, 36, 110});
    const auto launched = p.tick_until([](const auto& a) { return !a.empty(); });
    EXPECT_EQ(launched, std::vector<app::AppAction>{LAUNCH_0_3});
    // The label counts channels from 1, so channel 9 of the binding shows as ch10.
    EXPECT_EQ(p.status.activity_label, "Note On ch10 note 36 vel 110");
}

TEST(ProgramMidi, BadInputOnTheWireNeitherCrashesNorStalls) {
    VANTREL_REQUIRE_DEVICE("/dev/snd/seq");
    Program p;
    p.settle();
    ASSERT_TRUE(p.runtime.has_midi_connection());
    p.mappings.bind(vantrel::core::app::ControlTarget::crossfader(), midi::MidiBinding::cc(0, 1));
    // Spreads one note number over 16 channels and 16 different cells: channel 6 goes to layer 6 %
    // 4 = 2, slot 6 / 4 = 1. A message read with the wrong channel would therefore launch the
    // wrong cell.
    for (uint8_t ch = 0; ch < 16; ++ch)
        p.mappings.bind(
            vantrel::core::app::ControlTarget::clip_slot_trigger(LayerIndex(ch % 4), ch / 4),
            midi::MidiBinding::note(ch, 60));
    Controller pad = Controller::open();
    std::vector<unsigned char> wire;
    // A SysEx far longer than any buffer, then running status, a note on
    // with velocity 0, clock and active sensing between the notes.
    wire.push_back(0xF0);
    wire.insert(wire.end(), 20000, 0x11);
    wire.push_back(0xF7);
    // The clock byte 0xF8 does not end running status, so "60, 0" after it is still a note on for
    // channel 0. Velocity 0 makes it a release, so of these two notes only the first may launch a
    // cell.
    wire.insert(wire.end(), {0x90, 60, 100, 0xF8, 60, 0, 0xFE});
    // Velocity 1 is the lowest that still counts as a press, so each of the other 15 channels must
    // launch its cell.
    for (uint8_t ch = 1; ch < 16; ++ch) wire.insert(wire.end(), {uint8_t(0x90 | ch), 60, 1});
    wire.insert(wire.end(), {0xB0, 1, 127});
    pad.play(wire);
    const auto actions = p.tick_until_quiet();
    // The comparison is exact and ordered: one launch for each channel in wire order, then the
    // crossfader at 127, which maps to 1.0. A lost, doubled or invented action fails it.
    std::vector<app::AppAction> expected;
    for (uint8_t ch = 0; ch < 16; ++ch)
        expected.push_back(
            app::action::TriggerClipSlot{LayerIndex(ch % 4), app::SlotIndex(ch / 4)});
    expected.push_back(app::action::SetCrossfader{1.0f});
    EXPECT_EQ(actions, expected);
}

TEST(ProgramMidi, ATenThousandControlBurstKeepsItsLastValue) {
    VANTREL_REQUIRE_DEVICE("/dev/snd/seq");
    Program p;
    p.settle();
    ASSERT_TRUE(p.runtime.has_midi_connection());
    p.mappings.bind(vantrel::core::app::ControlTarget::crossfader(), midi::MidiBinding::cc(0, 1));
    Controller pad = Controller::open();
    // A fader moved as fast as a controller sends: 10,000 values within about
    // a second, the last at the top.
    std::vector<app::AppAction> actions;
    for (int chunk = 0; chunk < 100; ++chunk) {
        std::vector<unsigned char> sweep;
        for (int k = 0; k < 100; ++k) {
            // Because i % 127 stops at 126, the value 127 is sent once, as the very last message.
            // Without the special case, message 9999 would carry 93. A final crossfader of 1.0
            // thus proves that the last value got through.
            const int i = chunk * 100 + k;
            sweep.insert(sweep.end(),
                         {0xB0, 1, static_cast<unsigned char>(i == 9999 ? 127 : i % 127)});
        }
        pad.play(sweep);
        // Meanwhile the ticks go on, each draining no more than its share.
        const auto got = p.runtime.process_midi_messages(4, p.mappings, p.status);
        // Up to 100 values are sent between two ticks, yet a tick may give one action at most:
        // values of the same control are merged.
        EXPECT_LE(got.size(), 1u) << "one fader, one action a tick";
        actions.insert(actions.end(), got.begin(), got.end());
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    const auto rest = p.tick_until_quiet();
    actions.insert(actions.end(), rest.begin(), rest.end());
    // Must come before back(), which is undefined on an empty vector.
    ASSERT_FALSE(actions.empty());
    EXPECT_EQ(actions.back(), app::AppAction(app::action::SetCrossfader{1.0f}));
    for (const auto& a : actions)
        EXPECT_TRUE(std::holds_alternative<app::action::SetCrossfader>(a));
}

// A client of the test that stands for a controller: one duplex port whose
// name names the model.
struct FakeController {
    Seq seq;
    int port = -1;
    static FakeController open(const char* client, const char* port_name) {
        FakeController c{open_seq()};
        EXPECT_TRUE(c.seq);
        if (!c.seq) return c;
        snd_seq_set_client_name(c.seq.get(), client);
        // Readable and writable at once, so the program can take the port both as an input and as
        // the place to send lights.
        c.port =
            snd_seq_create_simple_port(c.seq.get(), port_name,
                                       SND_SEQ_PORT_CAP_READ | SND_SEQ_PORT_CAP_SUBS_READ |
                                           SND_SEQ_PORT_CAP_WRITE | SND_SEQ_PORT_CAP_SUBS_WRITE,
                                       SND_SEQ_PORT_TYPE_MIDI_GENERIC | SND_SEQ_PORT_TYPE_HARDWARE);
        EXPECT_GE(c.port, 0);
        return c;
    }
    // Sends on channel 0 to the port's subscribers. With nobody subscribed the note reaches no
    // one, so the program must be connected first.
    void send_note(int note, int velocity) {
        snd_seq_event_t ev;
        snd_seq_ev_clear(&ev);
        snd_seq_ev_set_source(&ev, port);
        snd_seq_ev_set_subs(&ev);
        snd_seq_ev_set_direct(&ev);
        snd_seq_ev_set_noteon(&ev, 0, note, velocity);
        ASSERT_GE(snd_seq_event_output_direct(seq.get(), &ev), 0);
    }
    // Raw MIDI of what arrives, until `want` messages came or the wait ends.
    std::vector<std::vector<unsigned char>> receive(size_t want) {
        std::vector<std::vector<unsigned char>> got;
        snd_midi_event_t* codec = nullptr;
        snd_midi_event_new(256, &codec);
        // Turns off running status in the decoder. Otherwise a message with the same status as the
        // one before would come out without its first byte, and comparing complete messages would
        // fail.
        snd_midi_event_no_status(codec, 1);
        const auto deadline = vantrel::testing::deadline(std::chrono::milliseconds(kWaitMs));
        while (got.size() < want && std::chrono::steady_clock::now() < deadline) {
            snd_seq_event_t* ev = nullptr;
            if (snd_seq_event_input(seq.get(), &ev) >= 0 && ev) {
                unsigned char buf[256];
                snd_midi_event_reset_decode(codec);
                const long n = snd_midi_event_decode(codec, buf, sizeof buf, ev);
                // Events with no MIDI form, such as subscription notices, decode to an error and
                // do not count towards `want`.
                if (n > 0) got.emplace_back(buf, buf + n);
                continue;
            }
            pollfd fds[4];
            const int n = snd_seq_poll_descriptors(seq.get(), fds, 4, POLLIN);
            poll(fds, n, 50);
        }
        snd_midi_event_free(codec);
        return got;
    }
};

TEST(ProgramMidi, ALaunchpadNamedPortGetsItsModeLayoutAndLights) {
    VANTREL_REQUIRE_DEVICE("/dev/snd/seq");
    // Opened before the program, so that the first probe already finds the port.
    FakeController lpx = FakeController::open("Launchpad X", "Launchpad X LPX MIDI");
    ASSERT_TRUE(lpx.seq);
    Program p;
    p.settle();
    ASSERT_TRUE(p.runtime.has_midi_connection());
    EXPECT_EQ(p.status.controller_model, vantrel::core::app::ControllerModel::LaunchpadX);
    ASSERT_TRUE(p.runtime.has_controller_output());
    // The test has bound nothing, so these mappings come from connecting to the recognised model.
    EXPECT_EQ(p.mappings.mapping_count(), 36u);
    // Taking the mode message out of the queue here also makes the next receive start at the first
    // light.
    const auto enter = lpx.receive(1);
    ASSERT_EQ(enter.size(), 1u);
    EXPECT_EQ(enter[0], *midi::enter_sysex(vantrel::core::app::ControllerModel::LaunchpadX));

    app::ClipScenes scenes;
    p.runtime.refresh_controller_lights(scenes, app::SceneIndex(0), 4);
    const auto frame = lpx.receive(midi::LED_FRAME_LEN);
    EXPECT_EQ(frame.size(), midi::LED_FRAME_LEN);
    // The launched cell plays: only its pad changes.
    scenes.scene_mut(app::SceneIndex(0))
        ->slot_mut(app::SlotIndex(0))
        ->set_loaded_on(LayerIndex(0), true);
    p.runtime.refresh_controller_lights(scenes, app::SceneIndex(0), 4);
    // Asks for two messages though one is expected, so receive waits out its full time and would
    // catch a second changed light. This line therefore takes the whole wait when it passes.
    EXPECT_EQ(lpx.receive(2), (std::vector<std::vector<unsigned char>>{{0x90, 81, 21}}));

    // The top-left pad launches layer 1's first cell through the default layout.
    lpx.send_note(81, 127);
    const auto launched = p.tick_until([](const auto& a) { return !a.empty(); });
    EXPECT_EQ(launched, (std::vector<app::AppAction>{
                            app::action::TriggerClipSlot{LayerIndex(0), app::SlotIndex(0)}}));

    // Letting the controller go puts it back in its own mode.
    p.runtime = IcedMidiRuntime(nullptr, Instant::now(), nullptr);
    // Replacing the runtime is enough to send the exit message; no refresh or tick runs in
    // between.
    const auto released = lpx.receive(1);
    ASSERT_EQ(released.size(), 1u);
    EXPECT_EQ(released[0], *midi::exit_sysex(vantrel::core::app::ControllerModel::LaunchpadX));
}

TEST(ProgramMidi, UnpluggingAndPluggingBackNeedsNoRestart) {
    VANTREL_REQUIRE_DEVICE("/dev/snd/seq");
    // Looks for the pad among the ports the runtime is connected to. Having some connection is not
    // enough, since other ports such as virmidi can provide one.
    const auto has_pad = [](const Program& p) {
        const auto* c = p.runtime.controller();
        if (!c) return false;
        const auto names = c->port_names();
        return std::any_of(names.begin(), names.end(), [](const std::string& n) {
            return n.find("Test Pad MIDI 1") != std::string::npos;
        });
    };
    // Held by pointer so the test can choose when the client closes: reset() makes the port vanish
    // from the sequencer as an unplugged device does.
    auto pad =
        std::make_unique<FakeController>(FakeController::open("Test Pad", "Test Pad MIDI 1"));
    Program p;
    p.settle();
    ASSERT_TRUE(has_pad(p)) << p.status.status_label;
    p.mappings.bind(vantrel::core::app::ControlTarget::clip_scene_trigger(1),
                    midi::MidiBinding::note(0, 5));

    pad.reset();  // unplugged
    // Moves the runtime's clock on so that its presence check falls due.
    p.now += Duration::from_secs(2);
    for (int i = 0; i < kWaitMs && p.runtime.has_midi_connection(); ++i) {
        p.runtime.refresh_midi_connection(p.status, p.mappings, p.now);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_FALSE(p.runtime.has_midi_connection());
    // The binding made above is still counted after the loss; the note sent at the end of the test
    // shows that it still works once the pad is back.
    EXPECT_EQ(p.status.status_label, "MIDI disconnected \u2022 1 mapped");
    EXPECT_FALSE(p.status.device_connected);

    pad = std::make_unique<FakeController>(FakeController::open("Test Pad", "Test Pad MIDI 1"));
    // The reconnect may have found the other ports first; the next presence
    // check then sees the pad come back.
    for (int round = 0; round < 4 && !has_pad(p); ++round) {
        p.settle();
        if (has_pad(p)) break;
        p.now += Duration::from_secs(2);
        p.settle();
    }
    ASSERT_TRUE(has_pad(p)) << p.status.status_label;
    EXPECT_TRUE(p.status.device_connected);
    pad->send_note(5, 100);
    EXPECT_EQ(p.tick_until([](const auto& a) { return !a.empty(); }),
              (std::vector<app::AppAction>{app::action::TriggerClipScene{app::SceneIndex(1)}}));
}

// The sequencer's announce port, through the program's watch: an input port
// of another client that comes or goes is news; the program's own
// clients (its probes and its controller output) and ports that are no input
// are not. A negative step is followed by a positive one, and the count must
// rise by exactly one.
TEST(MidiPortWatch, TellsOfOtherClientsInputPortsOnly) {
    VANTREL_REQUIRE_DEVICE("/dev/snd/seq");
    // Atomic so the callback may count from a thread other than the one running the test.
    std::atomic<int> told{0};
    auto watch = midi::alsa::watch_alsa_input_ports([&] { ++told; }, ::getpid());
    ASSERT_TRUE(watch);
    const auto wait_for = [&](const std::function<bool()>& done) {
        const auto deadline = vantrel::testing::deadline(std::chrono::milliseconds(kWaitMs));
        while (!done() && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        return done();
    };
    // Ports that change before the watch runs could be missed, so the steps wait for it. Starting
    // up counts as news itself: the generation is already 1 and the callback has been called.
    ASSERT_TRUE(wait_for([&] { return watch->state() == midi::MidiPortWatch::State::Watching; }));
    EXPECT_EQ(watch->generation(), 1u);
    EXPECT_GE(told.load(), 1);

    // Lives outside the steps because the first one fills it and the last one empties it, so the
    // order of the table matters.
    std::optional<FakeController> pad;
    struct Step {
        const char* what;
        std::function<void()> act;
        bool news;
    };
    const Step steps[] = {
        {"a controller's port comes",
         [&] { pad.emplace(FakeController::open("Test Pad", "Test Pad MIDI 1")); }, true},
        {"the program's probe client comes and goes",
         [&] {
             // Closes at the end of the lambda, so both the coming and the going of this client
             // must pass unnoticed.
             Seq probe = open_seq();
             snd_seq_set_client_name(probe.get(), "vantrel");
         },
         false},
        {"the program's controller output comes",
         [&] { FakeController own = FakeController::open("vantrel-out-1-0", "vantrel-out"); },
         false},
        {"a port nothing can be read from comes",
         [&] {
             // This port can only be written to by others. Without the READ capabilities it is no
             // input for the program.
             Seq sink = open_seq();
             snd_seq_set_client_name(sink.get(), "Sink");
             snd_seq_create_simple_port(sink.get(), "in",
                                        SND_SEQ_PORT_CAP_WRITE | SND_SEQ_PORT_CAP_SUBS_WRITE,
                                        SND_SEQ_PORT_TYPE_APPLICATION);
         },
         false},
        {"the controller goes", [&] { pad.reset(); }, true},
    };
    // A client an earlier test left may still be going away, which is news
    // too: each step below counts from where the marker left the watch.
    const uint64_t at_start = watch->generation();
    FakeController marker = FakeController::open("Marker", "Marker MIDI 1");
    ASSERT_TRUE(wait_for([&] { return watch->generation() > at_start; }));
    bool marker_present = true;
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        const uint64_t before = watch->generation();
        step.act();
        if (step.news) {
            // The count must reach exactly one more than before.
            EXPECT_TRUE(wait_for([&] { return watch->generation() == before + 1; }));
        } else {
            // News of the marker comes after what the step did.
            if (marker_present)
                marker.seq.reset();
            else
                marker = FakeController::open("Marker", "Marker MIDI 1");
            marker_present = !marker_present;
            // Waiting for "at least" ends the wait even if the step wrongly counted too, and the
            // next line then shows it. With a count of 3 before, the marker alone gives 4; a
            // counted step and the marker would give 5.
            EXPECT_TRUE(wait_for([&] { return watch->generation() >= before + 1; }));
            EXPECT_EQ(watch->generation(), before + 1);
        }
    }
}

// The program's runtime on the real sequencer: connected and idle, it asks
// for no tick (no presence check every 2 s); a controller plugged in is news
// at once, and the next look connects it.
TEST(ProgramMidi, AnIdleConnectionWaitsForTheSequencersNews) {
    VANTREL_REQUIRE_DEVICE("/dev/snd/seq");
    Program p;
    const auto deadline = vantrel::testing::deadline(std::chrono::milliseconds(kWaitMs));
    while (!p.runtime.watching_ports() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    ASSERT_TRUE(p.runtime.watching_ports());
    p.settle();
    p.now += Duration::from_secs(2);
    p.settle();  // the look the watch's start asks for
    ASSERT_TRUE(p.runtime.has_midi_connection()) << p.status.status_label;
    // Advancing two seconds each time would make a timed presence check due, so getting nullopt on
    // every round shows that none is scheduled.
    for (int i = 0; i < 3; ++i) {
        p.now += Duration::from_secs(2);
        EXPECT_EQ(p.runtime.tick_need(true, 1, false), std::nullopt);
        p.settle();
    }
    FakeController pad = FakeController::open("Test Pad", "Test Pad MIDI 1");
    const auto told = vantrel::testing::deadline(std::chrono::milliseconds(kWaitMs));
    // The runtime's clock is not moved in this wait, so a tick can be asked for only because the
    // sequencer reported the pad, not because time passed.
    while (!p.runtime.tick_need(true, 1, false) && std::chrono::steady_clock::now() < told)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    const auto need = p.runtime.tick_need(true, 1, false);
    ASSERT_TRUE(need && need->instant()) << "no news of the plugged pad";
    // An instant no later than `now` means the look is due at once, so the settle below can act on
    // it without moving the clock.
    EXPECT_LE(*need->instant(), p.now);
    // Finding the pad returns from the test as passed. Only when three looks have not connected it
    // does control reach the failure at the end.
    for (int round = 0; round < 3; ++round) {
        p.settle();
        const auto* c = p.runtime.controller();
        const auto names = c ? c->port_names() : std::vector<std::string>{};
        if (std::any_of(names.begin(), names.end(), [](const std::string& n) {
                return n.find("Test Pad MIDI 1") != std::string::npos;
            }))
            return;
    }
    ADD_FAILURE() << "the plugged pad was not connected: " << p.status.status_label;
}

}  // namespace
