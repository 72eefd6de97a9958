/*
 * Checks how media paths are classified, decoded, opened and reported, and how the decoding thread
 * count is chosen. The URI and extension tests work on text alone, while the two file tests build
 * a temporary directory with real files, FIFOs and symlinks and remove it at the end. The affinity
 * test changes the mask of the running thread and has to put it back.
 */
#include "media/video/media_paths.h"

#include <gtest/gtest.h>
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <vector>

namespace vantrel::media::video {
namespace {

TEST(MediaPaths, RemoteUris) {
    struct Case {
        std::string_view path;
        bool remote;
    } cases[] = {
        {"http://x/a.png", true}, {"HTTPS://x/a.mp4", true}, {"hTtP://x", true},
        {"rtsp://cam/1", false},  {"file:///a.png", false},  {"/shows/http://x", false},
        {"httpx://x", false},     {"plain.mp4", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(still_image::is_explicit_remote_uri(c.path), c.remote) << c.path;
    // The scheme matches, but the lone 0xFF byte makes the text invalid UTF-8, and that alone
    // makes it not remote.
    EXPECT_FALSE(still_image::is_explicit_remote_uri("http://\xff"));
}

TEST(MediaPaths, LocalMediaPath) {
    struct Case {
        std::string_view in;
        // Holds the decoded path when ok is true and the exact error message when it is false.
        std::string out_or_error;
        bool ok;
    } cases[] = {
        {"/pics/x.png", "/pics/x.png", true},
        {"pics/x%20y.png", "pics/x%20y.png", true},
        {"file:///a%20b.png", "/a b.png", true},
        {"file:///a+b?c#d.png", "/a+b?c#d.png", true},
        {"FILE:///x.png", "/x.png", true},
        {"file://LOCALHOST/pics/x.png", "/pics/x.png", true},
        {"file:///a%2", "invalid percent-encoded file URI", false},
        {"file:///a%zz", "invalid percent-encoded file URI", false},
        {"file:///a%FF", "file URI path is not valid UTF-8", false},
        {"file://server/pics/x.png", "non-local file URI is not supported", false},
        {"file://localhost", "non-local file URI is not supported", false},
        {"file://", "non-local file URI is not supported", false},
        {"rtsp://cam/1", "URI is not a local file: rtsp://cam/1", false},
        {"files:///x", "URI is not a local file: files:///x", false},
    };
    for (const auto& c : cases) {
        auto r = still_image::local_media_path(c.in);
        // ASSERT leaves the test on a mismatch, so the next line never reads the value of a failed
        // result or the error of a good one.
        ASSERT_EQ(r.has_value(), c.ok) << c.in;
        EXPECT_EQ(c.ok ? *r : r.error().message(), c.out_or_error) << c.in;
    }
}

// ".mov" has only a leading dot and "mov" has no dot, so neither has an extension; "/a/x.mov/.."
// is judged by its last component, "..".
TEST(MediaPaths, QuickTimeExtension) {
    EXPECT_TRUE(path_has_quicktime_extension("/a/b.MOV"));
    EXPECT_TRUE(path_has_quicktime_extension("clip.qt"));
    EXPECT_FALSE(path_has_quicktime_extension("clip.mp4"));
    EXPECT_FALSE(path_has_quicktime_extension("/a/.mov"));
    EXPECT_FALSE(path_has_quicktime_extension("/a/x.mov/.."));
    EXPECT_FALSE(path_has_quicktime_extension("mov"));
}

TEST(MediaPaths, OpenRegularFileRefusesWhatIsNotAFile) {
    // The process id keeps test processes running at the same time out of each other's directory.
    auto dir =
        std::filesystem::temp_directory_path() / ("vantrel-paths-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    auto fifo = dir / "clip.mp4";
    // The FIFO is named like a video, so a refusal can only come from its file type.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    auto regular = dir / "a b.mov";
    std::ofstream(regular) << "x";

    // A FIFO, a directory, a device and the FIFO as a URI must all give the same message. It
    // carries no path, since adding one is the work of check_media_file.
    for (std::string p :
         {fifo.string(), dir.string(), std::string("/dev/null"), "file://" + fifo.string()}) {
        auto r = open_regular_file(p);  // returns at once: nothing writes the FIFO
        ASSERT_FALSE(r) << p;
        EXPECT_EQ(r.error().message(), "not a regular file") << p;
    }
    EXPECT_TRUE(open_regular_file(regular.string()));
    // Reaches "a b.mov" from above only if "%20" is decoded to a space.
    EXPECT_TRUE(open_regular_file("file://" + dir.string() + "/a%20b.mov"));
    auto missing = open_regular_file((dir / "missing.mov").string());
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().os_error(), ENOENT);
    // Opening accepts local media only, so the remote URI that check_media_file lets pass is an
    // error here.
    auto remote = open_regular_file("http://host/x.mov");
    ASSERT_FALSE(remote);
    EXPECT_EQ(remote.error().message(), "URI is not a local file: http://host/x.mov");
    std::filesystem::remove_all(dir);
}

TEST(MediaPaths, CheckMediaFileNamesThePathAndTheReason) {
    namespace fs = std::filesystem;
    const fs::path dir = fs::temp_directory_path() / ("vantrel-check-" + std::to_string(getpid()));
    // Creates the temporary directory as well as a directory inside it that is named like a video.
    fs::create_directories(dir / "folder.mov");
    std::ofstream(dir / "clip.mov") << "x";
    // A name with a lone 0xFF byte, which is not UTF-8. Two cases below reach this file, one with
    // the raw byte and one through "%FF".
    std::ofstream(dir / "\xff.mov") << "x";
    ASSERT_EQ(::mkfifo((dir / "pipe.mp4").c_str(), 0600), 0);
    // The check follows symlinks: this one leads to a device and is refused by type, while the
    // dangling one counts as not found.
    fs::create_symlink("/dev/zero", dir / "zero.mp4");
    fs::create_symlink(dir / "nowhere.mov", dir / "dangling.mov");
    const std::string d = dir.string();

    struct Case {
        std::string path;
        std::string error;  // empty: the check passes
        // Stays empty for refusals by file type or URI form, which have no system error behind
        // them.
        std::optional<int> os_error = std::nullopt;
    } cases[] = {
        {d + "/clip.mov", ""},
        {d + "/\xff.mov", ""},
        // A "file" URI is decoded to bytes: a name that is not UTF-8 passes.
        {"file://" + d + "/%FF.mov", ""},
        {"https://example.com/x.mov", ""},  // nothing local to check
        {d + "/missing.mov", "file not found: " + d + "/missing.mov", ENOENT},
        {d + "/clip.mov/inside.mov", "file not found: " + d + "/clip.mov/inside.mov", ENOTDIR},
        {d + "/dangling.mov", "file not found: " + d + "/dangling.mov", ENOENT},
        {d + "/folder.mov", "not a regular file: " + d + "/folder.mov"},
        {d + "/pipe.mp4", "not a regular file: " + d + "/pipe.mp4"},
        {d + "/zero.mp4", "not a regular file: " + d + "/zero.mp4"},
        {"file://" + d + "/pipe.mp4", "not a regular file: file://" + d + "/pipe.mp4"},
        {"file://server/x.mov", "non-local file URI is not supported"},
        // Other schemes are local names as they stand.
        {"rtsp://camera/1", "file not found: rtsp://camera/1", ENOENT},
    };
    for (const auto& c : cases) {
        auto r = check_media_file(c.path);
        ASSERT_EQ(r.has_value(), c.error.empty())
            << c.path << ": " << (r ? "" : r.error().alternate());
        if (r) continue;
        // Adding the path as context changes the message, yet the system code underneath must
        // still be readable.
        EXPECT_EQ(r.error().message(), c.error) << c.path;
        EXPECT_EQ(r.error().os_error(), c.os_error) << c.path;
    }
    fs::remove_all(dir);
}

TEST(MediaPaths, SoftwareThreads) {
    EXPECT_EQ(software_threads_for(32), 8u);
    EXPECT_EQ(software_threads_for(3), 3u);
    EXPECT_EQ(software_threads_for(0), 1u);
    EXPECT_GE(software_threads(), 1u);
    EXPECT_LE(software_threads(), 8u);
}

// The count follows the cores the process may use, not the machine's: this
// thread is pinned to subsets of its allowed cores in turn.
TEST(MediaPaths, SoftwareThreadsFollowTheAffinityMask) {
    // Kept unchanged through the test so that the thread's mask can be restored from it.
    cpu_set_t allowed;
    ASSERT_EQ(sched_getaffinity(0, sizeof(allowed), &allowed), 0);
    // The allowed cores are collected by number, because they need not start at 0 or follow one
    // another.
    std::vector<int> cpus;
    for (int c = 0; c < CPU_SETSIZE; ++c)
        if (CPU_ISSET(c, &allowed)) cpus.push_back(c);
    for (size_t take : {size_t{1}, size_t{2}, size_t{3}, cpus.size()}) {
        // Skips sizes this machine cannot offer: with two allowed cores, 3 is left out and the
        // last size repeats 2.
        if (take > cpus.size()) continue;
        cpu_set_t subset;
        CPU_ZERO(&subset);
        for (size_t i = 0; i < take; ++i) CPU_SET(cpus[i], &subset);
        ASSERT_EQ(sched_setaffinity(0, sizeof(subset), &subset), 0);
        // With 16 allowed cores the last round pins the thread to all 16 and expects 8.
        EXPECT_EQ(software_threads(), std::min<uint32_t>(static_cast<uint32_t>(take), 8u))
            << take << " cores";
    }
    ASSERT_EQ(sched_setaffinity(0, sizeof(allowed), &allowed), 0);
}

}  // namespace
}  // namespace vantrel::media::video
