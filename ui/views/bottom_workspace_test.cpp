/*
 * Checks what the output monitor and the source preview put into their element trees for a given
 * state. The stack test needs just a model and transport rows, while the panel tests start from
 * make_shell() and overwrite the few fields under test. The finished tree is then searched by id,
 * by text or by element type. Tables that need a shell build a fresh one for each row, so one case
 * cannot colour the next.
 */
#include "ui/views/bottom_workspace.h"

#include "ui/views/view_test_support.h"

namespace vantrel::ui::views {
namespace {

using namespace element;
using namespace testing;
using core::app::CrossfaderBusAssignment;

// The monitor asks whether a feed is present, so any non-null one will do; the fixed generation
// keeps the fake free of state.
struct FakeFeed : ImageFeed {
    uint64_t generation() const override { return 1; }
};

// Rows that all contribute: each is live and on the Through bus, which leaves it at 100% wherever
// the crossfader stands. The tests then spoil single conditions. Index 2 gets the clip name
// clip3.mov, matching its one-based title "Layer 3".
std::vector<view_model::IcedDeckTransportState> playing_rows(size_t n) {
    std::vector<view_model::IcedDeckTransportState> rows(n);
    for (size_t i = 0; i < n; ++i) {
        rows[i].layer_index = base::LayerIndex(i);
        rows[i].title = view_model::layer_title(base::LayerIndex(i));
        rows[i].live_badge = true;
        rows[i].crossfader_bus = CrossfaderBusAssignment::Through;
        rows[i].clip_label = "Clip: clip" + std::to_string(i + 1) + ".mov";
    }
    return rows;
}

TEST(VisibleStack, TopMostFirstAndOnlyContributors) {
    core::app::AppModel model;
    auto rows = playing_rows(4);
    EXPECT_EQ(output_monitor_visible_stack(model, rows),
              (std::vector<std::string>{
                  "TOP XF THRU: Layer 4 100% clip4.mov", "XF THRU: Layer 3 100% clip3.mov",
                  "XF THRU: Layer 2 100% clip2.mov", "XF THRU: Layer 1 100% clip1.mov"}));
    // Three layers drop out for three different reasons: bypass, zero opacity and a missing live
    // badge. Layer 4 stays, but on bus A with the crossfader at 0.25 it contributes 1 - 0.25 =
    // 75%. Its long clip name is cut to 15 characters plus an ellipsis.
    model.layers[0].bypassed = true;
    model.layers[1].uniforms.opacity = 0;
    rows[2].live_badge = false;
    rows[3].crossfader_bus = CrossfaderBusAssignment::A;
    model.crossfader = 0.25f;
    rows[3].clip_label = "Clip: a-very-long-clip-name-indeed.mov";
    EXPECT_EQ(output_monitor_visible_stack(model, rows),
              std::vector<std::string>{"TOP XF A: Layer 4 75% a-very-long-cli\u2026"});
    // Solo points at index 2, the row without a live badge. It shuts out layer 4 but does not
    // bring its own layer back, so nothing is left.
    model.solo_layer = base::LayerIndex(2);
    EXPECT_TRUE(output_monitor_visible_stack(model, rows).empty());
}

TEST(OutputMonitor, PictureByPauseFeedAndStack) {
    struct Case {
        const char* name;
        bool paused, feed, contributors;
        const char* expect_id;
        const char* label;
    };
    // The paused row has both a feed and contributors, so pause must win over them. The two idle
    // rows each take one of these away, and the label tells which one was missing.
    const Case cases[] = {
        {"paused", true, true, true, "program-preview-paused", "Preview paused"},
        {"nothing contributes", false, true, false, "program-preview-idle", "No visible layers"},
        {"no program to draw", false, false, true, "program-preview-idle",
         "Program preview unavailable"},
        {"program", false, true, true, "output-monitor-preview", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto shell = make_shell();
        shell->chrome.program_preview_paused = c.paused;
        if (c.feed) shell->chrome.program_preview = std::make_shared<FakeFeed>();
        shell->prototype.deck_transports = playing_rows(c.contributors ? 2 : 0);
        const Element panel = output_monitor_panel(*shell);
        EXPECT_TRUE(find_by_id(panel, c.expect_id).has_value());
        if (c.label) {
            EXPECT_TRUE(has_text(panel, c.label));
        }
        // A null label marks the row that shows the program. In the other rows the live image must
        // be absent from the tree, not merely covered.
        bool live = false;
        walk(panel, [&](const Element& e) { return live = e.as<LiveImage>() != nullptr; });
        EXPECT_EQ(live, !c.label) << "the program is built only when shown";
        const char* toggle = c.paused ? "Resume preview" : "Pause preview";
        // The same toggle message is sent in both states, so the button's label alone tells which
        // way it will go.
        const auto m = sent_as<values::message::ToggleSection>(find_button(panel, toggle));
        ASSERT_TRUE(m);
        EXPECT_EQ(m->section, uint32_t(values::ShellSection::ProgramPreview));
    }
}

TEST(OutputMonitor, HandleOverlayByOpenTab) {
    using values::LayerDockTab;
    struct Case {
        bool paused;
        LayerDockTab tab;
        bool mesh;
        const char* overlay;
    };
    // The mesh flag decides between the two warp editors: the Mesh tab needs it on, the CornerPin
    // tab needs it off. Masks loses its handles when the preview is paused, and Transform has
    // none.
    const Case cases[] = {
        {false, LayerDockTab::Masks, false, "mask-monitor-overlay"},
        {true, LayerDockTab::Masks, false, nullptr},
        {false, LayerDockTab::Mesh, true, "mesh-warp-overlay"},
        {false, LayerDockTab::Mesh, false, nullptr},
        {false, LayerDockTab::CornerPin, false, "warp-corner-overlay"},
        {false, LayerDockTab::CornerPin, true, nullptr},
        {false, LayerDockTab::Transform, false, nullptr},
    };
    const char* all[] = {"mask-monitor-overlay", "mesh-warp-overlay", "warp-corner-overlay"};
    for (const auto& c : cases) {
        auto shell = make_shell();
        shell->chrome.dock_tab = values::WorkspaceDockTab::Layer;
        shell->chrome.layer_tab = c.tab;
        shell->chrome.program_preview_paused = c.paused;
        view_model::IcedDeckWarpState warp;
        if (c.mesh) warp.mesh.enabled = true;
        shell->prototype.deck_warps = {warp};
        const Element panel = output_monitor_panel(*shell);
        // All three ids are looked up, so a second overlay showing beside the expected one fails
        // the case too.
        for (const char* id : all)
            EXPECT_EQ(find_by_id(panel, id).has_value(),
                      c.overlay && std::string_view(id) == c.overlay)
                << int(c.tab) << " " << id;
        if (!c.paused) {
            // The id belongs to a container around the stack. Two layers are there without
            // handles, and an open editor adds one more.
            auto preview = find_by_id(panel, "output-monitor-preview");
            const auto& stack = *preview->as<Container>()->child->as<Stack>();
            EXPECT_EQ(stack.layers.size(), c.overlay ? 3u : 2u)
                << "the overlay is always the third layer";
        }
    }
}

TEST(OutputMonitor, FitsTheCanvasWithZeroAsDefault) {
    struct Case {
        uint32_t w, h, ew, eh;
    };
    // Each side is treated on its own: 1280 x 0 becomes 1280 x 1080, not 1920 x 1080. A side above
    // 8192 is cut to 8192 while the other stays, so 20000 x 600 gives 8192 x 600 and a different
    // ratio.
    const Case cases[] = {
        {0, 0, 1920, 1080}, {1280, 0, 1280, 1080}, {20000, 600, 8192, 600}, {800, 600, 800, 600}};
    for (const auto& c : cases)
        EXPECT_EQ(output_monitor_aspect({c.w, c.h}), (std::pair{c.ew, c.eh})) << c.w << "x" << c.h;
    auto shell = make_shell();
    // The default has to reach the fitted element as well; a ratio of the raw sides would be 0 /
    // 0, which is not a number.
    shell->model.composition_canvas = {0, 0};
    bool found = false;
    walk(output_monitor_panel(*shell), [&](const Element& e) {
        if (auto* a = e.as<AspectFit>()) {
            EXPECT_FLOAT_EQ(a->aspect, 1920.0f / 1080.0f);
            EXPECT_EQ(a->max_height, 420);
            found = true;
        }
        return found;
    });
    EXPECT_TRUE(found);
}

TEST(SourcePreview, TextsForTheSelectedLayer) {
    auto shell = make_shell();
    shell->prototype.deck_previews.clear();
    EXPECT_TRUE(has_text(layer_preview_panel(*shell), "No selected-layer source preview"));

    // With no more than an index and a title the row stands for an empty layer, and the panel
    // names the layer in its hint.
    view_model::IcedDeckPreviewState row;
    row.layer_index = base::LayerIndex(0);
    row.title = "Layer 1";
    shell->prototype.deck_previews = {row};
    shell->prototype.deck_transports = playing_rows(1);
    shell->prototype.deck_transports[0].time_label = "--:--.--";
    Element panel = layer_preview_panel(*shell);
    for (const char* t :
         {"No source on Layer 1", "Choose media from Sources or drop a file", "Empty"})
        EXPECT_TRUE(has_text(panel, t)) << t;
    // The element is copied out of the tree because panel is assigned again below. Its fallback
    // must be the transport row's time label.
    std::optional<LiveText> time;
    walk(panel, [&](const Element& e) {
        if (auto* l = e.as<LiveText>()) time = *l;
        return time.has_value();
    });
    ASSERT_TRUE(time);
    EXPECT_EQ(time->fallback, "--:--.--");
    EXPECT_EQ(time->size, 12);

    // A failed source is still identified: the message, the clip name, the state and the full path
    // are shown together.
    row.source_state = view_model::LayerSourceState::Error;
    row.status_label = "Could not open clip";
    row.source = view_model::LayerSourceIdentity{"clip.mov", "/media/clip.mov"};
    shell->prototype.deck_previews = {row};
    panel = layer_preview_panel(*shell);
    for (const char* t : {"Could not open clip", "clip.mov", "Error", "/media/clip.mov"})
        EXPECT_TRUE(has_text(panel, t)) << t;
    EXPECT_TRUE(find_by_id(panel, "bottom-workspace-selected-column").has_value());
}

}  // namespace
}  // namespace vantrel::ui::views
