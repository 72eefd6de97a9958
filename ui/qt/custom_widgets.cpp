// The kit's custom widgets on Qt: each feeds plain events to its Qt-free state
// machine in ui/kit/ and paints or forwards what it answers.

#include <QAbstractScrollArea>
#include <QApplication>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QScrollBar>
#include <QTouchEvent>
#include <cmath>

#include "ui/kit/dock_resize.h"
#include "ui/kit/geometry_rules.h"
#include "ui/kit/library_drag.h"
#include "ui/kit/mapping_gesture.h"
#include "ui/kit/palette.h"
#include "ui/kit/touch_scroll_gate.h"
#include "ui/qt/kit_paint.h"
#include "ui/qt/realised.h"

namespace vantrel::ui::qt {

using namespace element;

namespace {

Point to_point(QPointF p) {
    return {static_cast<float>(p.x()), static_cast<float>(p.y())};
}
QPointF to_qpoint(Point p) {
    return {p.x, p.y};
}

// Qt's visible region leaves out what ancestors clip away and is empty for a hidden widget, so a
// point inside the widget's rectangle can still fail here.
bool visible_contains(QWidget* w, QPoint local) {
    return w->visibleRegion().contains(local);
}

// What a mouse event is to the kit's state machines: a move, or a press or
// release of the left button; none for anything else.
std::optional<EventKind> left_button_kind(QEvent* ev) {
    EventKind k;
    switch (ev->type()) {
        case QEvent::MouseButtonPress:
            k = EventKind::MousePressed;
            break;
        case QEvent::MouseMove:
            k = EventKind::MouseMoved;
            break;
        case QEvent::MouseButtonRelease:
            k = EventKind::MouseReleased;
            break;
        default:
            return std::nullopt;
    }
    // Qt reports no button for a move, so testing the button there would drop moves; the check
    // applies to presses and releases, where another button gives none.
    if (k != EventKind::MouseMoved && static_cast<QMouseEvent*>(ev)->button() != Qt::LeftButton)
        return std::nullopt;
    return k;
}

// A mouse event for `w` as the kit's state machines see it (left button
// only), positioned in the window.
std::optional<InputEvent> left_button_event(QWidget* w, QEvent* ev) {
    const auto k = left_button_kind(ev);
    if (!k) return std::nullopt;
    auto* me = static_cast<QMouseEvent*>(ev);
    // Window coordinates let events that arrive at different descendants be compared. A press at
    // (5, 5) in a child placed at (100, 40) becomes (105, 45). The position is rounded to whole
    // pixels on the way.
    QPointF at = w->mapTo(w->window(), me->position().toPoint());
    return InputEvent{.kind = *k, .position = to_point(at)};
}

// The search for children is recursive, but it covers just those that exist now; widgets added
// later need another call.
void make_transparent(QWidget* w) {
    w->setAttribute(Qt::WA_TransparentForMouseEvents);
    for (QWidget* c : w->findChildren<QWidget*>())
        c->setAttribute(Qt::WA_TransparentForMouseEvents);
}

// Shows a tip beside the pointer while it hovers over the content. The tip is built on hover and
// parented to the window rather than to this widget, so it can extend past this widget's edges.
class TooltipWidget : public SingleChild {
  public:
    explicit TooltipWidget(QWidget* parent) : SingleChild(parent) {
        setAttribute(Qt::WA_Hover);
        setMouseTracking(true);
    }
    // The window is the tip's parent, so the tip would outlive this widget if it were not deleted
    // here. If the window has already destroyed it, the QPointer is null and there is nothing to
    // do.
    ~TooltipWidget() override {
        if (tip_) tip_->deleteLater();
    }
    void apply(const Element& e) override {
        const auto& t = *e.as<Tooltip>();
        tip_element_ = *t.tip;
        set_child(*t.content);
        // A tip on screen is rebuilt at the last pointer position, so new text appears without the
        // pointer moving. A hidden tip waits for the next hover.
        if (tip_ && tip_->isVisible()) show_tip(last_);
    }

