/*
 * Keeps one audio capture running on a worker thread and turns its samples into a status and
 * analysis frame for the UI tick. AudioInput::start spawns run_worker, which joins the previous
 * worker, opens the stream, reports the outcome and then parks in the relay loop. The stream's
 * callback feeds AnalysisCallback::push, which publishes into a one-frame slot and unparks the
 * worker; the worker, not the audio thread, wakes the UI. tick_audio then empties the slot and
 * classifies what it found. The handoff, flags and control block are reference counted, so a
 * detached worker can outlive its AudioInput.
 */
#include "media/audio/input.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <map>
#include <span>

#include "base/log.h"
#include "base/perf/perf.h"
#include "base/runtime_wake.h"

namespace vantrel::media::audio {

namespace {
constexpr const char* LOG_TARGET = "vantrel_media::audio::input";
constexpr size_t PENDING_CAPACITY = 2048;
constexpr auto RELAY_SLEEP = std::chrono::milliseconds(100);
}  // namespace

float clamped_gain(float gain) {
    // std::clamp would let NaN through, because comparisons with it are false. Infinities take
    // this default too, not the nearest bound.
    if (!std::isfinite(gain)) return 4.0f;
    return std::clamp(gain, 0.1f, 32.0f);
}

void RelayParker::park() {
    // The exchange consumes the token, so an unpark that came before park makes it return at once,
    // and several unparks collapse into one. The loop tries again if the token is still 0.
    while (token_.exchange(0, std::memory_order_acquire) == 0)
        token_.wait(0, std::memory_order_acquire);
}

void RelayParker::unpark() {
    token_.store(1, std::memory_order_release);
    token_.notify_one();
}

void LatestAnalysisHandoff::notify_relay() {
    if (relay_known.load(std::memory_order_acquire)) relay.unpark();
}

std::optional<AudioAnalysisFrame> LatestAnalysisHandoff::take_latest() {
    frame_ready.store(false, std::memory_order_release);
    std::lock_guard lock(slot_lock);
    // The exchange leaves the slot empty, so a frame is delivered once; moving out of the optional
    // would leave it engaged.
    return std::exchange(slot, std::nullopt);
}

AnalysisCallback::AnalysisCallback(uint32_t sample_rate, uint32_t channels,
                                   std::shared_ptr<LatestAnalysisHandoff> handoff, AudioGain gain)
    : analyzer_(sample_rate),
      gain_(std::move(gain)),
      handoff_(std::move(handoff)),
      channels_(std::max<uint32_t>(channels, 1)) {
    // Avoids allocating on the audio thread for ordinary buffers: up to 1023 samples left over
    // plus a 1024-frame buffer and the spare one in push make exactly 2048.
    pending_.reserve(PENDING_CAPACITY);
}

void AnalysisCallback::push(SampleFormat format, const std::byte* data, size_t samples) {
    const SampleFormatRow& row = sample_format_row(format);
    // The extra one covers a frame begun in an earlier buffer: in stereo with one value carried
    // over, 3 more values complete 2 frames, while 3 / 2 gives 1.
    pending_.reserve(pending_.size() + samples / channels_ + 1);
    const float gain = gain_.load();
    for (size_t i = 0; i < samples; ++i) {
        // Each channel is clamped before the average, so a loud channel saturates alone: at gain
        // 4, left 0.5 and right 0 become 1.0 and 0, which fold to 0.5.
        const float s =
            std::clamp(sanitize_pcm_sample(row.to_float(data + i * row.bytes)) * gain, -1.0f, 1.0f);
        // The sum and count are members, so a buffer may end in the middle of a frame and the next
        // one completes it.
        accumulator_ += s;
        if (++count_ == channels_) {
            pending_.push_back(accumulator_ / static_cast<float>(count_));
            accumulator_ = 0.0f;
            count_ = 0;
        }
    }
    const size_t block = AudioAnalyzer::frame_size();
    if (pending_.size() < block) return;
    size_t used = 0;
    AudioAnalysisFrame last;
    // Every complete block is analysed in order, but only the last result is published. With 300
    // samples left over and 2048 new ones, blocks start at 0 and 1024, and 300 samples stay for
    // the next call.
    for (; pending_.size() - used >= block; used += block) {
        last = analyzer_.analyze_mono(std::span<const float>(pending_).subspan(used, block));
    }
    pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(used));
    publish(last);
}

