/*
 * Holds one process-wide callback in an atomic pointer, which registration fills at most once and
 * a wake request then calls.
 */
#include "base/runtime_wake.h"

#include <atomic>

namespace vantrel::base::runtime_wake {

namespace {
std::atomic<WakeFn> g_frontend_wake{nullptr};
}

void register_wake(WakeFn fn) {
    WakeFn expected = nullptr;
    // A null fn leaves the pointer alone but still runs a function already held.
    if (fn) {
        g_frontend_wake.compare_exchange_strong(expected, fn, std::memory_order_acq_rel);
    }
    if (WakeFn held = g_frontend_wake.load(std::memory_order_acquire)) held();
}

void wake() {
    if (WakeFn f = g_frontend_wake.load(std::memory_order_acquire)) f();
}

bool is_registered() {
    return g_frontend_wake.load(std::memory_order_acquire) != nullptr;
}

}  // namespace vantrel::base::runtime_wake