  protected:
    bool event(QEvent* ev) override {
        switch (ev->type()) {
            case QEvent::HoverEnter:
            case QEvent::HoverMove:
                show_tip(static_cast<QHoverEvent*>(ev)->position().toPoint());
                break;
            case QEvent::HoverLeave:
                if (tip_) tip_->hide();
                break;
            default:
                break;
        }
        return SingleChild::event(ev);
    }

  private:
    void show_tip(QPoint local) {
        last_ = local;
        QWidget* win = window();
        // Reconciling may update the present tip or answer with another widget. The old one is
        // discarded only in the second case; on the first hover there is none to discard.
        QWidget* next = rec->reconcile(tip_, tip_element_, win);
        if (next != tip_) {
            if (tip_) rec->discard(tip_);
            tip_ = next;
        }
        // Clamping to the window can put the tip under the pointer. If it took the mouse there,
        // this widget would get a hover leave, hide the tip, and then be entered again, making it
        // flicker. Repeated on each showing because reconciling may have added children.
        make_transparent(tip_);
        // Sized before it is placed, since the clamping below uses the tip's width and height.
        tip_->adjustSize();
        // Right of and below the pointer with no gap, kept inside the window.
        QPoint at = mapTo(win, local) + QPoint(1, 1);
        // In a window 800 wide, a tip 200 wide wanted at x 701 moves back to 600. A tip 900 wide
        // would give -100, which the outer max turns into 0, so an oversized tip keeps its left
        // edge in view.
        at.setX(std::max(0, std::min(at.x(), win->width() - tip_->width())));
        at.setY(std::max(0, std::min(at.y(), win->height() - tip_->height())));
        tip_->move(at);
        tip_->show();
        tip_->raise();
    }
    Element tip_element_;
    QPointer<QWidget> tip_;
    QPoint last_;
};

// Publishes the element's messages for hover, press and release. Each handler is optional, and an
// absent one leaves the event to the widgets behind.
class MouseAreaWidget : public SingleChild {
  public:
    explicit MouseAreaWidget(QWidget* parent) : SingleChild(parent) { setAttribute(Qt::WA_Hover); }
    void apply(const Element& e) override {
        m_ = *e.as<MouseArea>();
        set_child(*m_.content);
    }
    // Entering and leaving as the pointer crosses the area while another
    // widget holds the mouse (a library drag): Qt sends no hover then.
    bool reports_crossing() const { return m_.on_enter || m_.on_exit; }
    // Called for Qt's own hover events and also by LibraryDragWidget::cross_to during a drag, so
    // both routes publish the same message.
    void entered() {
        if (m_.on_enter) rec->publish(*m_.on_enter);
    }
    void left() {
        if (m_.on_exit) rec->publish(*m_.on_exit);
    }

  protected:
    bool event(QEvent* ev) override {
        if (ev->type() == QEvent::HoverEnter) entered();
        if (ev->type() == QEvent::HoverLeave) left();
        return SingleChild::event(ev);
    }
    void mousePressEvent(QMouseEvent* ev) override {
        // Mouse events arrive accepted, so simply returning keeps the press here, while ignore()
        // makes Qt offer it to the parent. An area without on_press therefore lets presses
        // through.
        if (ev->button() != Qt::LeftButton || !m_.on_press) return ev->ignore();
        rec->publish(*m_.on_press);
    }
    void mouseReleaseEvent(QMouseEvent* ev) override {
        if (ev->button() != Qt::LeftButton || !m_.on_release) return ev->ignore();
        rec->publish(*m_.on_release);
    }

  private:
    MouseArea m_;
};

// Presses the child ignored (a disabled button) stop here when they land in
// the visible part, so the surface behind does not react.
class HitAreaWidget : public SingleChild {
  public:
    using SingleChild::SingleChild;
    void apply(const Element& e) override { set_child(*e.as<ControlHitArea>()->content); }