void AnalysisCallback::publish(const AudioAnalysisFrame& frame) {
    // Stored before the try-lock, so the envelope stays current even when the frame itself is
    // dropped.
    handoff_->envelope.store(envelope_for_modulation(frame.envelope));
    std::unique_lock lock(handoff_->slot_lock, std::try_to_lock);
    if (!lock.owns_lock()) {
        handoff_->contention_drops.fetch_add(1, std::memory_order_relaxed);
        return;
    }
    handoff_->slot = frame;
    lock.unlock();
    // Set after the slot is filled and unlocked. A reader that empties the slot just before this
    // store leaves the flag true with no frame, which costs one spare wake but never hides a
    // frame.
    handoff_->frame_ready.store(true, std::memory_order_release);
    handoff_->notify_relay();
}

std::vector<AudioInputDevice> with_unique_names(std::vector<AudioInputDevice> devices) {
    std::map<std::string, size_t> counts;
    // Names are counted before any is changed, so the first of a set of duplicates gets its id
    // appended as well as the later ones.
    for (const auto& d : devices) ++counts[d.name];
    for (auto& d : devices) {
        if (counts[d.name] > 1) d.name = d.name + " (" + d.id + ")";
    }
    return devices;
}

std::expected<std::vector<AudioInputDevice>, std::string> list_input_devices() {
    auto found = alsa_input_devices();
    if (!found) return std::unexpected(found.error());
    std::vector<AudioInputDevice> devices;
    devices.reserve(found->size());
    for (auto& d : *found) {
        // Dropped before names are compared, so an entry without an id can't force a suffix on a
        // usable device.
        if (d.id.empty()) continue;
        devices.push_back({std::move(d.id), std::move(d.name)});
    }
    return with_unique_names(std::move(devices));
}

namespace {

void on_stream_error(const StreamError& error, const CaptureShared& shared) {
    // An overrun is only counted: no warning is logged and the device isn't marked lost.
    if (error.kind == StreamErrorKind::BufferXrun) {
        base::perf::record_event("audio.input.xrun");
        return;
    }
    VLOG_WARN(LOG_TARGET, "Audio input stream error: {}", error.message);
    base::perf::record_event("audio.input.stream_error");
    if (error.kind == StreamErrorKind::DeviceNotAvailable) {
        base::perf::record_event("audio.input.device_lost");
        // Looks that follow the audio fall to silence instead of holding the
        // last level of a device that is gone.
        shared.handoff->envelope.store(0.0f);
        // Set before the notify, so the worker finds the flag when it leaves park.
        shared.device_lost->store(true);
        shared.handoff->notify_relay();
    }
}

}  // namespace

std::expected<PlayingCapture, std::string> open_capture(
    const std::optional<AudioInputDevice>& device, const CaptureShared& shared,
    const CaptureOptions& options) {
    std::string pcm_name = "default";
    if (device) {
        auto parsed = parse_device_id(device->id);
        if (!parsed) return std::unexpected(parsed.error());
        pcm_name = *parsed;
    }
    auto stream = CaptureStream::open_default(pcm_name);
    if (!stream) {
        if (device && stream.error().missing)
            return std::unexpected(device->name + " isn't connected.");
        return std::unexpected(stream.error().message);
    }
    const CaptureConfig config = (*stream)->config();
    auto callback = std::make_shared<AnalysisCallback>(config.sample_rate, config.channels,
                                                       shared.handoff, shared.gain);
    // The raw pointer holds because PlayingCapture owns the callback and destroys the stream
    // before it.
    auto data = [cb = callback.get(), format = config.format, hook = options.before_buffer](
                    const std::byte* samples, size_t count) {
        if (hook) hook();
        cb->push(format, samples, count);
    };
    auto error = [shared](const StreamError& e) { on_stream_error(e, shared); };
    if (auto failed = (*stream)->start(std::move(data), std::move(error)))
        return std::unexpected(*failed);
    return PlayingCapture(std::move(*stream), std::move(callback));
}

