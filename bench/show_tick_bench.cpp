// One update-loop tick of the show model for a four-layer deck: the autopilot
// facts and decisions per layer, the tempo pulse, and the wake-up planning of
// the autopilot and the launch schedule. Counts heap allocations per tick, which
// must stay at zero.

// The counting operator new below pairs malloc with free on purpose.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include <benchmark/benchmark.h>

#include <array>
#include <atomic>
#include <cstdlib>
#include <new>

#include "core/app/autopilot.h"
#include "core/app/clip_bank.h"
#include "core/app/deck_model.h"
#include "core/app/launch_schedule.h"
#include "core/app/tempo_engine.h"

namespace {
// Raised by the operator new below and read around the measured loop in BM_ShowTickFourLayers;
// only the difference matters. Deletes leave it alone, so a block allocated and freed within one
// tick still counts. Relaxed order is enough, since no other data depends on it.
std::atomic<uint64_t> g_allocations{0};
}

void* operator new(size_t n) {
    g_allocations.fetch_add(1, std::memory_order_relaxed);
    // malloc may answer a request for zero bytes with null, which would look like a failure here,
    // so one byte is asked for instead.
    if (void* p = std::malloc(n ? n : 1)) return p;
    throw std::bad_alloc();
}
void operator delete(void* p) noexcept {
    std::free(p);
}
void operator delete(void* p, size_t) noexcept {
    std::free(p);
}

namespace {

using namespace vantrel;
using base::Duration;
using base::Instant;
using base::LayerIndex;
using core::app::AppModel;
using core::app::AutopilotAfter;
using core::app::AutopilotClock;
using core::app::AutopilotFacts;
using core::app::AutopilotOrder;
using core::app::ClipCellRef;
using core::app::ClipLaunchMode;
using core::app::ClipScenes;
using core::app::DECK_LAYER_COUNT;
using core::app::LaunchSchedule;
using core::app::PendingLayerTrigger;
using core::app::PendingTriggerKind;
using core::app::SceneIndex;
using core::app::SlotIndex;
using core::app::TempoEngine;

// The state one tick works on, filled once by the constructor so that tick has no setup of its
// own. The facts array belongs to the caller and is overwritten on each tick.
struct Deck {
    AppModel model;
    ClipScenes scenes;
    TempoEngine tempo{Instant::from_offset(Duration::from_secs(100))};
    LaunchSchedule schedule{DECK_LAYER_COUNT};
    core::app::AutopilotRuntime autopilot{DECK_LAYER_COUNT, 1};
    std::array<ClipCellRef, DECK_LAYER_COUNT> loaded{};

    Deck() {
        // Indexed by layer, so the deck may have no more layers than this list has entries.
        const AutopilotAfter afters[] = {AutopilotAfter::Bars4, AutopilotAfter::Bars8,
                                         AutopilotAfter::ClipEnd, AutopilotAfter::Bars32};
        for (size_t i = 0; i < DECK_LAYER_COUNT; ++i) {
            const LayerIndex l(i);
            model.layers[i].autopilot = {AutopilotOrder::Next, afters[i]};
            model.layers[i].clip_launch_mode = ClipLaunchMode::NextBar;
            // Layer 0 has slot 0 loaded, layer 3 slot 3. These must be among the slots filled
            // below, because tick dereferences them unchecked.
            loaded[i] = ClipCellRef{SceneIndex(0), SlotIndex(i)};
            // The paths are too long for a string's built-in buffer in the common standard
            // libraries, so a tick that copied one as a string would show up in the allocation
            // count.
            for (size_t s = 0; s < 8; ++s) {
                scenes.slot_mut(ClipCellRef{SceneIndex(0), SlotIndex(s)})
                    ->set_layer_media_path_and_optional_reference(
                        l,
                        "/home/vj/shows/opening/clips/layer" + std::to_string(i) + "_" +
                            std::to_string(s) + ".mov",
                        std::nullopt);
            }
        }
        // Keeps one trigger waiting, so the schedule has something to plan. It is due at 500 s and
        // the benchmark starts at 100 s, so its time comes after about 24,000 ticks of 16.667 ms.
        schedule.queue_trigger(LayerIndex(3),
                               PendingLayerTrigger{PendingTriggerKind::SequenceCut,
                                                   {},
                                                   core::app::ResolvedCellSourceMedia{"/c.mov"},
                                                   Instant::from_offset(Duration::from_secs(500)),
                                                   ClipCellRef{}});
    }

