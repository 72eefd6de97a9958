#include <gtest/gtest.h>

#include <QDir>
#include <QImage>
#include <QLabel>
#include <QVBoxLayout>
#include <QWidget>

namespace {

// A real window on the display server is painted and grabbed to a PNG.
TEST(WidgetSmoke, WindowGrabsToPng) {
    QWidget window;
    window.setWindowTitle("Vantrel");
    window.resize(320, 200);
    window.setStyleSheet("background: #202830; color: #f0f0f0;");
    auto* layout = new QVBoxLayout(&window);
    layout->addWidget(new QLabel("Vantrel"));
    window.show();
    const QString out = QDir(VANTREL_BINARY_DIR).filePath("widget-smoke.png");
    QImage shot = window.grab().toImage();
    ASSERT_FALSE(shot.isNull());
    ASSERT_TRUE(shot.save(out, "PNG"));
    QImage back(out);
    ASSERT_EQ(back.size(), QSize(320, 200));
    // The background colour is what was painted, away from the label.
    EXPECT_EQ(QColor(back.pixel(310, 190)), QColor("#202830"));
}

}  // namespace
