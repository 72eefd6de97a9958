/*
 * Finds ALSA capture devices, configures one and streams its samples to a callback. Opening a
 * stream negotiates format, channels, rate and period with the device, and starting it launches a
 * reader thread that loops over non-blocking reads, paces itself and recovers from overruns. The
 * owner and the reader share one Opened object: callbacks and configuration are set before the
 * thread starts, and the atomic stop flag is what the owner changes afterwards. Samples are handed
 * over in the device's own layout, which the format table describes along with a converter to
 * float.
 */
#include "media/audio/alsa_capture.h"

#include <alsa/asoundlib.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "base/text_checks.h"
#include "media/audio/alsa_pcm.h"

namespace vantrel::media::audio {

namespace {

template <class T>
T load_le(const std::byte* p) {
    T v;
    // memcpy because a sample in a byte buffer need not be aligned for T.
    std::memcpy(&v, p, sizeof v);  // the host is little-endian, as are the formats asked for
    return v;
}

float i8_to_float(const std::byte* p) {
    // Scaling by 2^-7 maps -128 to -1.0 and 127 to 0.9921875; the other signed formats are just as
    // lopsided.
    return float(load_le<int8_t>(p)) * 0x1p-7f;
}
float u8_to_float(const std::byte* p) {
    // Unsigned samples are silent at mid-range: 128 becomes 0.0 and 0 becomes -1.0.
    return float(int(load_le<uint8_t>(p)) - 128) * 0x1p-7f;
}
float i16_to_float(const std::byte* p) {
    return float(load_le<int16_t>(p)) * 0x1p-15f;
}
float u16_to_float(const std::byte* p) {
    return float(int32_t(load_le<uint16_t>(p)) - 32768) * 0x1p-15f;
}
// 24-bit values sit in the low three bytes of a 32-bit container; the top byte
// is not trusted to carry the sign.
float i24_to_float(const std::byte* p) {
    // Shifting up drops the top byte, and the arithmetic shift down copies bit 23 into it:
    // 0x00FFFFFF becomes 0xFFFFFF00, then -1.
    const int32_t v = static_cast<int32_t>(load_le<uint32_t>(p) << 8) >> 8;
    return float(v) * 0x1p-23f;
}
float u24_to_float(const std::byte* p) {
    // Masks off the top byte, then subtracts the midpoint 2^23.
    return float(int32_t(load_le<uint32_t>(p) & 0xFFFFFFu) - 8388608) * 0x1p-23f;
}
float i32_to_float(const std::byte* p) {
    // A double holds every 32-bit integer exactly, so rounding happens once, in the final
    // narrowing. The largest input rounds up to 1.0.
    return float(double(load_le<int32_t>(p)) * 0x1p-31);
}
float u32_to_float(const std::byte* p) {
    // The midpoint is subtracted in double: 0x80000001 gives 2^-31, where a float would already
    // have rounded it to the midpoint and given 0.
    return float((double(load_le<uint32_t>(p)) - 0x1p31) * 0x1p-31);
}
float i64_to_float(const std::byte* p) {
    return float(double(load_le<int64_t>(p)) * 0x1p-63);
}
float u64_to_float(const std::byte* p) {
    return float((double(load_le<uint64_t>(p)) - 0x1p63) * 0x1p-63);
}
float f32_to_float(const std::byte* p) {
    return load_le<float>(p);
}
float f64_to_float(const std::byte* p) {
    return static_cast<float>(load_le<double>(p));
}

// sample_format_row() indexes this table by enum value, so a new format must take the same
// position in both. The rows with -1 must stay out of PREFERRED_FORMATS, whose entries are passed
// to ALSA.
constexpr SampleFormatRow FORMATS[] = {
    {SampleFormat::I8, "i8", 1, i8_to_float, SND_PCM_FORMAT_S8},
    {SampleFormat::U8, "u8", 1, u8_to_float, SND_PCM_FORMAT_U8},
    {SampleFormat::I16, "i16", 2, i16_to_float, SND_PCM_FORMAT_S16_LE},
    {SampleFormat::U16, "u16", 2, u16_to_float, SND_PCM_FORMAT_U16_LE},
    {SampleFormat::I24, "i24", 4, i24_to_float, SND_PCM_FORMAT_S24_LE},
    {SampleFormat::U24, "u24", 4, u24_to_float, SND_PCM_FORMAT_U24_LE},
    {SampleFormat::I32, "i32", 4, i32_to_float, SND_PCM_FORMAT_S32_LE},
    {SampleFormat::U32, "u32", 4, u32_to_float, SND_PCM_FORMAT_U32_LE},
    {SampleFormat::I64, "i64", 8, i64_to_float, -1},
    {SampleFormat::U64, "u64", 8, u64_to_float, -1},
    {SampleFormat::F32, "f32", 4, f32_to_float, SND_PCM_FORMAT_FLOAT_LE},
    {SampleFormat::F64, "f64", 8, f64_to_float, SND_PCM_FORMAT_FLOAT64_LE},
};

// The order in which a device's formats are tried for its default configuration:
// the widest exact layouts first.
constexpr SampleFormat PREFERRED_FORMATS[] = {
    SampleFormat::F32, SampleFormat::I32, SampleFormat::I24, SampleFormat::I16, SampleFormat::F64,
    SampleFormat::U32, SampleFormat::U24, SampleFormat::U16, SampleFormat::I8,  SampleFormat::U8,
};

// A request, about 10.7 ms at 48 kHz; the device may settle on another size, which is read back
// after configuration.
constexpr snd_pcm_uframes_t PERIOD_FRAMES = 512;
// Eight periods, about 85 ms at 48 kHz. It also serves as the pacer's head start.
constexpr snd_pcm_uframes_t BUFFER_FRAMES = 4096;

struct HwParamsFree {
    void operator()(snd_pcm_hw_params_t* p) const { snd_pcm_hw_params_free(p); }
};

struct HintsFree {
    void operator()(void** hints) const { snd_device_name_free_hint(hints); }
};
struct CharFree {
    // ALSA allocates hint strings with malloc, so they go back through free rather than delete.
    void operator()(char* s) const { std::free(s); }
};
using HintText = std::unique_ptr<char, CharFree>;

std::string alsa_error(std::string_view what, int err) {
    return std::string(what) + ": " + snd_strerror(err);
}

}  // namespace

std::span<const SampleFormatRow> sample_format_table() {
    return FORMATS;
}

const SampleFormatRow& sample_format_row(SampleFormat format) {
    return FORMATS[static_cast<size_t>(format)];
}

std::expected<std::string, std::string> parse_device_id(std::string_view id) {
    // Splits at the first colon, since PCM names contain colons themselves: "alsa:hw:0,0" gives
    // "hw:0,0". An empty host or an empty name is refused.
    const size_t colon = id.find(':');
    if (colon == std::string_view::npos || colon == 0 || colon + 1 == id.size()) {
        return std::unexpected("Invalid audio device id \"" + std::string(id) +
                               "\": expected host:device");
    }
    if (base::text::ascii_lower(id.substr(0, colon)) != "alsa") {
        return std::unexpected("Unknown audio host \"" + std::string(id.substr(0, colon)) + "\"");
    }
    return std::string(id.substr(colon + 1));
}

std::expected<std::vector<PlatformDevice>, std::string> alsa_input_devices() {
    void** raw = nullptr;
    // Card -1 asks for the hints of all cards. The list ends with a null entry, which stops the
    // loop below.
    if (int err = snd_device_name_hint(-1, "pcm", &raw); err < 0) {
        return std::unexpected(alsa_error("Cannot list audio devices", err));
    }
    std::unique_ptr<void*, HintsFree> hints(raw);
    std::vector<PlatformDevice> devices;
    for (void** h = raw; *h; ++h) {
        HintText name(snd_device_name_get_hint(*h, "NAME"));
        if (!name) continue;
        HintText io(snd_device_name_get_hint(*h, "IOID"));
        if (io && std::string_view(io.get()) != "Input") continue;  // absent means both ways
        HintText desc(snd_device_name_get_hint(*h, "DESC"));
        // ALSA splits a description over lines: shown on one, as "a, b".
        const std::string_view raw_text = desc ? desc.get() : name.get();
        std::string shown;
        shown.reserve(raw_text.size() + 8);
        for (size_t i = 0; i < raw_text.size(); ++i) {
            const char c = raw_text[i] == '\n' ? ',' : raw_text[i];
            shown.push_back(c);
            // A comma that was already in the text gets its space here too: "a,b" and "a\nb" both
            // become "a, b".
            if (c == ',' && i + 1 < raw_text.size() && raw_text[i + 1] != ' ') shown.push_back(' ');
        }
        devices.push_back({"alsa:" + std::string(name.get()), std::move(shown)});
    }
    return devices;
}

// Allows 5% above the nominal rate: 48000 Hz gives 50400 frames a second. A rate of 0 counts as 1,
// which keeps the division in after_read() defined.
CapturePacer::CapturePacer(uint32_t sample_rate, uint64_t allowance_frames, Clock::time_point start)
    : frames_per_second_(double(std::max<uint32_t>(sample_rate, 1)) * 1.05),
      allowance_(double(allowance_frames)),
      start_(start) {}

// Compares the frames read since start_ with those the elapsed time has earned. At 48000 Hz with
// an allowance of 4096, eight instant reads of 512 pass freely; the ninth is 512 frames ahead and
// waits 512 / 50400 s, about 10 ms.
CapturePacer::Clock::duration CapturePacer::after_read(uint64_t frames, Clock::time_point now) {
    frames_ += double(frames);
    const double elapsed = std::chrono::duration<double>(now - start_).count();
    const double earned = elapsed * frames_per_second_;
    // A reader that fell behind keeps at most one allowance of credit, so a
    // later burst stays bounded too.
    if (earned - frames_ > allowance_) {
        // Raises the count above what was really read, to forget surplus credit. With 50400 earned
        // and 40000 read, it becomes 46304, leaving 4096 of credit.
        frames_ = earned - allowance_;
        return Clock::duration::zero();
    }
    const double ahead = frames_ - allowance_ - earned;
    if (ahead <= 0) return Clock::duration::zero();
    return std::chrono::duration_cast<Clock::duration>(
        std::chrono::duration<double>(ahead / frames_per_second_));
}

// Both values change together, since the count is measured against the time since start_.
void CapturePacer::restart(Clock::time_point now) {
    start_ = now;
    frames_ = 0;
}

uint32_t choose_sample_rate(uint32_t min_rate, uint32_t max_rate) {
    // Tried in order of preference: 8000..96000 gives 48000, 8000..16000 gives 16000, and
    // 96000..192000 holds neither and gives 192000.
    for (uint32_t preferred : {48000u, 44100u}) {
        if (min_rate <= preferred && preferred <= max_rate) return preferred;
    }
    return max_rate;
}

// State shared by the stream's owner and the reader thread. The reader uses everything but the
// stop flag without a lock, so it must be in place before the thread starts and outlive it.
struct CaptureStream::Opened {
    PcmHandle pcm;
    CaptureConfig config;
    snd_pcm_uframes_t period = PERIOD_FRAMES;
    std::atomic<bool> stop{false};
    std::thread reader;
    DataCallback data;
    ErrorCallback error;

