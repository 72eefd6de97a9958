/*
 * Demuxes one file through libavformat with its own read and seek callbacks and classifies it from
 * its stream header or its early packet timing. open() builds the input around an IoState that the
 * callbacks and the packet loop share, so a failure or spent budget seen in one place stops the
 * others. video_stream() picks the stream, and a HAP result ends the work there; otherwise
 * probe_packets() feeds a KeyframeWindow until it stops or the file ends, and classify() turns the
 * collected timestamps into times.
 */
#include "media/video/packet_probe.h"
#include "base/text_checks.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/mem.h>
}

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "media/ffmpeg/av_handles.h"
#include "media/video/media_paths.h"
#include "media/video/media_probe.h"

namespace vantrel::media::video {

// Works in 128 bits because ticks times num can exceed 64. At 1/30000, 1001 ticks give 0 s and a
// remainder of 1001, which becomes 33366666 ns, rounded down. Negative ticks or seconds beyond 64
// bits give none.
std::optional<base::Duration> TimeBase::duration(int64_t ticks) const {
    if (ticks < 0 || !valid()) return std::nullopt;
    __int128 scaled = static_cast<__int128>(ticks) * num;
    __int128 secs = scaled / den;
    if (secs > static_cast<__int128>(UINT64_MAX)) return std::nullopt;
    __int128 nanos = (scaled - secs * den) * 1'000'000'000 / den;
    return base::Duration(static_cast<uint64_t>(secs), static_cast<uint32_t>(nanos));
}

// Cross-multiplying avoids a division and its rounding. At 1/90000, a delta of 900000 ticks is
// exactly 10 s and still inside; 900001 is past it. Without an origin nothing is beyond.
bool KeyframeWindow::beyond_window(int64_t x) const {
    if (!origin) return false;
    __int128 delta = static_cast<__int128>(x) - *origin;
    return delta * time_base.num > static_cast<__int128>(10) * time_base.den;
}

KeyframeWindow::Step KeyframeWindow::observe(const ProbePacket& p) {
    // The first packet fixes the source for the whole walk, so the collected values never mix
    // presentation and decode times, even if a later packet lacks that timestamp.
    if (source == TimestampSource::Undecided) {
        source = p.pts ? TimestampSource::Presentation : TimestampSource::Decode;
    }
    std::optional<int64_t> t = source == TimestampSource::Presentation ? p.pts : p.dts;
    if (p.keyframe && !t) return Step::Fail;
    if (!origin) {
        if (!t) return Step::Fail;
        origin = t;
    }
    bool dts_inside_window = false;
    // While this check holds, decode times may repeat but not go back, and no packet may be
    // presented before it is decoded. One missing decode time switches it off for good.
    if (decode_order_check) {
        if (!p.dts) {
            decode_order_check = false;
        } else if (previous_dts && *p.dts < *previous_dts) {
            // A decode time that goes back but equals the presentation time only ends the check;
            // the packet is then judged by its own timestamp below.
            if (p.pts && *p.pts == *p.dts) {
                decode_order_check = false;
            } else {
                return Step::Fail;
            }
        } else {
            if (p.pts && *p.pts < *p.dts) return Step::Fail;
            previous_dts = p.dts;
            // Later packets can neither decode earlier nor be shown before they decode, so once a
            // decode time is past the window no packet inside it can follow.
            if (beyond_window(*p.dts)) {
                after_window = true;
                return Step::Stop;
            }
            dts_inside_window = true;
        }
    }
    if (!t) return Step::Continue;
    if (beyond_window(*t)) {
        // Reordered frames: a presentation time past the window while decoding
        // is still inside it is skipped.
        if (dts_inside_window) return Step::Continue;
        after_window = true;
        return Step::Stop;
    }
    min_ts = min_ts ? std::min(*min_ts, *t) : *t;
    max_ts = max_ts ? std::max(*max_ts, *t) : *t;
    if (p.keyframe) keyframes.push_back(*t);
    return Step::Continue;
}

std::optional<base::MediaPrepKind> KeyframeWindow::classify(
    std::optional<base::Duration> declared) const {
    std::vector<int64_t> keys = keyframes;
    std::sort(keys.begin(), keys.end());
    keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
    if (keys.empty()) return std::nullopt;
    std::vector<base::Duration> times;
    for (int64_t k : keys) {
        auto d = time_base.duration(k - keys.front());
        if (!d) return std::nullopt;
        times.push_back(*d);
    }
    // Distinct ticks of a very fine time base can round down to the same nanosecond, so equal
    // times are merged a second time.
    times.erase(std::unique(times.begin(), times.end()), times.end());

    // The longer of the declared duration and the observed spread is used, so a header cannot
    // understate what the packets show.
    std::optional<base::Duration> span = declared;
    if (min_ts && max_ts) {
        if (auto observed = time_base.duration(*max_ts - *min_ts)) {
            span = span ? std::max(*span, *observed) : *observed;
        }
    }

    std::optional<base::Duration> trailing;
    const base::Duration window = base::Duration::from_secs(10);
    // The stretch after the last keyframe. With the origin at 0, the last keyframe at 8 s and a
    // packet past 10 s, it is 2 s. If the file ended with its latest packet at 9.5 s, it is 1.5 s.
    if (after_window) {
        if (origin) {
            if (auto last = time_base.duration(keys.back() - *origin); last && *last <= window) {
                trailing = window - *last;
            }
        }
    } else if (max_ts) {
        trailing = time_base.duration(*max_ts - keys.back());
    }
    return classify_keyframe_times(std::move(times), span, trailing);
}

namespace packet_probe {

namespace {

// FFmpeg holds this through opaque pointers, so its address has to stay fixed while the input
// lives. Budgets only go down and failed is never cleared, so a refusal is final.
struct IoState {
    base::Instant deadline;
    Budgets budgets;
    bool failed = false;
    uint64_t file_size = 0;
    base::UniqueFd file;

