/*
 * Turns a tree of element values into live Qt widgets and keeps those widgets alive from one
 * rebuild to the next. ViewHost::show_tree passes the root to Reconciler::reconcile, which reuses
 * or creates a widget, calls its apply and then sizes it; widgets with children reconcile them
 * from inside their own apply, so one call walks the tree from the top down. User actions go the
 * other way, as messages through rec->publish. The rec pointer is set after construction and
 * before the first apply, so constructors may connect handlers that use it but must not use it
 * themselves. Since apply runs on every rebuild, most setters sit behind a comparison with the
 * current value, to avoid needless layouts and repaints.
 */
#include "ui/qt/view_host.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QEnterEvent>
#include <QFocusEvent>
#include <QFontMetricsF>
#include <QGraphicsDropShadowEffect>
#include <QImage>
#include <QKeyEvent>
#include <QLayout>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QPointer>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QStyle>
#include <QTextLayout>
#include <QTimer>
#include <algorithm>
#include <cmath>
#include <tuple>

#include "ui/kit/icons.h"
#include "ui/kit/palette.h"
#include "ui/kit/slider_row.h"
#include "ui/qt/item_list_layout.h"
#include "ui/qt/kit_paint.h"
#include "ui/qt/live_widgets.h"
#include "ui/qt/realised.h"

namespace vantrel::ui::qt {

using namespace element;

namespace {

// Rounds to the nearest pixel, halves away from zero: 2.4 gives 2, 2.5 gives 3 and -2.5 gives -3.
int px(float v) {
    return static_cast<int>(std::lround(v));
}
QMargins margins(const Padding& p) {
    return QMargins(px(p.left), px(p.top), px(p.right), px(p.bottom));
}
// QLayout::setAlignment lays the window out again even when the alignment
// stays: every rebuild of an idle window measured its menu bar's texts anew.
void align_in(QLayout& layout, QWidget* w, Qt::Alignment a) {
    const int i = w ? layout.indexOf(w) : -1;
    if (i >= 0 && layout.itemAt(i)->alignment() == a) return;
    layout.setAlignment(w, a);
}

// A widget that is not a Realised counts as shrinking both ways, so a parent gives it no stretch
// and places it by alignment.
std::pair<Length, Length> child_lengths(QWidget* w) {
    if (Realised* r = realised(w)) return r->lengths();
    return {shrink(), shrink()};
}

// Sets the text colour children inherit through the palette; none inherits.
void set_text_colour(QWidget* w, std::optional<Color> c) {
    // Resetting to an empty palette lets the parent's colours through again. The attribute test
    // skips widgets that never had a palette of their own.
    if (!c) {
        if (w->testAttribute(Qt::WA_SetPalette)) w->setPalette(QPalette());
        return;
    }
    QColor want = to_qcolor(*c);
    // The colour alone is not enough to return early: palette() also reports inherited colours. A
    // widget that merely inherits the wanted colour must still get its own palette, or it would
    // change when its parent does.
    if (w->testAttribute(Qt::WA_SetPalette) && w->palette().color(QPalette::WindowText) == want)
        return;
    QPalette pal = w->palette();
    pal.setColor(QPalette::WindowText, want);
    w->setPalette(pal);
}

// The stretch after shrinking children keeps them at the start of a box that
// was given more room; it must not make the box ask its parent for that room,
// or a column as tall as its content spreads out wherever there is space.
class TailStretchLayout : public QBoxLayout {
  public:
    using QBoxLayout::QBoxLayout;
    void set_tail(bool tail) {
        if (tail_ == tail) return;
        tail_ = tail;
        invalidate();
    }
    Qt::Orientations expandingDirections() const override {
        // With the tail on, a column drops Vertical from what its children ask for but keeps
        // Horizontal; a row does the reverse.
        Qt::Orientations o = QBoxLayout::expandingDirections();
        if (tail_)
            o &= direction() == TopToBottom ? ~Qt::Orientations(Qt::Vertical)
                                            : ~Qt::Orientations(Qt::Horizontal);
        return o;
    }

  private:
    bool tail_ = false;
};

// Children of a column or row, matched by position and kind.
class BoxWidget : public QWidget, public Realised {
  public:
    // The direction is fixed here for the life of the widget. That holds because the reconciler
    // reuses a widget only for the same element kind, so a box made for a Column is never handed a
    // Row.
    BoxWidget(QWidget* parent, bool vertical) : QWidget(parent), vertical_(vertical) {
        layout_ = new TailStretchLayout(
            vertical ? QBoxLayout::TopToBottom : QBoxLayout::LeftToRight, this);
        layout_->setContentsMargins(0, 0, 0, 0);
        layout_->setSpacing(0);
    }

    void apply(const Element& e) override {
        const std::vector<Element>* kids;
        float spacing;
        Padding padding;
        Align cross;
        std::optional<float> max_width;
        // The column and the row are brought to one set of locals, with the cross axis being
        // align_x for a column and align_y for a row. A row sets no max_width, so its limit is
        // lifted below.
        if (auto* c = e.as<Column>()) {
            kids = &c->children;
            spacing = c->spacing;
            padding = c->padding;
            cross = c->align_x;
            lengths_ = {c->width, c->height};
            max_width = c->max_width;
        } else {
            auto* r = e.as<Row>();
            kids = &r->children;
            spacing = r->spacing;
            padding = r->padding;
            cross = r->align_y;
            lengths_ = {r->width, r->height};
        }
        // Like its alignment, a box's spacing invalidates the layout even unchanged.
        if (layout_->spacing() != px(spacing)) layout_->setSpacing(px(spacing));
        layout_->setContentsMargins(margins(padding));
        // The widget is reused, so a limit that went away has to be lifted explicitly. A fixed
        // width still wins, because apply_sizing runs after apply and sets both limits again.
        setMaximumWidth(max_width ? px(*max_width) : QWIDGETSIZE_MAX);

        // Children are reconciled before any stretch or alignment is worked out, since both are
        // read from the lengths each child stored in its own apply. A changed list of widgets
        // needs its layout items rebuilt; an unchanged one only needs its numbers compared.
        if (reconcile_list(*rec, children_, *kids, this))
            relayout(cross);
        else
            restyle(cross);
    }

  private:
    // A child that fills the cross axis gets no alignment, because an aligned item is held to its
    // size hint instead of being stretched across the box.
    Qt::Alignment cross_alignment(QWidget* w, Align cross) const {
        auto [wl, hl] = child_lengths(w);
        Length c = vertical_ ? wl : hl;
        if (c.fills()) return {};
        return vertical_ ? horizontal(cross) : vertical(cross);
    }
    // The portion along the box's own direction: height in a column, width in a row. Anything
    // above zero counts as a filling child in relayout and restyle.
    int stretch_of(QWidget* w) const {
        auto [wl, hl] = child_lengths(w);
        return (vertical_ ? hl : wl).portion();
    }
    // Deleting the items taken out frees only the layout's bookkeeping; the widgets stay children
    // of this box and are added again in list order.
    void relayout(Align cross) {
        while (QLayoutItem* item = layout_->takeAt(0)) delete item;
        bool any_fill = false;
        for (QWidget* w : children_) {
            int s = stretch_of(w);
            any_fill |= s > 0;
            layout_->addWidget(w, s, cross_alignment(w, cross));
        }
        if (!any_fill) layout_->addStretch(0);  // shrinking children stay at the start
        layout_->set_tail(!any_fill);
        cross_ = cross;
    }
    // For an unchanged list of widgets whose lengths or alignment may still have changed. Item i
    // of the layout is child i, because relayout adds the children in order and puts the tail
    // last.
    void restyle(Align cross) {
        bool any_fill = false;
        for (size_t i = 0; i < children_.size(); ++i) {
            int s = stretch_of(children_[i]);
            any_fill |= s > 0;
            if (layout_->stretch(static_cast<int>(i)) != s)
                layout_->setStretch(static_cast<int>(i), s);
            align_in(*layout_, children_[i], cross_alignment(children_[i], cross));
        }
        // An item beyond the children is the tail. It must be there exactly when nothing fills, so
        // equal flags mean it is wrong. For example, two shrinking children give three items; when
        // one starts to fill, any_fill and has_tail are both true and the layout is rebuilt.
        bool has_tail = layout_->count() > static_cast<int>(children_.size());
        if (any_fill == has_tail) relayout(cross);
    }

    bool vertical_;
    TailStretchLayout* layout_;
    std::vector<QWidget*> children_;
    Align cross_ = Align::Start;
};

// Holds one child and draws the box around it. The background and border are painted here, the
// shadow is a graphics effect, and the text colour reaches the descendants through the palette.
class ContainerWidget : public QWidget, public Realised {
  public:
    explicit ContainerWidget(QWidget* parent) : QWidget(parent) {
        layout_ = new QVBoxLayout(this);
        layout_->setContentsMargins(0, 0, 0, 0);
    }
    void apply(const Element& e) override {
        const auto& c = *e.as<Container>();
        lengths_ = {c.width, c.height};
        if (style_ != c.style) {
            if (style_.shadow != c.style.shadow) set_shadow(c.style.shadow);
            style_ = c.style;
            // takes_pointer reads this property: in a pass-through stack, a container that paints
            // something keeps the presses over it, while a bare one lets them through to the
            // layers below.
            setProperty("vantrel_surface",
                        style_.background.has_value() || style_.border.width > 0);
            set_text_colour(this, style_.text);
            update();
        }
        layout_->setContentsMargins(margins(c.padding));
        setMaximumWidth(c.max_width ? px(*c.max_width) : QWIDGETSIZE_MAX);
        setMaximumHeight(c.max_height ? px(*c.max_height) : QWIDGETSIZE_MAX);
        // The child has to be reconciled first. On the first apply child_ is still null, and on
        // later ones it may be replaced, so its lengths are valid only after this call.
        reconcile_single(*rec, child_, layout_, *c.child, this);
        auto [wl, hl] = child_lengths(child_);
        Qt::Alignment a;
        // Alignment is set per axis and only where the child does not fill, so a child can be
        // centred vertically and still span the full width.
        if (!wl.fills()) a |= horizontal(c.align_x);
        if (!hl.fills()) a |= vertical(c.align_y);
        align_in(*layout_, child_, a);
    }

