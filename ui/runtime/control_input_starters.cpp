/*
 * Adapts the OSC clock and the audio input to the runtime interfaces and builds the starters that
 * create them. A stopped runtime gives up its worker as a type-erased handle, and the next start
 * casts that handle back and passes the worker on to its successor. The casts are unchecked, so a
 * starter must be given only handles that came from its own kind of runtime.
 */
#include "ui/runtime/control_input_starters.h"

#include <thread>
#include <utility>

#include "core/osc/osc_clock.h"
#include "media/audio/input.h"

namespace vantrel::ui::runtime {

namespace {

namespace osc = core::osc;

class OscClockRuntime final : public OscReceiverRuntime {
  public:
    explicit OscClockRuntime(std::unique_ptr<osc::OscClock> clock) : clock_(std::move(clock)) {}
    // Dropped without stop(): the clock joins its thread, which ends within one
    // receive timeout.
    WorkerJoinHandle stop() override { return clock_->stop(); }
    std::optional<std::variant<OscBound, std::string>> try_take_startup() override {
        auto report = clock_->take_startup();
        if (!report) return std::nullopt;
        if (auto* failure = std::get_if<std::string>(&*report))
            return std::variant<OscBound, std::string>(std::move(*failure));
        const auto& bound = std::get<osc::OscBound>(*report);
        return std::variant<OscBound, std::string>(
            OscBound{bound.local_address_text(), bound.lan_address});
    }
    std::vector<osc::OscReceivedMessage> drain() override { return clock_->drain(); }
    std::optional<core::midi::MidiMappedEvent> control_event(const core::app::ControlTarget& target,
                                                             float value,
                                                             size_t layer_count) override {
        return clock_->control_event(target, value, layer_count);
    }

  private:
    std::unique_ptr<osc::OscClock> clock_;
};

// A stopped capture worker waiting for its successor; detached when none comes.
struct AudioWorker {
    // Empty once a successor has taken the thread over.
    std::optional<std::thread> thread;
    ~AudioWorker() {
        // Destroying a std::thread that is still joinable terminates the program, so a worker
        // nobody took over is let go here.
        if (thread && thread->joinable()) thread->detach();
    }
};

class AudioInputRuntime final : public AudioCaptureRuntime {
  public:
    explicit AudioInputRuntime(media::audio::AudioInput input) : input_(std::move(input)) {}
    void set_gain(float gain) override { input_.set_gain(gain); }
    WorkerJoinHandle into_worker() override {
        auto worker = std::make_shared<AudioWorker>();
        // This moves out of input_, so the runtime should not be used afterwards; restart_audio()
        // destroys it straight after this call.
        worker->thread = std::move(input_).into_worker();
        return worker;
    }
    std::optional<std::string> take_startup_failure() override {
        return input_.take_startup_failure();
    }
    media::audio::AudioTickObservation observe() override {
        media::audio::AudioTickObservation seen;
        seen.running = true;
        seen.frame = input_.drain_latest();
        seen.device_lost = input_.device_lost();
        return seen;
    }
    uint64_t take_contention_drops() override { return input_.take_handoff_contention_drops(); }
    bool device_lost() const override { return input_.device_lost(); }
    std::optional<media::audio::AudioEnvelopeLevel> envelope_level() const override {
        return input_.envelope_level();
    }

  private:
    media::audio::AudioInput input_;
};

}  // namespace

ControlInputStarters real_control_input_starters() {
    return {
        [](ListenerStart<ci::OscSettings> start) -> std::unique_ptr<OscReceiverRuntime> {
            // On a first start there is no previous worker; casting a null handle gives null,
            // which is passed on as it is.
            auto previous = std::static_pointer_cast<osc::OscWorker>(std::move(start.previous));
            return std::make_unique<OscClockRuntime>(osc::OscClock::start(
                start.settings.port, start.settings.network, std::move(previous)));
        },
        [](ListenerStart<ci::AudioInputSettings> start) -> std::unique_ptr<AudioCaptureRuntime> {
            std::optional<std::thread> previous;
            // Taking the thread out and leaving nullopt means the AudioWorker finds nothing to
            // detach when its last handle goes. With no earlier worker the cast gives null and
            // previous stays empty.
            if (auto worker = std::static_pointer_cast<AudioWorker>(std::move(start.previous)))
                previous = std::exchange(worker->thread, std::nullopt);
            return std::make_unique<AudioInputRuntime>(media::audio::AudioInput::start(
                start.settings.device, start.settings.gain, std::move(previous)));
        }};
}

}  // namespace vantrel::ui::runtime
