/*
 * Runs camera capture in a helper process and passes its frames to the program through shared
 * memory. open_camera_process starts the helper on one end of a socket pair and waits for Started,
 * which carries the control memfd; the ProcessFrameSource it returns then reads messages in pull.
 * In the helper, run_camera_capture_process writes a sample into a free slot, sets that slot's
 * word in the control memfd to 1 and sends a Frame message. Both sides must agree on Header, on
 * the meaning of the slot words and on the order of messages.
 */
#include "media/live/camera/camera_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <deque>
#include <mutex>
#include <vector>

#include <fmt/format.h>
#include <glib.h>

#include "base/host_process.h"
#include "base/log.h"
#include "base/unique_fd.h"

namespace vantrel::media::live::camera {
namespace {

constexpr const char* kTarget = "vantrel_media::video::camera";
constexpr uint32_t kMagic = 0x4d414356;  // "VCAM"
// Bounds the text of one message. receive sizes its buffer as a header plus this much and
// send_message cuts longer text, so what send_message sends always fits.
constexpr size_t kMaxText = 16 * 1024;
// Holds one uint32_t per slot; 6 slots use the first 24 bytes.
constexpr size_t kControlBytes = 4096;
// Must stay equal to the "3" that open_camera_process passes after --socket-fd.
constexpr int kChildSocketFd = 3;
// A frame no camera mode reaches; anything larger is a broken message.
constexpr uint32_t kMaxSide = 16384;
constexpr base::Duration kStopGrace = base::Duration::from_secs(3);

// Numbering starts at 1, so a value-initialised Kind is 0 and matches no message.
enum class Kind : uint32_t { Started = 1, StartFailed, Frame, Rejected, Terminal, Log };
constexpr uint32_t kNoSender = 1, kEos = 2;

// Travels as raw bytes, so both processes need the same layout: eight 4-byte fields and one 8-byte
// field make 40 bytes with no padding. In a Log message, slot holds the length of the target that
// begins the text.
struct Header {
    uint32_t magic = kMagic;
    Kind kind{};
    uint32_t slot = 0;
    uint32_t width = 0;
    uint32_t height = 0;
    int32_t rate_num = 0;
    int32_t rate_den = 1;
    uint32_t flags = 0;  // kNoSender, kEos; the level of a log line
    uint64_t bytes = 0;  // the size of the memfd sent with a frame
};
static_assert(sizeof(Header) == 40);

// camera_capture_helper and set_camera_capture_helper hold this around each use of
// helper_override.
std::mutex& helper_mutex() {
    static std::mutex m;
    return m;
}
std::optional<std::filesystem::path>& helper_override() {
    static std::optional<std::filesystem::path> p;
    return p;
}

// One mapping of a shared memfd; unmapped when the last frame on it goes.
class Mapping {
  public:
    Mapping(void* data, size_t size) : data_(data), size_(size) {}
    Mapping(const Mapping&) = delete;
    Mapping& operator=(const Mapping&) = delete;
    ~Mapping() { ::munmap(data_, size_); }
    uint8_t* data() const { return static_cast<uint8_t*>(data_); }
    size_t size() const { return size_; }
    // Does no bounds check, so the slot must be tested first, as frame does. A word is 0 while the
    // helper may write the slot, and is set to 1 just before the slot's Frame message is sent.
    std::atomic_ref<uint32_t> slot_state(uint32_t slot) const {
        return std::atomic_ref<uint32_t>(reinterpret_cast<uint32_t*>(data_)[slot]);
    }

