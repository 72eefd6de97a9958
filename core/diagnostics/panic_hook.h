#pragma once
// The process-wide hook that turns a fatal fault into a crash record before the
// process ends: an exception nobody caught (std::terminate) and the fatal
// signals (SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT). After the record it does
// what the process would have done without it: the fault is reported on the
// error stream, an uncaught exception ends the process with status 101, and a
// fatal signal is raised again with its default action.

#include <cstdint>
#include <exception>
#include <functional>
#include <source_location>
#include <stdexcept>
#include <string>
#include <string_view>

namespace vantrel::core::diagnostics {

inline constexpr int PANIC_EXIT_STATUS = 101;

// A fault raised by our own code: its message and where it was raised.
class Panic : public std::runtime_error {
  public:
    explicit Panic(const std::string& message,
                   std::source_location where = std::source_location::current())
        : std::runtime_error(message), where_(where) {}
    const std::source_location& where() const { return where_; }

  private:
    std::source_location where_;
};

[[noreturn]] inline void panic(const std::string& message,
                               std::source_location where = std::source_location::current()) {
    throw Panic(message, where);
}

// Installs the terminate handler and the fatal-signal handlers, keeping the
// ones installed before. Called once, first thing in `main`.
void install_panic_hook();

// True once a thread has started recording a fatal fault (the process ends
// when it is done).
bool fault_being_recorded();
// Returns at once unless a fault is being recorded; then waits for the
// recording thread to end the process. Every exit path calls it: `install_panic_hook`
// registers it as an exit handler, and an exit that skips those calls it itself.
void hold_exit_while_fault_recorded();

// The message of a fault's payload: the text of an exception or of a thrown
// string, otherwise "non-string panic payload".
std::string panic_message(const std::exception_ptr& payload);
// "file:line:column" of a `Panic`; nothing for other payloads.
std::string panic_location(const std::exception_ptr& payload);
// "message (at location)".
std::string panic_summary(std::string_view message, std::string_view location);

// Writes a panic record unless this thread is already recording one; the
// backtrace producer runs only when a record will really be attempted.
void record_panic(std::string_view message, std::string_view location,
                  const std::function<std::string()>& backtrace);

// The current thread's stack in short form, one frame a line, innermost first,
// starting `skip` frames above the caller.
std::string capture_backtrace(int skip = 0);

}  // namespace vantrel::core::diagnostics
