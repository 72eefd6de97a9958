// The Output Monitor's corner handles on real widgets: a left-button drag on
// the realised overlay moves the selected layer's corner through the update
// cycle as one undo step, following the pointer past the monitor's edge;
// other buttons leave the handles alone.

#include <gtest/gtest.h>

#include <QApplication>
#include <QMouseEvent>

#include <chrono>

#include "core/app/layer_geometry.h"
#include "ui/qt/view_host.h"
#include "ui/test/real_decoder_shell.h"
#include "ui/update/cycle_seam.h"
#include "ui/views/root_view.h"

namespace vantrel::ui::qt {
namespace {

using namespace element;
namespace act = core::app::action;

// Drives the control window's monitor overlays with synthetic mouse events and checks where the
// dragged point ends up in the model. In Monitor, mouse() sends an event to the overlay, the sink
// queues the messages it causes, and deliver() runs them through the update cycle and rebuilds the
// view. The next event sees the effect of the last one only after a deliver(). State set directly,
// as when a test picks another tab, needs its own rebuild(). Waiting means running Qt's events for
// a fixed time.
void settle(int ms = 50) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < until) {
        QApplication::processEvents(QEventLoop::AllEvents, 5);
        // processEvents() can leave objects passed to deleteLater() waiting when no event loop is
        // running, so their deletion is sent explicitly.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
}

struct Monitor {
    Dispatcher dispatcher;
    std::vector<Message> sent;
    ViewHost host{dispatcher};
    std::unique_ptr<shell::IcedShell> shell;
    view_model::RootPanelMemos memos;

