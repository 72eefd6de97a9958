// The `prepare` command as the operator runs it: what it prints, where the
// file goes, and Ctrl-C in the middle of an encode.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <regex>
#include <string>

#include "base/testing/temp_dir.h"
#include "run_program.h"

namespace vantrel::e2e {
namespace {

namespace fs = std::filesystem;
using base::test_support::TempDir;

// Has ffmpeg render its moving test pattern at 30 frames a second; "0.5" seconds gives 15 frames.
// The path sits in single quotes inside a shell command, so it must not contain one itself. False
// means ffmpeg was absent or failed.
bool make_clip(const fs::path& out, const std::string& size, const std::string& seconds) {
    const std::string cmd =
        "ffmpeg -hide_banner -loglevel error -y -f lavfi -i testsrc2=size=" + size +
        ":rate=30:duration=" + seconds + " -c:v libx264 -preset ultrafast -pix_fmt yuv420p '" +
        out.string() + "'";
    return std::system(cmd.c_str()) == 0;
}

// A missing folder gives an empty list, the same as an empty one. Directory order is unspecified,
// hence the sort; dot files are included and come before lower-case names.
std::vector<std::string> names_in(const fs::path& dir) {
    std::vector<std::string> names;
    if (!fs::exists(dir)) return names;
    for (auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

bool run_ok(const std::string& cmd) {
    return std::system(cmd.c_str()) == 0;
}

void write_file(const fs::path& p, const std::string& text) {
    // The unnamed stream is destroyed at the semicolon, so the text is on file before the program
    // under test starts.
    std::ofstream(p) << text;
}

// Every entry below `dir` with its kind, so a run can be checked for leaving
// the tree exactly as it found it.
std::vector<std::string> tree_of(const fs::path& dir) {
    // Holds paths relative to `dir`, such as "prepared/" and "prepared/keep.txt". File contents
    // are not recorded, so an edit in place would go unnoticed.
    std::vector<std::string> entries;
    for (auto& e : fs::recursive_directory_iterator(dir))
        entries.push_back(fs::relative(e.path(), dir).string() + (e.is_directory() ? "/" : ""));
    std::sort(entries.begin(), entries.end());
    return entries;
}

mode_t mode_of(const fs::path& p) {
    struct stat st {};
    // Drops the file-type bits and keeps permissions. A failed stat gives 0, which matches none of
    // the modes expected below.
    return ::stat(p.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

TEST(PrepareCommand, OneClipInTheWorkingDirectory) {
    TempDir dir;
    ASSERT_TRUE(make_clip(dir / "clip.mov", "64x48", "0.5"));
    // A clip is made for sharing, but the folder's mask still applies to what we create.
    const mode_t old_mask = ::umask(027);
    // The child process inherits the mask. It is put back before the first ASSERT, since a failed
    // one returns at once and would leave the mask changed for later tests.
    RunResult r = run_vantrel({"prepare", "clip.mov"}, {}, dir.path().string());
    ::umask(old_mask);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out,
              "Media prep: clip.mov -> prepared/clip.hapr.mov (HAP R)\n"
              "Media prep: wrote prepared/clip.hapr.mov (HAP R)\n");
    // Progress goes to stderr and redraws its line with a carriage return, which keeps stdout to
    // exactly the two lines above.
    EXPECT_NE(r.err.find("\r  100.0%      0.50s\n"), std::string::npos) << r.err;
    EXPECT_EQ(names_in(dir / "prepared"),
              (std::vector<std::string>{".vantrel-prep.lock", "clip.hapr.mov",
                                        "clip.hapr.mov.vantrel-prep.json"}));
    // 0777 under mask 027 is 0750. The same mask would turn 0666 into 0640, so the 0600 expected
    // of both files is tighter than the mask alone explains.
    EXPECT_EQ(mode_of(dir / "prepared"), 0750u);
    EXPECT_EQ(mode_of(dir / "prepared" / "clip.hapr.mov"), 0600u);
    EXPECT_EQ(mode_of(dir / "prepared" / "clip.hapr.mov.vantrel-prep.json"), 0600u);

    RunResult again = run_vantrel({"prepare", "clip.mov"}, {}, dir.path().string());
    EXPECT_EQ(again.status, 1);
    // The message carries the resolved path, so a temp folder reached through a symlink has to be
    // canonicalised before comparing.
    const std::string existing =
        (fs::canonical(dir.path()) / "prepared" / "clip.hapr.mov").string();
    EXPECT_NE(
        again.err.find("Error: " + existing + " already exists; pass --overwrite to replace it"),
        std::string::npos)
        << again.err;
}

TEST(PrepareCommand, InterruptMidEncodeLeavesNothing) {
    TempDir dir;
    ASSERT_TRUE(make_clip(dir / "long.mov", "640x360", "20"));
    bool sent = false;
    RunResult r = run_vantrel({"prepare", "long.mov", "--preset", "hapr"}, {}, dir.path().string(),
                              [&](pid_t pid, const std::string& err) {
                                  // A percent sign on stderr shows that encoding has begun; a
                                  // signal before that would test startup instead. The flag limits
                                  // it to one SIGINT however often the callback runs.
                                  if (!sent && err.find("%") != std::string::npos) {
                                      ::kill(pid, SIGINT);
                                      sent = true;
                                  }
                              });
    // Had the 20-second clip finished before any progress was seen, the checks below would say
    // nothing about interruption.
    ASSERT_TRUE(sent) << r.err;
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("Error: media prep was cancelled"), std::string::npos) << r.err;
    EXPECT_EQ(names_in(dir / "prepared"), (std::vector<std::string>{".vantrel-prep.lock"}));
    // The lock went with the process: the next run gets the folder.
    RunResult dry = run_vantrel({"prepare", "long.mov", "--dry-run"}, {}, dir.path().string());
    // This run passes no --preset, yet names HAP R: it is the default as well as what "hapr"
    // selects.
    EXPECT_EQ(dry.out, "Media prep (dry run): long.mov -> prepared/long.hapr.mov (HAP R)\n");
}

// Runs that cannot succeed: the message names the file in absolute form, and
// the tree is left as it was (a prepared folder that held files keeps them).
struct FailingRun {
    const char* name;
    // Runs before the tree is recorded, so whatever it creates counts as the starting state.
    // Returning false stops the whole test.
    std::function<bool(const fs::path&)> setup;
    std::vector<std::string> args;
    std::vector<std::string> err_has;  // "{dir}" stands for the folder's canonical path
};

TEST(PrepareCommand, FailingRunsNameTheFileAndLeaveNothing) {
    const std::vector<FailingRun> cases = {
        {"missing source",
         [](const fs::path&) { return true; },
         {"prepare", "missing.mov"},
         {"Error: cannot prepare {dir}/missing.mov\n", "No such file or directory (os error 2)"}},
        {"text file named like a clip",
         [](const fs::path& d) {
             write_file(d / "notes.mov", "not a clip\n");
             return true;
         },
         {"prepare", "notes.mov"},
         {"Error: cannot prepare {dir}/notes.mov\n",
          "could not open self-contained local video {dir}/notes.mov"}},
        {"audio only",
         [](const fs::path& d) {
             return run_ok(
                 "ffmpeg -hide_banner -loglevel error -y -f lavfi -i sine=duration=0.3 -c:a aac '" +
                 (d / "tone.mov").string() + "'");
         },
         {"prepare", "tone.mov"},
         {"Error: cannot prepare {dir}/tone.mov\n", "the source has no video stream"}},
        {"prepared folder that held files",
         [](const fs::path& d) {
             // The folder exists before the run, so cleaning up after the failure must not remove
             // it or the file inside.
             fs::create_directory(d / "prepared");
             write_file(d / "prepared" / "keep.txt", "mine\n");
             write_file(d / "notes.mov", "not a clip\n");
             return true;
         },
         {"prepare", "notes.mov"},
         {"Error: cannot prepare {dir}/notes.mov\n"}},
        {"output folder under a plain file",
         [](const fs::path& d) {
             write_file(d / "plain.txt", "a file\n");
             // The source is a valid clip, which leaves the output folder as the only reason to
             // fail: its parent is a regular file.
             return make_clip(d / "clip.mov", "64x48", "0.2");
         },
         {"prepare", "clip.mov", "--output-dir", "plain.txt/out"},
         {"Error: could not create {dir}/plain.txt/out\n", "Not a directory (os error 20)"}},
    };
    for (const FailingRun& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        ASSERT_TRUE(c.setup(dir.path()));
        const std::vector<std::string> before = tree_of(dir.path());
        RunResult r = run_vantrel(c.args, {}, dir.path().string());
        EXPECT_EQ(r.status, 1) << r.err;
        const std::string canonical = fs::canonical(dir.path()).string();
        // Taken by value because the placeholder is filled in on this copy; the table itself is
        // const.
        for (std::string want : c.err_has) {
            // Replaces each occurrence in turn, 5 being the length of "{dir}". It ends because the
            // canonical path does not contain that text.
            for (size_t at; (at = want.find("{dir}")) != std::string::npos;)
                want.replace(at, 5, canonical);
            EXPECT_NE(r.err.find(want), std::string::npos) << want << "\n" << r.err;
        }
        // Stricter than after an interrupt: not even the lock file or a newly made prepared folder
        // may remain.
        EXPECT_EQ(tree_of(dir.path()), before);
    }
}

// FFmpeg's own complaint arrives as one of our log lines, not in its own format.
TEST(PrepareCommand, FfmpegMessagesGoThroughTheLogger) {
    TempDir dir;
    ASSERT_TRUE(make_clip(dir / "whole.mp4", "64x48", "0.5"));
    fs::resize_file(dir / "whole.mp4", 1500);  // the index sits at the end, so this cuts it off
    fs::rename(dir / "whole.mp4", dir / "cut.mp4");
    RunResult r = run_vantrel({"prepare", "cut.mp4"}, {}, dir.path().string());
    EXPECT_EQ(r.status, 1);
    const std::regex line(
        R"(\n\[\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z ERROR vantrel_media::media_prep::ffmpeg\] )"
        R"(mov,mp4,m4a,3gp,3g2,mj2: moov atom not found\n)");
    // The pattern begins with a newline to anchor it to a line start; the one prepended here lets
    // it match the very first line of stderr too.
    EXPECT_TRUE(std::regex_search("\n" + r.err, line)) << r.err;
    // FFmpeg's default log format puts the context's address after "@", so finding it would mean a
    // message had bypassed the logger.
    EXPECT_EQ(r.err.find("@ 0x"), std::string::npos) << r.err;
}

}  // namespace
}  // namespace vantrel::e2e
