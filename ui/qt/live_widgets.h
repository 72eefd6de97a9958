#pragma once
// Widgets that change without a rebuild: live texts, pictures fed from the
// render thread, and the wrapper that times a region's realisation.

#include <QImage>
#include <QObject>
#include <QSize>
#include <QTimer>

#include <atomic>
#include <functional>
#include <mutex>
#include <vector>

#include "render/gpu/render_host.h"
#include "ui/element/element.h"

namespace vantrel::ui::qt {

// Pictures handed over from any thread, latest first; painted by the
// realisation of `element::LiveImage`.
class QtImageFeed : public element::ImageFeed {
  public:
    uint64_t generation() const override { return generation_.load(std::memory_order_acquire); }
    void push(QImage image);
    QImage latest() const;
    // The size in device pixels the picture is shown at (0x0 until shown).
    QSize wanted_size() const;
    void shown_at(element::Size logical, float device_pixel_ratio) override;
    // Called, on the pushing thread, after every new picture until removed;
    // once `unwatch` returns the call is not made again.
    void watch(const void* key, std::function<void()> on_new_picture);
    void unwatch(const void* key);

  private:
    void unwatch_locked(const void* key);
    mutable std::mutex mutex_;
    QImage latest_;
    QSize wanted_;
    std::atomic<uint64_t> generation_{0};
    std::vector<std::pair<const void*, std::function<void()>>> watchers_;
};

// A live reading polled at the display's pace while it moves, and left alone
// once it has stood still for half a second, so an idle window does not wake
// sixty times a second for each live widget. `kick` reads it once more and
// polls on when it changed: the loop kicks every live reading after each of
// its passes, and a widget after each rebuild. Main thread only.
class LivePoll : public QObject {
  public:
    // `read` tells whether the reading changed since it last looked.
    LivePoll(QObject* parent, std::function<bool()> read);
    ~LivePoll() override;
    void kick();
    // Polls from now on, until the reading stands still.
    void start();
    void stop();
    bool polling() const { return timer_.isActive(); }

  private:
    void tick();
    std::function<bool()> read_;
    QTimer timer_;
    int still_ = 0;
};
// Kicks every live reading of the process.
void kick_live_polls();

// A feed drawn by the render thread: an offscreen view of the render host
// whose read-back pictures land in the feed. The view follows the size the
// feed is shown at.
class RenderedFeed : public QtImageFeed {
  public:
    RenderedFeed(render::gpu::RenderHost& host, QSize initial);
    ~RenderedFeed() override;
    void submit(render::gpu::ViewInputs inputs);
    // Nothing to draw until the next submission: the render thread stops
    // drawing the last program for a picture nobody shows.
    void clear();
    void shown_at(element::Size logical, float device_pixel_ratio) override;

  private:
    render::gpu::RenderHost& host_;
    render::gpu::ViewId view_ = 0;
    QSize size_;
    bool has_inputs_ = false;
};

}  // namespace vantrel::ui::qt
