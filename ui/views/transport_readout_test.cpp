/*
 * Checks the readouts from the label format up to the built slider. Most tests publish a reading
 * into a local slot and compare what the readout functions return with a table of expected values.
 * The last one also builds a slider, unpacks the messages its handlers create, and publishes again
 * to see the slider move.
 */
#include "ui/views/transport_readout.h"

#include <gtest/gtest.h>

namespace vantrel::ui::views {
namespace {

using base::Duration;

Duration secs(double s) {
    return Duration::from_secs_f64_saturating(s);
}

TEST(TransportTimeLabel, Formats) {
    struct Case {
        std::optional<Duration> position, duration;
        const char* text;
    };
    // The third row covers both rounding and long times: 3725 s is 62 min 5 s, and 129,999,999 ns
    // is cut to 12 hundredths, not rounded to 13. The 125-minute row shows that minutes run past
    // 59.
    const Case cases[] = {
        {std::nullopt, secs(10), "--:--.--"},
        {Duration::from_secs(0), std::nullopt, "00:00.00"},
        {Duration(3725, 129'999'999), Duration::from_secs(4000), "62:05.12 / 66:40.00"},
        {Duration::from_secs(125 * 60), std::nullopt, "125:00.00"},
        {Duration(9, 999'999'999), Duration::from_secs(10), "00:09.99 / 00:10.00"},
        {Duration::from_secs(10), Duration::from_secs(10), "00:10.00 / 00:10.00"},
    };
    for (const auto& c : cases) EXPECT_EQ(transport_time_label(c.position, c.duration), c.text);
}

TEST(TransportReadout, ReadsScrubThenDecoderThenPublished) {
    struct Case {
        const char* name;
        shell::TransportReading published;
        bool decoder_frame;  // the frame slot reports a decoder position of 7 s
        std::optional<Duration> expect;
    };
    const Case cases[] = {
        {"nothing published", {}, false, std::nullopt},
        {"published position", {.position = secs(3), .duration = secs(10)}, false, secs(3)},
        {"scrub wins over all",
         {.position = secs(3), .duration = secs(10), .scrub_target = secs(5)},
         true,
         secs(5)},
        {"slot without a decoded frame",
         {.position = secs(3), .duration = secs(10)},
         true,
         secs(3)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        shell::TransportSlot slot;
        // The table is const, so the frame slot is added to a copy.
        auto reading = c.published;
        if (c.decoder_frame) reading.frame_slot = render::program::LayerFrameSlot();
        slot.publish(reading);
        const auto r = read_transport(slot);
        EXPECT_EQ(r.position, c.expect);
        // The duration is the published one in every row, even where the position comes from the
        // scrub target.
        EXPECT_EQ(r.duration, c.published.duration);
    }
}

TEST(TransportReadout, TimeTextFallbackCompactAndNot) {
    shell::TransportSlot empty;
    // Without a position the fallback comes back untouched, so a label that already starts with
    // TIME does not get a second prefix.
    EXPECT_EQ(transport_time_text(empty, "TIME 00:01.00", false), "TIME 00:01.00");
    EXPECT_EQ(transport_time_text(empty, "--:--.--", true), "--:--.--") << "a live source";
    shell::TransportSlot ended;
    ended.publish({.position = secs(10), .duration = secs(10)});
    EXPECT_EQ(transport_time_text(ended, "", true), "00:10.00 / 00:10.00");
    EXPECT_EQ(transport_time_text(ended, "", false), "TIME 00:10.00 / 00:10.00");
}

TEST(TransportScrubber, ValueFromACompleteReadingElseFallback) {
    struct Case {
        shell::TransportReading r;
        double fallback_pos, fallback_end;
        std::pair<double, double> expect;
    };
    // A position without a duration is not enough: the second row ignores the slot's 4 s and keeps
    // the whole fallback pair. The last two rows clamp the fallback position, 9 down to 8 and -1
    // up to 0.
    const Case cases[] = {
        {{}, 2.0, 8.0, {2.0, 8.0}},
        {{.position = secs(4)}, 2.0, 8.0, {2.0, 8.0}},
        {{.position = secs(4), .duration = secs(6)}, 2.0, 8.0, {4.0, 6.0}},
        {{}, 9.0, 8.0, {8.0, 8.0}},
        {{}, -1.0, 8.0, {0.0, 8.0}},
    };
    for (const auto& c : cases) {
        shell::TransportSlot slot;
        slot.publish(c.r);
        const auto [v, end] = transport_scrubber_value(slot, c.fallback_pos, c.fallback_end);
        EXPECT_NEAR(v, c.expect.first, 1e-9);
        EXPECT_NEAR(end, c.expect.second, 1e-9);
    }
    // Nothing is published yet, so the slider is built from the fallbacks 1.0 and 4.0.
    auto slot = std::make_shared<shell::TransportSlot>();
    const auto e = transport_scrubber(base::LayerIndex(2), slot, 1.0, 4.0);
    // This refers into `e`, which must stay in scope for the rest of the test.
    const auto& s = *e.as<element::Slider>();
    const element::Message scrub_message = s.on_change(1.5f);
    const auto* scrub = scrub_message.get<values::IcedMessage>();
    const auto& a =
        std::get<core::app::action::ScrubLayer>(std::get<values::message::Dispatch>(*scrub).action);
    EXPECT_EQ(a.layer, base::LayerIndex(2));
    EXPECT_EQ(a.position, secs(1.5));
    EXPECT_EQ(
        std::get<values::message::ScrubLayerReleased>(*s.on_release->get<values::IcedMessage>())
            .layer,
        base::LayerIndex(2));
    // Published through the same shared slot that the slider's closure holds. 3 s is exact as a
    // float, so plain equality works.
    slot->publish({.position = secs(3), .duration = secs(4)});
    EXPECT_EQ(s.follow(), 3.0f) << "the slider follows the slot after it was built";
}

}  // namespace
}  // namespace vantrel::ui::views
