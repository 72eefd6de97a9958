#pragma once
// The picture the projector draws over its program while masks are edited:
// the outline's canvas painted at the output's pixel size, painted again only
// when what it draws or the size changes.

#include <QImage>
#include <QSize>

#include <memory>
#include <optional>

#include "ui/element/element.h"

namespace vantrel::ui::qt {

class ProjectorOverlay {
  public:
    // None when there is no outline to show.
    std::shared_ptr<const QImage> picture(const std::optional<element::Element>& outline,
                                          QSize pixels);

  private:
    std::optional<element::DisplayList> drawn_;
    QSize size_;
    std::shared_ptr<const QImage> image_;
};

}  // namespace vantrel::ui::qt
