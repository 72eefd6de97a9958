#pragma once
// A MIDI device layer for the runtime tests: ports the test names, a queue it
// plays into, and an output that records what the controller was sent. The
// real sequencer is tested in tests/device.

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/midi/devices.h"

namespace vantrel::ui::runtime::testing {

class TestMidiSequencer final : public core::midi::MidiSequencer {
  public:
    struct Sent {
        std::mutex mutex;
        std::vector<core::midi::ControllerMessage> messages;
        std::vector<core::midi::ControllerMessage> take() {
            std::lock_guard lock(mutex);
            return std::exchange(messages, {});
        }
    };

    explicit TestMidiSequencer(std::vector<core::midi::MidiPortIdentity> ports)
        : ports_(std::move(ports)) {}

    void set_ports(std::vector<core::midi::MidiPortIdentity> ports) {
        std::lock_guard lock(mutex_);
        ports_ = std::move(ports);
    }
    // Every connect from now on fails with this text, as one with no sequencer does.
    void fail_connects(std::string why) {
        std::lock_guard lock(mutex_);
        failure_ = std::move(why);
    }
    // The queue of the last connect; the test plays the controller into it.
    std::shared_ptr<core::midi::SharedMidiQueue> queue() {
        std::lock_guard lock(mutex_);
        return queue_;
    }
    const std::shared_ptr<Sent>& sent() const { return sent_; }
    int connects() {
        std::lock_guard lock(mutex_);
        return connects_;
    }

    std::expected<std::optional<core::midi::MidiDevices>, std::string> open_devices(
        core::midi::SharedMidiQueue::Wake wake) override {
        std::lock_guard lock(mutex_);
        ++connects_;
        if (!failure_.empty()) return std::unexpected(failure_);
        if (ports_.empty()) return std::optional<core::midi::MidiDevices>();
        queue_ = std::make_shared<core::midi::SharedMidiQueue>(std::move(wake));
        core::midi::MidiDevices d;
        d.controller = std::make_unique<core::midi::MidiController>(queue_);
        for (const auto& p : ports_) d.controller->add(nullptr, p);
        d.model = core::midi::detect_any_controller_model(d.controller->port_names());
        if (d.model) {
            d.output = std::make_unique<core::midi::ControllerOutput>(
                std::make_unique<Output>(sent_), *d.model,
                core::midi::MidiPortIdentity{"200:0", "vantrel-out-1-0:vantrel-out 200:0"});
            if (auto enter = core::midi::enter_sysex(*d.model)) d.output->send_all({*enter});
        }
        return std::optional(std::move(d));
    }

    std::expected<bool, std::string> check_presence(
        const core::midi::MidiPresenceQuery& q) override {
        std::lock_guard lock(mutex_);
        ++presence_checks_;
        return core::midi::midi_presence_unchanged(q, ports_);
    }
    int presence_checks() {
        std::lock_guard lock(mutex_);
        return presence_checks_;
    }

    // A port watch the test drives: its state, and news of a change.
    struct Watch {
        std::atomic<core::midi::MidiPortWatch::State> state{
            core::midi::MidiPortWatch::State::Starting};
        std::atomic<uint64_t> generation{0};
        void begin() {
            state = core::midi::MidiPortWatch::State::Watching;
            ++generation;
        }
        void news() { ++generation; }
    };
    // From now on the runtimes built on this layer get a watch; the test holds it.
    std::shared_ptr<Watch> offer_watch() {
        watch_ = std::make_shared<Watch>();
        return watch_;
    }
    std::unique_ptr<core::midi::MidiPortWatch> watch_ports(std::function<void()>) override {
        if (!watch_) return nullptr;
        return std::make_unique<WatchView>(watch_);
    }

  private:
    struct Output final : core::midi::MidiOutputConnection {
        explicit Output(std::shared_ptr<Sent> s) : sent(std::move(s)) {}
        std::expected<void, std::string> send(std::span<const uint8_t> m) override {
            std::lock_guard lock(sent->mutex);
            sent->messages.emplace_back(m.begin(), m.end());
            return {};
        }
        std::shared_ptr<Sent> sent;
    };

    struct WatchView final : core::midi::MidiPortWatch {
        explicit WatchView(std::shared_ptr<Watch> w) : watch(std::move(w)) {}
        State state() const override { return watch->state.load(); }
        uint64_t generation() const override { return watch->generation.load(); }
        std::shared_ptr<Watch> watch;
    };

    std::shared_ptr<Watch> watch_;
    std::mutex mutex_;
    int presence_checks_ = 0;
    std::vector<core::midi::MidiPortIdentity> ports_;
    std::shared_ptr<core::midi::SharedMidiQueue> queue_;
    std::shared_ptr<Sent> sent_ = std::make_shared<Sent>();
    int connects_ = 0;
    std::string failure_;
};

}  // namespace vantrel::ui::runtime::testing
