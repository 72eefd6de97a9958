/*
 * Fills a shell with hand-made clip, transport and mix data, builds the matrix at a chosen width,
 * then searches the resulting element tree by widget id, button label or text. A control is
 * checked by unwrapping the message stored in its handler and comparing it with the expected
 * action; a disabled control is one whose handler is unset. Clip cells are read from row
 * snapshots, so changed slots, drag or output state must be refreshed before building, while the
 * bus cards pick up transport and mix edits at the next build. Ids and indices count from zero,
 * the visible numbers from one. The last tests call the MIDI and label helpers directly, without a
 * shell.
 */
#include "ui/views/performance_matrix.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

#include "ui/values/message.h"
#include "ui/views/view_names.h"
#include "ui/views/view_test_support.h"

namespace vantrel::ui::views {
namespace {

using namespace element;
using base::LayerIndex;
using testing::action_of;
using testing::cell;
using testing::iced_of;
using testing::within;
using Badge = view_model::ClipSlotStatusBadge;

// The tone is passed as its underlying number, so the cases below depend on the numeric values of
// Badge::Tone, not on its names.
Badge badge(std::string label, uint8_t tone) {
    return {static_cast<Badge::Tone>(tone), std::move(label)};
}

// Compares whole strings: a label that merely contains the wanted text does not count, so the
// expected text must be complete, including any spaces at its ends.
bool has_text(const Element& root, std::string_view text) {
    const auto all = texts(root);
    return std::find(all.begin(), all.end(), text) != all.end();
}

// GoogleTest constructs a new fixture for each test, so shell edits do not carry over. `views` has
// to stay declared before `shell`, because the initializer of `shell` calls it, and members are
// initialized in declaration order.
struct MatrixFixture : ::testing::Test {
    testing::ShellForViews views;
    std::unique_ptr<shell::IcedShell> shell = views.build();

