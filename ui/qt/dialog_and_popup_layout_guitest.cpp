// How dialogs and pick-list popups fill the room they are given once realised:
// the Keyboard Shortcuts list down to its frame's padding, and the scene
// card's "More" popup painted edge to edge in the menu's colours.

#include <gtest/gtest.h>

#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QFontMetrics>
#include <QImage>
#include <QScrollArea>

#include "ui/kit/styles.h"
#include "ui/qt/kit_paint.h"
#include "ui/qt/view_host.h"
#include "ui/views/help_dialogs.h"

namespace vantrel::ui::qt {
namespace {

using namespace element;

struct Host {
    Dispatcher dispatcher;
    ViewHost host{dispatcher};
    Host(int w, int h) {
        dispatcher.set_sink([](const Message&) {});
        host.resize(w, h);
        host.show();
    }
    void show(const Element& e) {
        host.show_tree(e);
        for (int i = 0; i < 5; ++i) QApplication::processEvents();
    }
};

TEST(DialogLayout, KeyboardShortcutsListReachesDownToTheFramesPadding) {
    Host h(1920, 1080);
    core::control_inputs::KeyboardState kb;
    Element dialog =
        views::keymap_dialog(kb, Space{}, Message(shell::IcedMessage(shell::message::Help{})), {});
    h.show(Container{.child = std::move(dialog),
                     .id = "frame",
                     .width = fill(),
                     .height = fill(),
                     .align_x = Align::Center,
                     .align_y = Align::Center});
    QWidget* frame = h.host.find("frame");
    auto* list = qobject_cast<QScrollArea*>(h.host.find("keymap-body"));
    ASSERT_TRUE(frame && list);
    QWidget* dialog_box = list;
    while (dialog_box->parentWidget() != frame) dialog_box = dialog_box->parentWidget();
    ASSERT_EQ(dialog_box->height(), 640);
    const int list_bottom = list->mapTo(dialog_box, QPoint(0, list->height())).y();
    // Below the list: 12 px of spacing, the idle save notice (nothing) and the 24 px padding.
    EXPECT_GE(list_bottom, 640 - 24 - 12 - 2) << "the list stops short of the frame";
    EXPECT_LE(list_bottom, 640 - 24);
}

TEST(PopupLayout, SceneMorePopupHasNoBandsOutsideTheMenusColours) {
    Host h(400, 300);
    h.show(PickList{.options = {"Save look", "Copy here", "Clear"},
                    .placeholder = "More",
                    .face = std::string("More"),
                    .padding = Padding(6),
                    .width = fixed(90),
                    .style = kit::quiet_picker_style,
                    .menu = kit::quiet_picker_menu_style()});
    auto* more = h.host.findChild<QComboBox*>();
    ASSERT_TRUE(more);
    more->showPopup();
    for (int i = 0; i < 5; ++i) QApplication::processEvents();
    QWidget* popup = more->view()->window();
    ASSERT_TRUE(popup->isVisible());
    const QImage shot = popup->grab().toImage();
    ASSERT_GT(shot.height(), 8);
    const auto look = kit::quiet_picker_menu_style();
    const QColor menu = to_qcolor(look.background);
    const int corner = static_cast<int>(look.border.radius) + 2;
    // The edge rows between the rounded corners: where a margin of the popup's
    // own window would show around the list.
    int light = 0;
    for (int y : {0, 1, shot.height() - 2, shot.height() - 1})
        for (int x = corner; x < shot.width() - corner; ++x) {
            const QColor c = shot.pixelColor(x, y);
            if (c.lightness() > menu.lightness() + 60) ++light;
        }
    EXPECT_EQ(light, 0) << "light bands at the popup's top or bottom edge";
    // Rows as roomy as the field: its text with the padding above and below.
    const int row = more->view()->visualRect(more->model()->index(0, 0)).height();
    EXPECT_GE(row, QFontMetrics(more->font()).height() + 2 * 6) << "cramped rows";
    more->hidePopup();
}

}  // namespace
}  // namespace vantrel::ui::qt
