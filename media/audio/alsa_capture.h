#pragma once
// The audio platform layer: ALSA PCM capture devices, their default capture
// configuration, and an input stream whose reader thread hands each buffer of
// interleaved samples to a callback. Nothing above this file includes ALSA.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vantrel::media::audio {

// The twelve sample layouts an input buffer may arrive in.
enum class SampleFormat { I8, U8, I16, U16, I24, U24, I32, U32, I64, U64, F32, F64 };

struct SampleFormatRow {
    SampleFormat format;
    const char* name;
    size_t bytes;  // one sample's container
    // One little-endian sample at `p` as a float (not yet sanitised).
    float (*to_float)(const std::byte* p);
    int alsa_format;  // SND_PCM_FORMAT_*, or -1 where ALSA has no such layout
};
// One row per format, in the enum's order.
std::span<const SampleFormatRow> sample_format_table();
const SampleFormatRow& sample_format_row(SampleFormat format);

struct PlatformDevice {
    std::string id;    // "alsa:<pcm name>"
    std::string name;  // from the hint's description
};

// The PCM name of an identity "host:device"; the host is "alsa" in any case.
std::expected<std::string, std::string> parse_device_id(std::string_view id);

// Every PCM the ALSA hints name that can capture.
std::expected<std::vector<PlatformDevice>, std::string> alsa_input_devices();

struct CaptureConfig {
    uint32_t channels = 1;
    uint32_t sample_rate = 48000;
    SampleFormat format = SampleFormat::I16;
};

// 48000 Hz when the range holds it, else 44100 Hz when it does, else the top.
uint32_t choose_sample_rate(uint32_t min_rate, uint32_t max_rate);

// Holds a capture to its sample rate. A real card delivers at its own clock;
// a PCM that never blocks (ALSA's "null") would otherwise hand over samples as
// fast as they can be analysed. The rate is allowed a margin, and the reader a
// head start of `allowance` frames, so that no card's drift is ever throttled.
class CapturePacer {
  public:
    using Clock = std::chrono::steady_clock;
    CapturePacer(uint32_t sample_rate, uint64_t allowance_frames, Clock::time_point start);
    // `frames` were just read at `now`: how long to wait before the next read.
    Clock::duration after_read(uint64_t frames, Clock::time_point now);
    // After a recovery the device starts again from an empty buffer.
    void restart(Clock::time_point now);

  private:
    double frames_per_second_;
    double allowance_;
    Clock::time_point start_;
    double frames_ = 0;
};

// An error that ends the stream (the reader stops and the device is closed)
// is always `DeviceNotAvailable`, whatever errno it came with: a pulled card
// reads as an I/O error as often as a missing device.
enum class StreamErrorKind { DeviceNotAvailable, BufferXrun, Other };
struct StreamError {
    StreamErrorKind kind;
    std::string message;
};

using DataCallback = std::function<void(const std::byte* interleaved, size_t samples)>;
using ErrorCallback = std::function<void(const StreamError&)>;

// A playing capture stream: owns the PCM handle and its reader thread; dropping
// it stops the thread and closes the device.
class CaptureStream {
  public:
    struct Opened;
    // Opens `pcm_name` for capture in its default configuration. A device that
    // does not exist fails with `missing` set.
    struct OpenError {
        std::string message;
        bool missing = false;
    };
    static std::expected<std::unique_ptr<CaptureStream>, OpenError> open_default(
        const std::string& pcm_name);
    ~CaptureStream();
    CaptureStream(const CaptureStream&) = delete;
    CaptureStream& operator=(const CaptureStream&) = delete;

    const CaptureConfig& config() const;
    // Starts the reader thread; callbacks run on it until the stream is dropped.
    std::optional<std::string> start(DataCallback data, ErrorCallback error);

  private:
    explicit CaptureStream(std::unique_ptr<Opened> opened);
    std::unique_ptr<Opened> opened_;
};

}  // namespace vantrel::media::audio
