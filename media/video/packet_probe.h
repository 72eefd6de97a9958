#pragma once
// The in-process packet probe: libavformat demuxes a file through our own I/O
// callbacks, which enforce a deadline and budgets of bytes, I/O operations and
// packets, and opens nothing but that one file. It yields the single video
// stream and, for H.264, HEVC and AV1, which packets of the first 10 s are
// keyframes.

#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/media_prep_metadata.h"
#include "base/time.h"

namespace vantrel::media::video {

struct TimeBase {
    int32_t num = 0;
    int32_t den = 0;
    bool valid() const { return num > 0 && den > 0; }
    std::optional<base::Duration> duration(int64_t ticks) const;
    bool operator==(const TimeBase&) const = default;
};

struct VideoStream {
    std::optional<base::Duration> declared_duration;
    int index = 0;
    TimeBase time_base;
    unsigned stream_count = 0;
    uint32_t codec_tag = 0;
    int codec_id = 0;  // FFmpeg's AVCodecID
    // The declared duration does not take part.
    bool eq(const VideoStream& o) const {
        return index == o.index && time_base == o.time_base && stream_count == o.stream_count &&
               codec_tag == o.codec_tag && codec_id == o.codec_id;
    }
};

// What the window needs of one packet of the video stream.
struct ProbePacket {
    std::optional<int64_t> pts;
    std::optional<int64_t> dts;
    bool keyframe = false;
};

class KeyframeWindow {
  public:
    enum class Step { Continue, Stop, Fail };
    enum class TimestampSource { Undecided, Presentation, Decode };

    explicit KeyframeWindow(TimeBase tb) : time_base(tb) {}
    Step observe(const ProbePacket& packet);
    std::optional<base::MediaPrepKind> classify(std::optional<base::Duration> declared) const;
    // Exactly: (x - origin) × num > 10 × den.
    bool beyond_window(int64_t x) const;

    TimeBase time_base;
    TimestampSource source = TimestampSource::Undecided;
    std::optional<int64_t> origin;
    std::optional<int64_t> previous_dts;
    std::optional<int64_t> min_ts;
    std::optional<int64_t> max_ts;
    std::vector<int64_t> keyframes;
    bool decode_order_check = true;
    bool after_window = false;
};

namespace packet_probe {

inline constexpr uint64_t BYTE_BUDGET = 134'217'728;
inline constexpr uint32_t IO_BUDGET = 32768;
inline constexpr uint32_t PACKET_BUDGET = 100000;
inline constexpr size_t AVIO_BUFFER_SIZE = 32768;
inline constexpr base::Duration DEADLINE = base::Duration::from_secs(5);

struct Budgets {
    uint64_t bytes = BYTE_BUDGET;
    uint32_t io_operations = IO_BUDGET;
    uint32_t packets = PACKET_BUDGET;
};

class ProbeInput;
struct ProbeInputDeleter {
    void operator()(ProbeInput* p) const;
};
using ProbeInputPtr = std::unique_ptr<ProbeInput, ProbeInputDeleter>;

base::Result<ProbeInputPtr> open(std::string_view path, base::Instant deadline,
                                 Budgets budgets = {});
std::optional<VideoStream> video_stream(const ProbeInput& input);
base::Result<KeyframeWindow> probe_packets(ProbeInput& input, const VideoStream& stream);
// The whole keyframe path: open, stream, HAP classification, codec filter,
// packets, classification.
std::optional<base::MediaPrepKind> probe(std::string_view path, base::Instant deadline,
                                         Budgets budgets = {});

bool is_hap_codec(int codec_id);
bool is_keyframe_codec(int codec_id);

}  // namespace packet_probe

}  // namespace vantrel::media::video
