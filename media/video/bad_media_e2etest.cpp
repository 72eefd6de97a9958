// What an operator can point the decoder façade at in a show folder: files
// that are not videos, that are not files at all, or that this user may not
// read. Each open answers with its reason and leaves nothing behind: no reader
// on a FIFO, no descriptor of the file. A file refused before any pipeline is
// named with its reason; one that the decoders refused is told with the open
// ladder's own account of its rungs.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <thread>

#include "base/host_process.h"
#include "media/video/gstreamer/test_clips.h"
#include "media/video/open/decoder_facade.h"

namespace vantrel::media::video {
namespace {

namespace fs = std::filesystem;

// Far above the longest legitimate open (2 s answer wait, 6 s budget and the
// attempts' teardown): only a hang reaches it.
constexpr auto HANG_BOUND = std::chrono::seconds(40);

struct Constructor {
    const char* name;
    std::function<base::Result<VideoDecoder>(const std::string&)> open;
};

const std::vector<Constructor>& constructors() {
    static const std::vector<Constructor> all = {
        {"open", open::decoder_facade::open},
        {"open_rgba", open::decoder_facade::open_rgba},
        {"open_thumbnail", open::decoder_facade::open_thumbnail},
        {"open_cpu_decoded", open::decoder_facade::open_cpu_decoded},
    };
    return all;
}

// The open on its own thread, so a hang fails the test instead of the run.
std::optional<base::Result<VideoDecoder>> open_bounded(const Constructor& c,
                                                       const std::string& path) {
    auto task = std::make_shared<std::packaged_task<base::Result<VideoDecoder>()>>(
        [c, path] { return c.open(path); });
    auto result = task->get_future();
    std::thread([task] { (*task)(); }).detach();
    if (result.wait_for(HANG_BOUND) != std::future_status::ready) return std::nullopt;
    return result.get();
}

// Removed when the test program ends.
struct ScratchDir {
    fs::path path;
    ~ScratchDir() {
        std::error_code ec;
        fs::remove_all(path, ec);
    }
};

fs::path scratch_dir() {
    static const ScratchDir dir{[] {
        fs::path d =
            fs::temp_directory_path() / ("vantrel-bad-media-" + std::to_string(::getpid()));
        fs::remove_all(d);
        fs::create_directories(d);
        fs::permissions(d, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                               fs::perms::others_read | fs::perms::others_exec);
        return d;
    }()};
    return dir.path;
}

std::string read_all(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

void write_all(const fs::path& p, const std::string& bytes) {
    std::ofstream(p, std::ios::binary) << bytes;
}

// Open descriptors of this process that resolve to `target`.
int descriptors_of(const fs::path& target) {
    std::error_code ec;
    const fs::path wanted = fs::weakly_canonical(target, ec);
    int n = 0;
    for (const auto& entry : fs::directory_iterator("/proc/self/fd", ec)) {
        std::error_code link_ec;
        fs::path to = fs::read_symlink(entry.path(), link_ec);
        if (!link_ec && to == wanted) ++n;
    }
    return n;
}

// How a refusal begins: "<reason>: <path as given>" for a file refused before
// any pipeline; for one the decoders refused, the software rescue's failure
// with the primary's (or the exhausted budget) where a rescue follows, and the
// software RGBA attempt's own failure where none does (previews, thumbnails).
struct Row {
    const char* what;
    std::function<fs::path()> make;
    // Refused before any pipeline with one of these reasons; none when the
    // decoders refuse it or it must play.
    std::vector<std::string> reasons;
    bool decoders_refuse = false;
    // A still image's decoder refuses it on the paths that have that branch.
    std::optional<std::string> image_reason = std::nullopt;
};

std::vector<std::string> ladder_texts(std::string_view constructor, const std::string& path) {
    if (constructor == "open" || constructor == "open_cpu_decoded")
        return {"software-only RGBA rescue failed for " + path + "; primary failure: ",
                "GStreamer open exhausted the 6s first-frame budget for " + path + "; "};
    return {"unsupported or corrupt media: ",
            "timeout waiting for first video frame \u2014 file may be unplayable"};
}

std::string clip_bytes(bool index_first = false) {
    auto clip = gstreamer::testing::make_clip(
        {index_first ? "clip_h264_faststart.mp4" : "clip_h264.mp4",
         std::string("-c:v libx264 -preset ultrafast -pix_fmt yuv420p -g 10") +
             (index_first ? " -movflags +faststart" : "")});
    if (!clip) throw std::runtime_error("ffmpeg could not make the h264 clip");
    return read_all(*clip);
}

std::vector<Row> rows() {
    const fs::path d = scratch_dir();
    return {
        {"missing", [d] { return d / "missing.mp4"; }, {"file not found"}},
        {"directory",
         [d] {
             fs::create_directories(d / "folder.mov");
             return d / "folder.mov";
         },
         {"not a regular file"}},
        {"FIFO",
         [d] {
             ::mkfifo((d / "pipe.mp4").c_str(), 0644);
             return d / "pipe.mp4";
         },
         {"not a regular file"}},
        {"character device behind a symlink",
         [d] {
             fs::create_symlink("/dev/zero", d / "zero.mp4");
             return d / "zero.mp4";
         },
         {"not a regular file"}},
        {"zero bytes",
         [d] {
             write_all(d / "empty.mp4", "");
             return d / "empty.mp4";
         },
         {},
         true},
        {"garbage .mov",
         [d] {
             write_all(d / "noise.mov", std::string(8192, '\x5a'));
             return d / "noise.mov";
         },
         {},
         true},
        {"garbage .mp4",
         [d] {
             write_all(d / "noise.mp4", std::string(8192, '\x01'));
             return d / "noise.mp4";
         },
         {},
         true},
        {"garbage .png",
         [d] {
             write_all(d / "noise.png", std::string(512, '\x7f'));
             return d / "noise.png";
         },
         {},
         true,
         "failed to decode image"},
        // Cut before its index, which sits at the end. The demuxer's error is
        // sometimes swallowed by GStreamer's decodebin when it comes while the
        // demuxer is still being brought up; then the open ends at its
        // first-frame budget instead.
        {"truncated before its index",
         [d] {
             std::string bytes = clip_bytes();
             write_all(d / "cut.mp4", bytes.substr(0, bytes.size() / 3));
             return d / "cut.mp4";
         },
         {},
         true},
        // Cut inside its frames: what it holds plays.
        {"truncated inside its frames",
         [d] {
             std::string bytes = clip_bytes(true);
             write_all(d / "half.mp4", bytes.substr(0, bytes.size() / 2));
             return d / "half.mp4";
         },
         {}},
        {"name that is not UTF-8",
         [d] {
             fs::path p = d / "clip-\xff\xfe-\xe9t\xe9.mp4";
             write_all(p, clip_bytes());
             return p;
         },
         {}},
    };
}

TEST(BadMedia, EveryRefusalNamesTheFileAndItsReasonAndNothingIsLeftBehind) {
    for (const Row& row : rows()) {
        const fs::path path = row.make();
        for (const Constructor& c : constructors()) {
            SCOPED_TRACE(std::string(row.what) + " through " + c.name);
            auto r = open_bounded(c, path.string());
            ASSERT_TRUE(r) << "the open did not answer";
            if (row.reasons.empty() && !row.decoders_refuse) {
                ASSERT_TRUE(*r) << r->error().alternate();
                EXPECT_TRUE((*r)->poll().payload) << "an opened clip has its first frame";
                continue;
            }
            ASSERT_FALSE(*r);
            const base::Error& e = r->error();
            const bool image = row.image_reason && std::string_view(c.name) != "open_cpu_decoded";
            std::vector<std::string> starts;
            if (image) {
                starts.push_back(*row.image_reason + ": " + path.string());
            } else if (row.decoders_refuse) {
                starts = ladder_texts(c.name, path.string());
            } else {
                for (const auto& reason : row.reasons)
                    starts.push_back(reason + ": " + path.string());
            }
            EXPECT_TRUE(std::any_of(starts.begin(), starts.end(), [&](const std::string& t) {
                return e.message().starts_with(t);
            })) << e.message();
            if (!row.decoders_refuse || image) {
                EXPECT_EQ(e.alternate().find(e.message(), 1), std::string::npos)
                    << "repeats itself: " << e.alternate();
            }
            if (fs::is_fifo(path)) {
                // A write end opens without blocking only while a reader holds the FIFO.
                int w = ::open(path.c_str(), O_WRONLY | O_NONBLOCK);
                EXPECT_LT(w, 0) << "a reader is left on the FIFO";
                if (w >= 0) ::close(w);
                EXPECT_EQ(errno, ENXIO);
            }
            if (fs::exists(path)) {
                EXPECT_EQ(descriptors_of(path), 0);
            }
        }
    }
}

// The open of an unreadable file as this process's user; the parent runs it
// as an unprivileged user when it is root itself.
constexpr const char* UNREADABLE_ENV = "VANTREL_TEST_UNREADABLE_MEDIA";

void expect_unreadable_refused(const std::string& path) {
    for (const Constructor& c : constructors()) {
        SCOPED_TRACE(c.name);
        auto r = open_bounded(c, path);
        ASSERT_TRUE(r) << "the open did not answer";
        ASSERT_FALSE(*r);
        EXPECT_EQ(r->error().message(), "cannot read file: " + path);
        EXPECT_NE(r->error().alternate().find("Permission denied"), std::string::npos)
            << r->error().alternate();
    }
}

TEST(BadMedia, AnUnreadableFileIsRefusedAsUnreadable) {
    if (const char* child_path = std::getenv(UNREADABLE_ENV)) {
        expect_unreadable_refused(child_path);
        return;
    }
    const fs::path path = scratch_dir() / "locked.mp4";
    write_all(path, clip_bytes());
    fs::permissions(path, fs::perms::none);
    if (::geteuid() != 0) {
        expect_unreadable_refused(path.string());
        return;
    }
    // Root reads everything: run this test again as nobody.
    base::Command cmd("setpriv");
    cmd.args({"--reuid=65534", "--regid=65534", "--clear-groups", "--"})
        .arg(fs::read_symlink("/proc/self/exe").string())
        .arg("--gtest_filter=BadMedia.AnUnreadableFileIsRefusedAsUnreadable")
        .env(UNREADABLE_ENV, path.string())
        .set_stdin(base::Stdio::Null);
    auto child = cmd.spawn();
    ASSERT_TRUE(child) << child.error().alternate();
    auto status = child->wait();
    ASSERT_TRUE(status);
    ASSERT_TRUE(WIFEXITED(*status));
    EXPECT_EQ(WEXITSTATUS(*status), 0) << "the run as nobody failed (its output is above)";
}

}  // namespace
}  // namespace vantrel::media::video