  protected:
    void paintEvent(QPaintEvent*) override {
        if (!style_.background && style_.border.width <= 0) return;
        QPainter p(this);
        paint_box(p, QRectF(rect()), style_.background, style_.border, std::nullopt);
    }

  private:
    // A shadow falls outside the widget, so it is an effect rather than paint.
    void set_shadow(const std::optional<Shadow>& s) {
        // The widget owns its effect: installing another one, or null, deletes the one before it,
        // so no pointer is kept here.
        if (!s) {
            setGraphicsEffect(nullptr);
            return;
        }
        auto* effect = new QGraphicsDropShadowEffect(this);
        effect->setColor(to_qcolor(s->color));
        effect->setOffset(s->offset_x, s->offset_y);
        effect->setBlurRadius(s->blur);
        setGraphicsEffect(effect);
    }

  private:
    QVBoxLayout* layout_;
    QWidget* child_ = nullptr;
    ContainerStyle style_;
};

// Draws a text in one of two ways. Without wrapping, its size is that of the text as written; with
// wrapping, its height depends on the width it gets, and measuring and painting share lay_out so
// that both break lines at the same places.
class TextWidget : public QWidget, public Realised {
  public:
    explicit TextWidget(QWidget* parent) : QWidget(parent) {
        setAttribute(Qt::WA_TransparentForMouseEvents, false);
    }
    void apply(const Element& e) override {
        const auto& t = *e.as<Text>();
        lengths_ = {t.width, t.height};
        QString s = QString::fromStdString(t.content);
        // Separates what changes the size from what changes only the look. A new text, font, size
        // or wrap mode asks the parent layout to measure again; a new colour or alignment just
        // repaints.
        bool metrics = s != text_ || t.size != size_ || t.font != font_kind_ || t.wrap != wrap_;
        if (t.wrap != wrap_) {
            wrap_ = t.wrap;
            QSizePolicy sp = sizePolicy();
            // Layouts ask for heightForWidth only when the size policy carries this flag.
            // apply_sizing replaces the policy after every apply and copies the flag over, so it
            // survives.
            sp.setHeightForWidth(wrap_);
            setSizePolicy(sp);
        }
        if (metrics) {
            if (s != text_) setAccessibleName(s);  // what tests and screen readers read
            text_ = s;
            size_ = t.size;
            font_kind_ = t.font;
            setFont(kit_font(t.font, t.size));
            updateGeometry();
        }
        if (metrics || t.color != colour_ || t.align_x != ax_ || t.align_y != ay_) {
            colour_ = t.color;
            ax_ = t.align_x;
            ay_ = t.align_y;
            update();
        }
    }
    QSize sizeHint() const override {
        QFontMetricsF m(font());
        // The huge rectangle keeps the text from being limited by the widget's present size. The
        // height comes from the line count and not from this rectangle: "a\nb" has one newline and
        // takes two font heights, and an empty text still takes one.
        QRectF r =
            m.boundingRect(QRectF(0, 0, 100000, 100000), Qt::AlignLeft | Qt::AlignTop, text_);
        QSize natural(static_cast<int>(std::ceil(r.width())),
                      static_cast<int>(
                          std::ceil(m.height() * std::max<qsizetype>(1, text_.count('\n') + 1))));
        if (wrap_) natural.setHeight(heightForWidth(natural.width()));
        return natural;
    }
    // A wrapping text asks for little width (its widest word, at most 160 px),
    // so it never widens what holds it.
    QSize minimumSizeHint() const override {
        // Without wrapping, the minimum equals the hint, so a layout does not squeeze the text
        // below its full size.
        if (!wrap_) return sizeHint();
        QFontMetricsF m(font());
        qreal widest = 0;
        for (const QString& word : text_.split(QLatin1Char(' '), Qt::SkipEmptyParts))
            widest = std::max(widest, m.horizontalAdvance(word));
        const int w = std::min(160, static_cast<int>(std::ceil(widest)));
        return QSize(w, heightForWidth(w));
    }
    bool hasHeightForWidth() const override { return wrap_; }
    int heightForWidth(int width) const override {
        // Minus one is Qt's answer for a height that does not depend on the width.
        if (!wrap_) return -1;
        QTextLayout layout;
        return static_cast<int>(std::ceil(lay_out(layout, width)));
    }
    const QString& text() const { return text_; }

  protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::TextAntialiasing, true);
        p.setFont(font());
        // Without a colour of its own the text takes WindowText, which is how the colour set by an
        // enclosing container, button or the host arrives here.
        p.setPen(colour_ ? to_qcolor(*colour_) : palette().color(QPalette::WindowText));
        if (wrap_) {
            QTextLayout layout;
            lay_out(layout, width());
            layout.draw(&p, QPointF(0, 0));
            return;
        }
        p.drawText(rect(), static_cast<int>(horizontal(ax_) | vertical(ay_)), text_);
    }

  private:
    // Lines broken at spaces, or inside a word longer than the width; the height they take.
    qreal lay_out(QTextLayout& layout, int width) const {
        QString s = text_;
        // QTextLayout does not break a line at a plain newline; it does at the line separator
        // character.
        s.replace(QLatin1Char('\n'), QChar::LineSeparator);
        layout.setText(s);
        layout.setFont(font());
        QTextOption option(horizontal(ax_));
        option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
        layout.setTextOption(option);
        qreal y = 0;
        layout.beginLayout();
        for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
            // At least one pixel, so that a widget not yet given any width still produces valid
            // lines.
            line.setLineWidth(std::max(width, 1));
            line.setPosition(QPointF(0, y));
            y += line.height();
        }
        layout.endLayout();
        // The floor of one font height keeps an empty text as tall as a single line.
        return std::max(y, QFontMetricsF(font()).height());
    }

    bool wrap_ = false;
    QString text_;
    float size_ = 0;
    FontKind font_kind_ = FontKind::Default;
    std::optional<Color> colour_;
    Align ax_ = Align::Start, ay_ = Align::Start;
};

// A pressable box around one child. Its look is a function of its status, and a press publishes
// its message on release; without a message the button is disabled and lets mouse events go on to
// its parent.
class ButtonWidget : public QWidget, public Realised {
  public:
    explicit ButtonWidget(QWidget* parent) : QWidget(parent) {
        layout_ = new QVBoxLayout(this);
        // Makes Qt send hover events and repaint on them; takes_pointer also recognises a button
        // by this attribute.
        setAttribute(Qt::WA_Hover, true);
    }
    void apply(const Element& e) override {
        const auto& b = *e.as<Button>();
        lengths_ = {b.width, b.height};
        on_press_ = b.on_press;
        style_ = b.style;
        layout_->setContentsMargins(margins(b.padding));
        reconcile_single(*rec, child_, layout_, *b.content, this);
        auto [wl, hl] = child_lengths(child_);
        Qt::Alignment a;
        if (!wl.fills()) a |= Qt::AlignHCenter;
        if (!hl.fills()) a |= Qt::AlignVCenter;
        align_in(*layout_, child_, a);
        // A rebuild can take the message away while the button is held down. Clearing the flag
        // makes the coming release count for nothing.
        if (!on_press_) pressed_ = false;
        refresh();
    }
    ButtonStatus status() const {
        // The order decides: a disabled button shows neither a press nor a hover, and a pressed
        // one stays pressed even when the pointer has moved off it.
        if (!on_press_) return ButtonStatus::Disabled;
        if (pressed_) return ButtonStatus::Pressed;
        return hovered_ ? ButtonStatus::Hovered : ButtonStatus::Active;
    }
    ButtonAppearance appearance() const {
        return style_ ? style_(status()) : ButtonAppearance{std::nullopt, kit::palette::TEXT, {}};
    }

  protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        ButtonAppearance a = appearance();
        paint_box(p, QRectF(rect()), a.background, a.border);
    }
    bool event(QEvent* ev) override {
        switch (ev->type()) {
            // A pointer coming in can raise both kinds of event. Handling both costs nothing
            // extra, since refresh returns early when the look is already the one shown.
            case QEvent::Enter:
            case QEvent::HoverEnter:
                hovered_ = true;
                refresh();
                break;
            case QEvent::Leave:
            case QEvent::HoverLeave:
                hovered_ = false;
                refresh();
                break;
            default:
                break;
        }
        return QWidget::event(ev);
    }
    void mousePressEvent(QMouseEvent* ev) override {
        // An ignored press travels on to the parent widget, so a disabled button does not swallow
        // clicks meant for what holds it.
        if (!on_press_ || ev->button() != Qt::LeftButton) return ev->ignore();
        pressed_ = true;
        refresh();
    }
    void mouseReleaseEvent(QMouseEvent* ev) override {
        if (!pressed_ || ev->button() != Qt::LeftButton) return ev->ignore();
        pressed_ = false;
        // Letting go outside the button cancels the press. The look is brought up to date first
        // and the message goes last, since handling it may rebuild the tree and discard this
        // button.
        bool inside = rect().contains(ev->position().toPoint());
        refresh();
        if (inside && on_press_) rec->publish(*on_press_);
    }

  private:
    // Repaints only a changed look: a rebuild re-applies every button outside
    // the lazy panels, and each repaint also repaints the cards under it.
    void refresh() {
        ButtonAppearance a = appearance();
        if (a == shown_) return;
        shown_ = a;
        set_text_colour(this, a.text);
        update();
    }
    QVBoxLayout* layout_;
    QWidget* child_ = nullptr;
    std::optional<Message> on_press_;
    ButtonStyleFn style_;
    ButtonAppearance shown_;
    bool pressed_ = false;
    bool hovered_ = false;
};