  protected:
    void mousePressEvent(QMouseEvent* ev) override {
        QPoint p = ev->position().toPoint();
        // This is only the bounding box of the visible part, which may have gaps, so the exact
        // region is tested as well. If an area 40 high shows just its top 20 rows, a press at y 30
        // fails that test and is ignored.
        QRect vis = visibleRegion().boundingRect();
        bool captured = ev->button() == Qt::LeftButton &&
                        kit::hit_area_captures({0, 0, float(width()), float(height())},
                                               {float(vis.x()), float(vis.y()), float(vis.width()),
                                                float(vis.height())},
                                               to_point(p)) &&
                        visibleRegion().contains(p);
        // A captured press needs no further action: leaving it accepted is what stops it from
        // reaching the parent.
        if (!captured) ev->ignore();
    }
};

// Sizes its child from the available width, the aspect and a height cap. No layout manages the
// child, so place() must run whenever the width or the element changes.
class AspectFitWidget : public QWidget, public Realised {
  public:
    explicit AspectFitWidget(QWidget* parent) : QWidget(parent) {
        QSizePolicy sp(QSizePolicy::Expanding, QSizePolicy::Preferred);
        // Without this flag a layout would not ask heightForWidth() and would fall back on the
        // size hint's height.
        sp.setHeightForWidth(true);
        setSizePolicy(sp);
    }
    void apply(const Element& e) override {
        const auto& a = *e.as<AspectFit>();
        aspect_ = a.aspect;
        max_height_ = a.max_height;
        lengths_ = {fill(), shrink()};
        QWidget* next = rec->reconcile(child_, *a.content, this);
        if (next != child_) {
            if (child_) rec->discard(child_);
            child_ = next;
            // Qt keeps a child hidden when it is added to a parent that is already visible, so a
            // replacement must be shown explicitly.
            child_->show();
        }
        // A new aspect or cap may leave this widget's size unchanged, and then no resize event
        // comes, so the child is placed here. updateGeometry() then has the layout ask for the
        // height again.
        place();
        updateGeometry();
    }
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int w) const override {
        // Uses the same inputs and rounding as place(), so the height promised to the layout
        // matches the height given to the child.
        return static_cast<int>(std::lround(
            kit::aspect_fit_box(float(w), kit::UNBOUNDED, aspect_, max_height_).height));
    }
    QSize sizeHint() const override {
        auto b = kit::aspect_fit_box(kit::UNBOUNDED, kit::UNBOUNDED, aspect_, max_height_);
        return QSize(int(std::lround(b.width)), int(std::lround(b.height)));
    }
    // A zero minimum lets a layout shrink this widget below its size hint.
    QSize minimumSizeHint() const override { return QSize(0, 0); }

  protected:
    void resizeEvent(QResizeEvent*) override { place(); }

  private:
    void place() {
        if (!child_) return;
        auto b = kit::aspect_fit_box(float(width()), kit::UNBOUNDED, aspect_, max_height_);
        child_->setGeometry(int(std::lround(b.offset_x)), 0, int(std::lround(b.width)),
                            int(std::lround(b.height)));
    }
    QWidget* child_ = nullptr;
    float aspect_ = 16.0f / 9.0f;
    float max_height_ = 420;
};

// An overlay that fills its space and keeps its content near the pointer. It takes no mouse
// events, so the widgets beneath it still react and childAt() finds them through it.
class FollowerWidget : public QWidget, public Realised {
  public:
    explicit FollowerWidget(QWidget* parent) : QWidget(parent) {
        setAttribute(Qt::WA_TransparentForMouseEvents);
    }
    void apply(const Element& e) override {
        const auto& f = *e.as<PointerFollower>();
        f_ = f;
        lengths_ = {fill(), fill()};
        QWidget* next = rec->reconcile(child_, *f.content, this);
        if (next != child_) {
            if (child_) rec->discard(child_);
            child_ = next;
            make_transparent(child_);
            child_->show();
        }
        // The pointer position is part of the element, so each apply may move the content even
        // when the child widget stays the same.
        place();
    }
    QSize sizeHint() const override { return QSize(0, 0); }

  protected:
    void resizeEvent(QResizeEvent*) override { place(); }

