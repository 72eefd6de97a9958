#pragma once
// Real media files for tests, made with ffmpeg, exiftool and gst-launch-1.0
// the first time a test asks for them and kept in the build tree, so every
// test process of a run shares one copy. Each file is written under a
// temporary name and renamed into place, so parallel test processes never see
// a half-written fixture.

#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <initializer_list>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/host_process.h"

namespace vantrel::media::video::testing {

namespace fs = std::filesystem;

inline fs::path fixture_dir() {
#ifdef VANTREL_BINARY_DIR
    fs::path dir = fs::path(VANTREL_BINARY_DIR) / "test-fixtures" / "media-video";
#else
    fs::path dir = fs::temp_directory_path() / "vantrel-test-fixtures" / "media-video";
#endif
    fs::create_directories(dir);
    return dir;
}

// Runs a tool to completion; true on exit status 0.
inline bool run_tool(const std::string& program, const std::vector<std::string>& args) {
    base::Command cmd(program);
    for (const auto& a : args) cmd.arg(a);
    cmd.set_stdin(base::Stdio::Null).set_stdout(base::Stdio::Null).set_stderr(base::Stdio::Null);
    auto child = cmd.spawn();
    if (!child) return false;
    auto status = child->wait();
    return status && WIFEXITED(*status) && WEXITSTATUS(*status) == 0;
}

// Makes `name` once with `make(temporary path)`.
template <class Make>
fs::path cached_fixture(const std::string& name, Make&& make) {
    static std::mutex mutex;
    std::lock_guard lock(mutex);
    fs::path final_path = fixture_dir() / name;
    if (fs::exists(final_path)) return final_path;
    fs::path tmp = final_path.parent_path() /
                   (".tmp-" + std::to_string(::getpid()) + "-" + final_path.filename().string());
    if (!make(tmp)) {
        fs::remove(tmp);
        throw std::runtime_error("could not make fixture " + name);
    }
    fs::rename(tmp, final_path);
    return final_path;
}

// ffmpeg with a lavfi test source; `args` go between input and output.
inline fs::path lavfi_clip(const std::string& name, const std::string& source,
                           std::vector<std::string> args) {
    // The recipe is part of the cache key, so a changed recipe makes a new file.
    std::string recipe = source;
    for (const auto& a : args) recipe += "\x1f" + a;
    std::string key = std::to_string(std::hash<std::string>{}(recipe) % 1000000007u);
    fs::create_directories(fixture_dir() / key);
    return cached_fixture(key + "/" + name, [&](const fs::path& tmp) {
        std::vector<std::string> all = {"-hide_banner", "-loglevel", "error", "-y",
                                        "-f",           "lavfi",     "-i",    source};
        all.insert(all.end(), args.begin(), args.end());
        // The temporary name hides the extension, so name the container.
        auto ext = fs::path(name).extension().string().substr(1);
        std::string muxer = ext == "mkv"    ? "matroska"
                            : ext == "jpg"  ? "image2"
                            : ext == "png"  ? "image2"
                            : ext == "webp" ? "webp"
                            : ext == "qt"   ? "mov"
                                            : ext;
        if (ext == "jpg" || ext == "png") all.insert(all.end(), {"-frames:v", "1", "-update", "1"});
        all.insert(all.end(), {"-f", muxer, tmp.string()});
        return run_tool("ffmpeg", all);
    });
}

inline std::string testsrc(int w, int h, double seconds, int rate = 10) {
    return "testsrc2=size=" + std::to_string(w) + "x" + std::to_string(h) +
           ":rate=" + std::to_string(rate) + ":duration=" + std::to_string(seconds);
}

// H.264 with a keyframe exactly every `gop_seconds`.
inline fs::path h264_gop(const std::string& name, double seconds, const std::string& keyframes) {
    return lavfi_clip(name, testsrc(64, 64, seconds),
                      {"-c:v", "libx264", "-preset", "ultrafast", "-x264-params",
                       "keyint=1000:min-keyint=1000:scenecut=0", "-force_key_frames", keyframes,
                       "-pix_fmt", "yuv420p"});
}

inline std::string read_file(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Synthetic bytes are rewritten whenever the test's bytes change.
inline fs::path write_bytes(const std::string& name, const std::string& bytes) {
    fs::path final_path = fixture_dir() / name;
    if (fs::exists(final_path) && read_file(final_path) == bytes) return final_path;
    fs::path tmp = fixture_dir() / (".tmp-" + std::to_string(::getpid()) + "-" + name);
    std::ofstream(tmp, std::ios::binary) << bytes;
    fs::rename(tmp, final_path);
    return final_path;
}

// A copy of `source` with every occurrence of `from` replaced by `to`
// (same length), e.g. a sample-entry code.
inline fs::path patched_copy(const std::string& name, const fs::path& source,
                             const std::string& from, const std::string& to) {
    return cached_fixture(name, [&](const fs::path& tmp) {
        std::string bytes = read_file(source);
        bool any = false;
        for (size_t at = bytes.find(from); at != std::string::npos; at = bytes.find(from, at + 1)) {
            bytes.replace(at, from.size(), to);
            any = true;
        }
        std::ofstream(tmp, std::ios::binary) << bytes;
        return any;
    });
}

}  // namespace vantrel::media::video::testing
