// Ctrl+Q while the show is still starting: the render thread is busy with its
// first frames (a software GPU compiles each program at its first draw, seconds
// on a loaded machine), decoders are opening and the output window is coming
// up. Every such exit must end with status 0, leave no crash record (finished
// or not) and no temporary behind, however many times it is done.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "show_harness.h"

namespace vantrel::e2e {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// What a fault or an unfinished write would have left in the program's data.
std::vector<std::string> leftovers(const fs::path& data) {
    std::vector<std::string> out;
    std::error_code ec;
    for (fs::recursive_directory_iterator it(data, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (name.starts_with("crash-") || name.find(".tmp-") != std::string::npos)
            out.push_back(it->path().string());
    }
    return out;
}

TEST(EarlyQuit, CtrlQDuringTheFirstFramesEndsCleanlyEveryTime) {
    const fs::path show = demo_template();
    struct When {
        const char* what;
        const char* log_line;  // none: as soon as the control window shows
    } const whens[] = {
        {"the control window shows", nullptr},
        {"the render thread has started", "Render thread started"},
        {"the output presented its first frame", "presented its first frame"},
    };
    constexpr int ROUNDS = 4;
    for (int round = 0; round < ROUNDS; ++round) {
        for (const auto& when : whens) {
            SCOPED_TRACE(std::string(when.what) + ", round " + std::to_string(round + 1));
            ShowRun run({"--template", show.string(), "--play", "--open-output"});
            ASSERT_TRUE(run.started());
            const std::string control = run.control_window(120s);
            ASSERT_FALSE(control.empty()) << run.log();
            if (when.log_line) {
                ASSERT_TRUE(run.wait_for_log(when.log_line, 120s)) << run.log();
            }
            // A key sent before the window takes the keyboard may be lost:
            // sent again until the program ends.
            std::optional<int> status;
            for (int tries = 0; tries < 6 && !status; ++tries) {
                run.key(control, "ctrl+q");
                status = run.wait_exit(10s);
            }
            ASSERT_TRUE(status.has_value()) << "still running after Ctrl+Q\n" << run.log();
            const std::string log = run.log();
            EXPECT_EQ(*status, 0) << log;
            EXPECT_EQ(log.find("fatal signal"), std::string::npos) << log;
            EXPECT_EQ(log.find("panicked at"), std::string::npos) << log;
            EXPECT_EQ(leftovers(run.home() / "data"), std::vector<std::string>{}) << log;
        }
    }
}

}  // namespace
}  // namespace vantrel::e2e
