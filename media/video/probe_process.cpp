/*
 * Runs ffprobe as a child in its own process group and turns its JSON into stream entries, from
 * which a HAP tag is picked. run_ffprobe_json() checks the file, builds the command and hands it
 * to bounded_command_output(), where a reader thread collects stdout while the calling thread
 * polls the child and the clock. The two share the pipe and two flags, and a reader that was
 * started is joined before the call returns. ProbeProcess kills and reaps, signalling the group
 * before the leader is reaped, while the group id still belongs to the child.
 */
#include "media/video/probe_process.h"

#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <thread>

#include "base/named_thread.h"
#include "media/video/media_paths.h"

namespace vantrel::media::video {

base::Result<ProbeProcess> ProbeProcess::spawn(base::Command command) {
    command.new_process_group();
    auto child = command.spawn();
    if (!child) return std::unexpected(child.error());
    return ProbeProcess(std::move(*child));
}

void ProbeProcess::end_tree() {
    pid_t pid = child_.pid();
    // A pid of 0 would make the call below signal the caller's own group.
    if (pid <= 0 || pid > INT32_MAX) return;
    ::kill(-pid, SIGKILL);
}

base::Result<std::optional<int>> ProbeProcess::try_wait() {
    siginfo_t info{};
    // WNOWAIT leaves the exited child unreaped, so its pid, and with it the group id, cannot be
    // reused before end_tree() signals the group. With WNOHANG a running child leaves si_pid at 0,
    // which is why info starts zeroed.
    if (::waitid(P_PID, static_cast<id_t>(child_.pid()), &info, WEXITED | WNOHANG | WNOWAIT) != 0) {
        return std::unexpected(base::Error::from_errno(errno));
    }
    if (info.si_pid == 0) return std::optional<int>();
    // Anything the child left behind in its group dies with it.
    end_tree();
    child_.close_stdin();
    auto status = child_.wait();
    if (!status) return std::unexpected(status.error());
    return std::optional<int>(*status);
}

void ProbeProcess::terminate() {
    // Once the leader is reaped its group id may be reused: signal nothing then.
    if (!child_.reaped()) end_tree();
    // The leader is also signalled by itself. The pidfd names this very process; kill() by pid is
    // the fallback where there is no pidfd or the call fails.
    if (!child_.reaped()) {
        bool sent = false;
        if (child_.pidfd() >= 0) {
            sent = ::syscall(SYS_pidfd_send_signal, child_.pidfd(), SIGKILL, nullptr, 0) == 0;
        }
        if (!sent) ::kill(child_.pid(), SIGKILL);
    }
    child_.close_stdin();
    // Waits even after SIGKILL, or the child would stay a zombie.
    if (!child_.reaped()) (void)child_.wait();
}

namespace {

// Reads the pipe to its end, keeping at most limit + 1 bytes; stops early,
// with a failure, when told to (a descendant outside the group still holds
// the pipe open).
base::Result<std::string> read_bounded(int fd, size_t limit, const std::atomic<bool>& stop) {
    std::string out;
    char buf[65536];
    for (;;) {
        if (stop.load()) return base::fail("probe output still open after the child ended");
        pollfd p{fd, POLLIN, 0};
        // The 10 ms timeout lets the loop look at stop again even when the pipe stays silent.
        int r = ::poll(&p, 1, 10);
        if (r < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(base::Error::from_errno(errno));
        }
        if (r == 0) continue;
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR || errno == EAGAIN) continue;
            return std::unexpected(base::Error::from_errno(errno));
        }
        if (n == 0) return out;
        // With a limit of 8, the ninth byte is kept to show that the output was too long. Later
        // bytes are read and dropped, so the child does not block on a full pipe.
        size_t keep = std::min(static_cast<size_t>(n), limit + 1 - std::min(out.size(), limit + 1));
        out.append(buf, keep);
    }
}

}  // namespace

