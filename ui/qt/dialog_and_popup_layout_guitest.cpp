// How dialogs and pick-list popups fill the room they are given once realised:
// the Keyboard Shortcuts list down to its frame's padding, the scene card's
// "More" popup painted edge to edge in the menu's colours, and a list whose
// entries are longer than its field shown whole.

#include <gtest/gtest.h>

#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QFontMetrics>
#include <QImage>
#include <QScrollArea>

#include <string>
#include <vector>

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
    Element dialog = views::keymap_dialog(
        kb, Space{}, Message(values::IcedMessage(values::message::Help{})), {});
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

// Sound cards name several devices alike and differ only at the end of the
// entry ("... (alsa:hw:CARD=Loopback,DEV=1)"): the open list is as wide as its
// widest entry, and as wide as the field when every entry fits in it.
TEST(PopupLayout, AListOfLongEntriesIsWideEnoughToShowThemWhole) {
    const std::string device =
        "Loopback, Loopback PCM, Direct hardware device without any conversions";
    const struct {
        const char* name;
        std::vector<std::string> options;
        size_t rows;
    } cases[] = {
        {"long entries, scrolled", {}, 12},
        {"short entries", {"System default", "Loopback"}, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> options = c.options;
        if (options.empty()) {
            options.push_back("System default");
            for (size_t i = 1; i < c.rows; ++i)
                options.push_back(device + " (alsa:hw:CARD=Loopback,DEV=" + std::to_string(i) +
                                  ")");
        }
        Host h(1200, 400);
        h.show(PickList{.options = options,
                        .text_size = 12,
                        .padding = Padding(6),
                        .width = fixed(260),
                        .style = kit::quiet_picker_style,
                        .menu = kit::quiet_picker_menu_style()});
        auto* picker = h.host.findChild<QComboBox*>();
        ASSERT_TRUE(picker);
        picker->showPopup();
        for (int i = 0; i < 5; ++i) QApplication::processEvents();
        QAbstractItemView* list = picker->view();
        ASSERT_TRUE(list->window()->isVisible());
        EXPECT_GE(list->window()->width(), picker->width());
        const QFontMetrics metrics(list->font());
        for (int row = 0; row < picker->count(); ++row) {
            const QModelIndex index = picker->model()->index(row, 0);
            const QRect shown = list->visualRect(index);
            const int text = metrics.horizontalAdvance(picker->itemText(row));
            // The entry's text and the row's padding on both sides.
            EXPECT_GE(list->viewport()->width(), text + 2 * 6)
                << picker->itemText(row).toStdString();
            EXPECT_GE(shown.width(), text + 2 * 6) << picker->itemText(row).toStdString();
        }
        if (c.options.size() == c.rows) {
            EXPECT_EQ(list->window()->width(), picker->width()) << "a short list grew";
        }
        picker->hidePopup();
    }
}

}  // namespace
}  // namespace vantrel::ui::qt
