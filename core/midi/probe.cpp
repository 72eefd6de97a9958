/*
 * Runs slow MIDI device work on detached threads and hands the result back through a shared slot.
 * A spawn function returns a pending handle at once; the worker stores its outcome in the slot,
 * marks itself gone and calls the wake callback. The owner then polls `state` and collects the
 * outcome with `take`, neither of which waits for the lock. Without a sequencer no thread starts
 * and the handle is finished from the beginning.
 */
#include "core/midi/probe.h"

#include <pthread.h>

#include <functional>
#include <mutex>
#include <system_error>
#include <thread>

#include "base/log.h"

namespace vantrel::core::midi {

namespace {
constexpr std::string_view PROBE_LOG_TARGET = "vantrel_core::midi::probe";
}

// Shared by the worker and the handle, with the mutex guarding both fields. An empty outcome with
// `sender_dropped` set means the job failed or its outcome was already taken.
struct PendingMidiProbe::Slot {
    std::mutex mutex;
    std::optional<MidiProbeOutcome> outcome;
    bool sender_dropped = false;
};

// No other thread has the slot yet, so it is filled without the lock. The wake callback is not
// involved.
PendingMidiProbe PendingMidiProbe::finished(MidiProbeOutcome outcome) {
    auto slot = std::make_shared<Slot>();
    slot->outcome = std::move(outcome);
    slot->sender_dropped = true;
    return PendingMidiProbe(std::move(slot));
}

// A lock held by the worker reads as Pending, so the caller never blocks and asks again later. The
// outcome is tested first because a successful job sets `sender_dropped` too.
PendingMidiProbe::State PendingMidiProbe::state() const {
    std::unique_lock lock(slot_->mutex, std::try_to_lock);
    if (!lock.owns_lock()) return State::Pending;
    if (slot_->outcome) return State::Finished;
    return slot_->sender_dropped ? State::Ended : State::Pending;
}

// Empties the slot, so an outcome is handed out once. None can also mean that the lock was busy;
// `state` tells whether the job has ended.
std::optional<MidiProbeOutcome> PendingMidiProbe::take() {
    std::unique_lock lock(slot_->mutex, std::try_to_lock);
    if (!lock.owns_lock()) return std::nullopt;
    return std::exchange(slot_->outcome, std::nullopt);
}

namespace {

// Closes the channel, then wakes the main thread, also while a failing job
// unwinds, so one update cycle always follows the end of a probe.
struct Completion {
    // Shared ownership keeps the slot valid for the worker even if the handle is destroyed first.
    std::shared_ptr<PendingMidiProbe::Slot> slot;
    MidiWake wake;
    void send(MidiProbeOutcome outcome) {
        std::lock_guard lock(slot->mutex);
        slot->outcome = std::move(outcome);
    }
    ~Completion() {
        {
            // The lock is released before the wake, so a thread that polls right away does not
            // find it held by this destructor.
            std::lock_guard lock(slot->mutex);
            slot->sender_dropped = true;
        }
        if (wake) wake();
    }
};

}  // namespace

std::expected<PendingMidiProbe, std::string> spawn_connect(std::shared_ptr<MidiSequencer> sequencer,
                                                           RetiredPorts retired, MidiWake wake) {
    if (!sequencer) {
        // Nothing was opened without device access, so nothing is retired.
        return PendingMidiProbe::finished(
            {MidiProbeOutcome::Connect{std::optional<MidiDevices>()}});
    }
    auto slot = std::make_shared<PendingMidiProbe::Slot>();
    // Held through a shared pointer so that the ports outlive a failed thread start. Moved into
    // the lambda, they would be closed on the calling thread when it is destroyed.
    auto retired_ptr = std::make_shared<RetiredPorts>(std::move(retired));
    try {
        std::thread worker([slot, sequencer, retired_ptr, wake] {
            pthread_setname_np(pthread_self(), "midi-probe");
            // Declared outside the inner try, so a failure is logged before the destructor closes
            // the slot and wakes the main thread.
            Completion done{slot, wake};
            try {
                // Close the old ports first: the old output sends its release.
                retired_ptr->output.reset();
                retired_ptr->controller.reset();
                done.send({MidiProbeOutcome::Connect{sequencer->open_devices(wake)}});
            } catch (const std::exception& e) {
                VLOG_WARN(PROBE_LOG_TARGET, "MIDI probe failed: {}", e.what());
            }
        });
        // Nothing joins the worker; its captured pointers keep the slot and the sequencer alive
        // until it ends.
        worker.detach();
    } catch (const std::system_error& e) {
        VLOG_WARN(PROBE_LOG_TARGET, "MIDI probe could not start: {}", e.what());
        if (retired_ptr->output || retired_ptr->controller)
            VLOG_WARN(PROBE_LOG_TARGET, "MIDI ports left open: their probe could not start: {}",
                      e.what());
        // Leaking keeps the main thread from closing ports itself.
        new std::shared_ptr<RetiredPorts>(retired_ptr);
        // The job never ran, so no wake follows; the returned error is the caller's only notice.
        return std::unexpected(std::string(e.what()));
    }
    return PendingMidiProbe(std::move(slot));
}

std::expected<PendingMidiProbe, std::string> spawn_presence(
    std::shared_ptr<MidiSequencer> sequencer, MidiPresenceQuery query, MidiWake wake) {
    // Without a sequencer, presence is reported as true straight away.
    if (!sequencer) return PendingMidiProbe::finished({MidiProbeOutcome::Presence{true}});
    auto slot = std::make_shared<PendingMidiProbe::Slot>();
    try {
        // The query is moved into the worker, which therefore does not depend on the caller's
        // copy.
        std::thread worker([slot, sequencer, query = std::move(query), wake] {
            pthread_setname_np(pthread_self(), "midi-probe");
            Completion done{slot, wake};
            try {
                done.send({MidiProbeOutcome::Presence{sequencer->check_presence(query)}});
            } catch (const std::exception& e) {
                // No outcome is stored after a failure, so the handle reports Ended and not an
                // absent device.
                VLOG_WARN(PROBE_LOG_TARGET, "MIDI probe failed: {}", e.what());
            }
        });
        worker.detach();
    } catch (const std::system_error& e) {
        VLOG_WARN(PROBE_LOG_TARGET, "MIDI probe could not start: {}", e.what());
        return std::unexpected(std::string(e.what()));
    }
    return PendingMidiProbe(std::move(slot));
}

}  // namespace vantrel::core::midi
