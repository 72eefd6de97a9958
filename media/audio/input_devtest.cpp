// Capture from the kernel's loopback sound card: what the test plays on
// hw:Loopback,0,0 the library captures on hw:Loopback,1,0.
#include <alsa/asoundlib.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <functional>
#include <numbers>
#include <string>
#include <thread>
#include <vector>

#include "base/testing/test_time.h"
#include "media/audio/input.h"
#include "media/audio/testing/loopback_player.h"
#include "tests/device/require_device.h"

namespace vantrel::media::audio {
namespace {

using namespace std::chrono_literals;

const AudioInputDevice LOOPBACK{"alsa:hw:Loopback,1,0", "Loopback"};

using testing::loopback_present;

// Skips on a plain machine; inside the device VM a missing card is a failure.
#define SKIP_WITHOUT_LOOPBACK()                                                                   \
    do {                                                                                          \
        if (!loopback_present()) {                                                                \
            if (::vantrel::testing::inside_device_vm()) FAIL() << "no Loopback sound card";       \
            GTEST_SKIP() << "no Loopback sound card (run the device tests with tools/device-vm)"; \
        }                                                                                         \
    } while (false)

// Plays a signal, 16-bit stereo, on the loopback card until dropped.
struct Player : testing::LoopbackPlayer {
    Player(uint32_t rate, std::function<float(size_t)> signal)
        : LoopbackPlayer({.rate = rate}, std::move(signal)) {}
};

std::function<float(size_t)> sine(double hz, double amplitude, uint32_t rate) {
    return [=](size_t i) {
        return float(amplitude * std::sin(2 * std::numbers::pi * hz * double(i) / rate));
    };
}

// Frames taken until `count` arrived or the time ran out (the machine may be slow).
std::vector<AudioAnalysisFrame> take_frames(AudioInput& input, size_t count,
                                            std::chrono::milliseconds limit = 10s) {
    std::vector<AudioAnalysisFrame> frames;
    const auto until = vantrel::testing::deadline(limit);
    while (frames.size() < count && std::chrono::steady_clock::now() < until) {
        if (auto f = input.drain_latest()) frames.push_back(*f);
        std::this_thread::sleep_for(15ms);
    }
    return frames;
}

// Dropping a capture only asks its worker to stop; the next case needs the
// device released, so it waits for the worker as a successor would.
void stop_and_join(AudioInput&& input) {
    if (auto worker = std::move(input).into_worker()) worker->join();
}

bool wait_startup(AudioInput& input) {
    const auto until = vantrel::testing::deadline(10s);
    while (!input.startup_reported() && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(10ms);
    return input.startup_reported();
}

AudioTickState tick_until_active(AudioInput& input, AudioTickState state) {
    const auto until = vantrel::testing::deadline(10s);
    do {
        state = tick_audio(&input, state, base::Instant::now());
        std::this_thread::sleep_for(20ms);
    } while (state.status != AudioInputStatus::Active && std::chrono::steady_clock::now() < until);
    return state;
}

TEST(LoopbackCapture, LevelOfKnownSignals) {
    SKIP_WITHOUT_LOOPBACK();
    const double minus_6_dbfs = std::pow(10.0, -6.0 / 20.0);
    const struct {
        const char* name;
        uint32_t rate;
        std::function<float(size_t)> signal;
        float rms, tolerance;
    } cases[] = {
        {"silence", 48000, [](size_t) { return 0.0f; }, 0.0f, 0.0f},
        {"1 kHz at -6 dBFS", 48000, sine(1000, minus_6_dbfs, 48000),
         float(minus_6_dbfs / std::sqrt(2.0)), 0.01f},
        // The loopback's capture side takes the rate its playback side runs at,
        // so it refuses 48000 and 44100 and opens at 32000.
        {"1 kHz at 32000 Hz", 32000, sine(1000, minus_6_dbfs, 32000),
         float(minus_6_dbfs / std::sqrt(2.0)), 0.01f},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Player player(c.rate, c.signal);
        ASSERT_TRUE(player.ok());
        AudioInput input = AudioInput::start(LOOPBACK, 1.0f);
        ASSERT_TRUE(wait_startup(input));
        ASSERT_EQ(input.take_startup_failure(), std::nullopt);
        const auto frames = take_frames(input, 8);
        ASSERT_EQ(frames.size(), 8u);
        // The first blocks may straddle the start of playback.
        for (size_t i = 4; i < frames.size(); ++i)
            EXPECT_NEAR(frames[i].rms, c.rms, c.tolerance) << i;
        if (c.rms > 0) {
            EXPECT_FLOAT_EQ(frames.back().mid, 1.0f);
        }
        EXPECT_FALSE(input.device_lost());
        stop_and_join(std::move(input));
    }
}

TEST(LoopbackCapture, OpensAtTheRateTheDeviceAllows) {
    SKIP_WITHOUT_LOOPBACK();
    for (uint32_t rate : {48000u, 44100u, 32000u}) {
        Player player(rate, [](size_t) { return 0.0f; });
        ASSERT_TRUE(player.ok());
        auto stream = CaptureStream::open_default("hw:Loopback,1,0");
        ASSERT_TRUE(stream) << stream.error().message;
        EXPECT_EQ((*stream)->config().sample_rate, rate);
    }
}

TEST(LoopbackCapture, AMissingDeviceFailsThenTheWorkingOneCaptures) {
    SKIP_WITHOUT_LOOPBACK();
    Player player(48000, sine(1000, 0.5, 48000));
    ASSERT_TRUE(player.ok());
    AudioTickState state{AudioInputStatus::Listening, {}, {}};
    AudioInput missing =
        AudioInput::start(AudioInputDevice{"alsa:hw:NoSuchCard,0", "Desk mic"}, 1.0f);
    ASSERT_TRUE(wait_startup(missing));
    EXPECT_EQ(missing.take_startup_failure(), "Desk mic isn't connected.");
    // The tick drops a capture that failed to start and shows the error.
    state.status = AudioInputStatus::Error;
    state = tick_audio(nullptr, state, base::Instant::now());
    EXPECT_EQ(state.status, AudioInputStatus::Error);

    AudioInput working = AudioInput::start(LOOPBACK, 1.0f, std::move(missing).into_worker());
    ASSERT_TRUE(wait_startup(working));
    ASSERT_EQ(working.take_startup_failure(), std::nullopt);
    state.status = AudioInputStatus::Listening;
    state = tick_until_active(working, state);
    EXPECT_EQ(state.status, AudioInputStatus::Active);
    ASSERT_TRUE(state.latest);
    EXPECT_GT(state.latest->rms, 0.2f);
    stop_and_join(std::move(working));
}

TEST(LoopbackCapture, AnOverrunIsReportedAndTheStreamGoesOn) {
    SKIP_WITHOUT_LOOPBACK();
    Player player(48000, sine(1000, 0.5, 48000));
    ASSERT_TRUE(player.ok());
    auto stream = CaptureStream::open_default("hw:Loopback,1,0");
    ASSERT_TRUE(stream) << stream.error().message;
    std::atomic<int> buffers{0}, xruns{0}, others{0}, after_xrun{0};
    auto data = [&](const std::byte*, size_t) {
        if (++buffers == 5)
            std::this_thread::sleep_for(600ms);  // far longer than the device buffer
        if (xruns > 0) ++after_xrun;
    };
    auto error = [&](const StreamError& e) {
        ++(e.kind == StreamErrorKind::BufferXrun ? xruns : others);
    };
    ASSERT_EQ((*stream)->start(data, error), std::nullopt);
    const auto until = vantrel::testing::deadline(10s);
    while (after_xrun < 10 && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(20ms);
    EXPECT_GE(xruns.load(), 1);
    EXPECT_EQ(others.load(), 0);
    EXPECT_GE(after_xrun.load(), 10);
}

// The capture stops reading long enough to overrun: no frames meanwhile, the
// envelope keeps its last value, the status turns Listening after a second,
// and once reading resumes frames flow again through the same hand-off.
TEST(LoopbackCapture, AStalledCaptureResumesAfterTheOverrun) {
    SKIP_WITHOUT_LOOPBACK();
    Player player(48000, sine(1000, 0.5, 48000));
    ASSERT_TRUE(player.ok());
    std::atomic<bool> stall{false};
    CaptureOptions options{[&] {
        if (stall.exchange(false)) std::this_thread::sleep_for(1500ms);
    }};
    AudioInput input = AudioInput::start(LOOPBACK, 1.0f, std::nullopt, options);
    ASSERT_TRUE(wait_startup(input));
    ASSERT_EQ(input.take_startup_failure(), std::nullopt);
    ASSERT_EQ(take_frames(input, 5).size(), 5u);

    AudioTickState state{AudioInputStatus::Listening, {}, {}};
    state = tick_until_active(input, state);
    ASSERT_EQ(state.status, AudioInputStatus::Active);
    stall = true;
    std::this_thread::sleep_for(300ms);  // the stall has begun
    input.drain_latest();
    const float envelope = input.envelope_level().load();
    EXPECT_GT(envelope, 0.2f);
    std::this_thread::sleep_for(500ms);
    EXPECT_EQ(input.drain_latest(), std::nullopt);
    EXPECT_EQ(input.envelope_level().load(), envelope);
    // A tick more than a second after the last frame taken says the input went quiet.
    state = tick_audio(&input, state, *state.last_analysis_at + base::Duration::from_millis(1200));
    EXPECT_EQ(state.status, AudioInputStatus::Listening);
    EXPECT_FALSE(state.latest);

    const auto after = take_frames(input, 5);
    EXPECT_EQ(after.size(), 5u);
    EXPECT_FALSE(input.device_lost());
    EXPECT_EQ(tick_until_active(input, state).status, AudioInputStatus::Active);
    stop_and_join(std::move(input));
    ASSERT_FALSE(after.empty());
    EXPECT_NEAR(after.back().rms, 0.5f / std::sqrt(2.0f), 0.02f);
}

// A card whose own device offers only a layout the capture does not read
// (24-bit samples in three bytes, common on USB interfaces) is also listed
// through ALSA's converting device, which hands the capture a layout it reads.
TEST(LoopbackCapture, EachCardIsListedWithItsConvertingDeviceToo) {
    SKIP_WITHOUT_LOOPBACK();
    auto devices = list_input_devices();
    ASSERT_TRUE(devices) << devices.error();
    const auto listed = [&](std::string_view id) {
        return std::ranges::any_of(*devices, [&](const AudioInputDevice& d) { return d.id == id; });
    };
    EXPECT_TRUE(listed("alsa:hw:CARD=Loopback,DEV=1"));
    ASSERT_TRUE(listed("alsa:plughw:CARD=Loopback,DEV=1"));
    const auto plug = *std::ranges::find(*devices, std::string("alsa:plughw:CARD=Loopback,DEV=1"),
                                         &AudioInputDevice::id);
    EXPECT_NE(plug.name.find("conversions"), std::string::npos) << plug.name;

    Player player(48000, sine(1000, 0.5, 48000));
    ASSERT_TRUE(player.ok());
    AudioInput input = AudioInput::start(plug, 1.0f);
    ASSERT_TRUE(wait_startup(input));
    ASSERT_EQ(input.take_startup_failure(), std::nullopt);
    const auto frames = take_frames(input, 6);
    ASSERT_EQ(frames.size(), 6u);
    EXPECT_NEAR(frames.back().rms, 0.5f / std::sqrt(2.0f), 0.02f);
    stop_and_join(std::move(input));
}

// The Loopback card's platform device, unbound from and bound again to its
// driver as a pulled USB card would be removed and plugged back.
constexpr const char* ALOOP_DRIVER = "/sys/bus/platform/drivers/snd_aloop/";

bool write_sysfs(const std::string& path, const std::string& text) {
    FILE* f = std::fopen(path.c_str(), "w");
    if (!f) return false;
    const bool ok = std::fputs(text.c_str(), f) >= 0;
    return std::fclose(f) == 0 && ok;
}

// A card pulled while it captures: the capture closes the device at once, so
// the kernel's removal of the card finishes while the input still exists; the
// input reads as lost and the envelope the looks follow falls to silence.
TEST(LoopbackCapture, APulledCardIsClosedShownAndFallsSilent) {
    SKIP_WITHOUT_LOOPBACK();
    if (!::vantrel::testing::inside_device_vm()) GTEST_SKIP() << "unbinds a driver: VM only";
    AudioInput input = [] {
        Player player(48000, sine(1000, 0.5, 48000));
        EXPECT_TRUE(player.ok());
        AudioInput started = AudioInput::start(LOOPBACK, 1.0f);
        EXPECT_TRUE(wait_startup(started));
        EXPECT_EQ(started.take_startup_failure(), std::nullopt);
        EXPECT_EQ(take_frames(started, 5).size(), 5u);
        EXPECT_GT(started.envelope_level().load(), 0.2f);
        return started;
    }();  // the player lets go of its side before the card goes

    std::atomic<bool> removed{false};
    std::thread unbind([&] {
        write_sysfs(std::string(ALOOP_DRIVER) + "unbind", "snd_aloop.0");
        removed = true;
    });
    const auto until = std::chrono::steady_clock::now() + 60s;
    AudioTickState state{AudioInputStatus::Active, {}, {}};
    while (!(removed && input.device_lost()) && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(20ms);
    const bool removed_while_open = removed.load();
    state = tick_audio(&input, state, base::Instant::now());
    const float envelope = input.envelope_level().load();
    stop_and_join(std::move(input));  // lets a removal that waited for it finish
    unbind.join();
    write_sysfs(std::string(ALOOP_DRIVER) + "bind", "snd_aloop.0");
    for (int i = 0; i < 500 && !loopback_present(); ++i) std::this_thread::sleep_for(10ms);

    EXPECT_TRUE(removed_while_open) << "the card's removal waited for the capture to be dropped";
    EXPECT_EQ(state.status, AudioInputStatus::Error);
    EXPECT_FALSE(state.latest);
    EXPECT_EQ(envelope, 0.0f);
    EXPECT_TRUE(loopback_present()) << "the card came back for the tests after this one";
}

}  // namespace
}  // namespace vantrel::media::audio
