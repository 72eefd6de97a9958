// Preparation from the media browser over real clips: the browser's actions
// go through the control window's update, the jobs run on the runtime's own
// threads with the real decoder and HAP R encoder, and the rows read the job
// table as the Sources list draws it. Three clips are prepared with their
// receipts, "Use prepared" moves the playing layer to a prepared file, a job
// cancelled half way or stopped by the exit leaves no partial file, and a
// source deleted during its job fails the row with the reason.

#include <fcntl.h>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "base/runtime_options.h"
#include "base/testing/temp_dir.h"
#include "base/testing/test_time.h"
#include "core/app/media_reference.h"
#include "media/prep/library_prep.h"
#include "media/prep/prepared_use.h"
#include "media/video/open/native_hap_services.h"
#include "media/video/testing/media_fixtures.h"
#include "ui/effects/loop_state.h"
#include "ui/test/real_decoder_shell.h"
#include "ui/update/route.h"
#include "ui/update/update.h"
#include "ui/view_model/view_model.h"

namespace vantrel::ui::qt {
namespace {

namespace fx = media::video::testing;
namespace fs = std::filesystem;
namespace m = values::message;
namespace act = core::app::action;
using base::LayerIndex;
using Row = view_model::MediaPrepRowView;
using Clock = std::chrono::steady_clock;

const core::app::ClipCellRef CELL{core::app::SceneIndex(0), core::app::SlotIndex(2)};

struct MediaPrepE2eTest : ::testing::Test {
    base::test_support::TempDir dir;
    std::unique_ptr<shell::IcedShell> shell;
    effects::LoopState loop;

    void SetUp() override {
        base::resolve_native_hap_mode(base::NativeHapMode::Auto);
        media::video::open::install_native_hap_playback();
        media::video::open::NATIVE_HAP_RETAINED_RENDERER_SUPPORT.store(2);
        shell = shell_over_real_decoders();
        shell->media_prep.set_job_runner(media::prep::run_library_prep);
        shell->media_prep.set_wake([] {});
        loop.verify_prepared_media = media::prep::verify_prepared_media_batch;
        shell->media_prep.restore_saved_format(shell->ui, base::MediaPrepFormat::HapR);
    }
    void TearDown() override { shell.reset(); }

    // An H.264 clip in the test's folder.
    fs::path clip(const std::string& name, int w, int h, double seconds) {
        const fs::path out = dir / name;
        fs::copy_file(fx::lavfi_clip(fmt::format("media-prep-{}x{}-{}s-{}", w, h, seconds, name),
                                     fx::testsrc(w, h, seconds, 25),
                                     {"-c:v", "libx264", "-preset", "ultrafast", "-g", "25",
                                      "-pix_fmt", "yuv420p"}),
                      out);
        return out;
    }
    void dispatch(core::app::AppAction a) {
        auto plan =
            update::route_step(*shell, loop, m::Dispatch{std::move(a)}, base::Instant::now());
        if (const auto* worker = plan.as<effects::plan::OffExecutor>())
            update::route_step(*shell, loop, worker->work(), base::Instant::now());
    }
    // The row the Sources list draws for the source, from the job table.
    Row row(const fs::path& source) {
        shell->ui.browser.entries = {
            {source, "", base::MediaPrepMetadata::probed(base::MediaPrepKind::ShortGopH264), {}}};
        const auto b = view_model::IcedMediaBrowserState::from_runtime_with_context(
            shell->model, shell->ui, {}, LayerIndex(0));
        return b.entries.at(0).prep;
    }
    // Runs the update cycle's preparation step and the layers' sync until
    // `done` holds, within a bound; `each` sees every cycle.
    template <class Pred>
    bool cycle_until(Pred done, std::chrono::seconds bound = std::chrono::seconds(120)) {
        const auto deadline = vantrel::testing::deadline(bound);
        while (Clock::now() < deadline) {
            shell->media_prep.poll_updates(shell->ui, base::Instant::now());
            shell->standalone->sync_all_at(shell->model, shell->ui, base::Instant::now());
            if (done()) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }
    // Hidden staging files and outputs left in the prepared folder.
    std::vector<std::string> leftovers() const {
        std::vector<std::string> out;
        if (!fs::exists(dir / "prepared")) return out;
        for (const auto& e : fs::directory_iterator(dir / "prepared"))
            if (e.path().filename() != ".vantrel-prep.lock") out.push_back(e.path().filename());
        return out;
    }
};

TEST_F(MediaPrepE2eTest, ThreeClipsArePreparedWithMovingProgressAndReceipts) {
    // Clips long enough that each job outlasts many cycles even while this
    // thread waits for a core: the rows are read as often as the cycle runs.
    // On an idle fast machine an 8 s clip was prepared in 141 ms, inside one
    // cycle and a half, so the row was seen encoding only once.
    const std::vector<fs::path> sources = {clip("one.mp4", 640, 360, 20),
                                           clip("two.mp4", 640, 360, 20),
                                           clip("three.mp4", 640, 360, 20)};
    dispatch(act::PrepareMediaBatch{sources});
    EXPECT_EQ(shell->ui.browser.status(), "Queued 3 clips for preparation");
    EXPECT_EQ(row(sources[0]).kind, Row::Kind::Encoding);
    EXPECT_EQ(row(sources[1]).kind, Row::Kind::Queued);

    // Every row shows its progress move and then done, one job at a time.
    for (const auto& source : sources) {
        std::vector<float> seen;
        ASSERT_TRUE(cycle_until([&] {
            const Row r = row(source);
            if (r.kind == Row::Kind::Encoding && r.fraction &&
                (seen.empty() || seen.back() != *r.fraction))
                seen.push_back(*r.fraction);
            return r.kind != Row::Kind::Encoding && r.kind != Row::Kind::Queued;
        })) << source;
        const Row done = row(source);
        ASSERT_EQ(done.kind, Row::Kind::Prepared) << done.message;
        const fs::path output = dir / "prepared" / (source.stem().string() + ".hapr.mov");
        EXPECT_EQ(done.output_label, "prepared/" + output.filename().string());
        EXPECT_TRUE(fs::is_regular_file(output));
        EXPECT_TRUE(fs::is_regular_file(media::prep::receipt_path(output)));
        EXPECT_GE(seen.size(), 2u) << "the progress moved for " << source;
        EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end()));
    }
    EXPECT_EQ(leftovers().size(), 6u) << "three outputs and three receipts, nothing else";

