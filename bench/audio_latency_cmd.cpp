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
#include "media/audio/testing/loopback_player.h"

namespace audio = vantrel::media::audio;
using Clock = std::chrono::steady_clock;

namespace {

constexpr unsigned RATE = 48000;
constexpr float THRESHOLD = 0.1f;

}  // namespace

int main(int argc, char** argv) {
    const int tones = argc > 1 ? std::max(1, std::atoi(argv[1])) : 20;
    const snd_pcm_uframes_t period = argc > 2 ? std::max(16, std::atoi(argv[2])) : 128;
    // A short playback buffer (four periods) keeps what is queued ahead small;
    // the player counts what is when it times the tone's onset.
    const unsigned latency_us = unsigned(4 * period * 1000000ull / RATE);
    audio::testing::TonePlayer player(std::pow(10.0, -6.0 / 20.0),
                                      {.rate = RATE, .period = period, .latency_us = latency_us});
    if (!player.ok()) {
        std::fprintf(stderr,
                     "cannot play 48000 Hz S16 stereo on hw:Loopback,0,0 (run it in "
                     "tools/device-vm)\n");
        return 1;
    }

    audio::AudioInput input =
        audio::AudioInput::start(audio::AudioInputDevice{"alsa:hw:Loopback,1,0", "Loopback"}, 1.0f);
    for (int i = 0; i < 2000 && !input.startup_reported(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    if (auto failed = input.take_startup_failure()) {
        std::fprintf(stderr, "capture failed to start: %s\n", failed->c_str());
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
        player.forget_onset();
        player.tone = true;
        std::optional<double> crossed;
        const auto give_up = Clock::now() + std::chrono::seconds(2);
        while (Clock::now() < give_up) {
            if (envelope.load() > THRESHOLD && player.onset() != Clock::time_point{}) {
                crossed = std::chrono::duration<double, std::milli>(Clock::now() - player.onset())
                              .count();
                break;
            }
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        player.tone = false;
        if (crossed) ms.push_back(*crossed);
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
    }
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