  private:
    void* data_;
    size_t size_;
};

// The mapping stays valid after fd is closed, so it does not depend on the descriptor's lifetime.
base::Result<std::shared_ptr<Mapping>> map_fd(int fd, size_t size, int prot) {
    void* p = ::mmap(nullptr, size, prot, MAP_SHARED, fd, 0);
    if (p == MAP_FAILED) return std::unexpected(base::Error::from_errno(errno, "mmap failed"));
    return std::make_shared<Mapping>(p, size);
}

// A memfd of `size` bytes that can no longer shrink, grow or be unsealed, so
// a mapping of it stays whole whatever the other side does.
base::Result<base::UniqueFd> sealed_memfd(const char* name, size_t size) {
    base::UniqueFd fd(::memfd_create(name, MFD_CLOEXEC | MFD_ALLOW_SEALING));
    if (!fd) return std::unexpected(base::Error::from_errno(errno, "memfd_create failed"));
    if (::ftruncate(fd.get(), off_t(size)) != 0)
        return std::unexpected(base::Error::from_errno(errno, "ftruncate failed"));
    // Comes after ftruncate, which F_SEAL_GROW would make fail. F_SEAL_WRITE is left out because
    // the helper goes on writing pixels and both sides write the slot words.
    if (::fcntl(fd.get(), F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_SEAL) != 0)
        return std::unexpected(base::Error::from_errno(errno, "sealing the memfd failed"));
    return fd;
}

// A descriptor from the helper is mapped only when it is a memfd sealed
// against shrinking and at least `size` bytes long: reading a page past a
// shrunk end would kill the program.
base::Result<void> check_sealed(int fd, size_t size) {
    // The call fails for a descriptor whose file supports no seals, such as a pipe or a socket, so
    // those are refused here too.
    const int seals = ::fcntl(fd, F_GET_SEALS);
    if (seals < 0 || !(seals & F_SEAL_SHRINK)) return base::fail("memfd is not sealed");
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || uint64_t(st.st_size) < size)
        return base::fail("memfd is smaller than it was said to be");
    return {};
}

base::Result<std::shared_ptr<Mapping>> map_sealed(int fd, size_t size, int prot) {
    // The check must precede the mapping, and its answer stays true afterwards: a shrink seal
    // cannot be taken off again.
    if (auto ok = check_sealed(fd, size); !ok) return std::unexpected(ok.error());
    return map_fd(fd, size, prot);
}

// Sends header and text as one record, so the receiver gets them together or not at all. A
// negative pass_fd sends no descriptor. On false, errno still tells why, and the capture loop uses
// it to tell a full socket from a closed one.
bool send_message(int fd, const Header& h, std::string_view text, int pass_fd, int flags) {
    text = text.substr(0, kMaxText);
    iovec iov[2] = {{const_cast<Header*>(&h), sizeof h},
                    {const_cast<char*>(text.data()), text.size()}};
    msghdr msg{};
    msg.msg_iov = iov;
    msg.msg_iovlen = text.empty() ? 1 : 2;
    // CMSG_FIRSTHDR reads this buffer as a cmsghdr, hence the alignment.
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
    if (pass_fd >= 0) {
        msg.msg_control = control;
        msg.msg_controllen = sizeof control;
        cmsghdr* c = CMSG_FIRSTHDR(&msg);
        c->cmsg_level = SOL_SOCKET;
        c->cmsg_type = SCM_RIGHTS;
        c->cmsg_len = CMSG_LEN(sizeof(int));
        std::memcpy(CMSG_DATA(c), &pass_fd, sizeof(int));
    }
    for (;;) {
        // Without MSG_NOSIGNAL, a send after the other side has closed would raise SIGPIPE and end
        // the process instead of returning false.
        if (::sendmsg(fd, &msg, MSG_NOSIGNAL | flags) >= 0) return true;
        if (errno != EINTR) return false;
    }
}

struct Message {
    Header header;
    std::string text;
    std::vector<base::UniqueFd> fds;
};
enum class Received { Message, Nothing, Closed };

// One message within `wait`; never blocks past it.
Received receive(int fd, base::Duration wait, Message& out) {
    pollfd p{fd, POLLIN, 0};
    // Whole milliseconds, capped at 1000: a wait of 2.5 s can give Nothing after 1 s, and one of
    // 0.9 ms becomes 0, which only looks at what is already queued.
    const int ms = int(std::min<uint64_t>(wait.as_nanos_u64() / 1'000'000, 1000));
    int n;
    do {
        n = ::poll(&p, 1, ms);
    } while (n < 0 && errno == EINTR);
    if (n == 0) return Received::Nothing;
    if (n < 0) return Received::Closed;
    std::array<char, sizeof(Header) + kMaxText> buffer;
    iovec iov{buffer.data(), buffer.size()};
    // Has room for four descriptors although a message carries at most one, so a surplus one is
    // seen and refused by the callers' count. Beyond the room, the kernel sets MSG_CTRUNC.
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int) * 4)];
    msghdr msg{};
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    msg.msg_control = control;
    msg.msg_controllen = sizeof control;
    ssize_t got;
    do {
        // MSG_CMSG_CLOEXEC keeps received descriptors out of programs started later. MSG_DONTWAIT
        // leaves poll as the one place that waits.
        got = ::recvmsg(fd, &msg, MSG_DONTWAIT | MSG_CMSG_CLOEXEC);
    } while (got < 0 && errno == EINTR);
    if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return Received::Nothing;
    // Zero is the end of the stream, as the other end has been closed; other errors are treated
    // the same way.
    if (got <= 0) return Received::Closed;
    // Callers reuse one Message in their loops. Descriptors left from the last one would upset
    // their tests of fds.size().
    out.fds.clear();
    for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c; c = CMSG_NXTHDR(&msg, c)) {
        if (c->cmsg_level != SOL_SOCKET || c->cmsg_type != SCM_RIGHTS) continue;
        const size_t count = (c->cmsg_len - CMSG_LEN(0)) / sizeof(int);
        for (size_t i = 0; i < count; ++i) {
            int passed;
            std::memcpy(&passed, CMSG_DATA(c) + i * sizeof(int), sizeof(int));
            out.fds.emplace_back(passed);
        }
    }
    // A short or cut message is still returned as a Message, with magic 0, so that the caller's
    // magic test rejects it. This comes after the descriptors are collected, so they already have
    // an owner.
    if (size_t(got) < sizeof(Header) || (msg.msg_flags & (MSG_TRUNC | MSG_CTRUNC))) {
        out.header = Header{};
        out.header.magic = 0;
        return Received::Message;
    }
    std::memcpy(&out.header, buffer.data(), sizeof(Header));
    // The text is whatever follows the 40 header bytes: a record of 52 bytes has 12 bytes of text.
    out.text.assign(buffer.data() + sizeof(Header), size_t(got) - sizeof(Header));
    return Received::Message;
}

