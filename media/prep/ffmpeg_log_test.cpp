/*
 * Checks that what FFmpeg logs arrives at the process logger as whole, filtered lines. One
 * function installs a capturing sink, routes FFmpeg to it, sends messages through av_log from one
 * thread and then from four, and compares the captured lines with the expected ones. Its result
 * becomes the exit code of a child process. The sink goes in before the routing, in the order
 * ffmpeg_log.h asks for.
 */
#include "media/prep/ffmpeg_log.h"

#include <gtest/gtest.h>

extern "C" {
#include <libavutil/log.h>
}

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace vantrel::media::prep {
namespace {

class Capture final : public base::log::Sink {
  public:
    bool enabled(base::log::Level level, std::string_view) const override {
        return level <= base::log::Level::Info;
    }
    void write(base::log::Level level, std::string_view target, std::string_view message) override {
        // The four writer threads can reach the sink at once, so the list only grows under the
        // lock.
        std::lock_guard g(mu);
        lines.push_back(std::string(base::log::level_name(level)) + " " + std::string(target) +
                        " " + std::string(message));
    }
    std::mutex mu;
    std::vector<std::string> lines;
};

const char* demuxer_name(void*) {
    return "mov,mp4";
}

// The callback reads an AVClass pointer from the start of the object it is given, so cls has to
// stay the first member.
struct FakeDemuxer {
    const AVClass* cls;
    int quieter = 0;
};

const AVClass DEMUXER_CLASS = [] {
    AVClass c{};
    c.class_name = "demuxer";
    c.item_name = demuxer_name;
    c.version = LIBAVUTIL_VERSION_INT;
    c.log_level_offset_offset = offsetof(FakeDemuxer, quieter);
    return c;
}();

bool messages_reach_the_logger() {
    auto* cap = new Capture();
    base::log::install(cap);
    route_ffmpeg_messages();
    FakeDemuxer demuxer{&DEMUXER_CLASS};
    av_log(&demuxer, AV_LOG_ERROR, "moov atom not found\n");
    // One line from several calls, as FFmpeg's stream dumps write it.
    av_log(nullptr, AV_LOG_WARNING, "Stream #%d: ", 0);
    av_log(nullptr, AV_LOG_WARNING, "Video: h264\n");
    av_log(nullptr, AV_LOG_DEBUG, "below the filter\n");
    av_log(nullptr, AV_LOG_QUIET, "never shown\n");
    // An offset of 48 - 24 = 24 takes a warning to debug or beyond, which Capture refuses.
    demuxer.quieter = AV_LOG_DEBUG - AV_LOG_WARNING;
    av_log(&demuxer, AV_LOG_WARNING, "lowered below the filter\n");
    // Threads writing halves of their lines at once still give whole lines.
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([t] {
            for (int i = 0; i < 200; ++i) {
                av_log(nullptr, AV_LOG_INFO, "thread %d ", t);
                av_log(nullptr, AV_LOG_INFO, "line %d\n", i);
            }
        });
    for (auto& th : threads) th.join();
    std::vector<std::string> want = {
        "ERROR vantrel_media::media_prep::ffmpeg mov,mp4: moov atom not found",
        "WARN vantrel_media::media_prep::ffmpeg Stream #0: Video: h264"};
    bool ok = cap->lines.size() == want.size() + 800 &&
              std::equal(want.begin(), want.end(), cap->lines.begin());
    for (size_t i = want.size(); ok && i < cap->lines.size(); ++i) {
        int t = -1, n = -1;
        // Lines of different threads may come in any order, so only their form is checked; two
        // first halves run together would not match.
        ok = std::sscanf(cap->lines[i].c_str(),
                         "INFO vantrel_media::media_prep::ffmpeg thread %d line %d", &t, &n) == 2;
    }
    if (!ok)
        for (const auto& l : cap->lines) std::fprintf(stderr, "%s\n", l.c_str());
    return ok;
}

// Installs FFmpeg's process-wide callback, so it runs in a child process.
TEST(FfmpegLog, MessagesReachTheLoggerAsWholeLines) {
    EXPECT_EXIT(std::_Exit(messages_reach_the_logger() ? 0 : 1), ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace vantrel::media::prep