    bool available() const {
        return !failed && base::Instant::now() < deadline && budgets.bytes > 0 &&
               budgets.io_operations > 0 && budgets.packets > 0;
    }
    bool exhausted_besides_packets() const {
        return failed || base::Instant::now() >= deadline || budgets.bytes == 0 ||
               budgets.io_operations == 0;
    }
    bool begin_packet() {
        if (!available()) return false;
        budgets.packets -= 1;
        return true;
    }
};

int read_packet(void* opaque, uint8_t* buf, int size) {
    auto* st = static_cast<IoState*>(opaque);
    if (!st) return AVERROR_INVALIDDATA;
    if (size <= 0 || !buf) {
        st->failed = true;
        return AVERROR_INVALIDDATA;
    }
    if (!st->available()) return AVERROR_EXIT;
    st->budgets.io_operations -= 1;
    size_t want = std::min<uint64_t>(st->budgets.bytes, static_cast<uint64_t>(size));
    ssize_t n;
    do {
        n = ::read(st->file.get(), buf, want);
    } while (n < 0 && errno == EINTR);
    if (n < 0) {
        st->failed = true;
        return AVERROR_EXTERNAL;
    }
    st->budgets.bytes -= static_cast<uint64_t>(n);
    // A read that finishes after the deadline or uses the last budgeted byte is refused too,
    // though its bytes are already in the buffer.
    if (!st->available()) return AVERROR_EXIT;
    return n == 0 ? AVERROR_EOF : static_cast<int>(n);
}

// Moves the descriptor that read_packet reads from, up to the file size taken at opening but not
// past it. AVSEEK_SIZE only asks for that size and moves nothing. Other requests, such as a
// negative absolute offset, mark the input as failed.
int64_t seek(void* opaque, int64_t offset, int whence) {
    auto* st = static_cast<IoState*>(opaque);
    if (!st) return AVERROR_INVALIDDATA;
    if (!st->available()) return AVERROR_EXIT;
    st->budgets.io_operations -= 1;
    whence &= ~AVSEEK_FORCE;
    if (whence == SEEK_CUR || whence == SEEK_END || (whence == SEEK_SET && offset >= 0)) {
        off_t pos = ::lseek(st->file.get(), offset, whence);
        if (pos < 0 || static_cast<uint64_t>(pos) > st->file_size) {
            st->failed = true;
            return AVERROR_EXTERNAL;
        }
        if (!st->available()) {
            st->failed = true;
            return AVERROR_EXTERNAL;
        }
        return pos;
    }
    if (whence == AVSEEK_SIZE) return static_cast<int64_t>(st->file_size);
    st->failed = true;
    return AVERROR_INVALIDDATA;
}

int interrupt(void* opaque) {
    auto* st = static_cast<IoState*>(opaque);
    if (!st || st->exhausted_besides_packets()) return 1;
    return st->budgets.packets == 0 ? 1 : 0;
}

// The demuxer may open no other file or resource.
int reject_io_open(AVFormatContext* s, AVIOContext** pb, const char*, int, AVDictionary**) {
    // Recorded as well as refused, so the probe fails even if the demuxer carries on without the
    // resource.
    if (s && s->opaque) static_cast<IoState*>(s->opaque)->failed = true;
    if (pb) *pb = nullptr;
    return AVERROR_EXTERNAL;
}

}  // namespace

class ProbeInput {
  public:
    // Closed before the I/O it reads through; both before the state they read.
    std::unique_ptr<IoState> state;
    ffmpeg::IoPtr avio;
    ffmpeg::InputPtr format;

