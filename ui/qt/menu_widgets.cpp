// The wrapping row, the menu bar's layout widgets and the timed drawing on
// Qt. The arithmetic is the kit's; these measure children and place them.

#include <QEvent>
#include <QLayout>
#include <QPainter>
#include <QPointer>
#include <QTimer>
#include <chrono>
#include <cmath>

#include "ui/kit/menu_bar_layout.h"
#include "ui/qt/item_list_layout.h"
#include "ui/qt/kit_paint.h"
#include "ui/qt/realised.h"

namespace vantrel::ui::qt {

using namespace element;

namespace {

Size to_size(QSize s) {
    return {static_cast<float>(s.width()), static_cast<float>(s.height())};
}
int px(float v) {
    return static_cast<int>(std::lround(v));
}
int ceil_px(float v) {
    return static_cast<int>(std::ceil(v - 1e-3f));
}

// A child's size when its parent offers `width`: its natural size, narrower
// when the width is short, and as tall as it then needs.
QSize size_within(QWidget* w, int width) {
    // The maximum is applied last, so a widget with a capped size keeps its cap even when its
    // hints ask for more.
    QSize hint = w->sizeHint().expandedTo(w->minimumSizeHint()).boundedTo(w->maximumSize());
    // A negative width means no limit, and the natural size is returned as it is.
    if (width >= 0 && hint.width() > width) {
        // The minimum width wins over the offer, so the result can be wider than `width`: a hint
        // of 300 offered 200 with a minimum of 240 gives 240, and the height is then asked for
        // 240, not 200.
        hint.setWidth(std::max(width, w->minimumWidth()));
        if (w->hasHeightForWidth()) hint.setHeight(w->heightForWidth(hint.width()));
    }
    return hint;
}

// Lays children out in wrapped rows. Size queries and the final placement both go through `place`,
// so the height promised for a width comes from the same arithmetic that later positions the
// children.
class FlowLayout : public ItemListLayout {
  public:
    using ItemListLayout::ItemListLayout;
    Qt::Orientations expandingDirections() const override { return {}; }
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override { return ceil_px(place(width).size.height); }
    QSize sizeHint() const override {
        auto p = place(-1);
        return QSize(ceil_px(p.size.width), ceil_px(p.size.height));
    }
    // The widest and the tallest single child, not their sum: the row may shrink until one child
    // fills a line, since the rest wrap below it.
    QSize minimumSize() const override {
        QSize s(0, 0);
        for (auto* i : items_)
            if (!i->isEmpty()) s = s.expandedTo(i->minimumSize());
        return s;
    }
    void setGeometry(const QRect& r) override {
        QLayout::setGeometry(r);
        // Must run before the loop, because it refills `sizes_` as well as returning the
        // positions; both are read by the item's index.
        auto p = place(r.width());
        for (size_t i = 0; i < items_.size(); ++i) {
            if (items_[i]->isEmpty()) continue;
            QPoint at = r.topLeft() + QPoint(px(p.positions[i].x), px(p.positions[i].y));
            items_[i]->setGeometry(QRect(at, QSize(px(sizes_[i].width), px(sizes_[i].height))));
        }
    }
    // Set from outside, so whoever changes it must also invalidate the layout, as
    // `WrapWidget::apply` does.
    float spacing_px = 0;

  private:
    kit::WrapPlacement place(int width) const {
        sizes_.clear();
        for (auto* i : items_) {
            QWidget* w = i->widget();
            // An empty item still takes a zero-sized entry instead of being skipped, which keeps
            // `sizes_` and the returned positions in step with `items_`.
            sizes_.push_back(i->isEmpty() || !w ? Size{} : to_size(size_within(w, width)));
        }
        return kit::wrap_items(sizes_, spacing_px,
                               width < 0 ? kit::UNBOUNDED : static_cast<float>(width));
    }
    // Scratch for the latest `place` call, mutable because the const size queries refill it. A
    // heightForWidth query at another width overwrites it, so it must not be kept between calls.
    mutable std::vector<Size> sizes_;
};

class WrapWidget : public QWidget, public Realised {
  public:
    explicit WrapWidget(QWidget* parent) : QWidget(parent) { layout_ = new FlowLayout(this); }
    void apply(const Element& e) override {
        const auto& w = *e.as<Wrap>();
        lengths_ = {shrink(), shrink()};
        // Invalidating only on a real change keeps a rebuild with the same spacing from causing
        // another layout pass.
        if (layout_->spacing_px != w.spacing) {
            layout_->spacing_px = w.spacing;
            layout_->invalidate();
        }
        // When the list of widgets changed, the layout items are rebuilt from nothing so that
        // their order follows `children_`. Deleting an item frees only the layout's wrapper, not
        // the widget inside it.
        if (reconcile_list(*rec, children_, w.children, this)) {
            while (QLayoutItem* it = layout_->takeAt(0)) delete it;
            for (QWidget* c : children_) layout_->addWidget(c);
        }
    }

