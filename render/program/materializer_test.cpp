/*
 * Checks how a program for one view is built from the deck model, the lent frame rows and the
 * frame slots, and how the built program is then drawn frame after frame. The fixture tests fill
 * shared state, call build and read the program's layers; several also draw it by passing those
 * layers through modulated_program_layers, which settles fades at the frame's instant, and then
 * resolve_program_layers, which takes the current slot pictures. The plain tests feed hand-made
 * layers or clocks straight to one function. Pictures are told apart by their keys: in built
 * programs layer 0's own pictures carry source 100 and its fade's outgoing frame 1000.
 */
#include "render/program/materializer.h"

#include <gtest/gtest.h>

#include "base/perf/log_capture_for_test.h"
#include "render/program/composite_variant.h"
#include "render/program/program_test_frames.h"

namespace vantrel::render::program {
namespace {

namespace video = media::video;
using base::LayerIndex;

// Per-layer frames owned by the test, lent like the control-window state does.
class Rows : public PreviewFrameRows {
  public:
    // Four entries, matching the bound in frames_at. The program builder is lent pointers into
    // these vectors, so an entry must stay in place while a build reads it.
    std::vector<std::optional<UiFrameSource>> rgba = std::vector<std::optional<UiFrameSource>>(4);
    std::vector<std::optional<UiGpuFrameSource>> gpu =
        std::vector<std::optional<UiGpuFrameSource>>(4);
    std::vector<std::optional<LayerFadeSources>> fades =
        std::vector<std::optional<LayerFadeSources>>(4);

    std::optional<LayerFrames> frames_at(size_t i) const override {
        // The bound is written out and not taken from the vectors, so it has to change together
        // with their sizes. An index of 4 or more must give none, as the interface promises.
        if (i >= 4) return std::nullopt;
        LayerFrames f;
        // Points inside the optional instead of copying the frame; an empty entry becomes null,
        // which is how a layer without a CPU picture is told.
        f.rgba = rgba[i] ? &*rgba[i] : nullptr;
        f.gpu = gpu[i] ? &*gpu[i] : nullptr;
        // Copies only the pair of pointers. The outgoing frame and the timing belong to the test's
        // locals, which have to outlive each build that uses them.
        f.fade_sources = fades[i];
        return f;
    }
};

// The timestamp counts in milliseconds: 2 ends up as 2,000,000 in the key's pts_nanos. Two frames
// of one source need different timestamps wherever a test compares their keys.
UiFrameSource rgba(uint32_t w, uint32_t h, uint64_t pts = 1) {
    return UiFrameSource::from_video_frame(testing::rgba_frame(w, h, pts), {});
}

// A test changes model, rows, scene or runtime in place and then calls build, which reads them as
// they stand at that moment. Nothing is reset between two builds within one test, so later steps
// inherit the earlier settings.
class MaterializerTest : public ::testing::Test {
  protected:
    core::app::AppModel model;
    Rows rows;
    ProgramPreviewScene scene;
    ProgramRuntime runtime;
    // A fixed instant keeps fade progress exact, and ten seconds past the zero offset leaves room
    // to start a fade before it.
    base::Instant now = base::Instant::from_offset(base::Duration::from_secs(10));

