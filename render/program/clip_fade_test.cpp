#include "render/program/clip_fade.h"

#include <gtest/gtest.h>

#include "render/program/program_test_frames.h"

namespace vantrel::render::program {
namespace {

namespace video = media::video;
using base::Duration;
using base::Instant;

// A picture whose pixel bytes claim `bytes` without holding them: capture
// reads sizes only.
UiFrameSource picture(uint32_t w, uint32_t h, size_t bytes, uint64_t tag = 0) {
    auto owner = std::make_shared<uint8_t>(0);
    UiFrameSource s;
    s.pixels = video::SharedBytes(owner, owner.get(), bytes);
    s.width = w;
    s.height = h;
    s.pts = Duration::from_millis(tag);
    return s;
}

ClipFadeSource source(uint64_t tag) {
    return ClipFadeSource{picture(4, 4, 64, tag)};
}

uint64_t tag_of(const ClipFadeSource& s) {
    return std::get<UiFrameSource>(s.value).pts.as_millis_u64();
}

std::vector<std::pair<uint64_t, float>> weights(const ClipFadeOutgoing& o) {
    std::vector<std::pair<uint64_t, float>> out;
    for (const auto& [s, w] : o.entries) out.emplace_back(tag_of(s), w);
    return out;
}

void expect_weights(const ClipFadeOutgoing& o, std::vector<std::pair<uint64_t, float>> expected) {
    auto got = weights(o);
    ASSERT_EQ(got.size(), expected.size());
    for (size_t i = 0; i < got.size(); ++i) {
        EXPECT_EQ(got[i].first, expected[i].first);
        EXPECT_NEAR(got[i].second, expected[i].second, 1e-4f);
    }
}

TEST(ClipFadeOutgoing, MixedWithKeepsTheMixOnScreen) {
    auto ab = ClipFadeOutgoing::from(source(1)).mixed_with(source(2), 0.5f);
    expect_weights(ab, {{1, 0.5f}, {2, 0.5f}});
    auto abc = ab.mixed_with(source(3), 0.25f);
    expect_weights(abc, {{1, 0.375f}, {2, 0.375f}, {3, 0.25f}});
    // Four entries: the smallest of the older three goes.
    expect_weights(abc.mixed_with(source(4), 0.5f), {{1, 0.2143f}, {2, 0.2143f}, {4, 0.5714f}});
    // Weights that fell below 1/512 are released.
    expect_weights(ClipFadeOutgoing::from(source(1)).mixed_with(source(2), 1.0f), {{2, 1.0f}});
    expect_weights(ClipFadeOutgoing::from(source(1)).mixed_with(source(2), 0.999f), {{2, 1.0f}});
    expect_weights(ClipFadeOutgoing::from(source(1)).mixed_with(source(2), 7.0f), {{2, 1.0f}});
    // Of equal smallest weights the earliest goes.
    auto equal = ClipFadeOutgoing{{{source(1), 0.25f}, {source(2), 0.25f}, {source(3), 0.5f}}};
    expect_weights(equal.mixed_with(source(4), 0.2f), {{2, 0.25f}, {3, 0.5f}, {4, 0.25f}});
}

TEST(ClipFadeSource, CaptureBudgets) {
    struct Case {
        uint32_t w, h;
        bool fits;
    };
    const Case chains[] = {{4096, 3072, true},  {4096, 4096, false}, {3547, 3547, true},
                           {3548, 3548, false}, {1, 1, true},        {0, 5, false},
                           {5, 0, false}};
    for (const auto& c : chains)
        EXPECT_EQ(clip_fade_canonical_target_fits(c.w, c.h), c.fits) << c.w;
    EXPECT_FALSE(clip_fade_bytes_fit(0));
    EXPECT_TRUE(clip_fade_bytes_fit(CLIP_FADE_BYTE_BUDGET));
    EXPECT_FALSE(clip_fade_bytes_fit(CLIP_FADE_BYTE_BUDGET + 1));

    auto big = picture(4096, 3072, size_t{4096} * 3072 * 4);
    auto square = picture(4096, 4096, size_t{4096} * 4096 * 4);
    auto empty = picture(4, 4, 0);
    LayerFrames frames;
    frames.rgba = &big;
    EXPECT_TRUE(ClipFadeSource::capture(frames));
    frames.rgba = &square;
    EXPECT_FALSE(ClipFadeSource::capture(frames));
    frames.rgba = &empty;
    EXPECT_FALSE(ClipFadeSource::capture(frames));

    // The YUV frame wins over RGBA; a still image is never captured.
    auto yuv = UiYuvFrameSource::from_owned_frame(testing::yuv_frame(8, 4, 1), {});
    frames.rgba = &big;
    frames.yuv = &yuv;
    auto captured = ClipFadeSource::capture(frames);
    ASSERT_TRUE(captured);
    EXPECT_EQ(captured->value.index(), 1u);
    core::app::UiImage still{std::make_shared<const std::vector<uint8_t>>(16), 2, 2};
    LayerFrames only_still;
    only_still.image = &still;
    EXPECT_FALSE(ClipFadeSource::capture(only_still));
}

class ClipFadeStateTest : public ::testing::Test {
  protected:
    Instant t0 = Instant::from_offset(Duration::from_secs(100));
    Instant at(double secs) { return t0 + Duration::from_secs_f64_saturating(secs); }
    ClipFadeState fade(double seconds = 1.0) {
        return *ClipFadeState::create(ClipFadeOutgoing::from(source(1)), t0,
                                      Duration::from_secs_f64_saturating(seconds));
    }
    // The render side's stamp of the first frame on screen, as the UI then takes it.
    void shown_at(ClipFadeState& s, double secs) {
        ASSERT_TRUE(s.timing().shown);
        s.timing().shown->stamp(at(secs));
        EXPECT_FALSE(s.advance(at(secs), ClipFadeIncoming::Ready));
        EXPECT_EQ(s.timing().started_at, at(secs));
    }
};

TEST_F(ClipFadeStateTest, CreationAndDeadlines) {
    EXPECT_FALSE(ClipFadeState::create(ClipFadeOutgoing::from(source(1)), t0, Duration::zero()));
    EXPECT_EQ(fade(5.0).timing().duration, Duration::from_secs(2));

    auto s = fade(0.5);
    EXPECT_EQ(s.deadline(), t0);
    EXPECT_FALSE(s.advance(at(0.1), ClipFadeIncoming::Pending));
    EXPECT_EQ(s.deadline(), at(1.0));
    EXPECT_FALSE(s.advance(at(0.2), ClipFadeIncoming::Ready));
    EXPECT_EQ(s.deadline(), at(0.2) + CLIP_FADE_SHOWN_WAIT);
    shown_at(s, 0.2);
    EXPECT_EQ(s.deadline(), at(0.7));
    EXPECT_FLOAT_EQ(s.progress_at(at(0.45)), 0.5f);
    EXPECT_TRUE(s.timing().moves_at(at(0.45)));
    EXPECT_FALSE(s.advance(at(0.69), ClipFadeIncoming::Ready));
    EXPECT_TRUE(s.advance(at(0.7), ClipFadeIncoming::Ready));
    EXPECT_FALSE(s.timing().moves_at(at(0.7)));
    EXPECT_EQ(s.progress_at(at(0.0)), 0.0f);  // before the start
}

TEST_F(ClipFadeStateTest, IncomingMustShowWithinOneSecond) {
    struct Case {
        double ready_at;
        bool over_at_ready;
    };
    for (const auto& c : {Case{0.999, false}, Case{1.0, true}}) {
        auto s = fade(1.0);
        EXPECT_FALSE(s.advance(at(0.5), ClipFadeIncoming::Absent));
        EXPECT_FALSE(s.incoming_seen());
        EXPECT_EQ(s.advance(at(c.ready_at), ClipFadeIncoming::Ready), c.over_at_ready);
        if (!c.over_at_ready) {
            shown_at(s, c.ready_at);
            // It runs its full duration from the instant it was shown.
            EXPECT_FALSE(s.advance(at(c.ready_at + 0.9), ClipFadeIncoming::Ready));
            EXPECT_TRUE(s.advance(at(c.ready_at + 1.0), ClipFadeIncoming::Ready));
        }
    }
}

TEST_F(ClipFadeStateTest, InterruptionReproducesTheMix) {
    auto waiting = fade(1.0);
    expect_weights(waiting.interrupted(at(0.5), source(2)), {{1, 1.0f}});
    auto running = fade(1.0);
    running.advance(at(0.0), ClipFadeIncoming::Ready);
    shown_at(running, 0.0);
    expect_weights(running.interrupted(at(0.25), source(2)), {{1, 0.75f}, {2, 0.25f}});
    expect_weights(running.interrupted(at(0.25), std::nullopt), {{1, 1.0f}});
}

// The clock of a fade runs from its first frame on screen, not from the
// request: a program that takes long to make holds the old picture longer,
// but the fade then runs whole. Only a decoder that never delivers abandons it.
TEST_F(ClipFadeStateTest, TheClockRunsFromTheFirstFrameShown) {
    struct Case {
        const char* name;
        std::optional<double> ready_at;  // the incoming picture there
        std::optional<double> shown_at;  // the first frame drawn with the fade's program
        std::optional<double> starts_at;
        double over_at;
    };
    const Case cases[] = {
        {"the program is drawn at once", 0.1, 0.12, 0.12, 2.12},
        // Past the incoming wait: only the program was late, the fade still runs whole.
        {"the program is drawn late", 0.1, 1.6, 1.6, 3.6},
        {"the program is drawn just before nothing waits any more", 0.1, 5.09, 5.09, 7.09},
        {"nothing draws it", 0.1, std::nullopt, 5.1, 7.1},
        {"the decoder never delivers", std::nullopt, std::nullopt, std::nullopt, 1.0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto s = fade(2.0);
        // The UI's cycles every 10 ms, and the render thread's stamp between two of them.
        std::optional<double> started, over;
        for (int tick = 0; tick <= 1000 && !over; ++tick) {
            const double t = tick / 100.0;
            if (c.shown_at && s.timing().shown && t >= *c.shown_at - 1e-9 &&
                !s.timing().shown->at())
                s.timing().shown->stamp(at(*c.shown_at));
            const bool ready = c.ready_at && t >= *c.ready_at - 1e-9;
            const bool ended =
                s.advance(at(t), ready ? ClipFadeIncoming::Ready : ClipFadeIncoming::Pending);
            // Until it starts the views draw only the old picture.
            if (!s.timing().started_at) {
                EXPECT_EQ(s.progress_at(at(t)), 0.0f) << "at " << t;
            }
            if (s.timing().started_at && !started) started = t;
            if (ended) over = t;
        }
        ASSERT_TRUE(over);
        EXPECT_NEAR(*over, c.over_at, 0.011);
        EXPECT_EQ(s.timing().mixes(), c.ready_at.has_value());
        if (c.starts_at) {
            ASSERT_TRUE(s.timing().started_at);
            EXPECT_NEAR((*s.timing().started_at - t0).as_secs_f64(), *c.starts_at, 0.011);
            EXPECT_NEAR(*started, *c.starts_at, 0.011);
        } else {
            EXPECT_FALSE(s.timing().started_at);
        }
    }
}

// The first stamp wins; a stamp ahead of the UI's clock starts the fade at its now.
TEST_F(ClipFadeStateTest, TheFirstShowStampsTheClock) {
    auto s = fade(1.0);
    EXPECT_FALSE(s.advance(at(0.1), ClipFadeIncoming::Ready));
    ASSERT_TRUE(s.timing().shown);
    s.timing().shown->stamp(at(0.3));
    s.timing().shown->stamp(at(0.2));
    EXPECT_EQ(s.timing().shown->at(), at(0.3));
    EXPECT_FALSE(s.advance(at(0.25), ClipFadeIncoming::Ready));
    EXPECT_EQ(s.timing().started_at, at(0.25));
}

}  // namespace
}  // namespace vantrel::render::program
