#pragma once
// The device nodes that come and go while a show runs: a camera's video node,
// the sound card's sequencer and MIDI nodes. The kernel makes and removes them
// under /dev as devices are plugged in, drivers load or a card goes; one kept
// thread waits for that on inotify and wakes the loop, so that the camera list
// and the MIDI reconnect run when something changed instead of every 2 s.

#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>

#include "base/error.h"
#include "base/named_thread.h"
#include "base/unique_fd.h"

namespace vantrel::ui::runtime {

class DeviceNodeWatch {
  public:
    struct Changes {
        bool video = false;  // a /dev/video* node came or went
        bool sound = false;  // /dev/snd or a node in it came or went
        bool operator==(const Changes&) const = default;
    };

    // Watches `root` (the program's is /dev) and calls `wake` from its thread
    // after each change. An error when inotify cannot watch it: the callers
    // then keep looking on their timers.
    static base::Result<std::unique_ptr<DeviceNodeWatch>> start(std::filesystem::path root,
                                                                std::function<void()> wake);
    DeviceNodeWatch(const DeviceNodeWatch&) = delete;
    DeviceNodeWatch& operator=(const DeviceNodeWatch&) = delete;
    // Stops the thread (it waits on nothing else) and joins it.
    ~DeviceNodeWatch();

    // What changed since the last call; main thread.
    Changes take_changes();
    // Whether the sequencer's node exists: without it no MIDI connect can
    // succeed, and the node's arrival is a change of its own.
    bool sequencer_present() const { return sequencer_present_.load(); }

  private:
    DeviceNodeWatch(std::filesystem::path root, std::function<void()> wake, base::UniqueFd inotify,
                    base::UniqueFd stop);
    void run();
    void watch_sound_folder();
    void note(Changes c);

    std::filesystem::path root_;
    std::function<void()> wake_;
    base::UniqueFd inotify_;
    base::UniqueFd stop_;
    int root_watch_ = -1;
    int sound_watch_ = -1;
    std::atomic<bool> sequencer_present_{false};
    std::mutex mutex_;
    Changes changes_;
    base::NamedThread<void> thread_;
};

}  // namespace vantrel::ui::runtime