    void read_until_stopped();
};

namespace {

// Narrows the device's configuration space one property at a time, then commits it. The order
// matters: the channel and rate limits queried later are those left by the choices made before.
// `period` receives the size the device settled on.
std::expected<CaptureConfig, std::string> apply_default_config(snd_pcm_t* pcm,
                                                               snd_pcm_uframes_t& period) {
    snd_pcm_hw_params_t* raw = nullptr;
    if (int err = snd_pcm_hw_params_malloc(&raw); err < 0)
        return std::unexpected(alsa_error("hw params", err));
    std::unique_ptr<snd_pcm_hw_params_t, HwParamsFree> hw(raw);
    if (int err = snd_pcm_hw_params_any(pcm, raw); err < 0) {
        return std::unexpected(alsa_error("No default input configuration", err));
    }
    if (int err = snd_pcm_hw_params_set_access(pcm, raw, SND_PCM_ACCESS_RW_INTERLEAVED); err < 0) {
        return std::unexpected(alsa_error("Interleaved capture not supported", err));
    }
    CaptureConfig config;
    bool found = false;
    for (SampleFormat f : PREFERRED_FORMATS) {
        const auto alsa = static_cast<snd_pcm_format_t>(sample_format_row(f).alsa_format);
        if (snd_pcm_hw_params_test_format(pcm, raw, alsa) == 0) {
            config.format = f;
            found = true;
            break;
        }
    }
    if (!found) {
        snd_pcm_format_mask_t* mask = nullptr;
        snd_pcm_format_mask_alloca(&mask);
        snd_pcm_hw_params_get_format_mask(raw, mask);
        std::string name = "unknown";
        // Names the first format the device does offer, so the error tells what would have to be
        // supported.
        for (int f = 0; f <= SND_PCM_FORMAT_LAST; ++f) {
            if (snd_pcm_format_mask_test(mask, static_cast<snd_pcm_format_t>(f))) {
                name = snd_pcm_format_name(static_cast<snd_pcm_format_t>(f));
                break;
            }
        }
        return std::unexpected("unsupported audio input sample format " + name);
    }
    snd_pcm_hw_params_set_format(
        pcm, raw, static_cast<snd_pcm_format_t>(sample_format_row(config.format).alsa_format));
    unsigned min_ch = 1, max_ch = 1;
    snd_pcm_hw_params_get_channels_min(raw, &min_ch);
    snd_pcm_hw_params_get_channels_max(raw, &max_ch);
    // Stereo where possible: a range of 1..8 gives 2, 1..1 gives 1 and 4..8 gives 4. The upper
    // bound also includes min_ch because std::clamp requires low <= high.
    config.channels = std::clamp(2u, std::max(min_ch, 1u), std::max({max_ch, min_ch, 1u}));
    if (int err = snd_pcm_hw_params_set_channels(pcm, raw, config.channels); err < 0) {
        return std::unexpected(alsa_error("Cannot set the channel count", err));
    }
    unsigned min_rate = 0, max_rate = 0;
    int dir = 0;
    snd_pcm_hw_params_get_rate_min(raw, &min_rate, &dir);
    dir = 0;
    snd_pcm_hw_params_get_rate_max(raw, &max_rate, &dir);
    unsigned rate = choose_sample_rate(min_rate, max_rate);
    dir = 0;
    // `rate` is also an output: it comes back as the rate the device will run at, which is the one
    // stored in the configuration.
    if (int err = snd_pcm_hw_params_set_rate_near(pcm, raw, &rate, &dir); err < 0) {
        return std::unexpected(alsa_error("Cannot set the sample rate", err));
    }
    config.sample_rate = rate;
    snd_pcm_uframes_t buffer = BUFFER_FRAMES;
    period = PERIOD_FRAMES;
    dir = 0;
    snd_pcm_hw_params_set_period_size_near(pcm, raw, &period, &dir);
    snd_pcm_hw_params_set_buffer_size_near(pcm, raw, &buffer);
    if (int err = snd_pcm_hw_params(pcm, raw); err < 0) {
        return std::unexpected(alsa_error("Cannot configure the input stream", err));
    }
    dir = 0;
    // Read back after the commit, because the reader sizes its buffer and its reads by this value.
    snd_pcm_hw_params_get_period_size(raw, &period, &dir);
    return config;
}

}  // namespace

std::expected<std::unique_ptr<CaptureStream>, CaptureStream::OpenError> CaptureStream::open_default(
    const std::string& pcm_name) {
    snd_pcm_t* raw = nullptr;
    // Non-blocking mode makes a busy device fail at once instead of waiting, and lets reads return
    // -EAGAIN so that the reader can look at its stop flag.
    if (int err = snd_pcm_open(&raw, pcm_name.c_str(), SND_PCM_STREAM_CAPTURE, SND_PCM_NONBLOCK);
        err < 0) {
        const bool missing = err == -ENOENT || err == -ENODEV || err == -ENXIO;
        return std::unexpected(
            OpenError{alsa_error("Cannot open audio input " + pcm_name, err), missing});
    }
    auto opened = std::make_unique<Opened>();
    // The handle has an owner before configuration starts, so a failure there closes the device on
    // return.
    opened->pcm.reset(raw);
    auto config = apply_default_config(raw, opened->period);
    if (!config) return std::unexpected(OpenError{config.error(), false});
    opened->config = *config;
    // The constructor is private, which rules out std::make_unique.
    return std::unique_ptr<CaptureStream>(new CaptureStream(std::move(opened)));
}

CaptureStream::CaptureStream(std::unique_ptr<Opened> opened) : opened_(std::move(opened)) {}

// Raises the flag, then waits for the reader, which may first have to finish a wait of up to 100
// ms, a pacing sleep or a callback. It must not run on the reader thread, for instance from a
// callback, since a thread cannot join itself. A stream that never started has nothing to join.
CaptureStream::~CaptureStream() {
    opened_->stop.store(true);
    if (opened_->reader.joinable()) opened_->reader.join();
}

const CaptureConfig& CaptureStream::config() const {
    return opened_->config;
}

// Returns nothing on success and a message on failure, in which case no thread exists. After a
// success it must not be called again: the running reader uses these callbacks, and assigning over
// a joinable thread terminates the process.
std::optional<std::string> CaptureStream::start(DataCallback data, ErrorCallback error) {
    opened_->data = std::move(data);
    opened_->error = std::move(error);
    snd_pcm_t* pcm = opened_->pcm.get();
    if (int err = snd_pcm_prepare(pcm); err < 0)
        return alsa_error("Cannot prepare the input stream", err);
    if (int err = snd_pcm_start(pcm); err < 0)
        return alsa_error("Cannot start the input stream", err);
    // The raw pointer stays valid because the destructor joins the thread before opened_ is
    // released.
    opened_->reader = std::thread([o = opened_.get()] { o->read_until_stopped(); });
    return std::nullopt;
}

void CaptureStream::Opened::read_until_stopped() {
    snd_pcm_t* p = pcm.get();
    // Stereo i16 takes 2 * 2 = 4 bytes a frame, so a period of 512 frames needs 2048 bytes.
    const size_t frame_bytes = sample_format_row(config.format).bytes * config.channels;
    std::vector<std::byte> buffer(frame_bytes * period);
    CapturePacer pacer(config.sample_rate, BUFFER_FRAMES, CapturePacer::Clock::now());
    // Ends the stream for good: the device is closed at once, so a card being
    // removed is not held open until the capture is dropped.
    auto end_stream = [&](std::string message) {
        // Leaves `p` dangling, so the loop must be left straight after this. The callback runs
        // once the device is closed.
        pcm.reset();
        error({StreamErrorKind::DeviceNotAvailable, std::move(message)});
    };
    // Relaxed is enough: the flag publishes no other data, and the join does the synchronising.
    while (!stop.load(std::memory_order_relaxed)) {
        snd_pcm_sframes_t n = snd_pcm_readi(p, buffer.data(), period);
        if (n == -EAGAIN) {
            // Waits at most 100 ms, so a silent device cannot delay stopping for long. A timeout
            // returns 0 and goes round again; a real error is handled below as if the read had
            // returned it.
            const int w = snd_pcm_wait(p, 100);
            if (w >= 0 || w == -EINTR) continue;
            n = w;
        }
        if (n > 0) {
            // ALSA counts frames while the callback counts single samples. The bytes are valid
            // during the call alone, since the next read overwrites them.
            data(buffer.data(), static_cast<size_t>(n) * config.channels);
            const auto wait =
                pacer.after_read(static_cast<uint64_t>(n), CapturePacer::Clock::now());
            if (wait > CapturePacer::Clock::duration::zero()) std::this_thread::sleep_for(wait);
            continue;
        }
        if (n == 0 || n == -EINTR) continue;
        const int err = static_cast<int>(n);
        // An overrun or a system suspend: samples were lost, but the stream may go on.
        if (err == -EPIPE || err == -ESTRPIPE) {
            error({StreamErrorKind::BufferXrun, snd_strerror(err)});
            if (snd_pcm_recover(p, err, 1) < 0 || snd_pcm_start(p) < 0) {
                // A stream that cannot be brought back after an xrun is as good as gone.
                if (snd_pcm_state(p) != SND_PCM_STATE_RUNNING) {
                    end_stream("the input stream could not recover");
                    return;
                }
            }
            pacer.restart(CapturePacer::Clock::now());
            continue;
        }
        end_stream(snd_strerror(err));
        return;
    }
}

}  // namespace vantrel::media::audio
