/*
 * Waits on inotify in a thread of its own, sorts the events into video and sound changes, and
 * wakes the owner. start() sets up the descriptors and watches before the thread exists; from then
 * on run() reads events, refreshes the sound folder's watch and the sequencer flag, and calls
 * note(). The pending changes are shared under the mutex until take_changes() empties them, and
 * the flag is atomic. The destructor signals the eventfd and joins.
 */
#include "ui/runtime/device_nodes.h"

#include <fmt/format.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <string_view>

#include "base/log.h"

namespace vantrel::ui::runtime {

namespace {

constexpr const char* LOG_TARGET = "vantrel_ui::ui::device_nodes";
constexpr uint32_t NODE_EVENTS = IN_CREATE | IN_DELETE | IN_MOVED_TO | IN_MOVED_FROM;

bool starts_with(std::string_view s, std::string_view prefix) {
    return s.substr(0, prefix.size()) == prefix;
}

}  // namespace

base::Result<std::unique_ptr<DeviceNodeWatch>> DeviceNodeWatch::start(std::filesystem::path root,
                                                                      std::function<void()> wake) {
    base::UniqueFd inotify(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
    if (!inotify)
        return base::fail(fmt::format("inotify could not start: {}", std::strerror(errno)));
    base::UniqueFd stop(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC));
    if (!stop) return base::fail(fmt::format("no event descriptor: {}", std::strerror(errno)));
    // The constructor is private, so make_unique cannot call it. On a later error return the
    // destructor finds no joinable thread and only closes the descriptors.
    std::unique_ptr<DeviceNodeWatch> watch(
        new DeviceNodeWatch(root, std::move(wake), std::move(inotify), std::move(stop)));
    watch->root_watch_ = ::inotify_add_watch(watch->inotify_.get(), root.c_str(), NODE_EVENTS);
    if (watch->root_watch_ < 0)
        return base::fail(
            fmt::format("{} cannot be watched: {}", root.string(), std::strerror(errno)));
    // The folder is watched before the sequencer is looked for, so a node
    // made in between is a change rather than lost.
    watch->watch_sound_folder();
    // Started last: `sound_watch_` has no lock and belongs to the thread from here on. The raw
    // pointer holds because the destructor joins before the members go.
    auto thread = base::spawn_named("vantrel-device-nodes", [w = watch.get()] { w->run(); });
    if (!thread) return std::unexpected(thread.error());
    watch->thread_ = std::move(*thread);
    return watch;
}

DeviceNodeWatch::DeviceNodeWatch(std::filesystem::path root, std::function<void()> wake,
                                 base::UniqueFd inotify, base::UniqueFd stop)
    : root_(std::move(root)),
      wake_(std::move(wake)),
      inotify_(std::move(inotify)),
      stop_(std::move(stop)) {}

DeviceNodeWatch::~DeviceNodeWatch() {
    const uint64_t one = 1;
    if (thread_.joinable() && ::write(stop_.get(), &one, sizeof one) != sizeof one)
        VLOG_WARN(LOG_TARGET, "the device-node watch could not be told to stop: {}",
                  std::strerror(errno));
    if (thread_.joinable()) (void)thread_.join();
}

// A missing folder leaves the watch at -1, so the next sound change tries again; an existing watch
// is kept.
void DeviceNodeWatch::watch_sound_folder() {
    if (sound_watch_ < 0) {
        sound_watch_ =
            ::inotify_add_watch(inotify_.get(), (root_ / "snd").c_str(), NODE_EVENTS | IN_ONLYDIR);
    }
    sequencer_present_.store(::access((root_ / "snd" / "seq").c_str(), F_OK) == 0);
}

void DeviceNodeWatch::note(Changes c) {
    {
        std::lock_guard lock(mutex_);
        changes_.video |= c.video;
        changes_.sound |= c.sound;
    }
    // Called after the lock is released, so the callback may itself call take_changes().
    if (wake_) wake_();
}

DeviceNodeWatch::Changes DeviceNodeWatch::take_changes() {
    std::lock_guard lock(mutex_);
    return std::exchange(changes_, Changes{});
}

void DeviceNodeWatch::run() {
    alignas(inotify_event) std::array<char, 4096> buffer{};
    std::array<pollfd, 2> fds{pollfd{inotify_.get(), POLLIN, 0}, pollfd{stop_.get(), POLLIN, 0}};
    for (;;) {
        if (::poll(fds.data(), fds.size(), -1) < 0) {
            if (errno == EINTR) continue;
            VLOG_WARN(LOG_TARGET, "the device-node watch stopped: {}", std::strerror(errno));
            return;
        }
        // Looked at before the events, so a steady stream of them cannot delay the stop.
        if (fds[1].revents) return;
        const ssize_t n = ::read(inotify_.get(), buffer.data(), buffer.size());
        if (n <= 0) continue;
        Changes seen;
        for (ssize_t at = 0; at < n;) {
            const auto* e = reinterpret_cast<const inotify_event*>(buffer.data() + at);
            // Records vary in length: a 16-byte header with a `len` of 16 moves on by 32 bytes.
            at += ssize_t(sizeof(inotify_event) + e->len);
            const std::string_view name = e->len ? std::string_view(e->name) : std::string_view();
            // Must come before the watch comparisons: an overflow event carries wd -1, which would
            // match an unset `sound_watch_` and report sound alone. Events were lost, so both
            // kinds are reported.
            if (e->mask & IN_Q_OVERFLOW) {
                seen.video = seen.sound = true;
            } else if (e->wd == sound_watch_) {
                // The kernel has dropped this watch, and -1 lets the folder be watched anew when
                // it returns.
                if (e->mask & IN_IGNORED) sound_watch_ = -1;  // the folder went
                seen.sound = true;
            } else if (e->wd == root_watch_) {
                if (starts_with(name, "video")) seen.video = true;
                if (name == "snd") seen.sound = true;
            }
        }
        // Done before note(), so whoever is woken already reads the new sequencer flag.
        if (seen.sound) watch_sound_folder();
        if (seen.video || seen.sound) note(seen);
    }
}

}  // namespace vantrel::ui::runtime