// Builds one rule per status. The order matters: of matching rules with equal weight the later one
// wins, so the focus look beats the hover look and the disabled look beats both.
QString input_sheet(const InputStyleFn& style) {
    auto css = [](Color c) { return to_qcolor(c).name(QColor::HexArgb); };
    auto rule = [&](const char* selector, InputStatus s) {
        InputAppearance a = style ? style(s) : InputAppearance{};
        // Each arg call fills the lowest numbers still open, so the calls must follow the order of
        // the placeholders. The colours are written with their alpha first, a form that Qt style
        // sheets accept.
        return QStringLiteral(
                   "QLineEdit%1 { background: %2; color: %3; border: %4px solid %5; border-radius: "
                   "%6px; "
                   "selection-background-color: %7; }")
            .arg(QString::fromLatin1(selector), css(a.background), css(a.value))
            .arg(a.border.width)
            .arg(css(a.border.color))
            .arg(a.border.radius)
            .arg(css(a.selection));
    };
    return rule("", InputStatus::Active) + rule(":hover", InputStatus::Hovered) +
           rule(":focus", InputStatus::Focused) + rule(":disabled", InputStatus::Disabled);
}

// A one-line field with two modes. In plain mode the application's state holds the value and every
// keystroke is published. With an entry, that program keeps the draft in entry_state_ and decides
// what is shown, whether it can be edited, whether it is valid and what gets published.
class TextInputWidget : public QLineEdit, public Realised {
  public:
    explicit TextInputWidget(QWidget* parent) : QLineEdit(parent) {
        // textEdited fires for the user's typing but not for setText, so writing a value from the
        // state into the field does not publish it back.
        QObject::connect(this, &QLineEdit::textEdited, this, [this](const QString& s) {
            if (entry_) {
                entry_->edited(entry_state_, s.toStdString());
                show_entry();
                return;
            }
            if (on_input_) rec->publish(on_input_(s.toStdString()));
        });
        QObject::connect(this, &QLineEdit::returnPressed, this, [this] {
            if (entry_) {
                std::vector<Message> out;
                // An accepted entry gives up the keyboard, a refused one keeps it so that the
                // typing can go on. The messages are published last, after the field shows the
                // outcome.
                if (entry_->submit(entry_state_, out)) release_keyboard();
                show_entry();
                publish_all(out);
                return;
            }
            // Keystrokes the state has not shown back yet: the view's submit
            // is for older text, so Enter waits for the rebuild that has them.
            if (on_input_ && text().toStdString() != applied_value_) {
                waiting_for_ = text().toStdString();
                give_up_.start();
                return;
            }
            if (on_submit_) rec->publish(*on_submit_);
        });
        give_up_.setSingleShot(true);
        give_up_.setInterval(1000);
        QObject::connect(&give_up_, &QTimer::timeout, this, [this] { submit_waiting(); });
    }
    void apply(const Element& e) override {
        const auto& t = *e.as<TextInput>();
        lengths_ = {t.width, shrink()};
        on_input_ = t.on_input;
        on_submit_ = t.on_submit;
        if (t.entry) {
            apply_entry(t);
        } else {
            // Dropping the program makes a later entry start from a fresh state in apply_entry.
            entry_.reset();
            apply_plain(t);
        }
        QString ph = QString::fromStdString(t.placeholder);
        if (placeholderText() != ph) setPlaceholderText(ph);
        // The sheet is built on the first apply only, because setting one makes Qt style the whole
        // field again. After that, just a change of validity in show_entry replaces it.
        if (!sheet_set_) {
            setStyleSheet(input_sheet(t.style));
            if (t.style) {
                // The sheet has no rule for the placeholder's colour, so it is set through the
                // palette.
                QPalette pal = palette();
                pal.setColor(QPalette::PlaceholderText,
                             to_qcolor(t.style(InputStatus::Active).placeholder));
                setPalette(pal);
            }
            sheet_set_ = true;
        }
        QFont f = kit_font(t.font, t.size);
        if (font() != f) setFont(f);
        // Setting even the same margins repaints the field and asks for a new layout.
        if (const QMargins m = margins(t.padding); textMargins() != m) setTextMargins(m);
    }

  protected:
    bool event(QEvent* e) override {
        // Escape and Tab end the typing here, before focus chains or shortcuts
        // see them; Enter ends it once the field has submitted. With Ctrl or
        // Alt held they are no typing keys and the field keeps the keyboard.
        if (e->type() == QEvent::KeyPress && hasFocus()) {
            const auto* key = static_cast<QKeyEvent*>(e);
            const int k = key->key();
            const bool plain = !(key->modifiers() & (Qt::ControlModifier | Qt::AltModifier));
            // Accepting the event and returning true ends it here: QLineEdit never sees it, and
            // Tab does not move the focus to another widget.
            if (plain && (k == Qt::Key_Escape || k == Qt::Key_Tab || k == Qt::Key_Backtab)) {
                if (entry_)
                    cancel_entry();
                else
                    release_keyboard();
                e->accept();
                return true;
            }
            if (plain && !entry_ && (k == Qt::Key_Return || k == Qt::Key_Enter)) {
                // The order matters: the base class emits returnPressed, and so publishes or holds
                // back the submit, while the field still has the focus. Fields with an entry are
                // left out because their submit decides whether to let go.
                const bool handled = QLineEdit::event(e);
                release_keyboard();
                return handled;
            }
        }
        return QLineEdit::event(e);
    }
    void focusInEvent(QFocusEvent* e) override {
        QLineEdit::focusInEvent(e);
        if (!entry_) return;
        std::vector<Message> out;
        entry_->focused(entry_state_, out);
        publish_all(out);
    }
    void focusOutEvent(QFocusEvent* e) override {
        QLineEdit::focusOutEvent(e);
        // A click elsewhere, Tab handled by Qt, or the window losing the keyboard.
        if (entry_ && !releasing_) cancel_entry();
    }

  private:
    void apply_entry(const TextInput& t) {
        // The state is made once and then kept while new program objects arrive with each rebuild;
        // this is what carries a half-typed draft across rebuilds.
        if (!entry_ || !entry_state_.has_value()) {
            entry_state_ = t.entry->create_state();
        }
        entry_ = t.entry;
        entry_->rebuilt(entry_state_);
        // Both have to be stored before show_entry, which builds the sheet for an invalid field
        // from them.
        invalid_border_ = t.invalid_border;
        style_ = t.style;
        show_entry();
    }
    // What the entry says, without disturbing the cursor while it shows the typed text.
    void show_entry() {
        const QString v = QString::fromStdString(entry_->shown(entry_state_));
        // setText moves the cursor to the end, so it is called only when the wanted text differs
        // from the one on show.
        if (text() != v) setText(v);
        const bool ro = !entry_->editable(entry_state_);
        if (isReadOnly() != ro) setReadOnly(ro);
        // The keyboard only by a click: focus moving on by itself (from a
        // control that was hidden) would block the shortcuts and the nudges.
        // A field with nothing to edit takes none.
        const Qt::FocusPolicy policy = ro ? Qt::NoFocus : Qt::ClickFocus;
        if (focusPolicy() != policy) setFocusPolicy(policy);
        const bool invalid = entry_->invalid(entry_state_);
        if (invalid != shown_invalid_) {
            shown_invalid_ = invalid;
            const Color border = invalid_border_;
            const InputStyleFn base = style_;
            // Captures copies of the base style and the border colour and not the widget, so the
            // function depends on nothing that a later apply changes. It changes the border colour
            // alone and keeps the rest of each status.
            setStyleSheet(input_sheet(invalid ? InputStyleFn([base, border](InputStatus s) {
                auto a = base ? base(s) : InputAppearance{};
                a.border.color = border;
                return a;
            })
                                              : style_));
        }
    }
    void cancel_entry() {
        std::vector<Message> out;
        // The keyboard goes first and under the releasing_ flag, so the focus loss it causes does
        // not start a second cancel. The messages go out last, when the program's state and the
        // field agree again.
        release_keyboard();
        entry_->cancel(entry_state_, out);
        show_entry();
        publish_all(out);
    }
    void release_keyboard() {
        // clearFocus delivers the focus-out event before it returns, so a flag around the call is
        // enough to mark it.
        releasing_ = true;
        if (hasFocus()) clearFocus();
        releasing_ = false;
    }
    void publish_all(const std::vector<Message>& out) {
        for (const auto& m : out) rec->publish(m);
    }
    void apply_plain(const TextInput& t) {
        // Without an input handler the field has nowhere to report typing, so it only shows its
        // value.
        setReadOnly(!t.on_input);
        // A draft the state has not caught up with survives; a new value from
        // the state replaces it.
        if (!applied_ || t.value != applied_value_) {
            QString v = QString::fromStdString(t.value);
            if (text() != v) setText(v);
            applied_value_ = t.value;
            applied_ = true;
        }
        // Out of the rebuild: a message sent from here would land mid-reconcile.
        if (waiting_for_ && t.value == *waiting_for_)
            QTimer::singleShot(0, this, [this] { submit_waiting(); });
    }
    void submit_waiting() {
        // The timer and the rebuild can both end up here. Whichever comes first clears the wait,
        // so one Enter submits at most once.
        if (!waiting_for_) return;
        waiting_for_.reset();
        give_up_.stop();
        if (on_submit_) rec->publish(*on_submit_);
    }
    MessageFn<std::string> on_input_;
    std::optional<Message> on_submit_;
    // The text that was in the field when Enter was pressed; empty when no Enter is waiting.
    std::optional<std::string> waiting_for_;
    QTimer give_up_;  // a state that never shows the text back still gets its Enter
    // The last value taken from the state, which may lag behind the text in the field.
    std::string applied_value_;
    bool applied_ = false;
    bool sheet_set_ = false;
    std::shared_ptr<const element::TextEntryProgram> entry_;
    std::any entry_state_;
    Color invalid_border_{};
    InputStyleFn style_;
    bool shown_invalid_ = false;
    bool releasing_ = false;  // our own giving up of the keyboard
};