  private:
    void place() {
        if (!child_) return;
        // No layout sizes the child, so its limits are applied by hand. The maximum comes last and
        // wins: a hint 300 wide with a maximum of 240 gives 240.
        QSize s =
            child_->sizeHint().expandedTo(child_->minimumSize()).boundedTo(child_->maximumSize());
        child_->resize(s);
        // The element gives the pointer in window coordinates. With this overlay at (100, 50) in
        // the window, a pointer at (500, 300) is (400, 250) here.
        QPointF local = mapFrom(window(), to_qpoint(f_.pointer).toPoint());
        Point at = kit::ghost_position(to_point(local), {0, 0, float(width()), float(height())},
                                       {float(s.width()), float(s.height())}, f_.offset, f_.margin);
        child_->move(int(std::lround(at.x)), int(std::lround(at.y)));
        child_->raise();
    }
    QWidget* child_ = nullptr;
    PointerFollower f_;
};

// Passes fingers to the gate, which answers with events for the child, with scrolling, or with
// neither. Events for the child are replayed as mouse events, and scrolling goes to the nearest
// enclosing scroll area.
class TouchGateWidget : public SingleChild {
  public:
    explicit TouchGateWidget(QWidget* parent) : SingleChild(parent) {
        // Qt delivers touch events only to widgets that ask for them; without this the gate would
        // see no fingers.
        setAttribute(Qt::WA_AcceptTouchEvents);
    }
    void apply(const Element& e) override { set_child(*e.as<TouchScrollGate>()->content); }
    kit::TouchScrollGate::Phase phase() const { return gate_.phase(); }

  protected:
    bool event(QEvent* ev) override {
        switch (ev->type()) {
            case QEvent::TouchBegin:
            case QEvent::TouchUpdate:
            case QEvent::TouchEnd:
            case QEvent::TouchCancel: {
                auto* te = static_cast<QTouchEvent*>(ev);
                for (const QEventPoint& p : te->points()) {
                    // Cancel is tested before the point's own state, so every finger in a
                    // cancelled touch counts as lost. An update also lists fingers that have not
                    // moved; those map to Other and are skipped.
                    EventKind k = ev->type() == QEvent::TouchCancel      ? EventKind::FingerLost
                                  : p.state() == QEventPoint::Pressed    ? EventKind::FingerPressed
                                  : p.state() == QEventPoint::Released   ? EventKind::FingerLifted
                                  : p.state() == QEventPoint::Stationary ? EventKind::Other
                                                                         : EventKind::FingerMoved;
                    if (k == EventKind::Other) continue;
                    InputEvent in{
                        .kind = k, .position = to_point(p.position()), .finger = uint64_t(p.id())};
                    handle(in, visible_contains(this, p.position().toPoint()));
                }
                // Accepting the begin event is what makes Qt send the later updates and the end
                // here. It also stops Qt from making its own mouse events from the touch, which
                // would reach the child besides the replayed ones.
                ev->accept();
                return true;
            }
            case QEvent::WindowDeactivate:
                handle(InputEvent{.kind = EventKind::WindowUnfocused}, false);
                break;
            default:
                break;
        }
        return SingleChild::event(ev);
    }