// The number comes from the other process, so its range is tested before it is cast to a Level.
std::optional<base::log::Level> log_level(uint32_t v) {
    if (v < uint32_t(base::log::Level::Error) || v > uint32_t(base::log::Level::Trace))
        return std::nullopt;
    return base::log::Level(v);
}

// The helper's log lines, written into the program's log as its own, under
// their own target (its first `slot` bytes).
void relog(const Message& m) {
    auto level = log_level(m.header.flags);
    // A target length past the end of the text would make the string_view substr below throw, so
    // such a line is dropped. With slot 4, "glibhello" is logged as "hello" under "glib".
    if (!level || m.header.slot > m.text.size()) return;
    const std::string target = m.text.substr(0, m.header.slot);
    if (base::log::enabled(*level, target))
        base::log::write(*level, target, std::string_view(m.text).substr(m.header.slot));
}

// Ends a helper: the closed socket asks it to stop its pipeline (closing the
// device as a stop does); one that does not end soon is killed. Waits a
// bounded time, on the capture thread only.
class HelperProcess {
  public:
    HelperProcess(base::Child child, base::UniqueFd socket)
        : child_(std::move(child)), socket_(std::move(socket)) {}
    HelperProcess(const HelperProcess&) = delete;
    HelperProcess& operator=(const HelperProcess&) = delete;
    ~HelperProcess() {
        // Must come before the wait: the hang-up is what program_gone sees in the helper's loop,
        // and the helper then returns.
        socket_.reset();
        // Once the exit has been collected the kernel may give the pid to another process, so
        // nothing more is sent to it.
        if (reaped()) return;
        // A stream that is cut, not closed, can leave a PipeWire node serving
        // no one: the helper is given time to stop its pipeline.
        if (!wait_exit(kStopGrace)) {
            VLOG_WARN(kTarget, "camera capture process {} did not stop within {}; killing it",
                      child_.pid(), base::debug_duration(kStopGrace));
            ::kill(child_.pid(), SIGKILL);
            if (!wait_exit(base::Duration::from_secs(2)))
                VLOG_WARN(kTarget, "camera capture process {} did not end when killed",
                          child_.pid());
        }
    }
    pid_t pid() const { return child_.pid(); }
    int socket() const { return socket_.get(); }
    // Only sends the signal; the exit is collected later by end_text or the destructor.
    void kill_now() {
        if (!reaped()) ::kill(child_.pid(), SIGKILL);
    }
    // The exit, once it is there: the socket closes as the process ends, and
    // the kernel makes it a zombie a moment later.
    std::string end_text() {
        // Waits up to 500 ms if no exit is known yet, then falls back to the "closed its socket"
        // wording.
        if (!status_) wait_exit(base::Duration::from_millis(500));
        return status_ ? describe_wait_status(*status_) : std::string("closed its socket");
    }