base::Result<CommandOutput> bounded_command_output(base::Command command, size_t limit,
                                                   base::Duration time_limit) {
    auto process = ProbeProcess::spawn(std::move(command));
    if (!process) return std::unexpected(process.error());
    auto out = process->take_stdout();
    if (!out) {
        process->terminate();
        return base::fail("the probe child has no output pipe");
    }
    // The reader's lambda holds its own references to these, so they last as long as the thread
    // needs them.
    auto stop = std::make_shared<std::atomic<bool>>(false);
    auto done = std::make_shared<std::atomic<bool>>(false);
    auto pipe = std::make_shared<base::UniqueFd>(std::move(*out));
    auto reader = base::spawn_named("vantrel-media-prep-probe-output", [pipe, stop, done, limit] {
        auto r = read_bounded(pipe->get(), limit, *stop);
        done->store(true);
        return r;
    });
    if (!reader) {
        process->terminate();
        return std::unexpected(reader.error());
    }
    const base::Instant start = base::Instant::now();
    auto sleep_poll = [] {
        std::this_thread::sleep_for(std::chrono::milliseconds(PROBE_POLL_INTERVAL.as_millis_u64()));
    };
    // Stop has to be set before the join: something still holding the pipe would otherwise keep
    // the reader, and so the caller, waiting.
    auto abandon = [&] {
        stop->store(true);
        (void)reader->join();
    };

    int status = 0;
    for (;;) {
        auto waited = process->try_wait();
        if (!waited) {
            process->terminate();
            abandon();
            return std::unexpected(waited.error());
        }
        if (*waited) {
            status = **waited;
            break;
        }
        if (base::Instant::now().saturating_duration_since(start) >= time_limit) {
            process->terminate();
            abandon();
            return base::fail("the probe child ran past its time limit");
        }
        sleep_poll();
    }
    // The child is reaped and its group killed, so the pipe normally ends at
    // once; something outside the group holding it open is waited for only
    // until the time limit.
    while (!done->load() && base::Instant::now().saturating_duration_since(start) < time_limit) {
        sleep_poll();
    }
    // Changes nothing for a reader that is done; one still waiting on the pipe fails rather than
    // hand back partial output.
    stop->store(true);
    auto joined = reader->join();
    if (!joined) return base::fail("the probe output reader ended without a result");
    if (!*joined) return std::unexpected(joined->error());
    if ((*joined)->size() > limit) return base::fail("the probe output exceeded its limit");
    return CommandOutput{status, std::move(**joined)};
}

base::Result<base::Command> ffprobe_command(std::string_view path) {
    auto local = still_image::local_media_path(path);
    if (!local) return std::unexpected(local.error());
    std::error_code ec;
    auto absolute = std::filesystem::absolute(*local, ec);
    if (ec) return std::unexpected(base::Error::from_errno(ec.value()));
    base::Command cmd = base::host_command("ffprobe");
    // "file:" and an absolute path: a name beginning with "-" or with a
    // protocol prefix stays a local file name.
    cmd.args({"-v", "error", "-print_format", "json", "-show_entries",
              "stream=codec_name,codec_tag_string"})
        .arg("file:" + absolute.string());
    cmd.set_stdin(base::Stdio::Null).set_stdout(base::Stdio::Piped).set_stderr(base::Stdio::Null);
    return cmd;
}

std::optional<std::vector<MediaPrepProbeStream>> run_ffprobe_json(std::string_view path) {
    // Refused before any child starts: not a regular file (a FIFO would keep
    // ffprobe waiting until its time limit).
    if (!open_regular_file(path)) return std::nullopt;
    auto cmd = ffprobe_command(path);
    if (!cmd) return std::nullopt;
    auto out = bounded_command_output(std::move(*cmd), FFPROBE_OUTPUT_LIMIT, FFPROBE_TIME_LIMIT);
    // The raw status is 0 only for a normal exit with code 0, so error codes and killing signals
    // are both refused here.
    if (!out || out->status != 0) return std::nullopt;
    return parse_probe_output(out->output);
}

// Malformed text gives none, while an object without streams gives an empty list. A null or absent
// field stays unset, but a field of another type refuses the whole output.
std::optional<std::vector<MediaPrepProbeStream>> parse_probe_output(std::string_view text) {
    using nlohmann::json;
    int streams_keys = 0;
    json doc;
    try {
        doc = json::parse(
            text.begin(), text.end(), [&](int depth, json::parse_event_t event, json& parsed) {
                // The parsed object keeps a single value per name, so a repeated key has to be
                // counted while parsing. Depth 1 is the outermost object; a nested "streams" is
                // not counted.
                if (event == json::parse_event_t::key && depth == 1 && parsed == "streams") {
                    ++streams_keys;
                }
                return true;
            });
    } catch (const json::exception&) {
        return std::nullopt;
    }
    if (streams_keys > 1 || !doc.is_object()) return std::nullopt;
    std::vector<MediaPrepProbeStream> out;
    auto it = doc.find("streams");
    if (it == doc.end()) return out;
    if (!it->is_array()) return std::nullopt;
    for (const auto& s : *it) {
        if (!s.is_object()) return std::nullopt;
        MediaPrepProbeStream stream;
        for (auto [key, field] : {std::pair{"codec_name", &stream.codec_name},
                                  std::pair{"codec_tag_string", &stream.codec_tag_string}}) {
            auto f = s.find(key);
            if (f == s.end() || f->is_null()) continue;
            if (!f->is_string()) return std::nullopt;
            *field = f->get<std::string>();
        }
        out.push_back(std::move(stream));
    }
    return out;
}

std::optional<HapCodecTag> hap_tag_from_probe_output(
    const std::vector<MediaPrepProbeStream>& streams) {
    // The tags are the outer loop, so with several HAP streams the earliest tag in NATIVE_ORDER
    // wins, not the first stream.
    for (HapCodecTag tag : NATIVE_ORDER) {
        for (const auto& s : streams) {
            if (s.codec_tag_string && hap_tag_from_fourcc(*s.codec_tag_string) == tag) return tag;
        }
    }
    return std::nullopt;
}

}  // namespace vantrel::media::video