  private:
    void handle(const InputEvent& in, bool inside) {
        auto out = gate_.update(in, inside);
        for (const InputEvent& c : out.to_child) deliver(c);
        // Runs before last_y_ is updated, so the difference is the step since the previous touch
        // event. From 200 to 188 it is -12, and scroll_by() raises the bar by 12, so the content
        // follows the finger up.
        if (out.scrolls) scroll_by(in.position.y - last_y_);
        // Updated even while nothing scrolls, so the first scrolling step starts from the latest
        // position and does not jump by the whole distance since the press.
        if (in.is_touch()) last_y_ = in.position.y;
    }
    // The child works with mouse events: a finger is replayed as the left button.
    void deliver(const InputEvent& c) {
        QPointF local = to_qpoint(c.position);
        QEvent::Type type;
        Qt::MouseButtons buttons = Qt::LeftButton;
        switch (c.kind) {
            case EventKind::FingerPressed:
                // The widget under the press receives the later moves and the lift too, wherever
                // the finger goes, much as Qt's own mouse grab works. With no child there, the
                // replayed events are dropped below.
                target_ = childAt(local.toPoint());
                type = QEvent::MouseButtonPress;
                break;
            case EventKind::FingerMoved:
                type = QEvent::MouseMove;
                break;
            case EventKind::FingerLifted:
                type = QEvent::MouseButtonRelease;
                // The buttons value is the state after the event, so a release reports none held.
                buttons = Qt::NoButton;
                break;
            default:
                return;
        }
        if (!target_) return;
        QPointF at = target_->mapFrom(this, local.toPoint());
        QMouseEvent me(type, at, target_->mapToGlobal(at), Qt::LeftButton, buttons, Qt::NoModifier);
        QPointer<QWidget> keep = target_;
        QApplication::sendEvent(keep, &me);
        if (c.kind == EventKind::FingerLifted) target_ = nullptr;
    }
    void scroll_by(float dy) {
        for (QWidget* w = parentWidget(); w; w = w->parentWidget()) {
            if (auto* area = dynamic_cast<QAbstractScrollArea*>(w)) {
                // The search stops at the first scroll area going outwards, even if it is at its
                // end. The bar limits the value to its own range.
                QScrollBar* bar = area->verticalScrollBar();
                bar->setValue(bar->value() - static_cast<int>(std::lround(dy)));
                return;
            }
        }
    }
    kit::TouchScrollGate gate_;
    // A QPointer because handling a replayed event may destroy the widget; later events for that
    // finger then find null and are dropped.
    QPointer<QWidget> target_;
    float last_y_ = 0;
};

// Frames a dock whose top edge can be dragged. The filter on the application lets it see the mouse
// over other widgets in the window. A drag only publishes heights; the widget's own height changes
// when apply() brings a new one or the parent is resized.
class DockFrameWidget : public SingleChild {
  public:
    explicit DockFrameWidget(QWidget* parent) : SingleChild(parent) {
        grip_ = new QWidget(this);
        // The grip is for painting only. Hits on the band are worked out in eventFilter(), so the
        // grip must not become the target of mouse events itself.
        grip_->setAttribute(Qt::WA_TransparentForMouseEvents);
        grip_->installEventFilter(this);
        qApp->installEventFilter(this);
    }
    ~DockFrameWidget() override {
        qApp->removeEventFilter(this);
        // The override cursor belongs to the whole application, so a frame destroyed during a drag
        // or hover must take its own back or it would stay.
        set_resize_cursor(false);
    }
    void apply(const Element& e) override {
        d_ = *e.as<DockResizeFrame>();
        set_child(*d_.content);
        resize_to_available();
    }
    std::pair<Length, Length> lengths() const override {
        auto l = SingleChild::lengths();
        // While open, the height computed in resize_to_available() replaces the content's own
        // length; when closed, the content's length stands.
        if (d_.open) l.second = fixed(height_);
        return l;
    }

  protected:
    bool eventFilter(QObject* obj, QEvent* ev) override {
        // The grip is a plain QWidget, so it is drawn from here. Returning true ends its paint
        // event.
        if (obj == grip_ && ev->type() == QEvent::Paint) {
            QPainter p(grip_);
            bool lit = drag_.hovered() || drag_.dragging();
            paint_box(p, QRectF(0, 0, 44, 3), to_color(lit), Border{Color::transparent(), 0, 1.5f});
            return true;
        }
        // The open height depends on the parent's, so it is worked out again. The event is not
        // consumed: it is no mouse event, so the code below returns false and the parent handles
        // it as usual.
        if (obj == parentWidget() && ev->type() == QEvent::Resize) resize_to_available();
        // A filter on the application also sees mouse events sent to the native window object
        // before they reach a widget; those are passed over.
        if (!obj->isWidgetType()) return false;
        const auto k = left_button_kind(ev);
        if (!k) return false;
        auto* me = static_cast<QMouseEvent*>(ev);
        auto* w = static_cast<QWidget*>(obj);
        if (w->window() != window()) return false;
        // The event's own position is relative to whichever widget received it, so the global one
        // is mapped into this frame. Only x and stacking are tested here; y goes to the drag
        // state.
        QPointF local = mapFromGlobal(me->globalPosition());
        InputEvent in{.kind = *k, .position = to_point(local)};
        // A menu or dialog stacked over the band keeps its presses.
        bool inside = local.x() >= 0 && local.x() < width() && !stacked_over(w);
        float available = parentWidget() ? float(parentWidget()->height()) : float(height());
        auto out = drag_.update(in, d_.open, 0, float(height()), available, inside);
        // The last height is published before the end of the drag, so a receiver has the final
        // value when the end arrives.
        if (out.resized && d_.on_resized) rec->publish(d_.on_resized(*out.resized));
        if (out.ended && d_.on_resize_ended) rec->publish(*d_.on_resize_ended);
        if (out.redraw) grip_->update();
        set_resize_cursor(drag_.dragging() || drag_.hovered());
        // True withholds the event from the widget under the pointer, so dragging the band does
        // not also press what lies there.
        return out.captured;
    }
    void resizeEvent(QResizeEvent* ev) override {
        SingleChild::resizeEvent(ev);
        grip_->setGeometry((width() - 44) / 2, 1, 44,
                           3);  // 1.5 px below the top edge, to the pixel
        // New content is added above older siblings and could cover the grip, so it is raised
        // again on resize.
        grip_->raise();
    }