  private:
    FlowLayout* layout_;
    std::vector<QWidget*> children_;
};

// Measured, never drawn: children exist to be asked their sizes.
class MeasureOnly : public QWidget, public Realised {
  public:
    explicit MeasureOnly(QWidget* parent) : QWidget(parent) {
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setFocusPolicy(Qt::NoFocus);
    }

  protected:
    // A child whose size changed asks for the new geometry itself; the
    // measure is invalidated here only when the children or `measure_changed`
    // say so, or every rebuild of an idle window would lay the bar out again.
    void set_children(const std::vector<Element>& elements, bool measure_changed = false) {
        if (reconcile_list(*rec, children_, elements, this)) {
            for (QWidget* c : children_) {
                // Zero-sized but shown: Qt does not pass a hidden child's geometry change on to
                // its parent, so without `show` a later change of size would go unnoticed here.
                c->setGeometry(0, 0, 0, 0);
                c->show();
                // Never reached by Tab either.
                c->setFocusPolicy(Qt::NoFocus);
                // findChildren searches the whole subtree, so nested buttons and fields leave the
                // Tab order too.
                for (QWidget* d : c->findChildren<QWidget*>()) d->setFocusPolicy(Qt::NoFocus);
            }
            measure_changed = true;
        }
        if (measure_changed) updateGeometry();
    }
    std::vector<Size> child_sizes(int width) const {
        std::vector<Size> out;
        out.reserve(children_.size());
        for (QWidget* c : children_) out.push_back(to_size(size_within(c, width)));
        return out;
    }
    bool event(QEvent* ev) override {
        // This widget has no layout of its own, so a child's changed size arrives as a
        // LayoutRequest event. Passing it on with updateGeometry makes the enclosing layout
        // measure again.
        if (ev->type() == QEvent::LayoutRequest) updateGeometry();
        return QWidget::event(ev);
    }
    std::vector<QWidget*> children_;
};

// Takes its size from the kit's choice among the alternatives, each measured at the offered width.
// The same `measure` answers the natural size, with -1, and the height for a given width.
class CapacityChoiceWidget : public MeasureOnly {
  public:
    using MeasureOnly::MeasureOnly;
    void apply(const Element& e) override {
        lengths_ = {shrink(), shrink()};
        set_children(e.as<CapacityChoice>()->alternatives);
    }
    QSize sizeHint() const override { return measure(-1); }
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int w) const override { return measure(w).height(); }

  private:
    QSize measure(int width) const {
        kit::Limits l;
        if (width >= 0) l.max.width = static_cast<float>(width);
        Size s = kit::capacity_choice_size(child_sizes(width), l);
        return QSize(ceil_px(s.width), ceil_px(s.height));
    }
};

class WrappingCapacityWidget : public MeasureOnly {
  public:
    using MeasureOnly::MeasureOnly;
    void apply(const Element& e) override {
        lengths_ = {shrink(), shrink()};
        const float spacing = e.as<WrappingCapacity>()->spacing;
        // Compared before the new value is stored. Spacing alone can alter the measure while the
        // children stay the same, so it has to be reported to `set_children` separately.
        const bool respaced = spacing != spacing_;
        spacing_ = spacing;
        set_children(e.as<WrappingCapacity>()->children, respaced);
    }
    QSize sizeHint() const override { return measure(-1); }
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int w) const override { return measure(w).height(); }

