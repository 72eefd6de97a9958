/*
 * Checks the retry rules and message matching of SegmentPlayback without a pipeline. Lambdas stand
 * in for sending: send_with decides which flags to try, and send_once_with records each attempt
 * around a lambda that accepts or refuses it.
 */
#include "media/video/gstreamer/segment_playback.h"

#include <gtest/gtest.h>

#include <vector>

namespace vantrel::media::video::gstreamer {
namespace {

using base::Duration;

TEST(SegmentPlayback, RefusedFlushingSegmentSeekRetriesWithoutSegment) {
    SegmentPlayback sp;
    std::vector<uint32_t> sent;
    uint32_t seq = 10;
    auto r = sp.send_with(seek_flags::FLUSH | seek_flags::SEGMENT, [&](uint32_t f) {
        sent.push_back(f);
        // The attempt with SEGMENT gets number 11 and is refused; the retry gets 12 and is
        // accepted, hence the 12 expected below.
        return sp.send_once_with(++seq, [&] { return !(f & seek_flags::SEGMENT); });
    });
    ASSERT_TRUE(r);
    EXPECT_EQ(sent,
              (std::vector<uint32_t>{seek_flags::FLUSH | seek_flags::SEGMENT, seek_flags::FLUSH}));
    EXPECT_FALSE(sp.segment_supported());
    EXPECT_EQ(sp.accepted_sequence(), 12u);
    // From now on looping adds no SEGMENT flag.
    EXPECT_EQ(sp.seek_flags(seek_flags::FLUSH), seek_flags::FLUSH);
}

TEST(SegmentPlayback, RefusalsByFlags) {
    struct Case {
        uint32_t flags;
        bool supported_after;
        std::vector<std::string> chain;
    };
    // A lone SEGMENT seek is not retried and marks segments unsupported. A plain FLUSH refusal
    // says nothing about segments, and when both attempts fail the segment flag cannot be blamed,
    // so support stays true.
    const Case cases[] = {
        {seek_flags::SEGMENT, false, {SEEK_REFUSED_TEXT}},
        {seek_flags::FLUSH, true, {SEEK_REFUSED_TEXT}},
        {seek_flags::FLUSH | seek_flags::SEGMENT,
         true,
         {"the pipeline refused the seek with and without segments", SEEK_REFUSED_TEXT}},
    };
    for (const auto& c : cases) {
        SegmentPlayback sp;
        auto r = sp.send_with(c.flags,
                              [&](uint32_t) { return sp.send_once_with(3, [] { return false; }); });
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().chain(), c.chain);
        EXPECT_TRUE(is_seek_refused(r.error()));
        EXPECT_EQ(sp.segment_supported(), c.supported_after);
        EXPECT_EQ(sp.accepted_sequence(), 0u);
    }
}

TEST(SegmentPlayback, ObservationsDuringASendAreCarriedOver) {
    SegmentPlayback sp;
    bool eos_while_sending = true;
    // The lambda runs while seek 5 is pending and the mutex is free; holding it there would
    // deadlock these calls.
    sp.send_once_with(5, [&] {
        sp.observe_eos(5);
        sp.observe_segment_done_values(5, std::nullopt);
        eos_while_sending = sp.take_eos();  // a pending send keeps the flag
        return true;
    });
    EXPECT_FALSE(eos_while_sending);
    EXPECT_TRUE(sp.take_eos());
    EXPECT_FALSE(sp.take_eos());
    auto done = sp.pending_done();
    ASSERT_TRUE(done);
    EXPECT_TRUE(std::holds_alternative<DoneWithoutPosition>(*done));
    // Messages of other seeks are ignored; a refused send keeps the accepted seek.
    sp.observe_segment_done_values(99, Duration::from_secs(3));
    sp.send_once_with(6, [] { return false; });
    EXPECT_EQ(sp.accepted_sequence(), 5u);
    EXPECT_TRUE(std::holds_alternative<DoneWithoutPosition>(*sp.pending_done()));
    // Accepting seek 7 replaces the whole record of seek 5, so its outcome disappears until 7
    // reports its own.
    sp.send_once_with(7, [] { return true; });
    EXPECT_FALSE(sp.pending_done());
    sp.observe_segment_done_values(7, Duration::from_secs(3));
    EXPECT_EQ(std::get<DoneAt>(*sp.pending_done()).end, Duration::from_secs(3));
}

TEST(SegmentPlayback, FlagsFollowLooping) {
    SegmentPlayback sp;
    EXPECT_TRUE(sp.looping());
    EXPECT_FALSE(sp.tracks_seeks());
    EXPECT_EQ(sp.seek_flags(seek_flags::FLUSH), seek_flags::FLUSH | seek_flags::SEGMENT);
    // set_looping returns the previous value, here the default true.
    EXPECT_TRUE(sp.set_looping(false));
    EXPECT_EQ(sp.seek_flags(seek_flags::FLUSH), seek_flags::FLUSH);
}

}  // namespace
}  // namespace vantrel::media::video::gstreamer