  private:
    // Whether `w` lies in a sibling branch stacked over this frame's branch
    // (a later, overlapping child of their nearest common ancestor).
    bool stacked_over(QWidget* w) const {
        const QWidget* branch = this;
        // Climbs until an ancestor also holds `w`, with `branch` as that ancestor's child on this
        // side. For a frame inside `main` and a button inside `menu`, both under the window, the
        // climb stops at the window and compares `menu` with `main`.
        for (QWidget* a = parentWidget(); a; branch = a, a = a->parentWidget()) {
            if (a == w) return false;
            if (!a->isAncestorOf(w)) continue;
            QWidget* other = w;
            while (other->parentWidget() != a) other = other->parentWidget();
            if (other == branch) return false;
            // Qt stacks siblings in the order of this list, and raise() moves a widget to its end,
            // so a higher index means on top. Both geometries are in the ancestor's coordinates
            // and can be compared directly.
            const QObjectList& order = a->children();
            return order.indexOf(other) > order.indexOf(const_cast<QWidget*>(branch)) &&
                   other->geometry().intersects(branch->geometry());
        }
        return false;
    }
    // Over the band the pointer shows vertical resizing, whatever lies below.
    void set_resize_cursor(bool on) {
        // Qt keeps override cursors on a stack, so each one set needs exactly one restore. This
        // guard keeps the calls paired although eventFilter() calls here for every mouse event it
        // handles.
        if (on == cursor_set_) return;
        cursor_set_ = on;
        if (on)
            QApplication::setOverrideCursor(Qt::SizeVerCursor);
        else
            QApplication::restoreOverrideCursor();
    }
    static std::optional<Color> to_color(bool lit) {
        return lit ? kit::palette::TEXT : kit::palette::TEXT.with_alpha(0.28f);
    }
    void resize_to_available() {
        if (parentWidget() && !watching_parent_) {
            parentWidget()->installEventFilter(this);
            watching_parent_ = true;
        }
        grip_->setVisible(d_.open);
        if (!d_.open) {
            // Undoes the limits that setFixedHeight() left from when the dock was open; otherwise
            // it would stay at that height.
            setMinimumHeight(0);
            setMaximumHeight(QWIDGETSIZE_MAX);
            return;
        }
        float available = parentWidget() ? float(parentWidget()->height()) : 1080.0f;
        // Rounded to whole pixels, so the value lengths() reports equals the height set on the
        // widget.
        height_ = std::round(kit::dock_open_height(d_.height, available));
        setFixedHeight(static_cast<int>(height_));
    }
    DockResizeFrame d_;
    kit::DockResizeDrag drag_;
    QWidget* grip_;
    float height_ = 0;
    bool watching_parent_ = false;
    bool cursor_set_ = false;
};

// Watches the left-button events of its content and runs the drag gesture on them. The content's
// messages, sorted by classify, tell the gesture what was pressed, so content must handle an event
// before the gesture judges it.
class LibraryDragWidget : public SingleChild {
  public:
    explicit LibraryDragWidget(QWidget* parent, Reconciler& rec) : SingleChild(parent) {
        // The observer pairs each signal with current_, the event last handed to the content,
        // which is why eventFilter() stores that before delivering.
        token_ = rec.dispatcher.add_observer([this](const Message& m) {
            if (!l_.classify) return;
            DragSignal s = l_.classify(m);
            if (s != DragSignal::None) gesture_.content_signal(s, current_);
        });
        dispatcher_ = &rec.dispatcher;
        qApp->installEventFilter(this);
    }
    ~LibraryDragWidget() override {
        qApp->removeEventFilter(this);
        // The observer holds a pointer to this widget, so it must be gone before the widget is.
        dispatcher_->remove_observer(token_);
    }
    void apply(const Element& e) override {
        l_ = *e.as<LibraryDragSurface>();
        gesture_.reconcile(l_.dragging);
        set_child(*l_.content);
    }
    const kit::LibraryDragGesture& gesture() const { return gesture_; }

