// The ALSA sequencer with snd-virmidi: what a controller sends on the raw MIDI
// side of "VirMIDI 0-0" reaches a sequencer client of ours subscribed to it,
// and what we send to that port (controller lights) comes out as raw bytes.

#include "tests/device/require_device.h"

#include <alsa/asoundlib.h>
#include <gtest/gtest.h>

#include <poll.h>
#include <chrono>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

namespace {

constexpr const char* kVirmidiPort = "VirMIDI 0-0";
constexpr const char* kVirmidiRaw = "hw:VirMIDI,0";
constexpr int kWaitMs = 5000;

struct SeqClose {
    void operator()(snd_seq_t* s) const { snd_seq_close(s); }
};
using Seq = std::unique_ptr<snd_seq_t, SeqClose>;
struct RawmidiClose {
    void operator()(snd_rawmidi_t* r) const { snd_rawmidi_close(r); }
};
using Rawmidi = std::unique_ptr<snd_rawmidi_t, RawmidiClose>;

Seq open_seq() {
    snd_seq_t* s = nullptr;
    if (snd_seq_open(&s, "default", SND_SEQ_OPEN_DUPLEX, SND_SEQ_NONBLOCK) < 0) return {};
    snd_seq_set_client_name(s, "vantrel device test");
    return Seq(s);
}

std::optional<snd_seq_addr_t> find_port(snd_seq_t* seq, std::string_view name) {
    snd_seq_client_info_t* client;
    snd_seq_port_info_t* port;
    snd_seq_client_info_alloca(&client);
    snd_seq_port_info_alloca(&port);
    snd_seq_client_info_set_client(client, -1);
    while (snd_seq_query_next_client(seq, client) >= 0) {
        snd_seq_port_info_set_client(port, snd_seq_client_info_get_client(client));
        snd_seq_port_info_set_port(port, -1);
        while (snd_seq_query_next_port(seq, port) >= 0) {
            if (name == snd_seq_port_info_get_name(port)) return *snd_seq_port_info_get_addr(port);
        }
    }
    return std::nullopt;
}

// What a received event says, in one comparable shape.
struct Heard {
    int type;
    int channel;
    int a;  // note or controller number
    int b;  // velocity or value
    bool operator==(const Heard&) const = default;
};

std::optional<Heard> next_event(snd_seq_t* seq, int timeout_ms) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (true) {
        snd_seq_event_t* ev = nullptr;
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
                    continue;  // port announcements and the like
            }
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                              deadline - std::chrono::steady_clock::now())
                              .count();
        if (left <= 0) return std::nullopt;
        pollfd fds[4];
        const int n = snd_seq_poll_descriptors(seq, fds, 4, POLLIN);
        poll(fds, n, static_cast<int>(left));
    }
}

std::vector<unsigned char> read_raw(snd_rawmidi_t* in, size_t want, int timeout_ms) {
    std::vector<unsigned char> got;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (got.size() < want && std::chrono::steady_clock::now() < deadline) {
        pollfd fds[4];
        const int n = snd_rawmidi_poll_descriptors(in, fds, 4);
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
    const Case cases[] = {
        {"note on", {0x90, 60, 100}, {SND_SEQ_EVENT_NOTEON, 0, 60, 100}},
        {"note on, channel 10", {0x99, 36, 127}, {SND_SEQ_EVENT_NOTEON, 9, 36, 127}},
        {"note off", {0x83, 64, 0}, {SND_SEQ_EVENT_NOTEOFF, 3, 64, 0}},
        {"control change", {0xB1, 7, 99}, {SND_SEQ_EVENT_CONTROLLER, 1, 7, 99}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Seq seq = open_seq();
        ASSERT_TRUE(seq);
        const auto virmidi = find_port(seq.get(), kVirmidiPort);
        ASSERT_TRUE(virmidi) << "no sequencer port named " << kVirmidiPort;
        const int port = snd_seq_create_simple_port(
            seq.get(), "in", SND_SEQ_PORT_CAP_WRITE | SND_SEQ_PORT_CAP_SUBS_WRITE,
            SND_SEQ_PORT_TYPE_APPLICATION);
        ASSERT_GE(port, 0);
        ASSERT_EQ(snd_seq_connect_from(seq.get(), port, virmidi->client, virmidi->port), 0);

        snd_rawmidi_t* raw = nullptr;
        ASSERT_EQ(snd_rawmidi_open(nullptr, &raw, kVirmidiRaw, 0), 0);
        Rawmidi controller(raw);
        ASSERT_EQ(snd_rawmidi_write(controller.get(), c.bytes.data(), c.bytes.size()),
                  static_cast<ssize_t>(c.bytes.size()));
        snd_rawmidi_drain(controller.get());

        const auto heard = next_event(seq.get(), kWaitMs);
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
    const Case cases[] = {
        {"pad light on", true, 0, 0x10, 127, {0x90, 0x10, 0x7F}},
        {"pad light colour on channel 6", true, 5, 0x24, 0x05, {0x95, 0x24, 0x05}},
        {"ring light", false, 2, 20, 64, {0xB2, 20, 64}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Seq seq = open_seq();
        ASSERT_TRUE(seq);
        const auto virmidi = find_port(seq.get(), kVirmidiPort);
        ASSERT_TRUE(virmidi) << "no sequencer port named " << kVirmidiPort;
        const int port = snd_seq_create_simple_port(
            seq.get(), "out", SND_SEQ_PORT_CAP_READ | SND_SEQ_PORT_CAP_SUBS_READ,
            SND_SEQ_PORT_TYPE_APPLICATION);
        ASSERT_GE(port, 0);
        ASSERT_EQ(snd_seq_connect_to(seq.get(), port, virmidi->client, virmidi->port), 0);

        snd_rawmidi_t* raw = nullptr;
        ASSERT_EQ(snd_rawmidi_open(&raw, nullptr, kVirmidiRaw, SND_RAWMIDI_NONBLOCK), 0);
        Rawmidi controller(raw);
        // The driver drops what arrives for an input nobody has read or polled
        // yet: the first read arms it, as a controller's reader would.
        unsigned char none;
        ASSERT_EQ(snd_rawmidi_read(controller.get(), &none, 1), -EAGAIN);

        snd_seq_event_t ev;
        snd_seq_ev_clear(&ev);
        snd_seq_ev_set_source(&ev, port);
        snd_seq_ev_set_subs(&ev);
        snd_seq_ev_set_direct(&ev);
        if (c.note) {
            snd_seq_ev_set_noteon(&ev, c.channel, c.a, c.b);
        } else {
            snd_seq_ev_set_controller(&ev, c.channel, c.a, c.b);
        }
        ASSERT_GE(snd_seq_event_output_direct(seq.get(), &ev), 0);

        EXPECT_EQ(read_raw(controller.get(), c.expected.size(), kWaitMs), c.expected);
    }
}

}  // namespace
