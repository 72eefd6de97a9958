// One tick's MIDI: 256 raw messages decoded and queued (as the sequencer's
// input threads do), then drained through the learn table and the latch
// into actions (as the tick does). Pads on a Launchpad layout and one fader.

#include <benchmark/benchmark.h>

#include <array>
#include <vector>

#include "core/midi/controller_layouts.h"
#include "core/midi/queue_policy.h"
#include "core/midi/runtime_policy.h"

namespace midi = vantrel::core::midi;

namespace {

std::vector<std::array<uint8_t, 3>> one_tick_of_wire(size_t pads_per_tick) {
    std::vector<std::array<uint8_t, 3>> wire;
    for (size_t i = 0; i < midi::MIDI_DRAIN_PER_TICK; ++i) {
        if (i < pads_per_tick) {
            const uint8_t note = midi::pad_note(vantrel::core::app::ControllerModel::LaunchpadX,
                                                (i / 2) % 4, (i / 8) % 8);
            wire.push_back({static_cast<uint8_t>(i % 2 ? 0x80 : 0x90), note, 100});
        } else {
            wire.push_back({0xB0, 1, static_cast<uint8_t>(i % 128)});
        }
    }
    return wire;
}

void BM_MidiTickDecodeQueueDrainAction(benchmark::State& state) {
    const auto wire = one_tick_of_wire(static_cast<size_t>(state.range(0)));
    midi::MidiMappings mappings;
    mappings.replace_with_bindings(
        midi::controller_layout_bindings(vantrel::core::app::ControllerModel::LaunchpadX));
    mappings.bind(vantrel::core::app::ControlTarget::crossfader(), midi::MidiBinding::cc(0, 1));
    midi::TriggerState triggers;
    midi::SharedMidiQueue queue;
    std::vector<midi::MidiMessage> taken;
    taken.reserve(midi::MIDI_DRAIN_PER_TICK);
    size_t actions = 0;
    for (auto _ : state) {
        for (const auto& bytes : wire) queue.accept(bytes);
        taken.clear();
        while (taken.size() < midi::MIDI_DRAIN_PER_TICK) {
            auto m = queue.pop();
            if (!m) break;
            taken.push_back(*m);
        }
        auto out = midi::process_midi_messages_from_iter(taken, mappings, 4, triggers);
        actions += out.actions.size();
        benchmark::DoNotOptimize(out);
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) *
                            static_cast<int64_t>(midi::MIDI_DRAIN_PER_TICK));
    state.counters["actions_per_tick"] =
        static_cast<double>(actions) / static_cast<double>(state.iterations());
}
// 0: a fader sweep only; 256: pads only; between: both.
BENCHMARK(BM_MidiTickDecodeQueueDrainAction)->Arg(0)->Arg(64)->Arg(256);

// The input side alone against a full queue: every push scans for what to
// coalesce and, when full, for what to evict.
void BM_MidiQueuePushIntoAFullQueue(benchmark::State& state) {
    midi::BoundedMidiEventQueue q;
    for (size_t i = 0; i < midi::MIDI_QUEUE_CAPACITY; ++i)
        q.push_drop_oldest(midi::MidiMessage::note_off(0, static_cast<uint8_t>(i % 128), 0));
    uint8_t n = 0;
    for (auto _ : state) {
        q.push_drop_oldest(midi::MidiMessage::note_on(0, n++ & 0x7F, 100));
        benchmark::DoNotOptimize(q);
    }
}
BENCHMARK(BM_MidiQueuePushIntoAFullQueue);

}  // namespace
