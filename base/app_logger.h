#pragma once
// The process logger: lines "[<UTC time> <LEVEL> <target>] <message>" on
// standard error, filtered by the directives of VANTREL_LOG (default "info")
// and coloured as VANTREL_LOG_STYLE says (auto, always, never).

#include <chrono>
#include <memory>
#include <optional>
#include <regex>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/log.h"

namespace vantrel::base::log {

inline constexpr const char* LOG_FILTER_VAR = "VANTREL_LOG";
inline constexpr const char* LOG_STYLE_VAR = "VANTREL_LOG_STYLE";
inline constexpr std::string_view DEFAULT_FILTER = "info";

// The target under which the GPU layer reports a suboptimal present, and the
// harmless, very frequent message it repeats there.
inline constexpr std::string_view GPU_VULKAN_TARGET = "qt.rhi.general";
inline constexpr std::string_view SUBOPTIMAL_PRESENT_PREFIX = "Suboptimal present of frame ";

std::optional<LevelFilter> parse_level_filter(std::string_view text);

struct Directive {
    std::optional<std::string> name;  // target prefix; none for the default
    LevelFilter level;
};

// Comma-separated directives ("info", "vantrel::cli=debug", "vantrel_media")
// with an optional trailing "/regex" on the formatted message. The directive
// with the longest matching target prefix decides; no match means disabled.
class LogFilter {
  public:
    // Problems in the text are reported in `warnings` and the faulty part is ignored.
    static LogFilter parse(std::string_view spec, std::vector<std::string>* warnings = nullptr);

    bool enabled(Level level, std::string_view target) const;
    bool message_matches(std::string_view message) const;
    LevelFilter max_level() const;
    const std::vector<Directive>& directives() const { return directives_; }

  private:
    std::vector<Directive> directives_;  // shortest name first
    std::shared_ptr<const std::regex> regex_;
};

enum class WriteStyle { Auto, Always, Never };
// "auto", "always", "never"; anything else and an unset variable mean auto.
WriteStyle parse_write_style(const std::optional<std::string>& value);

// One line with its line end. `colour` styles the brackets and the level.
std::string format_line(std::chrono::system_clock::time_point when, Level level,
                        std::string_view target, std::string_view message, bool colour);
// "2026-01-31T20:15:07.042Z"
std::string format_timestamp(std::chrono::system_clock::time_point when);

// Where finished lines go; standard error in the program, a buffer in tests.
class LineWriter {
  public:
    virtual ~LineWriter() = default;
    virtual void write_line(std::string_view line) = 0;
};

class StderrWriter final : public LineWriter {
  public:
    void write_line(std::string_view line) override;
};

using WallClock = std::chrono::system_clock::time_point (*)();

// The filtered, formatting logger.
class FilteredLogger final : public Sink {
  public:
    FilteredLogger(LogFilter filter, bool colour, LineWriter* out,
                   WallClock clock = &std::chrono::system_clock::now);
    bool enabled(Level level, std::string_view target) const override;
    void write(Level level, std::string_view target, std::string_view message) override;
    const LogFilter& filter() const { return filter_; }

  private:
    LogFilter filter_;
    bool colour_;
    LineWriter* out_;
    WallClock clock_;
};

// The installed logger: the filtered logger minus one known harmless warning.
class AppLogger final : public Sink {
  public:
    explicit AppLogger(std::unique_ptr<FilteredLogger> inner) : inner_(std::move(inner)) {}
    bool enabled(Level level, std::string_view target) const override;
    void write(Level level, std::string_view target, std::string_view message) override;
    void flush() {}
    LevelFilter max_level() const { return inner_->filter().max_level(); }

  private:
    std::unique_ptr<FilteredLogger> inner_;
};

// Builds the logger from the environment variables and installs it as the
// process logger. Fails when a logger was installed before.
Result<void> init_logging();

}  // namespace vantrel::base::log
