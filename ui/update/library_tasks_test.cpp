// The library's blocking work through the real update: a cell's first-frame
// size is measured by a worker whose decoder open may hang, and the loop goes
// on meanwhile.

#include "ui/update/library_tasks.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <condition_variable>
#include <fstream>
#include <mutex>
#include <thread>

#include "base/testing/test_time.h"
#include "ui/effects/loop_state.h"
#include "ui/effects/loop_test_fixture.h"
#include "ui/shell/library_previews.h"
#include "ui/shell/media_library.h"
#include "ui/update/control_inputs_control.h"
#include "ui/update/template_tasks.h"
#include "ui/update/update.h"

namespace vantrel::ui::update {
namespace {

namespace fs = std::filesystem;
namespace m = values::message;
namespace act = core::app::action;
using base::LayerIndex;
using core::app::SlotIndex;

// Searches depth first through nested batches and chains and returns the first worker of this
// kind, or null. The pointer refers into p, so the plan must outlive its use.
const effects::plan::OffExecutor* off_executor_of(const effects::StandaloneTaskPlan& p,
                                                  std::string_view kind) {
    if (const auto* o = p.as<effects::plan::OffExecutor>(); o && o->kind == kind) return o;
    const std::vector<effects::StandaloneTaskPlan>* inner = nullptr;
    if (const auto* b = p.as<effects::plan::Batch>()) inner = &b->plans;
    if (const auto* c = p.as<effects::plan::Chain>()) inner = &c->plans;
    if (!inner) return nullptr;
    for (const auto& q : *inner)
        if (const auto* o = off_executor_of(q, kind)) return o;
    return nullptr;
}

// An open that does not return until the test lets it: a file stuck in preroll.
struct StuckOpen {
    // Guards the flags that a worker and the test thread share. Each change to entered or released
    // is followed by a notify, as both sides sleep on the one condition variable.
    std::mutex mutex;
    std::condition_variable changed;
    bool entered = false;
    bool released = false;
    bool on_update_thread = false;
    // Taken when the fixture is constructed, which gtest does on the thread that later runs the
    // test body and so the updates.
    std::thread::id update_thread = std::this_thread::get_id();

    std::optional<std::pair<uint32_t, uint32_t>> measure() {
        std::unique_lock lock(mutex);
        // On the update's own thread it would hold every message behind it:
        // noted, and answered at once so the test fails instead of hanging.
        if (std::this_thread::get_id() == update_thread) {
            on_update_thread = true;
            return std::pair<uint32_t, uint32_t>(640, 360);
        }
        // Set before the wait, which gives up the mutex while it sleeps; that lets wait_entered
        // see the flag while this open is still stuck.
        entered = true;
        changed.notify_all();
        // The deadline bounds the hang: if release never comes, the open still returns its size
        // after 20 seconds and the thread can end.
        changed.wait_until(lock, vantrel::testing::deadline(std::chrono::seconds(20)),
                           [&] { return released; });
        return std::pair<uint32_t, uint32_t>(640, 360);
    }
    // False means that no open was entered off the update thread before the deadline.
    bool wait_entered() {
        std::unique_lock lock(mutex);
        return changed.wait_until(lock, vantrel::testing::deadline(std::chrono::seconds(20)),
                                  [&] { return entered; });
    }
    // The flag stays set, so an open that starts after the release returns without waiting.
    void release() {
        std::lock_guard lock(mutex);
        released = true;
        changed.notify_all();
    }
};

// Held shut until the test ends.
struct Gate {
    std::mutex mutex;
    std::condition_variable changed;
    bool open = false;
    // Unlike the stuck open this wait has no deadline, so a decode inside it returns only once
    // release has been called.
    void wait() {
        std::unique_lock lock(mutex);
        changed.wait(lock, [&] { return open; });
    }
    void release() {
        std::lock_guard lock(mutex);
        open = true;
        changed.notify_all();
    }
};

struct FirstFrameSize : ::testing::Test {
    fs::path dir;
    effects::testing::LoopShell fx;
    std::unique_ptr<shell::IcedShell> shell;
    effects::LoopState loop;
    StuckOpen open;
    // The cells' thumbnail decodes wait: only the first-frame answer names a size.
    Gate thumbnails;

