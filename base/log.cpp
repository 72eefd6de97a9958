/*
 * Sends log records to one process-wide sink held in an atomic pointer, behind a global level cap.
 * A record is first tested against the cap, then by the sink's own filter, and only then written.
 * The write step repeats neither test, so callers ask first, as the VLOG macro does. A null
 * pointer means no sink is installed and selects the standard error fallback.
 */
#include "base/log.h"

#include <atomic>
#include <cstdio>

namespace vantrel::base::log {

namespace {
// Until the entry installs the real logger: info and above to standard error.
class StderrSink final : public Sink {
  public:
    // Smaller numbers are more severe: Info is 3, so Warn (2) passes and Debug (4) does not.
    bool enabled(Level level, std::string_view) const override { return level <= Level::Info; }
    void write(Level level, std::string_view target, std::string_view message) override {
        // A string_view need not end in a null byte, so each length is passed as the precision.
        std::fprintf(stderr, "%.*s %.*s: %.*s\n", static_cast<int>(level_name(level).size()),
                     level_name(level).data(), static_cast<int>(target.size()), target.data(),
                     static_cast<int>(message.size()), message.data());
    }
};

Sink* default_sink() {
    static Sink* sink = new StderrSink();  // never destroyed: threads may log during exit
    return sink;
}

std::atomic<Sink*> g_sink{nullptr};
std::atomic<int> g_max_level{static_cast<int>(LevelFilter::Trace)};

Sink* current() {
    // Acquire pairs with the release store in install, so a thread that sees the pointer also sees
    // the finished sink object.
    Sink* s = g_sink.load(std::memory_order_acquire);
    return s ? s : default_sink();
}
}  // namespace

std::string_view level_name(Level level) {
    switch (level) {
        case Level::Error:
            return "ERROR";
        case Level::Warn:
            return "WARN";
        case Level::Info:
            return "INFO";
        case Level::Debug:
            return "DEBUG";
        case Level::Trace:
            return "TRACE";
    }
    return "INFO";
}

void install(Sink* sink) {
    // The previous sink is not deleted, and storing null brings the fallback back.
    g_sink.store(sink, std::memory_order_release);
}
bool try_install(Sink* sink) {
    Sink* expected = nullptr;
    // The fallback never occupies g_sink, so using it earlier does not make this fail.
    return g_sink.compare_exchange_strong(expected, sink, std::memory_order_acq_rel);
}
void set_max_level(LevelFilter level) {
    g_max_level.store(static_cast<int>(level), std::memory_order_relaxed);
}
LevelFilter max_level() {
    return static_cast<LevelFilter>(g_max_level.load(std::memory_order_relaxed));
}
bool enabled(Level level, std::string_view target) {
    // Off is 0 and the lowest level is 1, so Off stops every record here.
    if (static_cast<int>(level) > g_max_level.load(std::memory_order_relaxed)) return false;
    return current()->enabled(level, target);
}
void write(Level level, std::string_view target, std::string_view message) {
    current()->write(level, target, message);
}

}  // namespace vantrel::base::log
