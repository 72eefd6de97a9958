/*
 * Exercises the live-sources tab by building a shell, setting its browser flags, rows and
 * discovery status, and searching the returned element tree for texts and buttons. The first test
 * walks through the states with no rows; the second checks which buttons a card offers and which
 * action each one dispatches. Layers are zero-based in the data and one-based in the labels, so
 * LayerIndex(1) reads as Layer 2 throughout.
 */
#include "ui/views/live_sources_view.h"

#include "ui/views/view_test_support.h"

namespace vantrel::ui::views {
namespace {

using namespace element;
using namespace testing;
namespace act = core::app::action;
using core::app::LiveInputSource;
using Status = values::LiveSourceDiscoveryStatus::Kind;

const auto CAM = LiveInputSource::camera("v4l2:/dev/v4l/by-path/platform-vivid.0-video-index0");

// The trailing 4 is the layer count that the clamping check at the end relies on.
view_model::IcedLiveInputEntryState row(LiveInputSource s,
                                        std::vector<base::LayerIndex> assigned = {}) {
    return {s, "Camera", s.text(), std::move(assigned), 4};
}

TEST(LiveSourcesView, ShowsWhyTheListIsEmpty) {
    auto shell = make_shell();
    auto& browser = shell->prototype.media_browser;
    // The flag outranks the discovery status: with it off, the panel must also leave out the
    // trademark notice that the enabled cases below require.
    browser.live_inputs_enabled = false;
    EXPECT_TRUE(has_text(live_inputs_view(*shell), "Live inputs unavailable"));
    EXPECT_FALSE(
        has_text(live_inputs_view(*shell), "NDI\u00ae is a registered trademark of Vizrt NDI AB."));

    browser.live_inputs_enabled = true;
    struct Case {
        values::LiveSourceDiscoveryStatus status;
        const char* title;
        const char* line;
    };
    // NotYet and FirstRunning must read the same, while Degraded has to show its own message as
    // the second line.
    const std::vector<Case> cases = {
        {{Status::NotYet, {}},
         "Searching for live sources\u2026",
         "Available senders appear here and can be played, banked, or dragged to a cell."},
        {{Status::FirstRunning, {}},
         "Searching for live sources\u2026",
         "Available senders appear here and can be played, banked, or dragged to a cell."},
        {{Status::Finished, {}},
         "No live sources found",
         "Discovery completed successfully; waiting for a sender to appear."},
        {{Status::Degraded, "Camera: camera source discovery failed: x"},
         "Live-source discovery failed \u2014 retrying",
         "Camera: camera source discovery failed: x"},
    };
    // The view is rebuilt after the status change, since an element tree built earlier would still
    // show the previous case.
    for (const auto& c : cases) {
        shell->ui.live_discovery.status = c.status;
        const auto view = live_inputs_view(*shell);
        EXPECT_TRUE(has_text(view, c.title)) << c.title;
        EXPECT_TRUE(has_text(view, c.line)) << c.title;
        EXPECT_TRUE(has_text(view, "NDI\u00ae is a registered trademark of Vizrt NDI AB."));
    }
}

TEST(LiveSourcesView, CardsPlayBankAndClearOnTheSelectedLayer) {
    auto shell = make_shell();
    auto& browser = shell->prototype.media_browser;
    browser.live_inputs_enabled = true;
    // Only the first row is assigned to the selected layer, so the expected labels hold one Clear
    // button, between the two Play and Bank pairs.
    browser.live_inputs = {row(CAM, {base::LayerIndex(1)}), row(LiveInputSource::ndi("Stage"))};
    shell->ui.live_discovery.status = {Status::Degraded, "NDI: runtime missing"};
    shell->ui.selected_target = base::LayerIndex(1);
    const auto view = live_inputs_view(*shell);
    EXPECT_TRUE(has_text(view, "Discovery degraded"));
    EXPECT_TRUE(has_text(view, "NDI: runtime missing"));
    EXPECT_TRUE(has_text(view, "L2 assigned"));
    EXPECT_EQ(button_labels(view),
              (std::vector<std::string>{"Play on Layer 2", "Bank to Layer 2", "Clear Layer 2",
                                        "Play on Layer 2", "Bank to Layer 2"}));

    const auto card = live_entry_view(browser.live_inputs[0], shell->ui.selected_target);
    EXPECT_EQ(action_of(find_button(card, "Play on Layer 2")->on_press),
              core::app::AppAction(act::LoadLiveInput{base::LayerIndex(1), CAM}));
    EXPECT_EQ(action_of(find_button(card, "Bank to Layer 2")->on_press),
              core::app::AppAction(act::AddLiveInputToLayerBank{base::LayerIndex(1), CAM}));
    // Clearing names just the layer, whereas playing and banking also carry the source.
    EXPECT_EQ(action_of(find_button(card, "Clear Layer 2")->on_press),
              core::app::AppAction(act::ClearLiveInput{base::LayerIndex(1)}));
    // A target past the row's layers is clamped to the last one.
    const auto clamped = live_entry_view(row(CAM), base::LayerIndex(9));
    // Index 9 with four layers becomes index 3, labelled Layer 4; the row has no assigned layers,
    // so no Clear button appears.
    EXPECT_EQ(button_labels(clamped),
              (std::vector<std::string>{"Play on Layer 4", "Bank to Layer 4"}));
}

}  // namespace
}  // namespace vantrel::ui::views