// A slider that keeps its own value between rebuilds. The value comes from the state, from the
// pointer, or from a follow function that is polled while the widget is visible; dragging_ and
// unconsumed_change_ decide which source may move the handle.
class SliderWidget : public QWidget, public Realised {
  public:
    explicit SliderWidget(QWidget* parent) : QWidget(parent) {
        setAttribute(Qt::WA_Hover, true);
        setMouseTracking(true);
    }
    void apply(const Element& e) override {
        // Everything that affects the painting, taken before and after the new data is stored, so
        // a rebuild that changes nothing visible causes no repaint.
        const auto drawn = [this] { return std::tuple(value_, s_.min, s_.max, look()); };
        const auto before = drawn();
        s_ = *e.as<Slider>();
        lengths_ = {s_.width, fixed(s_.height)};
        if (!dragging_) value_ = s_.value;  // a drag in progress keeps its own value
        unconsumed_change_ = false;         // a rebuild took the published value
        if (s_.follow) {
            if (!follow_poll_)
                follow_poll_ = new LivePoll(this, [this] { return isVisible() && follow(); });
            // follow() is called first on purpose: a hidden slider takes the followed value too.
            // The poll starts here only if that moved the handle and the slider can be seen;
            // otherwise showEvent starts it.
            if (follow() && isVisible()) follow_poll_->start();
        } else if (follow_poll_) {
            follow_poll_->stop();
        }
        if (drawn() != before) update();
    }
    float value() const { return value_; }

  protected:
    SliderAppearance look() const {
        SliderStatus st = dragging_      ? SliderStatus::Dragged
                          : underMouse() ? SliderStatus::Hovered
                                         : SliderStatus::Active;
        return s_.style ? s_.style(st) : kit::standard_slider_style(st);
    }
    float x_of(float v, float r) const {
        float span = s_.max - s_.min;
        // Maps a value to the handle's centre, kept one radius inside both ends. With a range of 0
        // to 10, a width of 110 and a radius of 5, the value 2.5 lands at 5 + 0.25 * 100 = 30. An
        // empty or reversed range puts the handle in the middle and avoids a division by zero.
        float t = span > 0 ? std::clamp((v - s_.min) / span, 0.0f, 1.0f) : 0.5f;
        return r + t * (static_cast<float>(width()) - 2 * r);
    }
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        SliderAppearance a = look();
        float r = a.handle_radius;
        float cy = height() / 2.0f;
        float hx = x_of(value_, r);
        QRectF rail(0, cy - a.rail_width / 2, width(), a.rail_width);
        paint_box(p, rail, a.rail_other, a.rail_border);
        QRectF filled(0, rail.top(), hx, rail.height());
        // The filled part is drawn without a border so that no line appears at the handle. It
        // covers part of the rail's own border, which is why that is drawn once more afterwards;
        // the handle goes on top of everything.
        Border fill_border = a.rail_border;
        fill_border.width = 0;
        paint_box(p, filled, a.rail_value, fill_border);
        if (a.rail_border.width > 0) paint_box(p, rail, std::nullopt, a.rail_border);
        QRectF handle(hx - r, cy - r, 2 * r, 2 * r);
        paint_box(p, handle, a.handle_fill, Border{a.handle_border, a.handle_border_width, r});
    }
    void set_from(float x, bool shift) {
        float r = look().handle_radius;
        // The inverse of x_of: with the same numbers, x = 30 gives (30 - 5) / 100 * 10 = 2.5
        // before snapping. The floor of one pixel avoids dividing by zero or less in a slider
        // narrower than its handle.
        float usable = std::max(1.0f, static_cast<float>(width()) - 2 * r);
        float raw = s_.min + (x - r) / usable * (s_.max - s_.min);
        float step = shift && s_.shift_step ? *s_.shift_step : s_.step;
        float v = kit::snap_slider_value(s_.min, s_.max, raw, step);
        // Movement within one step snaps to the value already held and publishes nothing, so a
        // slow drag sends one message per step and not one per pixel.
        if (std::fabs(v - value_) > 1e-7f) {
            value_ = v;
            unconsumed_change_ = true;
            if (s_.on_change) rec->publish(s_.on_change(v));
            update();
        }
    }
    // A followed slider moves to the followed value unless the operator holds
    // it or its last change is still to be taken by a rebuild.
    // True when the handle moved.
    bool follow() {
        if (!s_.follow || dragging_ || unconsumed_change_) return false;
        std::optional<float> v = s_.follow();
        if (!v) return false;
        // std::clamp requires its lower bound not to exceed the upper one, so the two ends are put
        // in order first.
        float clamped = std::clamp(*v, std::min(s_.min, s_.max), std::max(s_.min, s_.max));
        if (clamped == value_) return false;
        value_ = clamped;
        update();
        return true;
    }
    void showEvent(QShowEvent*) override {
        if (s_.follow && follow_poll_) follow_poll_->start();
    }
    void hideEvent(QHideEvent*) override {
        if (follow_poll_) follow_poll_->stop();
    }
    void mousePressEvent(QMouseEvent* ev) override {
        if (ev->button() != Qt::LeftButton) return ev->ignore();
        dragging_ = true;
        // A press moves the handle straight to the pointer; there is no need to hit the handle
        // itself.
        set_from(static_cast<float>(ev->position().x()), ev->modifiers() & Qt::ShiftModifier);
    }
    void mouseMoveEvent(QMouseEvent* ev) override {
        // Without a drag the move only repaints, because the look depends on whether the pointer
        // is over the slider.
        if (dragging_)
            set_from(static_cast<float>(ev->position().x()), ev->modifiers() & Qt::ShiftModifier);
        else
            update();
    }
    void mouseReleaseEvent(QMouseEvent* ev) override {
        if (!dragging_ || ev->button() != Qt::LeftButton) return ev->ignore();
        // The drag ends before the message goes out, so a rebuild caused by it may set the value
        // again. The release is published even if the value never changed.
        dragging_ = false;
        if (s_.on_release) rec->publish(*s_.on_release);
        update();
    }
    void leaveEvent(QEvent*) override { update(); }
    QSize sizeHint() const override { return QSize(120, px(s_.height)); }
    QSize minimumSizeHint() const override {
        return QSize(2 * px(look().handle_radius), px(s_.height));
    }

  private:
    Slider s_;
    float value_ = 0;
    bool dragging_ = false;
    // Set when the user changed the value and cleared by the next apply. In between, follow()
    // holds still, so the handle does not jump back to an older followed value.
    bool unconsumed_change_ = false;
    LivePoll* follow_poll_ = nullptr;
};

// A drop-down list that reports the chosen index. With a face it works like a menu button: it
// shows a fixed text and never keeps a selection.
class PickListWidget : public QComboBox, public Realised {
  public:
    explicit PickListWidget(QWidget* parent) : QComboBox(parent) {
        // activated comes from a choice by the user and not from setCurrentIndex. It also fires
        // when the current entry is picked again, so that is reported too.
        QObject::connect(this, &QComboBox::activated, this, [this](int i) {
            if (on_select_ && i >= 0) rec->publish(on_select_(static_cast<size_t>(i)));
            if (face_) setCurrentIndex(-1);
        });
    }
    void apply(const Element& e) override {
        const auto& p = *e.as<PickList>();
        lengths_ = {p.width, shrink()};
        on_select_ = p.on_select;
        face_ = p.face.has_value();
        QStringList items;
        for (const auto& o : p.options) items << QString::fromStdString(o);
        QSignalBlocker block(this);
        // The list is refilled only when the entries differ, since clearing it also loses the
        // current index; the index is then set again below.
        if (items != items_) {
            clear();
            addItems(items);
            items_ = items;
        }
        setPlaceholderText(QString::fromStdString(p.face ? *p.face : p.placeholder));
        // Index -1 makes the box show its placeholder, which holds the face text when there is
        // one. This is how both a face and a missing selection are displayed.
        int want = p.face || !p.selected ? -1 : static_cast<int>(*p.selected);
        if (currentIndex() != want) setCurrentIndex(want);
        setFont(kit_font(FontKind::Default, p.text_size));
        if (p.style && !sheet_set_) {
            auto css = [](Color c) { return to_qcolor(c).name(QColor::HexArgb); };
            PickListAppearance a = p.style(PickListStatus::Active),
                               h = p.style(PickListStatus::Hovered);
            // Without a menu style of its own, the open list borrows the field's look, with the
            // hovered background for the selected row.
            MenuAppearance m = p.menu.value_or(
                MenuAppearance{a.background.value_or(kit::palette::RAISED), a.border, a.text,
                               a.text, h.background.value_or(kit::palette::HOVER), std::nullopt});
            // A list popup: the menu-style one pads the list with bands of its
            // own window's colour above and below.
            setStyleSheet(
                QStringLiteral(
                    "QComboBox { background: %1; color: %2; border: none; border-radius: %3px; "
                    "padding: %4px %5px; combobox-popup: 0; } "
                    "QComboBox:hover, QComboBox:on { background: %6; } "
                    "QComboBox::drop-down { border: none; } "
                    "QComboBox QAbstractItemView { background: %7; color: %8; border: %9px solid "
                    "%10; "
                    "border-radius: %11px; selection-background-color: %12; selection-color: %13; "
                    "outline: none; } "
                    // The list's rows keep the field's padding.
                    "QComboBox QAbstractItemView::item { padding: %4px %5px; }")
                    .arg(css(a.background.value_or(Color::transparent())), css(a.text))
                    .arg(a.border.radius)
                    .arg(px(p.padding.top))
                    .arg(px(p.padding.left))
                    .arg(css(h.background.value_or(Color::transparent())), css(m.background),
                         css(m.text))
                    .arg(m.border.width)
                    .arg(css(m.border.color))
                    .arg(m.border.radius)
                    .arg(css(m.selected_background), css(m.selected_text)));
            sheet_set_ = true;
        }
    }

