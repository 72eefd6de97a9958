// The layer runtime over real clips made with ffmpeg and exiftool, opened by
// the real decoder façade: four layers play at once, swaps keep the picture,
// bad files fault only their layer, and the runtime drops promptly mid-open.

#include "ui/runtime/facade_decoder_opener.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <fstream>
#include <mutex>

#include "base/perf/log_capture_for_test.h"
#include "base/runtime_options.h"
#include "base/testing/test_time.h"
#include "media/video/open/native_hap_services.h"
#include "media/video/testing/media_fixtures.h"
#include "ui/runtime/standalone_runtime.h"

namespace vantrel::ui::runtime {
namespace {

namespace t = media::video::testing;
using base::Duration;
using base::LayerIndex;
using std::filesystem::path;

// Two names give two files from the same recipe, which lets a swap be told by its path alone. A
// keyframe comes at least every ten frames.
path h264_clip(const std::string& name) {
    return t::lavfi_clip(
        name, t::testsrc(160, 90, 4, 25),
        {"-c:v", "libx264", "-preset", "ultrafast", "-g", "10", "-pix_fmt", "yuv420p"});
}
// Equal largest and smallest intervals with scene cuts off put a keyframe at exactly every tenth
// frame.
path hevc_clip() {
    return t::lavfi_clip("runtime-hevc.mkv", t::testsrc(160, 90, 4, 25),
                         {"-c:v", "libx265", "-preset", "ultrafast", "-x265-params",
                          "keyint=10:min-keyint=10:scenecut=0:log-level=error"});
}
// The height is 96 and not 90 because HAP stores blocks of 4x4 pixels and its encoder wants both
// sides divisible by four.
path hap_clip() {
    return t::lavfi_clip("runtime-hap.mov", t::testsrc(160, 96, 4, 25),
                         {"-c:v", "hap", "-format", "hap"});
}
// One frame per second for one second makes a single picture.
path png_still() {
    return t::lavfi_clip("runtime-still.png", "testsrc2=size=160x90:rate=1:duration=1", {});
}
// The pixels are stored as 90x160, and orientation 6 asks for a quarter turn, so a decoder that
// honours it reports 160x90. With -n exiftool takes the 6 as a raw number.
path rotated_jpeg() {
    path plain = t::lavfi_clip("runtime-still.jpg", "testsrc2=size=90x160:rate=1:duration=1", {});
    return t::cached_fixture("runtime-still-exif6.jpg", [&](const path& tmp) {
        std::filesystem::copy_file(plain, tmp);
        return t::run_tool("exiftool",
                           {"-q", "-overwrite_original", "-n", "-Orientation=6", tmp.string()});
    });
}
// Keeps at most the first 2048 bytes of a good clip, so the file begins like a video and then
// breaks off. Writing gcount() bytes avoids padding with zeros if less was read.
path truncated_clip() {
    return t::cached_fixture("runtime-truncated.mp4", [&](const path& tmp) {
        std::ifstream in(h264_clip("runtime-a.mp4"), std::ios::binary);
        std::string head(2048, '\0');
        in.read(head.data(), static_cast<std::streamsize>(head.size()));
        std::ofstream(tmp, std::ios::binary).write(head.data(), in.gcount());
        return true;
    });
}
// The name ends in .mp4 but the content is text, so the name alone must not get it accepted.
path unsupported_file() {
    return t::cached_fixture("runtime-not-video.mp4", [&](const path& tmp) {
        std::ofstream(tmp) << "this is a text file, not a video\n";
        return true;
    });
}

class RealRuntimeTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // As in the running program once the renderer has reported BC upload
        // support: HAP clips open on the native decoder.
        base::resolve_native_hap_mode(base::NativeHapMode::Auto);
        media::video::open::install_native_hap_playback();
        media::video::open::NATIVE_HAP_RETAINED_RENDERER_SUPPORT.store(2);
        runtime::RuntimeEnvironment env;
        // Wakes come from the runtime's worker threads, hence the lock around the counter.
        env.wake = [this] {
            std::lock_guard lock(mutex);
            ++wakes;
            cv.notify_all();
        };
        rt = std::make_unique<IcedStandaloneRuntime>(4, std::make_shared<FacadeDecoderOpener>(),
                                                     env);
    }
    // Loads and waits for the install (bounded).
    std::expected<void, std::string> play(size_t layer, const path& p) {
        // There are three ways on from here: an error at once, a decoder installed within the
        // call, or a pending open. Only the last is waited for, by its request id and for up to 30
        // seconds.
        auto r = rt->load_media_for_layer(LayerIndex(layer), p, std::nullopt,
                                          runtime::MediaOpenKind::plain(), model, ui);
        if (!r) return std::unexpected(r.error());
        if (*r == DecoderLoadOutcome::Installed) return {};
        auto& pending = rt->layers()[layer].pending_open;
        auto s = rt->try_settle_pending_decoder_open(LayerIndex(layer), pending->request_id, model,
                                                     ui, Duration::from_secs(30));
        if (s.kind == SettleOutcome::Kind::Installed) return {};
        // Any outcome but Installed becomes an error with the runtime's message, so a test can
        // print why a clip did not load.
        return std::unexpected(s.message);
    }
    void claim_all() {
        for (size_t i = 0; i < 4; ++i) rt->claim_frame_slot(LayerIndex(i), slots[i]);
    }
    // A picture counts whether it is the slot's current frame or one retained in the layer's UI
    // state, since a swap may move it from one to the other.
    bool has_picture(size_t i) const {
        return slots[i].current().has_value() || !ui.layers[i].retained.empty();
    }
    // Runs cycles until `done` holds, waiting for a worker wake between
    // cycles at most 20 ms (bounded overall).
    template <class Pred>
    bool cycle_until(Pred done) {
        const auto deadline = vantrel::testing::deadline(std::chrono::seconds(30));
        while (std::chrono::steady_clock::now() < deadline) {
            rt->sync_all_at(model, ui, base::Instant::now());
            // has_picture() reads the slots, so they are claimed after the sync and before the
            // condition is checked.
            claim_all();
            if (done()) return true;
            std::unique_lock lock(mutex);
            // Waits without a condition: a wake that came just before is missed, but that costs 20
            // ms at most before the next cycle.
            cv.wait_for(lock, std::chrono::milliseconds(20));
        }
        return false;
    }

