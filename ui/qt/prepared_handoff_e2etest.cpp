// A playing H.264 clip handed to its HAP twin, both made by ffmpeg, through
// the real decoder façade: the twin takes over at the clip's position and in
// its playing state.

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>

#include "base/runtime_options.h"
#include "base/testing/test_time.h"
#include "media/video/open/native_hap_services.h"
#include "media/video/testing/media_fixtures.h"
#include "ui/runtime/facade_decoder_opener.h"
#include "ui/runtime/standalone_runtime.h"

namespace vantrel::ui::qt {
namespace {

namespace t = media::video::testing;
using base::Duration;
using base::LayerIndex;
using runtime::IcedStandaloneRuntime;
using std::filesystem::path;

// "-g 25" puts keyframes at most 25 frames apart, so a seek has only a short run of frames to
// decode.
path source_clip() {
    return t::lavfi_clip(
        "handoff-source.mp4", t::testsrc(160, 96, 8, 25),
        {"-c:v", "libx264", "-preset", "ultrafast", "-g", "25", "-pix_fmt", "yuv420p"});
}
// Transcoded from the source clip itself, so both files share one timeline and their positions can
// be compared. "-f mov" names the container outright, whatever the temporary path's extension is.
path hap_twin() {
    const path source = source_clip();
    return t::cached_fixture("handoff-source-hap.mov", [&](const path& tmp) {
        return t::run_tool(
            "ffmpeg", {"-hide_banner", "-loglevel", "error", "-y", "-i", source.string(), "-c:v",
                       "hap", "-format", "hap", "-f", "mov", tmp.string()});
    });
}

// The parameter is the state the clip is in at the hand-off: true for playing, false for paused.
class PreparedHandoffE2eTest : public ::testing::TestWithParam<bool> {
  protected:
    void SetUp() override {
        base::resolve_native_hap_mode(base::NativeHapMode::Auto);
        media::video::open::install_native_hap_playback();
        media::video::open::NATIVE_HAP_RETAINED_RENDERER_SUPPORT.store(2);
        runtime::RuntimeEnvironment env;
        // Takes the same mutex that cycle_until waits with, as the wake can come from a worker
        // thread.
        env.wake = [this] {
            std::lock_guard lock(mutex);
            ++wakes;
            cv.notify_all();
        };
        rt = std::make_unique<IcedStandaloneRuntime>(
            4, std::make_shared<runtime::FacadeDecoderOpener>(), env);
    }
    // Runs cycles until `done` holds (bounded), waiting for a worker wake or
    // 20 ms between them.
    template <class Pred>
    bool cycle_until(Pred done) {
        const auto deadline = vantrel::testing::deadline(std::chrono::seconds(30));
        while (std::chrono::steady_clock::now() < deadline) {
            rt->sync_all_at(model, ui, base::Instant::now());
            if (done()) return true;
            // The wait has no predicate: a wake that lands during the sync is missed, but costs at
            // most 20 ms before the next cycle.
            std::unique_lock lock(mutex);
            cv.wait_for(lock, std::chrono::milliseconds(20));
        }
        return false;
    }
    // Needs a decoder installed on layer 0. Call it again after the hand-off rather than keeping
    // the reference, since the twin brings its own decoder.
    media::video::VideoDecoder& installed() {
        return rt->layer_state(LayerIndex(0))->installed->decoder;
    }

    core::app::AppModel model;
    // Four layers, matching the count given to the runtime in SetUp.
    values::RuntimeUi ui{std::vector<values::RuntimeLayerUi>(4)};
    std::mutex mutex;
    std::condition_variable cv;
    int wakes = 0;
    // Declared last so it is destroyed first, while the mutex and condition variable used by its
    // wake callback still exist.
    std::unique_ptr<IcedStandaloneRuntime> rt;
};

TEST_P(PreparedHandoffE2eTest, TheHapTwinTakesOverAtTheClipsPosition) {
    const bool playing = GetParam();
    const path source = source_clip();
    const path twin = hap_twin();
    const core::app::ClipCellRef cell{core::app::SceneIndex(0), core::app::SlotIndex(1)};
    model.layers[0].loop_enabled = true;
    auto r = rt->load_media_for_layer(LayerIndex(0), source, cell, runtime::MediaOpenKind::plain(),
                                      model, ui);
    ASSERT_TRUE(r) << r.error();
    // Both cases start from a playing clip; the paused one is paused by the seek below.
    ASSERT_TRUE(cycle_until([&] {
        return rt->decoder_source_path_matches(LayerIndex(0), source) && model.layers[0].playing;
    }));
    ui.layers[0].loaded_cell = cell;
    // The clip is at 3 s, playing or paused there.
    ASSERT_TRUE(installed().seek(Duration::from_secs(3), playing));
    ASSERT_TRUE(installed().wait_for_seek_landed(Duration::from_secs(10)));
    // The model follows the decoder through the sync cycles, so wait until it shows the wanted
    // state before asking for the replacement.
    ASSERT_TRUE(cycle_until([&] { return model.layers[0].playing == playing; }));

    rt->reconcile_prepared_cell_replacements({{cell, LayerIndex(0), source, twin}}, model, ui);
    std::optional<std::pair<Duration, bool>> source_at_switch;
    ASSERT_TRUE(cycle_until([&] {
        // Sampled after each cycle and overwritten only while the source still reports a
        // transport, so it ends up holding the last position seen before the twin took over.
        if (auto at = rt->installed_transport(LayerIndex(0), source)) source_at_switch = at;
        // Stopping on a fault as well lets the next check print its text instead of running into
        // the 30 s limit.
        return rt->decoder_source_path_matches(LayerIndex(0), twin) ||
               ui.layers[0].video_status.fault;
    }));
    ASSERT_FALSE(ui.layers[0].video_status.fault) << *ui.layers[0].video_status.fault;
    ASSERT_TRUE(source_at_switch);
    EXPECT_EQ(model.layers[0].video_path, twin);
    EXPECT_TRUE(installed().is_native_hap());
    auto info = installed().debug_info();
    ASSERT_TRUE(info);
    EXPECT_EQ(info->playing, playing);
    // Only the paused case compares positions; a playing clip moves on between the last sample and
    // this reading.
    if (!playing) {
        // Paused: exactly where the clip stood, within the hand-off's tolerance.
        const Duration at = source_at_switch->first;
        // Subtracts the smaller from the larger, so the twin may stand on either side: 2.98 s
        // against 3 s gives 0.02 s.
        const Duration gap = info->position > at ? info->position - at : at - info->position;
        EXPECT_LE(gap, runtime::PREPARED_HANDOFF_TOLERANCE)
            << base::debug_duration(info->position) << " vs " << base::debug_duration(at);
    }
}

// Bool() supplies false and true, so the test runs once paused and once playing.
INSTANTIATE_TEST_SUITE_P(PlayingAndPaused, PreparedHandoffE2eTest, ::testing::Bool());

}  // namespace
}  // namespace vantrel::ui::qt
