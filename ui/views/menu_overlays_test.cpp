/*
 * Checks the layer stack that with_menu_overlays builds, the menu, submenu and dialog contents,
 * and the messages their buttons and hover areas carry. Each test makes a shell, sets the state
 * the view reads, builds the element tree and inspects it without drawing anything. The helpers
 * cover two recurring jobs: digging a menu interaction out of a wrapped message, and reading a
 * popup's position back from the spacers around it. Elements are built from the shell as it
 * stands, so state must be set before the view function is called.
 */
#include "ui/views/menu_overlays.h"

#include "ui/views/menu_bar.h"
#include "ui/views/view_test_support.h"

namespace vantrel::ui::views {
namespace {

using namespace element;
using namespace testing;
namespace mi = values::menu_interaction;
namespace act = core::app::action;
using values::IcedMenu;
using values::IcedMenuDialog;
using values::IcedSubmenu;

// Unwraps in two steps, first to the shell message and then to its Menu alternative, and yields
// null when either step finds something else. The result points at the interaction inside the
// message, so the message has to outlive it; several tests keep the button in a local for that
// reason.
const values::IcedMenuInteraction* interaction_of(const std::optional<Message>& m) {
    const auto* iced = iced_of(m);
    const auto* menu = iced ? std::get_if<values::message::Menu>(iced) : nullptr;
    return menu ? &menu->interaction : nullptr;
}

// The offsets and content of a positioned layer.
struct Placed {
    // -1 is no valid offset here, while 0 is the real x of the File popup. A layer of the wrong
    // shape therefore fails the position checks instead of passing as one placed at the left edge.
    float x = -1, y = -1;
    Element content;
};
// A popup is positioned by spacers: a container holds a column of a spacer and a row, and that row
// holds a second spacer and the popup. The column spacer's height is y and the row spacer's width
// is x. A change to this nesting in the view has to be matched here.
Placed placed(const Element& layer) {
    const auto* c = layer.as<Container>();
    if (!c || !c->child->as<Column>()) return {};
    const auto& col = *c->child->as<Column>();
    if (col.children.size() != 2 || !col.children[1].as<Row>()) return {};
    const auto& row = *col.children[1].as<Row>();
    return {row.children[0].as<Space>()->width.value, col.children[0].as<Space>()->height.value,
            row.children[1]};
}

// The hover target of the row labelled `label` (the row's mouse area).
std::optional<Message> hover_of(const Element& tree, std::string_view label) {
    // The message sits on the mouse area around the button, not on the button itself, so the
    // search looks for an area whose content holds the label. It stays empty when no area matches.
    std::optional<Message> out;
    walk(tree, [&](const Element& e) {
        if (auto* m = e.as<MouseArea>(); m && find_button(*m->content, label)) {
            out = m->on_enter;
            return true;
        }
        return false;
    });
    return out;
}

// Expects the root to be a Stack, as with_menu_overlays returns. The vector lists layers from
// bottom to top, with the window content at index 0. It is a reference into the element, so the
// element must still exist while it is read.
const std::vector<Element>& layers(const Element& e) {
    return e.as<Stack>()->layers;
}

TEST(MenuOverlays, NothingOpenLeavesTheContentAloneEvenWithAStaleSubmenu) {
    auto shell = make_shell();
    // The submenu is set while no menu is open. Only the content layer may remain: without a menu
    // there is neither a dismiss layer nor a popup for the submenu to belong to.
    shell->menu.open_submenu = IcedSubmenu::OutputDisplays;
    Element e = with_menu_overlays(*shell, Text{.content = "window"});
    ASSERT_EQ(layers(e).size(), 1u);
    EXPECT_TRUE(e.as<Stack>()->pass_through);
    EXPECT_EQ(texts(e), (std::vector<std::string>{"window"}));
}

TEST(MenuOverlays, PopupsSitUnderTheirTabAndSubmenusBesideThem) {
    // Each x is the running sum of the tab widths to its left: 56, then 56 + 58 = 114, then 114 +
    // 108 = 222, then 222 + 72 = 294. Resizing a tab shifts every popup to its right, so the later
    // values here change with it.
    const std::pair<IcedMenu, float> anchors[] = {{IcedMenu::File, 0},
                                                  {IcedMenu::View, 56},
                                                  {IcedMenu::Performance, 114},
                                                  {IcedMenu::Output, 222},
                                                  {IcedMenu::Help, 294}};
    for (auto [menu, x] : anchors) {
        auto shell = make_shell();
        shell->menu.open_menu = menu;
        Element e = with_menu_overlays(*shell, Space{});
        ASSERT_EQ(layers(e).size(), 3u) << x;
        // With a menu open and no submenu, index 0 is the content, 1 the dismiss layer and 2 the
        // popup. The popup lies above the dismiss layer, so a click on a menu row is not taken as
        // a click outside.
        Placed p = placed(layers(e)[2]);
        EXPECT_EQ(p.x, x);
        EXPECT_EQ(p.y, 36);
        EXPECT_EQ(p.content.as<Container>()->width, fixed(292));
    }
    struct Sub {
        IcedMenu menu;
        IcedSubmenu submenu;
        float x, y;
    };
    // x is the menu's anchor plus the popup width of 292, less an overlap of 2: 222 + 292 - 2 =
    // 512 for Output and 294 + 292 - 2 = 584 for Help. y lines the submenu up with the row that
    // opens it, so the two Output submenus lie 30 apart.
    const Sub subs[] = {{IcedMenu::Output, IcedSubmenu::OutputDisplays, 512, 109},
                        {IcedMenu::Output, IcedSubmenu::OutputSecondary, 512, 139},
                        {IcedMenu::Help, IcedSubmenu::QuickStart, 584, 109}};
    for (const auto& s : subs) {
        auto shell = make_shell();
        shell->menu.open_menu = s.menu;
        shell->menu.open_submenu = s.submenu;
        Element e = with_menu_overlays(*shell, Space{});
        ASSERT_EQ(layers(e).size(), 4u);
        Placed p = placed(layers(e)[3]);
        EXPECT_EQ(p.x, s.x);
        EXPECT_EQ(p.y, s.y);
        EXPECT_EQ(p.content.as<Container>()->width, fixed(300));
    }
    // A submenu of another menu shows nothing.
    auto shell = make_shell();
    // QuickStart hangs off Help, so under Output it must be ignored and the stack stops at the
    // menu popup.
    shell->menu.open_menu = IcedMenu::Output;
    shell->menu.open_submenu = IcedSubmenu::QuickStart;
    EXPECT_EQ(layers(with_menu_overlays(*shell, Space{})).size(), 3u);
}

TEST(MenuOverlays, DismissLayerKeepsTheBarStripAndClosesBelowIt) {
    // The column starts with a bare spacer as tall as the popup's top offset, and only the part
    // below it is a mouse area. Were the area to cover the strip too, a press on another tab would
    // close the menu instead of reaching the bar.
    const Element d = menu_dismiss_layer();
    const auto& col = *d.as<Column>();
    ASSERT_EQ(col.children.size(), 2u);
    EXPECT_EQ(col.children[0].as<Space>()->height, fixed(36));
    const auto* area = col.children[1].as<MouseArea>();
    ASSERT_TRUE(area);
    EXPECT_EQ(*interaction_of(area->on_press), values::IcedMenuInteraction(mi::CloseMenus{}));
}

TEST(MenuOverlays, FileMenuFollowsOutputLiveAndMissingMedia) {
    // All four combinations run, which shows that the two conditions are independent: live output
    // alone decides whether the rows can be pressed, and the missing count alone decides the
    // trailing text. Saving stays possible throughout.
    for (bool live : {false, true}) {
        for (uint32_t missing : {0u, 12u}) {
            auto shell = make_shell();
            shell->ui.output.enabled = live;
            shell->ui.preset.unresolved.missing = missing;
            Element menu = file_menu(*shell);
            EXPECT_EQ(find_button(menu, "Open Template…")->on_press.has_value(), !live);
            EXPECT_EQ(find_button(menu, "Locate Missing Media…")->on_press.has_value(), !live);
            EXPECT_TRUE(find_button(menu, "Save Template")->on_press.has_value());
            auto locate = texts(*find_button(menu, "Locate Missing Media…")->content);
            EXPECT_EQ(locate.back(), missing ? "12" : "");
        }
    }
    auto shell = make_shell();
    Element file = file_menu(*shell);
    const auto prefs_button = find_button(file, "Preferences…");
    const auto* prefs = std::get_if<mi::OpenDialog>(interaction_of(prefs_button->on_press));
    ASSERT_TRUE(prefs);
    EXPECT_EQ(prefs->dialog,
              IcedMenuDialog::preferences_on(values::PreferencesSection::Diagnostics));
    // Exit travels as a Legal message whose control is a plain integer, hence the cast of the enum
    // before comparing.
    auto exit = sent_as<values::message::Legal>(find_button(file, "Exit"));
    ASSERT_TRUE(exit);
    EXPECT_EQ(exit->control, static_cast<uint32_t>(values::LegalControl::Exit));
    EXPECT_TRUE(std::holds_alternative<act::SavePreset>(
        action_of(find_button(file, "Save Template")->on_press).value()));

    // About is a section of the preferences dialog, not a dialog kind of its own, so the expected
    // value is built with preferences_on as for Preferences above.
    const auto about_button = find_button(help_menu(*shell), "About Vantrel");
    const auto* about = std::get_if<mi::OpenDialog>(interaction_of(about_button->on_press));
    ASSERT_TRUE(about);
    EXPECT_EQ(about->dialog, IcedMenuDialog::preferences_on(values::PreferencesSection::About));
}

TEST(MenuOverlays, ViewMenuSourcesHidesAShownDockOrShowsIt) {
    struct Case {
        bool expanded;
        values::WorkspaceDockTab tab;
        bool checked;
    };
    // The check needs both an expanded dock and the Sources tab. In the last case the tab is still
    // Sources but the dock is collapsed, so the row is unchecked and pressing it must show the
    // dock.
    const Case cases[] = {{true, values::WorkspaceDockTab::Sources, true},
                          {true, values::WorkspaceDockTab::Layer, false},
                          {false, values::WorkspaceDockTab::Sources, false}};
    for (const auto& c : cases) {
        auto shell = make_shell();
        shell->chrome.dock_expanded = c.expanded;
        shell->chrome.dock_tab = c.tab;
        auto sources = find_button(view_menu(*shell), "Sources");
        EXPECT_EQ(texts(*sources->content).front(), c.checked ? "✓" : "");
        // Exactly one of the two messages is sent: ToggleSection when the row is checked,
        // SelectDockTab when it is not.
        EXPECT_EQ(sent_as<values::message::ToggleSection>(sources).has_value(), c.checked);
        EXPECT_EQ(sent_as<values::message::SelectDockTab>(sources).has_value(), !c.checked);
    }
}

TEST(MenuOverlays, OutputMenuCarriesTheSidebarProjection) {
    auto shell = make_shell();
    auto& s = shell->prototype.sidebar;
    s.enable_button_label = "Disable output";
    s.enable_button_enabled = true;
    s.enable_action = values::OutputAction::Disable;
    s.reopen_button_enabled = false;
    s.show_calibration_overlay = true;
    shell->ui.output.enabled = true;
    Element menu = output_menu(*shell);
    auto toggle = find_button(menu, "Disable output");
    // The sidebar holds the action as a values enum, while the dispatched message carries the
    // core::app one, so this also covers the conversion between them.
    EXPECT_EQ(std::get<act::SetOutput>(action_of(toggle->on_press).value()).value,
              core::app::OutputAction::Disable);
    // Live, the row offers to disable the output: no check reads as "disabled".
    EXPECT_EQ(texts(*toggle->content).front(), "");
    EXPECT_FALSE(find_button(menu, "Reopen Output")->on_press);
    // The row sends the opposite of the current state: the overlay is shown, so the message asks
    // for enabled = false.
    EXPECT_FALSE(std::get<act::SetCalibrationOverlay>(
                     action_of(find_button(menu, "Calibration Overlay")->on_press).value())
                     .enabled);
    const auto setup_button = find_button(menu, "Open Output Setup");
    auto setup = std::get_if<mi::OpenDialog>(interaction_of(setup_button->on_press));
    EXPECT_EQ(setup->dialog, IcedMenuDialog::output_setup_on(values::OutputSetupSection::Output));

    // Hovering a plain row closes a submenu; a submenu row opens its own.
    EXPECT_EQ(*interaction_of(hover_of(menu, "Reopen Output")),
              values::IcedMenuInteraction(mi::SetSubmenu{}));
    EXPECT_EQ(*interaction_of(hover_of(menu, "Display")),
              values::IcedMenuInteraction(mi::SetSubmenu{IcedSubmenu::OutputDisplays}));
}

TEST(MenuOverlays, SubmenuRowsKeepTheirSubmenuAndPickTheirOption) {
    auto shell = make_shell();
    auto& s = shell->prototype.sidebar;
    s.selected_output_label = "Auto";
    Element empty = open_submenu_popup(*shell, IcedSubmenu::OutputDisplays);
    // The selection mark is the first text in a row, so button_labels reports "●" and not "Auto".
    // One entry means one row.
    EXPECT_EQ(button_labels(empty), (std::vector<std::string>{"●"})) << "Auto alone, selected";
    EXPECT_FALSE(
        std::get<act::SelectOutputMonitor>(action_of(find_button(empty, "Auto")->on_press).value())
            .monitor_id);

    s.selected_output_label = "HDMI-1";
    // The label is what the row displays and the id is what it sends: pressing "DP-2" must select
    // "dp-2". Auto sends no id at all, as checked above.
    s.output_monitors = {{"hdmi-1", "HDMI-1", true}, {"dp-2", "DP-2", false}};
    Element displays = open_submenu_popup(*shell, IcedSubmenu::OutputDisplays);
    EXPECT_EQ(texts(*find_button(displays, "HDMI-1")->content).front(), "●");
    EXPECT_EQ(texts(*find_button(displays, "Auto")->content).front(), "");
    EXPECT_EQ(std::get<act::SelectOutputMonitor>(
                  action_of(find_button(displays, "DP-2")->on_press).value())
                  .monitor_id,
              "dp-2");
    // Rows inside a submenu name their own submenu on hover. If they sent the empty SetSubmenu of
    // a plain menu row, moving the pointer into the submenu would close it.
    EXPECT_EQ(*interaction_of(hover_of(displays, "DP-2")),
              values::IcedMenuInteraction(mi::SetSubmenu{IcedSubmenu::OutputDisplays}));

    Element quick = open_submenu_popup(*shell, IcedSubmenu::QuickStart);
    EXPECT_FALSE(find_button(quick, "Load Sample into Selected Layer")->on_press)
        << "no samples installed";
    EXPECT_TRUE(find_button(quick, "Quick Start Guide…")->on_press);
    // The popup is built again after this change, because the earlier element still reflects the
    // shell without samples.
    shell->sample_media = {"/samples/a.mp4"};
    EXPECT_TRUE(
        find_button(open_submenu_popup(*shell, IcedSubmenu::QuickStart), "Open Samples Folder")
            ->on_press);
}

TEST(MenuOverlays, DialogSitsOverAScrimThatDismissesIt) {
    auto shell = make_shell();
    // The menu is left open on purpose, to show that the dialog and its scrim go above the menu
    // layers and do not replace them.
    shell->menu.open_menu = IcedMenu::Help;
    shell->menu.open_dialog = IcedMenuDialog::of(IcedMenuDialog::Kind::PerformanceMonitor);
    Element e = with_menu_overlays(*shell, Space{});
    ASSERT_EQ(layers(e).size(), 5u)
        << "content, dismiss, popup, scrim, dialog: the dialog lies on top";
    const auto* scrim = layers(e)[3].as<MouseArea>();
    ASSERT_TRUE(scrim);
    EXPECT_EQ(*interaction_of(scrim->on_press), values::IcedMenuInteraction(mi::CloseDialog{}));
    EXPECT_EQ(scrim->content->as<Container>()->style, kit::menu_scrim_style());
    // The top layer is a container that centres the dialog and keeps a 24 unit margin around it.
    // The close button sends the same CloseDialog as a press on the scrim.
    const auto& centred = *layers(e)[4].as<Container>();
    EXPECT_EQ(centred.padding, Padding(24));
    EXPECT_EQ(centred.align_x, Align::Center);
    EXPECT_EQ(centred.align_y, Align::Center);
    EXPECT_TRUE(has_text(layers(e)[4], "Performance Monitor"));
    EXPECT_EQ(*interaction_of(find_button(layers(e)[4], "×")->on_press),
              values::IcedMenuInteraction(mi::CloseDialog{}));
}

TEST(MenuOverlays, OutputSetupTabsReopenTheDialogOnTheirSection) {
    auto shell = make_shell();
    Element dialog = output_setup_dialog(*shell, values::OutputSetupSection::Canvas);
    EXPECT_TRUE(has_text(dialog, "Output Setup"));
    const auto& frame = *dialog.as<Container>();
    EXPECT_EQ(frame.width, fixed(960));
    EXPECT_EQ(frame.height, fixed(500));
    // Switching tabs has no message of its own: each tab sends OpenDialog with the same dialog
    // kind and another section. The tab for the section already shown, Canvas here, sends one too.
    for (auto [label, section] :
         {std::pair{"Output", values::OutputSetupSection::Output},
          std::pair{"Canvas", values::OutputSetupSection::Canvas},
          std::pair{"Calibration", values::OutputSetupSection::Calibration}}) {
        const auto tab = find_button(dialog, label);
        const auto* open = std::get_if<mi::OpenDialog>(interaction_of(tab->on_press));
        ASSERT_TRUE(open) << label;
        EXPECT_EQ(open->dialog, IcedMenuDialog::output_setup_on(section));
    }
    EXPECT_TRUE(has_text(dialog, "One stage canvas for preview/output mapping workflows"));
}

}  // namespace
}  // namespace vantrel::ui::views
