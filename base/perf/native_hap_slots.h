#pragma once
// The four numbered perf slots of native-HAP decoders: a decoder holding one
// carries the slot number in its per-decoder keys, and the benchmark tells its
// four workers apart by it.

#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>

namespace vantrel::base::perf {

class PerfRuntime;

// Owned by one decoder; frees its slot when it ends.
class NativeHapPerfSlotLease {
  public:
    NativeHapPerfSlotLease(NativeHapPerfSlotLease&& o) noexcept
        : slot_(std::exchange(o.slot_, std::nullopt)) {}
    NativeHapPerfSlotLease& operator=(NativeHapPerfSlotLease&&) = delete;
    NativeHapPerfSlotLease(const NativeHapPerfSlotLease&) = delete;
    ~NativeHapPerfSlotLease();
    uint8_t slot() const { return *slot_; }

  private:
    friend std::optional<NativeHapPerfSlotLease> acquire_native_hap_perf_slot();
    explicit NativeHapPerfSlotLease(uint8_t slot) : slot_(slot) {}
    std::optional<uint8_t> slot_;
};

// The first free slot, only while perf logging is on or a benchmark is
// configured; nothing when all four are taken.
std::optional<NativeHapPerfSlotLease> acquire_native_hap_perf_slot();

// One frame a layer showed from a slot's decoder.
void record_native_hap_frame_delivery(std::optional<uint8_t> slot, bool unique);

// "video.gstreamer.native_hap.input.slot.N.<suffix>" for the lease events.
std::string_view native_hap_slot_acquired_key(uint8_t slot);
std::string_view native_hap_slot_released_key(uint8_t slot);

}  // namespace vantrel::base::perf