  protected:
    bool eventFilter(QObject* obj, QEvent* ev) override {
        // The sendEvent() below passes through the application's filters again; without this flag
        // the same event would come back here endlessly.
        if (reentered_ || !obj->isWidgetType()) return false;
        auto* w = static_cast<QWidget*>(obj);
        if (w->window() != window() || !(w == this || isAncestorOf(w))) return false;
        std::optional<InputEvent> in = left_button_event(w, ev);
        if (!in) return false;
        auto screened = gesture_.screen(*in);
        // An event screened out is swallowed: the content never sees it and nothing is published
        // for it.
        if (!screened.deliver) return true;
        current_ = *in;
        reentered_ = true;
        QCoreApplication::sendEvent(obj, ev);  // the content first, its messages before ours
        reentered_ = false;
        // From here on the copied event is used and not `obj` or `w`, since handling the event may
        // have destroyed them.
        QPoint local = mapFrom(window(), to_qpoint(in->position).toPoint());
        switch (gesture_.after(*in, visible_contains(this, local))) {
            case kit::LibraryDragGesture::Publish::Moved:
                if (l_.on_moved) rec->publish(l_.on_moved(in->position));
                cross_to(to_qpoint(in->position).toPoint());
                break;
            case kit::LibraryDragGesture::Publish::Released:
                rec->publish(l_.on_released);
                // Forgets the area without calling left(), so the end of a drag publishes no exit
                // message, and the next drag starts with no area recorded.
                crossed_ = nullptr;
                break;
            case kit::LibraryDragGesture::Publish::Canceled:
                rec->publish(l_.on_canceled);
                crossed_ = nullptr;
                break;
            case kit::LibraryDragGesture::Publish::Nothing:
                break;
        }
        // The content already had the event through sendEvent(); false would make Qt deliver it a
        // second time.
        return true;
    }
    // The widget that took the press keeps the mouse for the whole drag, so
    // the areas under the pointer (the matrix cells) are told here when it
    // crosses into or out of them.
    void cross_to(QPoint in_window) {
        MouseAreaWidget* under = nullptr;
        // Starts at the deepest widget under the point and climbs, skipping areas with no enter or
        // exit handler, so an outer area can be chosen. childAt() ignores widgets transparent to
        // the mouse, so a dragged ghost does not hide the area beneath.
        for (QWidget* w = window()->childAt(in_window); w && w != window(); w = w->parentWidget())
            if (auto* area = dynamic_cast<MouseAreaWidget*>(w); area && area->reports_crossing()) {
                under = area;
                break;
            }
        if (under == crossed_) return;
        // Exit is published before enter: from one cell to the next gives the first cell's exit,
        // then the second's enter. Moving to empty space gives the exit alone.
        if (crossed_) crossed_->left();
        crossed_ = under;
        if (under) under->entered();
    }
    bool event(QEvent* ev) override {
        // After the window loses focus the release may never arrive, so the gesture is told here.
        // Outside a drag the event has no effect on it.
        if (ev->type() == QEvent::WindowDeactivate && gesture_.active()) {
            if (gesture_.after(InputEvent{.kind = EventKind::WindowUnfocused}, false) ==
                kit::LibraryDragGesture::Publish::Canceled)
                rec->publish(l_.on_canceled);
        }
        if (ev->type() == QEvent::Leave && gesture_.active()) {
            if (gesture_.after(InputEvent{.kind = EventKind::CursorLeft}, false) ==
                kit::LibraryDragGesture::Publish::Canceled)
                rec->publish(l_.on_canceled);
        }
        return SingleChild::event(ev);
    }