    Monitor() {
        core::settings::AppSettings s;
        s.accepted_legal_version = core::settings::CURRENT_LEGAL_VERSION;
        s.local_diagnostics = false;
        shell = shell_over_real_decoders(std::move(s));
        auto& c = shell->chrome;
        c.dock_expanded = true;
        c.dock_tab = values::WorkspaceDockTab::Layer;
        c.layer_tab = values::LayerDockTab::CornerPin;
        shell->interaction.dock_editor = shell::DockEditor::Mapping;
        // Every message goes through the update cycle, then the view is rebuilt,
        // as the loop does.
        dispatcher.set_sink([this](const Message& m) { sent.push_back(m); });
        host.resize(1920, 1080);
        host.show();
        rebuild();
    }
    void rebuild() {
        host.show_tree(views::control_window_view(*shell, memos));
        settle(150);
    }
    // Applies what the widgets sent so far.
    void deliver() {
        for (const auto& m : sent)
            if (const auto* iced = m.get<values::IcedMessage>())
                update::cycle_one_message(*shell, *iced);
        // Cleared before the rebuild, so that a message sent while the widgets are rebuilt waits
        // for the next deliver().
        sent.clear();
        rebuild();
    }
    std::string overlay_id = "warp-corner-overlay";
    // Looked up anew on each call, because a rebuild may replace the widget. A child of the box is
    // preferred to the box itself, and null means the view has no such overlay.
    QWidget* overlay() const {
        QWidget* box = host.find(overlay_id);
        if (!box) return nullptr;
        auto kids = box->findChildren<QWidget*>();
        return kids.empty() ? box : kids.front();
    }
    // The position is in the overlay's own coordinates and may lie outside it, since sendEvent()
    // hands the event straight to the widget without a hit test. As in Qt's own events, a move has
    // NoButton plus the held buttons, and a release no longer lists its button as held.
    void mouse(QEvent::Type type, QPointF at, Qt::MouseButton button, Qt::MouseButtons held) {
        QWidget* w = overlay();
        ASSERT_NE(w, nullptr);
        QMouseEvent ev(type, at, w->mapToGlobal(at), button, held, Qt::NoModifier);
        QApplication::sendEvent(w, &ev);
        settle(10);
    }
    core::app::Point2 corner(size_t c) const {
        return core::app::layer_corners(shell->model.layers[0])[c];
    }
};

TEST(MappingHandles, ALeftDragMovesTheCornerAsOneUndoStep) {
    Monitor mon;
    QWidget* w = mon.overlay();
    ASSERT_NE(w, nullptr) << "the Corner pin tab shows corner handles on the monitor";
    // Copied now, since the rebuilds below may replace the widget.
    const QSize size = w->size();
    ASSERT_GT(size.width(), 100);
    const auto start = mon.corner(0);
    // Two pixels in from the top left, close enough to take hold of corner 0.
    mon.mouse(QEvent::MouseButtonPress, {2, 2}, Qt::LeftButton, Qt::LeftButton);
    mon.deliver();
    // Each move is delivered and rebuilt before the next, as the loop does; the
    // last one lies beyond the monitor's left and top edges.
    const QPointF path[] = {{50, 20}, {100, 40}, {-30, -20}};
    for (QPointF at : path) {
        mon.mouse(QEvent::MouseMove, at, Qt::NoButton, Qt::LeftButton);
        mon.deliver();
    }
    mon.mouse(QEvent::MouseButtonRelease, {-30, -20}, Qt::LeftButton, Qt::NoButton);
    mon.deliver();
    const auto moved = mon.corner(0);
    // Pixels map to -1..1 with y upwards. On an overlay of 600 x 400, (-30, -20) would give x =
    // -30 / 600 * 2 - 1 = -1.1 and y = 1 + 40 / 400 = 1.1. The press's two-pixel offset is not
    // carried along.
    EXPECT_NEAR(moved[0], -30.0f / size.width() * 2 - 1, 1e-3);
    EXPECT_NEAR(moved[1], 1 + 20.0f * 2 / size.height(), 1e-3);
    EXPECT_NE(mon.corner(1), moved) << "only the dragged corner";
    // The moves went through separate cycles, yet a single undo has to restore the start exactly.
    update::cycle_one_message(*mon.shell, values::message::Dispatch{act::UndoMapping{}});
    EXPECT_EQ(mon.corner(0), start) << "one undo returns the whole drag";
}

TEST(MappingHandles, OtherButtonsNeitherSelectNorDrag) {
    Monitor mon;
    ASSERT_NE(mon.overlay(), nullptr);
    const auto start = mon.corner(0);
    mon.mouse(QEvent::MouseButtonPress, {2, 2}, Qt::RightButton, Qt::RightButton);
    mon.mouse(QEvent::MouseMove, {80, 40}, Qt::NoButton, Qt::RightButton);
    mon.mouse(QEvent::MouseButtonRelease, {80, 40}, Qt::RightButton, Qt::NoButton);
    mon.deliver();
    EXPECT_EQ(mon.corner(0), start);
}

TEST(MappingHandles, DraggingTheCentreOfAThreeByThreeMeshMovesThatPointOnly) {
    Monitor mon;
    update::cycle_one_message(
        *mon.shell, values::message::Dispatch{act::EnableLayerMeshWarp{base::LayerIndex(0), 3, 3}});
    // Set straight on the shell, so the mesh overlay appears only with the rebuild() below;
    // overlay_id then points mouse() at it.
    mon.shell->chrome.layer_tab = values::LayerDockTab::Mesh;
    mon.overlay_id = "mesh-warp-overlay";
    mon.rebuild();
    EXPECT_EQ(mon.host.find("warp-corner-overlay"), nullptr) << "a mesh hides the corner handles";
    QWidget* w = mon.overlay();
    ASSERT_NE(w, nullptr);
    const QPointF centre(w->width() / 2.0, w->height() / 2.0);
    mon.mouse(QEvent::MouseButtonPress, centre, Qt::LeftButton, Qt::LeftButton);
    mon.deliver();
    // A quarter of the width is 0.25 * 2 = 0.5 in the -1..1 space, the x expected below.
    mon.mouse(QEvent::MouseMove, centre + QPointF(w->width() / 4.0, 0), Qt::NoButton,
              Qt::LeftButton);
    mon.deliver();
    // The release is sent at the old place, so the point must stay where the last move put it.
    mon.mouse(QEvent::MouseButtonRelease, centre, Qt::LeftButton, Qt::NoButton);
    mon.deliver();
    const auto& layer = mon.shell->model.layers[0];
    const auto centre_point = core::app::mesh_warp::layer_mesh_warp_point_info(layer, 1, 1);
    ASSERT_TRUE(centre_point);
    EXPECT_NEAR(centre_point->position[0], 0.5f, 1e-2);
    EXPECT_NEAR(centre_point->position[1], 0.0f, 1e-2);
    const auto corner_point = core::app::mesh_warp::layer_mesh_warp_point_info(layer, 0, 0);
    ASSERT_TRUE(corner_point);
    EXPECT_FALSE(corner_point->deformed);
}

TEST(MappingHandles, AMaskPointDraggedOnTheMonitorLandsInTheLayersSpace) {
    Monitor mon;
    update::cycle_one_message(
        *mon.shell,
        values::message::Dispatch{act::AddMask{core::app::MaskOwnerLayer{base::LayerIndex(0)}}});
    mon.shell->chrome.layer_tab = values::LayerDockTab::Masks;
    mon.overlay_id = "mask-monitor-overlay";
    mon.rebuild();
    QWidget* w = mon.overlay();
    ASSERT_NE(w, nullptr);
    const auto& warps = mon.shell->prototype.deck_warps;
    ASSERT_FALSE(warps.empty());
    const auto& handles = warps[0].layer_masks.handles;
    ASSERT_FALSE(handles.empty());
    // Copied, because handles refers into shell state that the rebuilds may change.
    const auto [index, at] = handles.front();
    // Handle positions are in -1..1 with y upwards, so (-0.5, 0.5) lies a quarter of the way in
    // from the left and from the top.
    const QPointF from((at[0] + 1) / 2 * w->width(), (1 - at[1]) / 2 * w->height());
    const auto before = mon.shell->model.layers[0].masks.front().points[index];
    mon.mouse(QEvent::MouseButtonPress, from, Qt::LeftButton, Qt::LeftButton);
    mon.deliver();
    const QPointF centre(w->width() / 2.0, w->height() / 2.0);
    mon.mouse(QEvent::MouseMove, centre, Qt::NoButton, Qt::LeftButton);
    mon.deliver();
    mon.mouse(QEvent::MouseButtonRelease, centre, Qt::LeftButton, Qt::NoButton);
    mon.deliver();
    const auto point = mon.shell->model.layers[0].masks.front().points[index];
    // Mask points run from 0 to 1 over the layer, so the centre is 0.5 on both axes.
    EXPECT_NEAR(point[0], 0.5f, 1e-2);
    EXPECT_NEAR(point[1], 0.5f, 1e-2);
    update::cycle_one_message(*mon.shell, values::message::Dispatch{act::UndoMapping{}});
    // The mask has to survive the undo, which takes back the drag and not the AddMask before it.
    EXPECT_EQ(mon.shell->model.layers[0].masks.front().points[index], before)
        << "one undo returns the drag";
}

}  // namespace
}  // namespace vantrel::ui::qt