    // Replaces the complete slot list, a flat grid of eight slots per layer in which layer 1, slot
    // 2 is entry 8 + 2 = 10. Without the refresh the rows would keep their earlier snapshots and
    // the new slots would not reach the cells.
    void publish(std::vector<view_model::IcedClipSlotState> slots) {
        shell->prototype.clip_slots = std::move(slots);
        shell->refresh_lazy_view_snapshots();
    }
    // The default of 1920 lies above the 1610 limit for eight columns, so tests that give no width
    // see the one-line layout with 200 px rows.
    Element matrix(float width = 1920) { return performance_matrix_for_width(*shell, width); }
    // Narrows the search to one cell, since labels such as "Play" can occur in several cells and a
    // search from the root could find the wrong one.
    Element cell_card(const Element& root, size_t layer, size_t slot) {
        return within(
            root, "performance-clip-cell-" + std::to_string(layer) + "-" + std::to_string(slot));
    }
};

// Table test of one cell at layer 1, slot 2. It fixes which of several candidates wins the single
// status line, and checks that unlisted action buttons are absent as well as that listed ones are
// present.
TEST_F(MatrixFixture, EachKindOfCellShowsItsTitleStatusAndActions) {
    struct Case {
        const char* name;
        view_model::IcedClipSlotState slot;
        bool drag_hovers;
        const char* status;  // expected status word, "" for a blank line
        std::vector<const char*> actions;
        // Null skips the title check for that case.
        const char* title;
    };
    // The base that most cases copy and alter. Its 27-character title is expected as the first 19
    // characters plus an ellipsis, a cut that falls at the space before "Loop".
    auto media = cell(1, 2, "Skyline Night Drive Loop 4K");
    media.detail_label = "1920\u00d71080";
    auto active = media;
    active.is_active = true;
    active.status_badges = {badge("Live \u00b7 Layer 2", 1)};
    // Two badges compete for one line. The "Live" badge alone leaves the line blank, as the active
    // case shows, so here the queue badge is the one expected although it comes second in the
    // list.
    auto queued_elsewhere = media;
    queued_elsewhere.status_badges = {badge("Live \u00b7 Layer 2", 1),
                                      badge("Queued \u00b7 Layer 3", 2)};
    // "Missing" is expected on the status line ahead of "Preloaded", and it also adds the Relink
    // button. Under a drag the same cell shows "Drop here" instead but keeps all three buttons.
    auto missing = media;
    missing.status_badges = {badge("Missing", 3), badge("Preloaded", 0)};
    auto sequence = media;
    sequence.status_badges = {badge("Sequence \u00b7 3 clips", 0)};
    auto live = cell(1, 2, "STUDIO");
    live.is_live = true;
    live.is_active = true;
    live.detail_label = "LIVE";
    live.status_badges = {badge("Live \u00b7 Layer 2", 1)};
    // The trailing "p" stops this from being a bare resolution, so it is shown, with its outer
    // spaces untouched. The next case, " 1280x720 ", does count as one despite its spaces and
    // leaves the line blank.
    auto detail = media;
    detail.detail_label = " 1920\u00d71080p ";
    auto spaced_resolution = media;
    spaced_resolution.detail_label = " 1280x720 ";
    // Keeps the resolution detail of the base, which is not shown, so the line is free for the
    // name of the prepared format.
    auto prepared = media;
    prepared.media_prep = base::MediaPrepMetadata::probed(base::MediaPrepKind::HapQ);
    // A badge on a slot without a clip: the status line has to stay blank, so the presence of a
    // badge alone is not enough to show it.
    auto empty_beside_queued = cell(1, 2, "");
    empty_beside_queued.status_badges = {badge("Queued \u00b7 Layer 3", 2)};
    const Case cases[] = {
        {"empty", cell(1, 2, ""), false, "", {}, nullptr},
        {"empty beside another layer's queued cell", empty_beside_queued, false, "", {}, nullptr},
        {"empty under a drag", cell(1, 2, ""), true, "Drop here", {}, nullptr},
        {"media", media, false, "", {"Play", "Clear"}, "Skyline Night Drive\u2026"},
        {"active", active, false, "", {"Play", "Clear"}, "Skyline Night Drive\u2026"},
        {"queued elsewhere",
         queued_elsewhere,
         false,
         "Queued \u00b7 Layer 3",
         {"Play", "Clear"},
         nullptr},
        {"missing", missing, false, "Missing", {"Relink", "Play", "Clear"}, nullptr},
        {"sequence", sequence, false, "Sequence \u00b7 3 clips", {"Play", "Clear"}, nullptr},
        {"live playing", live, false, "", {"Play", "Clear"}, "STUDIO"},
        {"detail", detail, false, " 1920\u00d71080p ", {"Play", "Clear"}, nullptr},
        {"bare resolution", spaced_resolution, false, "", {"Play", "Clear"}, nullptr},
        {"prepared", prepared, false, "HAP Q", {"Play", "Clear"}, nullptr},
        {"drop hover", missing, true, "Drop here", {"Relink", "Play", "Clear"}, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new grid for each case keeps the slot of the previous case from remaining in place.
        auto grid = testing::empty_grid();
        grid[8 + 2] = c.slot;
        // The drag is set or cleared before publish() so that the refresh inside it already sees
        // the hovered cell.
        if (c.drag_hovers)
            shell->library_drag =
                shell::ShellLibraryDrag{std::pair{LayerIndex(1), act::SlotIndex(2)}};
        else
            shell->library_drag.reset();
        publish(grid);
        const Element card = cell_card(matrix(), 1, 2);
        ASSERT_FALSE(card.is_empty());
        // The status line sits in its 16 px box, after the clip number chip.
        std::optional<std::string> status;
        // Recognizes the status box by its height alone, so another 16 px container placed earlier
        // in the card would be taken for it. Returning false lets the walk go on.
        walk(card, [&](const Element& e) {
            const auto* box = e.as<Container>();
            if (!box || box->height != fixed(16)) return false;
            const auto t = texts(e);
            // An empty box is recorded as "", which keeps a blank status line distinct from a box
            // that was not found; the latter leaves the optional unset and fails the assertion
            // below.
            status = t.empty() ? std::string() : t.front();
            return true;
        });
        ASSERT_TRUE(status);
        EXPECT_EQ(*status, c.status);
        // The chip counts from one and has two digits, so slot 2 reads "03".
        EXPECT_TRUE(has_text(card, "03"));
        if (c.title) {
            EXPECT_TRUE(has_text(card, c.title));
        }
        // Goes through the three possible labels rather than the expected ones, so that an extra
        // button fails the case too. For an empty cell none of them may be found.
        for (const char* label : {"Relink", "Play", "Clear"}) {
            const bool expected =
                std::find_if(c.actions.begin(), c.actions.end(), [&](const char* a) {
                    // Wrapping one side in a string_view compares the characters; two plain `const
                    // char*` values would be compared by address.
                    return std::string_view(a) == label;
                }) != c.actions.end();
            EXPECT_EQ(find_button(card, label).has_value(), expected) << label;
        }
        if (auto play = find_button(card, "Play")) {
            EXPECT_EQ(action_of(play->on_press),
                      act::AppAction(act::TriggerClipSlot{LayerIndex(1), act::SlotIndex(2)}));
        }
        if (auto clear = find_button(card, "Clear")) {
            EXPECT_EQ(action_of(clear->on_press),
                      act::AppAction(act::ClearClipCell{LayerIndex(1), act::SlotIndex(2)}));
        }
    }
}

// Uses an empty cell, so selecting the layer is shown not to depend on a clip. The enter and exit
// handlers exist only while a library drag is held by the shell.
TEST_F(MatrixFixture, CellCardSelectsTheLayerAndReportsDragHoverOnlyDuringADrag) {
    auto grid = testing::empty_grid();
    publish(grid);
    // Returns a copy of the mouse area because the callers pass a temporary tree, which is gone by
    // the time the handlers are examined.
    auto area_of = [&](const Element& root) -> std::optional<MouseArea> {
        std::optional<MouseArea> found;
        walk(root, [&](const Element& e) {
            const auto* a = e.as<MouseArea>();
            if (!a || a->content->id() != "performance-clip-cell-3-5") return false;
            found = *a;
            return true;
        });
        return found;
    };
    auto idle = area_of(matrix());
    ASSERT_TRUE(idle);
    EXPECT_EQ(action_of(idle->on_press),
              act::AppAction(act::SelectPerformanceTargetLayer{LayerIndex(3)}));
    EXPECT_FALSE(idle->on_enter);
    EXPECT_FALSE(idle->on_exit);
    // A drag constructed without a cell is enough to attach the handlers, which is needed because
    // the first hover has yet to be reported.
    shell->library_drag = shell::ShellLibraryDrag{};
    shell->refresh_lazy_view_snapshots();
    auto dragging = area_of(matrix());
    ASSERT_TRUE(dragging && dragging->on_enter && dragging->on_exit);
    const auto* entered =
        std::get_if<values::message::LibraryClipCellDragEntered>(iced_of(dragging->on_enter));
    ASSERT_TRUE(entered);
    // The target combines the cell's layer and slot with the viewed scene, here scene 0.
    EXPECT_EQ(entered->cell,
              (values::ClipCellTarget{LayerIndex(3), act::SceneIndex(0), act::SlotIndex(5)}));
    EXPECT_TRUE(std::holds_alternative<values::message::LibraryClipCellDragExited>(
        *iced_of(dragging->on_exit)));
}

// Checks that Relink stays visible with its handler removed while the output is enabled, rather
// than disappearing from the card.
TEST_F(MatrixFixture, RelinkIsInertWhileTheOutputIsLive) {
    auto grid = testing::empty_grid();
    grid[3].label = "gone";
    grid[3].has_clip = true;
    grid[3].status_badges = {badge("Missing", 3)};
    // A scene other than 0, chosen before publish(), shows that the browse message carries the
    // viewed scene: entry 3 of the grid becomes layer 0, scene 2, slot 3.
    shell->ui.active_scene = core::app::SceneIndex(2);
    publish(grid);
    auto relink = find_button(cell_card(matrix(), 0, 3), "Relink");
    ASSERT_TRUE(relink);
    const auto* browse =
        std::get_if<values::message::BrowseClipSlotRelink>(iced_of(relink->on_press));
    ASSERT_TRUE(browse);
    EXPECT_EQ(browse->cell,
              (values::ClipCellTarget{LayerIndex(0), act::SceneIndex(2), act::SlotIndex(3)}));
    shell->ui.output.enabled = true;
    // Whether Relink can be pressed is part of the row snapshot, so enabling the output needs a
    // refresh before the rebuilt card can show it.
    shell->refresh_lazy_view_snapshots();
    relink = find_button(cell_card(matrix(), 0, 3), "Relink");
    ASSERT_TRUE(relink);
    EXPECT_FALSE(relink->on_press);
}

// The move buttons of a cell or a column: the button whose icon carries `id`.
std::optional<Button> button_around(const Element& root, std::string_view id) {
    std::optional<Button> found;
    walk(root, [&](const Element& e) {
        const auto* b = e.as<Button>();
        // Icon buttons are found by the id of the icon inside them, as they may have no label to
        // search for.
        if (!b || !find_by_id(*b->content, id)) return false;
        found = *b;
        return true;
    });
    return found;
}

// Covers both ends and a middle slot in both width classes. The slots next to the clips are empty,
// so a move into an empty slot has to be offered as well.
TEST_F(MatrixFixture, ReorderButtonsMoveWithinTheRowAndStopAtTheEnds) {
    auto grid = testing::empty_grid();
    // 16 + k is layer 2, since 2 * 8 = 16; the three clips go to slots 0, 4 and 7.
    for (size_t k : {0, 4, 7}) grid[16 + k] = cell(2, k, "clip");
    shell->ui.active_scene = core::app::SceneIndex(1);
    publish(grid);
    // 1920 gives the one-line action layout and 1200 the stacked one; the buttons must have the
    // same ids and actions in both.
    for (float width : {1920.0f, 1200.0f}) {
        const Element root = matrix(width);
        struct Case {
            size_t slot;
            bool left;
            // No value means there is no neighbour on that side: the button must still be drawn,
            // but without a handler. Slot 4, for example, goes to 3 or 5, while slot 0 has no left
            // move and slot 7 no right move.
            std::optional<size_t> to;
        } cases[] = {{0, true, std::nullopt}, {0, false, 1}, {4, true, 3},
                     {4, false, 5},           {7, true, 6},  {7, false, std::nullopt}};
        for (const auto& c : cases) {
            const std::string id = "performance-clip-move-" +
                                   std::string(c.left ? "left" : "right") + "-icon-2-" +
                                   std::to_string(c.slot);
            auto b = button_around(root, id);
            ASSERT_TRUE(b) << id << " at " << width;
            if (!c.to) {
                EXPECT_FALSE(b->on_press) << id;
                continue;
            }
            EXPECT_EQ(action_of(b->on_press), act::AppAction(act::MoveClipCell{
                                                  LayerIndex(2), act::SceneIndex(1),
                                                  act::SlotIndex(c.slot), act::SlotIndex(*c.to)}))
                << id;
        }
    }
}

// Puts layer 1 into a known state and checks that the toggles ask for the opposite of it: solo on
// sends false, the selected Beat button sends Immediate, and bus B goes on to Through.
TEST_F(MatrixFixture, BusCardControlsSendTheirActions) {
    publish(testing::empty_grid());
    // Without mix data the readouts show placeholders.
    shell->prototype.deck_mix_fx.clear();
    // A reference into the shell's transports, edited after publish(). No second refresh is
    // needed, because the bus card is built from this state and not from the cells' snapshot.
    auto& t = shell->prototype.deck_transports[1];
    t.play_pause_button_label = "Pause";
    t.soloed = true;
    t.crossfader_bus = act::CrossfaderBusAssignment::B;
    // The launch mode is held by the layer model, not by the transport. NextBeat makes Beat the
    // selected choice, so pressing it clears the quantizing while Bar switches straight to
    // NextBar.
    shell->model.layers[1].clip_launch_mode = act::ClipLaunchMode::NextBeat;
    const Element bus = within(matrix(), "performance-layer-bus-1");
    ASSERT_FALSE(bus.is_empty());
    const LayerIndex L(1);
    using M = act::ClipLaunchMode;
    struct Case {
        const char* what;
        // The lookups run while the array is being initialized and store copies. A button that was
        // not found stays empty and is reported under its `what` text in the loop.
        std::optional<Button> button;
        act::AppAction action;
    } cases[] = {
        {"pause", button_around(bus, "performance-layer-pause-icon-1"), act::PauseLayer{L}},
        {"restart", button_around(bus, "performance-layer-reset-icon-1"), act::RestartLayer{L}},
        {"loop", button_around(bus, "performance-layer-loop-icon-1"),
         act::SetLayerLoopEnabled{L, false}},
        {"beat selected turns quantizing off",
         find_button(within(bus, "performance-layer-launch-1-beat"), "Beat"),
         act::SetLayerClipLaunchMode{L, M::Immediate}},
        {"bar", find_button(within(bus, "performance-layer-launch-1-bar"), "Bar"),
         act::SetLayerClipLaunchMode{L, M::NextBar}},
        {"solo off", find_button(within(bus, "performance-layer-solo-toggle-1"), "Solo"),
         act::SetLayerSoloed{L, false}},
        {"bypass on", find_button(bus, "BYP"), act::SetLayerBypassed{L, true}},
        {"bus B to none", find_button(bus, "Crossfader B"),
         act::SetLayerCrossfaderBus{L, act::CrossfaderBusAssignment::Through}},
    };
    for (const auto& c : cases) {
        ASSERT_TRUE(c.button) << c.what;
        EXPECT_EQ(action_of(c.button->on_press), c.action) << c.what;
    }
    EXPECT_TRUE(has_text(bus, "LAYER 2"));
    const auto bus_texts = texts(bus);
    // One placeholder stands for the opacity and one for the blend mode; an exact count also
    // catches a third readout falling back to it.
    EXPECT_EQ(std::count(bus_texts.begin(), bus_texts.end(), "--"), 2);
    // With mix data the readouts show the opacity (clamped) and the blend label.
    view_model::IcedDeckMixFxState mix;
    // The new entry will be the only one in the list, at position 0, yet it belongs to layer 1, so
    // it has to be matched by this index and not by its position.
    mix.layer_index = L;
    mix.title = "Layer 2";
    // Above full opacity on purpose: the readout must clamp 1.4 to 1.0 and show "100%", not
    // "140%".
    mix.opacity = 1.4f;
    mix.blend_mode = act::BlendMode::LumaKey;
    shell->prototype.deck_mix_fx.push_back(mix);
    const Element mixed = within(matrix(), "performance-layer-bus-1");
    EXPECT_TRUE(has_text(mixed, "100%"));
    EXPECT_TRUE(has_text(mixed, "Luma Key"));
}

// A label other than "Pause" makes the button send PlayLayer, and an unusual one such as "Connect"
// is shown as text. Loop loses its handler while autopilot advances at the clip's end, even though
// looping is enabled.
TEST_F(MatrixFixture, PlayButtonFollowsTheTransportLabelAndTheLoopWaitsForAutopilot) {
    publish(testing::empty_grid());
    auto& t = shell->prototype.deck_transports[0];
    t.play_pause_button_label = "Connect";
    t.loop_enabled = true;
    t.autopilot = {act::AutopilotOrder::Next, act::AutopilotAfter::ClipEnd};
    const Element bus = within(matrix(), "performance-layer-bus-0");
    auto connect = find_button(bus, "Connect");
    ASSERT_TRUE(connect);
    EXPECT_EQ(action_of(connect->on_press), act::AppAction(act::PlayLayer{LayerIndex(0)}));
    auto loop = button_around(bus, "performance-layer-loop-icon-0");
    ASSERT_TRUE(loop);
    EXPECT_FALSE(loop->on_press);
    EXPECT_TRUE(
        has_text(bus, "Autopilot plays each clip to its end, so Loop waits until it is off."));
    EXPECT_TRUE(has_text(bus, "Auto"));
    // Transport controls are drawn but inert when the media cannot play.
    t.video_playback_supported = false;
    // With the ordinary label the button is found by its play icon again, so the check below
    // concerns the missing handler and not a changed appearance.
    t.play_pause_button_label = "Play";
    const Element inert = within(matrix(), "performance-layer-bus-0");
    auto play = button_around(inert, "performance-layer-play-icon-0");
    ASSERT_TRUE(play);
    EXPECT_FALSE(play->on_press);
}

// The button is labelled with the current assignment and sends the next one, so each step needs
// both the state and its successor.
TEST_F(MatrixFixture, CrossfaderButtonCyclesABNone) {
    publish(testing::empty_grid());
    using B = act::CrossfaderBusAssignment;
    const std::pair<B, const char*> order[] = {
        {B::A, "Crossfader A"}, {B::B, "Crossfader B"}, {B::Through, "No crossfader"}};
    for (size_t i = 0; i < 3; ++i) {
        shell->prototype.deck_transports[2].crossfader_bus = order[i].first;
        auto b = find_button(within(matrix(), "performance-layer-bus-2"), order[i].second);
        ASSERT_TRUE(b) << order[i].second;
        // The modulo closes the cycle: for i = 2, (2 + 1) % 3 = 0, so "No crossfader" leads back
        // to A.
        EXPECT_EQ(action_of(b->on_press), act::AppAction(act::SetLayerCrossfaderBus{
                                              LayerIndex(2), order[(i + 1) % 3].first}));
    }
}

// The limit is the bus width plus eight column widths, 170 + 8 * 180 = 1610, with no spacing
// counted. Exactly 1610 still fits on one line, and a NaN width is expected to give the unstacked
// layout too.
TEST_F(MatrixFixture, HeaderStacksBelow1610AndLaunchesColumns) {
    publish(testing::empty_grid());
    struct Case {
        float width;
        bool stacked;
        float row_height;
    } cases[] = {{1609, true, 232}, {1610, false, 200}, {std::nanf(""), false, 200}};
    for (const auto& c : cases) {
        EXPECT_EQ(performance_matrix_header_is_stacked(8, c.width), c.stacked) << c.width;
        const Element root = matrix(c.width);
        auto bus = find_by_id(root, "performance-layer-bus-0");
        ASSERT_TRUE(bus);
        // The row height has to follow the same width limit as the header, otherwise the cards
        // would not match the layout of their cells' actions.
        EXPECT_EQ(bus->as<Container>()->height, fixed(c.row_height)) << c.width;
    }
    const Element root = matrix(1920);
    for (size_t column = 0; column < 8; ++column) {
        auto launch = find_button(root, fmt::format("Launch {:02}", column + 1));
        ASSERT_TRUE(launch) << column;
        EXPECT_EQ(action_of(launch->on_press),
                  act::AppAction(act::TriggerClipColumn{act::SlotIndex(column)}));
    }
    auto first_left = button_around(root, "performance-column-move-left-icon-0");
    auto last_right = button_around(root, "performance-column-move-right-icon-7");
    auto right_3 = button_around(root, "performance-column-move-right-icon-3");
    ASSERT_TRUE(first_left && last_right && right_3);
    EXPECT_FALSE(first_left->on_press);
    EXPECT_FALSE(last_right->on_press);
    // Moving a column exchanges a scene slot, not one layer's cell, so the action names a scene
    // and slot on both sides and no layer.
    EXPECT_EQ(action_of(right_3->on_press),
              act::AppAction(act::MoveClipSlot{act::SceneIndex(0), act::SlotIndex(3),
                                               act::SceneIndex(0), act::SlotIndex(4)}));
    EXPECT_TRUE(has_text(root, "Move column 01 left (all layers)"));
    EXPECT_TRUE(has_text(root, "SCENE 1"));
}

// Scene 4 has no slots to show. The corner label still names it as "SCENE 5", while launches,
// cells and column moves have nothing to refer to.
TEST_F(MatrixFixture, NoViewedSceneGivesTheCornerOnlyAndEmptyRows) {
    shell->ui.active_scene = core::app::SceneIndex(4);
    publish(testing::empty_grid());
    for (const auto& row : shell->matrix_rows) {
        EXPECT_TRUE(row.value().cells.empty());
        EXPECT_EQ(row.value().slot_count, 0u);
    }
    const Element root = matrix(800);
    EXPECT_TRUE(has_text(root, "SCENE 5"));
    EXPECT_FALSE(find_button(root, "Launch 01"));
    EXPECT_FALSE(find_by_id(root, "performance-clip-cell-0-0"));
    // Zero slots count as unstacked even at 100 px, less than the 170 px bus alone, so the width
    // comparison by itself does not decide this case.
    EXPECT_FALSE(performance_matrix_header_is_stacked(0, 100));
}

// The ids are gathered in the order the walk meets them, which follows the order of the rows. The
// callback returns false throughout so that the walk reaches the last row.
TEST_F(MatrixFixture, RowsRunFromTheLastLayerDown) {
    publish(testing::empty_grid());
    const Element root = matrix();
    std::vector<std::string> order;
    walk(root, [&](const Element& e) {
        if (e.id().starts_with("performance-layer-bus-")) order.push_back(e.id());
        return false;
    });
    EXPECT_EQ(order,
              (std::vector<std::string>{"performance-layer-bus-3", "performance-layer-bus-2",
                                        "performance-layer-bus-1", "performance-layer-bus-0"}));
}

// Collects the keys of the lazy elements in drawing order without building their contents. It
// descends through columns, rows, containers and mouse areas only, so a lazy wrapped in another
// element type would not be listed.
std::vector<uint64_t> lazy_keys(const Element& root) {
    std::vector<uint64_t> keys;
    // The lambda calls itself for the children, which is why it is held in a named std::function
    // captured by reference.
    std::function<void(const Element&)> visit = [&](const Element& e) {
        if (const auto* lazy = e.as<Lazy>()) {
            keys.push_back(lazy->key);
            return;
        }
        if (const auto* c = e.as<Column>())
            for (const auto& child : c->children) visit(child);
        if (const auto* r = e.as<Row>())
            for (const auto& child : r->children) visit(child);
        if (const auto* k = e.as<Container>()) visit(*k->child);
        if (const auto* m = e.as<MouseArea>()) visit(*m->content);
    };
    visit(root);
    return keys;
}

// Guards the reuse of unchanged rows: a key that changes too often rebuilds cells needlessly, and
// one that fails to change leaves old cells on screen.
TEST_F(MatrixFixture, OnlyTheChangedRowGetsANewCellsKey) {
    auto grid = testing::empty_grid();
    publish(grid);
    const auto before = lazy_keys(matrix());
    // Makes the fixed indices below valid and confirms that one lazy was found per layer.
    ASSERT_EQ(before.size(), 4u);
    grid[8 + 4] = cell(1, 4, "new clip");
    publish(grid);
    const auto after = lazy_keys(matrix());
    // Rows are drawn last layer first: layer 1 is the third.
    EXPECT_EQ(after[0], before[0]);
    EXPECT_EQ(after[1], before[1]);
    // Entry 8 + 4 belongs to layer 1, and with four rows drawn from layer 3 down its key is at
    // position 3 - 1 = 2.
    EXPECT_NE(after[2], before[2]);
    EXPECT_EQ(after[3], before[3]);
    // Publishing an equal grid must leave the row versions alone, so the comparison is by content
    // and not by the act of publishing.
    publish(grid);
    EXPECT_EQ(lazy_keys(matrix()), after);
    // The assignment mode and the width class change every row's key.
    shell->midi_assignment_mode = true;
    // No refresh precedes this build: the assignment mode and the width enter the key when the
    // matrix is built, on top of the row's version.
    const auto midi = lazy_keys(matrix());
    const auto narrow = lazy_keys(matrix(1200));
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_NE(midi[i], after[i]);
        // Compared with `midi` and not with `after`, because the assignment mode is still on and
        // only the width differs between these two.
        EXPECT_NE(narrow[i], midi[i]);
    }
}

// The window uploads a picture again whenever an image element's data changes,
// so a cell's thumbnail must reach it as the same data until its pixels change.
TEST_F(MatrixFixture, ACellThumbnailIsUploadedOnceUntilItsPixelsChange) {
    // Writes to the runtime's clip scenes instead of the prototype, so that the thumbnail passes
    // through the full rebuild on its way to the cell.
    auto& slot = *shell->ui.clip_scenes.slot_mut(
        {core::app::SceneIndex(shell->ui.active_scene.get()), core::app::SlotIndex(2)});
    slot.ensure_layer_capacity(LayerIndex(1));
    slot.set_layer_media_path_and_optional_reference(LayerIndex(1), "/show/a.mp4", std::nullopt);
    const auto picture = [](uint8_t shade) {
        // Four bytes for each of 2 * 2 pixels make 16. Every call allocates a new buffer, so two
        // pictures of the same shade have equal contents at different addresses.
        return core::app::UiImage{std::make_shared<const std::vector<uint8_t>>(16, shade), 2, 2};
    };
    slot.set_layer_thumbnail(LayerIndex(1), picture(40));
    // Rebuilds the views from the runtime and returns the image data the cell refers to, or null
    // if it draws no image. The shared pointer keeps the data alive after the temporary tree is
    // gone.
    const auto shown = [&] {
        shell->rebuild_from_runtime_at(1.0f / 60.0f, base::Instant::now());
        std::shared_ptr<const ImageData> data;
        walk(cell_card(matrix(), 1, 2), [&](const Element& e) {
            const auto* image = e.as<Image>();
            if (image) data = image->data;
            return image != nullptr;
        });
        return data;
    };
    const auto first = shown();
    ASSERT_TRUE(first) << "the cell shows its thumbnail";
    EXPECT_EQ(first->rgba, *picture(40).pixels);
    // Equal pixels in another buffer, and rebuilds with nothing new, keep the upload.
    slot.set_layer_thumbnail(LayerIndex(1), picture(40));
    // Compares the pointers, not the pixels: the same ImageData object has to come back. Holding
    // `first` also keeps its address from being reused, so the later inequality is meaningful.
    EXPECT_EQ(shown(), first);
    EXPECT_EQ(shown(), first);
    slot.set_layer_thumbnail(LayerIndex(1), picture(90));
    const auto changed = shown();
    ASSERT_TRUE(changed);
    EXPECT_NE(changed, first);
    EXPECT_EQ(changed->rgba, *picture(90).pixels);
    slot.set_layer_thumbnail(LayerIndex(1), std::nullopt);
    EXPECT_FALSE(shown()) << "a cell without a thumbnail draws none";
}

// The cells' layout is reused under the revision the row's key names, and
// counted under the matrix rows' keys, not another region's.
TEST_F(MatrixFixture, EachRowsCellsSitInACachedLayoutUnderTheirKey) {
    publish(testing::empty_grid());
    for (float width : {1920.0f, 1200.0f}) {
        // Counted because the checks inside the callback would pass unnoticed if the walk found no
        // lazy element at all.
        size_t rows = 0;
        walk(matrix(width), [&](const Element& e) {
            const auto* lazy = e.as<Lazy>();
            if (!lazy) return false;
            ++rows;
            // Runs the lazy's builder by hand, as the cached layout is the outermost element it
            // produces.
            const Element built = lazy->build();
            const auto* cached = built.as<CachedLayout>();
            if (!cached) {
                // The ASSERT macros of GoogleTest return without a value and so cannot be used in
                // a lambda that returns bool; this records the failure and the return below avoids
                // the null pointer.
                ADD_FAILURE() << "cells built without a cached layout";
                return true;
            }
            // If the two differed, the layout could be reused for cells that were rebuilt, or
            // computed again for cells that were not.
            EXPECT_EQ(cached->revision, lazy->key);
            EXPECT_EQ(cached->hit_key, "frame.layout_cache.performance_matrix_rows.hit");
            EXPECT_EQ(cached->miss_key, "frame.layout_cache.performance_matrix_rows.miss");
            const auto* cells = cached->content->as<Row>();
            EXPECT_TRUE(cells && cells->children.size() == 8) << width;
            return false;
        });
        EXPECT_EQ(rows, 4u) << width;
    }
}

// Goes through the combinations of mode and mapping: outside the mode an unmapped target gives
// nothing and a mapped one only its text; inside it Assign is offered in both unmapped and mapped
// rows, Unmap only for the mapped one.
TEST(MatrixMidiControls, AssignAndUnmapAppearInAssignmentModeOnly) {
    const auto target = core::app::ControlTarget::clip_slot_trigger(LayerIndex(1), 3);
    EXPECT_FALSE(midi_assignment_target_row(target, {"M", false, false}, false));
    auto mapped_outside = midi_assignment_target_row(target, {"CC7", false, true}, false);
    ASSERT_TRUE(mapped_outside);
    EXPECT_EQ(texts(*mapped_outside), std::vector<std::string>{"MIDI CC7"});

    auto unmapped = midi_assignment_target_row(target, {"M", true, false}, true);
    ASSERT_TRUE(unmapped);
    // The "M" of the mark is not shown here: for an unmapped target the row states that instead of
    // its label.
    EXPECT_TRUE(has_text(*unmapped, "MIDI unmapped"));
    EXPECT_FALSE(find_button(*unmapped, "Unmap"));
    auto assign = find_button(*unmapped, "Assign");
    ASSERT_TRUE(assign);
    const auto* selected =
        std::get_if<values::message::MidiAssignmentTargetSelected>(iced_of(assign->on_press));
    ASSERT_TRUE(selected);
    EXPECT_EQ(selected->target, target);
    EXPECT_TRUE(find_by_id(*unmapped, midi_assign_id(target)));

    auto mapped = midi_assignment_target_row(target, {"N36", false, true}, true);
    ASSERT_TRUE(mapped);
    auto unmap = find_button(*mapped, "Unmap");
    ASSERT_TRUE(unmap);
    EXPECT_EQ(action_of(unmap->on_press), act::AppAction(act::UnmapMidiTarget{target}));
    EXPECT_TRUE(has_text(*mapped, "MIDI N36"));

    // Ids tell targets apart.
    EXPECT_NE(midi_assign_id(target),
              midi_assign_id(core::app::ControlTarget::clip_slot_trigger(LayerIndex(3), 1)));
    // Spells out the id format for a scene trigger: the kind of target is part of the id, so equal
    // numbers under different kinds stay apart.
    EXPECT_EQ(midi_assign_id(core::app::ControlTarget::clip_scene_trigger(2)),
              "midi-assign-clip-scene-trigger-2");
}

// The time rail draws the layer's transport slot: the readout and the
// scrubber move with playback while the built row stays as it is.
TEST_F(MatrixFixture, TheTimeRailFollowsTheTransportSlotWithoutARebuild) {
    publish(testing::empty_grid());
    auto& t = shell->prototype.deck_transports[0];
    t.video_playback_supported = true;
    t.time_label = "00:01.50 / 00:04.00";
    t.scrub_position_seconds = 1.5;
    t.scrub_duration_seconds = 4.0;
    // Playback positions reach the rail through this slot. It is published with the same 1.5 s of
    // 4 s as the transport, so the built row and the live readout start in agreement.
    auto& slot = *shell->transport_slots[0];
    slot.publish(
        {.position = base::Duration::from_millis(1500), .duration = base::Duration::from_secs(4)});
    // Has to stay a named variable, since `time` and `scrub` point into this tree until the end of
    // the test.
    const Element built = matrix();
    const LiveText* time = nullptr;
    const Slider* scrub = nullptr;
    walk(built, [&](const Element& e) {
        if (const auto* l = e.as<LiveText>(); l && l->fallback == "TIME 00:01.50 / 00:04.00")
            time = l;
        // The scrubber is told from other sliders by its maximum, which equals the 4 second
        // duration.
        if (const auto* s = e.as<Slider>(); s && s->max == 4.0f) scrub = s;
        return false;
    });
    ASSERT_NE(time, nullptr);
    ASSERT_NE(scrub, nullptr);
    ASSERT_TRUE(time->live && scrub->follow);
    EXPECT_EQ(time->live(), "TIME 00:01.50 / 00:04.00");
    // Only the slot changes, with no new matrix(): the callbacks in the old tree must read it when
    // called, so 2250 ms becomes "00:02.25" and 2.25 on the slider.
    slot.publish(
        {.position = base::Duration::from_millis(2250), .duration = base::Duration::from_secs(4)});
    EXPECT_EQ(time->live(), "TIME 00:02.25 / 00:04.00");
    EXPECT_FLOAT_EQ(*scrub->follow(), 2.25f);
}

// The resolution cases probe the split at the first separator: "640x480x2" leaves "480x2" on the
// right, which is not a run of digits, and "x720" or "1280x" leaves one side empty. Spaces around
// the whole text are ignored.
TEST(MatrixLabels, DetailResolutionAndTimeRail) {
    struct Case {
        const char* detail;
        bool resolution;
    } cases[] = {{"1920\u00d71080", true},
                 {" 1280x720 ", true},
                 {"1920\u00d71080p", false},
                 {"4K", false},
                 {"x720", false},
                 {"1280x", false},
                 {"12a0x720", false},
                 {"640x480x2", false}};
    for (const auto& c : cases)
        EXPECT_EQ(clip_cell_detail_is_resolution(c.detail), c.resolution) << c.detail;
    EXPECT_EQ(time_rail_label("--:--.--"), "");
    EXPECT_EQ(time_rail_label("00:12.50 / 01:00.00"), "TIME 00:12.50 / 01:00.00");
    // The row version is scaled by 512 and the layout flags are added below it, here 2 for the
    // assignment mode, giving 1538. Flags must total less than 512, or two versions could share a
    // revision.
    EXPECT_EQ(matrix_row_layout_revision(3, true, false), 3u * 512 + 2);
}

}  // namespace
}  // namespace vantrel::ui::views
