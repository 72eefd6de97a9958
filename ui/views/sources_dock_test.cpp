/*
 * Checks the Sources dock by building its elements and looking through the tree for texts, buttons
 * and the messages they carry; nothing is drawn. The row tests call the geometry, window and row
 * functions with values made by hand. The SourcesDock fixture instead fills a shell's browser
 * state and rebuilds it, then builds the whole dock from the result. Pressing a button is not
 * simulated: a test reads the message attached to it, and where a new state is needed it sets that
 * state itself.
 */
#include "ui/views/sources_dock.h"

#include <fmt/format.h>

#include "ui/views/deck_seams.h"
#include "ui/views/view_test_support.h"

namespace vantrel::ui::views {
namespace {

using namespace element;
using namespace testing;
namespace act = core::app::action;
namespace msg = values::message;
using Prep = view_model::MediaPrepRowView;

// Heights 199 and 200 sit on either side of the limit. The pitches are checked because the window
// and spacer numbers in the tests below are multiples of 76.
TEST(SourcesDockRows, DensityFollowsTheBodyHeight) {
    EXPECT_EQ(source_row_density_for_list_height(199), SourceRowDensity::Compact);
    EXPECT_EQ(source_row_density_for_list_height(200), SourceRowDensity::Regular);
    EXPECT_EQ(source_row_geometry(SourceRowDensity::Compact).pitch(), 44);
    EXPECT_EQ(source_row_geometry(SourceRowDensity::Regular).pitch(), 76);
}

// Runs in Regular, with a pitch of 76 and a gap of 6. The viewport of 380 is exactly five pitches,
// which keeps the expected indexes easy to work out.
TEST(SourcesDockRows, OnlyRowsAroundTheViewportAreBuilt) {
    struct Case {
        size_t rows;
        float viewport, offset;
        float clamped;
        size_t first, end;
    };
    // In order: an offset past the end, clamped to 7594 - 380 = 7214; the top, with no rows above
    // to add; the middle, with four extra rows on each side; three rows of 222 in all, which fit
    // and so cannot scroll; an empty list; and a negative viewport and offset, both taken as 0,
    // which leaves rows 0 to 4.
    for (const Case c : {Case{100, 380, 10000, 7214, 90, 100}, Case{100, 380, 0, 0, 0, 10},
                         Case{100, 380, 760, 760, 6, 20}, Case{3, 380, 50, 0, 0, 3},
                         Case{0, 380, 0, 0, 0, 0}, Case{100, -5, -20, 0, 0, 5}}) {
        SCOPED_TRACE(::testing::Message() << c.rows << " rows at " << c.offset);
        const auto w = source_row_window(c.rows, c.viewport, c.offset, SourceRowDensity::Regular);
        EXPECT_EQ(w.offset, c.clamped);
        EXPECT_EQ(w.first, c.first);
        EXPECT_EQ(w.end, c.end);
    }
}

// Changes one input at a time: the generation, the density, then the first row. The first check
// pins that equal inputs give an equal key, without which the cached rows would never be reused.
TEST(SourcesDockRows, TheWindowKeyChangesWithItsInputs) {
    const SourceRowWindow a{90, 100, 0, 0};
    const auto key = source_row_window_key(a, 7, SourceRowDensity::Regular);
    EXPECT_EQ(key, source_row_window_key(a, 7, SourceRowDensity::Regular));
    EXPECT_NE(key, source_row_window_key(a, 8, SourceRowDensity::Regular));
    EXPECT_NE(key, source_row_window_key(a, 7, SourceRowDensity::Compact));
    EXPECT_NE(key, source_row_window_key({91, 100, 0, 0}, 7, SourceRowDensity::Regular));
}

// The target layer index is 1 while the labels say Layer 2, because labels count from 1. The
// action checks below rely on that index.
shell::MediaBrowserEntryRow row(std::string path, Prep prep) {
    shell::MediaBrowserEntryRow r;
    r.entry.path = path;
    r.entry.file_label = std::filesystem::path(path).filename().string();
    r.entry.detail_label = "1920\u00d71080";
    r.entry.prep = std::move(prep);
    r.entry.target_play_label = "Play on Layer 2";
    r.entry.target_bank_label = "Bank to Layer 2";
    r.entry.target_layer_index = base::LayerIndex(1);
    return r;
}

TEST(SourcesDockRows, SpacersStandForTheRowsNotBuilt) {
    shell::MediaBrowserRowsState rows;
    for (int i = 0; i < 100; ++i) rows.rows.push_back(row(fmt::format("/m/{}.mp4", i), {}));
    const Element built = media_entry_rows(rows, 90, 100, SourceRowDensity::Regular);
    const auto* col = built.as<Column>();
    ASSERT_NE(col, nullptr);
    // One spacer and ten rows: the window reaches the end of the list, so there is no spacer
    // below.
    ASSERT_EQ(col->children.size(), 11u);
    const auto* top = col->children.front().as<Space>();
    ASSERT_NE(top, nullptr);
    // Ninety rows of 76, less the gap the column puts after the spacer.
    EXPECT_EQ(top->height, fixed(90 * 76 - 6));
    const Element from_top = media_entry_rows(rows, 0, 10, SourceRowDensity::Regular);
    EXPECT_EQ(from_top.as<Column>()->children.size(), 11u);
    // At the top of the list the first child has to be a row, not a spacer of no or negative
    // height.
    EXPECT_EQ(from_top.as<Column>()->children.front().as<Space>(), nullptr);
    EXPECT_EQ(from_top.as<Column>()->children.back().as<Space>()->height, fixed(90 * 76 - 6));
}

// Prepared is listed twice because it shows two texts, the chip and the output label. An empty
// badge means that no text is checked for that case.
TEST(SourcesDockRows, EachPrepStateHasItsBadgeAndButton) {
    struct Case {
        Prep prep;
        std::string badge;
        std::optional<std::string> button;
    };
    // 0.426 pins the rounding, 42.6 to 43%. A fraction of 0 must show "0%", while no fraction at
    // all shows "Preparing".
    const std::vector<Case> cases = {
        {{.kind = Prep::Kind::Offered, .format = base::MediaPrepFormat::HapR}, "", "Prepare HAP R"},
        {{.kind = Prep::Kind::Offered, .format = base::MediaPrepFormat::HapQ}, "", "Prepare HAP"},
        {{.kind = Prep::Kind::Queued}, "Prep queued", "Cancel prep"},
        {{.kind = Prep::Kind::Encoding, .fraction = 0.426f}, "43%", "Cancel prep"},
        {{.kind = Prep::Kind::Encoding, .fraction = 0.0f}, "0%", "Cancel prep"},
        {{.kind = Prep::Kind::Encoding, .fraction = 1.0f}, "100%", "Cancel prep"},
        {{.kind = Prep::Kind::Encoding}, "Preparing", "Cancel prep"},
        {{.kind = Prep::Kind::Cancelling}, "Cancelling", "Cancelling"},
        {{.kind = Prep::Kind::Prepared, .output_label = "prepared/a.hapr.mov"},
         "Prepared",
         "Use prepared"},
        {{.kind = Prep::Kind::Prepared, .output_label = "prepared/a.hapr.mov"},
         "prepared/a.hapr.mov",
         "Use prepared"},
        {{.kind = Prep::Kind::MissingOutput, .can_prepare = false}, "Prep missing", std::nullopt},
        {{.kind = Prep::Kind::MissingOutput, .can_prepare = true}, "Prep missing", "Retry prep"},
        {{.kind = Prep::Kind::Failed, .message = "disk full"}, "Prep failed", "Retry prep"},
        {{.kind = Prep::Kind::NotOffered}, "", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.badge + " / " + c.button.value_or("none"));
        const Element view = media_entry_view(row("/m/a.mp4", c.prep), SourceRowDensity::Regular);
        if (!c.badge.empty()) {
            EXPECT_TRUE(has_text(view, c.badge));
        }
        auto labels = button_labels(view);
        ASSERT_GE(labels.size(), 2u);
        EXPECT_EQ(labels[0], "Play on Layer 2");
        EXPECT_EQ(labels[1], "Bank to Layer 2");
        // The prep button comes third, after the two layer buttons, so two labels mean the row
        // offers no prep action.
        EXPECT_EQ(labels.size() > 2 ? std::optional(labels[2]) : std::nullopt, c.button);
    }
    // The disabled "Cancelling" sends nothing; the others act on the row's path and layer.
    EXPECT_FALSE(find_button(media_entry_view(row("/m/a.mp4", {.kind = Prep::Kind::Cancelling}),
                                              SourceRowDensity::Compact),
                             "Cancelling")
                     ->on_press);
    // Uses the Compact layout, so the actions are checked in the other arrangement than the one
    // used by the loop above.
    const Element view = media_entry_view(row("/m/a.mp4", {.kind = Prep::Kind::Prepared}),
                                          SourceRowDensity::Compact);
    EXPECT_EQ(action_of(find_button(view, "Play on Layer 2")->on_press),
              core::app::AppAction(act::LoadVideo{base::LayerIndex(1), "/m/a.mp4"}));
    EXPECT_EQ(action_of(find_button(view, "Bank to Layer 2")->on_press),
              core::app::AppAction(act::AddClipToLayerBank{base::LayerIndex(1), "/m/a.mp4"}));
    EXPECT_EQ(action_of(find_button(view, "Use prepared")->on_press),
              core::app::AppAction(act::UsePreparedMedia{"/m/a.mp4"}));

    // A failed row shows its reason on the row itself, not only in a tooltip.
    bool reason_on_row = false;
    // Looks only at the content a Tooltip wraps and not at its tip. The tip holds the same
    // message, so a plain has_text could pass on the tip alone.
    walk(media_entry_view(row("/m/a.mp4", {.kind = Prep::Kind::Failed, .message = "disk full"}),
                          SourceRowDensity::Regular),
         [&](const Element& e) {
             if (const auto* tip = e.as<Tooltip>())
                 for (const auto& t : element::texts(*tip->content))
                     reason_on_row = reason_on_row || t == "disk full";
             return reason_on_row;
         });
    EXPECT_TRUE(reason_on_row);
}

TEST(SourcesDockRows, PressingTheThumbnailStartsADragOfThePath) {
    const Element view = media_entry_view(row("/m/a.mp4", {}), SourceRowDensity::Regular);
    std::optional<values::IcedMessage> pressed;
    walk(view, [&](const Element& e) {
        if (const auto* area = e.as<MouseArea>(); area && area->on_press)
            if (const auto* m = iced_of(*area->on_press)) pressed = *m;
        return pressed.has_value();
    });
    ASSERT_TRUE(pressed);
    const auto* drag = std::get_if<msg::LibraryEntryDragStarted>(&*pressed);
    ASSERT_NE(drag, nullptr);
    EXPECT_EQ(std::get<std::filesystem::path>(drag->payload), "/m/a.mp4");
    EXPECT_TRUE(has_text(view, "Drag onto a cell"));
}

// Each test gets a new shell. The views read state derived from shell->ui, so a test that edits
// shell->ui has to rebuild before it builds the dock.
struct SourcesDock : ::testing::Test {
    std::unique_ptr<shell::IcedShell> shell = make_shell();
    // Adds one browser entry for each file and a prep job for each kind but Failed, which here
    // leaves the entry without a job. The rebuild comes once, after the last file.
    void list(std::vector<std::pair<std::string, values::MediaPrepJobState::Kind>> files) {
        for (const auto& [path, kind] : files) {
            values::MediaBrowserEntry e{path, "1920\u00d71080",
                                        base::MediaPrepMetadata::probed(std::nullopt)};
            shell->ui.browser.entries.push_back(e);
            if (kind != values::MediaPrepJobState::Kind::Failed) {
                values::MediaPrepJobState job;
                job.kind = kind;
                // Of the kinds used here, only a prepared job is given an output path.
                if (kind == values::MediaPrepJobState::Kind::Prepared)
                    job.output = path + ".hapr.mov";
                shell->ui.prep_jobs.insert(path, job);
            }
        }
        shell->rebuild_from_runtime_at(shell->display_dt, base::Instant::now());
    }
};

// One file falls into each batch group, so each button must show a count of 1, and "Prepare all"
// must carry the path of the offered file alone.
TEST_F(SourcesDock, TheBatchRowOffersOnlyWhatApplies) {
    using K = values::MediaPrepJobState::Kind;
    // Failed stands for "no job" here: the entry is offered.
    list({{"/m/a.mp4", K::Failed}, {"/m/b.mp4", K::Prepared}, {"/m/c.mp4", K::Encoding}});
    Element dock = sources_workspace_view(*shell);
    EXPECT_TRUE(has_text(dock, "3 ITEMS"));
    EXPECT_TRUE(find_button(dock, "HAP Q"));
    const auto prepare = find_button(dock, "Prepare all (1)");
    ASSERT_TRUE(prepare);
    EXPECT_EQ(action_of(prepare->on_press),
              core::app::AppAction(act::PrepareMediaBatch{{"/m/a.mp4"}}));
    EXPECT_TRUE(find_button(dock, "Use all prepared (1)"));
    EXPECT_TRUE(find_button(dock, "Cancel all prep (1)"));

    // Removing the first entry takes away the only file that can be prepared. The format choice
    // has to go along with "Prepare all", while the prepared group stays as it was.
    shell->ui.browser.entries.erase(shell->ui.browser.entries.begin());
    shell->rebuild_from_runtime_at(shell->display_dt, base::Instant::now());
    dock = sources_workspace_view(*shell);
    EXPECT_FALSE(find_button(dock, "HAP Q"));
    EXPECT_FALSE(find_button(dock, "Prepare all (0)"));
    EXPECT_TRUE(find_button(dock, "Use all prepared (1)"));
}

// The Lazy key and the CachedLayout revision must be the same number; if they differed, one layer
// could keep rows that the other had already replaced.
TEST_F(SourcesDock, TheBuiltRowsSitInACachedLayoutUnderTheWindowKey) {
    using K = values::MediaPrepJobState::Kind;
    list({{"/m/a.mp4", K::Failed}, {"/m/b.mp4", K::Prepared}});
    std::vector<std::pair<uint64_t, uint64_t>> revisions;
    walk(sources_workspace_view(*shell), [&](const Element& e) {
        const auto* lazy = e.as<Lazy>();
        if (!lazy) return false;
        // Lazy holds only a function, so the test runs it to reach the rows inside.
        const Element built = lazy->build();
        if (const auto* cached = built.as<CachedLayout>()) {
            revisions.emplace_back(lazy->key, cached->revision);
            EXPECT_EQ(cached->hit_key, "frame.layout_cache.media_browser_entries.hit");
            EXPECT_EQ(cached->miss_key, "frame.layout_cache.media_browser_entries.miss");
            EXPECT_TRUE(has_text(*cached->content, "a.mp4"));
        }
        return false;
    });
    // Also fails if the walk met no cached layout, in which case none of the checks inside the
    // lambda would have run.
    ASSERT_EQ(revisions.size(), 1u);
    EXPECT_EQ(revisions[0].first, revisions[0].second);
}

// The shell has no entries, so the batch row shows its prompt and the list its notice for an empty
// folder.
TEST_F(SourcesDock, AnEmptyFolderSaysSoAndTheTabsSwitch) {
    Element dock = sources_workspace_view(*shell);
    EXPECT_TRUE(has_text(dock, "Choose a media folder to populate Sources."));
    EXPECT_TRUE(has_text(dock, "No media sources in this folder"));
    EXPECT_TRUE(has_text(dock, "ADDS TO"));
    const auto live = find_button(dock, "Live");
    ASSERT_TRUE(live);
    const auto* m = sent(live);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(std::get<msg::SelectSourcesTab>(*m).tab, 1);
    EXPECT_TRUE(find_button(dock, "Refresh"));

    // The message from the Live button is only inspected above, not handled, so the test sets the
    // tab by hand. Refresh belongs to the folder controls and must go away with them.
    shell->chrome.sources_tab = 1;
    dock = sources_workspace_view(*shell);
    EXPECT_FALSE(find_button(dock, "Refresh"));
    EXPECT_FALSE(has_text(dock, "No media sources in this folder"));
}

// The path goes in as directory_input and must come out, after the rebuild, both in the field and
// in the action of the Refresh button.
TEST_F(SourcesDock, TheFolderFieldRefreshesWhatItHolds) {
    shell->ui.browser.directory_input = "/media/show";
    shell->rebuild_from_runtime_at(shell->display_dt, base::Instant::now());
    const Element dock = sources_workspace_view(*shell);
    EXPECT_EQ(action_of(find_button(dock, "Refresh")->on_press),
              core::app::AppAction(act::RefreshMediaBrowser{"/media/show"}));
    std::optional<TextInput> field;
    walk(dock, [&](const Element& e) {
        if (const auto* t = e.as<TextInput>(); t && t->id == "media-folder") field = *t;
        return field.has_value();
    });
    ASSERT_TRUE(field);
    EXPECT_EQ(field->value, "/media/show");
    // Calls the handler as typing would. The edit has to carry the new text, not the value the
    // field was built with.
    const Message typed = field->on_input("/media/other");
    const auto* edited = iced_of(typed);
    ASSERT_NE(edited, nullptr);
    EXPECT_EQ(std::get<msg::TextInputEdited>(*edited).action,
              core::app::AppAction(act::SetMediaBrowserDirectory{"/media/other"}));
}

// Index 3 is the last with a number and 4 the first without.
TEST(SourcesDockNames, LayerNames) {
    EXPECT_EQ(layer_name(base::LayerIndex(0)), "Layer 1");
    EXPECT_EQ(layer_name(base::LayerIndex(3)), "Layer 4");
    EXPECT_EQ(layer_name(base::LayerIndex(4)), "Unknown Layer");
}

}  // namespace
}  // namespace vantrel::ui::views
