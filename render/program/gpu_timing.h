#pragma once
// GPU times measured with timestamp queries: the figure of a batch of timed
// passes, the book of read-back slots that hands each batch's figure out once
// and only after the GPU wrote it, and the last present's GPU time the render
// thread hands to the update.

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "base/time.h"

namespace vantrel::render::program {

// The mesh-warp prepass: its GPU time, and one event per submitted prepass.
inline constexpr std::string_view MESH_WARP_PREPASS_GPU_KEY =
    "gpu.program_output_preview.mesh_warp_prepass";
inline constexpr std::string_view MESH_WARP_PREPASS_EVENT_KEY =
    "program_output_preview.mesh_warp_prepass";
inline constexpr std::string_view PRESENT_GPU_KEY = "gpu.iced_present.total";

// Sum over (start, end) tick pairs of (end - start) x `period_ns`. Ticks carry
// `valid_bits` significant bits (1..64), so an end below its start wrapped
// round. A trailing unpaired tick is ignored.
base::Duration timed_pairs_duration(std::span<const uint64_t> ticks, float period_ns,
                                    uint32_t valid_bits);

// A read-back slot's life:
// Free      - its queries were reset on the GPU and nothing was written since;
// Armed     - the batch being recorded writes into it;
// Submitted - recorded; its figure is read once its queries are available;
// Stale     - read; its queries still hold the old values until a reset is recorded;
// Resetting - the reset is recorded; free once the queries read as unavailable.
// A slot goes back to Free only through a reset the GPU has performed, so a
// later batch can never be read from the values of an earlier one.
enum class TimerSlotState : uint8_t { Free, Armed, Submitted, Stale, Resetting };

class TimerSlotBook {
  public:
    // Every slot starts Free: the owner resets all queries before first use.
    explicit TimerSlotBook(size_t slots);

    size_t size() const { return slots_.size(); }
    TimerSlotState state(size_t slot) const { return slots_[slot].state; }
    uint32_t pairs(size_t slot) const { return slots_[slot].pairs; }

    // Free -> Armed; none when no slot is free.
    std::optional<size_t> claim();
    // Armed -> Submitted with the pairs its batch completed; with none (a pass
    // left unfinished) -> Stale, since it may have written a query.
    void submit(size_t slot, uint32_t pairs);
    // The slots whose queries are to be polled now, Submitted ones in the order
    // their batches were submitted.
    std::vector<size_t> to_poll() const;
    // What a poll found: Submitted with its pairs' queries all written -> Stale
    // (true: read its figure now); Resetting with none of its queries written
    // -> Free. Anything else changes nothing.
    bool observe(size_t slot, bool written);
    // Stale -> Resetting: the slots whose reset the caller records now.
    std::vector<size_t> take_stale();

  private:
    struct Slot {
        TimerSlotState state = TimerSlotState::Free;
        uint32_t pairs = 0;
        uint64_t sequence = 0;
    };
    std::vector<Slot> slots_;
    uint64_t next_sequence_ = 0;
};

// The last present's GPU time in nanoseconds, process-wide: the renderer
// publishes (a later present replaces an earlier one), the update takes it and
// leaves 0.
void publish_present_gpu_time(uint64_t nanos);
uint64_t take_present_gpu_time();

}  // namespace vantrel::render::program
