// "Use prepared" over a real preparation: an H.264 clip made by ffmpeg is
// prepared into HAP Q beside it with its receipt, the control window's loop
// checks the receipt on its worker, repoints the cell and moves the layer that
// plays the clip to the prepared file through the real decoders. A source
// touched after it was prepared, or an output deleted, is refused.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "base/runtime_options.h"
#include "base/testing/temp_dir.h"
#include "base/testing/test_time.h"
#include "core/app/media_reference.h"
#include "media/prep/job.h"
#include "media/prep/prepared_use.h"
#include "media/video/open/native_hap_services.h"
#include "media/video/testing/media_fixtures.h"
#include "ui/effects/loop_state.h"
#include "ui/test/real_decoder_shell.h"
#include "ui/update/route.h"
#include "ui/update/update.h"
#include "ui/wiring/media_library_services.h"

namespace vantrel::ui::qt {
namespace {

namespace fx = media::video::testing;
namespace m = values::message;
using base::LayerIndex;
using std::filesystem::path;

const core::app::ClipCellRef CELL{core::app::SceneIndex(0), core::app::SlotIndex(3)};

struct UsePreparedE2eTest : ::testing::Test {
    base::test_support::TempDir dir;
    path source, prepared;
    std::unique_ptr<shell::IcedShell> shell;
    effects::LoopState loop;

    void SetUp() override {
        base::resolve_native_hap_mode(base::NativeHapMode::Auto);
        media::video::open::install_native_hap_playback();
        media::video::open::NATIVE_HAP_RETAINED_RENDERER_SUPPORT.store(2);
        source = dir / "clip.mp4";
        std::filesystem::copy_file(
            fx::lavfi_clip(
                "use-prepared-source.mp4", fx::testsrc(160, 96, 4, 25),
                {"-c:v", "libx264", "-preset", "ultrafast", "-g", "25", "-pix_fmt", "yuv420p"}),
            source);
        prepared = dir / "prepared" / "clip.hapq.mov";
        std::filesystem::create_directories(prepared.parent_path());
        auto made = media::prep::run_media_prep_job(
            {source, prepared, false, base::MediaPrepPreset::HapQ}, media::prep::CancelToken(), {});
        ASSERT_TRUE(made.has_value()) << made.error().alternate();

        shell = shell_over_real_decoders();
        loop.verify_prepared_media = media::prep::verify_prepared_media_batch;
        shell->ui.clip_scenes.slot_mut(CELL)->set_shared_media_path_and_reference(
            source, core::app::absolute_media_reference(source));
        // What a folder scan records when it finds the prepared file's receipt.
        auto receipt = media::prep::PreparedReceipt::load(source, prepared);
        ASSERT_TRUE(receipt.has_value()) << receipt.error().alternate();
        shell->ui.prep_jobs.insert(source, {.kind = values::MediaPrepJobState::Kind::Prepared,
                                            .output = prepared,
                                            .receipt = *receipt});
    }