  private:
    bool reaped() { return status_.has_value(); }
    // Polls waitpid until the exit is collected or the limit passes, and tries at least once even
    // with a zero limit. True means that status_ is set, so later calls return at once.
    bool wait_exit(base::Duration limit) {
        if (status_) return true;
        const base::Instant deadline = base::Instant::now() + limit;
        for (;;) {
            int status = 0;
            const pid_t r = ::waitpid(child_.pid(), &status, WNOHANG);
            if (r == child_.pid()) {
                status_ = status;
                child_.mark_reaped();
                return true;
            }
            if (r < 0 && errno != EINTR) {
                // waitpid can no longer report this child. The -1 counts as ended and is what
                // describe_wait_status words as an exit that could not be read.
                status_ = -1;
                return true;
            }
            const base::Instant now = base::Instant::now();
            if (now >= deadline) return false;
            // A pidfd becomes readable when the process ends, so the poll wakes early; without one
            // the loop sleeps 5 ms between tries.
            if (child_.pidfd() >= 0) {
                pollfd p{child_.pidfd(), POLLIN, 0};
                ::poll(&p, 1, 10);
            } else {
                ::usleep(5000);
            }
        }
    }
    base::Child child_;
    base::UniqueFd socket_;
    // Empty until the exit is collected; -1 if it could not be read.
    std::optional<int> status_;
};

// A slot's frame as the program holds it; the helper may write the slot again
// once the last holder has let go.
struct SlotLease {
    // The lease shares ownership of both mappings, so destroying the source or giving the slot a
    // new memfd does not unmap them under it.
    std::shared_ptr<Mapping> control;
    std::shared_ptr<Mapping> pixels;
    uint32_t slot;
    ~SlotLease() { control->slot_state(slot).store(0, std::memory_order_release); }
};

class ProcessFrameSource final : public CameraFrameSource {
  public:
    ProcessFrameSource(std::unique_ptr<HelperProcess> helper, std::shared_ptr<Mapping> control,
                       std::string target)
        : helper_(std::move(helper)), control_(std::move(control)), target_(std::move(target)) {}

    bool drain_terminal_bus_messages(std::string* fault) override {
        // Reports what pull has queued. A stop reason fills fault only if no terminal message did,
        // and as stopped_ is never cleared, each later call returns true again.
        const bool found = report_camera_terminals(ends_, fault);
        ends_.clear();
        if (stopped_) {
            VLOG_WARN(kTarget, "{}; reconnecting", *stopped_);
            if (fault && fault->empty()) *fault = *stopped_;
            return true;
        }
        return found;
    }

    std::optional<base::Result<CameraFrame>> pull(base::Duration timeout) override {
        // Nothing more is read until drain_terminal_bus_messages has taken the queued ends; after
        // a stop, nothing is read again.
        if (stopped_ || !ends_.empty()) return std::nullopt;
        // Fixed once, so a run of log messages cannot stretch the wait. When it has passed, left
        // is 0 and receive still takes a message that is already queued.
        const base::Instant deadline = base::Instant::now() + timeout;
        Message m;
        for (;;) {
            const base::Duration left = deadline.saturating_duration_since(base::Instant::now());
            switch (receive(helper_->socket(), left, m)) {
                case Received::Nothing:
                    return std::nullopt;
                case Received::Closed:
                    stop(fmt::format("camera capture stopped: capture process {} {}",
                                     helper_->pid(), helper_->end_text()));
                    return std::nullopt;
                case Received::Message:
                    break;
            }
            // Tested before kind, because receive marks short and truncated messages only by the
            // magic.
            if (m.header.magic != kMagic) {
                fail_protocol("an unreadable message");
                return std::nullopt;
            }
            switch (m.header.kind) {
                case Kind::Log:
                    relog(m);
                    continue;
                case Kind::Terminal:
                    ends_.push_back(CameraTerminal{(m.header.flags & kEos) != 0,
                                                   (m.header.flags & kNoSender) != 0, m.text});
                    return std::nullopt;
                case Kind::Rejected:
                    // An error for this one sample: stopped_ stays empty, and the next pull reads
                    // on.
                    return std::unexpected(base::Error(m.text));
                case Kind::Frame:
                    if (auto f = frame(m)) return std::move(*f);
                    return std::nullopt;
                // Started and StartFailed belong to start-up, so here they end the helper just as
                // unknown numbers do.
                default:
                    fail_protocol("a message out of turn");
                    return std::nullopt;
            }
        }
    }

