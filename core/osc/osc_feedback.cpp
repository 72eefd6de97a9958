/*
 * Sends the show's state back to one OSC controller as single-message datagrams. On each tick
 * OscFeedback settles the destination, drops holds that have run out, forgets sent values when a
 * refresh is due, then walks a fixed item list and sends what differs from last_sent_.
 * note_received feeds the same maps from the other side: a value the controller sent counts as
 * already shown there, and most items are then held back for a while. next_due tells the caller
 * when time alone makes another tick worthwhile. Time comes in as a parameter throughout.
 */
#include "core/osc/osc_feedback.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>

#include <fmt/format.h>

#include "base/perf/perf.h"
#include "core/app/layer_effects.h"
#include "core/app/tempo_engine.h"
#include "core/osc/osc_packet.h"

namespace vantrel::core::osc {

namespace {

using app::ControlTarget;
using K = ControlTarget::Kind;

// Says whether a move from the controller holds feedback for that item back. Triggers and on/off
// states are not held: if the controller sends 1 to blackout and the show's blackout ends up off,
// the recorded 1 differs from 0 and the next tick corrects the controller at once. Faders and the
// tempo are held, so that a moving control isn't pulled back.
bool suppressible(const FeedbackItem& item) {
    if (!item.target) return true;
    switch (item.target->kind()) {
        case K::ClipSlotTrigger:
        case K::ClipSceneTrigger:
        case K::OutputBlackout:
        case K::OutputFreeze:
        case K::SequenceGo:
            return false;
        default:
            return true;
    }
}

float on(bool b) {
    return b ? 1.0f : 0.0f;
}

}  // namespace

// Builds the address the controller knows, with numbers counted from 1: layer index 3 with opacity
// gives /control/layer/4/opacity. Layer targets are handled first because the switch below names
// none of them.
std::string FeedbackItem::address() const {
    if (!target) return "/tempo";
    const ControlTarget& t = *target;
    if (t.is_layer_target())
        return fmt::format("/control/layer/{}/{}", t.layer().get() + 1,
                           layer_effect_word(t.kind()));
    switch (t.kind()) {
        case K::Crossfader:
            return "/control/crossfader";
        case K::ClipSlotTrigger:
            return fmt::format("/control/clip/{}/{}", t.layer().get() + 1, t.slot() + 1);
        case K::ClipSceneTrigger:
            return fmt::format("/control/scene/{}", t.scene() + 1);
        case K::OutputBlackout:
            return "/control/output/blackout";
        case K::OutputFreeze:
            return "/control/output/freeze";
        case K::OutputBlur:
            return "/control/output/blur";
        case K::OutputBloom:
            return "/control/output/bloom";
        // Takes every kind not named above. current_value has no value for such kinds, so tick
        // doesn't send this address.
        default:
            return "/control/sequence/go";
    }
}

std::string FeedbackDestination::text() const {
    return fmt::format("{}.{}.{}.{}:{}", ip[0], ip[1], ip[2], ip[3], port);
}

std::optional<FeedbackDestination> feedback_destination(const control_inputs::OscSettings& s,
                                                        const std::optional<Ipv4>& last_sender) {
    if (!s.enabled || !s.feedback) return std::nullopt;
    // A typed host wins over whoever sent last and isn't limited to loopback.
    if (s.feedback_host) return FeedbackDestination{*s.feedback_host, s.feedback_port};
    // A datagram's source address is the sender's word alone, and anyone on
    // the network can give another's: feedback answers a last sender only on
    // this machine's loopback, which no other machine can send from. Another
    // device gets feedback at the address typed for it, never at one a
    // datagram named (one forged datagram brought 90 answers every 10 s).
    if (!last_sender || (*last_sender)[0] != 127) return std::nullopt;
    // Only the address is taken from the sender. The port comes from the settings in both cases.
    return FeedbackDestination{*last_sender, s.feedback_port};
}

// The value as it goes on the wire, or nothing if the deck has none for this item, in which case
// tick skips it. The tempo goes out in BPM, layer effects scaled to 0..1, and on/off states as 0
// or 1.
std::optional<float> current_value(const FeedbackItem& item, const FeedbackDeck& deck) {
    if (!item.target) return deck.bpm;
    const ControlTarget& t = *item.target;
    if (t.is_layer_target()) {
        // The item list is built once, so a deck that has since lost layers can still be asked for
        // them.
        if (t.layer().get() >= deck.layers.size()) return std::nullopt;
        const size_t i = app::layer_effect_index(t.kind());
        const auto [min, max] = t.range();
        // Maps the parameter's own range to 0..1: brightness 0 within -1..1 gives (0 + 1) / 2 =
        // 0.5. The clamp holds values outside the range at the ends.
        return std::clamp((deck.layers[t.layer().get()].effects[i] - min) / (max - min), 0.0f,
                          1.0f);
    }
    switch (t.kind()) {
        case K::Crossfader:
            return deck.crossfader;
        case K::ClipSlotTrigger:
            // slot_playing has eight entries, so a higher slot would read past its end. It
            // describes the active scene, and beyond the four scenes that have addresses there is
            // nothing to report.
            if (t.layer().get() >= deck.layers.size() || t.slot() > 7 || deck.active_scene > 3)
                return std::nullopt;
            return on(deck.layers[t.layer().get()].slot_playing[t.slot()]);
        case K::ClipSceneTrigger:
            // A scene change alters two items, the old scene going to 0 and the new one to 1, so
            // both are sent.
            return on(t.scene() == deck.active_scene);
        case K::OutputBlackout:
            return on(deck.blackout);
        case K::OutputFreeze:
            return on(deck.freeze);
        case K::OutputBlur:
            return deck.blur;
        case K::OutputBloom:
            return deck.bloom;
        default:
            return std::nullopt;
    }
}

// current_value indexes effects with layer_effect_index, so an effect added to the table without a
// larger array would read past the end.
static_assert(std::tuple_size_v<decltype(FeedbackLayer::effects)> == app::LAYER_EFFECT_COUNT);

// The order here is the order of sending, so the tempo and the global controls arrive before the
// layers. Four layers give 1 + 5 + 4 + 4 * (12 + 8) = 90 items.
std::vector<FeedbackItem> all_items(size_t layer_count) {
    std::vector<FeedbackItem> out{FeedbackItem::tempo()};
    for (K k : {K::Crossfader, K::OutputBlackout, K::OutputFreeze, K::OutputBlur, K::OutputBloom})
        out.push_back({ControlTarget::plain(k)});
    for (size_t s = 0; s < 4; ++s) out.push_back({ControlTarget::clip_scene_trigger(s)});
    for (size_t l = 0; l < layer_count; ++l) {
        for (const auto& effect : app::LAYER_EFFECTS)
            out.push_back({ControlTarget::layer_target(effect.target, base::LayerIndex(l))});
        for (size_t s = 0; s < 8; ++s)
            out.push_back({ControlTarget::clip_slot_trigger(base::LayerIndex(l), s)});
    }
    return out;
}

std::expected<OscFeedbackSocket, std::error_code> OscFeedbackSocket::open() {
    // Non-blocking, so that a full send buffer can't stall the tick.
    base::UniqueFd fd(::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    if (!fd) return std::unexpected(std::error_code(errno, std::system_category()));
    const int yes = 1;
    sockaddr_in any{};
    any.sin_family = AF_INET;
    // Without SO_BROADCAST the kernel refuses to send to a broadcast address. The error code is
    // built from errno before the descriptor is closed on return, so closing can't overwrite it.
    if (::setsockopt(fd.get(), SOL_SOCKET, SO_BROADCAST, &yes, sizeof yes) != 0 ||
        ::bind(fd.get(), reinterpret_cast<sockaddr*>(&any), sizeof any) != 0)
        return std::unexpected(std::error_code(errno, std::system_category()));
    return OscFeedbackSocket(std::move(fd));
}

OscFeedbackSocket::SendResult OscFeedbackSocket::send(const FeedbackDestination& to,
                                                      std::span<const uint8_t> datagram) const {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(to.port);
    // The four bytes are already in network order and are copied as they are; the port is a host
    // number and needs htons.
    std::memcpy(&addr.sin_addr.s_addr, to.ip.data(), 4);
    if (::sendto(fd_.get(), datagram.data(), datagram.size(), MSG_NOSIGNAL,
                 reinterpret_cast<sockaddr*>(&addr), sizeof addr) >= 0)
        return {Sent::Ok, {}};
    // A full buffer is kept apart from real errors: tick tries again sooner and shows no error
    // text.
    if (errno == EAGAIN || errno == EWOULDBLOCK) return {Sent::WouldBlock, {}};
    return {Sent::Failed, std::error_code(errno, std::system_category())};
}

// Returns whether d is now the destination. A change to another address has to wait one second
// from the last refresh, while losing the destination takes effect at once. With a adopted at 0
// ms, b is refused at 500 ms and accepted at 1000 ms.
bool OscFeedback::adopt_destination(const std::optional<FeedbackDestination>& d,
                                    base::Instant now) {
    if (d == destination_) return true;
    // A time before the last refresh counts as too early, since the difference would mean nothing.
    if (d && last_refresh_ && (now < *last_refresh_ || now - *last_refresh_ < FEEDBACK_ADOPT_GAP))
        return false;
    destination_ = d;
    // The sent values and holds describe the old controller. Cleared, they make the next ticks
    // send the new one everything.
    last_sent_.clear();
    suppressed_.clear();
    last_received_.reset();
    renewed_contact_ = false;
    error_.reset();
    // Adoption counts as a refresh, so both the next change and the periodic refresh are timed
    // from here.
    last_refresh_ = d ? std::optional(now) : std::nullopt;
    return true;
}

void OscFeedback::note_received(const std::optional<FeedbackDestination>& d, base::Instant now,
                                const OscReceivedMessage& m) {
    using namespace clock_message;
    // The result isn't needed: if the change is refused, the message is checked against the
    // destination still in force.
    adopt_destination(d, now);
    if (!destination_ || m.sender != destination_->ip) return;
    // Silence runs from the last message, or from the last refresh if none has come yet. After two
    // seconds of it, any message from the destination marks renewed contact, and tick then sends
    // everything again without waiting out the ten seconds.
    const std::optional<base::Instant> previous = last_received_ ? last_received_ : last_refresh_;
    if (previous && m.received_at >= *previous && m.received_at - *previous >= FEEDBACK_SILENCE)
        renewed_contact_ = true;
    last_received_ = m.received_at;
    FeedbackItem item;
    float value = 0.0f;
    if (const auto* t = std::get_if<Tempo>(&m.message)) {
        // Recorded in the form the deck will hold. A raw value outside the tempo range would
        // differ from the deck's and be sent back.
        value = app::normalized_bpm(t->bpm);
    } else if (const auto* c = std::get_if<Control>(&m.message)) {
        item.target = c->target;
        value = c->value;
    } else {
        return;
    }
    // The controller already shows this value, so it counts as sent. If the deck follows to the
    // same value, nothing goes back.
    last_sent_[item] = value;
    // Every further move overwrites the time, so the 250 ms run from the last one.
    if (suppressible(item)) suppressed_[item] = m.received_at;
}

void OscFeedback::tick(const std::optional<FeedbackDestination>& d, base::Instant now,
                       const FeedbackDeck& deck) {
    // While a new destination waits for its turn, nothing is sent to the old one either.
    if (!adopt_destination(d, now) || !destination_) return;
    // Set again below only if this tick has to stop early.
    retry_at_.reset();
    // Done before the sending loop, so an item whose hold has just ended is compared and sent in
    // this same tick.
    std::erase_if(suppressed_, [&](const auto& e) {
        return now >= e.second && now - e.second >= FEEDBACK_SUPPRESSION;
    });
    if (last_refresh_ && now >= *last_refresh_) {
        const base::Duration since = now - *last_refresh_;
        if (since >= FEEDBACK_ADOPT_GAP && (since >= FEEDBACK_REFRESH || renewed_contact_)) {
            // Forgetting a value makes the loop below send it again. Held items keep theirs: once
            // the hold ends they are compared with what the controller last sent, and stay quiet
            // if the deck agrees.
            std::erase_if(last_sent_,
                          [&](const auto& e) { return !suppressed_.contains(e.first); });
            last_refresh_ = now;
            renewed_contact_ = false;
        }
    }
    if (!socket_) {
        auto opened = OscFeedbackSocket::open();
        if (!opened) {
            error_ =
                fmt::format("Couldn't open a socket to send from: {}", opened.error().message());
            retry_at_ = now + FEEDBACK_RETRY;
            return;
        }
        socket_.emplace(std::move(*opened));
    }
    if (items_.empty()) items_ = all_items(deck.layers.size());
    size_t sent = 0;
    for (const auto& item : items_) {
        if (suppressed_.contains(item)) continue;
        const std::optional<float> value = current_value(item, deck);
        if (!value) continue;
        // Compared with the last value sent, not the last one seen, so slow drift adds up: after
        // 0.25, 0.2505 is skipped and 0.2515 goes out.
        if (const auto it = last_sent_.find(item);
            it != last_sent_.end() && std::fabs(*value - it->second) < 0.001f)
            continue;
        // Checked when another item is ready to go, not after the 32nd send, so an exact 32 asks
        // for no extra tick. The sent values are recorded, so the next tick carries on where this
        // one stopped.
        if (sent == FEEDBACK_DATAGRAMS_PER_TICK) {
            retry_at_ = now;
            return;
        }
        const auto result =
            socket_->send(*destination_, encode_float_message(item.address(), *value));
        switch (result.sent) {
            case OscFeedbackSocket::Sent::Ok:
                // Recorded only once the kernel has taken the datagram; an item that failed still
                // differs and is tried again.
                last_sent_[item] = *value;
                error_.reset();
                ++sent;
                break;
            case OscFeedbackSocket::Sent::WouldBlock:
                retry_at_ = now + FEEDBACK_BLOCKED_RETRY;
                return;
            case OscFeedbackSocket::Sent::Failed:
                base::perf::record_event("osc.feedback.send_error");
                error_ = fmt::format("Couldn't send to {}: {}", destination_->text(),
                                     result.error.message());
                // The tick ends at the first failure, so a destination that can't be reached costs
                // one failed send per tick instead of one per item.
                retry_at_ = now + FEEDBACK_RETRY;
                return;
        }
    }
}

// The earliest time at which a tick has work even if the deck stays the same. A result at or
// before now means at once. Changes of the deck can't be seen from here.
std::optional<base::Instant> OscFeedback::next_due(const std::optional<FeedbackDestination>& d,
                                                   base::Instant now) const {
    (void)now;
    if (!d) return std::nullopt;
    if (d != destination_) {
        if (!last_refresh_) return std::nullopt;
        return *last_refresh_ + FEEDBACK_ADOPT_GAP;
    }
    std::optional<base::Instant> due;
    auto consider = [&](std::optional<base::Instant> t) {
        if (t && (!due || *t < *due)) due = t;
    };
    if (last_refresh_)
        consider(*last_refresh_ + (renewed_contact_ ? FEEDBACK_ADOPT_GAP : FEEDBACK_REFRESH));
    if (!suppressed_.empty()) {
        base::Instant oldest = suppressed_.begin()->second;
        // The map has no order by time, so the hold that ends first has to be searched for.
        for (const auto& e : suppressed_) oldest = std::min(oldest, e.second);
        consider(oldest + FEEDBACK_SUPPRESSION);
    }
    consider(retry_at_);
    return due;
}

// Forgets the controller and all timing, so the next destination is adopted without a wait. The
// item list and the open socket don't depend on the destination and are kept.
void OscFeedback::reset() {
    destination_.reset();
    last_sent_.clear();
    suppressed_.clear();
    last_refresh_.reset();
    last_received_.reset();
    retry_at_.reset();
    renewed_contact_ = false;
    error_.reset();
}

}  // namespace vantrel::core::osc