    // The list opens at least as wide as its widest entry: entries that differ
    // only at their end (a sound card's devices) must not read alike.
    void showPopup() override {
        // The width must be set before the base class opens the list. More entries than fit at
        // once bring a scroll bar, whose width is added so that it does not cover the text; the
        // screen's width caps the result, and the field's own width is the least.
        QAbstractItemView* list = view();
        int widest = list->sizeHintForColumn(0) + 2 * list->frameWidth();
        if (count() > maxVisibleItems())
            widest += list->style()->pixelMetric(QStyle::PM_ScrollBarExtent);
        if (const QScreen* s = screen()) widest = std::min(widest, s->availableGeometry().width());
        list->setMinimumWidth(std::max(widest, width()));
        QComboBox::showPopup();
    }

  private:
    MessageFn<size_t> on_select_;
    QStringList items_;
    bool face_ = false;
    bool sheet_set_ = false;
};

// The scrolled content's one child over the whole holder. Along an axis that
// does not scroll the holder asks for nothing, so the content is as wide (or
// tall) as the viewport even where it would like more: width-responsive views
// inside then see the width they really have, and what still does not fit is
// cut at the edge rather than pushed out of reach.
class ScrollContentLayout : public ItemListLayout {
  public:
    using ItemListLayout::ItemListLayout;
    // Each flag means that the content takes the viewport's size along that axis. The cached sizes
    // are dropped only on a real change.
    void follow_viewport(bool width, bool height) {
        if (width == width_ && height == height_) return;
        width_ = width;
        height_ = height;
        invalidate();
    }
    QSize sizeHint() const override { return items_.empty() ? QSize(0, 0) : items_[0]->sizeHint(); }
    // The scroll area resizes the holder to the viewport but never below this minimum. Zero on an
    // axis therefore ties the content to the viewport there, while the true minimum on the other
    // axis is what makes it scroll.
    QSize minimumSize() const override {
        if (items_.empty()) return QSize(0, 0);
        QSize s = items_[0]->minimumSize();
        if (width_) s.setWidth(0);
        if (height_) s.setHeight(0);
        return s;
    }
    bool hasHeightForWidth() const override {
        return !items_.empty() && items_[0]->hasHeightForWidth();
    }
    int heightForWidth(int w) const override {
        return items_.empty() ? -1 : items_[0]->heightForWidth(w);
    }
    Qt::Orientations expandingDirections() const override {
        return items_.empty() ? Qt::Orientations() : items_[0]->expandingDirections();
    }
    void setGeometry(const QRect& r) override {
        // The base call records the rectangle that the layout reports as its geometry; placing the
        // child is left to this class.
        QLayout::setGeometry(r);
        if (!items_.empty()) items_[0]->setGeometry(r);
    }

  private:
    bool width_ = false, height_ = false;
};

// A scroll area around one child. The content sits in holder_, whose layout decides per axis
// whether it scrolls or is fitted to the viewport, and the vertical position is published as it
// changes.
class ScrollWidget : public QScrollArea, public Realised {
  public:
    explicit ScrollWidget(QWidget* parent) : QScrollArea(parent) {
        setWidgetResizable(true);
        setFrameShape(QFrame::NoFrame);
        viewport()->setAutoFillBackground(false);
        holder_ = new QWidget;
        holder_layout_ = new ScrollContentLayout(holder_);
        setWidget(holder_);
        holder_->setAutoFillBackground(false);  // after: setWidget turns it on
        QObject::connect(verticalScrollBar(), &QScrollBar::valueChanged, this, [this](int value) {
            if (on_scrolled_) rec->publish(on_scrolled_(static_cast<float>(value)));
        });
    }
    void apply(const Element& e) override {
        const auto& s = *e.as<Scrollable>();
        on_scrolled_ = s.on_scrolled;
        lengths_ = {s.width, s.height};
        // Stated as "not the other one", so a direction that is neither purely vertical nor purely
        // horizontal turns both axes on.
        bool v = s.direction != ScrollDirection::Horizontal,
             h = s.direction != ScrollDirection::Vertical;
        setVerticalScrollBarPolicy(v ? Qt::ScrollBarAsNeeded : Qt::ScrollBarAlwaysOff);
        setHorizontalScrollBarPolicy(h ? Qt::ScrollBarAsNeeded : Qt::ScrollBarAlwaysOff);
        if (bar_ != s.scrollbar || !sheet_set_) {
            bar_ = s.scrollbar;
            sheet_set_ = true;
            auto css = [](Color c) { return to_qcolor(c).name(QColor::HexArgb); };
            // On the bars alone: a sheet on the area would restyle the
            // content and cut it off the text colours set by its containers.
            const QString sheet =
                QStringLiteral(
                    "QScrollBar:vertical { width: %1px; margin: %2px; background: transparent; } "
                    "QScrollBar:horizontal { height: %1px; margin: %2px; background: transparent; "
                    "} "
                    "QScrollBar::handle { background: %3; border-radius: %4px; min-height: 16px; } "
                    "QScrollBar::add-line, QScrollBar::sub-line { width: 0; height: 0; } "
                    "QScrollBar::add-page, QScrollBar::sub-page { background: none; }")
                    .arg(px(bar_.width))
                    .arg(px(bar_.margin))
                    .arg(css(kit::palette::STRONG_HAIRLINE))
                    .arg(px(bar_.scroller_width / 2));
            verticalScrollBar()->setStyleSheet(sheet);
            horizontalScrollBar()->setStyleSheet(sheet);
            setViewportMargins(0, 0, v ? px(bar_.spacing) : 0, h ? px(bar_.spacing) : 0);
        }
        // An axis that does not scroll follows the viewport, hence the negated flags.
        holder_layout_->follow_viewport(!h, !v);
        // The parent is holder_ and not this widget: content parented to the area itself would not
        // move with the scrolling.
        QWidget* next = rec->reconcile(content_, *s.content, holder_);
        if (next != content_) {
            if (content_) rec->discard(content_);
            content_ = next;
            holder_layout_->addWidget(content_);
        }
    }
    // Qt caps a scroll area's hint at 24 lines. Sized to its content along an
    // axis, the area asks for all of it and scrolls only where its parent
    // gives it less.
    QSize sizeHint() const override {
        QSize s = QScrollArea::sizeHint();
        if (!content_) return s;
        const QMargins m = viewportMargins() + contentsMargins();
        QSize inner = holder_layout_->sizeHint();
        const int width = viewport()->width();
        // Wrapped content has no single natural height, so the height is taken for the width the
        // viewport has now. This is valid only while the width does not scroll, and it needs a
        // viewport that has already been given some width.
        if (holder_layout_->hasHeightForWidth() && width > 0 &&
            horizontalScrollBarPolicy() == Qt::ScrollBarAlwaysOff)
            inner.setHeight(holder_layout_->heightForWidth(width));
        if (lengths_.first.kind == Length::Kind::Shrink)
            s.setWidth(inner.width() + m.left() + m.right());
        if (lengths_.second.kind == Length::Kind::Shrink)
            s.setHeight(inner.height() + m.top() + m.bottom());
        return s;
    }

  protected:
    // The content's hint changed: a content-sized area asks its parent again.
    bool viewportEvent(QEvent* ev) override {
        if (ev->type() == QEvent::LayoutRequest && content_sized()) updateGeometry();
        return QScrollArea::viewportEvent(ev);
    }
    void resizeEvent(QResizeEvent* ev) override {
        QScrollArea::resizeEvent(ev);
        // Wrapped content grows taller as it narrows.
        if (content_sized() && ev->size().width() != ev->oldSize().width()) updateGeometry();
    }

  private:
    bool content_sized() const {
        return lengths_.first.kind == Length::Kind::Shrink ||
               lengths_.second.kind == Length::Kind::Shrink;
    }
    Scrollbar bar_;
    MessageFn<float> on_scrolled_;
    bool sheet_set_ = false;
    QWidget* holder_ = nullptr;
    ScrollContentLayout* holder_layout_ = nullptr;
    QWidget* content_ = nullptr;
};

// Every layer gets the whole area; the first is lowest.
class StackLayout : public ItemListLayout {
  public:
    using ItemListLayout::ItemListLayout;
    QSize sizeHint() const override {
        QSize s(0, 0);
        // The largest hint on each axis separately: layers of 100 x 20 and 40 x 60 give 100 x 60.
        for (auto* i : items_) s = s.expandedTo(i->sizeHint());
        return s;
    }
    QSize minimumSize() const override {
        QSize s(0, 0);
        for (auto* i : items_) s = s.expandedTo(i->minimumSize());
        return s;
    }
    void setGeometry(const QRect& r) override {
        QLayout::setGeometry(r);
        for (auto* i : items_) i->setGeometry(r);
    }

  private:
};

// Whether a realised widget takes the pointer itself or paints a surface, so
// a pass-through layer keeps it.
bool takes_pointer(QWidget* w) {
    // Buttons and sliders are caught by the hover attribute, canvases by mouse tracking and styled
    // containers by their property. Plain text, images and spacers match none of these and let the
    // pointer through.
    return w->testAttribute(Qt::WA_Hover) || w->hasMouseTracking() ||
           w->property("vantrel_surface").toBool() || qobject_cast<QLineEdit*>(w) ||
           qobject_cast<QAbstractScrollArea*>(w) || qobject_cast<QComboBox*>(w);
}