  private:
    QSize measure(int width) const {
        kit::Limits l;
        // Set only for the natural size query; with a width given, that width becomes the limit
        // instead.
        l.measure_width = width < 0;
        if (width >= 0) l.max.width = static_cast<float>(width);
        Size s = kit::wrapping_capacity_size(child_sizes(width), spacing_, l);
        return QSize(ceil_px(s.width), ceil_px(s.height));
    }
    float spacing_ = 0;
};

// Places the tabs and the runtime part from a plan that also depends on the capacity widget, which
// is measured but is no item of this layout. The plan is recomputed for each query, so no cached
// one can go stale.
class MenuBarLayoutEngine : public ItemListLayout {
  public:
    using ItemListLayout::ItemListLayout;
    Qt::Orientations expandingDirections() const override { return Qt::Horizontal; }
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override {
        return ceil_px(kit::menu_bar_height(plan(static_cast<float>(width)), kit::Limits{}));
    }
    QSize sizeHint() const override {
        auto p = plan(std::nullopt);
        return QSize(ceil_px(p.natural_width), ceil_px(kit::menu_bar_height(p, kit::Limits{})));
    }
    QSize minimumSize() const override {
        // The zero width lets the window become narrower than the bar's natural width; the plan
        // then deals with the shortage.
        return QSize(0, static_cast<int>(kit::MENU_TAB_ROW_HEIGHT));
    }
    void setGeometry(const QRect& r) override {
        QLayout::setGeometry(r);
        // The pointers are empty until the owner's first `apply`, and again if a widget is
        // destroyed.
        if (!tabs_ || !runtime_) return;
        auto p = plan(static_cast<float>(r.width()));
        tabs_->setGeometry(QRect(r.topLeft(), QSize(tabs_->sizeHint().width(),
                                                    static_cast<int>(kit::MENU_TAB_ROW_HEIGHT))));
        QSize bar = size_within(runtime_, px(p.runtime_width));
        // When the plan does not fit, the runtime part takes exactly the planned width, even where
        // `size_within` gave a narrower hint or a wider minimum, and its height is asked again for
        // that width.
        if (!p.fits) {
            bar.setWidth(px(p.runtime_width));
            if (runtime_->hasHeightForWidth()) bar.setHeight(runtime_->heightForWidth(bar.width()));
        }
        // The position depends on the bar's final size, so it is worked out after both adjustments
        // above.
        Point at = kit::menu_bar_runtime_position(p, to_size(bar));
        runtime_->setGeometry(QRect(r.topLeft() + QPoint(px(at.x), px(at.y)), bar));
    }
    // Guarded pointers that turn null when a widget is deleted, so a query arriving between a
    // discard and the next `apply` gets an empty plan instead of a dangling pointer.
    QPointer<QWidget> tabs_, runtime_, capacity_;

  private:
    kit::MenuBarPlan plan(std::optional<float> width) const {
        if (!tabs_ || !capacity_) return {};
        const Size capacity = to_size(capacity_->sizeHint());
        return kit::plan_menu_bar(
            static_cast<float>(tabs_->sizeHint().width()), capacity, width,
            [this](float w) { return static_cast<float>(capacity_->heightForWidth(px(w))); });
    }
};

class MenuBarLayoutWidget : public QWidget, public Realised {
  public:
    explicit MenuBarLayoutWidget(QWidget* parent) : QWidget(parent) {
        layout_ = new MenuBarLayoutEngine(this);
    }
    void apply(const Element& e) override {
        const auto& m = *e.as<MenuBarLayout>();
        lengths_ = {fill(), shrink()};
        bool changed = false;
        // `|=` evaluates its right side even when `changed` is already true; a short-circuiting
        // `||` would skip reconciling the runtime part.
        changed |= place(tabs_, *m.tabs);
        changed |= place(runtime_, *m.runtime);
        // The capacity is a child too, but of no layout: 0 × 0, never seen.
        QWidget* next = rec->reconcile(capacity_, *m.capacity, this);
        if (next != capacity_) {
            if (capacity_) rec->discard(capacity_);
            capacity_ = next;
            capacity_->setAttribute(Qt::WA_TransparentForMouseEvents);
            capacity_->setGeometry(0, 0, 0, 0);
            // Shown for the sake of its size changes: Qt invalidates the parent's layout for a
            // child only while that child is not hidden.
            capacity_->show();
            changed = true;
        }
        // Handed over on each `apply`, before the layout is invalidated, so the next plan measures
        // the current widgets.
        layout_->tabs_ = tabs_;
        layout_->runtime_ = runtime_;
        layout_->capacity_ = capacity_;
        // Children that change size invalidate the layout themselves.
        if (changed) {
            while (QLayoutItem* it = layout_->takeAt(0)) delete it;
            layout_->addWidget(tabs_);
            layout_->addWidget(runtime_);
            layout_->invalidate();
        }
    }

