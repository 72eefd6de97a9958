// GPU tests need a QGuiApplication on a real platform (xcb under Xvfb); listing
// the tests must work without a display.
#include <gtest/gtest.h>

#include <QGuiApplication>
#include <cstring>
#include <memory>

int main(int argc, char** argv) {
    bool listing = false;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--gtest_list_tests") == 0) listing = true;
    }
    ::testing::InitGoogleTest(&argc, argv);
    std::unique_ptr<QGuiApplication> app;
    if (!listing) app = std::make_unique<QGuiApplication>(argc, argv);
    return RUN_ALL_TESTS();
}
