// The `prepare` command as the operator runs it: what it prints, where the
// file goes, and Ctrl-C in the middle of an encode.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>

#include "base/testing/temp_dir.h"
#include "run_program.h"

namespace vantrel::e2e {
namespace {

namespace fs = std::filesystem;
using base::test_support::TempDir;

bool make_clip(const fs::path& out, const std::string& size, const std::string& seconds) {
    const std::string cmd = "ffmpeg -hide_banner -loglevel error -y -f lavfi -i testsrc2=size=" + size +
                            ":rate=30:duration=" + seconds + " -c:v libx264 -preset ultrafast -pix_fmt yuv420p '" +
                            out.string() + "'";
    return std::system(cmd.c_str()) == 0;
}

std::vector<std::string> names_in(const fs::path& dir) {
    std::vector<std::string> names;
    if (!fs::exists(dir)) return names;
    for (auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

TEST(PrepareCommand, OneClipInTheWorkingDirectory) {
    TempDir dir;
    ASSERT_TRUE(make_clip(dir / "clip.mov", "64x48", "0.5"));
    RunResult r = run_vantrel({"prepare", "clip.mov"}, {}, dir.path().string());
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "Media prep: clip.mov -> prepared/clip.hapr.mov (HAP R)\n"
                     "Media prep: wrote prepared/clip.hapr.mov (HAP R)\n");
    EXPECT_NE(r.err.find("\r  100.0%      0.50s\n"), std::string::npos) << r.err;
    EXPECT_EQ(names_in(dir / "prepared"),
              (std::vector<std::string>{".vantrel-prep.lock", "clip.hapr.mov", "clip.hapr.mov.vantrel-prep.json"}));

    RunResult again = run_vantrel({"prepare", "clip.mov"}, {}, dir.path().string());
    EXPECT_EQ(again.status, 1);
    const std::string existing = (fs::canonical(dir.path()) / "prepared" / "clip.hapr.mov").string();
    EXPECT_NE(again.err.find("Error: " + existing + " already exists; pass --overwrite to replace it"),
              std::string::npos)
        << again.err;
}

TEST(PrepareCommand, InterruptMidEncodeLeavesNothing) {
    TempDir dir;
    ASSERT_TRUE(make_clip(dir / "long.mov", "640x360", "20"));
    bool sent = false;
    RunResult r = run_vantrel({"prepare", "long.mov", "--preset", "hapr"}, {}, dir.path().string(),
                              [&](pid_t pid, const std::string& err) {
                                  if (!sent && err.find("%") != std::string::npos) {
                                      ::kill(pid, SIGINT);
                                      sent = true;
                                  }
                              });
    ASSERT_TRUE(sent) << r.err;
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("Error: media prep was cancelled"), std::string::npos) << r.err;
    EXPECT_EQ(names_in(dir / "prepared"), (std::vector<std::string>{".vantrel-prep.lock"}));
    // The lock went with the process: the next run gets the folder.
    RunResult dry = run_vantrel({"prepare", "long.mov", "--dry-run"}, {}, dir.path().string());
    EXPECT_EQ(dry.out, "Media prep (dry run): long.mov -> prepared/long.hapr.mov (HAP R)\n");
}

}  // namespace
}  // namespace vantrel::e2e
