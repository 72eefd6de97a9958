/*
 * Checks line format, filter decisions, the dropped warning, installation and style parsing. Where
 * a logger is needed, a Capture stands in for standard error and a fixed clock for the real one,
 * so whole lines can be compared exactly. The loggers do not own their Capture, so it must outlive
 * them.
 */
#include "base/app_logger.h"

#include <gtest/gtest.h>

namespace vantrel::base::log {
namespace {

// A plain function, so that it fits WallClock. 1769890507042 ms splits into 1769890507 s and 42
// ms, which prints as .042.
std::chrono::system_clock::time_point fixed_time() {
    // 2026-01-31T20:15:07.042Z
    return std::chrono::system_clock::time_point(std::chrono::milliseconds(1769890507042LL));
}

// Appends every line to one string, so a test also sees the order of lines, and an empty text
// shows that nothing was written.
class Capture final : public LineWriter {
  public:
    void write_line(std::string_view line) override { text += line; }
    std::string text;
};

TEST(LogLine, GoldenFormat) {
    EXPECT_EQ(format_line(fixed_time(), Level::Info, "vantrel::cli", "hello", false),
              "[2026-01-31T20:15:07.042Z INFO  vantrel::cli] hello\n");
    EXPECT_EQ(format_line(fixed_time(), Level::Error, "vantrel", "x", false),
              "[2026-01-31T20:15:07.042Z ERROR vantrel] x\n");
    EXPECT_EQ(format_line(fixed_time(), Level::Warn, "vantrel_media::video", "w", false),
              "[2026-01-31T20:15:07.042Z WARN  vantrel_media::video] w\n");
    // An empty message still leaves the space after the closing bracket. DEBUG already has five
    // letters, so no padding precedes the colour reset.
    EXPECT_EQ(format_line(fixed_time(), Level::Debug, "a", "", true),
              "\x1b[90m[\x1b[0m2026-01-31T20:15:07.042Z \x1b[34mDEBUG\x1b[0m a\x1b[90m]\x1b[0m \n");
    // Five milliseconds after the epoch must print as .005, padded to three digits.
    EXPECT_EQ(format_timestamp(std::chrono::system_clock::time_point(std::chrono::milliseconds(5))),
              "1970-01-01T00:00:00.005Z");
}

TEST(LogFilterSpec, Decisions) {
    struct Case {
        const char* spec;
        Level level;
        const char* target;
        bool enabled;
    };
    // With "vantrel_media=warn,vantrel=debug" and target vantrel_media::video both names match;
    // the 13-character one is tried before the 7-character one, so info is refused although
    // vantrel alone would allow it.
    const Case cases[] = {
        {"info", Level::Info, "vantrel::cli", true},
        {"info", Level::Warn, "x", true},
        {"info", Level::Debug, "vantrel::cli", false},
        // The longest matching prefix wins, whichever order the directives came in.
        {"vantrel=debug,vantrel_media=warn", Level::Debug, "vantrel::cli", true},
        {"vantrel_media=warn,vantrel=debug", Level::Info, "vantrel_media::video", false},
        {"vantrel_media=warn,vantrel=debug", Level::Debug, "vantrel_ui::app", true},
        {"error,vantrel_ui::app::diagnostics=trace", Level::Trace, "vantrel_ui::app::diagnostics",
         true},
        {"error,vantrel_ui::app::diagnostics=trace", Level::Warn, "vantrel_ui::app", false},
        // A bare target means everything from it; no matching directive means off.
        {"vantrel_media", Level::Trace, "vantrel_media::video", true},
        {"vantrel_media", Level::Error, "vantrel::cli", false},
        {"vantrel_media=", Level::Trace, "vantrel_media", true},
        {"INFO", Level::Info, "a", true},
        {"off", Level::Error, "a", false},
        // Later directive for the same target replaces the earlier one.
        {"a=error,a=trace", Level::Debug, "a", true},
        // An empty spec lets only errors through; a bad level is ignored.
        {"", Level::Warn, "a", false},
        {"", Level::Error, "a", true},
        {"a=loud,info", Level::Info, "a", true},
    };
    for (const auto& c : cases) {
        // No warnings vector is passed, so the bad part of "a=loud,info" is skipped silently and
        // info decides.
        LogFilter f = LogFilter::parse(c.spec);
        EXPECT_EQ(f.enabled(c.level, c.target), c.enabled)
            << "spec '" << c.spec << "' level " << level_name(c.level) << " target " << c.target;
    }
    std::vector<std::string> warnings;
    LogFilter::parse("a=loud", &warnings);
    ASSERT_EQ(warnings.size(), 1u);
    // The warning quotes just the level text, not the whole directive.
    EXPECT_EQ(warnings[0], "warning: invalid logging spec 'loud', ignoring it");
    EXPECT_EQ(LogFilter::parse("info,vantrel=trace").max_level(), LevelFilter::Trace);
    EXPECT_EQ(LogFilter::parse("warn").max_level(), LevelFilter::Warn);
}

TEST(FilteredLoggerTest, RegexRestrictsMessagesAndDefaultIsInfo) {
    Capture out;
    // The pattern may match anywhere in the message, so "seek 12 done" passes despite the text
    // after the digits. "seek 13" matches too, but is refused for its debug level.
    FilteredLogger logger(LogFilter::parse("info/seek \\d+"), false, &out, &fixed_time);
    logger.write(Level::Info, "vantrel", "seek 12 done");
    logger.write(Level::Info, "vantrel", "open done");
    logger.write(Level::Debug, "vantrel", "seek 13");
    EXPECT_EQ(out.text, "[2026-01-31T20:15:07.042Z INFO  vantrel] seek 12 done\n");

    Capture out2;
    FilteredLogger plain(LogFilter::parse(DEFAULT_FILTER), false, &out2, &fixed_time);
    plain.write(Level::Error, "t", "e");
    plain.write(Level::Warn, "t", "w");
    plain.write(Level::Info, "t", "i");
    plain.write(Level::Debug, "t", "d");
    plain.write(Level::Trace, "t", "r");
    EXPECT_EQ(out2.text,
              "[2026-01-31T20:15:07.042Z ERROR t] e\n"
              "[2026-01-31T20:15:07.042Z WARN  t] w\n"
              "[2026-01-31T20:15:07.042Z INFO  t] i\n");
}

TEST(AppLoggerTest, DropsOnlyTheSuboptimalPresentWarning) {
    auto out = std::make_unique<Capture>();
    // Kept as a raw pointer because the logger only borrows it; out is declared before the logger
    // and so is destroyed after it.
    Capture* cap = out.get();
    AppLogger logger(
        std::make_unique<FilteredLogger>(LogFilter::parse("info"), false, cap, &fixed_time));
    std::string target(GPU_VULKAN_TARGET);
    logger.write(Level::Warn, target, "Suboptimal present of frame 42");
    EXPECT_EQ(cap->text, "");
    // Each of the next three messages breaks one condition of the drop rule: the level, the
    // target, then the message prefix. All must come through.
    logger.write(Level::Error, target, "Suboptimal present of frame 42");
    logger.write(Level::Warn, "other", "Suboptimal present of frame 42");
    logger.write(Level::Warn, target, "Suboptimal present");
    EXPECT_EQ(cap->text,
              "[2026-01-31T20:15:07.042Z ERROR " + target +
                  "] Suboptimal present of frame 42\n"
                  "[2026-01-31T20:15:07.042Z WARN  other] Suboptimal present of frame 42\n"
                  "[2026-01-31T20:15:07.042Z WARN  " +
                  target + "] Suboptimal present\n");
    logger.flush();
}

// Installs the process logger, so it runs in a child process.
TEST(InitLogging, SecondInstallFails) {
    // Exit code 0 reports that the first install worked and the second failed with the expected
    // text. _Exit ends the child without running static destructors.
    EXPECT_EXIT(
        {
            bool first = init_logging().has_value();
            auto second = init_logging();
            bool ok = first && !second &&
                      second.error().message().starts_with("failed to initialize logger: ");
            std::_Exit(ok ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST(WriteStyleSpec, Values) {
    EXPECT_EQ(parse_write_style(std::nullopt), WriteStyle::Auto);
    EXPECT_EQ(parse_write_style(std::string("always")), WriteStyle::Always);
    EXPECT_EQ(parse_write_style(std::string("never")), WriteStyle::Never);
    // An unknown word gives the same result as an unset variable.
    EXPECT_EQ(parse_write_style(std::string("sometimes")), WriteStyle::Auto);
}

}  // namespace
}  // namespace vantrel::base::log