  private:
    void stop(std::string reason) {
        // The first reason is kept, as later ones are usually its consequences.
        if (!stopped_) stopped_ = std::move(reason);
    }
    void fail_protocol(std::string_view what) {
        // A helper that breaks the protocol gets no grace period, unlike one that is closed
        // normally.
        helper_->kill_now();
        stop(fmt::format("camera capture stopped: capture process {} sent {}", helper_->pid(),
                         what));
    }

    std::optional<CameraFrame> frame(Message& m) {
        const Header& h = m.header;
        // The slot is tested before it indexes slots_ or the control words. The side limit keeps
        // the byte count at or below 16384 * 4 * 16384, which is 1 GiB.
        if (h.slot >= CAMERA_PROCESS_SLOTS || h.width == 0 || h.height == 0 || h.width > kMaxSide ||
            h.height > kMaxSide || m.fds.size() > 1) {
            fail_protocol("a malformed frame");
            return std::nullopt;
        }
        // Rows are packed at 4 bytes a pixel: 64 x 48 gives 64 * 4 * 48 = 12288 bytes.
        const size_t bytes = size_t(h.width) * 4 * h.height;
        if (m.fds.size() == 1) {
            // h.bytes is the size of the whole memfd, which the helper rounds up to full pages, so
            // it may exceed the frame but not fall below it.
            if (h.bytes < bytes || h.bytes > (size_t(kMaxSide) * kMaxSide * 4)) {
                fail_protocol("a malformed frame");
                return std::nullopt;
            }
            auto mapped = map_sealed(m.fds[0].get(), h.bytes, PROT_READ);
            if (!mapped) {
                fail_protocol(
                    fmt::format("a frame buffer it cannot share ({})", mapped.error().alternate()));
                return std::nullopt;
            }
            // A descriptor comes only when the slot has a new memfd; later frames in the slot
            // reuse this mapping.
            slots_[h.slot] = std::move(*mapped);
        }
        const auto& pixels = slots_[h.slot];
        // Fails for a slot that never sent a memfd, one whose memfd is too small, or one whose
        // word is not 1. The acquire load pairs with the helper's release store, which makes the
        // pixels written before it visible here.
        if (!pixels || pixels->size() < bytes ||
            control_->slot_state(h.slot).load(std::memory_order_acquire) != 1) {
            fail_protocol("a frame in a slot it does not hold");
            return std::nullopt;
        }
        auto lease = std::make_shared<SlotLease>(SlotLease{control_, pixels, h.slot});
        return CameraFrame{video::SharedBytes(std::move(lease), pixels->data(), bytes), h.width,
                           h.height, Fraction{h.rate_num, h.rate_den}};
    }

    std::unique_ptr<HelperProcess> helper_;
    std::shared_ptr<Mapping> control_;
    std::array<std::shared_ptr<Mapping>, CAMERA_PROCESS_SLOTS> slots_;
    std::vector<CameraTerminal> ends_;
    std::optional<std::string> stopped_;
    std::string target_;
};

