#include "ui/qt/app_icon.h"

#include <gtest/gtest.h>

#include <array>

namespace vantrel::ui::qt {
namespace {

TEST(AppIcon, TheEmbeddedIconDecodesAndBrokenDataIsRefused) {
    const QIcon& icon = app_window_icon();
    ASSERT_FALSE(icon.isNull());
    EXPECT_EQ(&icon, &app_window_icon());  // decoded once
    const QImage image = icon.pixmap(48, 48).toImage();
    ASSERT_FALSE(image.isNull());
    // A light mark on a dark square: the centre of the top edge is the square,
    // the stroke passes through the lower middle.
    EXPECT_LT(qGray(image.pixel(24, 4)), 60);
    EXPECT_GT(qGray(image.pixel(24, 35)), 120);

    const std::array<unsigned char, 12> broken = {0x89, 'P',  'N', 'G', '\r', '\n',
                                                  0x1a, '\n', 0,   0,   0,    13};
    EXPECT_FALSE(decode_icon(broken));
}

}  // namespace
}  // namespace vantrel::ui::qt
