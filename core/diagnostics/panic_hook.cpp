#include "core/diagnostics/panic_hook.h"

#include <cxxabi.h>
#include <dlfcn.h>
#include <execinfo.h>
#include <pthread.h>
#include <signal.h>
#include <ucontext.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include <fmt/format.h>

#include "base/crash_context.h"
#include "core/diagnostics/crash_diagnostics.h"

namespace vantrel::core::diagnostics {

namespace {

thread_local bool IN_HOOK = false;
std::terminate_handler PREVIOUS_TERMINATE = nullptr;
constexpr int FATAL_SIGNALS[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};
struct sigaction PREVIOUS_ACTIONS[std::size(FATAL_SIGNALS)];
std::atomic<bool> INSTALLED{false};
// Set by the thread that records a fault, before it starts: the process's exit
// on another thread must not end the process under a half-written record.
std::atomic<bool> RECORDING_FAULT{false};

const char* signal_name(int sig) {
    switch (sig) {
        case SIGSEGV:
            return "SIGSEGV";
        case SIGBUS:
            return "SIGBUS";
        case SIGFPE:
            return "SIGFPE";
        case SIGILL:
            return "SIGILL";
        case SIGABRT:
            return "SIGABRT";
        default:
            return "signal";
    }
}

std::string demangle(const char* name) {
    int status = 0;
    std::unique_ptr<char, void (*)(void*)> out(abi::__cxa_demangle(name, nullptr, nullptr, &status),
                                               std::free);
    return status == 0 && out ? std::string(out.get()) : std::string(name);
}

struct Frame {
    void* address = nullptr;
    std::string symbol;  // empty when the module exports no name for it
    std::string module;
    uintptr_t offset = 0;  // from the symbol when known, else from the module base
};

Frame describe(void* address) {
    Frame f;
    f.address = address;
    Dl_info info{};
    // Return addresses point after the call; look up the call itself.
    void* lookup = static_cast<char*>(address) - 1;
    if (::dladdr(lookup, &info) != 0) {
        if (info.dli_fname) {
            std::string_view m = info.dli_fname;
            size_t slash = m.rfind('/');
            f.module = std::string(slash == std::string_view::npos ? m : m.substr(slash + 1));
        }
        if (info.dli_sname) {
            f.symbol = demangle(info.dli_sname);
            f.offset =
                reinterpret_cast<uintptr_t>(address) - reinterpret_cast<uintptr_t>(info.dli_saddr);
        } else if (info.dli_fbase) {
            f.offset =
                reinterpret_cast<uintptr_t>(address) - reinterpret_cast<uintptr_t>(info.dli_fbase);
        }
    }
    return f;
}

std::string frame_text(const Frame& f) {
    if (!f.symbol.empty()) return fmt::format("{}+{:#x}", f.symbol, f.offset);
    if (!f.module.empty()) return fmt::format("{}+{:#x}", f.module, f.offset);
    return fmt::format("{}", f.address);
}

std::vector<Frame> stack_frames() {
    void* raw[128];
    int n = ::backtrace(raw, static_cast<int>(std::size(raw)));
    std::vector<Frame> frames;
    frames.reserve(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) frames.push_back(describe(raw[i]));
    return frames;
}

bool in_runtime_library(const Frame& f) {
    return f.module.starts_with("libc.so") || f.module.starts_with("libstdc++") ||
           f.module.starts_with("libgcc_s");
}

// The first frame of the faulting code: after the frame named `marker` (the
// throw, or the signal trampoline), skipping the runtime libraries' own frames.
size_t fault_frame(const std::vector<Frame>& frames,
                   std::initializer_list<std::string_view> markers) {
    for (size_t i = 0; i < frames.size(); ++i) {
        for (std::string_view m : markers) {
            if (frames[i].symbol != m) continue;
            size_t j = i + 1;
            while (j < frames.size() && in_runtime_library(frames[j])) ++j;
            return j < frames.size() ? j : i + 1;
        }
    }
    return 0;
}

std::string render(const std::vector<Frame>& frames, size_t from) {
    std::string out;
    for (size_t i = from, k = 0; i < frames.size(); ++i, ++k) {
        if (!out.empty()) out += '\n';
        out += fmt::format("{:>4}: {}", k, frame_text(frames[i]));
    }
    return out;
}

void write_stderr(std::string_view text) {
    while (!text.empty()) {
        ssize_t n = ::write(STDERR_FILENO, text.data(), text.size());
        if (n <= 0) return;
        text.remove_prefix(static_cast<size_t>(n));
    }
}

std::string thread_name() {
    char name[32] = {};
    if (pthread_getname_np(pthread_self(), name, sizeof name) != 0 || name[0] == '\0')
        return "<unnamed>";
    return name;
}

[[noreturn]] void on_terminate() {
    std::exception_ptr payload = std::current_exception();
    std::string message =
        payload ? panic_message(payload) : "terminate called without an active exception";
    std::string location = panic_location(payload);
    RECORDING_FAULT.store(true);
    std::vector<Frame> frames = stack_frames();
    size_t from =
        fault_frame(frames, {"__cxa_throw", "__cxa_rethrow",
                             "std::rethrow_exception(std::__exception_ptr::exception_ptr)"});
    if (location.empty())
        location = from < frames.size() ? frame_text(frames[from]) : "unknown location";
    if (!base::crash_context::in_recoverable_scope())
        record_panic(message, location, [&] { return render(frames, from); });
    // What the default report would say, then the exit a panic reaching the entry gets.
    write_stderr(
        fmt::format("thread '{}' panicked at {}:\n{}\n", thread_name(), location, message));
    std::_Exit(PANIC_EXIT_STATUS);
}

void on_fatal_signal(int sig, siginfo_t* info, void* context) {
    static std::atomic<bool> handling{false};
    // Recording allocates; should the fault have left the heap locked, the
    // alarm ends the process instead of letting a show hang on it.
    ::alarm(5);
    // One faulting thread records; a second one waits for the first to end the process.
    if (!IN_HOOK && !handling.exchange(true)) {
        RECORDING_FAULT.store(true);
        std::string message = fmt::format("fatal signal {}", signal_name(sig));
        // A signal sent by a process (kill, sigqueue, tgkill; abort is one
        // the process sends itself) carries its sender where a fault carries
        // the address; only the kernel's own codes are above zero.
        if (info && info->si_code <= 0) {
            if (info->si_pid != ::getpid())
                message += fmt::format(" sent by process {}", info->si_pid);
        } else if (sig == SIGSEGV || sig == SIGBUS)
            message += fmt::format(" at address {}", info ? info->si_addr : nullptr);
        std::vector<Frame> frames = stack_frames();
        size_t from = 0;
        if (context) {
            auto* pc = reinterpret_cast<char*>(
                static_cast<ucontext_t*>(context)->uc_mcontext.gregs[REG_RIP]);
            from = frames.size();
            for (size_t i = 0; i < frames.size() && from == frames.size(); ++i)
                if (frames[i].address == pc || frames[i].address == pc + 1) from = i;
            if (from == frames.size()) {
                frames.insert(frames.begin(), describe(pc + 1));
                from = 0;
            }
        }
        size_t at = from;
        while (at < frames.size() && in_runtime_library(frames[at])) ++at;
        if (at == frames.size()) at = from;
        std::string location = at < frames.size() ? frame_text(frames[at]) : "unknown location";
        if (!base::crash_context::in_recoverable_scope())
            record_panic(message, location, [&] { return render(frames, from); });
        write_stderr(
            fmt::format("thread '{}' received {}:\n{}\n", thread_name(), location, message));
    }
    // Fall back to what was there before us (normally the default action: the
    // process ends by this signal).
    for (size_t i = 0; i < std::size(FATAL_SIGNALS); ++i) {
        if (FATAL_SIGNALS[i] != sig) continue;
        ::sigaction(sig, &PREVIOUS_ACTIONS[i], nullptr);
    }
    ::raise(sig);
}

}  // namespace

std::string panic_message(const std::exception_ptr& payload) {
    if (!payload) return "non-string panic payload";
    try {
        std::rethrow_exception(payload);
    } catch (const std::exception& e) {
        return e.what();
    } catch (const std::string& s) {
        return s;
    } catch (const char* s) {
        return s ? s : "non-string panic payload";
    } catch (...) {
        return "non-string panic payload";
    }
}

std::string panic_location(const std::exception_ptr& payload) {
    if (!payload) return {};
    try {
        std::rethrow_exception(payload);
    } catch (const Panic& p) {
        return fmt::format("{}:{}:{}", p.where().file_name(), p.where().line(), p.where().column());
    } catch (...) {
        return {};
    }
}

std::string panic_summary(std::string_view message, std::string_view location) {
    return fmt::format("{} (at {})", message, location);
}

void record_panic(std::string_view message, std::string_view location,
                  const std::function<std::string()>& backtrace) {
    if (IN_HOOK) return;
    IN_HOOK = true;
    try {
        record_crash(CrashKind::Panic, panic_summary(message, location), backtrace);
    } catch (...) {
        // A fault while recording only loses the record.
    }
    IN_HOOK = false;
}

std::string capture_backtrace(int skip) {
    std::vector<Frame> frames = stack_frames();
    return render(frames, std::min(frames.size(), static_cast<size_t>(skip + 1)));
}

bool fault_being_recorded() {
    return RECORDING_FAULT.load();
}

void hold_exit_while_fault_recorded() {
    if (!RECORDING_FAULT.load()) return;
    // The recording thread ends the process (its alarm bounds a recording that
    // hangs); this bound only keeps a wedged hook from holding the exit for ever.
    struct timespec step {
        0, 10'000'000
    };
    for (int i = 0; i < 1000; ++i) ::nanosleep(&step, nullptr);
}

void install_panic_hook() {
    if (INSTALLED.exchange(true)) return;
    PREVIOUS_TERMINATE = std::set_terminate(on_terminate);
    // Registered first, so it runs after nearly every other exit handler and
    // static destructor: a fault in one of those (a library's compiler thread
    // meeting its state destroyed) is recorded whole and ends the process as a
    // fault, not as the clean exit that was under way.
    std::atexit(hold_exit_while_fault_recorded);
    // A stack of its own, so a stack overflow on the main thread still gets its record.
    static std::vector<char> alt_stack(1 << 16);
    stack_t ss{};
    ss.ss_sp = alt_stack.data();
    ss.ss_size = alt_stack.size();
    ::sigaltstack(&ss, nullptr);
    // Warm up the unwinder now: its first use loads libgcc_s, which is no work for a signal
    // handler.
    void* warm[2];
    (void)::backtrace(warm, 2);
    for (size_t i = 0; i < std::size(FATAL_SIGNALS); ++i) {
        struct sigaction sa {};
        sa.sa_sigaction = on_fatal_signal;
        sa.sa_flags = SA_SIGINFO | SA_ONSTACK;
        sigemptyset(&sa.sa_mask);
        ::sigaction(FATAL_SIGNALS[i], &sa, &PREVIOUS_ACTIONS[i]);
    }
}

}  // namespace vantrel::core::diagnostics