  private:
    LibraryDragSurface l_;
    kit::LibraryDragGesture gesture_;
    // Messages published during a drag may lead to a rebuild that destroys the area. The pointer
    // is then null and no exit is sent for it.
    QPointer<MouseAreaWidget> crossed_;
    InputEvent current_;
    bool reentered_ = false;
    Dispatcher* dispatcher_;
    int token_ = 0;
};

// Feeds the pointer events that reach its content to the Qt-free hold, and
// publishes the content's messages for each as the hold rewrites them.
class MappingGestureWidget : public SingleChild {
  public:
    explicit MappingGestureWidget(QWidget* parent, Reconciler& rec) : SingleChild(parent) {
        dispatcher_ = &rec.dispatcher;
        qApp->installEventFilter(this);
    }
    ~MappingGestureWidget() override { qApp->removeEventFilter(this); }
    void apply(const Element& e) override {
        g_ = *e.as<MappingGestureSurface>();
        hold_.reconcile(g_.gesture_id);
        set_child(*g_.content);
    }

  protected:
    bool eventFilter(QObject* obj, QEvent* ev) override {
        if (reentered_ || !obj->isWidgetType()) return false;
        auto* w = static_cast<QWidget*>(obj);
        if (w->window() != window() || !(w == this || isAncestorOf(w))) return false;
        std::optional<InputEvent> in = left_button_event(w, ev);
        if (!in) return false;
        std::vector<Message> content;
        // Gathers what the content publishes during delivery, so the hold can rewrite it first.
        // The previous target is kept and put back, which lets such surfaces be nested.
        std::vector<Message>* outer = dispatcher_->capture(&content);
        reentered_ = true;
        QCoreApplication::sendEvent(obj, ev);
        reentered_ = false;
        // Must come before the publishing below, which would otherwise go into the captured list
        // instead of on to the application.
        dispatcher_->capture(outer);
        const QPoint local = mapFrom(window(), to_qpoint(in->position).toPoint());
        for (const Message& m :
             hold_.handle(*in, visible_contains(this, local), std::move(content), g_))
            rec->publish(m);
        return true;
    }
    bool event(QEvent* ev) override {
        // A held gesture would otherwise wait for a release that may not come. There is no content
        // event here, so the hold gets an empty list of messages.
        if (ev->type() == QEvent::WindowDeactivate && hold_.held())
            for (const Message& m :
                 hold_.handle(InputEvent{.kind = EventKind::WindowUnfocused}, false, {}, g_))
                rec->publish(m);
        return SingleChild::event(ev);
    }

  private:
    MappingGestureSurface g_;
    kit::MappingGestureHold hold_;
    bool reentered_ = false;
    Dispatcher* dispatcher_;
};

}  // namespace

// Makes the widget for the element's kind but does not fill it: the constructors take no element,
// so content and handlers arrive with apply(). The two gesture surfaces also get the reconciler,
// because they keep its dispatcher from construction on.
QWidget* create_custom(const Element& e, Reconciler& rec, QWidget* parent) {
    switch (e.kind()) {
        case kind_of<Tooltip>():
            return new TooltipWidget(parent);
        case kind_of<MouseArea>():
            return new MouseAreaWidget(parent);
        case kind_of<ControlHitArea>():
            return new HitAreaWidget(parent);
        case kind_of<AspectFit>():
            return new AspectFitWidget(parent);
        case kind_of<PointerFollower>():
            return new FollowerWidget(parent);
        case kind_of<TouchScrollGate>():
            return new TouchGateWidget(parent);
        case kind_of<DockResizeFrame>():
            return new DockFrameWidget(parent);
        case kind_of<LibraryDragSurface>():
            return new LibraryDragWidget(parent, rec);
        case kind_of<MappingGestureSurface>():
            return new MappingGestureWidget(parent, rec);
        default:
            break;
    }
    // Kinds not listed above are passed on to the live widgets' factory.
    return create_live(e, rec, parent);
}

}  // namespace vantrel::ui::qt
