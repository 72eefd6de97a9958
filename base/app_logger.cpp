/*
 * Turns environment variables into a filter and a colour choice, then installs a logger that
 * writes to standard error. A message passes through AppLogger, which discards one known warning,
 * then FilteredLogger, which checks level, target and regex, stamps the time and hands a finished
 * line to the LineWriter. Directives are sorted once at parse time, and the lookup for each
 * message relies on that order.
 */
#include "base/app_logger.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <ctime>

#include <fmt/format.h>

#include "base/text_checks.h"

namespace vantrel::base::log {

namespace {

// Keeps empty pieces: "a=" gives "a" and an empty piece, and empty input gives one empty piece, so
// callers can read element 0 without a check. The pieces point into s.
std::vector<std::string_view> split(std::string_view s, char sep) {
    std::vector<std::string_view> parts;
    size_t start = 0;
    while (true) {
        size_t at = s.find(sep, start);
        if (at == std::string_view::npos) {
            parts.push_back(s.substr(start));
            return parts;
        }
        parts.push_back(s.substr(start, at - start));
        start = at + 1;
    }
}

const char* level_colour(Level level) {
    switch (level) {
        case Level::Error:
            return "\x1b[31;1m";
        case Level::Warn:
            return "\x1b[33m";
        case Level::Info:
            return "\x1b[32m";
        case Level::Debug:
            return "\x1b[34m";
        case Level::Trace:
            return "\x1b[36m";
    }
    return "";
}

}  // namespace

std::optional<LevelFilter> parse_level_filter(std::string_view text) {
    static constexpr std::pair<std::string_view, LevelFilter> NAMES[] = {
        {"off", LevelFilter::Off},   {"error", LevelFilter::Error}, {"warn", LevelFilter::Warn},
        {"info", LevelFilter::Info}, {"debug", LevelFilter::Debug}, {"trace", LevelFilter::Trace},
    };
    for (auto [name, level] : NAMES)
        if (base::text::ascii_iequals(text, name)) return level;
    return std::nullopt;
}

LogFilter LogFilter::parse(std::string_view spec, std::vector<std::string>* warnings) {
    auto warn = [&](std::string text) {
        if (warnings) warnings->push_back(std::move(text));
    };
    LogFilter f;
    std::vector<std::string_view> halves = split(spec, '/');
    if (halves.size() > 2) {
        warn(fmt::format("warning: invalid logging spec '{}', ignoring it (too many '/'s)", spec));
        // The whole spec is dropped, which leaves no directives, so the error-only default below
        // applies.
        halves = {std::string_view()};
    }
    auto insert = [&](std::optional<std::string> name, LevelFilter level) {
        // A later directive for the same target replaces the earlier one.
        for (auto& d : f.directives_) {
            if (d.name == name) {
                d.level = level;
                return;
            }
        }
        f.directives_.push_back(Directive{std::move(name), level});
    };
    for (std::string_view raw : split(halves[0], ',')) {
        std::string_view s = text::trim_whitespace(raw);
        if (s.empty()) continue;
        std::vector<std::string_view> parts = split(s, '=');
        if (parts.size() == 1) {
            // A lone word is the default level if it names one, otherwise a target with everything
            // on: "debug" sets the level, while "vantrel_media" becomes a trace directive.
            if (auto level = parse_level_filter(parts[0]))
                insert(std::nullopt, *level);
            else
                insert(std::string(parts[0]), LevelFilter::Trace);
        } else if (parts.size() == 2) {
            std::string_view level_text = text::trim_whitespace(parts[1]);
            if (level_text.empty()) {
                insert(std::string(parts[0]), LevelFilter::Trace);
            } else if (auto level = parse_level_filter(level_text)) {
                insert(std::string(parts[0]), *level);
            } else {
                warn(fmt::format("warning: invalid logging spec '{}', ignoring it", level_text));
            }
        } else {
            warn(fmt::format("warning: invalid logging spec '{}', ignoring it", s));
        }
    }
    if (halves.size() == 2) {
        try {
            f.regex_ =
                std::make_shared<const std::regex>(std::string(halves[1]), std::regex::ECMAScript);
        } catch (const std::regex_error& e) {
            // A pattern that does not compile leaves regex_ null, and message_matches then accepts
            // every message.
            warn(fmt::format("warning: invalid regex filter - {}", e.what()));
        }
    }
    // Also reached when every directive was invalid: "a=loud" alone ends up as error for all
    // targets.
    if (f.directives_.empty()) f.directives_.push_back(Directive{std::nullopt, LevelFilter::Error});
    // enabled walks the list from the back, so ascending name length makes it try the most
    // specific prefix first. The nameless default counts as length 0 and is tried after the longer
    // names.
    std::stable_sort(f.directives_.begin(), f.directives_.end(),
                     [](const Directive& a, const Directive& b) {
                         return (a.name ? a.name->size() : 0) < (b.name ? b.name->size() : 0);
                     });
    return f;
}

bool LogFilter::enabled(Level level, std::string_view target) const {
    for (auto it = directives_.rbegin(); it != directives_.rend(); ++it) {
        // A plain text prefix, with no stop at "::": the name "vantrel" also matches
        // "vantrel_ui::app".
        if (it->name && !target.starts_with(*it->name)) continue;
        return passes(level, it->level);
    }
    return false;
}

bool LogFilter::message_matches(std::string_view message) const {
    if (!regex_) return true;
    return std::regex_search(message.begin(), message.end(), *regex_);
}

// The highest level of any directive, whatever its target, so "info,vantrel=trace" gives trace. It
// is an upper bound; enabled still decides for each target.
LevelFilter LogFilter::max_level() const {
    LevelFilter max = LevelFilter::Off;
    for (const auto& d : directives_)
        if (static_cast<int>(d.level) > static_cast<int>(max)) max = d.level;
    return max;
}

// Unlike level names, these words are matched with exact case, so "Always" means auto.
WriteStyle parse_write_style(const std::optional<std::string>& value) {
    if (!value) return WriteStyle::Auto;
    if (*value == "always") return WriteStyle::Always;
    if (*value == "never") return WriteStyle::Never;
    return WriteStyle::Auto;
}

std::string format_timestamp(std::chrono::system_clock::time_point when) {
    using namespace std::chrono;
    auto ms_total = duration_cast<milliseconds>(when.time_since_epoch()).count();
    long long secs = ms_total / 1000;
    long long ms = ms_total % 1000;
    // Division truncates toward zero, so times before 1970 can leave a negative remainder. For -1
    // ms, secs 0 and ms -1 become secs -1 and ms 999, which prints as 23:59:59.999 of the day
    // before the epoch.
    if (ms < 0) {
        ms += 1000;
        secs -= 1;
    }
    time_t t = static_cast<time_t>(secs);
    tm parts{};
    gmtime_r(&t, &parts);  // never localtime: no environment read on any thread
    return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}.{:03}Z", parts.tm_year + 1900,
                       parts.tm_mon + 1, parts.tm_mday, parts.tm_hour, parts.tm_min, parts.tm_sec,
                       ms);
}

