/*
 * Hands out slots from an array of atomic flags, where true means taken, and reports their use as
 * perf events. Acquiring claims the lowest free flag and returns a lease, whose destructor clears
 * it again. Indexes start at 0 while the keys count from 1, so index 1 is reported as slot 2.
 */
#include "base/perf/native_hap_slots.h"

#include <array>
#include <atomic>

#include "base/perf/native_hap_benchmark.h"
#include "base/perf/perf.h"

namespace vantrel::base::perf {

namespace {
std::array<std::atomic<bool>, NATIVE_HAP_BENCHMARK_SLOTS> g_slots{};

constexpr std::array<std::string_view, 4> ACQUIRED = {
    "video.gstreamer.native_hap.input.slot.1.acquired",
    "video.gstreamer.native_hap.input.slot.2.acquired",
    "video.gstreamer.native_hap.input.slot.3.acquired",
    "video.gstreamer.native_hap.input.slot.4.acquired"};
constexpr std::array<std::string_view, 4> RELEASED = {
    "video.gstreamer.native_hap.input.slot.1.released",
    "video.gstreamer.native_hap.input.slot.2.released",
    "video.gstreamer.native_hap.input.slot.3.released",
    "video.gstreamer.native_hap.input.slot.4.released"};
constexpr std::array<std::string_view, 4> UNIQUE_FRAME = {
    "runtime_sync.native_hap.slot.1.unique_frame", "runtime_sync.native_hap.slot.2.unique_frame",
    "runtime_sync.native_hap.slot.3.unique_frame", "runtime_sync.native_hap.slot.4.unique_frame"};
}  // namespace

// Throws std::out_of_range for an index of 4 or more.
std::string_view native_hap_slot_acquired_key(uint8_t slot) {
    return ACQUIRED.at(slot);
}
std::string_view native_hap_slot_released_key(uint8_t slot) {
    return RELEASED.at(slot);
}

std::optional<NativeHapPerfSlotLease> acquire_native_hap_perf_slot() {
    if (!enabled() && !native_hap_benchmark_configured()) return std::nullopt;
    for (uint8_t i = 0; i < g_slots.size(); ++i) {
        // A failed exchange writes true into `expected`. Without a fresh false on each pass, the
        // next exchange would match a taken slot and lease it twice.
        bool expected = false;
        if (g_slots[i].compare_exchange_strong(expected, true, std::memory_order_acq_rel)) {
            record_event(ACQUIRED[i]);
            return NativeHapPerfSlotLease(i);
        }
    }
    record_event("video.gstreamer.native_hap.input.slot_exhausted");
    return std::nullopt;
}

NativeHapPerfSlotLease::~NativeHapPerfSlotLease() {
    // A lease that was moved from holds no slot, so only the last owner frees it.
    if (!slot_) return;
    // The benchmark hears of the release while the flag is still set, before another decoder can
    // claim the same slot.
    if (auto* c = native_hap_benchmark()) c->release_slot(*slot_);
    g_slots[*slot_].store(false, std::memory_order_release);
    record_event(RELEASED[*slot_]);
}

void record_native_hap_frame_delivery(std::optional<uint8_t> slot, bool unique) {
    if (!slot || *slot >= NATIVE_HAP_BENCHMARK_SLOTS) return;
    if (auto* c = native_hap_benchmark()) {
        if (unique) c->count_unique_frame(*slot);
        return;
    }
    if (unique) record_event(UNIQUE_FRAME[*slot]);
}

}  // namespace vantrel::base::perf