    // Runs the runtime's cycles until `done` holds (bounded).
    template <class Pred>
    bool cycle_until(Pred done) {
        const auto deadline = vantrel::testing::deadline(std::chrono::seconds(30));
        while (std::chrono::steady_clock::now() < deadline) {
            shell->standalone->sync_all_at(shell->model, shell->ui, base::Instant::now());
            if (done()) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return false;
    }
    // "Use prepared" as the media browser's button sends it, its check run
    // where the loop runs it, and the answer back through the loop.
    void use_prepared() {
        const auto now = base::Instant::now();
        auto plan = update::route_step(
            *shell, loop, m::Dispatch{core::app::action::UsePreparedMedia{source}}, now);
        const auto* worker = plan.as<effects::plan::OffExecutor>();
        ASSERT_TRUE(worker);
        update::route_step(*shell, loop, worker->work(), now);
    }
    path cell_path() const {
        return *shell->ui.clip_scenes.slot(CELL)->materialized_media_path_for_layer(LayerIndex(0));
    }
};

TEST_F(UsePreparedE2eTest, TheVerifiedFileTakesOverTheCellAndThePlayingLayer) {
    auto loaded = shell->standalone->load_media_for_layer(
        LayerIndex(0), source, CELL, runtime::MediaOpenKind::plain(), shell->model, shell->ui);
    ASSERT_TRUE(loaded) << loaded.error();
    shell->ui.layers[0].loaded_cell = CELL;
    ASSERT_TRUE(cycle_until(
        [&] { return shell->standalone->decoder_source_path_matches(LayerIndex(0), source); }));

    use_prepared();
    EXPECT_EQ(shell->ui.browser.status(), "Repointed 1 cell and 1 layer to clip.hapq.mov");
    EXPECT_EQ(cell_path(), prepared);
    ASSERT_TRUE(cycle_until([&] {
        return shell->standalone->decoder_source_path_matches(LayerIndex(0), prepared) ||
               shell->ui.layers[0].video_status.fault;
    }));
    EXPECT_FALSE(shell->ui.layers[0].video_status.fault);
    EXPECT_EQ(shell->model.layers[0].video_path, prepared);
}

// The repointed cell shows the prepared file's picture, size and format
// badge, decoded for it by the library's real thumbnail workers.
TEST_F(UsePreparedE2eTest, TheRepointedCellGetsThePreparedFilesPictureAndBadge) {
    auto services =
        std::make_shared<runtime::MediaLibraryServices>(wiring::media_library_services());
    services->thumbnail_cache_dir = [] { return std::optional<path>(); };
    services->wake = [] {};
    shell->library.services = services;
    use_prepared();
    ASSERT_EQ(cell_path(), prepared);
    const auto& slot = *shell->ui.clip_scenes.slot(CELL);
    const auto pictured = [&] {
        return slot.shared_thumbnail.has_value() && slot.shared_media_prep.is_probed();
    };
    const auto deadline = vantrel::testing::deadline(std::chrono::seconds(30));
    while (!pictured() && std::chrono::steady_clock::now() < deadline) {
        shell::apply_shell_media_updates_at(*shell, base::Instant::now());
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ASSERT_TRUE(slot.shared_thumbnail) << "the cell has no picture: " << slot.shared_detail_label;
    EXPECT_EQ(slot.shared_media_prep.kind(), base::MediaPrepKind::HapQ);
    EXPECT_NE(slot.shared_detail_label.find("160\u00d796"), std::string::npos)
        << slot.shared_detail_label;
}

TEST_F(UsePreparedE2eTest, AFileTouchedSinceItWasPreparedIsRefused) {
    // A changed source leaves the row offering preparation again; an output
    // changed as well is not provably ours any more, so its entry is left.
    struct Case {
        path touched;
        std::string refusal;
        values::MediaPrepJobState::Kind entry;
    };
    const std::vector<Case> cases = {
        {source, "the source changed after it was prepared; prepare it again",
         values::MediaPrepJobState::Kind::Failed},
        {prepared, "the prepared output changed after it was prepared",
         values::MediaPrepJobState::Kind::Prepared},
    };
    const auto receipt = shell->ui.prep_jobs.get(source)->receipt;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.touched);
        shell->ui.prep_jobs.insert(source, {.kind = values::MediaPrepJobState::Kind::Prepared,
                                            .output = prepared,
                                            .receipt = receipt});
        ASSERT_EQ(::utimensat(AT_FDCWD, c.touched.c_str(), nullptr, 0), 0);
        use_prepared();
        EXPECT_EQ(shell->ui.browser.status(), "Use prepared refused for clip.mp4: " + c.refusal);
        EXPECT_EQ(cell_path(), source);
        EXPECT_EQ(shell->ui.prep_jobs.get(source)->kind, c.entry);
        if (c.entry == values::MediaPrepJobState::Kind::Failed) {
            EXPECT_EQ(shell->ui.prep_jobs.get(source)->message, c.refusal);
        }
    }
}

TEST_F(UsePreparedE2eTest, ADeletedOutputMarksTheEntryMissing) {
    std::filesystem::remove(prepared);
    use_prepared();
    EXPECT_EQ(
        shell->ui.browser.status(),
        "Use prepared refused for clip.mp4: the prepared output is missing; retry preparation");
    EXPECT_EQ(cell_path(), source);
    EXPECT_EQ(shell->ui.prep_jobs.get(source)->kind,
              values::MediaPrepJobState::Kind::MissingOutput);
}

}  // namespace
}  // namespace vantrel::ui::qt
