#pragma once
// The pipeline operations of the native HAP decoder: the flushing and segment
// seeks that its operation worker runs (and that `seek` runs on the caller's
// thread), and the bus clearing before a flush.

#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <variant>

#include "base/error.h"
#include "base/time.h"
#include "media/video/gstreamer/operation_worker.h"

typedef struct _GstElement GstElement;
typedef struct _GstMessage GstMessage;

namespace vantrel::media::video::gstreamer {
class DecoderBus;
class SegmentPlayback;
}  // namespace vantrel::media::video::gstreamer

namespace vantrel::media::video::hap {

inline constexpr int NATIVE_HAP_BUS_DRAIN_LIMIT = 64;

// The command's own sequence and the shared token it is judged against; the
// synchronous callers pass none.
struct NativeHapCommandToken {
    const std::atomic<uint64_t>* token = nullptr;
    uint64_t sequence = 0;
};

base::Result<void> run_native_hap_seek_command(GstElement* pipeline, gstreamer::DecoderBus& bus,
                                               gstreamer::OperationLock& operation_lock,
                                               gstreamer::SegmentPlayback& segment_playback,
                                               base::Duration target, bool restore_playing,
                                               gstreamer::AsyncSeekKind kind,
                                               std::optional<NativeHapCommandToken> token);

base::Result<void> clear_native_hap_bus_before_seek(gstreamer::DecoderBus& bus,
                                                    gstreamer::SegmentPlayback& segment_playback);

// The source path, GStreamer error text and debug text of an ERROR message.
struct NativeHapBusErrorParts {
    std::optional<std::string> source;
    std::string error;
    std::optional<std::string> debug;
};
NativeHapBusErrorParts native_hap_bus_error_parts(GstMessage* message);

}  // namespace vantrel::media::video::hap
