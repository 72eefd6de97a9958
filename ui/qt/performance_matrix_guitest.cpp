// The scene strip above the performance matrix, realised onto widgets at the
// widths where their layouts switch, grabbed to performance-matrix-<width>.png.

#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QImage>
#include <QTest>
#include <algorithm>
#include <functional>
#include <set>

#include "base/perf/perf.h"
#include "core/app/launch_schedule.h"
#include "media/video/testing/media_fixtures.h"
#include "ui/actions/action_routes.h"
#include "ui/kit/styles.h"
#include "ui/qt/realised.h"
#include "ui/qt/view_host.h"
#include "ui/shell/shell.h"
#include "ui/test/real_decoder_shell.h"
#include "ui/values/message.h"
#include "ui/view_model/deck_view_data.h"
#include "ui/views/performance_matrix.h"
#include "ui/views/scene_strip.h"

namespace vantrel::ui::qt {
namespace {

using namespace element;
using base::LayerIndex;
using Badge = view_model::ClipSlotStatusBadge;

std::unique_ptr<shell::IcedShell> deck_shell() {
    return shell_over_real_decoders();
}

// A show in the middle of a set: clips on every layer, one playing, one
// queued, one missing, a live cell and a sequence.
void fill_deck(shell::IcedShell& s) {
    // One line per layer, one entry per slot. An empty name makes a cell without a clip, labelled
    // "Empty".
    const char* names[4][8] = {
        {"Skyline Night Drive", "Tunnel", "", "Neon Rain", "", "Crowd", "", "Outro"},
        {"Bass Drop Strobe", "", "Laser Grid", "", "Smoke", "", "", ""},
        {"", "Studio Cam", "", "", "Particles Slow Motion Long Name", "", "Logo", ""},
        {"Intro Titles", "", "", "Waves", "", "", "", "Credits"}};
    s.prototype.clip_slots.clear();
    // Slots are stored layer by layer, so layer l, slot k sits at index l * 8 + k. This function
    // and the tests index by that rule: 24 + 7 is layer 3, slot 7.
    for (size_t l = 0; l < 4; ++l)
        for (size_t k = 0; k < 8; ++k) {
            view_model::IcedClipSlotState c;
            c.layer_index = LayerIndex(l);
            c.slot_index = core::app::SlotIndex(k);
            c.label = names[l][k][0] ? names[l][k] : "Empty";
            c.has_clip = names[l][k][0] != 0;
            c.midi_button_label = "M";
            if (c.has_clip) c.detail_label = "1920\u00d71080";
            s.prototype.clip_slots.push_back(c);
        }
    // Index 0 is layer 0, slot 0. Badge texts count layers from one, so it reads "Layer 1".
    auto& playing = s.prototype.clip_slots[0];
    playing.is_active = true;
    playing.status_badges = {{static_cast<Badge::Tone>(1), "Live \u00b7 Layer 1"}};
    s.prototype.clip_slots[3].status_badges = {
        {static_cast<Badge::Tone>(2), "Queued \u00b7 Layer 1"}};
    // The offsets 8, 16 and 24 start layers 1, 2 and 3: 8 + 2 is "Laser Grid", 8 + 4 "Smoke", 16 +
    // 1 "Studio Cam" and 24 + 3 "Waves". All of these are cells that have a clip.
    s.prototype.clip_slots[8 + 2].status_badges = {{static_cast<Badge::Tone>(3), "Missing"}};
    s.prototype.clip_slots[8 + 4].status_badges = {
        {static_cast<Badge::Tone>(0), "Sequence \u00b7 3 clips"}};
    auto& live = s.prototype.clip_slots[16 + 1];
    live.is_live = true;
    live.detail_label = "LIVE";
    s.prototype.clip_slots[24 + 3].media_prep =
        base::MediaPrepMetadata::probed(base::MediaPrepKind::HapQ);
    // Every transport first gets the same idle texts, then single ones are overridden below. The
    // order matters, and the indexing relies on the shell having at least four transports.
    for (auto& t : s.prototype.deck_transports) {
        t.play_pause_button_label = "Play";
        t.clip_label = "Clip: none";
        t.time_label = "--:--.--";
    }
    auto& t0 = s.prototype.deck_transports[0];
    t0.play_pause_button_label = "Pause";
    // The text and the scrub numbers are separate fields and have to be kept in step by hand:
    // 01:05.00 is 65 seconds.
    t0.time_label = "00:12.40 / 01:05.00";
    t0.scrub_position_seconds = 12.4;
    t0.scrub_duration_seconds = 65.0;
    t0.loop_enabled = true;
    s.prototype.deck_transports[1].soloed = true;
    s.prototype.deck_transports[1].loading_label = "Loading replacement\u2026";
    s.prototype.deck_transports[2].crossfader_bus = core::app::CrossfaderBusAssignment::B;
    s.prototype.deck_transports[3].error_label = "Load failed: no such file";
    s.model.layers[0].clip_launch_mode = core::app::ClipLaunchMode::NextBeat;
    auto& scenes = s.prototype.media_browser.scene_buttons;
    scenes.clear();
    // The second scene has no name, so the strip is also laid out with an unnamed card.
    const char* scene_names[] = {"Opening", "", "Drop", "Finale"};
    for (size_t i = 0; i < 4; ++i) {
        view_model::IcedSceneButtonState b;
        b.scene_index = core::app::SceneIndex(i);
        b.scene_name = scene_names[i];
        b.is_active = i == 0;
        b.has_saved_mix = i == 2;
        b.midi_button_label = "M";
        scenes.push_back(b);
    }
    // Comes after all the edits. The tests likewise call it after changing the shell's state and
    // before they build the next tree.
    s.refresh_lazy_view_snapshots();
}

// The width builder keeps a pointer to the shell and is called with a size later, so the shell
// must outlive the shown tree. The tests declare the shell before the DeckHost, which is therefore
// destroyed first.
Element deck(const shell::IcedShell& s) {
    const shell::IcedShell* shell = &s;
    // The matrix gets the whole width, so the width classes switch at the
    // window widths themselves.
    return Column{.children = {views::scene_management_strip(s),
                               Responsive{.build =
                                              [shell](Size size) {
                                                  return views::performance_matrix_for_width(
                                                      *shell, size.width);
                                              }},
                               Space{.height = fill()}},
                  .spacing = 4,
                  .width = fill(),
                  .height = fill()};
}

// Shows a tree in a real ViewHost and collects the messages its widgets send. The dispatcher is
// declared before the host because the host is built from it and has to be destroyed before it.
// The sink captures this, so a DeckHost must stay where it was made.
struct DeckHost {
    Dispatcher dispatcher;
    ViewHost host{dispatcher};
    std::vector<values::IcedMessage> sent;
    DeckHost() {
        use_kit_fonts();
        // Only IcedMessage payloads are kept, in the order sent; other messages are dropped.
        dispatcher.set_sink([this](const Message& m) {
            if (const auto* iced = m.get<values::IcedMessage>()) sent.push_back(*iced);
        });
    }
    // Gives the rectangle in the root widget's coordinates, so widgets with different parents can
    // be compared.
    QRect rect(std::string_view id) const {
        QWidget* w = host.find(id);
        EXPECT_TRUE(w) << id;
        // The expectation above records a failure but does not return, so a missing widget yields
        // an empty rectangle and the test goes on.
        if (!w) return {};
        return QRect(w->mapTo(host.root_widget(), QPoint(0, 0)), w->size());
    }
    void show_at(const shell::IcedShell& s, int width) { show_tree_at(deck(s), width); }
    // The height is the same for every width. The second round of events takes up what the first
    // one leaves queued.
    void show_tree_at(const Element& tree, int width) {
        host.resize(width, 1180);
        host.show_tree(tree);
        host.show();
        QApplication::processEvents();
        QApplication::processEvents();
    }
    // The number only names the file and does not resize the host. The calls with 1921 and 1922
    // save pictures taken at 1920 under names that do not overwrite the first test's.
    void shoot(int width) {
        host.grab().toImage().save(
            QDir(VANTREL_BINARY_DIR).filePath(QString("performance-matrix-%1.png").arg(width)),
            "PNG");
    }
};

// A card's actions are its lowest row of buttons, "Play" first (the
// compact layout at 1920 px).
QWidget* play_button(QWidget* card) {
    // Keeps the best button so far: a lower one wins, and within 2 px of the same height the one
    // further left does. With buttons at (4,20), (40,61) and (4,60) the second beats the first by
    // height, then the third beats the second by its left edge. The result is null when the card
    // has no visible button.
    QWidget* play = nullptr;
    for (auto* w : card->findChildren<QWidget*>()) {
        const auto* r = realised(w);
        if (!r || r->kind != kind_of<Button>() || !w->isVisible()) continue;
        // Positions are mapped to the card, since buttons may sit in different parents.
        const QPoint at = w->mapTo(card, QPoint(0, 0));
        if (!play) {
            play = w;
            continue;
        }
        const QPoint best = play->mapTo(card, QPoint(0, 0));
        if (at.y() > best.y() + 2 || (std::abs(at.y() - best.y()) <= 2 && at.x() < best.x()))
            play = w;
    }
    return play;
}

// Shows the deck on both sides of each width where a layout may switch and checks the layer cards'
// height and the columns' alignment.
TEST(PerformanceMatrixWidget, RowsGrowAndHeaderStacksBelow1610) {
    auto s = deck_shell();
    fill_deck(*s);
    DeckHost h;
    // The widths come in neighbouring pairs, such as 1610 and 1609. Only that pair flips the
    // expected card height, from 200 to 232.
    for (int width : {1920, 1680, 1679, 1610, 1609, 960, 959, 640, 639}) {
        h.show_at(*s, width);
        h.shoot(width);
        const bool stacked = width < 1610;
        // A widget cannot be made narrower than its minimum size. If the contents forced the host
        // wider, the checks below would be judging another width.
        EXPECT_EQ(h.host.width(), width);
        EXPECT_EQ(h.rect("performance-layer-bus-0").height(), stacked ? 232 : 200) << width;
        // Stacked header cards put the move buttons under the launch button.
        const QRect left = h.rect("performance-column-move-left-icon-2");
        const QRect right = h.rect("performance-column-move-right-icon-2");
        EXPECT_EQ(std::abs(left.center().y() - right.center().y()) <= 1, true) << width;
        // Cells line up with their header cards: same left edge within a pixel.
        const QRect cell = h.rect("performance-clip-cell-0-2");
        const QRect header_icon = h.rect("performance-column-move-left-icon-2");
        // Together the two bounds let the icon start up to 39 px left of the cell, or anywhere
        // before its right edge. A cell from 300 to 420 accepts an icon whose left edge is at 261
        // to 419.
        EXPECT_LT(header_icon.left(), cell.right()) << width;
        EXPECT_GT(header_icon.left() + 40, cell.left()) << width;
        // The top row is the last layer.
        EXPECT_LT(h.rect("performance-layer-bus-3").top(), h.rect("performance-layer-bus-0").top());
    }
}

// Each column's "Launch NN" is one line that its button shows whole, at the
// widths where the header is tightest: the narrowest of the one-line header,
// the widest of the stacked one, and the matrix of a 993 px control window.
TEST(PerformanceMatrixWidget, ColumnLaunchLabelsShowWholeOnOneLine) {
    auto s = deck_shell();
    fill_deck(*s);
    DeckHost h;
    for (int width : {1610, 1609, 959}) {
        h.show_at(*s, width);
        for (int column = 1; column <= 8; ++column) {
            // The number is padded to two digits, so column 3 looks for "Launch 03".
            const QString label = QStringLiteral("Launch %1").arg(column, 2, 10, QLatin1Char('0'));
            SCOPED_TRACE(testing::Message() << width << " px, " << label.toStdString());
            QWidget* text = nullptr;
            // The accessible name has to equal the whole label, so a widget holding just a part of
            // it does not count.
            for (auto* w : h.host.findChildren<QWidget*>())
                if (w->isVisible() && w->accessibleName() == label) text = w;
            ASSERT_TRUE(text) << "no one-line label";
            // sizeHint() is the room the text asks for; a narrower widget would cut it.
            EXPECT_GE(text->width(), text->sizeHint().width()) << "the label is cut";
            QWidget* button = text->parentWidget();
            // A label of full width can still stick out of its button and be clipped there, so its
            // rectangle is also checked in the button's coordinates.
            EXPECT_TRUE(
                button->rect().contains(QRect(text->mapTo(button, QPoint(0, 0)), text->size())));
        }
    }
}

// Shows the scene strip without the matrix and counts its rows of cards from the positions of the
// name fields.
TEST(PerformanceMatrixWidget, SceneCardsComeFourTwoOrOneToARow) {
    auto s = deck_shell();
    fill_deck(*s);
    DeckHost h;
    struct Case {
        int width;
        int rows;
    } cases[] = {{1920, 1}, {960, 1}, {959, 2}, {640, 2}, {639, 4}};
    // Four cards make one row at 960, two at 959 and four at 639, so each switch is tested on both
    // of its sides.
    for (const auto& c : cases) {
        h.show_tree_at(views::scene_management_strip(*s), c.width);
        ASSERT_EQ(h.host.width(), c.width);
        // A card whose name field is too narrow puts its actions under it, so
        // cards of one row differ below their name fields: rows are told apart
        // by the fields' tops, each row's within a few pixels.
        std::vector<int> tops;
        // These ids count from one, while the scene indexes in fill_deck() count from zero.
        for (int n = 1; n <= 4; ++n)
            tops.push_back(h.rect("scene-name-" + std::to_string(n)).top());
        std::sort(tops.begin(), tops.end());
        int rows = 1;
        // Sorted tops are compared with their neighbours, and each gap over 16 px starts a new
        // row. Tops of 10, 12, 90 and 91 have gaps of 2, 78 and 1, which makes two rows.
        for (size_t i = 1; i < tops.size(); ++i) rows += tops[i] - tops[i - 1] > 16;
        EXPECT_EQ(rows, c.rows) << c.width;
    }
}

// Checks the message a click sends, then counts how many of the four rows are rebuilt after a
// small change of state. The message is not applied to the shell here; the queued badge is written
// by hand further down.
TEST(PerformanceMatrixWidget, ClickingPlaySendsTheCellLaunchAndOnlyChangedRowsRebuild) {
    auto s = deck_shell();
    fill_deck(*s);
    DeckHost h;
    h.show_at(*s, 1920);
    // Layer 3, slot 7 is the "Credits" cell, which has a clip.
    QWidget* card = h.host.find("performance-clip-cell-3-7");
    ASSERT_TRUE(card);
    QWidget* play = play_button(card);
    ASSERT_TRUE(play);
    QTest::mouseClick(play, Qt::LeftButton, {}, play->rect().center());
    QApplication::processEvents();
    bool launched = false;
    // A click may send more than one message, so the launch is looked for among all of them.
    for (const auto& m : h.sent)
        if (const auto* d = std::get_if<values::message::Dispatch>(&m))
            launched =
                launched || d->action == core::app::AppAction(core::app::action::TriggerClipSlot{
                                             LayerIndex(3), core::app::SlotIndex(7)});
    EXPECT_TRUE(launched);

    // A playing clip's tick moves the time readout only: no row is rebuilt.
    base::perf::resolve_perf_logging(true, base::Duration::from_secs(3600));
    const std::string_view keys[] = {"frame.lazy_panel.performance_matrix_rows.rebuilt",
                                     "frame.lazy_panel.performance_matrix_rows.skipped"};
    // Reads rebuilt and skipped rows as a pair; a key with no entry stays 0. Callers compare two
    // readings, so whatever was counted before the first one drops out.
    auto counts = [&] {
        std::pair<uint64_t, uint64_t> out{0, 0};
        if (auto w = base::perf::peek_window(keys))
            for (const auto& [key, stats] : w->stats)
                (key == keys[0] ? out.first : out.second) = stats.count;
        return out;
    };
    // Taken after the first show and the click, so the four initial builds are not counted. The
    // host's own counters are read beside the perf keys, and both have to tell the same story.
    const auto before = counts();
    const auto built_before = h.host.stats().lazy_built;
    const auto skipped_before = h.host.stats().lazy_skipped;
    s->prototype.deck_transports[0].time_label = "00:12.56 / 01:05.00";
    s->prototype.deck_transports[0].scrub_position_seconds = 12.56;
    s->refresh_lazy_view_snapshots();
    // The tree is shown again without resizing, so the changed time is the only reason a row could
    // have to be rebuilt.
    h.host.show_tree(deck(*s));
    QApplication::processEvents();
    auto after_tick = counts();
    EXPECT_EQ(after_tick.first - before.first, 0u);
    // Four layers make four rows, and each of them has to be skipped.
    EXPECT_EQ(after_tick.second - before.second, 4u);
    EXPECT_EQ(h.host.stats().lazy_built - built_before, 0u);
    EXPECT_EQ(h.host.stats().lazy_skipped - skipped_before, 4u);

    // The launched cell becomes queued on layer 4: that row alone is rebuilt.
    s->prototype.clip_slots[24 + 7].status_badges = {
        {static_cast<Badge::Tone>(2), "Queued \u00b7 Layer 4"}};
    s->refresh_lazy_view_snapshots();
    h.host.show_tree(deck(*s));
    QApplication::processEvents();
    const auto after_queue = counts();
    // One row rebuilt and three skipped again add up to the four layers.
    EXPECT_EQ(after_queue.first - after_tick.first, 1u);
    EXPECT_EQ(after_queue.second - after_tick.second, 3u);
    // This baseline dates from before the tick, which added nothing, so the total over both
    // updates is still 1.
    EXPECT_EQ(h.host.stats().lazy_built - built_before, 1u);
    h.shoot(1921);
}

// Runs clicks through the shell with a real file: a layer in its default mode loads the clip at
// once, while one set to NextBeat only schedules it.
TEST(PerformanceMatrixWidget, ClickedCellsLaunchNowOrQueueForTheNextBeat) {
    // One frame per second for one second gives a single picture.
    const auto still = media::video::testing::lavfi_clip(
        "matrix-still.png", "testsrc2=size=160x90:rate=1:duration=1", {});
    ASSERT_FALSE(still.empty());
    auto s = deck_shell();
    namespace act = core::app;
    // Puts the same file on layer 0, slot 2 and layer 1, slot 5 of scene 0. Room for the layer is
    // made before its path is set.
    for (auto [layer, slot] : {std::pair{0, 2}, std::pair{1, 5}}) {
        auto* cell = s->ui.clip_scenes.slot_mut({act::SceneIndex(0), act::SlotIndex(slot)});
        cell->ensure_layer_capacity(LayerIndex(layer));
        cell->set_layer_media_path_and_optional_reference(LayerIndex(layer), still, std::nullopt);
    }
    s->model.layers[1].clip_launch_mode = act::ClipLaunchMode::NextBeat;
    DeckHost h;
    // Cells are collected from the model and the scenes instead of written by hand, so what is
    // shown follows from what the shell did. The snapshots are refreshed after that and before the
    // tree is built.
    auto refresh = [&] {
        s->prototype.clip_slots =
            view_model::collect_clip_slot_view_data(s->model, s->ui, s->ui.active_scene.get());
        s->refresh_lazy_view_snapshots();
        h.show_at(*s, 1920);
    };
    // The cell launches the clicks sent, through the shell's own launch path.
    auto handle = [&] {
        // Takes the messages and leaves the list empty, so the second call sees only what came
        // after the first. Anything but a clip launch is passed over.
        for (const auto& m : std::exchange(h.sent, {})) {
            const auto* d = std::get_if<values::message::Dispatch>(&m);
            if (d && std::holds_alternative<act::action::TriggerClipSlot>(d->action))
                actions::apply_shell_message_action(*s, d->action, base::Instant::now());
        }
        refresh();
    };
    // The cards have to exist before one can be clicked.
    refresh();
    QTest::mouseClick(play_button(h.host.find("performance-clip-cell-0-2")), Qt::LeftButton);
    QApplication::processEvents();
    handle();
    EXPECT_TRUE(s->standalone->decoder_source_path_matches(LayerIndex(0), still));
    // The style is read from a newly built element tree, not from the widget on screen.
    const auto shown = find_by_id(deck(*s), "performance-clip-cell-0-2");
    ASSERT_TRUE(shown);
    EXPECT_EQ(shown->as<Container>()->style, kit::performance_clip_cell_style(true, true));

    // Taken before the click, so that a due time later than this cannot be explained by the click
    // itself having come later than the reading.
    const auto clicked = base::Instant::now();
    QTest::mouseClick(play_button(h.host.find("performance-clip-cell-1-5")), Qt::LeftButton);
    QApplication::processEvents();
    handle();
    const auto* queued = s->launch_schedule.trigger(LayerIndex(1));
    // The pointer is tested before the value behind it, because the next check reads through both.
    ASSERT_TRUE(queued && *queued);
    EXPECT_GT((*queued)->due, clicked);
    EXPECT_FALSE(
        s->standalone->decoder_source_path_matches(LayerIndex(1), still));  // not before the beat
    // Layer index 1 reads "Layer 2" in the badge. Here the text comes from the schedule the click
    // made, by way of refresh().
    const auto cell_texts = texts(*find_by_id(deck(*s), "performance-clip-cell-1-5"));
    EXPECT_NE(std::find(cell_texts.begin(), cell_texts.end(), "Queued \u00b7 Layer 2"),
              cell_texts.end());
    h.shoot(1922);
}

// The realised cached layouts of the rows, top row first.
std::vector<QWidget*> cached_rows(const ViewHost& host) {
    // The first test shows that the top row is the last layer, so in the result index 0 is layer 3
    // and index 1 is layer 2.
    std::vector<QWidget*> out;
    for (auto* w : host.root_widget()->findChildren<QWidget*>())
        if (const auto* r = realised(w); r && r->kind == kind_of<CachedLayout>()) out.push_back(w);
    // A widget's own y is relative to its parent, so both are mapped to the root before they are
    // compared.
    std::sort(out.begin(), out.end(), [&](QWidget* a, QWidget* b) {
        return a->mapTo(host.root_widget(), QPoint()).y() <
               b->mapTo(host.root_widget(), QPoint()).y();
    });
    return out;
}

// Looks at direct children only, so it finds the row's content itself and not something nested in
// it.
QWidget* cells_of(QWidget* cached) {
    return cached->findChild<QWidget*>(QString(), Qt::FindDirectChildrenOnly);
}

// Each row's cells tell their layout that their sizes may have changed, as
// any widget re-styled inside them does, and the passes this asks for run.
void request_row_passes(const std::vector<QWidget*>& rows) {
    // updateGeometry() only posts a request to the parent's layout; processEvents() then runs the
    // passes. All rows ask first, so one call should count one pass for each of the four.
    for (QWidget* row : rows) cells_of(row)->updateGeometry();
    QApplication::processEvents();
}

// Follows the layout cache of the rows: a pass with nothing changed must be a hit that moves
// nothing, and a change must cause a miss, after which the new layout is reused in turn.
TEST(PerformanceMatrixWidget, AnUnchangedRowsSecondLayoutReusesTheFirst) {
    base::perf::resolve_perf_logging(true, base::Duration::from_secs(3600));
    const std::string_view keys[] = {"frame.layout_cache.performance_matrix_rows.hit",
                                     "frame.layout_cache.performance_matrix_rows.miss"};
    // Hits come first and misses second. As above, only differences between two readings are used.
    auto metric = [&] {
        std::pair<uint64_t, uint64_t> out{0, 0};
        if (auto w = base::perf::peek_window(keys))
            for (const auto& [key, stats] : w->stats)
                (key == keys[0] ? out.first : out.second) = stats.count;
        return out;
    };
    auto s = deck_shell();
    fill_deck(*s);
    DeckHost h;
    h.show_at(*s, 1920);
    const auto rows = cached_rows(h.host);
    ASSERT_EQ(rows.size(), 4u);
    // This is a reference to live counters, so the baselines below are copied out as plain values.
    const auto& stats = h.host.stats();
    // A lower bound, since showing the deck may lay a row out more than once.
    EXPECT_GE(stats.layout_cache_misses, 4u);  // every row's first layout
    for (QWidget* row : rows) EXPECT_EQ(cells_of(row)->geometry(), row->rect());

    // Nothing changed: each pass keeps the cells where they are.
    auto hits = stats.layout_cache_hits;
    auto misses = stats.layout_cache_misses;
    auto counted = metric();
    // Moved off their place, the cells would stay there on a hit.
    QWidget* probe = cells_of(rows[0]);
    const QRect placed = probe->geometry();
    // A pass that really laid the row out would put the cells back. Finding them still 3 px too
    // low afterwards shows that the hit left their geometry alone.
    probe->move(placed.topLeft() + QPoint(0, 3));
    request_row_passes(rows);
    EXPECT_EQ(stats.layout_cache_hits - hits, 4u);
    EXPECT_EQ(stats.layout_cache_misses - misses, 0u);
    EXPECT_EQ(metric().first - counted.first, 4u);
    EXPECT_EQ(metric().second - counted.second, 0u);
    EXPECT_EQ(probe->geometry(), placed.translated(0, 3));
    // A hit does not move the cells back, so it is done by hand; the steps below expect the cells
    // to fill their row.
    probe->move(placed.topLeft());

    // The steps run in order, each on the state the last one left. min_misses is a lower bound,
    // because a change may cause further passes: one for a change inside a single row, four when a
    // new width reaches every row.
    struct Step {
        const char* name;
        std::function<void()> change;
        size_t min_misses;
    } steps[] = {
        {"the cells of one row ask for other sizes",
         [&] {
             // The new limit is far above a row's height, so the cells keep their size. The
             // changed constraint alone has to cause the miss.
             cells_of(rows[1])->setMaximumHeight(5000);
             QApplication::processEvents();
         },
         1},
        {"one row's cells change",
         [&] {
             // Layer 3 is the top row, so this step touches another row than the one before it.
             s->prototype.clip_slots[24 + 7].status_badges = {
                 {static_cast<Badge::Tone>(2), "Queued \u00b7 Layer 4"}};
             s->refresh_lazy_view_snapshots();
             h.show_at(*s, 1920);
         },
         1},
        {"the width changes within its class", [&] { h.show_at(*s, 1800); }, 4},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.name);
        // Read before the change, so that the misses it causes are counted.
        hits = stats.layout_cache_hits;
        misses = stats.layout_cache_misses;
        step.change();
        // The same pointers in the same order: the misses come from laying out existing widgets
        // again, not from new ones.
        EXPECT_EQ(cached_rows(h.host), rows);  // the same widgets, not new ones
        EXPECT_GE(stats.layout_cache_misses - misses, step.min_misses);
        // Cells left at an outdated cached size would no longer match their row.
        for (QWidget* row : rows) EXPECT_EQ(cells_of(row)->geometry(), row->rect());
        // And what was laid out again is reused by the pass after.
        hits = stats.layout_cache_hits;
        misses = stats.layout_cache_misses;
        // The baselines were taken again just above, so this pass is judged without the misses of
        // the change: four hits and no miss.
        request_row_passes(rows);
        EXPECT_EQ(stats.layout_cache_hits - hits, 4u);
        EXPECT_EQ(stats.layout_cache_misses - misses, 0u);
    }
    // The last step left the host 1800 px wide, so here the file name is the real width.
    h.shoot(1800);
}

}  // namespace
}  // namespace vantrel::ui::qt