  private:
    // Returns true only when reconciling produced a different widget. An element updated in place
    // keeps its slot, and the layout items need no rebuilding.
    bool place(QWidget*& slot, const Element& e) {
        QWidget* next = rec->reconcile(slot, e, this);
        if (next == slot) return false;
        if (slot) rec->discard(slot);
        slot = next;
        return true;
    }
    MenuBarLayoutEngine* layout_;
    QWidget* tabs_ = nullptr;
    QWidget* runtime_ = nullptr;
    QWidget* capacity_ = nullptr;
};

// Repaints itself in a chain: a paint draws for the current instant, `schedule` asks when the
// picture next changes, and the single-shot timer triggers the paint after that.
class TimedDrawingWidget : public QWidget, public Realised {
  public:
    explicit TimedDrawingWidget(QWidget* parent) : QWidget(parent) {
        setAttribute(Qt::WA_TransparentForMouseEvents);
        timer_.setSingleShot(true);
        // Qt's default coarse timer may be off by about 5 percent, which would show on a drawing
        // meant to change at a set instant.
        timer_.setTimerType(Qt::PreciseTimer);
        QObject::connect(&timer_, &QTimer::timeout, this, [this] { update(); });
    }
    void apply(const Element& e) override {
        const auto& t = *e.as<TimedDrawing>();
        lengths_ = {fixed(t.width), fixed(t.height)};
        draw_ = t.draw;
        next_ = t.next_redraw;
        // The requested paint also restarts the chain with the new `next_`.
        update();
    }

  protected:
    void paintEvent(QPaintEvent*) override {
        // One instant serves both the drawing and the scheduling, so the next redraw is counted
        // from the moment shown, however long the drawing took.
        const base::Instant now = base::Instant::now();
        if (draw_) {
            DisplayList list;
            draw_(now, to_size(size()), list);
            QPainter p(this);
            p.setRenderHint(QPainter::Antialiasing);
            paint_display_list(p, list);
        }
        schedule(now);
    }

  private:
    void schedule(base::Instant now) {
        // With nothing visible the chain ends here and no timer wakes a covered widget; the paint
        // event on its return starts it again.
        if (!next_ || visibleRegion().isEmpty()) return;
        auto at = next_(now);
        if (!at) return;
        const auto wait_ns = static_cast<double>(at->saturating_duration_since(now).as_nanos());
        // Rounded up so the timer does not fire before the change and paint the old picture again:
        // 16.2 ms waits 17. An instant already past saturates to a wait of 0.
        const int ms = static_cast<int>(std::ceil(wait_ns / 1e6));
        // A sooner redraw already asked for stays.
        if (timer_.isActive() && timer_.remainingTime() <= ms) return;
        // Starting a running timer replaces its deadline, so a later redraw gives way to this
        // sooner one.
        timer_.start(ms);
    }
    std::function<void(std::optional<base::Instant>, Size, DisplayList&)> draw_;
    std::function<std::optional<base::Instant>(base::Instant)> next_;
    QTimer timer_;
};

}  // namespace

// Only constructs the widget for the element's kind; its contents arrive through `apply`. A null
// result means the kind is not one of these five.
QWidget* create_menu_widget(const Element& e, Reconciler&, QWidget* parent) {
    switch (e.kind()) {
        case kind_of<Wrap>():
            return new WrapWidget(parent);
        case kind_of<MenuBarLayout>():
            return new MenuBarLayoutWidget(parent);
        case kind_of<CapacityChoice>():
            return new CapacityChoiceWidget(parent);
        case kind_of<WrappingCapacity>():
            return new WrappingCapacityWidget(parent);
        case kind_of<TimedDrawing>():
            return new TimedDrawingWidget(parent);
        default:
            break;
    }
    return nullptr;
}

}  // namespace vantrel::ui::qt
