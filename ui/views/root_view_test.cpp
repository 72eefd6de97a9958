/*
 * Builds shells in chosen states, renders the root control window or one of its parts into an
 * element tree, and checks what the tree holds and what its buttons would send. The first tests
 * cover the gates that replace the workspace, then come the banners, the timed regions, the drag
 * and keyboard surfaces and the dock. State is set straight on the shell's chrome, prototype and
 * settings before a view function is called, because a tree shows the shell as it was at that
 * call. The last test renders one shell repeatedly with the same memos and compares the keys of
 * its lazy panels.
 */
#include "ui/views/root_view.h"

#include "ui/kit/palette.h"
#include "ui/views/deck_block.h"
#include "ui/views/lifecycle_views.h"
#include "ui/views/view_test_support.h"

namespace vantrel::ui::views {
namespace {

using namespace element;
using namespace testing;
namespace rp = core::diagnostics::recovery_problem;
using core::diagnostics::RecoveryProblem;

// Each row sets the conditions for one or more screens and names the one that must win. The first
// row meets both gate conditions at once, blocked recovery and no accepted terms, and expects the
// recovery text, which fixes the precedence. A gate and the workspace must not appear together.
TEST(RootViewGates, RecoveryBeforeLegalBeforeWorkspace) {
    view_model::RootPanelMemos memos;
    struct Case {
        const char* name;
        bool blocked;
        std::optional<uint32_t> accepted;
        const char* expect;  // a text, or an element id
    };
    // The rows are relative to this constant, so raising the version needs no edit here. The
    // subtraction below is unsigned and needs a version of at least 1 to give an older one. A
    // newer accepted version opens the workspace just as the current one does.
    const uint32_t current = core::settings::CURRENT_LEGAL_VERSION;
    const Case cases[] = {
        {"blocked and never accepted", true, std::nullopt, "Vantrel is already running"},
        {"never accepted", false, std::nullopt, "Welcome to Vantrel"},
        {"older version accepted", false, current - 1, "Updated terms"},
        {"current version accepted", false, current, "workspace-scroll"},
        {"newer version accepted", false, current + 1, "workspace-scroll"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        core::settings::AppSettings settings;
        settings.accepted_legal_version = c.accepted;
        settings.local_diagnostics = false;
        auto shell = make_shell({}, settings);
        if (c.blocked)
            shell->chrome.recovery.blocked = RecoveryProblem{rp::StoreBusy{"/run/vantrel.lock"}};
        const Element tree = control_window_view(*shell, memos);
        // Presence of the scroll area decides which kind of screen was built. The expected string
        // is an element id in the workspace rows and a visible text in the gate rows, so it is
        // looked up as text only when there is no workspace.
        const bool workspace = find_by_id(tree, "workspace-scroll").has_value();
        EXPECT_EQ(workspace, std::string_view(c.expect) == "workspace-scroll");
        if (!workspace) {
            EXPECT_TRUE(has_text(tree, c.expect));
            EXPECT_TRUE(find_by_id(tree, "gate-dialog").has_value());
        }
    }
}

// Covers four kinds of recovery problem. Each must show its own title, path and guidance, plus the
// underlying error where there is one. Only an interrupted restore offers a choice of actions; the
// other three leave nothing but the exit.
TEST(RootViewGates, RecoveryGateShowsPathErrorAndItsWaysOut) {
    view_model::RootPanelMemos memos;
    using LC = values::LegalControl;
    struct Case {
        RecoveryProblem problem;
        const char* title;
        std::optional<std::string> error;
        std::vector<std::pair<std::string, LC>> buttons;
    };
    // Shared by the three problems that have no remedy inside the window. The size of this list
    // matters too: a case with more than one button is taken below as the one that must show the
    // way-out text.
    const std::vector<std::pair<std::string, LC>> exit_only{{"Exit Vantrel", LC::Exit}};
    const Case cases[] = {
        {{rp::RestoreInterrupted{"/data/restore.marker"}},
         "Last restore didn't finish",
         std::nullopt,
         {{"Set aside", LC::SetInterruptedSessionAside},
          {"Restore session", LC::RestoreInterruptedSession},
          {"Exit Vantrel", LC::Exit}}},
        {{rp::FilesUnresolved{"/data/recovery", "two snapshots disagree"}},
         "Recovery files need attention",
         "two snapshots disagree",
         exit_only},
        {{rp::StoreBusy{"/data/recovery"}}, "Vantrel is already running", std::nullopt, exit_only},
        {{rp::Unavailable{"/data/recovery", "Permission denied"}},
         "Crash recovery is unavailable",
         "Permission denied",
         exit_only},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.title);
        auto shell = make_shell();
        shell->chrome.recovery.blocked = c.problem;
        // A failed exit is put on the shell next to the recovery problem so that two messages
        // compete. The last check of the loop proves that its "disk full" text stays out of the
        // gate.
        shell->chrome.clean_exit.fail({values::CleanExitFailure::Kind::Settings, "disk full"});
        const Element tree = control_window_view(*shell, memos);
        EXPECT_TRUE(has_text(tree, c.title));
        EXPECT_TRUE(has_text(tree, c.problem.path().string()));
        EXPECT_TRUE(has_text(tree, c.problem.guidance()));
        if (c.error) {
            EXPECT_TRUE(has_text(tree, *c.error));
        }
        // Equality checks both directions at once: the way-out line must be present for the
        // interrupted restore with its three buttons, and absent for the single-button cases.
        EXPECT_EQ(has_text(tree, std::string(RESTORE_INTERRUPTED_WAY_OUT)), c.buttons.size() > 1);
        std::vector<std::string> labels;
        for (const auto& [label, control] : c.buttons) {
            labels.push_back(label);
            // The button is found by its label and its press message read as a Legal message. The
            // assertion stops the test when that fails, since the next line dereferences the
            // result.
            const auto legal = sent_as<values::message::Legal>(find_button(tree, label));
            ASSERT_TRUE(legal) << label;
            EXPECT_EQ(legal->control, uint32_t(control)) << label;
        }
        // Compares the full list of labels in tree order, so an extra button or a changed order
        // fails even when the lookups by label above succeed.
        EXPECT_EQ(button_labels(tree), labels);
        EXPECT_FALSE(has_text(tree, "disk full"))
            << "the recovery gate leaves the blocked exit out";
    }
}

// Text lines do not wrap on screen: a note that names a file in a long reason
// is broken into lines that fit the gate, every word kept.
TEST(RootViewGates, LegalGateOffersOnlyDocumentsWithValidAddresses) {
    // One legal gate is loaded with a usable licence address, an unusable privacy address, a
    // status note and a failed exit, so their effects on the list of buttons can be read together.
    view_model::RootPanelMemos memos;
    core::settings::AppSettings settings;
    auto shell = make_shell({}, settings);
    shell->chrome.license_agreement_url = "https://example.org/eula";
    shell->chrome.privacy_policy_url = "http://example.org/privacy";  // not https
    shell->chrome.legal_status_note =
        "Could not save legal acceptance; the app will remain locked: read-only";
    shell->chrome.clean_exit.fail({values::CleanExitFailure::Kind::ThumbnailCache,
                                   "Could not persist the thumbnail cache: x"});
    const Element tree = control_window_view(*shell, memos);
    // Two "Open" buttons remain, for the licence and the notices, because the privacy address is
    // not https and gets the "Not set in this build" text instead. The thumbnail cache failure
    // adds "Exit without previews" and "Retry exit" ahead of the gate's own two buttons.
    EXPECT_EQ(button_labels(tree),
              (std::vector<std::string>{"Open", "Open", "Exit without previews", "Retry exit",
                                        "Exit", "Accept and continue"}));
    EXPECT_TRUE(has_text(tree, "Not set in this build"));
    EXPECT_TRUE(has_text(tree, *shell->chrome.legal_status_note));
    // Collects the control codes of the Legal messages in tree order. Returning false lets the
    // walk go on to the remaining elements.
    std::vector<uint32_t> opened;
    walk(tree, [&](const Element& e) {
        if (auto* b = e.as<Button>(); b && b->on_press)
            if (auto* m = b->on_press->get<values::IcedMessage>())
                if (auto* l = std::get_if<values::message::Legal>(m)) opened.push_back(l->control);
        return false;
    });
    // Six buttons give five codes, because "Exit without previews" sends no Legal message. Code 5
    // comes twice, as "Retry exit" and "Exit" both send it, and the jump from 1 to 3 shows that
    // the second "Open" belongs to the notices and not to the privacy policy.
    EXPECT_EQ(opened, (std::vector<uint32_t>{1, 3, 5, 5, 0}))
        << "licence, notices, retry exit, exit, accept";
}

// Builds the banner facts named by the flags, in one shell.
std::unique_ptr<shell::IcedShell> shell_with_banners(bool exit_blocked, bool restored, bool crash,
                                                     bool consent, bool update, bool top_bar) {
    // The current legal version is accepted so that the gate does not take the place of the
    // workspace. Turning local diagnostics on is what brings up the upload consent banner, hence
    // the flag is passed straight into the settings.
    core::settings::AppSettings settings;
    settings.accepted_legal_version = core::settings::CURRENT_LEGAL_VERSION;
    settings.local_diagnostics = consent;
    auto shell = make_shell({}, settings);
    auto& c = shell->chrome;
    if (exit_blocked)
        c.clean_exit.fail({values::CleanExitFailure::Kind::Settings, "Autosave failed"});
    c.recovery.restored_notice_pending = restored;
    if (crash)
        c.crash_report.pending =
            core::diagnostics::PendingCrashReport{.record = "/data/crash/1.json"};
    if (update)
        c.update_check.latest =
            core::update::outcome::Retracted{.current_version = "1.2.0", .message = ""};
    c.midi_assignment_mode = top_bar;
    return shell;
}

// Checks which banners appear and in what order for four combinations of facts. The exit banner is
// counted apart from the others because it carries no region name and so cannot show up in the
// list of regions.
TEST(RootViewBanners, StackInFixedOrderAllAtOnce) {
    struct Case {
        std::array<bool, 6> on;  // exit blocked, restored, crash, consent, update, top bar
        std::vector<std::string> regions;
        bool exit_banner;
    };
    const Case cases[] = {
        {{false, false, false, false, false, false}, {}, false},
        {{false, true, true, false, true, false},
         {"session_recovered", "crash_report", "update_notice"},
         false},
        {{true, true, true, true, true, true},
         {"session_recovered", "crash_report", "upload_consent", "update_notice", "top_bar"},
         true},
        {{true, false, false, false, false, true}, {"top_bar"}, true},
    };
    for (const auto& c : cases) {
        auto shell = shell_with_banners(c.on[0], c.on[1], c.on[2], c.on[3], c.on[4], c.on[5]);
        const auto banners = banner_stack(*shell);
        // Only timed regions have a name to collect. With all six flags on, the stack has six
        // banners but this list has five names.
        std::vector<std::string> regions;
        for (const auto& b : banners)
            if (auto* r = b.as<RegionTimed>()) regions.push_back(r->name);
        EXPECT_EQ(regions, c.regions);
        // The total catches a banner that is neither a region nor the expected exit banner. It is
        // an assertion because the checks below take the front element, which must exist.
        ASSERT_EQ(banners.size(), c.regions.size() + (c.exit_banner ? 1 : 0));
        if (c.exit_banner) {
            EXPECT_EQ(banners.front().as<RegionTimed>(), nullptr)
                << "the blocked exit is first and not a region";
            EXPECT_TRUE(has_text(banners.front(), "Autosave failed"));
        }
    }
}

// The column of the scroll area: banners above the deck.
const Column* workspace_column(const Element& tree) {
    // Follows the chain from the scroll area through its touch gate to the column inside. A tree
    // without the scroll area, such as one showing a gate, gives null.
    auto scroll = find_by_id(tree, "workspace-scroll");
    if (!scroll) return nullptr;
    // The lookup yields a local copy, and a pointer into it would dangle after the return. The
    // static element keeps that copy alive, so the returned column stays valid until the next call
    // that finds a scroll area, which overwrites it. Use one result before asking for another.
    static Element keep;
    keep = *scroll;
    const auto* gate = keep.as<Scrollable>()->content->as<TouchScrollGate>();
    return gate ? gate->content->as<Column>() : nullptr;
}

// The restored-session notice stands in for a banner of any kind. The banner column remains the
// first child even when it is empty, so the spacing has to drop to 0 or the deck would sit 4 px
// too low.
TEST(RootViewBanners, GapAboveTheDeckOnlyWithBanners) {
    view_model::RootPanelMemos memos;
    for (bool with : {false, true}) {
        auto shell = shell_with_banners(false, with, false, false, false, false);
        const Element tree = control_window_view(*shell, memos);
        const Column* col = workspace_column(tree);
        ASSERT_NE(col, nullptr);
        EXPECT_EQ(col->spacing, with ? 4.0f : 0.0f);
        EXPECT_EQ(col->children.front().as<Column>()->children.size(), with ? 1u : 0u);
    }
}

// Looks for each name without comparing the whole list, so further regions may be added to the
// workspace freely, while renaming or dropping one of these seven fails with its name in the
// output.
TEST(RootViewRegions, EveryNamedRegionOfTheWorkspace) {
    view_model::RootPanelMemos memos;
    auto shell = shell_with_banners(false, false, false, false, false, false);
    const auto names = region_names(control_window_view(*shell, memos));
    for (const char* n : {"performance_matrix", "deck_tabs", "bottom_workspace", "output_monitor",
                          "layer_preview", "overall_ops_rail", "library_section"})
        EXPECT_NE(std::find(names.begin(), names.end(), n), names.end()) << n;
}

// Three conditions must hold together: the dock is expanded, it shows the Layer tab, and the layer
// tab is Transform or Masks. Each of the last three rows breaks exactly one of them.
TEST(RootViewOverlays, KeyboardSurfaceNeedsOpenDockOnAMappingTab) {
    using values::LayerDockTab;
    using values::WorkspaceDockTab;
    struct Case {
        bool expanded;
        WorkspaceDockTab dock;
        LayerDockTab tab;
        bool active;
    };
    const Case cases[] = {
        {true, WorkspaceDockTab::Layer, LayerDockTab::Transform, true},
        {true, WorkspaceDockTab::Layer, LayerDockTab::Masks, true},
        {true, WorkspaceDockTab::Layer, LayerDockTab::Playback, false},
        {true, WorkspaceDockTab::Sources, LayerDockTab::Transform, false},
        {false, WorkspaceDockTab::Layer, LayerDockTab::Transform, false},
    };
    // One shell can serve all rows because each row overwrites the three fields that the check
    // depends on.
    auto shell = make_shell();
    for (const auto& c : cases) {
        shell->chrome.dock_expanded = c.expanded;
        shell->chrome.dock_tab = c.dock;
        shell->chrome.layer_tab = c.tab;
        EXPECT_EQ(mapping_keyboard_active(*shell), c.active);
    }
}

// Goes through a drag in three steps: none, started without a pointer position, and started with
// one. The surface must report dragging from the second step on, while the ghost waits for the
// third, when there is a place to draw it.
TEST(RootViewOverlays, DragSurfaceFollowsTheDragBeforeTheGhostShows) {
    view_model::RootPanelMemos memos;
    auto shell = make_shell();
    EXPECT_FALSE(control_window_view(*shell, memos).as<LibraryDragSurface>()->dragging);
    shell->chrome.library_drag =
        values::LibraryDragState{std::filesystem::path("/media/a.mov"), std::nullopt};
    const Element tree = control_window_view(*shell, memos);
    const auto* surface = tree.as<LibraryDragSurface>();
    ASSERT_NE(surface, nullptr);
    EXPECT_TRUE(surface->dragging);
    // The surface turns messages into drag signals. A release must be recognised even though no
    // pointer position has arrived yet, and an unrelated message such as a tick must give no
    // signal.
    EXPECT_EQ(surface->classify(
                  Message(values::IcedMessage(values::message::LibraryEntryDragReleased{}))),
              DragSignal::Released);
    EXPECT_EQ(surface->classify(Message(values::IcedMessage(values::message::Tick{}))),
              DragSignal::None);
    // Supplying the position is the only change between the two trees, so the second layer found
    // below must come from it.
    shell->chrome.library_drag->pointer = std::pair{300.0f, 200.0f};
    const Element moved = control_window_view(*shell, memos);
    // Under the menu layers, whose first layer is the window with its ghost.
    const auto& window = moved.as<LibraryDragSurface>()->content->as<Stack>()->layers.front();
    EXPECT_EQ(window.as<Stack>()->layers.size(), 2u) << "the ghost over the window";
}

// The label names the selected layer, limited to the rows that exist. No selection gives "Layer
// 1"; index 2 of 4 rows gives "Layer 3"; index 3 with only 2 rows falls back to the last row,
// "Layer 2"; and with no rows the result is "Layer 1" again.
TEST(DeckBlock, LayerSegmentAndCollapsedDock) {
    struct Case {
        std::optional<size_t> selected;
        size_t rows;
        const char* label;
    };
    const Case cases[] = {
        {std::nullopt, 4, "Layer 1"}, {2, 4, "Layer 3"}, {3, 2, "Layer 2"}, {1, 0, "Layer 1"}};
    auto shell = make_shell();
    for (const auto& c : cases) {
        auto& p = shell->prototype;
        p.deck_transports.resize(c.rows);
        p.top_bar.targets.clear();
        // Four targets are pushed whatever the number of rows, so a selected target can lie beyond
        // the last transport. That is how the third and fourth rows reach the limiting.
        for (size_t i = 0; i < 4; ++i)
            p.top_bar.targets.push_back(
                {base::LayerIndex(i), layer_name(i), c.selected && *c.selected == i});
        const Element dock = workspace_dock(*shell);
        EXPECT_TRUE(find_button(dock, c.label).has_value()) << c.label;
        // The label varies with the selection, but pressing the segment must still ask for the
        // Layer tab.
        const auto tab = sent_as<values::message::SelectDockTab>(find_button(dock, c.label));
        ASSERT_TRUE(tab);
        EXPECT_EQ(tab->tab, uint8_t(values::WorkspaceDockTab::Layer));
    }
    // An index outside the named layers gives a fixed fallback text.
    EXPECT_EQ(layer_name(7), "Unknown Layer");

    // The shell keeps the state of the last row, so the dock checks from here on run with no deck
    // transports and only the dock fields change.
    shell->chrome.dock_tab = values::WorkspaceDockTab::Sequence;
    EXPECT_TRUE(region_names(workspace_dock(*shell)).empty()) << "the Sequence body is not timed";
    shell->chrome.dock_tab = values::WorkspaceDockTab::Layer;
    EXPECT_EQ(region_names(workspace_dock(*shell)), std::vector<std::string>{"layer_effects"});
    // Folding the dock must remove the body and its timed region while the selected tab stays
    // Layer. One child is left in the column, the bar itself, and its toggle changes from
    // "Collapse" to "Expand".
    shell->chrome.dock_expanded = false;
    const Element collapsed = workspace_dock(*shell);
    EXPECT_TRUE(region_names(collapsed).empty());
    EXPECT_TRUE(find_button(collapsed, "Expand").has_value());
    EXPECT_FALSE(find_button(collapsed, "Collapse").has_value());
    const auto* column = collapsed.as<Container>()->child->as<Column>();
    ASSERT_EQ(column->children.size(), 1u);
    // The same bar has the panel colour while folded and the raised colour once the dock is open
    // again, as the last check shows.
    EXPECT_EQ(column->children[0].as<Container>()->style.background, kit::palette::PANEL);
    shell->chrome.dock_expanded = true;
    EXPECT_EQ(workspace_dock(*shell)
                  .as<Container>()
                  ->child->as<Column>()
                  ->children[0]
                  .as<Container>()
                  ->style.background,
              kit::palette::RAISED);
}

}  // namespace
}  // namespace vantrel::ui::views