// The parts of `w` that take the pointer, in `layer`'s coordinates; `painted`
// adds the shadows they cast below and beside them.
void pointer_regions(QWidget* w, QWidget* layer, QRegion& core, QRegion& painted) {
    if (w->isHidden() || w->testAttribute(Qt::WA_TransparentForMouseEvents)) return;
    // A widget that takes the pointer counts with its whole rectangle and its children are not
    // visited. The layer itself is exempt, or a layer that took the pointer would cover everything
    // below it.
    if (w != layer && takes_pointer(w)) {
        QRect r(w->mapTo(layer, QPoint(0, 0)), w->size());
        core += r;
        if (auto* shadow = qobject_cast<QGraphicsDropShadowEffect*>(w->graphicsEffect())) {
            // Not upward: the row above (the menu bar) stays reachable.
            const int blur = static_cast<int>(std::ceil(shadow->blurRadius()));
            const int ox = static_cast<int>(shadow->xOffset()),
                      oy = static_cast<int>(shadow->yOffset());
            // With a blur of 10 and an offset of (0, 4) the rectangle grows by 10 to the left and
            // right and by 14 downwards. The growth happens after core took its copy, so the
            // shadow is part of painted alone.
            r.adjust(-std::max(0, blur - ox), 0, std::max(0, blur + ox), std::max(0, blur + oy));
        }
        painted += r;
        return;
    }
    for (QObject* o : w->children())
        if (auto* c = qobject_cast<QWidget*>(o); c && !c->isWindow())
            pointer_regions(c, layer, core, painted);
}

// Lays its children on top of each other. With pass_through, each layer above the first is masked
// down to its controls and their shadows; presses elsewhere reach the lower layers directly, and
// presses in a shadow are forwarded by hand.
class StackWidget : public QWidget, public Realised {
  public:
    explicit StackWidget(QWidget* parent) : QWidget(parent) { layout_ = new StackLayout(this); }
    void apply(const Element& e) override {
        const auto& s = *e.as<Stack>();
        lengths_ = {s.width, s.height};
        // All layers are added again in order and each is raised in turn, which leaves the last
        // one on top whatever the creation order was. Installing the same event filter once more
        // does not make it run twice.
        if (reconcile_list(*rec, layers_, s.layers, this)) {
            while (QLayoutItem* it = layout_->takeAt(0)) delete it;
            for (QWidget* w : layers_) {
                layout_->addWidget(w);
                w->raise();
                w->installEventFilter(this);
            }
        }
        // The masks outlive the mode that set them, so they are removed when pass-through is
        // switched off; otherwise the layers would stay cut to their old regions.
        if (pass_through_ != s.pass_through && !s.pass_through)
            for (QWidget* w : layers_) w->clearMask();
        pass_through_ = s.pass_through;
        schedule_masks();
    }

  protected:
    void resizeEvent(QResizeEvent* ev) override {
        QWidget::resizeEvent(ev);
        schedule_masks();
    }
    // A layer laid out again after its tree arrived (a new layer placed by
    // the stack, content that grew) has moved its controls.
    bool eventFilter(QObject* watched, QEvent* ev) override {
        const bool moved = ev->type() == QEvent::LayoutRequest || ev->type() == QEvent::Resize;
        // The first layer is never masked, so changes in it need no new masks.
        if (moved && !layers_.empty() && watched != layers_.front()) schedule_masks();
        return QWidget::eventFilter(watched, ev);
    }
    // Presses in an upper layer's shadow reach the layers below it.
    void mousePressEvent(QMouseEvent* ev) override {
        // The target is remembered so that the release goes to the widget that got the press, even
        // if the pointer has moved away from it by then.
        forward_target_ = forward(ev);
        if (!forward_target_) ev->ignore();
    }
    void mouseReleaseEvent(QMouseEvent* ev) override {
        // The guarded pointer becomes null if the press led to the target being destroyed, in
        // which case the release is dropped.
        QPointer<QWidget> target = forward_target_;
        forward_target_ = nullptr;
        if (!target || forwarding_) return ev->ignore();
        QMouseEvent copy(ev->type(), target->mapFrom(this, ev->position().toPoint()),
                         ev->scenePosition(), ev->globalPosition(), ev->button(), ev->buttons(),
                         ev->modifiers());
        // A target that ignores the event makes Qt offer it to its parents, which include this
        // stack. The flag stops that from being forwarded again without end.
        forwarding_ = true;
        QCoreApplication::sendEvent(target, &copy);
        forwarding_ = false;
    }

  private:
    QWidget* forward(QMouseEvent* ev) {
        if (!pass_through_ || forwarding_) return nullptr;
        const QPoint at = ev->position().toPoint();
        // Walks from the top layer down to index 1; with three layers that is 2, then 1. The first
        // layer whose mask holds the point settles the matter: inside a control the press stays
        // there, while in a shadow the search goes on below.
        for (size_t i = layers_.size(); i-- > 1;) {
            // The list of layers can change before the pending mask pass has run, so a layer may
            // not have a core region yet.
            if (i >= cores_.size() || !layers_[i]->mask().contains(at)) continue;
            if (cores_[i].contains(at)) return nullptr;  // opaque: the press stays there
            for (size_t j = i; j-- > 0;) {
                QWidget* layer = layers_[j];
                // A masked layer that does not cover the point is skipped. The bottom layer
                // accepts every point, so the search ends there at the latest.
                if (j > 0 && !layer->mask().isEmpty() && !layer->mask().contains(at)) continue;
                QWidget* target = layer->childAt(layer->mapFrom(this, at));
                if (!target) target = layer;
                QMouseEvent copy(ev->type(), target->mapFrom(this, at), ev->scenePosition(),
                                 ev->globalPosition(), ev->button(), ev->buttons(),
                                 ev->modifiers());
                forwarding_ = true;
                QCoreApplication::sendEvent(target, &copy);
                forwarding_ = false;
                return target;
            }
            return nullptr;
        }
        return nullptr;
    }
    void schedule_masks() {
        // One rebuild or resize can bring many layout events. The flag folds them into a single
        // pass, which the zero timer runs after the present event has been handled.
        if (!pass_through_ || masks_pending_) return;
        masks_pending_ = true;
        QTimer::singleShot(0, this, [this] {
            masks_pending_ = false;
            update_masks();
        });
    }
    void update_masks() {
        // Layouts run a level per posted request: settle them all first, or a
        // layer is masked where its controls were some passes ago.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        // Indexed like layers_, with the entry for the bottom layer left empty.
        cores_.assign(layers_.size(), QRegion());
        for (size_t i = 1; i < layers_.size(); ++i) {
            QWidget* layer = layers_[i];
            // Brings the layer's own layout up to date, so that the rectangles read next are the
            // current ones.
            if (layer->layout()) layer->layout()->activate();
            QRegion painted;
            pointer_regions(layer, layer, cores_[i], painted);
            // An empty region would clear the mask: keep one pixel off the widget.
            if (painted.isEmpty()) painted = QRegion(-8, -8, 1, 1);
            if (layer->mask() != painted) layer->setMask(painted);
        }
    }

    StackLayout* layout_;
    std::vector<QWidget*> layers_;
    std::vector<QRegion> cores_;
    bool pass_through_ = false;
    bool masks_pending_ = false;
    bool forwarding_ = false;
    QPointer<QWidget> forward_target_;
};

// Has no size of its own: a fixed or filling space gets it from lengths_ through apply_sizing. It
// is transparent to the mouse, so it does not block what lies behind it.
class SpaceWidget : public QWidget, public Realised {
  public:
    explicit SpaceWidget(QWidget* parent) : QWidget(parent) {
        setAttribute(Qt::WA_TransparentForMouseEvents);
    }
    void apply(const Element& e) override {
        const auto& s = *e.as<Space>();
        lengths_ = {s.width, s.height};
    }
    QSize sizeHint() const override { return QSize(0, 0); }
    QSize minimumSizeHint() const override { return QSize(0, 0); }
};

// Stands for an element with nothing in it: it shrinks both ways and inherits hints of zero, so it
// takes no room.
class EmptyWidget : public SpaceWidget {
  public:
    using SpaceWidget::SpaceWidget;
    void apply(const Element&) override { lengths_ = {shrink(), shrink()}; }
};

// Skips whole subtrees. While the key stays the same the build function is not even called and the
// widgets below stay as they are, so the key has to change with everything the content depends on.
class LazyWidget : public SingleChild {
  public:
    using SingleChild::SingleChild;
    void apply(const Element& e) override {
        const auto& l = *e.as<Lazy>();
        // The test for a child makes the first apply build in any case, even when the element's
        // key equals the initial 0.
        if (child_ && l.key == key_) {
            ++rec->stats.lazy_skipped;
            return;
        }
        key_ = l.key;
        ++rec->stats.lazy_built;
        set_child(l.build ? l.build() : Element());
    }

  private:
    uint64_t key_ = 0;
};

// Builds its content from the size it actually has, and again when that size changes. The first
// build uses whatever size the widget has before its layout runs; the resize that follows repeats
// it if the two differ.
class ResponsiveWidget : public SingleChild {
  public:
    using SingleChild::SingleChild;
    void apply(const Element& e) override {
        build_ = e.as<Responsive>()->build;
        width_only_ = e.as<Responsive>()->height_follows_content;
        lengths_ = {fill(), width_only_ ? shrink() : fill()};
        rebuild();
    }

  protected:
    void resizeEvent(QResizeEvent* ev) override {
        QWidget::resizeEvent(ev);
        // When the height follows the content, a change of height is the result of the last build
        // and must not start another one.
        if (width_only_ ? width() != built_for_.width() : size() != built_for_) rebuild();
    }
    // Overrides the base version, which reports the child's lengths. The size offered by the
    // parent decides what is built here, so it must not depend on the child.
    std::pair<Length, Length> lengths() const override { return lengths_; }

