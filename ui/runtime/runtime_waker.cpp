/*
 * Moves one atomic state from idle to requested in wake, on to delivered in poll, and back to idle
 * in rearm or acknowledge. Each step is a compare-exchange, so a call that finds another state
 * leaves it alone.
 */
#include "ui/runtime/runtime_waker.h"

#include "base/runtime_wake.h"

namespace vantrel::ui::runtime {

void RuntimeWaker::wake() {
    uint8_t expected = IDLE;
    if (!state_.compare_exchange_strong(expected, REQUESTED)) return;  // coalesced
    if (WakeTarget target = target_.load()) target();
}

bool RuntimeWaker::poll(WakeTarget target) {
    // Stored before the state is tried, so a wake that found no target is still picked up here.
    target_.store(target);
    uint8_t expected = REQUESTED;
    return state_.compare_exchange_strong(expected, DELIVERED);
}

void RuntimeWaker::rearm() {
    uint8_t expected = DELIVERED;
    state_.compare_exchange_strong(expected, IDLE);
}

bool RuntimeWaker::acknowledge() {
    uint8_t expected = DELIVERED;
    return state_.compare_exchange_strong(expected, IDLE);
}

RuntimeWaker& retained_runtime_waker() {
    static RuntimeWaker waker;
    return waker;
}

void wake_retained_runtime() {
    retained_runtime_waker().wake();
}

RuntimeWaker& runtime_wake_stream() {
    // register_wake keeps an earlier registration and calls the stored
    // function once: the initial wake.
    base::runtime_wake::register_wake(&wake_retained_runtime);
    return retained_runtime_waker();
}

}  // namespace vantrel::ui::runtime
