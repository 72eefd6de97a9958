#pragma once
// The state behind Preferences > Control: OSC and audio-input settings in
// force, the running receiver and capture (behind interfaces, so the shell
// builds without sockets or ALSA), the typed drafts and the device list.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/time.h"
#include "core/control_inputs/control_settings.h"
#include "core/midi/runtime_policy.h"
#include "core/osc/osc_address.h"
#include "core/osc/osc_feedback.h"
#include "media/audio/analysis.h"
#include "media/audio/input.h"

namespace vantrel::ui::runtime {

namespace ci = core::control_inputs;

// A stopped worker's join handle; the next worker joins it before it opens
// the port or the device. Dropping it detaches.
using WorkerJoinHandle = std::shared_ptr<void>;

template <class Settings>
struct ListenerStart {
    Settings settings;
    WorkerJoinHandle previous;
};

struct OscBound {
    std::string local_address;
    std::optional<ci::Ipv4Address> lan_address;
    bool operator==(const OscBound&) const = default;
};

// The running OSC receiver.
class OscReceiverRuntime {
  public:
    virtual ~OscReceiverRuntime() = default;
    // Sets the stop flag, drops the queue's receiving end and gives the thread's handle.
    virtual WorkerJoinHandle stop() = 0;
    // The start-up report without waiting: none yet, the bind or the failure text.
    virtual std::optional<std::variant<OscBound, std::string>> try_take_startup() = 0;
    // This tick's messages, at most 128 and coalesced.
    virtual std::vector<core::osc::OscReceivedMessage> drain() { return {}; }
    // Scaled to the target's range and through this receiver's own press latch.
    virtual std::optional<core::midi::MidiMappedEvent> control_event(
        const core::app::ControlTarget&, float, size_t) {
        return std::nullopt;
    }
};

// The running audio capture.
class AudioCaptureRuntime {
  public:
    virtual ~AudioCaptureRuntime() = default;
    virtual void set_gain(float gain) = 0;
    virtual WorkerJoinHandle into_worker() = 0;
    // The start-up failure text, once, when the capture reported one.
    virtual std::optional<std::string> take_startup_failure() { return std::nullopt; }
    // What this tick finds: the newest frame and whether the device went away.
    virtual media::audio::AudioTickObservation observe() { return {.running = true}; }
    virtual uint64_t take_contention_drops() { return 0; }
    virtual bool device_lost() const { return false; }
    // The envelope the looks read, lock-free; none before a capture exists.
    virtual std::optional<media::audio::AudioEnvelopeLevel> envelope_level() const {
        return std::nullopt;
    }
};

struct ControlInputStarters {
    std::function<std::unique_ptr<OscReceiverRuntime>(ListenerStart<ci::OscSettings>)> start_osc;
    std::function<std::unique_ptr<AudioCaptureRuntime>(ListenerStart<ci::AudioInputSettings>)>
        start_audio;
};

struct OscPhase {
    enum class Kind : uint8_t { Off, Starting, Listening, Failed };
    Kind kind = Kind::Off;
    OscBound bound;     // Listening
    std::string error;  // Failed
    bool operator==(const OscPhase&) const = default;
};

struct AudioDeviceList {
    enum class Kind : uint8_t { Listing, Listed, Failed };
    Kind kind = Kind::Listing;
    std::vector<ci::AudioInputDevice> devices;
    std::string error;
    bool operator==(const AudioDeviceList&) const = default;
};

struct AudioDeviceChoice {
    std::string label;
    std::optional<ci::AudioInputDevice> device;
    bool operator==(const AudioDeviceChoice&) const = default;
};

enum class FeedbackRejection : uint8_t { Host, Port };

struct FeedbackHostParse {
    enum class Kind : uint8_t { Blank, Address, Invalid };
    Kind kind = Kind::Blank;
    ci::Ipv4Address address{};
};

// The first five ASCII digits of the text, all else dropped.
std::string osc_port_input_text(std::string_view text);
// 1 to 65535; one leading plus tolerated, leading zeros accepted.
std::optional<uint16_t> parse_osc_port(std::string_view text);
FeedbackHostParse parse_osc_feedback_host(std::string_view text);
float audio_gain_from_slider(float position);
AudioDeviceChoice selected_audio_device_choice(const ci::AudioInputSettings& audio,
                                               const AudioDeviceList& list);

class ControlInputsState {
  public:
    static ControlInputsState from_settings(ci::OscSettings osc, ci::AudioInputSettings audio,
                                            ControlInputStarters starters);

    bool restart_osc();
    bool restart_audio();

    void reset_drafts();
    void edit_osc_port(std::string_view text);
    void edit_osc_feedback_port(std::string_view text);
    void edit_osc_feedback_host(std::string_view text);
    bool apply_typed_osc_port();
    bool apply_typed_osc_feedback_target();

