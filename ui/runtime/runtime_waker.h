#pragma once
// Coalesces wake requests from worker threads into at most one wake tick of the
// update loop: 0 idle, 1 requested, 2 delivered (a tick is in flight). Lock-free
// and allocation-free, so any thread may call wake().

#include <atomic>
#include <cstdint>

namespace vantrel::ui::runtime {

using WakeTarget = void (*)();

class RuntimeWaker {
  public:
    static constexpr uint8_t IDLE = 0;
    static constexpr uint8_t REQUESTED = 1;
    static constexpr uint8_t DELIVERED = 2;

    void wake();
    // The loop's poll: registers its wake target and answers whether one wake
    // tick is to be delivered now.
    bool poll(WakeTarget target);
    // Called when the update has handled the wake tick.
    void rearm();
    // The update's acknowledgement of a delivered wake: true when it moved the
    // state from delivered back to idle.
    bool acknowledge();
    uint8_t state() const { return state_.load(); }

  private:
    std::atomic<uint8_t> state_{IDLE};
    std::atomic<WakeTarget> target_{nullptr};
};

RuntimeWaker& retained_runtime_waker();
void wake_retained_runtime();
// Registers wake_retained_runtime as the process-wide front-end wake (an
// earlier registration is kept), wakes once, and returns the waker to poll.
RuntimeWaker& runtime_wake_stream();

}  // namespace vantrel::ui::runtime
