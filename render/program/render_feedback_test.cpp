/*
 * These tests drive the output and capture feedback with made-up times, so one-second limits are
 * checked without waiting. A simulated frame goes through a fixed order: prepare, draw, present;
 * the feedback is then read through calls such as take, ready or snapshot. Presents and capture
 * spans are reported through free functions that take no feedback object, so a feedback must first
 * be registered with observe_presents or bind_windows. The remaining tests are tables of pure
 * decisions: how two presented frames compare, and which layer lists a capture accepts.
 */
#include "render/program/render_feedback.h"

#include <gtest/gtest.h>

namespace vantrel::render::program {
namespace {

using base::Duration;
using base::Instant;
using base::LayerIndex;

// A fixed origin makes each run see the same times: at(1500) is 1001.5 seconds after the offset's
// zero, whatever the real clock says.
const Instant T0 = Instant::from_offset(Duration::from_secs(1000));
Instant at(uint64_t ms) {
    return T0 + Duration::from_millis(ms);
}

// Revision 7 is presented twice but reported once; 8 then gives a second event. Steps share one
// feedback, so each expectation depends on those before it.
TEST(OutputRenderFeedback, OnePresentedEventPerRevisionChange) {
    auto f = OutputRenderFeedback::armed(next_output_render_feedback_generation());
    struct Step {
        enum Op { Prepare, Invalid, Draw, Present, Take } op;
        // The revision for Prepare; the other operations ignore it.
        uint64_t arg;
        std::optional<OutputRenderEvent> taken;  // for Take
    };
    const std::vector<Step> steps{
        {Step::Present, 0, {}},  // present before draw: nothing
        {Step::Prepare, 7, {}},
        {Step::Draw, 0, {}},
        {Step::Present, 0, {}},
        {Step::Take, 0, OutputPresented{7}},
        {Step::Prepare, 7, {}},
        {Step::Draw, 0, {}},
        {Step::Present, 0, {}},
        {Step::Take, 0, std::nullopt},
        {Step::Prepare, 8, {}},
        {Step::Draw, 0, {}},
        {Step::Present, 0, {}},
        {Step::Take, 0, OutputPresented{8}},
        // Draw after an invalid prepare changes nothing.
        {Step::Invalid, 0, {}},
        {Step::Draw, 0, {}},
        {Step::Present, 0, {}},
        {Step::Take, 0, std::nullopt},
    };
    for (size_t i = 0; i < steps.size(); ++i) {
        const auto& s = steps[i];
        switch (s.op) {
            case Step::Prepare:
                f.record_prepared(s.arg);
                break;
            case Step::Invalid:
                // The table has a single Invalid step, so the time given here can start a grace
                // period but not end one.
                f.record_invalid_at(at(0));
                break;
            case Step::Draw:
                f.record_drawn();
                break;
            case Step::Present:
                record_output_surface_presented();
                break;
            case Step::Take:
                // Taking also empties the slot: a Take that expects nullopt would otherwise see
                // the earlier event again.
                EXPECT_EQ(f.take(), s.taken) << "step " << i;
                break;
        }
        // Registered after step 0, so that step's present comes before f is observing as well as
        // before any draw. The later presents reach f through this registration.
        if (i == 0) observe_presents(f);
    }
}

// The return value of record_invalid_at tells whether this very call made the failure. The limit
// is inclusive: a run begun at 0 ms is still tolerated at 900 and fails at exactly 1000.
TEST(OutputRenderFeedback, InvalidPreparesFailAfterOneWholeSecond) {
    auto f = OutputRenderFeedback::armed(next_output_render_feedback_generation());
    EXPECT_FALSE(f.record_invalid_at(at(0)));
    // The first invalid prepare fixes the deadline, 0 + 1000 ms; the one at 900 ms does not move
    // it, or the call at 1000 ms could not fail.
    EXPECT_EQ(f.grace_deadline(), at(1000));
    EXPECT_FALSE(f.record_invalid_at(at(900)));
    EXPECT_FALSE(f.take());
    EXPECT_TRUE(f.record_invalid_at(at(1000)));
    // Once the failure is pending there is no deadline left to wait for.
    EXPECT_FALSE(f.grace_deadline());
    // A pending failure freezes the state until it is taken.
    f.record_prepared(3);
    f.record_drawn();
    EXPECT_EQ(f.take(), OutputRenderEvent(OutputFailed{OUTPUT_PREPARATION_FAILED}));
    // Taking the event does not restore health; the feedback remains unhealthy afterwards.
    EXPECT_FALSE(f.healthy());

    // The shell's poll publishes without prepares.
    auto g = OutputRenderFeedback::armed(next_output_render_feedback_generation());
    g.record_invalid_at(at(0));
    // 500 ms is inside the grace period that ends at 1000 ms, and 1200 ms is past it, so only the
    // second poll makes an event although no further prepare came.
    g.poll(at(500));
    EXPECT_FALSE(g.take());
    g.poll(at(1200));
    EXPECT_TRUE(g.take());

    // A pending Presented blocks only the invalid rule.
    auto h = OutputRenderFeedback::armed(next_output_render_feedback_generation());
    observe_presents(h);
    h.record_prepared(1);
    h.record_drawn();
    record_output_surface_presented();
    EXPECT_FALSE(h.record_invalid_at(at(0)));
    // Five seconds would be well past the grace period, but the untaken Presented event holds the
    // invalid rule back, and that event is still the one taken below.
    EXPECT_FALSE(h.record_invalid_at(at(5000)));
    EXPECT_EQ(h.take(), OutputRenderEvent(OutputPresented{1}));

    // A default-constructed feedback has no generation. It accepts the calls but starts no grace
    // period and reports no failure, even after five seconds.
    OutputRenderFeedback unarmed;
    unarmed.record_invalid_at(at(0));
    EXPECT_FALSE(unarmed.record_invalid_at(at(5000)));
    EXPECT_FALSE(unarmed.grace_deadline());
}

// Refused presents between good prepares still add up to a failure; one
// present that gets through ends the run.
TEST(OutputRenderFeedback, ASecondOfRefusedPresentsFailsThroughGoodPrepares) {
    auto f = OutputRenderFeedback::armed(next_output_render_feedback_generation());
    observe_presents(f);
    // Each frame prepares the same revision, 1, and draws it, so the outcome of the present is the
    // one thing that differs between frames.
    const auto frame = [&](uint64_t ms, bool presented) {
        f.record_prepared(1);
        f.record_drawn();
        if (presented)
            record_output_surface_presented();
        else
            record_output_surface_present_failed(at(ms));
    };
    // The run of refusals starts at 0 ms and is 600 ms old at the second one, short of the limit.
    // The good prepare in between does not reset it.
    frame(0, false);
    frame(600, false);
    EXPECT_FALSE(f.take());
    // This present does two things: it reports revision 1 for the first time and ends the run of
    // refusals.
    frame(700, true);
    EXPECT_EQ(f.take(), OutputRenderEvent(OutputPresented{1}));
    frame(800, false);
    // 1500 − 800 is 700 ms, still within the second. Counted from the first refusal at 0 ms it
    // would have failed here.
    frame(1500, false);
    EXPECT_FALSE(f.take()) << "the run started again at 800 ms";
    // 1800 − 800 is exactly 1000 ms, which is enough to fail.
    frame(1800, false);
    EXPECT_EQ(f.take(), OutputRenderEvent(OutputFailed{OUTPUT_PRESENT_FAILED}));
    EXPECT_FALSE(f.healthy());
}
// A step exists only between frames of one domain whose third value agrees too. Inside it the
// ordinals decide: equal is a repeat, lower is a rewind, higher is fresh.
TEST(PresentedCadence, StepClassification) {
    const auto pub = FrameDomain::publication(4);
    struct Case {
        PresentedFrame prev, cur;
        std::optional<PresentedStep::Kind> kind;
        uint64_t skipped;
    };
    using K = PresentedStep::Kind;
    // The skip count is the gap less one: 10 to 13 passes over 11 and 12, so 2. Media times give
    // no count, as the numbers between two times are not frames. A jump from 0 to 2^80 is also
    // plain Fresh, since its gap does not fit the 64-bit count.
    const Case cases[] = {
        {{pub, 10, 100}, {pub, 13, 100}, K::FreshKnownSkip, 2},
        {{pub, 10, 100}, {pub, 11, 100}, K::FreshKnownSkip, 0},
        {{pub, 10, 100}, {pub, 10, 100}, K::Repeated, 0},
        {{pub, 13, 100}, {pub, 10, 100}, K::Rewound, 0},
        {{FrameDomain::media_time(), 10, 100}, {FrameDomain::media_time(), 13, 100}, K::Fresh, 0},
        {{pub, 0, 100}, {pub, (unsigned __int128)1 << 80, 100}, K::Fresh, 0},
        {{pub, 10, 100}, {pub, 13, 101}, std::nullopt, 0},
        {{pub, 10, 100}, {FrameDomain::publication(5), 13, 100}, std::nullopt, 0},
        {{pub, 10, 100}, {FrameDomain::cpu_publication(4), 13, 100}, std::nullopt, 0},
    };
    for (const auto& c : cases) {
        auto step = step_from(LayerIndex(2), c.prev, c.cur);
        // An assertion that stops the test, because the lines below dereference both optionals.
        ASSERT_EQ(step.has_value(), c.kind.has_value());
        if (!step) continue;
        EXPECT_EQ(step->kind, *c.kind);
        EXPECT_EQ(step->skipped, c.skipped);
    }
}

// Builds one input per index in the given order, repeats included. The other fields keep their
// defaults, so tests set just the one they are about.
std::vector<ProgramPreviewLayerInput> inputs_of(std::vector<size_t> layers) {
    std::vector<ProgramPreviewLayerInput> out(layers.size());
    for (size_t i = 0; i < layers.size(); ++i) out[i].source_layer_index = LayerIndex(layers[i]);
    return out;
}

// Each case expects layers 0, 1 and 2. A program picture must match them in full, or, with hidden
// layers allowed, be a subset in the same order: {0, 2} passes, {2, 0} does not, and an empty list
// counts as all hidden. A source picture needs exactly one expected layer, and the preview layer
// when one is set.
TEST(CaptureRenderState, AcceptsLayers) {
    struct Case {
        const char* name;
        CaptureRenderTarget target;
        bool allow_hidden;
        std::optional<size_t> preview;
        std::vector<size_t> inputs;
        bool accepted;
    };
    using T = CaptureRenderTarget;
    const Case cases[] = {
        {"exact", T::Program, false, {}, {0, 1, 2}, true},
        {"hidden not allowed", T::Program, false, {}, {0, 2}, false},
        {"hidden allowed", T::Program, true, {}, {0, 2}, true},
        {"order matters", T::Program, true, {}, {2, 0}, false},
        {"empty with hidden", T::Program, true, {}, {}, true},
        {"source one layer", T::Source, false, {}, {1}, true},
        {"source two layers", T::Source, false, {}, {1, 2}, false},
        {"source outside", T::Source, false, {}, {3}, false},
        {"source other than preview", T::Source, false, 2, {1}, false},
    };
    for (const auto& c : cases) {
        CaptureRenderState s;
        s.expect.layers = {LayerIndex(0), LayerIndex(1), LayerIndex(2)};
        s.expect.allow_hidden_layers = c.allow_hidden;
        if (c.preview) s.expect.preview_layer = LayerIndex(*c.preview);
        EXPECT_EQ(s.accepts_layers(c.target, inputs_of(c.inputs)), c.accepted) << c.name;
    }
    CaptureRenderState s;
    s.expect.layers = {LayerIndex(0)};
    // The index alone would match; the test card flag is what gets the input refused. The outgoing
    // clip of a fade does the same below.
    auto card = inputs_of({0});
    card[0].test_card = true;
    EXPECT_FALSE(s.accepts_layers(CaptureRenderTarget::Program, card));
    auto fading = inputs_of({0});
    fading[0].outgoing = ProgramClipFadeInput{};
    EXPECT_FALSE(s.accepts_layers(CaptureRenderTarget::Program, fading));
    // The required list takes the place of the plain layer list for the program and may repeat an
    // index, so two inputs of layer 0 pass although only one is in layers.
    s.expect.required_program_layers = std::vector{LayerIndex(0), LayerIndex(0)};
    EXPECT_TRUE(s.accepts_layers(CaptureRenderTarget::Program, inputs_of({0, 0})));
}

// In a publication domain the timing field carries an ordinal, not nanoseconds. Two keys from here
// differ only by it, which lets the cadence tell their order.
ShaderImageKey published(uint64_t ordinal) {
    ShaderImageKey k;
    k.source_id = 100;
    k.pts_nanos = ordinal;
    k.frame_domain = FrameDomain::publication(1);
    return k;
}

TEST(CaptureRenderFeedback, FrameSequenceAndReadiness) {
    CaptureExpectations expect;
    expect.layers = {LayerIndex(0)};
    CaptureRenderFeedback f(expect);
    f.bind_windows(1, 2);
    const uint64_t epoch = f.snapshot().epoch;
    // Binding the same windows again must keep the epoch, otherwise witnesses handed out earlier
    // would stop counting.
    f.bind_windows(1, 2);
    EXPECT_EQ(f.snapshot().epoch, epoch);

    auto program = f.witness(ProgramPreviewKind::ProgramOutput, ProgramPreviewSurface::Control);
    auto source = f.witness(ProgramPreviewKind::SourcePreview, ProgramPreviewSurface::Control);
    ASSERT_TRUE(program && source);
    // With default expectations the program is watched on the control surface, so the output
    // surface gets no witness.
    EXPECT_FALSE(f.witness(ProgramPreviewKind::ProgramOutput, ProgramPreviewSurface::Output));

    uint64_t ordinal = 10;
    // One whole frame of window 1: the Draw span opens it, both pictures are prepared and drawn,
    // and the Present span closes it with the time. The ordinal is captured by reference, so
    // changing it affects the next frame.
    auto frame = [&](Instant now, bool draw = true) {
        observe_capture_frame(FrameSpanKind::Draw, 1, now);
        auto inputs = inputs_of({0});
        inputs[0].image_key = published(ordinal);
        capture_prepared(program, inputs, true);
        capture_prepared(source, inputs, true);
        if (draw) {
            // Answers with the very key that was asked for, which stands for the wanted image
            // being the one in use.
            auto cached = [](const ShaderImageKey& k) { return std::optional(k); };
            capture_drawn(program, inputs, cached);
            capture_drawn(source, inputs, cached);
        }
        observe_capture_frame(FrameSpanKind::Present, 1, now);
    };
    frame(at(0));
    EXPECT_TRUE(f.ready(at(10)));
    f.start_measuring();
    ordinal = 12;
    frame(at(16));
    auto s = f.snapshot();
    ASSERT_EQ(s.program_cadence.layers.size(), 1u);
    EXPECT_EQ(s.program_cadence.layers[0].shown->ordinal, 12u);
    // Going from ordinal 10 to 12 leaves one out, yet that alone does not mark the capture as
    // lost.
    EXPECT_FALSE(s.lost);
    // The last present was at 16 ms, so this is exactly 1000 ms later. The call also records the
    // loss, which is why the next snapshot differs from the one above.
    EXPECT_FALSE(f.ready(at(1016)));  // a second without a presentation
    EXPECT_TRUE(f.snapshot().lost);

    // An old epoch's witness is ignored.
    f.invalidate();
    capture_prepared(program, inputs_of({0}), true);
    EXPECT_FALSE(f.snapshot().program.prepared);

    f.stop();
    EXPECT_FALSE(f.witness(ProgramPreviewKind::ProgramOutput, ProgramPreviewSurface::Control));
}

// Where the source preview is not drawn on the GPU, the program alone is the evidence.
TEST(CaptureRenderFeedback, ProgramAloneIsReadyOnlyWithoutASourcePreview) {
    // The same frames are played with and without an expected source preview, which gets no
    // witness or draw in either pass, so both results hinge on the expectation.
    for (const bool source_preview : {true, false}) {
        CaptureExpectations expect;
        expect.layers = {LayerIndex(0)};
        expect.source_preview = source_preview;
        CaptureRenderFeedback f(expect);
        f.bind_windows(1, std::nullopt);
        auto program = f.witness(ProgramPreviewKind::ProgramOutput, ProgramPreviewSurface::Control);
        observe_capture_frame(FrameSpanKind::Draw, 1, at(0));
        capture_prepared(program, inputs_of({0}), true);
        capture_drawn(program, inputs_of({0}),
                      [](const ShaderImageKey& k) { return std::optional(k); });
        observe_capture_frame(FrameSpanKind::Present, 1, at(0));
        EXPECT_EQ(f.ready(at(10)), !source_preview) << source_preview;
        f.start_measuring();
        observe_capture_frame(FrameSpanKind::Draw, 1, at(20));
        capture_prepared(program, inputs_of({0}), true);
        capture_drawn(program, inputs_of({0}),
                      [](const ShaderImageKey& k) { return std::optional(k); });
        observe_capture_frame(FrameSpanKind::Present, 1, at(20));
        // An undrawn source preview is a lost frame only when one is expected.
        EXPECT_EQ(f.snapshot().lost, source_preview) << source_preview;
    }
}

// With the program on the output, the control window's Output Monitor shares
// the render thread, and its first draw (a software GPU's compile) holds the
// output: the measuring waits until the monitor has shown the measured layers
// once, and its frames do not count after that.
TEST(CaptureRenderFeedback, WithTheProgramOnTheOutputTheMonitorsFirstPictureIsWaitedFor) {
    for (const bool monitor_expected : {false, true}) {
        SCOPED_TRACE(monitor_expected);
        CaptureExpectations expect;
        expect.layers = {LayerIndex(0), LayerIndex(1)};
        expect.program_surface = ProgramPreviewSurface::Output;
        expect.source_preview = false;
        expect.output_monitor = monitor_expected;
        CaptureRenderFeedback f(expect);
        f.bind_windows(CAPTURE_CONTROL_WINDOW, CAPTURE_OUTPUT_WINDOW);
        auto output = f.witness(ProgramPreviewKind::ProgramOutput, ProgramPreviewSurface::Output);
        auto monitor = f.witness(ProgramPreviewKind::ProgramOutput, ProgramPreviewSurface::Control);
        ASSERT_TRUE(output);
        // The monitor's witness exists only if the expectations ask for it; without one there is
        // nothing to wait for.
        ASSERT_EQ(monitor.has_value(), monitor_expected);
        auto cached = [](const ShaderImageKey& k) { return std::optional(k); };
        auto frame = [&](const std::optional<CaptureRenderWitness>& w, WindowId window,
                         std::vector<size_t> layers, Instant now) {
            observe_capture_frame(FrameSpanKind::Draw, window, now);
            capture_prepared(w, inputs_of(layers), true);
            capture_drawn(w, inputs_of(layers), cached);
            observe_capture_frame(FrameSpanKind::Present, window, now);
        };
        frame(output, CAPTURE_OUTPUT_WINDOW, {0, 1}, at(0));
        EXPECT_EQ(f.ready(at(10)), !monitor_expected) << "the output alone";
        if (!monitor_expected) continue;
        // A picture of other layers is not the first draw the run waits for.
        frame(monitor, CAPTURE_CONTROL_WINDOW, {0}, at(20));
        EXPECT_FALSE(f.ready(at(30)));
        // Shown long after the output's last present: the output is waited for again.
        frame(monitor, CAPTURE_CONTROL_WINDOW, {0, 1}, at(1500));
        // The monitor has now shown both layers, but the output's last present was at 0 ms, 1510
        // ms ago, so readiness waits for a new output frame.
        EXPECT_FALSE(f.ready(at(1510)));
        frame(output, CAPTURE_OUTPUT_WINDOW, {0, 1}, at(1520));
        EXPECT_TRUE(f.ready(at(1530)));
        f.start_measuring();
        frame(output, CAPTURE_OUTPUT_WINDOW, {0, 1}, at(1540));
        // A monitor frame that is not drawn, or shows other layers, loses nothing.
        observe_capture_frame(FrameSpanKind::Draw, CAPTURE_CONTROL_WINDOW, at(1550));
        observe_capture_frame(FrameSpanKind::Present, CAPTURE_CONTROL_WINDOW, at(1550));
        frame(monitor, CAPTURE_CONTROL_WINDOW, {1}, at(1560));
        // Readiness rests on the output frame at 1540 ms, 30 ms ago; the two monitor frames since
        // then neither help nor harm.
        EXPECT_TRUE(f.ready(at(1570)));
        EXPECT_FALSE(f.snapshot().lost);
    }
}

TEST(CaptureRenderFeedback, ObserverBelongsToTheNewestBinding) {
    CaptureExpectations expect;
    expect.layers = {LayerIndex(0)};
    // Held by pointer so that it can be destroyed in mid-test, after the second one has bound the
    // same window.
    auto first = std::make_unique<CaptureRenderFeedback>(expect);
    first->bind_windows(1, std::nullopt);
    CaptureRenderFeedback second(expect);
    second.bind_windows(1, std::nullopt);
    first.reset();  // stopping the replaced one leaves the newer registration
    observe_capture_frame(FrameSpanKind::Draw, 1, at(0));
    auto w = second.witness(ProgramPreviewKind::ProgramOutput, ProgramPreviewSurface::Control);
    capture_prepared(w, inputs_of({0}), true);
    // The lookup finds no image, yet the present time is still recorded, which is enough to show
    // that the second feedback receives the spans.
    capture_drawn(w, inputs_of({0}), [](const ShaderImageKey&) { return std::nullopt; });
    observe_capture_frame(FrameSpanKind::Present, 1, at(0));
    EXPECT_EQ(second.snapshot().program.presented_at, at(0));
}

}  // namespace
}  // namespace vantrel::render::program