// The helper's log lines go to the program over the socket, in order with
// its frames.
class ForwardingSink final : public base::log::Sink {
  public:
    explicit ForwardingSink(int fd) : fd_(fd) {}
    // Debug and Trace lines stop here and do not cross the socket.
    bool enabled(base::log::Level level, std::string_view) const override {
        return base::log::passes(level, base::log::LevelFilter::Info);
    }
    void write(base::log::Level level, std::string_view target, std::string_view message) override {
        Header h;
        h.kind = Kind::Log;
        h.flags = uint32_t(level);
        // Cut before its length goes into slot, so that relog splits the text at the right byte.
        target = target.substr(0, 256);
        h.slot = uint32_t(target.size());
        std::string text;
        text.reserve(target.size() + message.size());
        text.append(target).append(message);
        // Goes as one record, so lines from different threads do not mix. Without MSG_DONTWAIT the
        // send waits while the socket is full.
        send_message(fd_, h, text, -1, 0);
    }

  private:
    int fd_;
};

// GLib's and GStreamer's own messages go the same way, as the program routes
// them into its log.
GLogWriterOutput forward_glib(GLogLevelFlags flags, const GLogField* fields, gsize n_fields,
                              gpointer) {
    base::log::Level level = base::log::Level::Info;
    // Tested from the most severe down, so flags with several level bits take the gravest. Message
    // and info levels stay at Info.
    if (flags & (G_LOG_LEVEL_ERROR | G_LOG_LEVEL_CRITICAL))
        level = base::log::Level::Error;
    else if (flags & G_LOG_LEVEL_WARNING)
        level = base::log::Level::Warn;
    else if (flags & G_LOG_LEVEL_DEBUG)
        level = base::log::Level::Debug;
    std::string domain, message;
    for (gsize i = 0; i < n_fields; ++i) {
        const std::string_view key = fields[i].key;
        // GLib gives length -1 for nul-terminated strings; fields with an explicit length are
        // passed over, since the casts below need the terminator.
        if (fields[i].length >= 0 || !fields[i].value) continue;
        if (key == "GLIB_DOMAIN")
            domain = static_cast<const char*>(fields[i].value);
        else if (key == "MESSAGE")
            message = static_cast<const char*>(fields[i].value);
    }
    const std::string target = domain.empty() ? "glib" : "glib::" + domain;
    if (base::log::enabled(level, target)) base::log::write(level, target, message);
    // Tells GLib that the message is dealt with, so it does not report a failed write.
    return G_LOG_WRITER_HANDLED;
}

bool program_gone(int fd) {
    pollfd p{fd, POLLIN, 0};
    // The zero time-out makes this a glance, not a wait. No event, or a failed poll, counts as the
    // program still being there.
    if (::poll(&p, 1, 0) <= 0) return false;
    return (p.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0;
}

}  // namespace

std::string describe_wait_status(int status) {
    if (status < 0) return "ended (its exit could not be read)";
    if (WIFEXITED(status)) return fmt::format("exited with status {}", WEXITSTATUS(status));
    if (WIFSIGNALED(status)) {
        // Null for a signal without an abbreviation, which then reads as "SIG?".
        const char* abbrev = ::sigabbrev_np(WTERMSIG(status));
        return fmt::format("was killed by signal {} (SIG{})", WTERMSIG(status),
                           abbrev ? abbrev : "?");
    }
    return fmt::format("ended with wait status {}", status);
}

std::filesystem::path camera_capture_helper() {
    {
        std::lock_guard lock(helper_mutex());
        if (helper_override()) return *helper_override();
    }
    std::error_code ec;
    const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    // Without /proc the bare name is returned, which the access test in open_camera_process looks
    // up in the working directory.
    if (ec) return CAMERA_CAPTURE_HELPER;
    return exe.parent_path() / CAMERA_CAPTURE_HELPER;
}

void set_camera_capture_helper(std::filesystem::path helper) {
    std::lock_guard lock(helper_mutex());
    helper_override() = std::move(helper);
}

