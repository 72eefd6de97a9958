/*
 * Checks the bridge from end to end: a capturing sink is installed as the process logger, the
 * toolkit hooks are set, and messages sent through the real Qt and GLib calls are compared with
 * the expected lines, in order.
 */
#include "entry/toolkit_log_bridge.h"

#include <gtest/gtest.h>

#include <glib.h>

#include <QLoggingCategory>
#include <QtGlobal>

#include <cstdio>
#include <string>
#include <vector>

#include "base/log.h"

namespace vantrel::entry {
namespace {

class Capture final : public base::log::Sink {
  public:
    // Lets Info and graver through, so the debug message must be missing from the result.
    bool enabled(base::log::Level level, std::string_view) const override {
        return level <= base::log::Level::Info;
    }
    void write(base::log::Level level, std::string_view target, std::string_view message) override {
        lines.push_back(std::string(base::log::level_name(level)) + " " + std::string(target) +
                        " " + std::string(message));
    }
    std::vector<std::string> lines;
};

Q_LOGGING_CATEGORY(rhi_category, "qt.rhi.general")

bool messages_reach_the_logger() {
    // The pointer is kept so that the lines can be read back after the sink is installed.
    auto* cap = new Capture();
    base::log::install(cap);
    route_toolkit_messages();
    qWarning("plain %d", 1);
    qCWarning(rhi_category) << "from rhi";
    qDebug("dropped by the filter");
    g_warning("glib says %s", "hi");
    // MESSAGE has no case of its own in the writer and arrives as INFO.
    g_log("GStreamer", G_LOG_LEVEL_MESSAGE, "domain message");
    std::vector<std::string> want = {"WARN qt plain 1", "WARN qt.rhi.general from rhi",
                                     "WARN glib glib says hi",
                                     "INFO glib::GStreamer domain message"};
    for (const auto& l : cap->lines) std::fprintf(stderr, "%s\n", l.c_str());
    return cap->lines == want;
}

// Installs handlers for the whole process, so it runs in a child process.
TEST(ToolkitLogBridge, QtAndGlibMessagesReachTheLogger) {
    // _Exit skips static destructors and exit handlers; the child's status, 0 for a match, carries
    // the result to the parent.
    EXPECT_EXIT(std::_Exit(messages_reach_the_logger() ? 0 : 1), ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace vantrel::entry
