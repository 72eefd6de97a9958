#include "media/prep/ffmpeg_log.h"

extern "C" {
#include <libavutil/log.h>
}

#include <cstdarg>
#include <cstdio>
#include <string>

namespace vantrel::media::prep {

namespace {

using base::log::Level;

// FFmpeg builds one line from several calls (stream dumps print a field at a
// time) and calls from its decoder threads: each thread keeps its own partial
// line, and a line is written once its end arrives.
struct PendingLine {
    std::string text;
    Level level = Level::Info;
};

void ffmpeg_callback(void* object, int av_level, const char* format, va_list args) {
    if (object) {
        // A context may ask for its messages to be quieter or louder, as the default callback
        // honours.
        const AVClass* cls = *static_cast<AVClass**>(object);
        if (cls && cls->log_level_offset_offset)
            av_level +=
                *reinterpret_cast<int*>(static_cast<char*>(object) + cls->log_level_offset_offset);
    }
    auto level = ffmpeg_log_level(av_level);
    thread_local PendingLine pending;
    if (!level) return;
    if (pending.text.empty()) {
        if (!base::log::enabled(*level, FFMPEG_LOG_TARGET)) return;
        pending.level = *level;
        if (object) {
            const AVClass* cls = *static_cast<AVClass**>(object);
            if (cls && cls->item_name) {
                pending.text = cls->item_name(object);
                pending.text += ": ";
            }
        }
    }
    char buf[1024];
    va_list copy;
    va_copy(copy, args);
    int n = std::vsnprintf(buf, sizeof buf, format, copy);
    va_end(copy);
    if (n < 0) return;
    if (size_t(n) < sizeof buf) {
        pending.text.append(buf, size_t(n));
    } else {
        std::string big(size_t(n) + 1, '\0');
        std::vsnprintf(big.data(), big.size(), format, args);
        big.resize(size_t(n));
        pending.text += big;
    }
    if (pending.text.empty() || pending.text.back() != '\n') return;
    while (!pending.text.empty() && (pending.text.back() == '\n' || pending.text.back() == '\r'))
        pending.text.pop_back();
    if (!pending.text.empty()) base::log::write(pending.level, FFMPEG_LOG_TARGET, pending.text);
    pending.text.clear();
}

}  // namespace

std::optional<Level> ffmpeg_log_level(int av_level) {
    if (av_level <= AV_LOG_QUIET) return std::nullopt;
    if (av_level <= AV_LOG_ERROR) return Level::Error;
    if (av_level <= AV_LOG_WARNING) return Level::Warn;
    if (av_level <= AV_LOG_INFO) return Level::Info;
    if (av_level <= AV_LOG_DEBUG) return Level::Debug;
    return Level::Trace;
}

void route_ffmpeg_messages() {
    av_log_set_callback(ffmpeg_callback);
}

}  // namespace vantrel::media::prep
