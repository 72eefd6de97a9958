#pragma once
// Inside the reconciler: the widgets that realise each element kind.

#include <QBoxLayout>
#include <QWidget>
#include <utility>

#include "ui/element/element.h"
#include "ui/qt/dispatcher.h"
#include "ui/qt/view_host.h"

namespace vantrel::ui::qt {

using element::Element;
using element::Length;

class Realised {
  public:
    virtual ~Realised() = default;
    virtual void apply(const Element& e) = 0;
    // The lengths the element asked for along each axis.
    virtual std::pair<Length, Length> lengths() const { return lengths_; }

    size_t kind = 0;
    std::string id;
    Reconciler* rec = nullptr;

  protected:
    std::pair<Length, Length> lengths_;
};

class Reconciler {
  public:
    explicit Reconciler(Dispatcher& d) : dispatcher(d) {}

    // The widget for `e`: `old` updated in place when its identity matches,
    // otherwise a new widget (the caller puts it in place and discards `old`).
    QWidget* reconcile(QWidget* old, const Element& e, QWidget* parent);
    void discard(QWidget* w);
    void publish(const element::Message& m) { dispatcher.publish(m); }

    Dispatcher& dispatcher;
    ReconcileStats stats;

  private:
    QWidget* create(const Element& e, QWidget* parent);
};

inline Realised* realised(QWidget* w) {
    return dynamic_cast<Realised*>(w);
}

// Reconciles the one child held in `slot` and laid out in `layout`.
void reconcile_single(Reconciler& rec, QWidget*& slot, QBoxLayout* layout, const Element& e,
                      QWidget* parent);
// Reconciles children by position; returns whether any widget was replaced,
// added or removed (the caller then lays them out again).
bool reconcile_list(Reconciler& rec, std::vector<QWidget*>& widgets,
                    const std::vector<Element>& elements, QWidget* parent);

// Sizes a widget per its element's lengths (fixed sizes, size policies).
void apply_sizing(QWidget* w, std::pair<Length, Length> lengths);
Qt::Alignment horizontal(element::Align a);
Qt::Alignment vertical(element::Align a);

// A widget holding one realised child in a zero-margin layout; the wrappers
// of the kit's custom widgets build on it.
class SingleChild : public QWidget, public Realised {
  public:
    explicit SingleChild(QWidget* parent);
    std::pair<Length, Length> lengths() const override;

  protected:
    void set_child(const Element& e);
    QWidget* child() const { return child_; }
    QVBoxLayout* layout_;
    QWidget* child_ = nullptr;
};

QWidget* create_custom(const Element& e, Reconciler& rec, QWidget* parent);
// Live texts, fed pictures and timed regions.
QWidget* create_live(const Element& e, Reconciler& rec, QWidget* parent);
// The wrapping row, the menu bar's layout widgets and timed drawings.
QWidget* create_menu_widget(const Element& e, Reconciler& rec, QWidget* parent);

}  // namespace vantrel::ui::qt