base::Result<std::unique_ptr<CameraFrameSource>> open_camera_process(
    const std::filesystem::path& helper, const std::string& target, const std::atomic<bool>& cancel,
    const std::optional<std::string>& launch_override) {
    if (cancel.load()) return std::unexpected(camera_startup_cancelled_error(target));
    // Gives an error that names the path and the reason before a socket or process is made.
    if (::access(helper.c_str(), X_OK) != 0) {
        return base::fail(fmt::format("camera capture helper {} cannot be run: {}", helper.string(),
                                      std::strerror(errno)));
    }
    int pair[2];
    if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair) != 0)
        return std::unexpected(base::Error::from_errno(errno, "camera capture socket failed"));
    base::UniqueFd ours(pair[0]), theirs(pair[1]);
    // A fixed argument vector, no shell: the target is one argument whatever it holds.
    base::Command command(helper.string());
    command.args({"--socket-fd", "3", "--parent-pid"})
        .arg(std::to_string(::getpid()))
        .args({"--target"})
        .arg(target)
        .set_stdin(base::Stdio::Null)
        .pass_fd(theirs.get(), kChildSocketFd);
    if (launch_override) command.args({"--launch"}).arg(*launch_override);
    auto child = command.spawn();
    if (!child)
        return std::unexpected(child.error().context("failed to start camera capture process"));
    // The program must drop its copy of the helper's end. While it stayed open, the helper's exit
    // would not close the connection and receive would never return Closed.
    theirs.reset();
    auto process = std::make_unique<HelperProcess>(std::move(*child), std::move(ours));
    VLOG_INFO(kTarget, "camera capture process {} started for {}", process->pid(),
              quoted_target(target));
    Message m;
    for (;;) {
        // Tested once per message or CAMERA_POLL_INTERVAL, so a helper that stays silent cannot
        // hold up a cancel for long.
        if (cancel.load()) {
            process->kill_now();
            return std::unexpected(camera_startup_cancelled_error(target));
        }
        switch (receive(process->socket(), CAMERA_POLL_INTERVAL, m)) {
            case Received::Nothing:
                continue;
            case Received::Closed:
                return base::fail(
                    fmt::format("camera capture stopped: capture process {} for {} {} before "
                                "it started",
                                process->pid(), quoted_target(target), process->end_text()));
            case Received::Message:
                break;
        }
        // Log lines may come before the answer because the helper installs its sink before it
        // opens the camera.
        if (m.header.magic == kMagic && m.header.kind == Kind::Log) {
            relog(m);
            continue;
        }
        if (m.header.magic == kMagic && m.header.kind == Kind::StartFailed) {
            if (m.header.flags & kNoSender) return std::unexpected(base::Error(m.text));
            return base::fail(m.text);
        }
        // Only Started with exactly one descriptor is left as a valid answer; unreadable messages
        // end up here too.
        if (m.header.magic != kMagic || m.header.kind != Kind::Started || m.fds.size() != 1) {
            process->kill_now();
            return base::fail(fmt::format(
                "camera capture process {} for {} sent a message out of turn at start-up",
                process->pid(), quoted_target(target)));
        }
        // Writable, unlike the pixel mappings, because this side sets slot words back to 0.
        auto control = map_sealed(m.fds[0].get(), kControlBytes, PROT_READ | PROT_WRITE);
        if (!control) {
            process->kill_now();
            return std::unexpected(
                control.error().context("camera capture process shares no frame slots"));
        }
        return std::unique_ptr<CameraFrameSource>(
            new ProcessFrameSource(std::move(process), std::move(*control), target));
    }
}