    // One tick.
    uint64_t tick(Instant now, std::array<AutopilotFacts, DECK_LAYER_COUNT>& facts) {
        // A reference, not a copy: a tempo changed by the update would land in the model and reach
        // the clock made below.
        float& bpm = model.bpm;
        model.beat_pulse = tempo.update(now, bpm);
        // Made after the tempo update, so all layers decide on the same, current beat.
        const AutopilotClock clock = AutopilotClock::from_tempo(tempo, now, bpm);
        uint64_t launches = 0;
        for (size_t i = 0; i < DECK_LAYER_COUNT; ++i) {
            const LayerIndex l(i);
            const auto& layer = model.layers[i];
            const auto* slot = scenes.slot(loaded[i]);
            // The pointer may be null, and what it points to may be empty; the test below checks
            // both in that order.
            const auto* pending = schedule.trigger(l);
            facts[i] = core::app::layer_tick(layer.autopilot, layer.clip_launch_mode,
                                             core::app::autopilot_cell_id(loaded[i], *slot, l),
                                             layer.playing, pending && *pending, false, false,
                                             false, clock);
            // The decision is only counted. No launch is carried out, so each layer keeps its
            // loaded cell from tick to tick.
            launches += autopilot.state(l)->advance_due(facts[i]) ? 1 : 0;
        }
        // Needs the facts of every layer, so it must come after the loop.
        benchmark::DoNotOptimize(autopilot.next_autopilot_deadline(facts));
        benchmark::DoNotOptimize(schedule.next_launch_deadline(tempo.is_paused()));
        benchmark::DoNotOptimize(schedule.pending_scrub_dispatch_deadline());
        return launches;
    }
};

void BM_ShowTickFourLayers(benchmark::State& state) {
    Deck deck;
    std::array<AutopilotFacts, DECK_LAYER_COUNT> facts{};
    // The same instant the deck's tempo engine was made with, so simulated time starts with no
    // gap.
    Instant now = Instant::from_offset(Duration::from_secs(100));
    deck.tick(now, facts);  // warm up
    const uint64_t before = g_allocations.load();
    uint64_t ticks = 0;
    for (auto _ : state) {
        // One frame at 60 Hz, in simulated time: the ticks run back to back without sleeping.
        now += Duration::from_micros(16'667);
        benchmark::DoNotOptimize(deck.tick(now, facts));
        ++ticks;
    }
    // Read before the counter below is stored, as adding that entry may allocate.
    const uint64_t allocs = g_allocations.load() - before;
    state.counters["allocs_per_tick"] =
        ticks ? static_cast<double>(allocs) / static_cast<double>(ticks) : 0.0;
}
BENCHMARK(BM_ShowTickFourLayers);

void BM_ScheduleTime(benchmark::State& state) {
    TempoEngine tempo(Instant::from_offset(Duration::from_secs(100)));
    // Starts 900 s after the engine's own start, which is 1920 beats at 128 BPM, so the
    // calculation works on a long elapsed time.
    Instant now = Instant::from_offset(Duration::from_secs(1000));
    for (auto _ : state) {
        now += Duration::from_micros(16'667);
        benchmark::DoNotOptimize(tempo.schedule_time(now, true, 128.0f));
    }
}
BENCHMARK(BM_ScheduleTime);

}  // namespace
