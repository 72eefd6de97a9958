/*
 * Checks the audio input from sample conversion up to device start, mostly by handing each piece
 * its data and clock values directly. Raw bytes go through AnalysisCallback::push, which folds
 * them to mono and collects blocks of 1024; a full block is analysed and its result left in a
 * LatestAnalysisHandoff, from which the tests take it as a consumer would. Device names, rates,
 * pacing and status ticks are covered by tables of inputs and expected results. The stream and
 * AudioInput tests do run real ALSA calls and other threads, so they poll against a time limit and
 * end the stream or worker before leaving.
 */
#include "media/audio/input.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <limits>
#include <thread>
#include <vector>
#include "base/testing/test_time.h"

namespace vantrel::media::audio {
namespace {

constexpr float NaN = std::numeric_limits<float>::quiet_NaN();
constexpr float INF = std::numeric_limits<float>::infinity();

// Raw little-endian encodings of one sample, written independently of the
// converters under test.
template <class T>
void put(std::vector<std::byte>& out, T v) {
    // The old size is kept as an offset, not a pointer, because resize may move the storage. The
    // copy goes through memcpy since a byte vector promises no alignment for T at that offset.
    const size_t at = out.size();
    out.resize(at + sizeof v);
    std::memcpy(out.data() + at, &v, sizeof v);
}

struct Encoded {
    const char* what;
    std::vector<float> channels_in;  // what each interleaved sample means
};

// Each format's encodings of +0.5, -0.25 and 0 (24-bit values leave the
// container's top byte clear, as drivers may).
std::vector<std::byte> encode_half_quarter_zero(SampleFormat f) {
    // Signed formats divide by half their range, so for I8 64/128 is +0.5 and -32/128 is -0.25.
    // Unsigned ones are centred on the midpoint first: for U8 (192-128)/128 is +0.5, (96-128)/128
    // is -0.25, and silence is 128, not 0.
    std::vector<std::byte> b;
    switch (f) {
        case SampleFormat::I8:
            put<int8_t>(b, 64);
            put<int8_t>(b, -32);
            put<int8_t>(b, 0);
            break;
        case SampleFormat::U8:
            put<uint8_t>(b, 192);
            put<uint8_t>(b, 96);
            put<uint8_t>(b, 128);
            break;
        case SampleFormat::I16:
            put<int16_t>(b, 16384);
            put<int16_t>(b, -8192);
            put<int16_t>(b, 0);
            break;
        case SampleFormat::U16:
            put<uint16_t>(b, 49152);
            put<uint16_t>(b, 24576);
            put<uint16_t>(b, 32768);
            break;
        case SampleFormat::I24:
            put<uint32_t>(b, 0x400000u);
            // This is -0x200000 in 24-bit two's complement, and -2097152/8388608 is -0.25. With
            // the top byte clear, the sign has to be taken from bit 23; read as a plain 32-bit
            // integer the same bytes would come out as +1.75.
            put<uint32_t>(b, 0xE00000u);
            put<uint32_t>(b, 0u);
            break;
        case SampleFormat::U24:
            put<uint32_t>(b, 0xC00000u);
            put<uint32_t>(b, 0x600000u);
            put<uint32_t>(b, 0x800000u);
            break;
        case SampleFormat::I32:
            put<int32_t>(b, 1 << 30);
            put<int32_t>(b, -(1 << 29));
            put<int32_t>(b, 0);
            break;
        case SampleFormat::U32:
            put<uint32_t>(b, 0xC0000000u);
            put<uint32_t>(b, 0x60000000u);
            put<uint32_t>(b, 0x80000000u);
            break;
        case SampleFormat::I64:
            // The cast comes before the shift because shifting a 32-bit int by 62 is undefined.
            put<int64_t>(b, int64_t(1) << 62);
            put<int64_t>(b, -(int64_t(1) << 61));
            put<int64_t>(b, 0);
            break;
        case SampleFormat::U64:
            put<uint64_t>(b, 0xC000000000000000ull);
            put<uint64_t>(b, 0x6000000000000000ull);
            put<uint64_t>(b, 0x8000000000000000ull);
            break;
        case SampleFormat::F32:
            put<float>(b, 0.5f);
            put<float>(b, -0.25f);
            put<float>(b, 0.0f);
            break;
        case SampleFormat::F64:
            put<double>(b, 0.5);
            put<double>(b, -0.25);
            put<double>(b, 0.0);
            break;
    }
    // A format without a case above leaves this empty, which the byte count check in
    // EveryFormatFoldsToMonoWithGain turns into a failure.
    return b;
}

std::vector<std::byte> repeat(const std::vector<std::byte>& unit, size_t times) {
    std::vector<std::byte> out;
    for (size_t i = 0; i < times; ++i) out.insert(out.end(), unit.begin(), unit.end());
    return out;
}

// Every format, at odd and even channel counts, folded to mono with gain 1.5:
// the values +0.5, -0.25, 0 repeat across the channels, so each frame's mean
// is known for any channel count.
TEST(AnalysisCallback, EveryFormatFoldsToMonoWithGain) {
    // The three encoded values times 1.5. They stay inside -1..1, so limiting can't hide a wrong
    // gain.
    const float gained[3] = {0.75f, -0.375f, 0.0f};
    // Matches the twelve cases of encode_half_quarter_zero: a format added to the table needs its
    // encoding there and a new count here.
    ASSERT_EQ(sample_format_table().size(), 12u);
    for (const auto& row : sample_format_table()) {
        for (uint32_t channels : {1u, 2u, 3u, 5u}) {
            SCOPED_TRACE(std::string(row.name) + " x" + std::to_string(channels));
            auto handoff = std::make_shared<LatestAnalysisHandoff>();
            AnalysisCallback cb(48000, channels, handoff, AudioGain(1.5f));
            // Counts repeats of the three-value pattern for each channel, so a push holds frames *
            // 3 = 18 mono samples. That is well under a block, which keeps them all in pending()
            // to be compared.
            const size_t frames = 6;
            const auto bytes = repeat(encode_half_quarter_zero(row.format), frames * channels);
            ASSERT_EQ(bytes.size(), frames * channels * 3 * row.bytes);
            // The count is in single samples over all channels, neither bytes nor frames.
            cb.push(row.format, bytes.data(), frames * channels * 3);
            ASSERT_EQ(cb.pending().size(), frames * 3);
            for (size_t m = 0; m < cb.pending().size(); ++m) {
                float sum = 0;
                // Sample c of frame m sits at m * channels + c in the interleaved stream, and the
                // pattern repeats every three. With two channels, frame 0 averages 0.75 and -0.375
                // to 0.1875, and frame 1 averages 0 and 0.75 to 0.375.
                for (uint32_t c = 0; c < channels; ++c) sum += gained[(m * channels + c) % 3];
                EXPECT_NEAR(cb.pending()[m], sum / float(channels), 1e-6f) << "mono sample " << m;
            }
        }
    }
}

TEST(AnalysisCallback, StraySamplesAndGainAreLimited) {
    // Samples that aren't finite become silence rather than full scale. Finite ones are limited
    // after the gain: 0.75 * 2 = 1.5 comes out as 1. In the last case the gain of 0.05 is itself
    // raised to 0.1 first, so 0.2 gives 0.02.
    const struct {
        float in, gain, out;
    } cases[] = {{NaN, 2, 0},     {INF, 2, 0},  {-INF, 2, 0},        {0.75f, 2, 1},
                 {-0.75f, 2, -1}, {1.5f, 1, 1}, {0.2f, 0.05f, 0.02f}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.in);
        AnalysisCallback cb(48000, 1, std::make_shared<LatestAnalysisHandoff>(), AudioGain(c.gain));
        cb.push(SampleFormat::F32, reinterpret_cast<const std::byte*>(&c.in), 1);
        ASSERT_EQ(cb.pending().size(), 1u);
        EXPECT_NEAR(cb.pending()[0], c.out, 1e-7f);
    }
}

TEST(AudioGain, ClampsWhatItStores) {
    // Finite gains are held to 0.1..32, both ends included. Infinity isn't treated as a very large
    // gain: like NaN it falls back to 4.
    const struct {
        float in, out;
    } cases[] = {{0.05f, 0.1f}, {40.0f, 32.0f}, {NaN, 4.0f},  {INF, 4.0f},
                 {-INF, 4.0f},  {1.0f, 1.0f},   {0.1f, 0.1f}, {32.0f, 32.0f}};
    for (const auto& c : cases) {
        EXPECT_EQ(AudioGain(c.in).load(), c.out) << c.in;
        // The constructor and store() are separate ways in, so both have to apply the same limits.
        AudioGain g;
        g.store(c.in);
        EXPECT_EQ(g.load(), c.out) << c.in;
    }
}

TEST(AnalysisCallback, PartialFramesWaitForTheNextBuffer) {
    AnalysisCallback cb(48000, 2, std::make_shared<LatestAnalysisHandoff>(), AudioGain(1.0f));
    // One and a half stereo frames. The first gives (0.2 + 0.4) / 2 = 0.3, and 0.6 is held until
    // 0.8 arrives to make 0.7. Losing the odd sample would pair left with right wrongly for the
    // rest of the stream.
    const float first[3] = {0.2f, 0.4f, 0.6f};
    cb.push(SampleFormat::F32, reinterpret_cast<const std::byte*>(first), 3);
    ASSERT_EQ(cb.pending().size(), 1u);
    EXPECT_FLOAT_EQ(cb.pending()[0], 0.3f);
    const float second[1] = {0.8f};
    cb.push(SampleFormat::F32, reinterpret_cast<const std::byte*>(second), 1);
    ASSERT_EQ(cb.pending().size(), 2u);
    EXPECT_FLOAT_EQ(cb.pending()[1], 0.7f);
}

std::vector<float> sine(size_t n, double hz, double amp) {
    std::vector<float> s(n);
    for (size_t i = 0; i < n; ++i)
        s[i] = float(amp * std::sin(2 * 3.14159265358979 * hz * double(i) / 48000));
    return s;
}

TEST(AnalysisCallback, PublishesOnlyTheLastBlockOfABuffer) {
    auto handoff = std::make_shared<LatestAnalysisHandoff>();
    AnalysisCallback cb(48000, 1, handoff, AudioGain(1.0f));
    // 2600 samples are two blocks of 1024 and 552 left over, which start at sample 2048.
    const auto samples = sine(2600, 1000, 0.5);
    cb.push(SampleFormat::F32, reinterpret_cast<const std::byte*>(samples.data()), samples.size());
    EXPECT_EQ(cb.pending().size(), 552u);
    EXPECT_TRUE(std::equal(cb.pending().begin(), cb.pending().end(), samples.begin() + 2048));

    // The reference analyses both blocks in order, though only the second is compared, so that any
    // state an analyzer carries from one block to the next is the same on both sides and the
    // results can be tested for exact equality.
    AudioAnalyzer reference(48000);
    reference.analyze_mono(std::span<const float>(samples).first(1024));
    const auto second = reference.analyze_mono(std::span<const float>(samples).subspan(1024, 1024));
    EXPECT_TRUE(handoff->frame_ready.load());
    EXPECT_EQ(handoff->envelope.load(), second.envelope);
    // Taking the frame empties the slot and clears frame_ready, so a second take yields nothing
    // until another block is published.
    EXPECT_EQ(handoff->take_latest(), second);
    EXPECT_FALSE(handoff->frame_ready.load());
    EXPECT_EQ(handoff->take_latest(), std::nullopt);

    // Fewer than a block only accumulates.
    cb.push(SampleFormat::F32, reinterpret_cast<const std::byte*>(samples.data()), 400);
    EXPECT_FALSE(handoff->frame_ready.load());
    // 552 + 400 = 952, still short of 1024.
    EXPECT_EQ(cb.pending().size(), 952u);
}

TEST(AnalysisCallback, ALockedSlotDropsTheFrameButNotTheEnvelope) {
    auto handoff = std::make_shared<LatestAnalysisHandoff>();
    AnalysisCallback cb(48000, 1, handoff, AudioGain(1.0f));
    const auto block = sine(1024, 1000, 0.5);
    {
        // Stands in for a consumer that is reading the slot just as a block completes. The push
        // runs on another thread because a mutex such as std::mutex must not be tried by the
        // thread that already holds it.
        std::lock_guard held(handoff->slot_lock);
        std::thread audio([&] {
            cb.push(SampleFormat::F32, reinterpret_cast<const std::byte*>(block.data()), 1024);
        });
        audio.join();  // returns while the lock is held: it never waits
        EXPECT_EQ(handoff->contention_drops.load(), 1u);
        EXPECT_FALSE(handoff->frame_ready.load());
        // The envelope is an atomic beside the slot, so it gets through even when the frame is
        // dropped.
        EXPECT_GT(handoff->envelope.load(), 0.0f);
        EXPECT_FALSE(handoff->slot.has_value());
    }
    // With the lock released the next full block is published as usual: a drop costs that one
    // frame and nothing later.
    cb.push(SampleFormat::F32, reinterpret_cast<const std::byte*>(block.data()), 1024);
    EXPECT_TRUE(handoff->take_latest().has_value());
}

TEST(AudioDevices, SameNamesGetTheirIdentity) {
    const std::vector<AudioInputDevice> in = {{"alsa:hw:CARD=A,DEV=0", "USB Audio"},
                                              {"alsa:default", "Default"},
                                              {"alsa:hw:CARD=B,DEV=0", "USB Audio"}};
    const std::vector<AudioInputDevice> out = {
        {"alsa:hw:CARD=A,DEV=0", "USB Audio (alsa:hw:CARD=A,DEV=0)"},
        {"alsa:default", "Default"},
        {"alsa:hw:CARD=B,DEV=0", "USB Audio (alsa:hw:CARD=B,DEV=0)"}};
    // Only names that occur more than once get the identity appended, on every occurrence
    // including the first; the order of the list is kept.
    EXPECT_EQ(with_unique_names(in), out);
}

TEST(AudioDevices, IdentitiesAndRates) {
    // The split is at the first colon, so "hw:Loopback,1,0" keeps what follows it whole. The
    // prefix matches in either case, and a missing prefix, another backend or an empty PCM name is
    // an error.
    const struct {
        const char* id;
        std::optional<std::string> pcm;
    } ids[] = {{"alsa:hw:Loopback,1,0", "hw:Loopback,1,0"},
               {"ALSA:default", "default"},
               {"jack:system", {}},
               {"default", {}},
               {"alsa:", {}},
               {":x", {}}};
    for (const auto& c : ids) {
        const auto parsed = parse_device_id(c.id);
        EXPECT_EQ(parsed ? std::optional(*parsed) : std::nullopt, c.pcm) << c.id;
        if (!parsed) {
            EXPECT_FALSE(parsed.error().empty());
        }
    }
    // 48000 is taken when the range includes it, then 44100. The last row shows that the fallback
    // isn't simply the maximum: 44100..47999 gives 44100.
    const struct {
        uint32_t min, max, chosen;
    } rates[] = {
        {8000, 96000, 48000}, {22050, 44100, 44100}, {32000, 32000, 32000}, {44100, 47999, 44100}};
    for (const auto& r : rates)
        EXPECT_EQ(choose_sample_rate(r.min, r.max), r.chosen) << r.min << ".." << r.max;
}

TEST(CapturePacer, HoldsAReaderToTheRateWithAMargin) {
    using C = CapturePacer::Clock;
    using std::chrono::milliseconds;
    // Every time is passed in, so the cases run on an invented clock and nothing sleeps.
    const C::time_point t0{};
    const auto at = [&](int ms) { return t0 + milliseconds(ms); };
    const auto ms_of = [](C::duration d) {
        return std::chrono::duration<double, std::milli>(d).count();
    };
    // 1000 Hz with the 5 % margin earns 1.05 frames a millisecond; the
    // allowance is the head start a reader may have.
    const struct {
        // The expected wait is the frames not yet covered, divided by 1.05. A first read of 205
        // frames less the allowance of 100 leaves 105, so 100 ms. The PCM that never blocks has
        // read 1000 frames after 2 ms: less 100 and the 2.1 earned, 897.9 remain, about 855 ms.
        const char* what;
        std::vector<std::pair<int, uint64_t>> reads;  // (ms, frames) before the last
        int at_ms;
        uint64_t frames;
        double wait_ms;
    } cases[] = {
        {"within the allowance", {}, 0, 100, 0},
        {"one read past it at once", {}, 0, 205, 105 / 1.05},
        {"a card at its rate", {{10, 10}, {20, 10}}, 30, 10, 0},
        {"a card 4 % fast", {{1000, 1040}, {2000, 1040}}, 3000, 1040, 0},
        {"a PCM that never blocks", {{1, 500}}, 2, 500, (1000 - 100 - 2 * 1.05) / 1.05},
        // Credit of a reader that fell behind is bounded by the allowance.
        {"a burst after a stall", {{1000, 0}}, 1000, 400, (400 - 100 - 100) / 1.05},
    };
    for (const auto& c : cases) {
        CapturePacer pacer(1000, 100, t0);
        // Waits returned for the earlier reads are ignored; they only build up the state that the
        // last read is judged by.
        for (auto [ms, frames] : c.reads) pacer.after_read(frames, at(ms));
        EXPECT_NEAR(ms_of(pacer.after_read(c.frames, at(c.at_ms))), c.wait_ms, 0.01) << c.what;
    }
    CapturePacer pacer(1000, 100, t0);
    // Puts the pacer 900 frames past its allowance. Without the restart the next read would have
    // to wait; after it, 100 frames fit the fresh allowance exactly.
    pacer.after_read(1000, at(0));
    pacer.restart(at(5));
    EXPECT_EQ(pacer.after_read(100, at(5)), C::duration::zero()) << "a restart forgets";
}

// ALSA's "null" PCM (from its own configuration, no card needed) returns
// silence without ever blocking: the capture must still take it at its rate.
TEST(CaptureStream, TheNullDeviceIsReadAtItsSampleRate) {
    auto stream = CaptureStream::open_default("null");
    if (!stream) GTEST_SKIP() << "no ALSA null device: " << stream.error().message;
    const CaptureConfig config = (*stream)->config();
    std::atomic<uint64_t> samples{0};
    std::atomic<int> errors{0};
    const auto start = std::chrono::steady_clock::now();
    ASSERT_EQ((*stream)->start([&](const std::byte*, size_t n) { samples += n; },
                               [&](const StreamError&) { ++errors; }),
              std::nullopt);
    // A fifth of a second of audio, however slow the machine.
    const uint64_t wanted = uint64_t(config.sample_rate) * config.channels / 5;
    const auto deadline = start + vantrel::testing::scaled(std::chrono::seconds(30));
    while (samples < wanted && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    // Read before the elapsed time, so that the time covers at least the period in which these
    // samples arrived. In the other order, samples delivered between the two reads could break the
    // upper limit.
    const uint64_t taken = samples.load();
    const double elapsed =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // The callbacks hold references to samples and errors, which are declared after the stream and
    // would be destroyed before it at the end of the scope. Ending the stream here keeps them
    // alive for as long as it exists.
    stream->reset();
    ASSERT_GE(taken, wanted);
    EXPECT_EQ(errors.load(), 0);
    // The margin, the head start and one read of slack.
    const double most = (elapsed * config.sample_rate * 1.05 + 4096 + 1024) * config.channels;
    EXPECT_LE(double(taken), most) << "read faster than the device's clock";
}

TEST(AudioInputTick, ClassifiesTheInputsState) {
    const base::Instant t0 = base::Instant::now();
    const auto at = [&](uint64_t ms) { return t0 + base::Duration::from_millis(ms); };
    const AudioAnalysisFrame frame{0.5f, 0.4f, 1, 0.2f, 0.1f, 0};
    using S = AudioInputStatus;
    // A loss wins over a frame seen in the same tick. Active lasts through a silence of exactly
    // one second and ends only beyond it, and a clock that went back counts as no silence. With
    // nothing running, Active turns to Off but Error stays, so a failed start remains visible.
    const struct {
        const char* name;
        AudioTickState before;
        AudioTickObservation seen;
        base::Instant now;
        AudioTickState after;
    } cases[] = {
        {"nothing running", {S::Active, frame, t0}, {}, at(10), {S::Off, {}, {}}},
        {"a start failure stays", {S::Error, {}, {}}, {}, at(10), {S::Error, {}, {}}},
        {"device lost", {S::Active, frame, t0}, {true, true, frame}, at(10), {S::Error, {}, {}}},
        {"a frame",
         {S::Listening, {}, {}},
         {true, false, frame},
         at(10),
         {S::Active, frame, at(10)}},
        {"quiet 1.2 s",
         {S::Active, frame, t0},
         {true, false, {}},
         at(1200),
         {S::Listening, {}, t0}},
        {"quiet exactly 1 s",
         {S::Active, frame, t0},
         {true, false, {}},
         at(1000),
         {S::Active, frame, t0}},
        {"clock went back",
         {S::Active, frame, at(500)},
         {true, false, {}},
         t0,
         {S::Active, frame, at(500)}},
        {"listening, never a frame",
         {S::Listening, {}, {}},
         {true, false, {}},
         at(5000),
         {S::Listening, {}, {}}},
        {"error while running",
         {S::Error, {}, {}},
         {true, false, {}},
         at(10),
         {S::Listening, {}, {}}},
        {"frame after quiet",
         {S::Listening, {}, t0},
         {true, false, frame},
         at(3000),
         {S::Active, frame, at(3000)}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(classify_audio_input_tick(c.before, c.seen, c.now), c.after);
    }
}

// Real ALSA without any sound card: the start fails on the worker and reaches
// the tick as a failure text, never as success.
TEST(AudioInput, StartFailuresArriveAsText) {
    // The first text is built from the device's display name, not its ALSA identity; the second
    // fails on its backend prefix.
    const struct {
        AudioInputDevice device;
        const char* contains;
    } cases[] = {{{"alsa:hw:NoSuchCardHere,0", "Stage mic"}, "Stage mic isn't connected."},
                 {{"pulse:whatever", "Other"}, "pulse"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.device.id);
        AudioInput input = AudioInput::start(c.device, 4.0f);
        const auto until = vantrel::testing::deadline(std::chrono::seconds(5));
        while (!input.startup_reported() && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        ASSERT_TRUE(input.startup_reported());
        const auto failure = input.take_startup_failure();
        ASSERT_TRUE(failure);
        EXPECT_NE(failure->find(c.contains), std::string::npos) << *failure;
        // Taking the failure removes it, so one failed start is reported once.
        EXPECT_EQ(input.take_startup_failure(), std::nullopt);
        // into_worker consumes the input and hands over its thread, joined here so that it has
        // ended before the next case starts.
        auto worker = std::move(input).into_worker();
        ASSERT_TRUE(worker);
        worker->join();
    }
}

TEST(AudioInput, AStartGivenAHandedOverWorkerStillReports) {
    AudioInput first = AudioInput::start(AudioInputDevice{"alsa:hw:NoSuchCardHere,0", "A"}, 1.0f);
    // The second start receives the first one's worker, whose own failure was never collected, and
    // must still deliver a result of its own. Its identity "bad" has no prefix, so that result is
    // a failure whatever devices the machine has.
    AudioInput second =
        AudioInput::start(AudioInputDevice{"bad", "B"}, 1.0f, std::move(first).into_worker());
    // Gives up after 500 polls of 10 ms, about five seconds; the check below then fails instead of
    // hanging.
    for (int i = 0; i < 500 && !second.startup_reported(); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_TRUE(second.take_startup_failure().has_value());
    auto worker = std::move(second).into_worker();
    ASSERT_TRUE(worker);
    worker->join();
}

}  // namespace
}  // namespace vantrel::media::audio
