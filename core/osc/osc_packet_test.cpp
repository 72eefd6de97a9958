/*
 * Tests the path from raw datagram bytes to clock messages, then the coalescing of received
 * messages and the status transitions. The datagram tests build their input with
 * encode_float_message, bundle and nested, or byte by byte, and run it through
 * clock_messages_from_datagram. The later tests start from message values and need no bytes.
 */
#include "core/osc/osc_packet.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

#include "core/osc/osc_clock.h"
#include "core/osc/osc_test_support.h"

namespace vantrel::core::osc {
namespace {

using namespace testing;
using namespace clock_message;
using app::ControlTarget;

// A view made from a plain literal ends at the first NUL, so input with embedded NULs passes an
// explicit length. raw("#bundle") is therefore 7 bytes, one short of a header, and is refused as a
// message because it does not start with a slash.
std::vector<uint8_t> raw(std::string_view s) {
    return {s.begin(), s.end()};
}

TEST(OscDatagram, MalformedAndHostileDatagramsGiveOnlyWhatTheRulesAllow) {
    // 28 bytes: the address with its NUL takes 20, the padded type tags 4 and the float 4. The
    // edits below depend on this layout.
    const auto fader = encode_float_message("/control/crossfader", 0.5f);
    const Control fader_msg{ControlTarget::crossfader(), 0.5f};
    std::vector<uint8_t> truncated(fader.begin(), fader.end() - 2);
    std::vector<uint8_t> bad_tag = fader;
    // 28 - 7 is index 21, just after the comma at 20.
    bad_tag[bad_tag.size() - 7] = 'x';  // ",f" becomes ",x"
    std::vector<uint8_t> overlong_size = bundle({fader});
    // Byte 19 is the low byte of the element size, which follows the 16-byte prefix. It goes from
    // 28 to 32 while only 28 bytes remain.
    overlong_size[19] += 4;
    std::vector<std::vector<uint8_t>> many;
    // 200 messages exceed the budget of 128 elements but carry a single bundle header, so the
    // budget is tested apart from the header limit.
    for (int i = 0; i < 200; ++i) many.push_back(fader);
    auto sixty_five = nested(65, fader);
    // 64 headers are exactly the limit, and 64 marks plus one message make 65 elements, well
    // inside the budget.
    auto sixty_four = nested(64, fader);
    // A 65th header hidden inside a string argument still counts.
    const std::vector<uint8_t> in_string = raw(std::string_view("/a\0\0,s\0\0#bundle\0\0\0\0", 20));
    const float nan = std::numeric_limits<float>::quiet_NaN();

    struct Case {
        std::string name;
        std::vector<uint8_t> datagram;
        // How many messages must come out. Zero with bundle_limit false means the datagram was
        // refused or its message dropped for another reason than the header count.
        size_t messages;
        bool bundle_limit;
    };
    const std::vector<Case> cases = {
        {"one message", fader, 1, false},
        {"empty", {}, 0, false},
        {"truncated", truncated, 0, false},
        {"unknown type tag", bad_tag, 0, false},
        {"address without NUL", raw("/control/crossfader"), 0, false},
        {"string argument without NUL", raw(std::string_view("/a\0\0,s\0\0abcd", 12)), 0, false},
        {"bundle element longer than the bundle", overlong_size, 0, false},
        {"bundle header only", raw("#bundle"), 0, false},
        {"bundle of 200 messages: the bundle spends one unit", bundle(many), 127, false},
        {"64 nested bundle headers decode", sixty_four, 1, false},
        {"65 nested bundle headers drop the datagram", sixty_five, 0, true},
        {"a header counted inside a string argument", nested(64, in_string), 0, true},
        {"NaN float control", encode_float_message("/control/crossfader", nan), 0, false},
        {"infinite float control",
         encode_float_message("/control/crossfader", std::numeric_limits<float>::infinity()), 0,
         false},
        {"NaN tempo passes on to be normalised", encode_float_message("/tempo", nan), 1, false},
    };
    // EXPECT rather than ASSERT, so one failing row does not hide the rows after it.
    for (const auto& c : cases) {
        const auto out = clock_messages_from_datagram(c.datagram);
        EXPECT_EQ(out.messages.size(), c.messages) << c.name;
        EXPECT_EQ(out.bundle_limit_dropped, c.bundle_limit) << c.name;
    }
    // The table compares only counts; this checks the target and value as well.
    EXPECT_EQ(clock_messages_from_datagram(fader).messages.at(0), OscClockMessage(fader_msg));
}

// 64-bit arguments sit at offsets liblo does not align.
TEST(OscDatagram, EveryNumericTypeReadsItsValue) {
    auto message = [](std::string_view tags, std::vector<uint8_t> payload) {
        std::vector<uint8_t> out = raw(std::string_view("/tempo\0\0", 8));
        std::string t(tags);
        // Pads to the next multiple of 4 with at least one NUL: 2 or 3 characters become 4, and 4
        // would become 8.
        t.resize((t.size() / 4 + 1) * 4, '\0');
        out.insert(out.end(), t.begin(), t.end());
        out.insert(out.end(), payload.begin(), payload.end());
        return out;
    };
    auto bytes_of = [](auto v) {
        std::vector<uint8_t> b(sizeof v);
        std::memcpy(b.data(), &v, sizeof v);
        // Reversing the host's bytes gives big-endian only on a little-endian host.
        return std::vector<uint8_t>(b.rbegin(), b.rend());  // big-endian
    };
    auto join = [](std::vector<uint8_t> a, const std::vector<uint8_t>& b) {
        a.insert(a.end(), b.begin(), b.end());
        return a;
    };
    // A negative tempo marks a row that must give no message. The first argument alone decides:
    // ",id" reads 120 and ignores the double, and ",sh" gives nothing although a number follows
    // the string. In both, the 64-bit value starts 4 bytes into the payload.
    const std::vector<std::pair<std::vector<uint8_t>, float>> cases = {
        {message(",i", bytes_of(int32_t(90))), 90.0f},
        {message(",f", bytes_of(96.5f)), 96.5f},
        {message(",h", bytes_of(int64_t(100))), 100.0f},
        {message(",d", bytes_of(110.25)), 110.25f},
        {message(",id", join(bytes_of(int32_t(120)), bytes_of(1.0))), 120.0f},
        {message(",sh", join(raw(std::string_view("ab\0\0", 4)), bytes_of(int64_t(1)))), -1.0f},
    };
    for (const auto& [datagram, bpm] : cases) {
        const auto out = clock_messages_from_datagram(datagram);
        if (bpm < 0) {
            EXPECT_TRUE(out.messages.empty());
            continue;
        }
        // ASSERT, because the next check indexes the first message.
        ASSERT_EQ(out.messages.size(), 1u) << bpm;
        EXPECT_EQ(out.messages[0], OscClockMessage(Tempo{bpm}));
    }
}

TEST(OscDatagram, BundleElementsKeepTheirOrderAcrossNesting) {
    const auto a = encode_float_message("/control/scene/1", 1.0f);
    const auto b = encode_float_message("/control/scene/2", 1.0f);
    const auto c = encode_float_message("/control/scene/3", 1.0f);
    // A decoder that put off the nested bundle until its siblings were done would give a, c, b.
    // Scene numbers in addresses start at 1 and targets at 0, so message i must trigger scene i.
    const auto out = clock_messages_from_datagram(bundle({a, bundle({b}), c}));
    ASSERT_EQ(out.messages.size(), 3u);
    for (size_t i = 0; i < 3; ++i)
        EXPECT_EQ(std::get<Control>(out.messages[i]).target, ControlTarget::clip_scene_trigger(i));
}

TEST(OscDrain, CoalescingCollapsesOnlyBurstsFromOneSender) {
    const Ipv4 a{10, 0, 0, 1}, b{10, 0, 0, 2};
    const auto at = [](uint64_t ms) {
        return base::Instant::from_offset(base::Duration::from_millis(ms));
    };
    const Control fader{ControlTarget::crossfader(), 0.5f};
    const std::vector<OscReceivedMessage> in = {
        {Tempo{128}, at(1), a},
        {Tempo{130}, at(2), a},  // one BPM change
        {Tempo{90}, at(3), b},   // another sender
        {Transport{false}, at(4), b},
        {Transport{false}, at(5), b},  // repeated stop
        {Transport{true}, at(6), b},   // play survives
        {fader, at(7), b},
        {fader, at(8), b},  // controls all kept
        {Beat{}, at(9), b},
        {Beat{}, at(10), b},
    };
    // Ten messages become eight. A collapsed run keeps its last message with that message's time,
    // so the tempo is 130 at 2 ms and the stop is the one at 5 ms. Equal controls and beats are
    // not merged even when adjacent.
    const std::vector<OscReceivedMessage> expected = {
        {Tempo{130}, at(2), a},      {Tempo{90}, at(3), b}, {Transport{false}, at(5), b},
        {Transport{true}, at(6), b}, {fader, at(7), b},     {fader, at(8), b},
        {Beat{}, at(9), b},          {Beat{}, at(10), b},
    };
    EXPECT_EQ(coalesce_clock_messages(in), expected);
}

TEST(OscStatus, TransitionsFollowWhatWasHeard) {
    using S = OscClockStatus;
    struct Row {
        S before;
        OscClockMessage heard;
        S after;
    };
    const Control fader{ControlTarget::crossfader(), 0.5f};
    // A stopped clock leaves that state only on a play: neither a tempo nor a beat restarts it,
    // though either one starts a clock that is off or in error. A control says nothing about the
    // clock and leaves the status alone.
    const std::vector<Row> rows = {
        {S::Off, Tempo{120}, S::Running},          {S::Error, Beat{}, S::Running},
        {S::Stopped, Tempo{120}, S::Stopped},      {S::Stopped, Beat{}, S::Stopped},
        {S::Stopped, Transport{true}, S::Running}, {S::Running, Transport{false}, S::Stopped},
        {S::Listening, fader, S::Listening},
    };
    for (const auto& r : rows) EXPECT_EQ(heard_clock(r.before, r.heard), r.after);
    EXPECT_EQ(osc_drain_finished(S::Error, false), S::Listening);
    EXPECT_EQ(osc_drain_finished(S::Stopped, true), S::Stopped);
    EXPECT_EQ(osc_drain_finished(S::Stopped, false), S::Running);
    EXPECT_EQ(osc_unavailable(S::Error), S::Error);
    EXPECT_EQ(osc_unavailable(S::Running), S::Off);
}

}  // namespace
}  // namespace vantrel::core::osc