    void SetUp() override {
        // mkdtemp writes the unique suffix over the X characters in place, so it needs a mutable
        // string and not a temporary path.
        std::string tmpl = (fs::temp_directory_path() / "vantrel-first-frame-XXXXXX").string();
        dir = ::mkdtemp(tmpl.data());
        core::app::AppModel model;
        model.layers.resize(2);
        shell = fx.build(model);
        // The installed services are copied, changed in the copy and put back whole, so the other
        // services keep working as the fixture built them. This comes before a test places a clip.
        auto services = std::make_shared<runtime::MediaLibraryServices>(*shell->library.services);
        services->decode_thumbnail = [this](const fs::path&) {
            thumbnails.wait();
            return runtime::MediaLibraryServices::Decoded{};
        };
        shell->library.services = std::move(services);
        // Process-wide, and the closure points at this fixture, so TearDown has to replace it
        // before the fixture is gone.
        shell::install_library_preview_services(
            {nullptr, [this](const fs::path&) { return open.measure(); }});
    }
    void TearDown() override {
        // Both waits end before the shell is destroyed; a thumbnail decode still in the gate could
        // not return otherwise.
        open.release();
        thumbnails.release();
        shell.reset();
        shell::install_library_preview_services({});
        // The error_code form keeps a failed cleanup from throwing out of the teardown.
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
    // An empty string stands for a missing slot or cell, so a placement that failed shows up as a
    // label mismatch and not as a crash.
    std::string label(size_t layer, size_t slot) const {
        const auto* s = shell->ui.clip_scenes.slot({shell->ui.active_scene, SlotIndex(slot)});
        const auto* cell = s ? s->layer_state(LayerIndex(layer)) : nullptr;
        return cell ? cell->detail_label : std::string();
    }
};

TEST_F(FirstFrameSize, AnOpenThatHangsHoldsNeitherThePlacementNorTheTicksAfterIt) {
    const fs::path clip = dir / "clip.mp4";
    std::ofstream(clip) << "x";
    auto placed = update::update(
        *shell, loop, m::Dispatch{act::AssignClipToCell{LayerIndex(1), SlotIndex(2), clip}});
    EXPECT_FALSE(open.on_update_thread) << "the placing update opened the file itself";
    EXPECT_EQ(label(1, 2), "Loading preview\u2026");
    const auto* work = off_executor_of(placed, "first_frame_size");
    ASSERT_NE(work, nullptr);
    EXPECT_EQ(work->exit_wait, effects::ExitWait::Bounded) << "a hung open must not hold the exit";

    // The executor's worker: its open hangs until released.
    std::optional<values::IcedMessage> answer;
    // The closure is copied out of the plan and run on a plain thread in place of the executor.
    // The thread writes answer, which the test reads only after the join.
    std::thread worker([&, run = work->work] { answer.emplace(run()); });
    // Waiting here makes sure that the ticks and the second placement below really happen during
    // the hang, not before it.
    ASSERT_TRUE(open.wait_entered());
    // Meanwhile the loop goes on: ticks and another placement are handled.
    for (int i = 0; i < 3; ++i) update::update(*shell, loop, m::Tick{values::TickCause::Timer});
    const fs::path other = dir / "other.mp4";
    std::ofstream(other) << "x";
    const auto second = update::update(
        *shell, loop, m::Dispatch{act::AssignClipToCell{LayerIndex(0), SlotIndex(0), other}});
    // The second placement plans its own probe although the first is still unanswered.
    EXPECT_NE(off_executor_of(second, "first_frame_size"), nullptr);
    EXPECT_EQ(label(1, 2), "Loading preview\u2026");

    // Must come before the join, which would otherwise sit out the open's 20-second deadline.
    open.release();
    worker.join();
    ASSERT_TRUE(answer.has_value());
    update::update(*shell, loop, std::move(*answer));
    EXPECT_EQ(label(1, 2), "640\u00d7360");
    // The second plan's work is never run here, so this cell has to keep waiting; the first answer
    // names a different path.
    EXPECT_EQ(label(0, 0), "Loading preview\u2026") << "its own answer has not come yet";
}

TEST_F(FirstFrameSize, AnAnswerLeavesACellThatAlreadyHasItsPictureOrAnotherFile) {
    const fs::path clip = dir / "clip.mp4", other = dir / "other.mp4";
    std::ofstream(clip) << "x";
    std::ofstream(other) << "x";
    // Slots 0 and 1 share a file, so one answer names both of them and only the state of each cell
    // can tell them apart. Slot 2 holds the other file.
    for (const auto& [slot, path] : {std::pair{SlotIndex(0), clip}, std::pair{SlotIndex(1), clip},
                                     std::pair{SlotIndex(2), other}})
        update::update(*shell, loop, m::Dispatch{act::AssignClipToCell{LayerIndex(0), slot, path}});
    // Slot 1's thumbnail came first; a lost worker answers with no size.
    auto* pictured = shell->ui.clip_scenes.slot_mut({shell->ui.active_scene, SlotIndex(1)});
    // Gives the cell a finished look by hand: a label of its own and a 1×1 picture. The gate keeps
    // the real thumbnail decode from doing this.
    pictured->layer_state_mut(LayerIndex(0))->detail_label = "1920\u00d71080";
    pictured->layer_state_mut(LayerIndex(0))->thumbnail =
        core::app::UiImage{std::make_shared<const std::vector<uint8_t>>(4, 0), 1, 1};
    // An answer without a size leaves the waiting label as it was, and a later answer with a size
    // can still fill it in, as the next update shows.
    update::update(*shell, loop, m::FirstFrameSizeMeasured{clip, std::nullopt});
    EXPECT_EQ(label(0, 0), "Loading preview\u2026");
    update::update(*shell, loop, m::FirstFrameSizeMeasured{clip, std::pair(640u, 360u)});
    EXPECT_EQ(label(0, 0), "640\u00d7360");
    EXPECT_EQ(label(0, 1), "1920\u00d71080");
    EXPECT_EQ(label(0, 2), "Loading preview\u2026");
}

}  // namespace
}  // namespace vantrel::ui::update

namespace vantrel::ui::update {
namespace {

// A worker that ends without a result answers with its own failure text, the
// one the operator reads where the scan or listing would have answered.
TEST_F(FirstFrameSize, ALostWorkerAnswersWithItsOwnFailureText) {
    // The requests go straight into the queues that the plan builders read, so no browser or
    // template action is needed.
    shell->library.scans.push_back({{.folder = dir}, 1});
    shell->templates.tasks.push_back(shell::MissingMediaScanRequest{dir, {}, {}, 2});
    const effects::StandaloneTaskPlan browser = library_task_plan(*shell);
    const effects::StandaloneTaskPlan missing = template_media_task_plan(*shell);
    const effects::StandaloneTaskPlan audio = list_audio_devices_plan(3);
    // Calls lost directly without running the worker, then unpacks the text from whichever message
    // comes back. The fallback strings differ, so a failed check tells a missing worker from a
    // wrong message or an absent error.
    const auto lost_text = [](const effects::StandaloneTaskPlan& p, std::string_view kind) {
        const auto* worker = off_executor_of(p, kind);
        if (!worker) return std::string("no worker");
        const values::IcedMessage msg = worker->lost();
        if (const auto* b = std::get_if<m::BrowserDirectoryScanCompleted>(&msg))
            if (const auto* t = std::get_if<std::string>(&b->result)) return *t;
        if (const auto* s = std::get_if<m::MissingMediaScanCompleted>(&msg))
            if (const auto* t = std::get_if<std::string>(&s->result)) return *t;
        if (const auto* c = std::get_if<m::ControlInputs>(&msg))
            return c->control.listing_error.value_or("no error");
        return std::string("another answer");
    };
    EXPECT_EQ(lost_text(browser, "media_browser_scan"),
              "the directory-scan worker stopped unexpectedly");
    EXPECT_EQ(lost_text(missing, "missing_media_scan"),
              "the missing-media worker stopped unexpectedly");
    EXPECT_EQ(lost_text(audio, "list_audio_devices"), "Couldn't list audio devices.");
}

}  // namespace
}  // namespace vantrel::ui::update