    void SetUp() override {
        scene.frame_rows = &rows;
        // On Through a layer keeps its full weight wherever the crossfader stands, so only a test
        // that assigns a bus sees the crossfader's effect.
        for (auto& l : model.layers) l.crossfader_bus = core::app::CrossfaderBusAssignment::Through;
    }
    // The span of still images is empty, so the pictures come only from the rows, the slots or the
    // test card.
    std::optional<ProgramPreviewProgram> build(
        ProgramPreviewSurface surface = ProgramPreviewSurface::Control) {
        return program_preview_program(surface, model, scene, {}, runtime, now);
    }
};

// Layer 0 has a UI picture and a slot picture, and layer 1 has both plus the test card, so the two
// layers together give the order test card, slot, UI picture. Layers 2 and 3 have empty slots and
// no UI picture, and are left out of the program.
TEST_F(MaterializerTest, SlotBeatsUiPictureAndTestCardBeatsSlot) {
    rows.rgba[0] = rgba(8, 8);
    rows.rgba[1] = rgba(8, 8);
    std::vector<LayerFrameSlot> slots(4);
    // Size and timestamp differ from the 8 × 8 UI pictures, so the key shows which of the two was
    // chosen.
    auto slot_picture = rgba_program_frame(rgba(2, 2, 7), 100);
    slots[0].publish(slot_picture);
    slots[1].publish(slot_picture);
    runtime.slots = &slots;
    scene.test_card_layer = LayerIndex(1);

    auto program = build();
    ASSERT_TRUE(program);
    ASSERT_EQ(program->layers.size(), 2u);
    EXPECT_EQ(program->layers[0].image_key, slot_picture.key);
    EXPECT_TRUE(program->layers[0].frame_slot);
    EXPECT_EQ(program->layers[1].image_key, warp_test_card().key);
    EXPECT_TRUE(program->layers[1].test_card);
    // A slot left on this layer would let the next resolve put a decoder's frame in place of the
    // card.
    EXPECT_FALSE(program->layers[1].frame_slot);
}

TEST_F(MaterializerTest, CanvasAndOverrides) {
    struct Case {
        uint32_t w, h, cw, ch;
    };
    // Zero falls back to the default size, while 10000 is cut to 8192 and the 500 beside it stays:
    // each side is capped alone, without keeping the aspect ratio.
    for (const auto& c : {Case{0, 0, 1920, 1080}, Case{10000, 500, 8192, 500}}) {
        model.composition_canvas = {c.w, c.h};
        // No layer has a picture here, so the overlay alone is the reason that a program exists
        // and its canvas can be read.
        scene.calibration_overlay = true;
        auto p = build();
        ASSERT_TRUE(p);
        EXPECT_EQ(p->canvas_width, c.cw);
        EXPECT_EQ(p->canvas_height, c.ch);
    }
    scene.calibration_overlay = false;
    // Nothing to draw on the output: no program, the probe stands in.
    EXPECT_FALSE(build(ProgramPreviewSurface::Output));

    scene.output_override = OutputReplacement::Blackout;
    // The override and the freeze are set once for both surfaces. Only the output may obey them,
    // since the control view has to go on showing the live layers.
    scene.output_freeze_epoch = 3;
    rows.rgba[0] = rgba(4, 4);
    auto control = build(ProgramPreviewSurface::Control);
    auto output = build(ProgramPreviewSurface::Output);
    ASSERT_TRUE(control && output);
    EXPECT_EQ(control->overall_flags[3], 0.0f);
    EXPECT_FALSE(control->freeze_epoch);
    EXPECT_EQ(control->layers.size(), 1u);
    // The last overall flag carries the replacement: it reads 1 under Blackout and 0 on the
    // control surface, which ignores it.
    EXPECT_EQ(output->overall_flags[3], 1.0f);
    EXPECT_EQ(output->freeze_epoch, 3u);

    // The probe cleans its canvas by the same rule, so 0 × 0 gives a width of 1920, and it passes
    // the revision through unchanged for the output to report.
    auto probe =
        retained_renderer_probe_program(ProgramPreviewSurface::Output, 0, 0, 5, std::nullopt);
    EXPECT_TRUE(probe.layers.empty());
    EXPECT_EQ(probe.canvas_width, 1920u);
    EXPECT_EQ(probe.output_override_revision, 5u);
}

// A layer the audience does not see stays in the program at zero weight, so
// that hiding and showing it again draws with the program it already has.
TEST_F(MaterializerTest, HiddenLayersStayAtZeroWeightWithTheSameProgram) {
    struct Case {
        const char* name;
        // A plain function pointer is enough because the lambdas below capture nothing; each one
        // changes only the model it is handed.
        void (*hide)(core::app::AppModel&);  // hides layer 0
    };
    const Case cases[] = {
        {"opacity 0", [](core::app::AppModel& m) { m.layers[0].uniforms.opacity = 0.0f; }},
        {"crossfader away from its bus",
         [](core::app::AppModel& m) {
             // The layer sits on bus A and the crossfader is moved fully to the other end, so its
             // share becomes 0. Layer 1 is on Through and is not touched by this.
             m.layers[0].crossfader_bus = core::app::CrossfaderBusAssignment::A;
             m.crossfader = 1.0f;
         }},
        {"another layer solo", [](core::app::AppModel& m) { m.solo_layer = LayerIndex(1); }},
        {"bypassed", [](core::app::AppModel& m) { m.layers[0].bypassed = true; }},
    };
    rows.rgba[0] = rgba(4, 4);
    rows.rgba[1] = rgba(4, 4);
    // A blend other than Normal on the upper layer makes this a program in which the layer below
    // matters, so losing the hidden layer 0 would be a real change.
    model.layers[1].blend_mode = core::app::BlendMode::Screen;
    // Works from the layers as built, before any resolve, so it compares the programs that the
    // builds themselves ask for.
    const auto variant_of = [](const ProgramPreviewProgram& p) {
        return composite_variant(program_uniforms_from_inputs({}, p.layers));
    };
    const auto shown = build();
    ASSERT_TRUE(shown);
    ASSERT_EQ(shown->layers.size(), 2u);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from the same model: the copy is put back right after the build, so one
        // way of hiding a layer can't mask the next.
        const auto kept = model;
        c.hide(model);
        const auto hidden = build();
        model = kept;
        ASSERT_TRUE(hidden);
        ASSERT_EQ(hidden->layers.size(), 2u);
        EXPECT_EQ(hidden->layers[0].source_layer_index, LayerIndex(0));
        // The layer is still listed at its old place with weight 0. Dropping it would shift layer
        // 1 down and ask for a different variant.
        EXPECT_EQ(hidden->layers[0].weight, 0.0f);
        EXPECT_EQ(hidden->layers[1].weight, 1.0f);
        EXPECT_EQ(variant_of(*hidden), variant_of(*shown));
    }
    // Every layer hidden: still a program, drawing nothing.
    model.layers[0].uniforms.opacity = model.layers[1].uniforms.opacity = 0.0f;
    // The beat can lift the opacity between two builds, so a layer at opacity 0 must still carry
    // its modulation, or the pulse would have nothing to act on.
    model.layers[1].beat_pulse_opacity = 0.5f;
    const auto none = build();
    ASSERT_TRUE(none);
    ASSERT_EQ(none->layers.size(), 2u);
    EXPECT_TRUE(none->layers[1].modulation);
    EXPECT_EQ(variant_of(*none), variant_of(*shown));
}

// A fade whose outgoing frame can't be converted is given up and the layer cuts to its own
// picture. A build may run many times during one fade, so the log line must come once per fade and
// not once per build.
TEST_F(MaterializerTest, UnconvertibleFadeLogsOncePerFadeAndShowsTheIncomingPicture) {
    base::perf::testing::LogCapture capture;
    base::log::install(&capture);
    video::DmabufFrameDescriptor d;
    d.width = d.height = 4;
    // This format code makes the outgoing frame one the build has to refuse; the incoming picture
    // is an ordinary CPU frame.
    d.fourcc = video::fourcc_code('Z', 'Z', 'Z', 'Z');
    video::GpuResidentFrame g;
    g.descriptor = std::make_shared<video::GpuFrameDescriptor>(video::GpuFrameDescriptor{d});
    auto outgoing = ClipFadeOutgoing::from(ClipFadeSource{UiGpuFrameSource::from_gpu_frame(g, {})});
    ClipFadeTiming timing{now, base::Duration::from_secs(1), {}};
    rows.rgba[0] = rgba(4, 4);
    rows.fades[0] = LayerFadeSources{&outgoing, &timing};
    // All three builds use the same outgoing object, which is what ties them to a single report.
    for (int build_count = 0; build_count < 3; ++build_count) {
        auto p = build();
        ASSERT_TRUE(p);
        ASSERT_EQ(p->layers.size(), 1u);
        EXPECT_FALSE(p->layers[0].fade);
        // Index 0 is the CPU picture's alternative, so the layer shows the incoming frame and not
        // the refused GPU one.
        EXPECT_EQ(p->layers[0].image->value.index(), 0u);
    }
    // Another fade on the layer is reported again.
    auto next = outgoing;
    // The copy holds the same frame but counts as a new fade: the single report belongs to the
    // fade and is not keyed on the frame's content.
    rows.fades[0] = LayerFadeSources{&next, &timing};
    build();
    base::log::install(nullptr);
    size_t reports = 0;
    for (const auto& l : capture.lines()) {
        reports += l.message == "clip fade outgoing frame is not supported by the retained shader";
    }
    // One report for the first three builds and one for the copy.
    EXPECT_EQ(reports, 2u);
}

TEST_F(MaterializerTest, RunningFadeCarriesOutgoingFramesUntilItEnds) {
    auto outgoing = ClipFadeOutgoing::from(ClipFadeSource{rgba(4, 4, 1)});
    // Started 500 ms before the build and lasting 1 s, so the build finds it at progress 0.5.
    ClipFadeTiming timing{now - base::Duration::from_millis(500), base::Duration::from_secs(1), {}};
    rows.rgba[0] = rgba(6, 6, 2);
    rows.fades[0] = LayerFadeSources{&outgoing, &timing};
    auto p = build();
    ASSERT_TRUE(p);
    const auto& in = p->layers[0];
    // The program holds both: outgoing is the mix as it stood at the build, while fade is what
    // later frames need to work the mix out again.
    ASSERT_TRUE(in.outgoing && in.fade);
    EXPECT_FLOAT_EQ(in.outgoing->progress, 0.5f);
    EXPECT_EQ(in.outgoing->frames[0].image_key.source_id, 1000u);
    EXPECT_EQ(in.image_key.source_id, 100u);

    // Drawn a second later the fade is over: the incoming picture alone.
    auto later = modulated_program_layers(p->layers, std::nullopt, std::nullopt,
                                          now + base::Duration::from_secs(1));
    // No layer here has a slot, so the sampler's empty answer has no effect and the pictures come
    // from the program itself. At this instant 1.5 s of the 1 s fade have passed.
    auto resolved =
        resolve_program_layers(later, [](const LayerFrameSlot&) { return std::nullopt; });
    ASSERT_EQ(resolved.size(), 1u);
    EXPECT_FALSE(resolved[0].outgoing);
    EXPECT_EQ(resolved[0].image_key, in.image_key);
}

// A program built as the fade starts is drawn on while it runs: each frame
// resolves the fade at its own instant.
TEST_F(MaterializerTest, AStandingProgramDrawsItsFadeAtEachFramesInstant) {
    auto outgoing = ClipFadeOutgoing::from(ClipFadeSource{rgba(4, 4, 1)});
    // The fade starts at the build's own instant, so a frame drawn 250 ms later stands at progress
    // 0.25.
    ClipFadeTiming timing{now, base::Duration::from_secs(1), {}};
    rows.rgba[0] = rgba(6, 6, 2);
    rows.fades[0] = LayerFadeSources{&outgoing, &timing};
    const auto p = build();
    ASSERT_TRUE(p && p->layers.size() == 1u);
    struct Row {
        int after_ms;
        std::optional<float> mixed;  // the outgoing side's progress; none shows one picture
        uint64_t shown;              // the drawn picture's source
    };
    // From its first instant the fade is drawn through its path (all outgoing).
    const Row rows_at[] = {{0, 0.0f, 100},
                           {250, 0.25f, 100},
                           {500, 0.5f, 100},
                           {1000, std::nullopt, 100},
                           {4000, std::nullopt, 100}};
    for (const Row& r : rows_at) {
        SCOPED_TRACE(r.after_ms);
        // Modulation has to come first, because it sets the fade's progress for this instant and
        // resolving then settles the pictures. It starts from the unchanged built layers each
        // time, so no row depends on the one before.
        const auto drawn = resolve_program_layers(
            modulated_program_layers(p->layers, std::nullopt, std::nullopt,
                                     now + base::Duration::from_millis(r.after_ms)),
            [](const LayerFrameSlot&) { return std::nullopt; });
        ASSERT_EQ(drawn.size(), 1u);
        // The layer's own picture is the incoming one even at progress 0; the old clip is carried
        // in outgoing and covers it through the mix.
        EXPECT_EQ(drawn[0].image_key.source_id, r.shown);
        ASSERT_EQ(drawn[0].outgoing.has_value(), r.mixed.has_value());
        if (r.mixed) {
            EXPECT_FLOAT_EQ(drawn[0].outgoing->progress, *r.mixed);
        }
    }
}

// A fade whose incoming picture is there but whose first frame has not been
// shown is drawn with the fade's program, all outgoing; once the render side
// stamps the show, the same program's frames mix from that instant, before
// the UI has built another.
TEST_F(MaterializerTest, AFadeWaitingToBeShownRunsFromItsStamp) {
    auto outgoing = ClipFadeOutgoing::from(ClipFadeSource{rgba(4, 4, 1)});
    // There is no start time yet. The program shares the ClipFadeShown object through the pointer,
    // so a stamp made after the build still reaches the fade inside it.
    ClipFadeTiming timing{std::nullopt, base::Duration::from_secs(1),
                          std::make_shared<ClipFadeShown>()};
    rows.rgba[0] = rgba(6, 6, 2);
    rows.fades[0] = LayerFadeSources{&outgoing, &timing};
    const auto p = build();
    ASSERT_TRUE(p && p->layers.size() == 1u);
    const auto drawn_at = [&](int ms) {
        return resolve_program_layers(
            modulated_program_layers(p->layers, std::nullopt, std::nullopt,
                                     now + base::Duration::from_millis(ms)),
            [](const LayerFrameSlot&) { return std::nullopt; });
    };
    struct Row {
        int after_ms;
        std::optional<int> stamped_at_ms;
        std::optional<float> mixed;  // the outgoing side's progress; none shows one picture
        bool moves;
    };
    // Progress counts from the stamp and not from the build: a stamp at 1500 ms and a frame at
    // 2000 ms give 0.5, 2250 ms gives 0.75, and 2600 ms is past the end. The row without a stamp
    // must stay first, since a stamp is not taken back.
    const Row rows_at[] = {
        {2000, std::nullopt, 0.0f, false},  // however long its program takes
        {2000, 1500, 0.5f, true},
        {2250, 1500, 0.75f, true},
        {2600, 1500, std::nullopt, false},
    };
    for (const Row& r : rows_at) {
        SCOPED_TRACE(r.after_ms);
        if (r.stamped_at_ms)
            timing.shown->stamp(now + base::Duration::from_millis(*r.stamped_at_ms));
        const auto drawn = drawn_at(r.after_ms);
        ASSERT_EQ(drawn.size(), 1u);
        EXPECT_EQ(drawn[0].image_key.source_id, 100u) << "the incoming picture is drawn";
        ASSERT_EQ(drawn[0].outgoing.has_value(), r.mixed.has_value());
        if (r.mixed) {
            EXPECT_FLOAT_EQ(drawn[0].outgoing->progress, *r.mixed);
        }
        // While the fade waits, the picture is all outgoing and stands still, so the program
        // doesn't ask to be drawn again; it does so only between the stamp and the fade's end.
        EXPECT_EQ(program_moves_between_rebuilds(*p, now + base::Duration::from_millis(r.after_ms)),
                  r.moves);
    }
}

// The control window builds a program, then an update installs the next
// clip's decoder and claims the layer's slot for it, and the decoder publishes
// before the next program (the one that fades into it) is handed over: the
// program still drawn must not show the new clip at full strength. Where the
// clip change cannot fade, a program built once (a monitor, a test rig) keeps
// following the slot through every new decoder.
TEST_F(MaterializerTest, AStandingProgramShowsNoPictureOfADecoderClaimedAfterIt) {
    using media::video::VideoSnapshotPayload;
    auto frame = [](uint64_t pts) {
        return VideoSnapshotPayload::Rgba(testing::rgba_frame(4, 4, pts));
    };
    // Draws as the compositor would, with each slot's picture at this moment, and gives none
    // unless exactly one layer comes out.
    auto drawn_key = [](const ProgramPreviewProgram& p) {
        const auto drawn =
            resolve_program_layers(p.layers, [](const LayerFrameSlot& s) { return s.current(); });
        return drawn.size() == 1u ? std::optional(drawn[0].image_key) : std::nullopt;
    };
    struct Row {
        const char* after;
        bool may_fade;     // the layer's clip change may fade
        bool new_claim;    // a decoder claimed the slot after the build
        bool publishes;    // ... and the slot's holder published a frame
        bool shows_built;  // the standing program draws the picture it was built with
        // The new source is a still: it refuses the slot's sink, and the UI
        // cycle publishes its picture into the free slot instead.
        bool still = false;
    };
    // The built picture is held only when all three hold: the layer may fade, the slot was claimed
    // anew after the build, and something new was published. With any one missing, the standing
    // program shows what the slot shows.
    const Row rows_after[] = {
        {"the same clip's next frame", true, false, true, false},
        {"a new decoder that has shown nothing yet", true, true, false, false},
        {"a new decoder's first frame", true, true, true, true},
        {"a new decoder's first frame where nothing fades", false, true, true, false},
        {"the same clip's next frame where nothing fades", false, false, true, false},
        {"a still's picture", true, true, true, true, true},
        {"a still's picture where nothing fades", false, true, true, false, true},
    };
    for (const Row& r : rows_after) {
        SCOPED_TRACE(r.after);
        std::vector<LayerFrameSlot> slots(4);
        // The claim names source 100, the same as layer 0's, so old and new frames differ only by
        // timestamp: 1 before the build, 2 after it.
        auto sink = slots[0].claim({}, 100);
        ASSERT_TRUE(sink->publish(frame(1)));
        runtime.slots = &slots;
        // Bit 0 stands for layer 0, so 0b1110 takes the fade away from this layer alone.
        runtime.clip_fade_layers = r.may_fade ? 0b1111 : 0b1110;
        const auto standing = build();
        ASSERT_TRUE(standing && standing->layers.size() == 1u);
        const auto built = standing->layers[0].image_key;

        // Claiming doesn't clear the slot: the old picture stays current until the new holder
        // publishes, which the row with nothing shown yet depends on.
        if (r.new_claim) sink = slots[0].claim({}, 100);
        if (r.still) {
            // The slot has to be given up first, because a still goes into a free slot directly
            // and not through a sink.
            slots[0].release();
            slots[0].publish(rgba_program_frame(rgba(4, 4, 2), 100));
        } else if (r.publishes) {
            ASSERT_TRUE(sink->publish(frame(2)));
        }
        const auto shown = slots[0].current()->key;
        EXPECT_EQ(built == shown, !r.publishes);
        // For a new decoder's first frame on a layer that may fade, the slot shows timestamp 2
        // while the standing program keeps drawing 1. Where nothing fades, both are 2.
        EXPECT_EQ(drawn_key(*standing), r.shows_built ? built : shown)
            << (r.shows_built ? "drew the new decoder's picture" : "did not draw the slot's");
        // The next program, built with the slot as it is now, draws what the slot shows.
        const auto next = build();
        ASSERT_TRUE(next);
        // The hold lasts only as long as the old program: one built after the claim follows the
        // new holder at once.
        EXPECT_EQ(drawn_key(*next), shown);
    }
}

TEST_F(MaterializerTest, SourcePreviewShowsOneNeutralLayer) {
    // Stored upright and turned by 90 degrees, so the canvas must follow the displayed sides and
    // not the stored ones.
    rows.rgba[2] = UiFrameSource::from_video_frame(testing::rgba_frame(600, 20000, 1),
                                                   video::VideoOrientation::Clockwise90);
    LayerFrameSlot slot;
    CaptureExpectations expect;
    expect.layers = {LayerIndex(2)};
    CaptureRenderFeedback capture(expect);
    // The slot is still empty, so the picture and the canvas size come from the rows; the slot is
    // attached all the same for the frames to come.
    auto p = source_preview_program(rows, LayerIndex(2), std::nullopt, &slot, &capture);
    ASSERT_TRUE(p);
    EXPECT_EQ(p->kind, ProgramPreviewKind::SourcePreview);
    EXPECT_EQ(p->canvas_width, 8192u);  // 20000 × 600 displayed, capped
    EXPECT_EQ(p->canvas_height, 600u);
    ASSERT_EQ(p->layers.size(), 1u);
    const auto& in = p->layers[0];
    EXPECT_EQ(in.image_key.source_id, 102u);
    EXPECT_EQ(in.weight, 1.0f);
    // A source preview shows the clip without its deck look: the function isn't given the model,
    // and the layer gets default uniforms at full weight.
    EXPECT_EQ(in.layer.uniforms, core::app::LayerUniforms{});
    EXPECT_TRUE(in.frame_slot);
    ASSERT_TRUE(p->capture_witness);
    EXPECT_EQ(p->capture_witness->target, CaptureRenderTarget::Source);

    // With the test card on this layer the canvas takes the card's own width of 16, and the slot
    // is left off so that no frame can replace the card.
    auto card = source_preview_program(rows, LayerIndex(2), LayerIndex(2), &slot, nullptr);
    ASSERT_TRUE(card);
    EXPECT_FALSE(card->layers[0].frame_slot);
    EXPECT_EQ(card->canvas_width, 16u);
    // Without a picture, a slot or a test card there is nothing to preview. Layer 5 gives the same
    // answer because the rows return none past the last layer.
    EXPECT_FALSE(source_preview_program(rows, LayerIndex(1), std::nullopt, nullptr, nullptr));
    EXPECT_FALSE(source_preview_program(rows, LayerIndex(5), std::nullopt, nullptr, nullptr));
}

// Checks the choice between the incoming picture, an outgoing frame and a mix of them, for
// outgoing sides of one and of two frames.
TEST(ProgramLayerFade, Resolve) {
    auto frame_of = [](uint64_t pts) {
        auto p = rgba_program_frame(
            UiFrameSource::from_video_frame(testing::rgba_frame(2, 2, pts), {}), 1000);
        return ProgramClipFadeFrame{p.image, p.key, 0.5f};
    };
    auto incoming =
        rgba_program_frame(UiFrameSource::from_video_frame(testing::rgba_frame(2, 2, 9), {}), 100);
    ProgramClipFadeInput two{{frame_of(1), frame_of(2)}, 0.5f};
    ProgramClipFadeInput one{{frame_of(1)}, 0.5f};
    struct Case {
        const ProgramClipFadeInput* input;
        float progress;
        bool with_incoming;
        std::optional<uint64_t> draws_pts_ms;  // none: the incoming picture
        std::optional<float> outgoing_progress;
        bool mixes;  // the fade's incoming picture is there, its clock may not run yet
    };
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // With two outgoing frames the second is the fallback picture, and outgoing stays set because
    // the pair still has to be blended. A single frame can be drawn plain, so it needs no mix at
    // progress 0 unless the last flag asks for one. Without an incoming picture the progress given
    // is ignored and the outgoing side is drawn alone.
    const Case cases[] = {
        {&two, 0.5f, true, std::nullopt, 0.5f, false},
        {&two, 1.0f, true, std::nullopt, std::nullopt, false},
        {&two, 0.0f, true, 2, 0.0f, false},
        {&two, nan, true, 2, 0.0f, false},
        {&two, 0.5f, false, 2, 0.0f, false},
        {&one, 0.0f, true, 1, std::nullopt, false},
        // Drawn through the fade from its first frame, so that its program is the fade's.
        {&one, 0.0f, true, std::nullopt, 0.0f, true},
        {&one, 0.0f, false, 1, std::nullopt, true},
        {&one, 1.0f, true, std::nullopt, std::nullopt, true},
    };
    for (const auto& c : cases) {
        // The shared inputs are constant, so each case sets its progress on a copy.
        ProgramClipFadeInput input = *c.input;
        input.progress = c.progress;
        auto r = ProgramLayerFade::resolve(
            input, c.with_incoming ? std::optional(incoming) : std::nullopt, c.mixes);
        ASSERT_TRUE(r.picture);
        if (c.draws_pts_ms) {
            EXPECT_EQ(r.picture->key.pts_nanos, *c.draws_pts_ms * 1'000'000);
        } else {
            EXPECT_EQ(r.picture->key, incoming.key);
        }
        ASSERT_EQ(r.outgoing.has_value(), c.outgoing_progress.has_value());
        if (r.outgoing) {
            // An exact comparison also proves that a NaN progress was replaced by 0, since NaN
            // equals nothing, itself included.
            EXPECT_EQ(r.outgoing->progress, *c.outgoing_progress);
        }
    }
}

// Layer 0's slot is empty, so it drops out and layer 1 becomes the base; its Difference has
// nothing beneath it and turns to Normal. Layer 2 has no slot at all, so it is kept as it is, with
// its Multiply.
TEST(ResolveProgramLayers, SlotsRefreshPicturesAndTheBaseBlendIsNormal) {
    LayerFrameSlot empty, full;
    auto picture =
        rgba_program_frame(UiFrameSource::from_video_frame(testing::rgba_frame(2, 2, 3), {}), 101);
    full.publish(picture);
    std::vector<ProgramPreviewLayerInput> inputs(3);
    inputs[0].frame_slot = empty;
    inputs[0].layer.blend_mode = core::app::BlendMode::Screen;
    inputs[1].frame_slot = full;
    inputs[1].layer.blend_mode = core::app::BlendMode::Difference;
    inputs[2].layer.blend_mode = core::app::BlendMode::Multiply;
    auto out = resolve_program_layers(inputs, [](const LayerFrameSlot& s) { return s.current(); });
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(out[0].image_key, picture.key);
    EXPECT_EQ(out[0].layer.blend_mode, core::app::BlendMode::Normal);
    EXPECT_EQ(out[1].layer.blend_mode, core::app::BlendMode::Multiply);
    // Under a layer at zero weight the next one is the base.
    inputs[1].weight = 0.0f;
    out = resolve_program_layers(inputs, [](const LayerFrameSlot& s) { return s.current(); });
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(out[1].layer.blend_mode, core::app::BlendMode::Normal);
}

// Layers 0..3 from sources 100..103, the fade's outgoing frame from 1000:
// what is left when the named sources cannot be drawn.
TEST(LeaveOutUndrawable, OnlyTheLayersAndFadesTheGpuCouldNotTakeGo) {
    auto picture = [](uint64_t source) {
        return rgba_program_frame(
            UiFrameSource::from_video_frame(testing::rgba_frame(2, 2, source), {}), source);
    };
    using B = core::app::BlendMode;
    std::vector<ProgramPreviewLayerInput> program(4);
    const B modes[] = {B::Normal, B::Multiply, B::Screen, B::Difference};
    for (size_t i = 0; i < 4; ++i) {
        const auto p = picture(100 + i);
        program[i].image = p.image;
        program[i].image_key = p.key;
        program[i].source_layer_index = LayerIndex(i);
        program[i].layer.blend_mode = modes[i];
    }
    const auto out = picture(1000);
    // Only layer 2 fades. Its outgoing picture has its own source, 1000, so a case can refuse that
    // picture without refusing the layer's own.
    program[2].outgoing = ProgramClipFadeInput{{{out.image, out.key, 1.0f}}, 0.5f};
    program[3].image.reset();  // a layer with no picture can never be drawn
    struct Case {
        const char* name;
        std::vector<uint64_t> undrawable;
        std::vector<size_t> kept;
        B bottom_mode;
        bool fade_kept;
    };
    // Layer 3 has no picture and is missing from each kept list. In the last row nothing is left,
    // so its bottom mode and fade flag are never read.
    const Case cases[] = {
        {"only the layer without a picture", {}, {0, 1, 2}, B::Normal, true},
        {"a middle layer", {101}, {0, 2}, B::Normal, true},
        // The multiply layer becomes the bottom: nothing under it to multiply.
        {"the bottom layer", {100}, {1, 2}, B::Normal, true},
        {"the fade's outgoing picture: the layer cuts", {1000}, {0, 1, 2}, B::Normal, false},
        {"every layer", {100, 101, 102}, {}, B::Normal, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The function edits the list in place, so each case works on a fresh copy.
        auto layers = program;
        leave_out_undrawable(layers, [&](const ShaderImageKey& k) {
            return std::ranges::find(c.undrawable, k.source_id) != c.undrawable.end();
        });
        std::vector<size_t> kept;
        for (const auto& l : layers) kept.push_back(l.source_layer_index.get());
        EXPECT_EQ(kept, c.kept);
        if (layers.empty()) continue;
        EXPECT_EQ(layers.front().layer.blend_mode, c.bottom_mode);
        // Looked up by source index, because a removed layer shifts the positions of those above
        // it.
        const auto fading = std::ranges::find_if(
            layers, [](const auto& l) { return l.source_layer_index == LayerIndex(2); });
        ASSERT_NE(fading, layers.end());
        EXPECT_EQ(fading->outgoing.has_value(), c.fade_kept);
    }
}

TEST(BeatPulseAt, PhaseAndFlashAtTheDrawsInstant) {
    const base::Instant t0 = base::Instant::now();
    const auto ms = [](uint64_t n) { return base::Duration::from_millis(n); };
    struct Case {
        const char* name;
        base::Duration beat;
        std::optional<base::Duration> freeze;  // after the origin
        // Signed, since a frame may lie before the origin. The duration helper takes only unsigned
        // values, so a negative offset is subtracted as its positive amount.
        int64_t frame_ms;                      // after the origin; may be before it
        float phase, flash;
    };
    // Half way through a 500 ms beat the phase is 0.5 and the flash 0.5 cubed, 0.125. Frozen at
    // 125 ms the phase is 0.25 and the flash 0.75 cubed, 0.421875, although the frame is at 400
    // ms. A frame before the origin counts as the origin, and a beat of zero length gives phase 0
    // with a full flash in place of a division by zero.
    const Case cases[] = {
        {"on the beat", ms(500), std::nullopt, 0, 0.0f, 1.0f},
        {"half way", ms(500), std::nullopt, 250, 0.5f, 0.125f},
        {"the next beat", ms(500), std::nullopt, 1000, 0.0f, 1.0f},
        {"before the origin", ms(500), std::nullopt, -100, 0.0f, 1.0f},
        {"frozen a quarter in", ms(500), ms(125), 400, 0.25f, 0.421875f},
        {"zero beat", base::Duration::zero(), std::nullopt, 250, 0.0f, 1.0f},
    };
    for (const auto& c : cases) {
        const BeatClock clock{c.beat, t0, c.freeze ? std::optional(t0 + *c.freeze) : std::nullopt};
        const base::Instant frame =
            c.frame_ms < 0 ? t0 - ms(uint64_t(-c.frame_ms)) : t0 + ms(uint64_t(c.frame_ms));
        const auto pulse = beat_pulse_at(clock, frame);
        EXPECT_NEAR(pulse.phase, c.phase, 1e-6) << c.name;
        EXPECT_NEAR(pulse.flash, c.flash, 1e-6) << c.name;
    }
}

TEST(ProgramMovesBetweenRebuilds, LooksOnTheRunningBeatOrTheAudioAndRunningFades) {
    const base::Instant t0 = base::Instant::now();
    const auto ms = [](uint64_t n) { return base::Duration::from_millis(n); };
    struct Case {
        const char* name;
        bool follows_beat, follows_audio;
        bool beat_clock, frozen;
        std::optional<float> envelope;  // what the audio source reads; none without a source
        std::optional<uint64_t> fade_started_ms_ago;
        bool moves;
    };
    // A look moves only if it follows something that is itself running: a beat clock that isn't
    // frozen, or a source that returns an envelope. The plain look has both at hand and still
    // doesn't move.
    const Case cases[] = {
        {"a strobe on the running beat", true, false, true, false, std::nullopt, std::nullopt,
         true},
        {"a strobe while the beat is frozen", true, false, true, true, std::nullopt, std::nullopt,
         false},
        {"a strobe without a beat clock", true, false, false, false, std::nullopt, std::nullopt,
         false},
        {"a look following an audio envelope", false, true, false, false, 0.4f, std::nullopt, true},
        {"a look following absent audio", false, true, true, false, std::nullopt, std::nullopt,
         false},
        {"a plain look", false, false, true, false, 0.4f, std::nullopt, false},
        {"a fade half way", false, false, false, false, std::nullopt, 250, true},
        {"a fade at its end", false, false, false, false, std::nullopt, 600, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ProgramPreviewProgram p;
        ProgramPreviewLayerInput layer;
        LayerModulation m;
        m.follows_beat = c.follows_beat;
        m.follows_audio = c.follows_audio;
        layer.modulation = m;
        if (c.fade_started_ms_ago) {
            layer.fade = ProgramLayerFade{};
            // No outgoing frames are set, so the timing alone decides: 250 ms into a 500 ms fade
            // still moves, 600 ms is past its end.
            layer.fade->timing = {t0 - ms(*c.fade_started_ms_ago), ms(500), {}};
        }
        p.layers.push_back(layer);
        if (c.beat_clock)
            p.beat_clock = BeatClock{ms(500), t0, c.frozen ? std::optional(t0) : std::nullopt};
        // For the row with absent audio the source exists but returns none, so this checks the
        // value read and not merely whether a source is there.
        if (c.follows_audio || c.envelope)
            p.audio = std::make_shared<const AudioEnvelopeSource>([e = c.envelope] { return e; });
        EXPECT_EQ(program_moves_between_rebuilds(p, t0), c.moves);
    }
}

TEST(ProgramRetriesImport, AsksTheSlotsPictureElseTheLayersOwn) {
    enum class Frame { None, Imported, Retrying, Failed, Cpu };
    // An imported frame is a GPU source whose import feedback was never marked. A failed one is
    // first marked as retrying, so the case also shows that a lasting failure ends the retries.
    const auto source = [](Frame f) -> SharedImageSource {
        if (f == Frame::None) return nullptr;
        if (f == Frame::Cpu) return make_image_source({RgbaImageSource{}});
        UiGpuFrameSource gpu;
        if (f == Frame::Retrying) gpu.import_feedback.mark_retrying(std::nullopt);
        if (f == Frame::Failed) {
            gpu.import_feedback.mark_retrying(std::nullopt);
            gpu.import_feedback.mark_persistent_failure("the import stayed failed");
        }
        return make_image_source({std::move(gpu)});
    };
    struct Case {
        const char* name;
        Frame own;
        // There are two kinds of nothing here: no value means the layer has no slot, while
        // Frame::None means a slot that holds no picture.
        std::optional<Frame> slot;  // none: the layer has no frame slot
        bool retries;
    };
    // The slot's picture overrules the layer's own in both directions. Even an empty slot does, so
    // a retrying picture left on the layer doesn't keep the view redrawing.
    const Case cases[] = {
        {"a GPU frame whose import waits for its fence", Frame::Retrying, std::nullopt, true},
        {"an imported GPU frame", Frame::Imported, std::nullopt, false},
        {"an import that stayed failed", Frame::Failed, std::nullopt, false},
        {"a CPU picture", Frame::Cpu, std::nullopt, false},
        {"a slot whose picture retries", Frame::Imported, Frame::Retrying, true},
        {"a slot with a settled picture over a stale retrying one", Frame::Retrying,
         Frame::Imported, false},
        {"an empty slot", Frame::Retrying, Frame::None, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ProgramPreviewProgram p;
        ProgramPreviewLayerInput layer;
        layer.image = source(c.own);
        if (c.slot) {
            LayerFrameSlot slot;
            // Publishing is skipped for Frame::None, which leaves the slot empty. The layer keeps
            // its own copy of the slot, as the local one ends with this block.
            if (auto image = source(*c.slot)) slot.publish(LayerPicture{image, {}, 0});
            layer.frame_slot = slot;
        }
        // A bare layer without image or slot comes first, so the answer has to come from looking
        // past it without tripping on the missing picture.
        p.layers.push_back(ProgramPreviewLayerInput{});
        p.layers.push_back(layer);
        EXPECT_EQ(program_retries_import(p), c.retries);
    }
}

}  // namespace
}  // namespace vantrel::render::program