// Shared by the AudioInput and its worker. The stop flag is atomic; the startup fields are guarded
// by startup_lock.
struct AudioInput::Control {
    std::atomic<bool> stop{false};
    std::mutex startup_lock;
    // Present once the worker reported: empty text on success.
    std::optional<std::optional<std::string>> startup;
    bool startup_taken = false;
};

namespace {

void report_startup(AudioInput::Control& control, std::optional<std::string> failure) {
    {
        std::lock_guard lock(control.startup_lock);
        // An empty failure still engages the outer optional, which is how success differs from not
        // having reported yet.
        control.startup = std::move(failure);
    }
    base::runtime_wake::wake();
}

void relay_until_stopped(AudioInput::Control& control, const CaptureShared& shared) {
    bool loss_reported = false;
    for (;;) {
        shared.handoff->relay.park();
        if (control.stop.load()) return;
        // A lost device wakes the UI at once, without the sleep below, and only the first time it
        // is seen.
        if (!loss_reported && shared.device_lost->load()) {
            base::runtime_wake::wake();
            loss_reported = true;
            continue;
        }
        // Frames published during the sleep share one wake. At 48000 Hz a 1024-sample block lasts
        // about 21 ms, so the UI is woken at most about 10 times a second instead of 47. A stop
        // requested meanwhile is noticed when the sleep ends.
        std::this_thread::sleep_for(RELAY_SLEEP);
        if (control.stop.load()) return;
        if (shared.handoff->frame_ready.load(std::memory_order_acquire)) base::runtime_wake::wake();
    }
}

void run_worker(std::optional<AudioInputDevice> device, CaptureShared shared,
                std::shared_ptr<AudioInput::Control> control, std::optional<std::thread> previous,
                CaptureOptions options) {
    shared.handoff->relay_known.store(true, std::memory_order_release);
    // The previous worker holds its stream until it returns, so joining it here releases the
    // device before this one opens, and the wait stays off the caller's thread.
    if (previous && previous->joinable()) previous->join();
    // A stop that came during the join ends the worker without a startup report.
    if (control->stop.load()) return;
    // Lives on this stack until the relay loop returns, so joining the worker also means the
    // stream is gone.
    auto capture = open_capture(device, shared, options);
    if (!capture) {
        VLOG_ERROR(LOG_TARGET, "Audio input analysis failed to start: {}", capture.error());
        report_startup(*control, capture.error());
        return;
    }
    report_startup(*control, std::nullopt);
    relay_until_stopped(*control, shared);
}

}  // namespace

AudioInput AudioInput::start(std::optional<AudioInputDevice> device, float gain,
                             std::optional<std::thread> previous, CaptureOptions options) {
    AudioInput input;
    input.shared_ = {std::make_shared<LatestAnalysisHandoff>(),
                     std::make_shared<std::atomic<bool>>(false), AudioGain(gain)};
    input.control_ = std::make_shared<Control>();
    input.worker_.emplace(run_worker, std::move(device), input.shared_, input.control_,
                          std::move(previous), std::move(options));
    return input;
}

AudioInput::AudioInput(AudioInput&&) noexcept = default;