    // Asked again, the verified outputs are kept without encoding.
    const auto stamp = fs::last_write_time(dir / "prepared" / "one.hapr.mov");
    dispatch(act::PrepareMedia{sources[0]});
    ASSERT_TRUE(cycle_until([&] { return row(sources[0]).kind == Row::Kind::Prepared; }));
    EXPECT_EQ(fs::last_write_time(dir / "prepared" / "one.hapr.mov"), stamp);
}

TEST_F(MediaPrepE2eTest, UsePreparedMovesThePlayingLayerToThePreparedFile) {
    const fs::path source = clip("play.mp4", 160, 96, 2);
    shell->ui.clip_scenes.slot_mut(CELL)->set_shared_media_path_and_reference(
        source, core::app::absolute_media_reference(source));
    auto loaded = shell->standalone->load_media_for_layer(
        LayerIndex(0), source, CELL, runtime::MediaOpenKind::plain(), shell->model, shell->ui);
    ASSERT_TRUE(loaded) << loaded.error();
    shell->ui.layers[0].loaded_cell = CELL;
    ASSERT_TRUE(cycle_until(
        [&] { return shell->standalone->decoder_source_path_matches(LayerIndex(0), source); }));

    dispatch(act::PrepareMedia{source});
    ASSERT_TRUE(cycle_until([&] {
        const auto k = row(source).kind;
        return k != Row::Kind::Encoding && k != Row::Kind::Queued;
    }));
    ASSERT_EQ(row(source).kind, Row::Kind::Prepared) << row(source).message;

    const fs::path prepared = dir / "prepared" / "play.hapr.mov";
    dispatch(act::UsePreparedMedia{source});
    EXPECT_EQ(shell->ui.browser.status(), "Repointed 1 cell and 1 layer to play.hapr.mov");
    EXPECT_EQ(*shell->ui.clip_scenes.slot(CELL)->materialized_media_path_for_layer(LayerIndex(0)),
              prepared);
    ASSERT_TRUE(cycle_until([&] {
        return shell->standalone->decoder_source_path_matches(LayerIndex(0), prepared) ||
               shell->ui.layers[0].video_status.fault;
    }));
    EXPECT_FALSE(shell->ui.layers[0].video_status.fault);
}

// A source written after it was prepared: "Use prepared" refuses it and the
// row fails with the reason, and "Retry prep" prepares it again over the old
// output, which the show can then use.
TEST_F(MediaPrepE2eTest, ARowWhoseSourceChangedIsPreparedAgainByRetry) {
    const fs::path source = clip("edited.mp4", 160, 96, 2);
    const fs::path output = dir / "prepared" / "edited.hapr.mov";
    const auto settled = [&] {
        return cycle_until([&] {
            const auto k = row(source).kind;
            return k != Row::Kind::Encoding && k != Row::Kind::Queued;
        });
    };
    dispatch(act::PrepareMedia{source});
    ASSERT_TRUE(settled());
    ASSERT_EQ(row(source).kind, Row::Kind::Prepared) << row(source).message;
    struct stat first {};
    ASSERT_EQ(::stat(output.c_str(), &first), 0);

    ASSERT_EQ(::utimensat(AT_FDCWD, source.c_str(), nullptr, 0), 0);
    dispatch(act::UsePreparedMedia{source});
    const std::string refusal = "the source changed after it was prepared; prepare it again";
    EXPECT_EQ(shell->ui.browser.status(), "Use prepared refused for edited.mp4: " + refusal);
    ASSERT_EQ(row(source).kind, Row::Kind::Failed);
    EXPECT_EQ(row(source).message, refusal);

    dispatch(act::PrepareMedia{source});  // "Retry prep"
    ASSERT_TRUE(settled());
    ASSERT_EQ(row(source).kind, Row::Kind::Prepared) << row(source).message;
    struct stat again {};
    ASSERT_EQ(::stat(output.c_str(), &again), 0);
    EXPECT_NE(again.st_ino, first.st_ino) << "prepared again, not kept";
    EXPECT_EQ(leftovers().size(), 2u) << "the output and its receipt, nothing else";
    dispatch(act::UsePreparedMedia{source});
    EXPECT_EQ(shell->ui.browser.status(), "No cells use edited.mp4");
}

TEST_F(MediaPrepE2eTest, ACancelledJobAndTheExitLeaveNoPartialFile) {
    const fs::path cancelled = clip("long.mp4", 640, 360, 8);
    const fs::path quitting = clip("quit.mp4", 640, 360, 8);
    const auto halfway = [&](const fs::path& s) {
        return cycle_until([&] {
            const Row r = row(s);
            return r.kind == Row::Kind::Encoding && r.fraction && *r.fraction > 0.05f;
        });
    };

    dispatch(act::PrepareMediaBatch{{cancelled, quitting}});
    ASSERT_TRUE(halfway(cancelled));
    dispatch(act::CancelMediaPrep{cancelled});
    EXPECT_EQ(row(cancelled).kind, Row::Kind::Cancelling);
    ASSERT_TRUE(cycle_until([&] { return row(quitting).kind == Row::Kind::Encoding; }));
    EXPECT_EQ(row(cancelled).kind, Row::Kind::Offered) << "the cancelled entry is gone";
    EXPECT_TRUE(leftovers().empty()) << leftovers().front();

    ASSERT_TRUE(halfway(quitting));
    const auto before = Clock::now();
    shell.reset();  // the control window's state goes at exit
    EXPECT_LT(Clock::now() - before, std::chrono::seconds(10)) << "the exit's bound";
    EXPECT_TRUE(leftovers().empty()) << leftovers().front();
}

TEST_F(MediaPrepE2eTest, ASourceDeletedDuringItsJobFailsTheRow) {
    // After a job that was cancelled, as an operator would come to it.
    const fs::path earlier = clip("earlier.mp4", 640, 360, 8);
    dispatch(act::PrepareMedia{earlier});
    ASSERT_TRUE(cycle_until([&] {
        const Row r = row(earlier);
        return r.kind == Row::Kind::Encoding && r.fraction && *r.fraction > 0.05f;
    }));
    dispatch(act::CancelMediaPrep{earlier});
    ASSERT_TRUE(cycle_until([&] { return row(earlier).kind == Row::Kind::Offered; }));

    const fs::path source = clip("gone.mp4", 640, 360, 8);
    dispatch(act::PrepareMedia{source});
    ASSERT_TRUE(cycle_until([&] {
        const Row r = row(source);
        return r.kind == Row::Kind::Encoding && r.fraction && *r.fraction > 0.05f;
    }));
    fs::remove(source);
    ASSERT_TRUE(cycle_until([&] { return row(source).kind != Row::Kind::Encoding; }));
    const Row r = row(source);
    ASSERT_EQ(r.kind, Row::Kind::Failed);
    EXPECT_EQ(r.message.rfind("the source changed during preparation", 0), 0u) << r.message;
    EXPECT_TRUE(leftovers().empty()) << leftovers().front();
}

}  // namespace
}  // namespace vantrel::ui::qt
