/*
 * Keeps the OSC and audio settings, the drafts typed for them, and the receiver and capture that
 * run on them. Changing a setting does not restart anything: the caller follows up with
 * restart_osc() or restart_audio(), which stop the old runtime and hand its worker to the next
 * one. Start-up results arrive later and are collected by polling the settle methods, which drop a
 * runtime that failed. Per tick, received OSC messages choose the feedback destination, and audio
 * observations are classified against the time of the last analysis.
 */
#include "ui/runtime/control_inputs.h"

#include <cmath>

#include <fmt/format.h>

#include "base/perf/perf.h"
#include "base/text_checks.h"

namespace vantrel::ui::runtime {

// Limits length, not value: "port 99999" becomes "99999", which parse_osc_port() then refuses
// because it does not fit 16 bits.
std::string osc_port_input_text(std::string_view text) {
    std::string digits;
    for (char c : text) {
        if (c >= '0' && c <= '9') digits.push_back(c);
        if (digits.size() == 5) break;
    }
    return digits;
}

std::optional<uint16_t> parse_osc_port(std::string_view text) {
    auto port = base::text::parse_unsigned<uint16_t>(text);
    // An empty optional does not equal 0, so text that failed to parse skips this test and is
    // returned as nullopt below.
    if (port == uint16_t{0}) return std::nullopt;
    return port;
}

FeedbackHostParse parse_osc_feedback_host(std::string_view text) {
    constexpr std::string_view SPACE = " \t\r\n\f\v";
    const auto first = text.find_first_not_of(SPACE);
    if (first == std::string_view::npos) return {FeedbackHostParse::Kind::Blank, {}};
    text = text.substr(first, text.find_last_not_of(SPACE) - first + 1);
    const auto addr = ci::parse_ipv4(text);
    if (!addr || *addr == ci::Ipv4Address{0, 0, 0, 0})
        return {FeedbackHostParse::Kind::Invalid, {}};
    return {FeedbackHostParse::Kind::Address, *addr};
}

float audio_gain_from_slider(float position) {
    return 0.1f * std::pow(320.0f, position);
}

AudioDeviceChoice selected_audio_device_choice(const ci::AudioInputSettings& audio,
                                               const AudioDeviceList& list) {
    if (!audio.device) return {"System default", std::nullopt};
    // Only a finished listing can show that the device is missing; while listing, or after a
    // failed one, the plain name is shown. Devices are matched by id, so a changed name does not
    // matter.
    if (list.kind == AudioDeviceList::Kind::Listed) {
        bool listed = false;
        for (const auto& d : list.devices) listed = listed || d.id == audio.device->id;
        if (!listed) return {fmt::format("{} (not found)", audio.device->name), audio.device};
    }
    return {audio.device->name, audio.device};
}

ControlInputsState ControlInputsState::from_settings(ci::OscSettings osc,
                                                     ci::AudioInputSettings audio,
                                                     ControlInputStarters starters) {
    ControlInputsState s;
    s.osc_ = osc;
    s.audio_ = std::move(audio);
    s.starters_ = std::move(starters);
    s.reset_drafts();
    // Starting is only announced here; no receiver exists until restart_osc() is called.
    s.phase_.kind = osc.enabled ? OscPhase::Kind::Starting : OscPhase::Kind::Off;
    return s;
}

bool ControlInputsState::restart_osc() {
    // Without a receiver, a handle left by an earlier stop is kept. Turning OSC off stores the
    // handle and returns; turning it on again later finds no receiver and still passes that handle
    // to the new start.
    if (auto receiver = std::move(receiver_)) pending_osc_worker_ = receiver->stop();
    reset_feedback();
    last_osc_sender_.reset();
    if (!osc_.enabled) {
        phase_ = {};
        return false;
    }
    phase_ = OscPhase{};
    phase_.kind = OscPhase::Kind::Starting;
    receiver_ = starters_.start_osc({osc_, std::move(pending_osc_worker_)});
    pending_osc_worker_.reset();
    return true;
}

bool ControlInputsState::restart_audio() {
    // Same handover as for OSC: a worker stopped while audio is off waits here for the next
    // enabled start.
    if (auto capture = std::move(capture_)) pending_audio_worker_ = capture->into_worker();
    audio_failure_.reset();
    last_audio_analysis_at_.reset();
    if (!audio_.enabled) return false;
    capture_ = starters_.start_audio({audio_, std::move(pending_audio_worker_)});
    pending_audio_worker_.reset();
    return true;
}

void ControlInputsState::reset_drafts() {
    osc_port_input_ = fmt::format("{}", osc_.port);
    osc_port_rejected_ = false;
    osc_feedback_host_input_ =
        osc_.feedback_host ? ci::ipv4_text(*osc_.feedback_host) : std::string();
    osc_feedback_port_input_ = fmt::format("{}", osc_.feedback_port);
    osc_feedback_rejection_.reset();
}

void ControlInputsState::edit_osc_port(std::string_view text) {
    osc_port_input_ = osc_port_input_text(text);
    osc_port_rejected_ = false;
}

void ControlInputsState::edit_osc_feedback_port(std::string_view text) {
    osc_feedback_port_input_ = osc_port_input_text(text);
    osc_feedback_rejection_.reset();
}

void ControlInputsState::edit_osc_feedback_host(std::string_view text) {
    osc_feedback_host_input_ = std::string(text);
    osc_feedback_rejection_.reset();
}

// A rejected draft leaves both the typed text and the port in force unchanged.
bool ControlInputsState::apply_typed_osc_port() {
    const auto port = parse_osc_port(osc_port_input_);
    osc_port_rejected_ = !port;
    if (port) osc_.port = *port;
    return port.has_value();
}

bool ControlInputsState::apply_typed_osc_feedback_target() {
    // Both drafts are parsed before anything is stored, so a bad port cannot leave a new host half
    // applied. If both are bad, the host is the one reported.
    const auto host = parse_osc_feedback_host(osc_feedback_host_input_);
    const auto port = parse_osc_port(osc_feedback_port_input_);
    if (host.kind == FeedbackHostParse::Kind::Invalid) {
        osc_feedback_rejection_ = FeedbackRejection::Host;
        return false;
    }
    if (!port) {
        osc_feedback_rejection_ = FeedbackRejection::Port;
        return false;
    }
    osc_feedback_rejection_.reset();
    // A blank host is valid and means no fixed address, which leaves feedback to follow the last
    // sender.
    const std::optional<ci::Ipv4Address> fixed =
        host.kind == FeedbackHostParse::Kind::Address ? std::optional(host.address) : std::nullopt;
    // Applying an unchanged target keeps the feedback sender's state instead of resetting it.
    if (fixed != osc_.feedback_host || *port != osc_.feedback_port) {
        osc_.feedback_host = fixed;
        osc_.feedback_port = *port;
        reset_feedback();
    }
    return true;
}

void ControlInputsState::disable_osc_feedback() {
    osc_.feedback = false;
    reset_feedback();
}

bool ControlInputsState::select_audio_device(const AudioDeviceChoice& choice) {
    if (choice.device == audio_.device) return false;
    audio_.device = choice.device;
    return true;
}

// Reaches a running capture directly, so a gain change needs no restart; the stored value serves
// the next start.
void ControlInputsState::set_audio_gain(float gain) {
    if (capture_) capture_->set_gain(gain);
    audio_.gain = gain;
}

uint64_t ControlInputsState::begin_device_listing() {
    ++device_list_generation_;
    device_list_ = {};
    return device_list_generation_;
}

void ControlInputsState::devices_listed(
    uint64_t generation, std::variant<std::vector<ci::AudioInputDevice>, std::string> result) {
    // Only the latest request counts: if listings 1 and 2 are both under way, the result for 1 is
    // dropped whenever it arrives.
    if (generation != device_list_generation_) return;
    if (auto* devices = std::get_if<0>(&result))
        device_list_ = {AudioDeviceList::Kind::Listed, std::move(*devices), {}};
    else
        device_list_ = {AudioDeviceList::Kind::Failed, {}, std::get<1>(std::move(result))};
}

bool ControlInputsState::settle_osc_startup() {
    if (!receiver_) return false;
    auto report = receiver_->try_take_startup();
    if (!report) return false;
    // Field by field: GCC 12 at -O3 misreads a braced temporary here.
    if (auto* bound = std::get_if<OscBound>(&*report)) {
        phase_.kind = OscPhase::Kind::Listening;
        phase_.bound = std::move(*bound);
        phase_.error.clear();
        return false;
    }
    phase_.kind = OscPhase::Kind::Failed;
    phase_.bound = OscBound{};
    phase_.error = std::move(std::get<std::string>(*report));
    // Once this is gone, later calls return false at the top, so a failure is reported once. The
    // phase keeps the error text.
    receiver_.reset();
    return true;
}

std::optional<core::osc::FeedbackDestination> ControlInputsState::osc_feedback_destination() const {
    return core::osc::feedback_destination(osc_, last_osc_sender_);
}

void ControlInputsState::reset_feedback() {
    ++feedback_resets_;
    feedback_.reset();
}

std::vector<core::osc::OscReceivedMessage> ControlInputsState::drain_osc() {
    return receiver_ ? receiver_->drain() : std::vector<core::osc::OscReceivedMessage>{};
}

void ControlInputsState::note_osc_received(
    const std::vector<core::osc::OscReceivedMessage>& messages) {
    if (messages.empty()) return;
    // Feedback follows only a sender that moved a control: a clock message is
    // small and its source may be forged, and answering each new one with a
    // full refresh would turn the show into a reflector. And only one on this
    // machine (feedback_destination answers no other): a datagram naming
    // another device, forged or not, cannot take the feedback away from the
    // controller that is still sending here.
    for (const auto& m : messages)
        if (std::holds_alternative<core::osc::clock_message::Control>(m.message) &&
            m.sender[0] == 127)
            last_osc_sender_ = m.sender;
    // Computed after the loop, so the whole batch, including messages ahead of the last control
    // message, is noted against the updated sender.
    const auto destination = osc_feedback_destination();
    for (const auto& m : messages) feedback_.note_received(destination, m.received_at, m);
}

std::optional<core::midi::MidiMappedEvent> ControlInputsState::osc_control_event(
    const core::app::ControlTarget& target, float value, size_t layer_count) {
    // NaN and infinity are stopped here, before the receiver scales the value to the target's
    // range.
    if (!receiver_ || !std::isfinite(value)) return std::nullopt;
    return receiver_->control_event(target, value, layer_count);
}

void ControlInputsState::tick_osc_feedback(base::Instant now, const core::osc::FeedbackDeck& deck) {
    feedback_.tick(osc_feedback_destination(), now, deck);
}

std::optional<base::Instant> ControlInputsState::osc_feedback_deadline(base::Instant now) const {
    const auto destination = osc_feedback_destination();
    // Without a destination there is nothing to send, so no deadline is given.
    if (!destination) return std::nullopt;
    return feedback_.next_due(destination, now);
}

bool ControlInputsState::settle_audio_startup() {
    if (!capture_) return false;
    auto failure = capture_->take_startup_failure();
    if (!failure) return false;
    audio_failure_ = std::move(*failure);
    // The worker has ended; its handle goes with the capture.
    capture_.reset();
    last_audio_analysis_at_.reset();
    return true;
}

media::audio::AudioTickState ControlInputsState::tick_audio(
    const media::audio::AudioTickState& before, base::Instant now) {
    media::audio::AudioTickObservation seen;
    uint64_t drops = 0;
    if (capture_) {
        seen = capture_->observe();
        // Having a capture is what counts as running, whatever observe() filled in.
        seen.running = true;
        drops = capture_->take_contention_drops();
    }
    media::audio::AudioTickState from = before;
    // The time kept here replaces the caller's, so the reset done by restart_audio() holds even if
    // before still carries an older time.
    from.last_analysis_at = last_audio_analysis_at_;
    auto after = media::audio::classify_audio_input_tick(from, seen, now);
    if (seen.running && !seen.device_lost && seen.frame)
        base::perf::record_event("audio.input.analysis_frame");
    if (drops > 0) base::perf::record_event_count("audio.input.handoff_contention_drop", drops);
    // Stored for the next tick, which measures from it.
    last_audio_analysis_at_ = after.last_analysis_at;
    return after;
}

}  // namespace vantrel::ui::runtime