AudioInput& AudioInput::operator=(AudioInput&& other) noexcept {
    if (this != &other) {
        // Must come before the members are replaced, since it reaches the old worker through them.
        // The detach matters too: assigning over a joinable std::thread terminates the program.
        request_stop();
        if (worker_ && worker_->joinable()) worker_->detach();
        control_ = std::move(other.control_);
        worker_ = std::move(other.worker_);
        shared_ = std::move(other.shared_);
    }
    return *this;
}

AudioInput::~AudioInput() {
    request_stop();
    if (worker_ && worker_->joinable()) worker_->detach();
}

void AudioInput::request_stop() {
    // Null after a move, which makes stopping or destroying a moved-from input do nothing.
    if (!control_) return;
    control_->stop.store(true);
    // The token persists, so a worker that hasn't parked yet still sees the stop on its first
    // park.
    shared_.handoff->relay.unpark();
}

std::optional<std::thread> AudioInput::into_worker() && {
    request_stop();
    return std::exchange(worker_, std::nullopt);
}

std::optional<std::string> AudioInput::take_startup_failure() {
    if (!control_) return std::nullopt;
    std::lock_guard lock(control_->startup_lock);
    // Empty also means not reported yet or already taken; startup_reported tells whether the
    // worker has reported, and stays true after the text is taken.
    if (!control_->startup || control_->startup_taken) return std::nullopt;
    control_->startup_taken = true;
    return *control_->startup;
}

bool AudioInput::startup_reported() const {
    if (!control_) return false;
    std::lock_guard lock(control_->startup_lock);
    return control_->startup.has_value();
}

uint64_t AudioInput::take_handoff_contention_drops() {
    return shared_.handoff->contention_drops.exchange(0, std::memory_order_acq_rel);
}

// The checks run in order of priority: no capture, lost device, new frame, then silence. A frame
// taken in the same tick as a loss is therefore discarded.
AudioTickState classify_audio_input_tick(const AudioTickState& before,
                                         const AudioTickObservation& seen, base::Instant now) {
    AudioTickState after = before;
    if (!seen.running) {
        after.latest.reset();
        after.last_analysis_at.reset();
        // An error outlives the capture that caused it, so a failed start stays visible while
        // nothing runs.
        after.status = before.status == AudioInputStatus::Error ? AudioInputStatus::Error
                                                                : AudioInputStatus::Off;
        return after;
    }
    if (seen.device_lost) {
        after.latest.reset();
        after.last_analysis_at.reset();
        after.status = AudioInputStatus::Error;
        return after;
    }
    if (seen.frame) {
        after.status = AudioInputStatus::Active;
        after.latest = seen.frame;
        after.last_analysis_at = now;
        return after;
    }
    // Exactly one second still counts as recent; at 1.2 seconds the status turns to Listening. The
    // timestamp is kept, so later ticks without a frame land here again.
    if (before.last_analysis_at &&
        now.saturating_duration_since(*before.last_analysis_at) > base::Duration::from_secs(1)) {
        after.status = AudioInputStatus::Listening;
        after.latest.reset();
        return after;
    }
    after.status = before.status == AudioInputStatus::Active ? AudioInputStatus::Active
                                                             : AudioInputStatus::Listening;
    return after;
}

AudioTickState tick_audio(AudioInput* input, const AudioTickState& before, base::Instant now) {
    AudioTickObservation seen;
    uint64_t drops = 0;
    if (input) {
        seen.running = true;
        seen.frame = input->drain_latest();
        drops = input->take_handoff_contention_drops();
        seen.device_lost = input->device_lost();
    }
    AudioTickState after = classify_audio_input_tick(before, seen, now);
    // Mirrors the classification: a frame discarded because the device was lost isn't counted,
    // while contention drops are counted either way.
    if (seen.running && !seen.device_lost && seen.frame)
        base::perf::record_event("audio.input.analysis_frame");
    if (drops > 0) base::perf::record_event_count("audio.input.handoff_contention_drop", drops);
    return after;
}

}  // namespace vantrel::media::audio
