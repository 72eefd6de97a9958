#include "ui/qt/live_widgets.h"

#include <QCoreApplication>
#include <QEvent>
#include <QFontMetricsF>
#include <QLayout>
#include <QPainter>
#include <QTimer>

#include <chrono>
#include <cmath>
#include <utility>

#include "base/perf/perf.h"
#include "ui/kit/layout_cache.h"
#include "ui/qt/kit_paint.h"
#include "ui/qt/realised.h"
#include "ui/views/region_timing.h"

namespace vantrel::ui::qt {

using namespace element;

void QtImageFeed::push(QImage image) {
    {
        std::lock_guard lock(mutex_);
        // The render thread hands an unchanged picture on again: nothing to repaint.
        if (!latest_.isNull() && image.cacheKey() == latest_.cacheKey()) return;
        latest_ = std::move(image);
        generation_.fetch_add(1, std::memory_order_acq_rel);
        for (const auto& [key, on_new] : watchers_) on_new();
    }
}

void QtImageFeed::watch(const void* key, std::function<void()> on_new_picture) {
    std::lock_guard lock(mutex_);
    unwatch_locked(key);
    watchers_.emplace_back(key, std::move(on_new_picture));
}

void QtImageFeed::unwatch(const void* key) {
    std::lock_guard lock(mutex_);
    unwatch_locked(key);
}

void QtImageFeed::unwatch_locked(const void* key) {
    std::erase_if(watchers_, [&](const auto& w) { return w.first == key; });
}

namespace {

// Half a second at the display's pace.
constexpr int STILL_POLLS = 30;

std::vector<LivePoll*>& live_polls() {
    static std::vector<LivePoll*> polls;
    return polls;
}

}  // namespace

LivePoll::LivePoll(QObject* parent, std::function<bool()> read)
    : QObject(parent), read_(std::move(read)) {
    timer_.setTimerType(Qt::PreciseTimer);
    timer_.setInterval(16);
    QObject::connect(&timer_, &QTimer::timeout, this, [this] { tick(); });
    live_polls().push_back(this);
}

LivePoll::~LivePoll() {
    std::erase(live_polls(), this);
}

void LivePoll::kick() {
    if (read_()) start();
}

void LivePoll::start() {
    still_ = 0;
    if (!timer_.isActive()) timer_.start();
}

void LivePoll::stop() {
    timer_.stop();
    still_ = 0;
}

void LivePoll::tick() {
    if (read_()) {
        still_ = 0;
    } else if (++still_ >= STILL_POLLS) {
        stop();
    }
}

void kick_live_polls() {
    // A kick may build or drop no poll, but copy the list all the same.
    const std::vector<LivePoll*> polls = live_polls();
    for (LivePoll* p : polls) p->kick();
}

QImage QtImageFeed::latest() const {
    std::lock_guard lock(mutex_);
    return latest_;
}

QSize QtImageFeed::wanted_size() const {
    std::lock_guard lock(mutex_);
    return wanted_;
}

void QtImageFeed::shown_at(Size logical, float dpr) {
    std::lock_guard lock(mutex_);
    wanted_ = QSize(std::max(1, int(std::lround(logical.width * dpr))),
                    std::max(1, int(std::lround(logical.height * dpr))));
}

RenderedFeed::RenderedFeed(render::gpu::RenderHost& host, QSize initial)
    : host_(host), size_(initial) {
    view_ = host_.add_offscreen_view(initial, [this](QImage image) { push(std::move(image)); });
}

RenderedFeed::~RenderedFeed() {
    host_.remove_view(view_);
}

void RenderedFeed::submit(render::gpu::ViewInputs inputs) {
    has_inputs_ = true;
    // The view draws into a target of the size the picture is shown at (it
    // follows the widget), so that is the drawn surface: a preview shown
    // smaller than the size asked for otherwise generated too few levels of
    // its pictures and sampled ones never made, a still reading a third as
    // bright as on the output.
    const float scale = inputs.scale > 0.0f ? inputs.scale : 1.0f;
    inputs.bounds = {float(size_.width()) / scale, float(size_.height()) / scale};
    host_.submit(view_, std::move(inputs));
}

void RenderedFeed::clear() {
    if (!std::exchange(has_inputs_, false)) return;
    host_.clear_inputs(view_);
}

void RenderedFeed::shown_at(Size logical, float dpr) {
    QtImageFeed::shown_at(logical, dpr);
    const QSize want = wanted_size();
    if (want != size_ && want.width() > 1 && want.height() > 1) {
        size_ = want;
        host_.resize_offscreen(view_, want);
    }
}

namespace {

// Redraws at the display's pace while shown, painting only on a change.
class LiveTextWidget : public QWidget, public Realised {
  public:
    explicit LiveTextWidget(QWidget* parent)
        : QWidget(parent), poll_(this, [this] { return isVisible() && refresh(); }) {}
    void apply(const Element& e) override {
        const auto& t = *e.as<LiveText>();
        const bool relayout = t.fallback != text_.fallback || t.size != text_.size ||
                              t.font != text_.font || t.line_height != text_.line_height;
        text_ = t;
        lengths_ = {shrink(), shrink()};
        if (relayout) updateGeometry();
        if (refresh() && text_.live && isVisible()) poll_.start();
    }
    // Measured from the fallback, so a running clock never re-lays out.
    QSize sizeHint() const override {
        QFontMetricsF m(kit_font(text_.font, text_.size));
        const double h = text_.line_height ? *text_.line_height : m.height();
        return QSize(int(std::ceil(m.horizontalAdvance(QString::fromStdString(text_.fallback)))),
                     int(std::ceil(h)));
    }
    QSize minimumSizeHint() const override { return sizeHint(); }
    const std::string& shown() const { return shown_; }