    void set_osc_enabled(bool on) { osc_.enabled = on; }
    void toggle_osc_network() { osc_.network = !osc_.network; }
    void enable_osc_feedback() { osc_.feedback = true; }
    void disable_osc_feedback();
    void toggle_audio() { audio_.enabled = !audio_.enabled; }
    bool select_audio_device(const AudioDeviceChoice& choice);
    void set_audio_gain(float gain);

    uint64_t begin_device_listing();
    void devices_listed(uint64_t generation,
                        std::variant<std::vector<ci::AudioInputDevice>, std::string> result);

    // Settles the receiver's start-up report; true when it failed (the OSC
    // status becomes Error).
    bool settle_osc_startup();
    // The feedback destination: only with OSC and feedback on; the fixed host or the last sender.
    std::optional<core::osc::FeedbackDestination> osc_feedback_destination() const;
    void note_osc_sender(ci::Ipv4Address sender) { last_osc_sender_ = sender; }
    const std::optional<ci::Ipv4Address>& last_osc_sender() const { return last_osc_sender_; }

    // This tick's OSC messages (none without a receiver).
    std::vector<core::osc::OscReceivedMessage> drain_osc();
    // The last sender becomes the one of the last control message; each
    // message goes to the feedback sender with the destination computed once.
    void note_osc_received(const std::vector<core::osc::OscReceivedMessage>& messages);
    std::optional<core::midi::MidiMappedEvent> osc_control_event(const core::app::ControlTarget& t,
                                                                 float value, size_t layer_count);
    void tick_osc_feedback(base::Instant now, const core::osc::FeedbackDeck& deck);
    std::optional<base::Instant> osc_feedback_deadline(base::Instant now) const;
    const core::osc::OscFeedback& feedback() const { return feedback_; }

    // Settles the capture's start-up report; true when it failed (the capture
    // is dropped and its text kept).
    bool settle_audio_startup();
    // One tick's audio work: the newest frame, device loss and staleness.
    media::audio::AudioTickState tick_audio(const media::audio::AudioTickState& before,
                                            base::Instant now);
    const std::optional<base::Instant>& last_audio_analysis_at() const {
        return last_audio_analysis_at_;
    }
    // A capture runs and its device went away.
    bool audio_device_lost() const { return capture_ && capture_->device_lost(); }
    std::optional<media::audio::AudioEnvelopeLevel> audio_envelope_level() const {
        return capture_ ? capture_->envelope_level() : std::nullopt;
    }

    const ci::OscSettings& osc() const { return osc_; }
    const ci::AudioInputSettings& audio() const { return audio_; }
    const OscPhase& phase() const { return phase_; }
    bool has_receiver() const { return receiver_ != nullptr; }
    bool has_capture() const { return capture_ != nullptr; }
    const std::string& osc_port_input() const { return osc_port_input_; }
    bool osc_port_rejected() const { return osc_port_rejected_; }
    const std::string& osc_feedback_host_input() const { return osc_feedback_host_input_; }
    const std::string& osc_feedback_port_input() const { return osc_feedback_port_input_; }
    std::optional<FeedbackRejection> osc_feedback_rejection() const {
        return osc_feedback_rejection_;
    }
    const AudioDeviceList& device_list() const { return device_list_; }
    uint64_t device_list_generation() const { return device_list_generation_; }
    uint64_t feedback_resets() const { return feedback_resets_; }
    const std::optional<std::string>& audio_failure() const { return audio_failure_; }
    bool has_pending_osc_worker() const { return pending_osc_worker_ != nullptr; }
    bool has_pending_audio_worker() const { return pending_audio_worker_ != nullptr; }

  private:
    void reset_feedback();

    ci::OscSettings osc_;
    ci::AudioInputSettings audio_;
    ControlInputStarters starters_;
    std::unique_ptr<OscReceiverRuntime> receiver_;
    WorkerJoinHandle pending_osc_worker_;
    OscPhase phase_;
    std::string osc_port_input_;
    bool osc_port_rejected_ = false;
    std::string osc_feedback_host_input_;
    std::string osc_feedback_port_input_;
    std::optional<FeedbackRejection> osc_feedback_rejection_;
    std::optional<ci::Ipv4Address> last_osc_sender_;
    // Every reset of the feedback sender is counted.
    uint64_t feedback_resets_ = 0;
    core::osc::OscFeedback feedback_;
    std::unique_ptr<AudioCaptureRuntime> capture_;
    WorkerJoinHandle pending_audio_worker_;
    std::optional<std::string> audio_failure_;
    std::optional<base::Instant> last_audio_analysis_at_;
    AudioDeviceList device_list_;
    uint64_t device_list_generation_ = 0;
};

}  // namespace vantrel::ui::runtime