  private:
    void rebuild() {
        // Recorded before the child is built, so that resizes compare against the size this build
        // was made for.
        built_for_ = size();
        set_child(build_ ? build_(Size{static_cast<float>(width()), static_cast<float>(height())})
                         : Element());
        if (width_only_) {
            // The height follows the new child at once, not the old one's.
            layout_->invalidate();
            updateGeometry();
        }
    }
    std::function<Element(Size)> build_;
    QSize built_for_;
    bool width_only_ = false;
};

// Shows an RGBA image, scaled to fit and centred, and takes a new one when the identity or the
// data pointer changes.
class ImageWidget : public QWidget, public Realised {
  public:
    using QWidget::QWidget;
    void apply(const Element& e) override {
        const auto& im = *e.as<Image>();
        lengths_ = {im.width, im.height};
        if (im.identity != identity_ || im.data != data_) {
            identity_ = im.identity;
            data_ = im.data;
            // The buffer must hold four bytes per pixel, so 10 x 5 needs 200. Missing or too short
            // data gives a null image, which has a zero hint and paints nothing, instead of
            // reading past the end.
            image_ = data_ && data_->rgba.size() >= size_t(data_->width) * data_->height * 4
                         ? QImage(data_->rgba.data(), static_cast<int>(data_->width),
                                  static_cast<int>(data_->height),
                                  static_cast<int>(data_->width * 4), QImage::Format_RGBA8888)
                         : QImage();
            update();
        }
    }
    QSize sizeHint() const override { return image_.isNull() ? QSize(0, 0) : image_.size(); }

  protected:
    void paintEvent(QPaintEvent*) override {
        if (image_.isNull()) return;
        QPainter p(this);
        p.setRenderHint(QPainter::SmoothPixmapTransform);
        // The whole image stays visible and the spare room is split evenly: 200 x 100 in a square
        // of 100 becomes 100 x 50, drawn 25 px from the top.
        QSize s = image_.size().scaled(size(), Qt::KeepAspectRatio);
        QRect target(QPoint((width() - s.width()) / 2, (height() - s.height()) / 2), s);
        p.drawImage(target, image_);
    }

  private:
    uint64_t identity_ = 0;
    // Keeps the pixels alive for image_, which points into them. Being declared first, it is also
    // destroyed after the image.
    std::shared_ptr<const ImageData> data_;
    QImage image_;  // over data_, no copy
};

class IconWidget : public QWidget, public Realised {
  public:
    explicit IconWidget(QWidget* parent) : QWidget(parent) {
        setAttribute(Qt::WA_TransparentForMouseEvents);
    }
    void apply(const Element& e) override {
        const auto& i = *e.as<Icon>();
        lengths_ = {fixed(i.size), fixed(i.size)};
        // The test for an empty list covers the first apply, where the element could happen to
        // equal the initial field values with nothing drawn yet.
        if (!(i.kind == kind_ && i.tint == tint_ && i.size == size_ && !list_.ops.empty())) {
            kind_ = i.kind;
            tint_ = i.tint;
            size_ = i.size;
            list_ = kit::icon_drawing(kind_, tint_, size_);
            update();
        }
    }

  protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        paint_display_list(p, list_);
    }

  private:
    IconKind kind_ = IconKind::Play;
    std::optional<Color> tint_;
    float size_ = 0;
    DisplayList list_;
};

// Runs a CanvasProgram: it feeds it pointer input, publishes its messages, paints what it draws
// and wakes up for the redraws it asks for. The program object may change with each rebuild, while
// state_ carries what has to last.
class CanvasWidget : public QWidget, public Realised {
  public:
    explicit CanvasWidget(QWidget* parent) : QWidget(parent) {
        setMouseTracking(true);
        timer_.setSingleShot(true);
        timer_.setTimerType(Qt::PreciseTimer);
        QObject::connect(&timer_, &QTimer::timeout, this, [this] { update(); });
    }
    // The application would otherwise keep calling the filter of a widget that is being destroyed.
    ~CanvasWidget() override { follow_window(false); }
    void apply(const Element& e) override {
        const auto& c = *e.as<Canvas>();
        lengths_ = {c.width, c.height};
        const CanvasProgram* next = c.program.get();
        // The state belongs to a concrete type of program. The same type in a new object keeps it,
        // so a drag survives a rebuild; another type starts afresh, since it could not read the
        // old state.
        if (!program_ || !next || typeid(*program_) != typeid(*next))
            state_ = next ? next->create_state() : std::any();
        program_ = c.program;
        follow_window(program_ && program_->follows_window_pointer());
        update();
    }

  protected:
    Size size_f() const { return {static_cast<float>(width()), static_cast<float>(height())}; }
    CanvasFrame frame() const {
        const QRect v = visibleRegion().boundingRect();
        return {size_f(),
                Rect{static_cast<float>(v.x()), static_cast<float>(v.y()),
                     static_cast<float>(v.width()), static_cast<float>(v.height())},
                base::Instant::now()};
    }
    void paintEvent(QPaintEvent*) override {
        if (!program_) return;
        const CanvasFrame f = frame();
        // The next redraw is arranged on every paint, so an animation keeps going only as long as
        // the program names another time.
        schedule(program_->redraw_requested(state_, f), f.now);
        DisplayList list;
        program_->draw(state_, f.size, list);
        QPainter p(this);
        paint_display_list(p, list);
    }
    void schedule(std::optional<base::Instant> at, base::Instant now) {
        if (!at) return;
        const auto wait_ns = static_cast<double>(at->saturating_duration_since(now).as_nanos());
        // Rounded up, so the timer is not set short of the requested time: 1.2 ms becomes 2. A
        // time already reached gives 0 and repaints on the next turn of the event loop.
        const int ms = static_cast<int>(std::ceil(wait_ns / 1e6));
        // A sooner redraw already asked for stays.
        if (timer_.isActive() && timer_.remainingTime() <= ms) return;
        timer_.start(ms);
    }
    // `global` is where the event happened on the screen; the same event can
    // arrive twice (through the window filter and to the widget itself).
    bool feed(EventKind kind, QPointF global, ulong timestamp, bool shift) {
        if (!program_) return false;
        // Kind, position and timestamp together identify a repeat. It is reported as not captured,
        // and the program does not see it a second time.
        if (kind == last_kind_ && global == last_global_ && timestamp == last_timestamp_)
            return false;
        last_kind_ = kind;
        last_global_ = global;
        last_timestamp_ = timestamp;
        const QPointF at = mapFromGlobal(global);
        const InputEvent in{.kind = kind,
                            .position = {static_cast<float>(at.x()), static_cast<float>(at.y())},
                            .shift = shift};
        std::vector<Message> out;
        const bool captured = program_->update_in(state_, in, frame(), out);
        for (auto& m : out) rec->publish(m);
        follow_cursor();
        update();
        return captured;
    }
    void follow_cursor() {
        // Indexed by the value of CanvasCursor, so the order must match that enumeration. The
        // first slot is not read, because Default goes through unsetCursor and lets the parent's
        // cursor show.
        static constexpr Qt::CursorShape SHAPES[] = {Qt::ArrowCursor, Qt::SizeHorCursor,
                                                     Qt::ClosedHandCursor, Qt::OpenHandCursor,
                                                     Qt::PointingHandCursor};
        const auto want = program_->cursor(state_);
        if (want == cursor_) return;
        cursor_ = want;
        if (want == CanvasCursor::Default)
            unsetCursor();
        else
            setCursor(SHAPES[static_cast<size_t>(want)]);
    }
    void feed(QMouseEvent* ev, EventKind kind) {
        if (!program_) return ev->ignore();
        // An event the program did not capture is ignored, so that it goes on to the parent, for
        // instance to a scroll area.
        if (!feed(kind, ev->globalPosition(), ev->timestamp(),
                  bool(ev->modifiers() & Qt::ShiftModifier)))
            ev->ignore();
    }
    void feed_plain(EventKind kind) {
        if (!program_) return;
        // For events without a pointer position. Storing the kind also makes sure that the next
        // mouse event is not mistaken for a repeat of the one before this.
        last_kind_ = kind;
        last_timestamp_ = 0;
        std::vector<Message> out;
        program_->update_in(state_, InputEvent{.kind = kind}, frame(), out);
        for (auto& m : out) rec->publish(m);
        follow_cursor();
        update();
    }
    // Programs see the left button only: another button must not start a drag.
    void mousePressEvent(QMouseEvent* ev) override {
        if (ev->button() != Qt::LeftButton) return ev->ignore();
        feed(ev, EventKind::MousePressed);
    }
    void mouseMoveEvent(QMouseEvent* ev) override { feed(ev, EventKind::MouseMoved); }
    void mouseReleaseEvent(QMouseEvent* ev) override {
        if (ev->button() != Qt::LeftButton) return ev->ignore();
        feed(ev, EventKind::MouseReleased);
    }
    // Only while following the window: what happens over the other widgets,
    // the pointer leaving the window and the window losing focus.
    bool eventFilter(QObject* obj, QEvent* ev) override {
        // Sees every event in the application, so it sorts out quickly: things that are not
        // widgets, the canvas itself, whose own handlers do the work, and widgets in other
        // windows.
        if (!obj->isWidgetType() || obj == this) return false;
        auto* w = static_cast<QWidget*>(obj);
        if (w->window() != window()) return false;
        if (w == window() && ev->type() == QEvent::Leave) {
            feed_plain(EventKind::CursorLeft);
        } else if (w == window() && ev->type() == QEvent::WindowDeactivate) {
            feed_plain(EventKind::WindowUnfocused);
        } else if (ev->type() == QEvent::MouseMove ||
                   (ev->type() == QEvent::MouseButtonRelease &&
                    static_cast<QMouseEvent*>(ev)->button() == Qt::LeftButton)) {
            auto* me = static_cast<QMouseEvent*>(ev);
            feed(ev->type() == QEvent::MouseMove ? EventKind::MouseMoved : EventKind::MouseReleased,
                 me->globalPosition(), me->timestamp(), bool(me->modifiers() & Qt::ShiftModifier));
        }
        return false;  // the widget under the pointer still gets it
    }