int run_camera_capture_process(int socket_fd, const std::string& target,
                               const std::optional<std::string>& launch_override) {
    // Static because the log keeps a pointer to it, which must stay valid after this function
    // returns.
    static ForwardingSink sink(socket_fd);
    base::log::install(&sink);
    g_log_set_writer_func(forward_glib, nullptr, nullptr);
    // Never raised: the program cancels by killing this process.
    const std::atomic<bool> cancel{false};
    auto source = GstreamerCameraFrameSource::open_target(target, cancel, launch_override);
    if (!source) {
        Header h;
        h.kind = Kind::StartFailed;
        h.flags = camera_error_is_no_sender(source.error()) ? kNoSender : 0;
        const std::string text = h.flags ? source.error().message() : source.error().alternate();
        send_message(socket_fd, h, text, -1, 0);
        // The failure has been reported in the message, so the exit status is 0. The returns of 1
        // below send nothing, and the program reads them from the wait status.
        return 0;
    }
    // A new memfd reads as zeros, so every slot starts out free.
    auto control_fd = sealed_memfd("vantrel-camera-slots", kControlBytes);
    if (!control_fd) return 1;
    auto control = map_fd(control_fd->get(), kControlBytes, PROT_READ | PROT_WRITE);
    if (!control) return 1;
    {
        Header h;
        h.kind = Kind::Started;
        // Must be the first message that is not a log line, or open_camera_process gives up on the
        // helper.
        if (!send_message(socket_fd, h, {}, control_fd->get(), 0)) return 0;
    }
    struct Slot {
        base::UniqueFd fd;
        std::shared_ptr<Mapping> map;
        // True once the program has received this memfd; a frame carries the descriptor only while
        // it is false.
        bool shared = false;
    };
    std::array<Slot, CAMERA_PROCESS_SLOTS> slots;
    auto& src = **source;
    for (;;) {
        if (program_gone(socket_fd)) return 0;
        auto ends = src.take_terminal_bus_messages();
        if (!ends.empty()) {
            for (const auto& e : ends) {
                Header h;
                h.kind = Kind::Terminal;
                h.flags = (e.eos ? kEos : 0) | (e.no_sender ? kNoSender : 0);
                send_message(socket_fd, h, e.detail, -1, 0);
            }
            return 0;
        }
        // Set only by storage, and reset for each sample. If it is still empty after the pull,
        // there is no slot to announce.
        std::optional<uint32_t> chosen;
        auto storage = [&](size_t bytes) -> std::optional<std::span<uint8_t>> {
            for (uint32_t i = 0; i < CAMERA_PROCESS_SLOTS; ++i) {
                if ((*control)->slot_state(i).load(std::memory_order_acquire) != 0) continue;
                Slot& s = slots[i];
                // A slot keeps its memfd while frames fit. A larger frame needs a new one, because
                // the seals forbid growing the old.
                if (!s.map || s.map->size() < bytes) {
                    const size_t page = size_t(::sysconf(_SC_PAGESIZE));
                    // Rounds up to whole pages: with 4096-byte pages, 12288 stays 12288 and 12289
                    // becomes 16384.
                    const size_t size = (bytes + page - 1) / page * page;
                    auto fd = sealed_memfd("vantrel-camera-frame", size);
                    if (!fd) return std::nullopt;
                    auto map = map_fd(fd->get(), size, PROT_READ | PROT_WRITE);
                    if (!map) return std::nullopt;
                    // The slot is changed only after both steps have succeeded, so a failure
                    // leaves its old memfd and mapping usable.
                    s.fd = std::move(*fd);
                    s.map = std::move(*map);
                    s.shared = false;
                }
                chosen = i;
                return std::span<uint8_t>(s.map->data(), s.map->size());
            }
            return std::nullopt;  // the program holds every slot: skip this sample
        };
        auto pulled = src.pull_into(CAMERA_POLL_INTERVAL, storage);
        if (!pulled) continue;
        if (!*pulled) {
            Header h;
            h.kind = Kind::Rejected;
            if (!send_message(socket_fd, h, pulled->error().alternate(), -1, 0)) return 0;
            // The slot needs no release here, as its word is set to 1 only when a frame is about
            // to be sent.
            continue;
        }
        if (!**pulled || !chosen) continue;
        const CameraFrameShape& shape = ***pulled;
        Slot& s = slots[*chosen];
        Header h;
        h.kind = Kind::Frame;
        h.slot = *chosen;
        h.width = shape.width;
        h.height = shape.height;
        h.rate_num = shape.rate.num;
        h.rate_den = shape.rate.den;
        h.bytes = s.map->size();
        (*control)->slot_state(*chosen).store(1, std::memory_order_release);
        // The word is set to 1 before this send because the program refuses a frame whose word is
        // not 1. MSG_DONTWAIT drops the frame when the socket is full instead of stalling capture;
        // shared then stays false, so the next frame in the slot carries the descriptor again.
        if (send_message(socket_fd, h, {}, s.shared ? -1 : s.fd.get(), MSG_DONTWAIT)) {
            s.shared = true;
            continue;
        }
        (*control)->slot_state(*chosen).store(0, std::memory_order_release);
        // A full socket costs one frame and the loop goes on; other errors mean that the program
        // cannot be reached.
        if (errno != EAGAIN && errno != EWOULDBLOCK) return 0;
    }
}

}  // namespace vantrel::media::live::camera