  protected:
    void showEvent(QShowEvent*) override {
        if (text_.live) poll_.start();
    }
    void hideEvent(QHideEvent*) override { poll_.stop(); }
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setClipRect(rect());
        p.setFont(kit_font(text_.font, text_.size));
        p.setPen(palette().color(QPalette::WindowText));
        p.drawText(QRectF(rect()), Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine,
                   QString::fromStdString(shown_));
    }

  private:
    // True when the shown text changed.
    bool refresh() {
        std::string next = text_.fallback;
        if (text_.live)
            if (auto live = text_.live()) next = std::move(*live);
        if (next == shown_) return false;
        shown_ = std::move(next);
        setAccessibleName(QString::fromStdString(shown_));
        update();
        return true;
    }
    LiveText text_;
    std::string shown_;
    LivePoll poll_;
};

class LiveImageWidget : public QWidget, public Realised {
  public:
    explicit LiveImageWidget(QWidget* parent) : QWidget(parent) {
        setAttribute(Qt::WA_OpaquePaintEvent);
    }
    ~LiveImageWidget() override { unwatch(); }
    void apply(const Element& e) override {
        const auto& im = *e.as<LiveImage>();
        lengths_ = {im.width, im.height};
        if (im.feed != feed_) {
            unwatch();
            feed_ = im.feed;
            seen_ = 0;
            tell_size();
            watch();
        }
        poll();
    }
    QSize sizeHint() const override { return QSize(160, 90); }
    QSize minimumSizeHint() const override { return QSize(1, 1); }

  protected:
    void showEvent(QShowEvent*) override { poll(); }
    void resizeEvent(QResizeEvent*) override { tell_size(); }
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.fillRect(rect(), Qt::black);
        auto* qt_feed = dynamic_cast<QtImageFeed*>(feed_.get());
        if (!qt_feed) return;
        const QImage image = qt_feed->latest();
        if (image.isNull()) return;
        p.setRenderHint(QPainter::SmoothPixmapTransform);
        QSize s = image.size().scaled(size(), Qt::KeepAspectRatio);
        p.drawImage(QRect(QPoint((width() - s.width()) / 2, (height() - s.height()) / 2), s),
                    image);
    }

