/*
 * Checks the deck's short texts against fixed expectations, mostly as tables of inputs and
 * results. The number readouts share one table through function pointers, while the clipping,
 * MIDI, live-input and file-name texts have tests of their own. The last test changes one model
 * step by step, so that each reason for hiding a layer is met in turn.
 */
#include "ui/views/deck_readouts.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace vantrel::ui::views {
namespace {

using core::app::CrossfaderBusAssignment;
using values::LiveInputStatus;

// The name is kept beside the pointer because a failure message could not otherwise tell which
// readout went wrong.
struct ReadoutCase {
    std::string (*fn)(float);
    const char* name;
    float value;
    const char* expected;
};

// Expected texts come from Python's format() over the same single-precision
// products (ctypes c_float), rounded half away from zero.
TEST(DeckReadouts, EachReadoutFormatsAsTheIndependentOracleDoes) {
    // The rows cover halves, both signs, values that round to zero, and inputs beyond the 32-bit
    // range, which stop at its limits; NaN reads as 0. The first row depends on float arithmetic:
    // 0.005f is slightly below 0.005, but its product with 100 rounds to exactly 0.5 and so gives
    // "1%". Doing the multiplication in double would give "0%".
    const ReadoutCase cases[] = {
        {percent_readout, "percent_readout", 0.005f, "1%"},
        {percent_readout, "percent_readout", -0.004f, "0%"},
        {percent_readout, "percent_readout", 1.0f, "100%"},
        {percent_readout, "percent_readout", 0.75f, "75%"},
        {percent_readout, "percent_readout", 0.125f, "13%"},
        {percent_readout, "percent_readout", 0.335f, "34%"},
        {percent_readout, "percent_readout", -0.5f, "-50%"},
        {percent_readout, "percent_readout", 25000000.0f, "2147483647%"},
        {percent_readout, "percent_readout", std::nanf(""), "0%"},
        {percent_readout, "percent_readout", -3000000000.0f, "-2147483648%"},
        {signed_percent_readout, "signed_percent_readout", 0.004f, "0%"},
        {signed_percent_readout, "signed_percent_readout", 0.25f, "+25%"},
        {signed_percent_readout, "signed_percent_readout", -0.25f, "-25%"},
        {signed_percent_readout, "signed_percent_readout", -0.005f, "-1%"},
        {signed_percent_readout, "signed_percent_readout", 0.995f, "+100%"},
        {signed_percent_readout, "signed_percent_readout", 0.0f, "0%"},
        {hue_degrees_readout, "hue_degrees_readout", 0.5f, "+180°"},
        {hue_degrees_readout, "hue_degrees_readout", -0.25f, "-90°"},
        {hue_degrees_readout, "hue_degrees_readout", 0.001f, "0°"},
        {hue_degrees_readout, "hue_degrees_readout", -0.0013f, "0°"},
        {hue_degrees_readout, "hue_degrees_readout", 1.0f, "+360°"},
        {degrees_readout, "degrees_readout", -45.5f, "-46°"},
        {degrees_readout, "degrees_readout", 45.5f, "46°"},
        {degrees_readout, "degrees_readout", 0.49f, "0°"},
        {degrees_readout, "degrees_readout", -0.49f, "0°"},
        {degrees_readout, "degrees_readout", 359.6f, "360°"},
        {degrees_readout, "degrees_readout", std::numeric_limits<float>::infinity(), "2147483647°"},
        {canvas_offset_readout, "canvas_offset_readout", 1.0f, "+50%"},
        {canvas_offset_readout, "canvas_offset_readout", -0.01f, "-1%"},
        {canvas_offset_readout, "canvas_offset_readout", 0.009f, "0%"},
        {canvas_offset_readout, "canvas_offset_readout", -2.0f, "-100%"},
        {canvas_x_readout, "canvas_x_readout", -1.0f, "0%"},
        {canvas_x_readout, "canvas_x_readout", 0.0f, "50%"},
        {canvas_x_readout, "canvas_x_readout", 1.0f, "100%"},
        {canvas_x_readout, "canvas_x_readout", 0.333f, "67%"},
        {canvas_y_readout, "canvas_y_readout", 1.0f, "0%"},
        {canvas_y_readout, "canvas_y_readout", -1.0f, "100%"},
        {canvas_y_readout, "canvas_y_readout", 0.0f, "50%"},
        {canvas_y_readout, "canvas_y_readout", 0.5f, "25%"},
        {plain_readout, "plain_readout", 0.5f, "0.50"},
        {plain_readout, "plain_readout", 0.004f, "0.00"},
        {plain_readout, "plain_readout", -0.004f, "0.00"},
        {plain_readout, "plain_readout", 1.0f, "1.00"},
        {plain_readout, "plain_readout", 0.125f, "0.13"},
        {plain_readout, "plain_readout", -0.335f, "-0.34"},
        {plain_readout, "plain_readout", 12.3456f, "12.35"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.fn(c.value), c.expected) << c.name << "(" << c.value << ")";
}

TEST(DeckReadouts, ClippedTextCountsScalarValuesNotBytes) {
    // The limit itself still fits. One letter more and the text is cut to limit minus three, here
    // 19 letters, with a single ellipsis character after them.
    const std::string twenty_two(22, 'a');
    EXPECT_EQ(clipped_text(twenty_two, 22), twenty_two);
    EXPECT_EQ(clipped_text(twenty_two + "b", 22), std::string(19, 'a') + "\u2026");
    // 22 two-byte letters fit; a 23rd clips after 19 of them.
    std::string umlauts;
    // Each of these letters takes two bytes, so the string is 44 bytes long. A limit counted in
    // bytes would clip it, and one cutting at a byte position could split a letter.
    for (int i = 0; i < 22; ++i) umlauts += "\u00e4";
    EXPECT_EQ(clipped_text(umlauts, 22), umlauts);
    std::string nineteen;
    for (int i = 0; i < 19; ++i) nineteen += "\u00e4";
    EXPECT_EQ(clipped_text(umlauts + "\u00e4", 22), nineteen + "\u2026");
    // A clipped text is limit - 2 characters long; an emoji counts once.
    EXPECT_EQ(clipped_text("\U0001F600\U0001F600\U0001F600\U0001F600", 3), "\u2026");
    EXPECT_EQ(clipped_text("abcd", 4), "abcd");
}

// Learning outranks a binding: the third row shows "..." although a note is bound. In the bound
// rows the label uses the kind and the last number; the middle number of the braces does not
// appear.
TEST(DeckReadouts, MidiButtonShowsLearningUnboundOrTheBoundNumber) {
    using K = MidiBindingInfo::Kind;
    struct Case {
        bool learning;
        std::optional<MidiBindingInfo> binding;
        const char* label;
    } cases[] = {
        {false, std::nullopt, "M"},
        {true, std::nullopt, "..."},
        {true, MidiBindingInfo{K::Note, 1, 36}, "..."},
        {false, MidiBindingInfo{K::Note, 9, 36}, "N36"},
        {false, MidiBindingInfo{K::ControlChange, 3, 7}, "CC7"},
        {false, MidiBindingInfo{K::ControlChange, 16, 127}, "CC127"},
    };
    for (const auto& c : cases) {
        const auto view = midi_button_view_data(c.learning, c.binding);
        EXPECT_EQ(view.button_label, c.label);
        EXPECT_EQ(view.is_learning, c.learning);
        // The view still reports the binding while learning, so the two flags must be checked
        // independently of the label.
        EXPECT_EQ(view.has_binding, c.binding.has_value()) << c.label;
    }
}

// A missing status reads the same as `Connecting`. The frame size is added only when it is known,
// and an error shows its own message in place of the source name.
TEST(DeckReadouts, LiveInputStatusLineNamesTheSourceByStatus) {
    core::app::LayerModel live;
    live.set_live_source(core::app::LiveInputSource::ndi("STUDIO (Cam 1)"));
    // A layer without a live source; its row shows the fallback name "live input".
    const core::app::LayerModel none;
    using K = LiveInputStatus::Kind;
    struct Case {
        // Rows only point at the two layers above, which must therefore stay alive until the loop
        // has run.
        const core::app::LayerModel* layer;
        std::optional<LiveInputStatus> status;
        std::optional<std::pair<uint32_t, uint32_t>> size;
        const char* text;
    } cases[] = {
        {&live, std::nullopt, std::nullopt, "Connecting to STUDIO (Cam 1)\u2026"},
        {&live, LiveInputStatus{K::Connecting, {}}, std::nullopt,
         "Connecting to STUDIO (Cam 1)\u2026"},
        {&live, LiveInputStatus{K::Live, {}}, std::pair{1920u, 1080u},
         "Live: STUDIO (Cam 1) \u00b7 1920\u00d71080"},
        {&live, LiveInputStatus{K::Live, {}}, std::nullopt, "Live: STUDIO (Cam 1)"},
        {&live, LiveInputStatus{K::WaitingForSender, {}}, std::nullopt,
         "Waiting for sender: STUDIO (Cam 1)"},
        {&live, LiveInputStatus{K::Unavailable, {}}, std::nullopt,
         "Live input unavailable: STUDIO (Cam 1)"},
        {&live, LiveInputStatus{K::Error, "socket closed"}, std::nullopt,
         "Live input error: socket closed"},
        {&none, LiveInputStatus{K::Live, {}}, std::nullopt, "Live: live input"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(live_input_status_label(*c.layer, c.status, c.size), c.text);
}

TEST(DeckReadouts, FileLabelOfANonUtf8NameIsLossyAndThePathStaysWhole) {
    // The byte E9 followed by a dot is not valid UTF-8. The path must keep it unchanged, since a
    // replaced byte would name a different file; only the text for display gets the replacement
    // character.
    const std::filesystem::path odd = std::string("/media/caf\xe9.mp4");
    const auto identity = view_model::LayerSourceIdentity::file(odd);
    EXPECT_EQ(identity.path, odd);
    // The identity's name holds the whole path, whereas `path_file_name_label` on the next line
    // cuts it down to the last component.
    EXPECT_EQ(identity.name, "/media/caf\ufffd.mp4");
    EXPECT_EQ(path_file_name_label("/media/clip one.mov"), "clip one.mov");
}

TEST(DeckReadouts, VisibleStackLineAppliesSoloCrossfaderAndPrefix) {
    core::app::AppModel model;
    // At 0.25, bus A passes 75% and bus B 25%. Layer 1 with opacity 0.8 therefore shows 60%, 20%,
    // and 80% when it bypasses the crossfader.
    model.crossfader = 0.25f;
    model.layers[0].uniforms.opacity = 0.8f;
    std::vector<view_model::IcedDeckTransportState> transports(4);
    for (size_t i = 0; i < 4; ++i) {
        transports[i].layer_index = base::LayerIndex(i);
        transports[i].title = view_model::layer_title(base::LayerIndex(i));
        transports[i].live_badge = true;
        // The prefix is removed before clipping. The rest is longer than the limit of 18, so 15
        // characters stay, "a rather long c", and the ellipsis follows.
        transports[i].clip_label = "Clip: a rather long clip name.mov";
    }
    using B = CrossfaderBusAssignment;
    EXPECT_EQ(visible_stack_line(model, transports, base::LayerIndex(0), B::A),
              "XF A: Layer 1 60% a rather long c\u2026");
    EXPECT_EQ(visible_stack_line(model, transports, base::LayerIndex(0), B::B),
              "XF B: Layer 1 20% a rather long c\u2026");
    EXPECT_EQ(visible_stack_line(model, transports, base::LayerIndex(0), B::Through),
              "XF THRU: Layer 1 80% a rather long c\u2026");
    transports[1].clip_label = "Clip: b.mp4";
    EXPECT_EQ(visible_stack_line(model, transports, base::LayerIndex(1), B::Through),
              "XF THRU: Layer 2 100% b.mp4");
    // At the far end bus A gets 0.8 times 0, and a layer with no opacity left has no line.
    model.crossfader = 1.0f;
    EXPECT_EQ(visible_stack_line(model, transports, base::LayerIndex(0), B::A), std::nullopt);
    // Solo on the second layer hides the first one even on `Through`, where the crossfader has no
    // effect.
    model.solo_layer = base::LayerIndex(1);
    EXPECT_EQ(visible_stack_line(model, transports, base::LayerIndex(0), B::Through), std::nullopt);
    // Solo has to be cleared first; otherwise the next expectations would hold because of it and
    // not because of the bypass or the missing badge.
    model.solo_layer.reset();
    model.layers[2].bypassed = true;
    EXPECT_EQ(visible_stack_line(model, transports, base::LayerIndex(2), B::Through), std::nullopt);
    transports[3].live_badge = false;
    EXPECT_EQ(visible_stack_line(model, transports, base::LayerIndex(3), B::Through), std::nullopt);
    // The model has no layer at this index, so the result is empty rather than an error.
    EXPECT_EQ(visible_stack_line(model, transports, base::LayerIndex(7), B::Through), std::nullopt);
}

}  // namespace
}  // namespace vantrel::ui::views
