/*
 * Runs a program with `--query` in a process group of its own, drains its stdout on a reader
 * thread while the calling thread polls for its exit against a time limit, and passes the cleaned
 * text on to be parsed into monitors. The order of the endings matters: the group is killed before
 * the child is reaped, because the pid no longer names it afterwards, and the reader is joined
 * after the kill, because only a closed pipe ends its loop. Failures come back as values, a
 * timeout as a kind of its own.
 */
#include "ui/output/xrandr_query.h"

#include <fmt/format.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

#include "base/host_process.h"
#include "base/named_thread.h"

namespace vantrel::ui::output {

namespace {

constexpr base::Duration kPollInterval = base::Duration::from_millis(10);

// An error of 0 means the end of the pipe was reached; otherwise it is the errno of the read that
// failed, beside the bytes that came before it.
struct ReadOutcome {
    std::string bytes;
    int error = 0;
};

ReadOutcome read_to_end(base::UniqueFd fd) {
    ReadOutcome out;
    char buffer[4096];
    for (;;) {
        // An interrupted read matches none of the branches below and is simply tried again. End of
        // file comes only once every process holding the write end has closed it.
        const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
        if (n > 0) {
            out.bytes.append(buffer, static_cast<size_t>(n));
        } else if (n == 0) {
            break;
        } else if (errno != EINTR) {
            out.error = errno;
            break;
        }
    }
    return out;
}

// The child leads its own process group: a script that hangs in a grandchild
// would otherwise keep the pipe open and the reader waiting after the kill.
void kill_group(pid_t pid) {
    ::kill(-pid, SIGKILL);
    ::kill(pid, SIGKILL);
}

// Blocks until the child ends, so callers kill it first or have already seen it exit. Retrying on
// EINTR keeps a signal from leaving a zombie behind.
base::Result<int> reap(pid_t pid) {
    int status = 0;
    for (;;) {
        if (::waitpid(pid, &status, 0) == pid) return status;
        if (errno != EINTR) return std::unexpected(base::Error::from_errno(errno));
    }
}

// Replaces invalid UTF-8 sequences with U+FFFD.
std::string lossy_utf8(std::string_view in) {
    std::string out;
    out.reserve(in.size());
    size_t i = 0;
    while (i < in.size()) {
        const auto c = static_cast<unsigned char>(in[i]);
        // The lead byte decides the length: 0x41 gives 1, 0xC3 gives 2, 0xE2 gives 3 and 0xF0
        // gives 4. A stray continuation byte such as 0x80 gives 0 and is invalid.
        size_t len = c < 0x80           ? 1
                     : (c >> 5) == 0x6  ? 2
                     : (c >> 4) == 0xE  ? 3
                     : (c >> 3) == 0x1E ? 4
                                        : 0;
        // The length is held against the input before a continuation byte is read. 0xC0 and 0xC1
        // could only start overlong forms, and leads above 0xF4 lie beyond U+10FFFF.
        bool ok =
            len > 0 && i + len <= in.size() && !(len == 2 && c < 0xC2) && !(len == 4 && c > 0xF4);
        for (size_t k = 1; ok && k < len; ++k)
            ok = (static_cast<unsigned char>(in[i + k]) & 0xC0) == 0x80;
        // After 0xE0 a byte below 0xA0 would be overlong; after 0xED one from 0xA0 up would encode
        // a surrogate.
        if (ok && len == 3) {
            const auto c1 = static_cast<unsigned char>(in[i + 1]);
            ok = !(c == 0xE0 && c1 < 0xA0) && !(c == 0xED && c1 >= 0xA0);
        }
        if (ok && len == 4) {
            const auto c1 = static_cast<unsigned char>(in[i + 1]);
            ok = !(c == 0xF0 && c1 < 0x90) && !(c == 0xF4 && c1 >= 0x90);
        }
        if (ok) {
            out.append(in.substr(i, len));
            i += len;
        } else {
            out.append("\xEF\xBF\xBD");
            ++i;
            // Swallows the continuation bytes that belong to the broken lead, so E2 82 41 becomes
            // one U+FFFD and then "A". With a len of 0 the loop does not run, and each stray byte
            // gets its own mark.
            while (i < in.size() && (static_cast<unsigned char>(in[i]) & 0xC0) == 0x80 && len > 1) {
                ++i;
                --len;
            }
        }
    }
    return out;
}

}  // namespace

std::string OutputMonitorDiscoveryFailure::debug() const {
    switch (kind) {
        case Kind::NoApplicationWindow:
            return "NoApplicationWindow";
        case Kind::QueryTimedOut:
            return "QueryTimedOut";
        case Kind::QueryFailed:
            return fmt::format("QueryFailed({:?})", message);
    }
    return "QueryFailed";
}

std::string describe_wait_status(int status) {
    if (WIFEXITED(status)) return fmt::format("exit status: {}", WEXITSTATUS(status));
    if (WIFSIGNALED(status)) {
        const int sig = WTERMSIG(status);
        const char* abbrev = ::sigabbrev_np(sig);
        return abbrev ? fmt::format("signal: {} (SIG{})", sig, abbrev)
                      : fmt::format("signal: {}", sig);
    }
    return fmt::format("wait status: {}", status);
}

std::string xrandr_program(const std::string& preferred) {
    if (::access(preferred.c_str(), X_OK) == 0) return preferred;
    return "xrandr";
}

OutputMonitorDiscoveryResult run_xrandr_query(const std::string& program, base::Duration limit) {
    using Failure = OutputMonitorDiscoveryFailure;
    base::Command command = base::host_command(program);
    command.arg("--query")
        .set_stdin(base::Stdio::Null)
        .set_stdout(base::Stdio::Piped)
        .set_stderr(base::Stdio::Null)
        .new_process_group();
    auto spawned = command.spawn();
    if (!spawned)
        return std::unexpected(Failure::failed(
            fmt::format("failed to start xrandr --query: {}", spawned.error().to_string())));
    base::Child child = std::move(*spawned);
    const pid_t pid = child.pid();
    auto out = child.take_stdout();
    if (!out) {
        kill_group(pid);
        (void)reap(pid);
        return std::unexpected(Failure::failed("xrandr --query did not expose stdout"));
    }
    // Reading has to go on beside the polling: a child whose output fills the pipe would otherwise
    // block in its write and never exit.
    auto reader = base::spawn_named("vantrel-xrandr-output", [fd = std::move(*out)]() mutable {
        return read_to_end(std::move(fd));
    });
    if (!reader) {
        kill_group(pid);
        (void)reap(pid);
        return std::unexpected(Failure::failed(
            fmt::format("failed to start xrandr output reader: {}", reader.error().to_string())));
    }
    const base::Instant started = base::Instant::now();
    for (;;) {
        // Seen exited but not reaped: the group id cannot be reused yet.
        siginfo_t info{};
        const int polled =
            ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT);
        // waitid also returns 0 while the child is still running; si_pid, zeroed above, then stays
        // 0 and tells the two apart.
        if (polled == 0 && info.si_pid == pid) break;
        if (polled < 0 && errno != EINTR) {
            // Saved first, as the cleanup calls may overwrite errno.
            const int err = errno;
            kill_group(pid);
            (void)reap(pid);
            (void)reader->join();
            return std::unexpected(Failure::failed(fmt::format(
                "failed to poll xrandr --query: {}", base::Error::from_errno(err).to_string())));
        }
        // Looked at after the exit test, so a child found finished in the same round still counts
        // as finished, however late.
        if (base::Instant::now().saturating_duration_since(started) >= limit) {
            kill_group(pid);
            auto reaped = reap(pid);
            (void)reader->join();
            if (!reaped) {
                return std::unexpected(Failure::failed(fmt::format(
                    "failed to reap timed-out xrandr --query: {}", reaped.error().to_string())));
            }
            return std::unexpected(Failure{Failure::Kind::QueryTimedOut, {}});
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(kPollInterval.as_millis_u64()));
    }
    // Whatever the child left running may still hold the pipe open.
    ::kill(-pid, SIGKILL);
    auto reaped = reap(pid);
    child.mark_reaped();
    if (!reaped) {
        (void)reader->join();
        return std::unexpected(Failure::failed(
            fmt::format("failed to poll xrandr --query: {}", reaped.error().to_string())));
    }
    const int status = *reaped;
    auto read = reader->join();
    if (!read)
        return std::unexpected(
            Failure::failed("failed to read xrandr --query output: reader ended without a result"));
    if (read->error != 0) {
        return std::unexpected(
            Failure::failed(fmt::format("failed to read xrandr --query output: {}",
                                        base::Error::from_errno(read->error).to_string())));
    }
    // The exit status outranks the text: a run that listed monitors and then exited with 1 is a
    // failure, and its output is dropped.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        return std::unexpected(Failure::failed(
            fmt::format("xrandr --query exited with {}", describe_wait_status(status))));
    }
    return output_monitors_from_xrandr_query(lossy_utf8(read->bytes));
}

OutputMonitorDiscoveryResult standalone_output_monitors_from_system_result() {
    return run_xrandr_query(xrandr_program());
}

}  // namespace vantrel::ui::output
