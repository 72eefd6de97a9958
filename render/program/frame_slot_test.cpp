/*
 * Drives the slot through claims, publications, releases and watches, and checks the results by
 * revision numbers, waker counts and recorded trace rows. Sinks are made by claiming, so claim
 * numbers follow the order of the calls and can be compared exactly. Frames are told apart mainly
 * by their timestamps, which makes a repeated picture easy to stage. The last test runs real
 * publisher threads and checks totals only after joining them.
 */
#include "render/program/frame_slot.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

#include "render/program/frame_trace.h"
#include "render/program/program_test_frames.h"

namespace vantrel::render::program {
namespace {

using media::video::VideoOrientation;
using media::video::VideoSnapshotPayload;
using testing::rgba_frame;

VideoSnapshotPayload frame_at(uint64_t pts_ms) {
    return VideoSnapshotPayload::Rgba(rgba_frame(4, 2, pts_ms));
}

TEST(LayerFrameSlot, OnlyTheLatestClaimPublishes) {
    LayerFrameSlot slot;
    auto first = slot.claim(VideoOrientation::Upright, 100);
    auto second = slot.claim(VideoOrientation::Upright, 100);
    EXPECT_EQ(first->claim(), 1u);
    EXPECT_EQ(second->claim(), 2u);

    // Claim 2 has taken the slot, so sink 1 is refused before it can set a picture, a position or
    // the showing flag.
    EXPECT_FALSE(first->publish(frame_at(1)));
    EXPECT_FALSE(slot.shows_its_holders_picture());
    EXPECT_EQ(slot.revision(), 0u);
    EXPECT_FALSE(slot.current());

    // Kept in a variable so that the very same payload can be published twice below.
    auto f = frame_at(2);
    EXPECT_TRUE(second->publish(f));
    EXPECT_EQ(slot.revision(), 1u);
    EXPECT_TRUE(slot.shows_its_holders_picture());
    EXPECT_EQ(slot.decoder_position(), base::Duration::from_millis(2));
    ASSERT_TRUE(slot.current());
    EXPECT_EQ(slot.current()->key.source_id, 100u);

    // The same picture again: not taken, no revision, but the holder still shows.
    EXPECT_FALSE(second->publish(f));
    EXPECT_EQ(slot.revision(), 1u);

    // A stale sink stays ignored after the holder published.
    EXPECT_FALSE(first->publish(frame_at(3)));
    // Still 2 ms: the refused frame at 3 ms must not move the position either.
    EXPECT_EQ(slot.decoder_position(), base::Duration::from_millis(2));
}

TEST(LayerFrameSlot, ReleaseKeepsThePictureAndFreesTheSlotForTheUi) {
    LayerFrameSlot slot;
    auto sink = slot.claim(VideoOrientation::Clockwise90, 101);
    ASSERT_TRUE(sink->publish(frame_at(5)));
    auto before = slot.current();

    // While held, the UI's own picture is dropped.
    auto ui = rgba_program_frame(UiFrameSource::from_video_frame(rgba_frame(8, 8, 9), {}), 101);
    // Refused because claim 1 holds the slot, so the revision stays at the 1 the decoder's frame
    // gave it.
    slot.publish(ui);
    EXPECT_EQ(slot.revision(), 1u);

    slot.release();
    EXPECT_FALSE(slot.shows_its_holders_picture());
    EXPECT_FALSE(slot.decoder_position());
    ASSERT_TRUE(slot.current());
    EXPECT_EQ(slot.current()->key, before->key);
    EXPECT_EQ(slot.current()->image->orientation(), VideoOrientation::Clockwise90);
    EXPECT_EQ(slot.revision(), 1u);
    // No new claim was made; the released sink is stale only because the slot has no holder.
    EXPECT_FALSE(sink->publish(frame_at(6)));

    // The picture refused earlier now lands and takes the revision from 1 to 2; sending it again
    // changes nothing.
    slot.publish(ui);
    EXPECT_EQ(slot.revision(), 2u);
    slot.publish(ui);
    EXPECT_EQ(slot.revision(), 2u);
    // Clearing is a change like any other, so the revision goes to 3 and the slot ends up empty.
    slot.publish(std::nullopt);
    EXPECT_EQ(slot.revision(), 3u);
    EXPECT_FALSE(slot.current());
    // Neither release() nor the UI's publications count as claims.
    EXPECT_EQ(slot.claims(), 1u);
}

TEST(LayerFrameSlot, UndrawableFramesAreNotTaken) {
    LayerFrameSlot slot;
    auto sink = slot.claim(VideoOrientation::Upright, 100);
    media::video::HapFrameRef empty_hap;
    // The payload refers to no HAP frame, so publish() gives up at the conversion, before it marks
    // the holder as showing.
    EXPECT_FALSE(sink->publish(VideoSnapshotPayload::Hap(empty_hap)));
    EXPECT_FALSE(slot.shows_its_holders_picture());
    EXPECT_EQ(slot.revision(), 0u);
}

struct CountingWaker {
    // Shared with the lambdas, so copies of the waker kept in a slot still add to the count read
    // here.
    std::shared_ptr<std::atomic<int>> count = std::make_shared<std::atomic<int>>(0);
    FrameWaker waker() const {
        return [c = count] { c->fetch_add(1); };
    }
};

TEST(LayerFrameSlot, WatchersWakeOncePerArming) {
    LayerFrameSlot slot;
    auto sink = slot.claim(VideoOrientation::Upright, 100);
    CountingWaker a, b;
    SlotWatch wa, wb;
    FrameSlotWatch watch_a({slot}, 1), watch_b({slot}, 2);
    watch_a.arm(wa, a.waker());
    watch_a.arm(wa, a.waker());  // one registration per token
    watch_b.arm(wb, b.waker());
    EXPECT_EQ(slot.watcher_count(), 2u);

    ASSERT_TRUE(sink->publish(frame_at(1)));
    EXPECT_EQ(*a.count, 1);
    EXPECT_EQ(*b.count, 1);
    // Armed at revision 0, now at 1. Checking does not arm again, which is why the next
    // publication wakes nobody.
    EXPECT_TRUE(watch_a.check(wa));
    ASSERT_TRUE(sink->publish(frame_at(2)));
    EXPECT_EQ(*a.count, 1);
    EXPECT_EQ(*b.count, 1);

    // Arming stores revision 2, so the check right after it sees no move.
    watch_a.arm(wa, a.waker());
    EXPECT_FALSE(watch_a.check(wa));
    // A window that is gone is dropped without a wake.
    {
        // The token dies with this block, while the slot keeps only a weak reference to it. The
        // entry stays listed until the next publication takes the list.
        SlotWatch gone;
        watch_b.arm(gone, b.waker());
    }
    ASSERT_TRUE(sink->publish(frame_at(3)));
    EXPECT_EQ(*a.count, 2);
    EXPECT_EQ(*b.count, 1);
    // The publication took the live and the expired entry together.
    EXPECT_EQ(slot.watcher_count(), 0u);

    // The UI's own publication wakes nobody.
    slot.release();
    watch_a.arm(wa, a.waker());
    // The revision does move here, as the slot still held a picture; only the wake is left out.
    slot.publish(std::nullopt);
    EXPECT_EQ(*a.count, 2);
}

TEST(FrameSlotWatch, MovedWhenARevisionOrTheSlotListChanged) {
    // Each element has a state of its own, while the copies in the watch share it, so publishing
    // through slots[2] is seen there.
    std::vector<LayerFrameSlot> slots(4);
    FrameSlotWatch watch(slots, 7);
    SlotWatch state;
    watch.arm(state, [] {});
    EXPECT_FALSE(watch.check(state));
    slots[2].publish(
        rgba_program_frame(UiFrameSource::from_video_frame(rgba_frame(2, 2, 1), {}), 102));
    EXPECT_TRUE(watch.check(state));

    watch.arm(state, [] {});
    // Four revisions were stored just now and none has moved since; three slots against four
    // numbers is enough to report a move.
    FrameSlotWatch three({slots[0], slots[1], slots[2]}, 7);
    EXPECT_TRUE(three.check(state));
}

class RecordingTrace : public FrameTraceRecorder {
  public:
    struct Row {
        std::optional<uint64_t> window;
        WindowTraceEvent event;
        bool operator==(const Row&) const = default;
    };
    std::vector<Row> rows;
    std::vector<CadenceFrameId> cadence;
    // Ids start at 1 because the slot takes 0 as having no id and then records nothing.
    uint64_t next_slot = 1;
    std::mutex mutex;