std::string format_line(std::chrono::system_clock::time_point when, Level level,
                        std::string_view target, std::string_view message, bool colour) {
    std::string line;
    line.reserve(40 + target.size() + message.size());
    if (colour)
        line += "\x1b[90m[\x1b[0m";
    else
        line += '[';
    line += format_timestamp(when);
    line += ' ';
    if (colour) line += level_colour(level);
    // Padding to five characters keeps the targets aligned: INFO gets one space, ERROR none. Only
    // the name is padded, as colour codes would count towards the width.
    line += fmt::format("{:<5}", level_name(level));
    if (colour) line += "\x1b[0m";
    line += ' ';
    line += target;
    if (colour)
        line += "\x1b[90m]\x1b[0m";
    else
        line += ']';
    line += ' ';
    line += message;
    line += '\n';
    return line;
}

void StderrWriter::write_line(std::string_view line) {
    // One write per line so that lines of different threads do not interleave.
    const char* p = line.data();
    size_t left = line.size();
    while (left > 0) {
        ssize_t n = ::write(STDERR_FILENO, p, left);
        if (n < 0) {
            // Interrupted before anything was written, so try again. Any other error gives up on
            // the rest of the line.
            if (errno == EINTR) continue;
            return;
        }
        p += n;
        left -= static_cast<size_t>(n);
    }
}

FilteredLogger::FilteredLogger(LogFilter filter, bool colour, LineWriter* out, WallClock clock)
    : filter_(std::move(filter)), colour_(colour), out_(out), clock_(clock) {}

bool FilteredLogger::enabled(Level level, std::string_view target) const {
    return filter_.enabled(level, target);
}

void FilteredLogger::write(Level level, std::string_view target, std::string_view message) {
    // Level and target come first, so the regex search runs only for enabled messages, and
    // rejected ones cost no clock read or formatting.
    if (!filter_.enabled(level, target) || !filter_.message_matches(message)) return;
    out_->write_line(format_line(clock_(), level, target, message, colour_));
}

bool AppLogger::enabled(Level level, std::string_view target) const {
    return inner_->enabled(level, target);
}

void AppLogger::write(Level level, std::string_view target, std::string_view message) {
    // enabled cannot apply this rule, as it does not see the message, so it may answer true for a
    // warning that is dropped here.
    if (level == Level::Warn && target == GPU_VULKAN_TARGET &&
        message.starts_with(SUBOPTIMAL_PRESENT_PREFIX))
        return;
    inner_->write(level, target, message);
}

Result<void> init_logging() {
    const char* filter_env = std::getenv(LOG_FILTER_VAR);
    std::vector<std::string> warnings;
    LogFilter filter =
        LogFilter::parse(filter_env ? std::string_view(filter_env) : DEFAULT_FILTER, &warnings);
    const char* style_env = std::getenv(LOG_STYLE_VAR);
    WriteStyle style =
        parse_write_style(style_env ? std::optional<std::string>(style_env) : std::nullopt);
    bool colour = false;
    if (style == WriteStyle::Always) {
        colour = true;
    } else if (style == WriteStyle::Auto) {
        const char* term = std::getenv("TERM");
        // Auto needs a terminal on standard error, a TERM other than "dumb" and no NO_COLOR; an
        // empty NO_COLOR still counts as set.
        colour = ::isatty(STDERR_FILENO) && !(term && std::string_view(term) == "dumb") &&
                 std::getenv("NO_COLOR") == nullptr;
    }
    for (const auto& w : warnings) StderrWriter().write_line(w + "\n");
    // Never destroyed: threads may log while the process exits.
    static LineWriter* stderr_writer = new StderrWriter();
    auto* logger =
        new AppLogger(std::make_unique<FilteredLogger>(std::move(filter), colour, stderr_writer));
    LevelFilter max = logger->max_level();
    // On failure the new logger is deleted here, while the writer it borrows stays alive. The
    // process-wide maximum level is changed only after a successful install, so a failed second
    // call leaves it as it was.
    if (!try_install(logger)) {
        delete logger;
        return fail(
            "failed to initialize logger: attempted to set a logger after the logging system was "
            "already initialized");
    }
    set_max_level(max);
    return {};
}

}  // namespace vantrel::base::log