    core::app::AppModel model;
    // Four layers here, four slots below and four in the runtime's constructor: the helpers index
    // all three alike, so the counts must agree.
    values::RuntimeUi ui{std::vector<values::RuntimeLayerUi>(4)};
    std::array<render::program::LayerFrameSlot, 4> slots;
    std::mutex mutex;
    std::condition_variable cv;
    int wakes = 0;
    // Declared last so that it is destroyed first: its workers may still call `wake`, which uses
    // the mutex, the counter and the condition variable above.
    std::unique_ptr<IcedStandaloneRuntime> rt;
};

TEST_F(RealRuntimeTest, FourKindsPlayOnFourLayersAndSwapWithoutAGap) {
    const path files[] = {h264_clip("runtime-a.mp4"), hevc_clip(), hap_clip(), png_still()};
    // Each clip is loaded before the next, but frames are awaited only afterwards, with all four
    // layers open at once.
    for (size_t i = 0; i < 4; ++i) ASSERT_TRUE(play(i, files[i])) << files[i];
    ASSERT_TRUE(cycle_until([&] {
        for (size_t i = 0; i < 4; ++i)
            if (!has_picture(i)) return false;
        return true;
    }));
    // Layer 3 holds the still image, so only the three clips are expected to be playing.
    for (size_t i = 0; i < 3; ++i) EXPECT_TRUE(model.layers[i].playing) << files[i];
    EXPECT_EQ(model.layers[3].source_dimensions, std::make_pair(160u, 90u));

    // Mid-play swaps: the slot keeps the outgoing picture until the new one lands.
    ASSERT_TRUE(play(0, h264_clip("runtime-b.mp4")));
    // Claims without a sync in between, so the check sees the layer right after the swap, before
    // another cycle could bring a frame.
    claim_all();
    EXPECT_TRUE(has_picture(0));
    ASSERT_TRUE(play(3, rotated_jpeg()));
    claim_all();
    EXPECT_TRUE(has_picture(3));
    ASSERT_TRUE(cycle_until([&] {
        return model.layers[3].source_dimensions == std::make_pair(160u, 90u) &&
               rt->decoder_source_path_matches(LayerIndex(0), h264_clip("runtime-b.mp4"));
    }));
    EXPECT_TRUE(rt->frame_slot_holder(LayerIndex(0)) || !ui.layers[0].retained.empty());
}