  private:
    void follow_window(bool on) {
        // Called on each apply, so it does nothing unless the wish changed. The application-wide
        // filter is thus in place only while a program needs it.
        if (on == following_) return;
        following_ = on;
        if (on)
            qApp->installEventFilter(this);
        else
            qApp->removeEventFilter(this);
    }
    std::shared_ptr<const CanvasProgram> program_;
    std::any state_;
    QTimer timer_;
    bool following_ = false;
    CanvasCursor cursor_ = CanvasCursor::Default;
    EventKind last_kind_ = EventKind::Other;
    QPointF last_global_;
    ulong last_timestamp_ = 0;
};

}  // namespace

Qt::Alignment horizontal(Align a) {
    // Whatever is neither Center nor End goes to the left; vertical() does the same with the top.
    return a == Align::Center ? Qt::AlignHCenter : a == Align::End ? Qt::AlignRight : Qt::AlignLeft;
}
Qt::Alignment vertical(Align a) {
    return a == Align::Center ? Qt::AlignVCenter : a == Align::End ? Qt::AlignBottom : Qt::AlignTop;
}

// Translates the two lengths into Qt's limits and size policy. It runs after apply on each
// rebuild, so it also has to undo what an earlier length left behind.
void apply_sizing(QWidget* w, std::pair<Length, Length> l) {
    auto policy = [](Length len) {
        switch (len.kind) {
            case Length::Kind::Fixed:
                return QSizePolicy::Fixed;
            case Length::Kind::Fill:
                return QSizePolicy::Expanding;
            // Shares by portion alone, whatever the content asks for.
            case Length::Kind::FillPortion:
                return QSizePolicy::Ignored;
            case Length::Kind::Shrink:
                break;
        }
        return QSizePolicy::Preferred;
    };
    // Equal limits are the mark of an earlier setFixedWidth. A widget that was fixed at 200 and
    // now fills goes back to the full range, while one that just has a maximum set by its apply
    // keeps it, as its limits differ.
    if (l.first.kind == Length::Kind::Fixed)
        w->setFixedWidth(px(l.first.value));
    else if (w->minimumWidth() == w->maximumWidth()) {
        w->setMinimumWidth(0);
        w->setMaximumWidth(QWIDGETSIZE_MAX);
    }
    if (l.second.kind == Length::Kind::Fixed)
        w->setFixedHeight(px(l.second.value));
    else if (w->minimumHeight() == w->maximumHeight()) {
        w->setMinimumHeight(0);
        w->setMaximumHeight(QWIDGETSIZE_MAX);
    }
    QSizePolicy sp(policy(l.first), policy(l.second));
    // A new policy starts without this flag, so it is copied from the old one; wrapped text would
    // otherwise lose its height.
    sp.setHeightForWidth(w->sizePolicy().hasHeightForWidth());
    if (w->sizePolicy() != sp) w->setSizePolicy(sp);
}

SingleChild::SingleChild(QWidget* parent) : QWidget(parent) {
    layout_ = new QVBoxLayout(this);
    layout_->setContentsMargins(0, 0, 0, 0);
    layout_->setSpacing(0);
}

std::pair<Length, Length> SingleChild::lengths() const {
    // The wrapper reports its child's lengths as its own, so a filling child behind it still fills
    // the outer box. Nested wrappers pass the answer up in the same way.
    if (child_)
        if (Realised* r = realised(child_)) return r->lengths();
    return lengths_;
}

void SingleChild::set_child(const Element& e) {
    reconcile_single(*rec, child_, layout_, e, this);
}

// Keeps one child in a slot that the caller owns. The slot is updated through the reference; the
// old widget is discarded before the new one joins the layout, so the two are never in it
// together.
void reconcile_single(Reconciler& rec, QWidget*& slot, QBoxLayout* layout, const Element& e,
                      QWidget* parent) {
    QWidget* next = rec.reconcile(slot, e, parent);
    if (next == slot) return;
    if (slot) rec.discard(slot);
    slot = next;
    layout->addWidget(slot);
}

// Matches old and new children by position and returns true when any widget was created, replaced
// or dropped, which tells the caller to rebuild its layout. Going from three elements to two
// updates the first two, discards the third and returns true.
bool reconcile_list(Reconciler& rec, std::vector<QWidget*>& widgets,
                    const std::vector<Element>& elements, QWidget* parent) {
    bool changed = elements.size() != widgets.size();
    std::vector<QWidget*> next(elements.size());
    for (size_t i = 0; i < elements.size(); ++i) {
        QWidget* old = i < widgets.size() ? widgets[i] : nullptr;
        next[i] = rec.reconcile(old, elements[i], parent);
        if (next[i] != old) {
            changed = true;
            if (old) rec.discard(old);
        }
    }
    for (size_t i = elements.size(); i < widgets.size(); ++i) rec.discard(widgets[i]);
    widgets = std::move(next);
    return changed;
}

// Makes a bare widget for the element's kind; filling it is left to apply. Kinds that are not
// listed go to create_custom.
QWidget* Reconciler::create(const Element& e, QWidget* parent) {
    switch (e.kind()) {
        case kind_of<Column>():
            return new BoxWidget(parent, true);
        case kind_of<Row>():
            return new BoxWidget(parent, false);
        case kind_of<Container>():
            return new ContainerWidget(parent);
        case kind_of<Text>():
            return new TextWidget(parent);
        case kind_of<Button>():
            return new ButtonWidget(parent);
        case kind_of<TextInput>():
            return new TextInputWidget(parent);
        case kind_of<Slider>():
            return new SliderWidget(parent);
        case kind_of<PickList>():
            return new PickListWidget(parent);
        case kind_of<Scrollable>():
            return new ScrollWidget(parent);
        case kind_of<Stack>():
            return new StackWidget(parent);
        case kind_of<Space>():
            return new SpaceWidget(parent);
        case kind_of<Lazy>():
            return new LazyWidget(parent);
        case kind_of<Responsive>():
            return new ResponsiveWidget(parent);
        case kind_of<Image>():
            return new ImageWidget(parent);
        case kind_of<Icon>():
            return new IconWidget(parent);
        case kind_of<Canvas>():
            return new CanvasWidget(parent);
        case kind_of<Empty>():
            return new EmptyWidget(parent);
        default:
            return create_custom(e, *this, parent);
    }
}

QWidget* Reconciler::reconcile(QWidget* old, const Element& e, QWidget* parent) {
    Realised* r = old ? realised(old) : nullptr;
    QWidget* w = old;
    // Both the kind and the id must match. A different id therefore forces a new widget, even of
    // the same kind, so a draft or a drag is not carried over to another control.
    if (r && r->kind == e.kind() && r->id == e.id()) {
        ++stats.updated;
    } else {
        w = create(e, parent);
        r = realised(w);
        // These are set before apply, which already needs rec to reconcile children. The old
        // widget is not discarded here: the caller sees a different pointer come back and does
        // that.
        r->kind = e.kind();
        r->id = e.id();
        r->rec = this;
        // The object name is what ViewHost::find looks for.
        if (!r->id.empty()) w->setObjectName(QString::fromStdString(r->id));
        ++stats.created;
    }
    // The order is fixed: apply stores the lengths that the sizing then reads.
    r->apply(e);
    apply_sizing(w, r->lengths());
    return w;
}

void Reconciler::discard(QWidget* w) {
    // Later, so a control whose press rebuilt the tree is not deleted under
    // its own event handler.
    w->hide();
    // Taking the parent away removes the widget from its layout and from the tree at once, so find
    // no longer returns it while it waits to be deleted.
    w->setParent(nullptr);
    w->deleteLater();
    ++stats.discarded;
}

ViewHost::ViewHost(Dispatcher& dispatcher, QWidget* parent)
    : QWidget(parent), reconciler_(std::make_unique<Reconciler>(dispatcher)) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    QPalette pal = palette();
    // The starting point of the inherited text colour: containers and buttons without one of their
    // own let this through.
    pal.setColor(QPalette::WindowText, to_qcolor(kit::palette::TEXT));
    setPalette(pal);
}

ViewHost::~ViewHost() {
    // The widgets go while the reconciler they publish through still exists:
    // a focused field that loses the keyboard on the way out still reports it.
    root_ = nullptr;
    // Left to the base class, the children would be deleted after the members, and so after the
    // reconciler.
    qDeleteAll(findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly));
}

// The root is treated like any other slot: it is updated in place while kind and id match, and
// otherwise replaced. Everything below it is handled by the apply calls that this starts.
void ViewHost::show_tree(const Element& tree) {
    QWidget* next = reconciler_->reconcile(root_, tree, this);
    if (next != root_) {
        if (root_) reconciler_->discard(root_);
        root_ = next;
        layout()->addWidget(root_);
    }
}

QWidget* ViewHost::find(std::string_view id) const {
    // Searches the whole tree and not just direct children; the result is null when no widget
    // carries the name.
    return findChild<QWidget*>(QString::fromUtf8(id.data(), static_cast<qsizetype>(id.size())));
}

const ReconcileStats& ViewHost::stats() const {
    return reconciler_->stats;
}

void ViewHost::paintEvent(QPaintEvent*) {
    QPainter p(this);
    // Fills the whole area first, since the layouts and unstyled containers above it paint no
    // background.
    p.fillRect(rect(), to_qcolor(kit::palette::BASE));
}

void use_kit_fonts() {
    QApplication::setFont(kit_font(FontKind::Default, 12));
}

}  // namespace vantrel::ui::qt