    // Reaching the end of the file can leave AVERROR_EOF in the I/O context, which is normal;
    // other negative errors are not.
    bool healthy() const {
        return state && state->available() && format && format->pb &&
               (format->pb->error >= 0 || format->pb->error == AVERROR_EOF);
    }
};

void ProbeInputDeleter::operator()(ProbeInput* p) const {
    delete p;
}

// Each resource has an owner from the moment it exists, so an early return frees what was built.
// The descriptor that was checked is the one that is read.
base::Result<ProbeInputPtr> open(std::string_view path, base::Instant deadline, Budgets budgets) {
    auto file = open_regular_file(path);
    if (!file) return std::unexpected(file.error());
    struct stat st {};
    if (::fstat(file->get(), &st) != 0) return std::unexpected(base::Error::from_errno(errno));
    if (st.st_size < 0) return base::fail("file size out of range");

    ProbeInputPtr input(new ProbeInput());
    input->state = std::make_unique<IoState>();
    input->state->deadline = deadline;
    input->state->budgets = budgets;
    input->state->file_size = static_cast<uint64_t>(st.st_size);
    input->state->file = std::move(*file);
    if (!input->state->available()) return base::fail("probe deadline passed");

    // Comes from av_malloc because libavformat may free or replace the buffer of an I/O context.
    ffmpeg::BufferPtr buffer(static_cast<unsigned char*>(av_malloc(AVIO_BUFFER_SIZE)));
    if (!buffer) return base::fail("failed to allocate the probe I/O buffer");
    input->avio.reset(avio_alloc_context(buffer.get(), static_cast<int>(AVIO_BUFFER_SIZE), 0,
                                         input->state.get(), read_packet, nullptr, seek));
    if (!input->avio) return base::fail("failed to allocate the probe I/O context");
    (void)buffer.release();  // the I/O context holds it now
    ffmpeg::FormatPtr allocated(avformat_alloc_context());
    if (!allocated) return base::fail("failed to allocate the probe format context");
    AVFormatContext* fmt = allocated.get();
    fmt->pb = input->avio.get();
    fmt->opaque = input->state.get();
    fmt->flags |= AVFMT_FLAG_CUSTOM_IO;
    fmt->protocol_whitelist = av_strdup("");
    if (!fmt->protocol_whitelist) return base::fail("failed to set the probe protocol whitelist");
    fmt->max_streams = 32;
    fmt->max_probe_packets = 1024;
    fmt->error_recognition = AV_EF_CRCCHECK | AV_EF_EXPLODE;
    fmt->interrupt_callback.callback = interrupt;
    fmt->interrupt_callback.opaque = input->state.get();
    fmt->io_open = reject_io_open;
    // On failure avformat_open_input frees the context; our I/O stays ours.
    (void)allocated.release();
    if (avformat_open_input(&fmt, nullptr, nullptr, nullptr) < 0) {
        return base::fail("the demuxer could not open the file");
    }
    input->format.reset(fmt);
    if (!input->healthy()) return base::fail("the probe input is not healthy after opening");
    return input;
}

std::optional<VideoStream> video_stream(const ProbeInput& input) {
    const AVFormatContext* fmt = input.format.get();
    if (!fmt || fmt->nb_streams == 0 || fmt->nb_streams > 32 || !fmt->streams) return std::nullopt;
    std::optional<VideoStream> found;
    for (unsigned i = 0; i < fmt->nb_streams; ++i) {
        const AVStream* s = fmt->streams[i];
        if (!s || !s->codecpar) return std::nullopt;
        if (s->codecpar->codec_type != AVMEDIA_TYPE_VIDEO) continue;
        // Cover art is typed as video but is a still picture, so it counts neither as the video
        // nor as a second one.
        if (s->disposition & AV_DISPOSITION_ATTACHED_PIC) continue;
        if (found) return std::nullopt;  // a second video stream
        TimeBase tb{s->time_base.num, s->time_base.den};
        if (!tb.valid()) return std::nullopt;
        VideoStream v;
        // AV_NOPTS_VALUE, FFmpeg's mark for an unknown duration, is negative and so ends up as
        // none.
        v.declared_duration = s->duration >= 0 ? tb.duration(s->duration) : std::nullopt;
        v.index = static_cast<int>(i);
        v.time_base = tb;
        v.stream_count = fmt->nb_streams;
        v.codec_tag = s->codecpar->codec_tag;
        v.codec_id = s->codecpar->codec_id;
        found = v;
    }
    return found;
}

base::Result<KeyframeWindow> probe_packets(ProbeInput& input, const VideoStream& stream) {
    KeyframeWindow window(stream.time_base);
    ffmpeg::PacketPtr pkt(av_packet_alloc());
    if (!pkt) return base::fail("failed to allocate a packet");
    for (;;) {
        if (!input.state->begin_packet()) return base::fail("probe budget or deadline exhausted");
        int r = av_read_frame(input.format.get(), pkt.get());
        // Runs at the end of each pass, also on continue, break and return, so the reused packet
        // is empty before the next read.
        const ffmpeg::PacketUnref unref(pkt.get());
        // Checked before r, because a refused callback can surface as an ordinary read result such
        // as the end of the file.
        if (!input.healthy()) return base::fail("probe input failed while reading");
        // libavformat may add streams or change their parameters while it reads, which would make
        // the chosen index or time base stale.
        auto again = video_stream(input);
        if (!again || !again->eq(stream)) return base::fail("the stream set changed while reading");
        if (r == AVERROR_EOF) break;
        if (r < 0) return base::fail("reading a packet failed");
        if (pkt->flags & AV_PKT_FLAG_CORRUPT) return base::fail("corrupt packet");
        if (pkt->stream_index < 0 ||
            static_cast<unsigned>(pkt->stream_index) >= input.format->nb_streams) {
            return base::fail("packet of an unknown stream");
        }
        if (pkt->stream_index != stream.index) continue;
        ProbePacket p;
        if (pkt->pts != AV_NOPTS_VALUE) p.pts = pkt->pts;
        if (pkt->dts != AV_NOPTS_VALUE) p.dts = pkt->dts;
        p.keyframe = (pkt->flags & AV_PKT_FLAG_KEY) != 0;
        auto step = window.observe(p);
        if (step == KeyframeWindow::Step::Fail) return base::fail("packet timing refused");
        if (step == KeyframeWindow::Step::Stop) break;
    }
    if (!input.healthy()) return base::fail("probe input failed after reading");
    return window;
}

bool is_hap_codec(int codec_id) {
    return codec_id == AV_CODEC_ID_HAP;
}

bool is_keyframe_codec(int codec_id) {
    return codec_id == AV_CODEC_ID_H264 || codec_id == AV_CODEC_ID_HEVC ||
           codec_id == AV_CODEC_ID_AV1;
}

std::optional<base::MediaPrepKind> probe(std::string_view path, base::Instant deadline,
                                         Budgets budgets) {
    auto input = open(path, deadline, budgets);
    if (!input) return std::nullopt;
    auto stream = video_stream(**input);
    if (!stream) return std::nullopt;
    char bytes[4];
    // The tag holds its first character in the lowest byte: 0x31706148 unpacks to H, a, p, 1.
    for (int i = 0; i < 4; ++i) bytes[i] = static_cast<char>(stream->codec_tag >> (8 * i) & 0xFF);
    std::string_view tag_text(bytes, 4);
    auto kind = classify_hap_stream(
        is_hap_codec(stream->codec_id) ? std::optional<std::string_view>("hap") : std::nullopt,
        base::text::is_valid_utf8(tag_text) ? std::optional(tag_text) : std::nullopt);
    if (kind) return kind;
    if (!is_keyframe_codec(stream->codec_id)) return std::nullopt;
    auto window = probe_packets(**input, *stream);
    if (!window) return std::nullopt;
    return window->classify(stream->declared_duration);
}

}  // namespace packet_probe

}  // namespace vantrel::media::video