    // A clock that returns a value is what turns recording on; the instant itself is not checked.
    std::optional<base::Instant> window_clock() override { return base::Instant::from_offset({}); }
    void window_record(std::optional<uint64_t> window, const WindowTraceEvent& e) override {
        std::lock_guard lock(mutex);
        rows.push_back({window, e});
    }
    uint64_t allocate_slot() override { return next_slot++; }
    std::optional<base::Instant> cadence_clock() override { return base::Instant::from_offset({}); }
    void cadence_record(std::string_view stage, const CadenceFrameId& f, base::Instant,
                        base::Instant) override {
        EXPECT_EQ(stage, "slot");
        cadence.push_back(f);
    }
};

TEST(LayerFrameSlot, ReportsToTheWindowAndCadenceTraces) {
    RecordingTrace trace;
    // The recorder is a local object installed globally, so it is removed again before the rows
    // are compared and before it goes out of scope.
    install_frame_trace(&trace);
    LayerFrameSlot slot;
    auto sink = slot.claim(VideoOrientation::Upright, 102);
    FrameSlotWatch watch({slot}, 9);
    SlotWatch state;
    watch.arm(state, [] {});  // no frame yet: no arming event
    // A watch of no window of the trace (window 0) wakes, but records nothing.
    FrameSlotWatch unnamed({slot}, 0);
    SlotWatch unnamed_state;
    bool unnamed_woken = false;
    unnamed.arm(unnamed_state, [&] { unnamed_woken = true; });
    // Publication 5 and 77 gives the frame a producer and an ordinal: the cadence row below reads
    // 5, source 102, 77 and not the 1 ms timestamp.
    ASSERT_TRUE(sink->publish(
        VideoSnapshotPayload::Rgba(rgba_frame(2, 2, 1, media::video::FramePublication{5, 77}))));
    watch.check(state);
    watch.arm(state, [] {});
    EXPECT_TRUE(unnamed_woken);
    EXPECT_TRUE(unnamed.check(unnamed_state));
    unnamed.arm(unnamed_state, [] {});
    install_frame_trace(nullptr);

    using K = WindowTraceKind;
    // The order is part of the check: the slot reports its publication, then the wake, and window
    // 9 adds its check and its second arming. Window 0 leaves no row.
    std::vector<RecordingTrace::Row> expected{
        {std::nullopt, {K::SlotPublished, 1, 1, false}},
        {9, {K::SlotWake, 1, 1, false}},
        {9, {K::WakeChecked, 0, 0, true}},
        {9, {K::SlotArmed, 1, 1, false}},
    };
    EXPECT_EQ(trace.rows, expected);
    ASSERT_EQ(trace.cadence.size(), 1u);
    EXPECT_EQ(trace.cadence[0], (CadenceFrameId{5, 102, 77}));
}

// Four decoder threads publish while the UI thread claims and releases: only
// the holder's frames land, each landing bumps the revision once, and a
// watcher armed once is woken at most once.
TEST(LayerFrameSlot, ConcurrentPublishersAgainstClaimsAndReleases) {
    LayerFrameSlot slot;
    std::mutex sinks_mutex;
    // This first claim and the 200 in the loop make the 201 checked at the end.
    std::vector<std::shared_ptr<DecoderFrameSink>> sinks{
        slot.claim(VideoOrientation::Upright, 100)};
    std::atomic<bool> stop{false};
    std::atomic<uint64_t> accepted{0};
    CountingWaker once;
    SlotWatch watch_state;
    FrameSlotWatch watch({slot}, 1);
    watch.arm(watch_state, once.waker());

    std::vector<std::thread> publishers;
    for (int t = 0; t < 4; ++t) {
        publishers.emplace_back([&, t] {
            // Frames made up front: the hot loop only republishes them.
            std::vector<VideoSnapshotPayload> frames;
            // Thread 3 gets 300 to 307 ms, so no two threads share a timestamp and a frame is
            // refused as unchanged only against its own kind.
            for (int i = 0; i < 8; ++i) frames.push_back(frame_at(t * 100 + i));
            for (uint64_t n = 0; !stop.load(); ++n) {
                std::shared_ptr<DecoderFrameSink> sink;
                {
                    // The main thread appends to the vector meanwhile, which can move its storage;
                    // the sink is copied out so that publishing runs without this lock.
                    std::lock_guard lock(sinks_mutex);
                    sink = sinks[n % sinks.size()];
                }
                if (sink->publish(frames[n % frames.size()])) accepted.fetch_add(1);
            }
        });
    }
    for (int round = 0; round < 200; ++round) {
        auto sink = slot.claim(VideoOrientation::Upright, 100);
        {
            std::lock_guard lock(sinks_mutex);
            sinks.push_back(sink);
        }
        // Until the next round claims, no sink holds the slot and every publication is refused.
        if (round % 3 == 0) slot.release();
        std::this_thread::yield();
    }
    stop = true;
    for (auto& t : publishers) t.join();

    // The UI publishes nothing here, so each accepted frame accounts for exactly one revision.
    EXPECT_EQ(slot.revision(), accepted.load());
    EXPECT_LE(*once.count, 1);
    // The watch was armed once, so only the first accepted frame wakes it, however many follow.
    EXPECT_EQ(*once.count, accepted.load() > 0 ? 1 : 0);
    EXPECT_EQ(slot.claims(), 201u);

    // Every earlier sink is stale now.
    const uint64_t revision = slot.revision();
    // Round 199 does not release, so claim 201 still holds the slot until this claim, 202,
    // replaces it.
    auto holder = slot.claim(VideoOrientation::Upright, 100);
    for (const auto& stale : sinks) EXPECT_FALSE(stale->publish(frame_at(9999)));
    EXPECT_EQ(slot.revision(), revision);
    // 9999 ms lies outside the threads' timestamps, so the frame cannot be refused as the picture
    // already shown.
    EXPECT_TRUE(holder->publish(frame_at(9999)));
    EXPECT_EQ(slot.revision(), revision + 1);
}

}  // namespace
}  // namespace vantrel::render::program
