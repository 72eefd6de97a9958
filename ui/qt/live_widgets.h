#pragma once
// Widgets that change without a rebuild: live texts, pictures fed from the
// render thread, and the wrapper that times a region's realisation.

#include <QImage>
#include <QSize>

#include <atomic>
#include <mutex>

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

  private:
    mutable std::mutex mutex_;
    QImage latest_;
    QSize wanted_;
    std::atomic<uint64_t> generation_{0};
};

// A feed drawn by the render thread: an offscreen view of the render host
// whose read-back pictures land in the feed. The view follows the size the
// feed is shown at.
class RenderedFeed : public QtImageFeed {
  public:
    RenderedFeed(render::gpu::RenderHost& host, QSize initial);
    ~RenderedFeed() override;
    void submit(render::gpu::ViewInputs inputs);
    void shown_at(element::Size logical, float device_pixel_ratio) override;

  private:
    render::gpu::RenderHost& host_;
    render::gpu::ViewId view_ = 0;
    QSize size_;
};

}  // namespace vantrel::ui::qt
