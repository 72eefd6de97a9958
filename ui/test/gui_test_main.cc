// Widget tests need a QApplication (xcb under Xvfb); listing them must not.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "ui/qt/application.h"

int main(int argc, char** argv) {
    bool listing = false;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--gtest_list_tests") == 0) listing = true;
    }
    ::testing::InitGoogleTest(&argc, argv);
    std::unique_ptr<vantrel::ui::qt::Application> app;
    if (!listing) app = std::make_unique<vantrel::ui::qt::Application>(argc, argv);
    return RUN_ALL_TESTS();
}