TEST_F(RealRuntimeTest, AClipReplacedWhileOpeningNeverInstalls) {
    // Loaded directly and not through play(), which would wait for the install and leave nothing
    // to replace.
    auto first = rt->load_media_for_layer(LayerIndex(1), hevc_clip(), std::nullopt,
                                          runtime::MediaOpenKind::plain(), model, ui);
    ASSERT_TRUE(first);
    EXPECT_EQ(*first, DecoderLoadOutcome::Pending);  // a pipeline never prerolls within 5 ms
    ASSERT_TRUE(play(1, h264_clip("runtime-a.mp4")));
    // Two opens were started, so the cycles go on until at least two wakes are counted. Only then
    // is the path checked, and it must be that of the second clip.
    ASSERT_TRUE(cycle_until([&] { return wakes >= 2; }));
    EXPECT_TRUE(rt->decoder_source_path_matches(LayerIndex(1), h264_clip("runtime-a.mp4")));
}

TEST_F(RealRuntimeTest, BadFilesFaultTheirLayerAndTheOthersPlayOn) {
    ASSERT_TRUE(play(0, h264_clip("runtime-a.mp4")));
    // Three different failures: no file at all, a video cut short and a file that is no video.
    const path bad[] = {"/nonexistent/clip.mp4", truncated_clip(), unsupported_file()};
    for (const path& p : bad) {
        auto r = play(2, p);
        ASSERT_FALSE(r) << p;
        EXPECT_FALSE(r.error().empty());
        // A failed open must leave neither a decoder nor the loading mark on its layer.
        EXPECT_FALSE(rt->layers()[2].installed) << p;
        EXPECT_FALSE(ui.layers[2].loading);
    }
    // Layer 0 was loaded before the failures and must still show a picture, play and carry no
    // fault.
    ASSERT_TRUE(cycle_until([&] { return has_picture(0) && model.layers[0].playing; }));
    EXPECT_FALSE(ui.layers[0].video_status.fault);
}

TEST_F(RealRuntimeTest, DroppingDuringOpensJoinsEveryThreadWithinTheBound) {
    // Declared before the scope that uses it, so it is destroyed after that scope has ended.
    base::perf::testing::LogCapture logs;
    base::perf::testing::ScopedLogCapture scoped(logs);
    const path files[] = {h264_clip("runtime-a.mp4"), hevc_clip(), hap_clip(),
                          h264_clip("runtime-b.mp4")};
    for (size_t i = 0; i < 4; ++i) {
        // Pending and Installed are both fine here. Nothing waits for the opens, so the runtime
        // can be dropped while they are under way.
        ASSERT_TRUE(rt->load_media_for_layer(LayerIndex(i), files[i], std::nullopt,
                                             runtime::MediaOpenKind::plain(), model, ui));
    }
    // Runs the runtime's destructor now, so whatever it logs about its threads is captured before
    // the messages are read.
    rt.reset();
    EXPECT_THAT(logs.messages("runtime"),
                ::testing::Not(::testing::Contains(::testing::HasSubstr("still running"))));
}

}  // namespace
}  // namespace vantrel::ui::runtime
