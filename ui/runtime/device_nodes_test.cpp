/*
 * Checks the watch on a temporary folder that stands in for /dev, with ordinary files as nodes, so
 * the events come from the real inotify. Watched counts the wakes under its mutex, and after()
 * makes one change, waits for the watch to catch up and returns what it collected. The cases of
 * the first test run in order on one folder, each starting from what the one before left.
 */
#include "ui/runtime/device_nodes.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "base/testing/temp_dir.h"
#include "base/testing/test_time.h"

namespace vantrel::ui::runtime {
namespace {

namespace fs = std::filesystem;
using Changes = DeviceNodeWatch::Changes;

// The watch goes by names alone, so a regular file will do. The temporary stream closes it at the
// end of the statement.
void make_node(const fs::path& p) {
    std::ofstream(p).put('\0');
}

// A watch on a folder of our own, as the kernel's inotify reports it.
struct Watched {
    base::test_support::TempDir dev{"vantrel-dev"};
    std::mutex mutex;
    std::condition_variable woken;
    int wakes = 0;
    // Declared last and so destroyed first: its thread is joined while the mutex, the condition
    // variable and the folder still exist.
    std::unique_ptr<DeviceNodeWatch> watch;

    Watched() {
        auto started = DeviceNodeWatch::start(dev.path(), [this] {
            std::lock_guard lock(mutex);
            ++wakes;
            woken.notify_all();
        });
        // On an error `watch` stays null, which the test asserts on before using it.
        if (started) watch = std::move(*started);
    }
    // What changed once the watch woke the loop at least once more and the
    // sequencer's node reads as expected (a burst of changes may take more
    // than one wake).
    Changes after(const std::function<void()>& change, bool sequencer) {
        int seen = 0;
        {
            std::lock_guard lock(mutex);
            // Read before the change is made, so a wake that comes at once still counts as a new
            // one.
            seen = wakes;
        }
        change();
        std::unique_lock lock(mutex);
        // Waiting for the flag as well matters when folder and sequencer appear together: a first
        // wake may come for the folder alone. On a timeout the caller's comparisons decide.
        woken.wait_until(lock, vantrel::testing::deadline(std::chrono::seconds(5)),
                         [&] { return wakes > seen && watch->sequencer_present() == sequencer; });
        lock.unlock();
        return watch->take_changes();
    }
};

TEST(DeviceNodeWatch, WakesForTheNodesThatCameraAndMidiDiscoveryWaitFor) {
    Watched w;
    ASSERT_TRUE(w.watch);
    const fs::path& dev = w.dev.path();
    EXPECT_FALSE(w.watch->sequencer_present());
    struct Case {
        std::string what;
        std::function<void()> change;
        Changes expected;
        bool sequencer;
    };
    const std::vector<Case> cases = {
        // A node of no interest first: only what follows it is reported.
        {"a camera plugged in",
         [&] {
             make_node(dev / "ttyUSB0");
             make_node(dev / "video0");
         },
         {.video = true, .sound = false},
         false},
        {"a camera unplugged", [&] { fs::remove(dev / "video0"); }, {.video = true}, false},
        {"a sound card's folder made",
         [&] { fs::create_directory(dev / "snd"); },
         {.sound = true},
         false},
        {"the sequencer loaded", [&] { make_node(dev / "snd" / "seq"); }, {.sound = true}, true},
        {"a MIDI device plugged in",
         [&] { make_node(dev / "snd" / "midiC1D0"); },
         {.sound = true},
         true},
        {"the sound folder gone", [&] { fs::remove_all(dev / "snd"); }, {.sound = true}, false},
        {"the folder and the sequencer back at once",
         [&] {
             fs::create_directory(dev / "snd");
             make_node(dev / "snd" / "seq");
         },
         {.sound = true},
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(w.after(c.change, c.sequencer), c.expected);
        EXPECT_EQ(w.watch->sequencer_present(), c.sequencer);
    }
}

TEST(DeviceNodeWatch, AFolderThatCannotBeWatchedIsAnError) {
    base::test_support::TempDir dev{"vantrel-dev"};
    // inotify itself starts here; it is adding the watch on the missing root that fails, hence the
    // text looked for below.
    auto started = DeviceNodeWatch::start(dev.path() / "missing", [] {});
    ASSERT_FALSE(started);
    EXPECT_NE(started.error().message().find("cannot be watched"), std::string::npos);
}

}  // namespace
}  // namespace vantrel::ui::runtime
