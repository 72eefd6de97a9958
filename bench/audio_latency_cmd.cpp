// Sound in to envelope, on the real loopback card (run it in tools/device-vm,
// where snd-aloop gives "Loopback"): a 1 kHz tone at -6 dBFS starts on
// hw:Loopback,0,0 while the capture runs on hw:Loopback,1,0, and the time from
// the tone reaching the card (the write time plus what the playback buffer
// still held, snd_pcm_delay) to the shared envelope crossing 0.1 is reported,
// the envelope read as the compositor reads it. Silence between tones lets
// the envelope fall back. Prints median and worst of the tones.
//
//   audio_latency [TONES] [PERIOD_FRAMES]

#include <alsa/asoundlib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <numbers>
#include <optional>
#include <thread>
#include <vector>

#include "media/audio/input.h"

namespace audio = vantrel::media::audio;
using Clock = std::chrono::steady_clock;

namespace {

constexpr unsigned RATE = 48000;
constexpr float THRESHOLD = 0.1f;

struct Pcm {
    snd_pcm_t* pcm = nullptr;
    ~Pcm() {
        if (pcm) snd_pcm_close(pcm);
    }
};

}  // namespace

int main(int argc, char** argv) {
    const int tones = argc > 1 ? std::max(1, std::atoi(argv[1])) : 20;
    const snd_pcm_uframes_t period = argc > 2 ? std::max(16, std::atoi(argv[2])) : 128;
    Pcm out;
    if (snd_pcm_open(&out.pcm, "hw:Loopback,0,0", SND_PCM_STREAM_PLAYBACK, 0) < 0) {
        std::fprintf(stderr, "cannot open hw:Loopback,0,0 (run it in tools/device-vm)\n");
        return 1;
    }
    // A short playback buffer (four periods) keeps what is queued ahead small;
    // the delay read at each write accounts for what is.
    const unsigned latency_us = unsigned(4 * period * 1000000ull / RATE);
    if (snd_pcm_set_params(out.pcm, SND_PCM_FORMAT_S16_LE, SND_PCM_ACCESS_RW_INTERLEAVED, 2, RATE,
                           0, latency_us) < 0) {
        std::fprintf(stderr, "the loopback refused 48000 Hz S16 stereo\n");
        return 1;
    }
    std::atomic<bool> tone{false}, stop{false};
    std::atomic<int64_t> onset_ns{0};  // when the first tone sample reaches the card
    std::thread player([&] {
        const double amplitude = std::pow(10.0, -6.0 / 20.0);
        std::vector<int16_t> buf(2 * period);
        size_t at = 0;
        bool was_on = false;
        while (!stop) {
            const bool on = tone;
            for (size_t i = 0; i < period; ++i, ++at) {
                const double v =
                    on ? amplitude * std::sin(2 * std::numbers::pi * 1000.0 * double(at) / RATE)
                       : 0.0;
                buf[2 * i] = buf[2 * i + 1] = int16_t(std::lround(v * 32767));
            }
            if (on && !was_on) {
                snd_pcm_sframes_t queued = 0;
                if (snd_pcm_delay(out.pcm, &queued) < 0) queued = 0;
                const auto reaches =
                    Clock::now() + std::chrono::nanoseconds(int64_t(queued) * 1000000000 / RATE);
                onset_ns = reaches.time_since_epoch().count();
            }
            was_on = on;
            const auto n = snd_pcm_writei(out.pcm, buf.data(), period);
            if (n < 0) snd_pcm_recover(out.pcm, int(n), 1);
        }
    });

    audio::AudioInput input =
        audio::AudioInput::start(audio::AudioInputDevice{"alsa:hw:Loopback,1,0", "Loopback"}, 1.0f);
    for (int i = 0; i < 2000 && !input.startup_reported(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    if (auto failed = input.take_startup_failure()) {
        std::fprintf(stderr, "capture failed to start: %s\n", failed->c_str());
        stop = true;
        player.join();
        return 1;
    }
    const auto envelope = input.envelope_level();
    std::this_thread::sleep_for(std::chrono::milliseconds(500));

    std::vector<double> ms;
    for (int t = 0; t < tones; ++t) {
        // Silence until the envelope has fallen well below the threshold.
        const auto quiet_until = Clock::now() + std::chrono::seconds(3);
        while (envelope.load() > THRESHOLD / 4 && Clock::now() < quiet_until)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        onset_ns = 0;
        tone = true;
        std::optional<double> crossed;
        const auto give_up = Clock::now() + std::chrono::seconds(2);
        while (Clock::now() < give_up) {
            if (envelope.load() > THRESHOLD && onset_ns != 0) {
                const auto at = Clock::now().time_since_epoch().count();
                crossed = double(at - onset_ns) / 1e6;
                break;
            }
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        tone = false;
        if (crossed) ms.push_back(*crossed);
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
    }
    stop = true;
    player.join();
    if (ms.empty()) {
        std::fprintf(stderr, "the envelope never crossed %.2f\n", double(THRESHOLD));
        return 1;
    }
    std::sort(ms.begin(), ms.end());
    std::printf(
        "sound in to envelope > %.2f: %zu of %d tones, %lu-frame playback periods, median %.2f "
        "ms, best %.2f ms, worst %.2f ms\n",
        double(THRESHOLD), ms.size(), tones, (unsigned long)period, ms[ms.size() / 2], ms.front(),
        ms.back());
    return 0;
}
