#pragma once
// Threads with a name. The full name is kept for log lines; the kernel's copy is
// cut to 15 bytes. An exception that escapes the thread's work does not end the
// process: joining reports that the thread ended without a result.

#include <exception>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <type_traits>
#include <utility>
#include <variant>

#include "base/error.h"

namespace vantrel::base {

// The name of the calling thread as given at spawn ("main" for the first thread
// the process registered, empty for threads this module did not start).
const std::string& current_thread_name();
// Marks the calling thread with a name (used for the main thread).
void set_current_thread_name(std::string name);
// The name cut to at most 15 bytes on a character boundary, as the kernel keeps it.
std::string os_thread_name(std::string_view name);

struct ThreadEnded {
    std::string thread_name;
    std::string what;  // the escaping exception's message, when it had one
};

namespace detail {
template <class T>
struct ThreadState {
    std::optional<std::conditional_t<std::is_void_v<T>, bool, T>> value;
    std::string failure;
};
void name_this_thread(const std::string& name);
void log_detached(const std::string& name, std::string_view reason);
}  // namespace detail

template <class T>
class NamedThread {
  public:
    NamedThread() = default;
    NamedThread(NamedThread&&) noexcept = default;
    NamedThread& operator=(NamedThread&& o) noexcept {
        if (thread_.joinable()) thread_.join();
        thread_ = std::move(o.thread_);
        state_ = std::move(o.state_);
        name_ = std::move(o.name_);
        return *this;
    }
    // The owner waits for a thread it did not join or detach, so no thread
    // outlives its owner by accident; letting one run on is `detach(reason)`.
    ~NamedThread() {
        if (thread_.joinable()) thread_.join();
    }

    const std::string& name() const { return name_; }
    bool joinable() const { return thread_.joinable(); }
    // Lets the thread run on without an owner; the reason is logged at debug
    // level so a thread left behind is always a stated decision.
    void detach(std::string_view reason) {
        detail::log_detached(name_, reason);
        thread_.detach();
    }
    std::thread::id id() const { return thread_.get_id(); }

    // The work's result, or ThreadEnded when it ended without one.
    auto join()
        -> std::expected<std::conditional_t<std::is_void_v<T>, std::monostate, T>, ThreadEnded> {
        if (thread_.joinable()) thread_.join();
        if (!state_ || !state_->value) {
            return std::unexpected(ThreadEnded{name_, state_ ? state_->failure : ""});
        }
        if constexpr (std::is_void_v<T>) {
            return std::monostate{};
        } else {
            return std::move(*state_->value);
        }
    }

    template <class F>
    friend auto spawn_named(std::string name, F&& work)
        -> Result<NamedThread<std::invoke_result_t<std::decay_t<F>>>>;

  private:
    std::thread thread_;
    std::shared_ptr<detail::ThreadState<T>> state_;
    std::string name_;
};

// Starts `work` on a new thread named `name`. A thread that cannot be started is
// an error value, not an exception.
template <class F>
auto spawn_named(std::string name, F&& work)
    -> Result<NamedThread<std::invoke_result_t<std::decay_t<F>>>> {
    using T = std::invoke_result_t<std::decay_t<F>>;
    NamedThread<T> t;
    t.name_ = name;
    t.state_ = std::make_shared<detail::ThreadState<T>>();
    try {
        t.thread_ = std::thread(
            [state = t.state_, name = std::move(name), work = std::forward<F>(work)]() mutable {
                detail::name_this_thread(name);
                try {
                    if constexpr (std::is_void_v<T>) {
                        work();
                        state->value = true;
                    } else {
                        state->value = work();
                    }
                } catch (const std::exception& e) {
                    state->failure = e.what();
                } catch (...) {
                    state->failure = "unknown exception";
                }
            });
    } catch (const std::system_error& e) {
        return std::unexpected(Error::from_errno(e.code().value()));
    }
    return t;
}

}  // namespace vantrel::base
