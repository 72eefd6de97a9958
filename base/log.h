#pragma once
// The logging facade every module writes through. Targets are module paths
// ("vantrel::cli", "vantrel_media::video"); the installed logger decides which
// lines pass its filter and how they look.

#include <fmt/format.h>

#include <string>
#include <string_view>

namespace vantrel::base::log {

enum class Level { Error = 1, Warn = 2, Info = 3, Debug = 4, Trace = 5 };

std::string_view level_name(Level level);

class Sink {
  public:
    virtual ~Sink() = default;
    virtual bool enabled(Level level, std::string_view target) const = 0;
    virtual void write(Level level, std::string_view target, std::string_view message) = 0;
};

// The most verbose level that passes at all; `Off` lets nothing through.
enum class LevelFilter { Off = 0, Error = 1, Warn = 2, Info = 3, Debug = 4, Trace = 5 };

inline bool passes(Level level, LevelFilter filter) {
    return static_cast<int>(level) <= static_cast<int>(filter);
}

// Installs the process logger (never destroyed; replaced only by a later install).
void install(Sink* sink);
// Installs the process logger only when none was installed before; false otherwise.
bool try_install(Sink* sink);
// Records above this level are discarded before any formatting (default: Trace).
void set_max_level(LevelFilter level);
LevelFilter max_level();
bool enabled(Level level, std::string_view target);
void write(Level level, std::string_view target, std::string_view message);

}  // namespace vantrel::base::log

#define VLOG(level, target, ...)                                                    \
    do {                                                                            \
        if (::vantrel::base::log::enabled(level, target))                           \
            ::vantrel::base::log::write(level, target, ::fmt::format(__VA_ARGS__)); \
    } while (0)
#define VLOG_ERROR(target, ...) VLOG(::vantrel::base::log::Level::Error, target, __VA_ARGS__)
#define VLOG_WARN(target, ...) VLOG(::vantrel::base::log::Level::Warn, target, __VA_ARGS__)
#define VLOG_INFO(target, ...) VLOG(::vantrel::base::log::Level::Info, target, __VA_ARGS__)
#define VLOG_DEBUG(target, ...) VLOG(::vantrel::base::log::Level::Debug, target, __VA_ARGS__)
#define VLOG_TRACE(target, ...) VLOG(::vantrel::base::log::Level::Trace, target, __VA_ARGS__)