namespace vantrel::ui::views {
namespace {

// The keys of the lazy panels and rows, in tree order.
std::vector<uint64_t> lazy_keys(const element::Element& tree) {
    // The key is what tells whether a lazy panel may be reused, so comparing these lists before
    // and after a change shows whether a rebuild would follow. A panel added, removed or moved
    // also changes the list.
    std::vector<uint64_t> keys;
    element::walk(tree, [&](const element::Element& e) {
        if (const auto* l = e.as<element::Lazy>()) keys.push_back(l->key);
        return false;
    });
    return keys;
}

// A playing clip's tick moves only its time and scrub position, which the
// readouts read from the transport slot as they draw: no panel is rebuilt.
TEST(RootViewLazyPanels, ATickThatOnlyMovesTheTimeRebuildsNoPanel) {
    view_model::RootPanelMemos memos;  // the view host's, kept between frames
    auto shell = testing::make_shell();
    ASSERT_FALSE(shell->prototype.deck_transports.empty());
    // A reference into the transport list, edited in place between renders. It stays valid only
    // while nothing resizes that list.
    auto& t = shell->prototype.deck_transports[0];
    t.time_label = "00:01.25 / 00:02.00";
    t.scrub_position_seconds = 1.25;
    t.scrub_duration_seconds = 2.0;
    const auto before = lazy_keys(control_window_view(*shell, memos));
    // Guards the comparison that follows: two empty lists would be equal and prove nothing.
    ASSERT_GE(before.size(), 3u);
    t.time_label = "00:01.92 / 00:02.00";
    // Label and position move on together as they do in playback. The new label has the same
    // number of digits in the same places as the old one, so the readout keeps its width and the
    // keys must stay equal.
    t.scrub_position_seconds = 1.92;
    EXPECT_EQ(lazy_keys(control_window_view(*shell, memos)), before);
    // A label of another shape (a longer clip) changes the readout's width.
    t.time_label = "12:01.92 / 120:02.00";
    const auto wider = lazy_keys(control_window_view(*shell, memos));
    EXPECT_NE(wider, before);
    // Anything else the bus card shows is still a rebuild.
    t.soloed = !t.soloed;
    // Compared with the keys from the wider label and not with the first ones, so that only the
    // solo change can account for the difference.
    EXPECT_NE(lazy_keys(control_window_view(*shell, memos)), wider);
}

}  // namespace
}  // namespace vantrel::ui::views
