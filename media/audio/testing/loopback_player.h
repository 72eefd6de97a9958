#pragma once
// Sound played into the loopback card's playback side, for the checks and
// benches that run in the device VM: what is played there arrives on the
// capture side (hw:Loopback,1,0) the program listens to.

#include <alsa/asoundlib.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <functional>
#include <memory>
#include <numbers>
#include <span>
#include <thread>
#include <utility>
#include <vector>

#include "media/audio/alsa_pcm.h"

namespace vantrel::media::audio::testing {

using Pcm = PcmHandle;

inline bool loopback_present() {
    return snd_card_get_index("Loopback") >= 0;
}

// A PCM at 16-bit interleaved stereo and the given rate, or nothing when the
// device is missing or refuses that layout.
inline Pcm open_s16_stereo(const char* name, snd_pcm_stream_t stream, unsigned rate,
                           unsigned latency_us) {
    snd_pcm_t* p = nullptr;
    if (snd_pcm_open(&p, name, stream, 0) < 0) return {};
    Pcm pcm(p);
    if (snd_pcm_set_params(p, SND_PCM_FORMAT_S16_LE, SND_PCM_ACCESS_RW_INTERLEAVED, 2, rate, 0,
                           latency_us) < 0) {
        return {};
    }
    return pcm;
}

// Plays a mono signal on both channels of hw:Loopback,0,0 from its own thread
// until dropped. `signal(frame)` gives the sample (-1..1) of each frame in turn;
// `on_period(first_frame, reaches_card)` is told, before each period is written,
// when that period's first frame will reach the card.
class LoopbackPlayer {
  public:
    struct Format {
        unsigned rate = 48000;
        size_t period = 256;
        unsigned latency_us = 100000;
    };
    using Clock = std::chrono::steady_clock;

    LoopbackPlayer(Format format, std::function<float(size_t)> signal,
                   std::function<void(size_t, Clock::time_point)> on_period = {})
        : format_(format), signal_(std::move(signal)), on_period_(std::move(on_period)) {
        pcm_ = open_s16_stereo("hw:Loopback,0,0", SND_PCM_STREAM_PLAYBACK, format_.rate,
                               format_.latency_us);
        if (pcm_) thread_ = std::thread([this] { play(); });
    }
    ~LoopbackPlayer() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
    }
    LoopbackPlayer(const LoopbackPlayer&) = delete;
    LoopbackPlayer& operator=(const LoopbackPlayer&) = delete;

    bool ok() const { return pcm_ != nullptr; }

  private:
    void play() {
        std::vector<int16_t> period(2 * format_.period);
        size_t at = 0;
        while (!stop_) {
            if (on_period_) {
                snd_pcm_sframes_t queued = 0;
                if (snd_pcm_delay(pcm_.get(), &queued) < 0) queued = 0;
                on_period_(at, Clock::now() + std::chrono::nanoseconds(int64_t(queued) *
                                                                       1000000000 / format_.rate));
            }
            for (size_t i = 0; i < format_.period; ++i, ++at) {
                const auto v = static_cast<int16_t>(std::lround(signal_(at) * 32767.0f));
                period[2 * i] = period[2 * i + 1] = v;
            }
            const auto n = snd_pcm_writei(pcm_.get(), period.data(), format_.period);
            if (n < 0) snd_pcm_recover(pcm_.get(), static_cast<int>(n), 1);
        }
    }

    Format format_;
    std::function<float(size_t)> signal_;
    std::function<void(size_t, Clock::time_point)> on_period_;
    Pcm pcm_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// Silence, or a 1 kHz sine of the given peak (-6 dBFS unless told) while `tone`
// is set. Started before the program, whose capture opens at the rate this
// side runs at. `onset()` is when the first sample of the latest tone reaches
// the card, so a latency can be counted from the sound rather than the switch.
class TonePlayer {
  public:
    explicit TonePlayer(double amplitude = std::pow(10.0, -6.0 / 20.0),
                        LoopbackPlayer::Format format = {})
        : player_(
              format,
              [this, amplitude, rate = format.rate](size_t at) {
                  return playing_ ? float(amplitude * std::sin(2 * std::numbers::pi * 1000.0 *
                                                               double(at) / rate))
                                  : 0.0f;
              },
              [this](size_t, LoopbackPlayer::Clock::time_point reaches) {
                  const bool on = tone;
                  if (on && !playing_) onset_ns_ = reaches.time_since_epoch().count();
                  playing_ = on;
              }) {}

    bool ok() const { return player_.ok(); }
    // The tone's latest start at the card, or the clock's zero before one is played.
    LoopbackPlayer::Clock::time_point onset() const {
        return LoopbackPlayer::Clock::time_point(LoopbackPlayer::Clock::duration(onset_ns_.load()));
    }
    void forget_onset() { onset_ns_ = 0; }

    std::atomic<bool> tone{false};

  private:
    // Read and written on the player's thread only: a period is all tone or all silence.
    bool playing_ = false;
    std::atomic<int64_t> onset_ns_{0};
    LoopbackPlayer player_;
};

}  // namespace vantrel::media::audio::testing
