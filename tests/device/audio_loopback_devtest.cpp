// snd-aloop: a known tone played into one side of the Loopback card is
// captured on the other at the level it was played, channel by channel.

#include "tests/device/require_device.h"

#include <alsa/asoundlib.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <memory>
#include <numbers>
#include <thread>
#include <vector>

#include "media/audio/testing/loopback_player.h"

namespace {

constexpr unsigned kRate = 48000;
constexpr int kChannels = 2;
constexpr unsigned kToneFrames = kRate / 2;         // 0.5 s
constexpr unsigned kCaptureFrames = kRate * 3 / 2;  // the tone, and room around it

using vantrel::media::audio::testing::Pcm;

Pcm open_pcm(const char* name, snd_pcm_stream_t stream) {
    return vantrel::media::audio::testing::open_s16_stereo(name, stream, kRate, 500000);
}

double rms(const std::vector<int16_t>& frames, int channel, size_t first, size_t count) {
    double sum = 0;
    for (size_t i = first; i < first + count; ++i) {
        const double s = frames[i * kChannels + channel] / 32768.0;
        sum += s * s;
    }
    return std::sqrt(sum / static_cast<double>(count));
}

double to_db(double level) {
    return 20 * std::log10(level);
}

TEST(AlsaLoopback, ToneCapturedAtThePlayedLevelOnEachChannel) {
    VANTREL_REQUIRE_DEVICE("/dev/snd/controlC1");
    // Different levels and pitches per channel, so a swapped or mixed pair shows.
    const double amplitude[kChannels] = {0.5, 0.125};  // -6 dBFS and -18 dBFS peaks
    const double frequency[kChannels] = {1000.0, 440.0};
    std::vector<int16_t> tone(kToneFrames * kChannels);
    for (unsigned i = 0; i < kToneFrames; ++i) {
        for (int ch = 0; ch < kChannels; ++ch) {
            tone[i * kChannels + ch] = static_cast<int16_t>(
                std::lround(32767 * amplitude[ch] *
                            std::sin(2 * std::numbers::pi * frequency[ch] * i / kRate)));
        }
    }

    Pcm capture = open_pcm("hw:Loopback,1,0", SND_PCM_STREAM_CAPTURE);
    ASSERT_TRUE(capture) << "cannot open hw:Loopback,1,0 for capture";
    Pcm playback = open_pcm("hw:Loopback,0,0", SND_PCM_STREAM_PLAYBACK);
    ASSERT_TRUE(playback) << "cannot open hw:Loopback,0,0 for playback";

    std::vector<int16_t> captured(kCaptureFrames * kChannels);
    snd_pcm_sframes_t capture_error = 0;
    std::thread reader([&] {
        size_t done = 0;
        while (done < kCaptureFrames) {
            const snd_pcm_sframes_t n = snd_pcm_readi(
                capture.get(), captured.data() + done * kChannels, kCaptureFrames - done);
            if (n < 0) {
                capture_error = n;
                return;
            }
            done += static_cast<size_t>(n);
        }
    });
    size_t written = 0;
    snd_pcm_sframes_t playback_error = 0;
    while (written < kToneFrames) {
        const snd_pcm_sframes_t n = snd_pcm_writei(
            playback.get(), tone.data() + written * kChannels, kToneFrames - written);
        if (n < 0) {
            playback_error = n;
            break;
        }
        written += static_cast<size_t>(n);
    }
    snd_pcm_drain(playback.get());
    reader.join();
    ASSERT_EQ(playback_error, 0) << snd_strerror(static_cast<int>(playback_error));
    ASSERT_EQ(capture_error, 0) << snd_strerror(static_cast<int>(capture_error));

    // The tone starts wherever capture caught up with playback: find it by the
    // louder channel, then measure its middle 0.4 s on both.
    size_t onset = 0;
    while (onset < kCaptureFrames && std::abs(captured[onset * kChannels]) < 1000) ++onset;
    ASSERT_LE(onset + kToneFrames, kCaptureFrames) << "the tone was not captured whole";
    const size_t first = onset + kRate / 20;
    const size_t count = kRate * 2 / 5;
    for (int ch = 0; ch < kChannels; ++ch) {
        SCOPED_TRACE(ch == 0 ? "left" : "right");
        const double played_db = to_db(amplitude[ch] / std::numbers::sqrt2);
        EXPECT_NEAR(to_db(rms(captured, ch, first, count)), played_db, 0.1);
    }
    // After the tone, silence: nothing of it repeats or lingers.
    const size_t after = onset + kToneFrames + kRate / 100;
    if (after + kRate / 10 <= kCaptureFrames) {
        EXPECT_LT(rms(captured, 0, after, kRate / 10), 1e-3);
    }
}

}  // namespace