  private:
    void tell_size() {
        if (feed_ && width() > 0 && height() > 0)
            feed_->shown_at({float(width()), float(height())}, float(devicePixelRatioF()));
    }
    // A new picture is painted when it arrives, not looked for at the
    // display's pace: the render thread's push posts one poll here, and
    // pushes before that poll ran add nothing.
    void watch() {
        auto* qt_feed = dynamic_cast<QtImageFeed*>(feed_.get());
        if (!qt_feed) return;
        qt_feed->watch(this, [this] {
            if (!poll_posted_.exchange(true))
                QMetaObject::invokeMethod(
                    this,
                    [this] {
                        poll_posted_ = false;
                        poll();
                    },
                    Qt::QueuedConnection);
        });
    }
    void unwatch() {
        if (auto* qt_feed = dynamic_cast<QtImageFeed*>(feed_.get())) qt_feed->unwatch(this);
    }
    void poll() {
        if (!feed_) return;
        const uint64_t g = feed_->generation();
        if (g != seen_) {
            seen_ = g;
            update();
        }
    }
    std::shared_ptr<ImageFeed> feed_;
    uint64_t seen_ = 0;
    std::atomic<bool> poll_posted_{false};
};

// Times the region's reconcile, its layout passes and its painting.
class RegionTimedWidget : public SingleChild {
  public:
    using SingleChild::SingleChild;
    void apply(const Element& e) override {
        const auto& r = *e.as<RegionTimed>();
        if (r.name != name_) {
            name_ = r.name;
            diff_key_ = views::interned_region_metric_key(views::RegionPhase::Diff, name_);
            layout_key_ = views::interned_region_metric_key(views::RegionPhase::Layout, name_);
            update_key_ = views::interned_region_metric_key(views::RegionPhase::Update, name_);
        }
        record_ = r.record;
        const auto started = std::chrono::steady_clock::now();
        set_child(*r.content);
        if (record_) {
            base::perf::record_duration(diff_key_, since(started));
            watch_descendants();
        }
    }

  protected:
    bool event(QEvent* ev) override {
        if (!record_ || (ev->type() != QEvent::LayoutRequest && ev->type() != QEvent::Resize))
            return SingleChild::event(ev);
        const auto started = std::chrono::steady_clock::now();
        const bool handled = SingleChild::event(ev);
        base::perf::record_duration(layout_key_, since(started));
        return handled;
    }
    // Paints of the region's widgets are re-sent once under the watch, so
    // their handling is what gets timed.
    bool eventFilter(QObject* watched, QEvent* ev) override {
        if (!record_ || ev->type() != QEvent::Paint || resending_ == ev) return false;
        QEvent* outer = resending_;
        resending_ = ev;
        const auto started = std::chrono::steady_clock::now();
        QCoreApplication::sendEvent(watched, ev);
        base::perf::record_duration(update_key_, since(started));
        resending_ = outer;
        return true;
    }

  private:
    static base::Duration since(std::chrono::steady_clock::time_point t) {
        const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
                            std::chrono::steady_clock::now() - t)
                            .count();
        return base::Duration::from_nanos(static_cast<uint64_t>(std::max<int64_t>(0, ns)));
    }
    void watch_descendants() {
        for (QWidget* w : findChildren<QWidget*>())
            if (!w->property("vantrel_region_watched").toBool()) {
                w->setProperty("vantrel_region_watched", true);
                w->installEventFilter(this);
            }
    }
    std::string name_;
    std::string_view diff_key_, layout_key_, update_key_;
    bool record_ = false;
    QEvent* resending_ = nullptr;
};

// Holds the one child of a cached layout and decides, at every layout pass Qt
// makes over it, whether the child's previous geometry still stands. Qt hands
// a layout one exact rectangle, so both bounds of the limits are its size.
// The child's own widgets lay themselves out when they change; what this
// layout owes it is a geometry, due again only when the revision, the
// rectangle or the sizes the child asks for changed.
class CachedLayoutBox : public QLayout {
  public:
    CachedLayoutBox(QWidget* parent, ReconcileStats& stats) : QLayout(parent), stats_(stats) {
        setContentsMargins(0, 0, 0, 0);
    }
    ~CachedLayoutBox() override { delete item_; }

    void set_revision(uint64_t revision, kit::LayoutCacheKeys keys) {
        keys_ = keys;
        if (revision == revision_) return;
        revision_ = revision;
        // A pass is due even when the child's sizes stay: the new revision
        // must be laid out (and counted) once.
        update();
    }

