/*
 * Finds the canvas inside an outline element, records what its program draws as a display list,
 * and rasterises that list into an image that is kept and handed out again while list and size
 * stay equal.
 */
#include "ui/qt/projector_overlay.h"

#include <QPainter>

#include "ui/qt/kit_paint.h"

namespace vantrel::ui::qt {

namespace {

const element::Canvas* canvas_in(const element::Element& e) {
    if (const auto* c = e.as<element::Canvas>()) return c;
    if (const auto* c = e.as<element::Container>()) return canvas_in(*c->child);
    return nullptr;
}

}  // namespace

std::shared_ptr<const QImage> ProjectorOverlay::picture(
    const std::optional<element::Element>& outline, QSize pixels) {
    const element::Canvas* canvas = outline ? canvas_in(*outline) : nullptr;
    if (!canvas || !canvas->program || pixels.isEmpty()) {
        drawn_.reset();
        image_.reset();
        return nullptr;
    }
    element::DisplayList list;
    canvas->program->draw(canvas->program->create_state(),
                          element::Size{float(pixels.width()), float(pixels.height())}, list);
    // The program runs again on each call, because comparing its output is how a change is
    // noticed; a match saves the allocation and the painting.
    if (image_ && drawn_ == list && size_ == pixels) return image_;
    auto image = std::make_shared<QImage>(pixels, QImage::Format_RGBA8888_Premultiplied);
    image->fill(Qt::transparent);
    {
        // The inner scope ends the painter before the image is moved into the cache and shared.
        QPainter p(image.get());
        paint_display_list(p, list);
    }
    drawn_ = std::move(list);
    size_ = pixels;
    image_ = std::move(image);
    return image_;
}

}  // namespace vantrel::ui::qt
