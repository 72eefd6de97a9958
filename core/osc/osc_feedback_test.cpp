/*
 * Checks what the feedback sender puts on the wire and when. Most tests pass made-up times to tick
 * and note_received, so a ten-second refresh is tested without waiting, while the datagrams travel
 * over real loopback sockets and are decoded again. Moves from the controller are built as
 * OscReceivedMessage values and handed in directly, with no receiver running. The last test has
 * the separate program oscdump read the same output.
 */
#include "core/osc/osc_feedback.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <cstdio>
#include <fstream>
#include <sstream>

#include "core/osc/osc_test_support.h"

namespace vantrel::core::osc {
namespace {

using namespace testing;
using namespace clock_message;
using app::ControlTarget;
using K = ControlTarget::Kind;

constexpr Ipv4 LOOPBACK{127, 0, 0, 1};

// Only differences between these times matter to the sender, so the tests count from zero.
base::Instant at_ms(uint64_t ms) {
    return base::Instant::from_offset(base::Duration::from_millis(ms));
}

// Effects other than opacity stay at their default of 0, and no slot plays, so each test sets just
// what it wants to see sent.
FeedbackDeck deck_of(size_t layers) {
    FeedbackDeck d;
    d.bpm = 128.0f;
    d.crossfader = 0.25f;
    d.layers.resize(layers);
    for (auto& l : d.layers) l.effects[0] = 1.0f;  // opacity
    return d;
}

// Also asserts that a datagram holds exactly one message. One that can't be decoded is reported
// and adds nothing, so the remaining checks still run.
std::vector<OscMessage> decoded(const std::vector<std::vector<uint8_t>>& datagrams) {
    std::vector<OscMessage> out;
    for (const auto& d : datagrams) {
        auto elements = decode_packet(d);
        EXPECT_TRUE(elements && elements->size() == 1);
        for (auto& m : flatten_elements(std::move(elements).value_or(std::vector<OscElement>{})))
            out.push_back(m);
    }
    return out;
}

// Returns the first match, so in a list covering several ticks it gives the earliest value sent to
// that address.
std::optional<float> sent_value(const std::vector<OscMessage>& sent, std::string_view address) {
    for (const auto& m : sent) {
        if (m.address == address && m.args.size() == 1) return std::get<float>(m.args[0]);
    }
    return std::nullopt;
}

// Stands in for the device. The socket must be declared before the destination, which takes its
// port while the members are being initialized.
struct Controller {
    LoopbackSocket socket;
    FeedbackDestination destination{LOOPBACK, socket.port};
    OscReceivedMessage moved(app::ControlTarget target, float value, base::Instant when) const {
        return {Control{target, value}, when, LOOPBACK};
    }
};

TEST(OscFeedback, AnAdoptedControllerGetsEverythingThirtyTwoATickThenOnlyChanges) {
    Controller c;
    OscFeedback fb;
    FeedbackDeck deck = deck_of(4);
    const std::optional dest = c.destination;
    std::vector<size_t> per_tick;
    std::vector<OscMessage> all;
    for (uint64_t t = 0; t < 4; ++t) {
        fb.tick(dest, at_ms(t * 16), deck);
        auto got = decoded(c.socket.receive_all());
        per_tick.push_back(got.size());
        all.insert(all.end(), got.begin(), got.end());
    }
    // Four layers make 90 items: 32 + 32 + 26, and the fourth tick finds nothing left to send.
    EXPECT_EQ(per_tick, (std::vector<size_t>{32, 32, 26, 0}));
    EXPECT_EQ(all.size(), all_items(4).size());
    EXPECT_EQ(sent_value(all, "/tempo"), 128.0f);
    EXPECT_EQ(sent_value(all, "/control/crossfader"), 0.25f);
    EXPECT_EQ(sent_value(all, "/control/scene/1"), 1.0f);
    EXPECT_EQ(sent_value(all, "/control/layer/4/opacity"), 1.0f);
    EXPECT_EQ(sent_value(all, "/control/layer/1/brightness"), 0.5f);  // 0 within -1..1
    // The sequence trigger has no state to show, so it must not appear among the items.
    EXPECT_FALSE(sent_value(all, "/control/sequence/go"));

    deck.crossfader = 0.2505f;  // below the 0.001 step: not sent
    // Layer index 1 and slot index 2 become /control/clip/2/3. It must be the one datagram sent,
    // as the crossfader moved too little.
    deck.layers[1].slot_playing[2] = true;
    fb.tick(dest, at_ms(100), deck);
    auto changed = decoded(c.socket.receive_all());
    ASSERT_EQ(changed.size(), 1u);
    EXPECT_EQ(changed[0].address, "/control/clip/2/3");
    // The destination was adopted at 0 ms, which counts as the first refresh. No retry or hold is
    // open, so the ten seconds alone decide.
    EXPECT_EQ(fb.next_due(dest, at_ms(100)), at_ms(10'000)) << "the periodic refresh";

    fb.tick(dest, at_ms(10'000), deck);
    // One tick's share again. Without the refresh only values that changed would be sent, and none
    // did.
    EXPECT_EQ(decoded(c.socket.receive_all()).size(), 32u) << "the refresh sends everything again";
}

TEST(OscFeedback, MovesFromTheControllerAreNotEchoedUntilTheyRest) {
    Controller c;
    OscFeedback fb;
    FeedbackDeck deck = deck_of(1);
    const std::optional dest = c.destination;
    // One layer makes 30 items, which fit in the first tick. Reading the socket afterwards empties
    // it, so the steps below see only what they cause.
    for (uint64_t t = 0; t < 3; ++t) fb.tick(dest, at_ms(t), deck);
    c.socket.receive_all();

    const auto bright = ControlTarget::layer_target(K::LayerBrightness, base::LayerIndex(0));
    const auto scene2 = ControlTarget::clip_scene_trigger(1);
    // One second after adoption is less than the two seconds of silence that would mark renewed
    // contact, so no full refresh gets mixed into the lists below.
    fb.note_received(dest, at_ms(1000), c.moved(bright, 0.75f, at_ms(1000)));
    fb.note_received(dest, at_ms(1000), c.moved(scene2, 1.0f, at_ms(1000)));
    fb.note_received(dest, at_ms(1000), {Tempo{500.0f}, at_ms(1000), LOOPBACK});
    // Another control changed brightness meanwhile; the scene press moved the active scene.
    deck.layers[0].effects[1] = 0.2f;
    deck.active_scene = 1;
    // The 500 sent above is recorded as 300 after limiting. With the deck at 300 too, the tempo
    // stays quiet even after its hold has ended at 1250 ms.
    deck.bpm = 300.0f;
    struct Step {
        uint64_t ms;
        std::vector<std::string> sent;
    };
    const std::vector<Step> steps = {
        {1100, {"/control/scene/1"}},  // scene 2 is recorded as shown; scene 1 goes dark
        {1249, {}},
        {1250, {"/control/layer/1/brightness"}},  // 250 ms after the last move
    };
    // The steps share one sender and run in order, so a value sent in one step must not come again
    // in the next.
    for (const auto& s : steps) {
        fb.tick(dest, at_ms(s.ms), deck);
        std::vector<std::string> addresses;
        for (const auto& m : decoded(c.socket.receive_all())) addresses.push_back(m.address);
        EXPECT_EQ(addresses, s.sent) << s.ms;
    }
}

TEST(OscFeedback, DestinationsChangeAtMostOnceASecondAndOthersDoNotSteerIt) {
    OscFeedback fb;
    // No datagram leaves in this test: adopt_destination, note_received and next_due don't touch
    // the socket, so the addresses need not exist.
    const FeedbackDeck deck = deck_of(0);
    const FeedbackDestination a{{10, 0, 0, 1}, 9001}, b{{10, 0, 0, 2}, 9001},
        c{{10, 0, 0, 3}, 9001};
    EXPECT_TRUE(fb.adopt_destination(a, at_ms(0)));
    EXPECT_FALSE(fb.adopt_destination(b, at_ms(500)));
    // The waiting destination gets its turn one second after a was adopted, not one second after
    // it was asked for.
    EXPECT_EQ(fb.next_due(b, at_ms(500)), at_ms(1000));
    EXPECT_TRUE(fb.adopt_destination(b, at_ms(1000)));
    // Adopting b at 1000 ms started the gap again, and 1200 ms is only 200 ms into it.
    EXPECT_FALSE(fb.adopt_destination(c, at_ms(1200)));
    EXPECT_EQ(fb.destination(), b);
    EXPECT_TRUE(fb.adopt_destination(std::nullopt, at_ms(1300)))
        << "losing the destination is at once";

    // A typed host: a stranger's moves neither suppress nor renew contact.
    OscFeedback typed;
    typed.adopt_destination(a, at_ms(0));
    typed.note_received(a, at_ms(5000),
                        {Control{ControlTarget::crossfader(), 0.5f}, at_ms(5000), {10, 9, 9, 9}});
    // The crossfader move came from another address. Had it counted, its hold would make 5250 ms
    // the next due time, and the five seconds of silence would have brought the refresh forward.
    EXPECT_EQ(typed.next_due(a, at_ms(5000)), at_ms(10'000));
    // The destination itself after 2 s of silence: a refresh 1 s after the last one.
    typed.note_received(a, at_ms(5000), {Beat{}, at_ms(5000), a.ip});
    // The result lies before now, so the refresh is due at once. A beat carries no value to record
    // but still counts as contact.
    EXPECT_EQ(typed.next_due(a, at_ms(5000)), at_ms(1000));
}

TEST(OscFeedback, SendFailuresAreShownAndRetried) {
    OscFeedback fb;
    const std::optional dest = FeedbackDestination{LOOPBACK, 0};  // the kernel refuses port 0
    fb.tick(dest, at_ms(0), deck_of(0));
    ASSERT_TRUE(fb.error_text());
    EXPECT_TRUE(fb.error_text()->starts_with("Couldn't send to 127.0.0.1:0: ")) << *fb.error_text();
    // The retry one second after the failure comes before the periodic refresh at 10 s.
    EXPECT_EQ(fb.next_due(dest, at_ms(0)), at_ms(1000));
    fb.reset();
    EXPECT_FALSE(fb.error_text());
}

TEST(OscFeedback, FeedbackDestinationFollowsTheSettings) {
    // The port is left at its default, which is the 9001 expected below.
    control_inputs::OscSettings s;
    s.enabled = true;
    s.feedback = true;
    const std::optional<Ipv4> sender = Ipv4{10, 0, 0, 5};
    EXPECT_EQ(feedback_destination(s, std::nullopt), std::nullopt);
    // A sender's source address may be forged, except on this machine's loopback.
    EXPECT_EQ(feedback_destination(s, sender), std::nullopt);
    // Any address starting with 127 is loopback, not just 127.0.0.1.
    EXPECT_EQ(feedback_destination(s, Ipv4{127, 0, 0, 3}),
              (FeedbackDestination{{127, 0, 0, 3}, 9001}));
    // With a typed host the last sender no longer matters, and the address need not be loopback.
    s.feedback_host = Ipv4{192, 168, 1, 20};
    EXPECT_EQ(feedback_destination(s, sender), (FeedbackDestination{{192, 168, 1, 20}, 9001}));
    s.enabled = false;
    EXPECT_EQ(feedback_destination(s, sender), std::nullopt);
}

// oscdump, liblo's own receiver, reads what the sender writes.
TEST(OscFeedback, OscdumpReadsTheFeedback) {
    uint16_t port = 0;
    {
        // The socket closes at the end of this block. Kept open, it would hold the port that
        // oscdump has to bind.
        LoopbackSocket probe;  // a free port, released for oscdump
        port = probe.port;
    }
    // mkstemp writes the final name into this array, so it can't be a pointer to a string literal.
    char out_path[] = "/tmp/vantrel-oscdump-XXXXXX";
    const int out_fd = ::mkstemp(out_path);
    ASSERT_GE(out_fd, 0);
    ::close(out_fd);
    // The child points its standard output at the file, and oscdump inherits it across exec. The
    // timeout command ends oscdump after ten seconds if the test stops before the kill below, and
    // _exit leaves at once if exec fails, without running the parent's exit handlers.
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        std::freopen(out_path, "w", stdout);
        const std::string p = std::to_string(port);
        ::execlp("timeout", "timeout", "10", "oscdump", "-L", p.c_str(),
                 static_cast<char*>(nullptr));
        ::_exit(127);
    }
    // oscdump is listening once the port is taken.
    ASSERT_TRUE(eventually([&] { return !bind_socket(port, false); }));

    OscFeedback fb;
    FeedbackDeck deck = deck_of(1);
    deck.blackout = true;
    const std::optional dest = FeedbackDestination{LOOPBACK, port};
    // One layer makes 30 items, so this tick sends the whole state and the next has nothing to
    // add. The third sends only the moved crossfader.
    fb.tick(dest, at_ms(0), deck);
    fb.tick(dest, at_ms(16), deck);
    deck.crossfader = 0.75f;
    fb.tick(dest, at_ms(32), deck);
    // The made-up time is past ten seconds from adoption, so everything is sent again, the tempo
    // first.
    fb.tick(dest, at_ms(10'032), deck);  // periodic refresh
    std::string text;
    // The file is read anew on each poll, as oscdump writes it while the test runs. The tempo is
    // looked for behind the moved crossfader, because the copy from the first tick stands before
    // it and would end the wait too early.
    eventually([&] {
        std::ifstream in(out_path);
        std::stringstream ss;
        ss << in.rdbuf();
        text = ss.str();
        return text.find("/control/crossfader f 0.750000") != std::string::npos &&
               text.find("/tempo f 128.000000", text.find("/control/crossfader f 0.750000")) !=
                   std::string::npos;
    });
    ::kill(pid, SIGTERM);
    ::waitpid(pid, nullptr, 0);
    ::unlink(out_path);
    EXPECT_NE(text.find("/control/crossfader f 0.250000"), std::string::npos) << text;
    EXPECT_NE(text.find("/control/output/blackout f 1.000000"), std::string::npos) << text;
    EXPECT_NE(text.find("/control/scene/1 f 1.000000"), std::string::npos) << text;
    // The last slot of the only layer is the last item in the list, so finding it shows that the
    // first full send ran to its end.
    EXPECT_NE(text.find("/control/clip/1/8 f 0.000000"), std::string::npos) << text;
    const size_t moved = text.find("/control/crossfader f 0.750000");
    // Checked before the search below, which needs a valid position to start from.
    ASSERT_NE(moved, std::string::npos) << text;
    EXPECT_NE(text.find("/tempo f 128.000000", moved), std::string::npos)
        << "refreshed after 10 s\n"
        << text;
}

}  // namespace
}  // namespace vantrel::core::osc