    void addItem(QLayoutItem* item) override {
        delete item_;
        item_ = item;
        cache_.invalidate();
        invalidate();
    }
    int count() const override { return item_ ? 1 : 0; }
    QLayoutItem* itemAt(int index) const override { return index == 0 ? item_ : nullptr; }
    QLayoutItem* takeAt(int index) override {
        if (index != 0 || !item_) return nullptr;
        QLayoutItem* taken = item_;
        item_ = nullptr;
        cache_.invalidate();
        invalidate();
        return taken;
    }
    QSize sizeHint() const override { return item_ ? item_->sizeHint() : QSize(0, 0); }
    QSize minimumSize() const override { return item_ ? item_->minimumSize() : QSize(0, 0); }
    QSize maximumSize() const override {
        return item_ ? item_->maximumSize() : QSize(QLAYOUTSIZE_MAX, QLAYOUTSIZE_MAX);
    }
    bool hasHeightForWidth() const override { return item_ && item_->hasHeightForWidth(); }
    int heightForWidth(int width) const override {
        return item_ ? item_->heightForWidth(width) : -1;
    }
    Qt::Orientations expandingDirections() const override {
        return item_ ? item_->expandingDirections() : Qt::Orientations();
    }
    void setGeometry(const QRect& r) override {
        QLayout::setGeometry(r);
        if (!item_) return;
        // Qt tells a layout that its child may have changed at every
        // activation alike, so the child's asked-for sizes are compared
        // instead: a change there is the child invalidating its layout.
        const ChildSizes asked = child_sizes(r.width());
        if (asked != cached_sizes_) cache_.invalidate();
        const QSizePolicy policy = parentWidget()->sizePolicy();
        const element::Size size{static_cast<float>(r.width()), static_cast<float>(r.height())};
        const kit::LayoutLimits limits{
            .min = size,
            .max = size,
            .compress_width =
                static_cast<uint8_t>((policy.horizontalPolicy() & QSizePolicy::ShrinkFlag) != 0),
            .compress_height =
                static_cast<uint8_t>((policy.verticalPolicy() & QSizePolicy::ShrinkFlag) != 0)};
        if (kit::lay_out_counted(cache_, revision_, limits, keys_) == kit::LayoutReuse::Hit) {
            ++stats_.layout_cache_hits;
            return;
        }
        ++stats_.layout_cache_misses;
        cached_sizes_ = asked;
        item_->setGeometry(r);
    }

  private:
    struct ChildSizes {
        QSize hint, minimum, maximum;
        int height_for_width = -1;
        bool operator==(const ChildSizes&) const = default;
    };
    ChildSizes child_sizes(int width) const {
        return {item_->sizeHint(), item_->minimumSize(), item_->maximumSize(),
                item_->hasHeightForWidth() ? item_->heightForWidth(width) : -1};
    }

    ReconcileStats& stats_;
    QLayoutItem* item_ = nullptr;
    kit::CacheState cache_;
    ChildSizes cached_sizes_;
    uint64_t revision_ = 0;
    kit::LayoutCacheKeys keys_;
};

class CachedLayoutWidget : public QWidget, public Realised {
  public:
    using QWidget::QWidget;
    void apply(const Element& e) override {
        const auto& c = *e.as<CachedLayout>();
        if (!box_) box_ = new CachedLayoutBox(this, rec->stats);
        QWidget* next = rec->reconcile(child_, *c.content, this);
        if (next != child_) {
            if (child_) rec->discard(child_);
            child_ = next;
            box_->addWidget(child_);
        }
        box_->set_revision(c.revision, {c.hit_key, c.miss_key});
    }
    std::pair<Length, Length> lengths() const override {
        if (child_)
            if (Realised* r = realised(child_)) return r->lengths();
        return lengths_;
    }

  private:
    CachedLayoutBox* box_ = nullptr;
    QWidget* child_ = nullptr;
};

}  // namespace

QWidget* create_live(const Element& e, Reconciler& rec, QWidget* parent) {
    switch (e.kind()) {
        case kind_of<LiveText>():
            return new LiveTextWidget(parent);
        case kind_of<LiveImage>():
            return new LiveImageWidget(parent);
        case kind_of<RegionTimed>():
            return new RegionTimedWidget(parent);
        case kind_of<CachedLayout>():
            return new CachedLayoutWidget(parent);
        default:
            break;
    }
    return create_menu_widget(e, rec, parent);
}

}  // namespace vantrel::ui::qt
