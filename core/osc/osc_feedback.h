#pragma once
// The feedback sender: the show's state of every /control address and /tempo,
// sent to one controller. Changes only, held back while the controller moves a
// control, refreshed now and then, at most 32 datagrams a tick.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <system_error>
#include <unordered_map>
#include <vector>

#include "base/host_process.h"
#include "base/time.h"
#include "core/control_inputs/control_settings.h"
#include "core/osc/osc_clock.h"

namespace vantrel::core::osc {

inline constexpr size_t FEEDBACK_DATAGRAMS_PER_TICK = 32;
inline constexpr base::Duration FEEDBACK_SUPPRESSION = base::Duration::from_millis(250);
inline constexpr base::Duration FEEDBACK_REFRESH = base::Duration::from_secs(10);
inline constexpr base::Duration FEEDBACK_ADOPT_GAP = base::Duration::from_secs(1);
inline constexpr base::Duration FEEDBACK_SILENCE = base::Duration::from_secs(2);
inline constexpr base::Duration FEEDBACK_RETRY = base::Duration::from_secs(1);
inline constexpr base::Duration FEEDBACK_BLOCKED_RETRY = base::Duration::from_millis(50);

// A target, or the tempo when empty.
struct FeedbackItem {
    std::optional<app::ControlTarget> target;
    static FeedbackItem tempo() { return {}; }
    std::string address() const;
    bool operator==(const FeedbackItem&) const = default;
};
struct FeedbackItemHash {
    size_t operator()(const FeedbackItem& i) const { return i.target ? i.target->hash() : 0x7e3d; }
};

struct FeedbackDestination {
    Ipv4 ip{};
    uint16_t port = 0;
    bool operator==(const FeedbackDestination&) const = default;
    std::string text() const;  // 10.0.0.5:9001
};

// Only with OSC and feedback on: the typed host, else the last sender.
std::optional<FeedbackDestination> feedback_destination(const control_inputs::OscSettings& settings,
                                                        const std::optional<Ipv4>& last_sender);

// What the deck shows, in plain values; the caller fills it from the model.
struct FeedbackLayer {
    // Each layer target's parameter as the deck holds it, in ControlTarget order.
    std::array<float, 12> effects{};
    // Whether the cell of each slot in the active scene plays on this layer.
    std::array<bool, 8> slot_playing{};
};
struct FeedbackDeck {
    float bpm = 120.0f;
    float crossfader = 0.0f;
    std::vector<FeedbackLayer> layers;
    size_t active_scene = 0;
    bool blackout = false;
    bool freeze = false;
    float blur = 0.0f;
    float bloom = 0.0f;
};

std::optional<float> current_value(const FeedbackItem& item, const FeedbackDeck& deck);
// The tempo, the crossfader, the output items, the four scenes, then per layer
// its twelve effects and eight slots.
std::vector<FeedbackItem> all_items(size_t layer_count);

// UDP on 0.0.0.0 port 0, non-blocking, broadcast allowed.
class OscFeedbackSocket {
  public:
    static std::expected<OscFeedbackSocket, std::error_code> open();
    enum class Sent : uint8_t { Ok, WouldBlock, Failed };
    struct SendResult {
        Sent sent;
        std::error_code error;
    };
    SendResult send(const FeedbackDestination& to, std::span<const uint8_t> datagram) const;

  private:
    explicit OscFeedbackSocket(base::UniqueFd fd) : fd_(std::move(fd)) {}
    base::UniqueFd fd_;
};

class OscFeedback {
  public:
    bool adopt_destination(const std::optional<FeedbackDestination>& destination,
                           base::Instant now);
    void note_received(const std::optional<FeedbackDestination>& destination, base::Instant now,
                       const OscReceivedMessage& message);
    void tick(const std::optional<FeedbackDestination>& destination, base::Instant now,
              const FeedbackDeck& deck);
    std::optional<base::Instant> next_due(const std::optional<FeedbackDestination>& destination,
                                          base::Instant now) const;
    void reset();

    const std::optional<std::string>& error_text() const { return error_; }
    const std::optional<FeedbackDestination>& destination() const { return destination_; }

  private:
    std::optional<std::string> error_;
    std::vector<FeedbackItem> items_;
    std::optional<base::Instant> last_refresh_;
    std::optional<base::Instant> last_received_;
    std::optional<base::Instant> retry_at_;
    std::optional<FeedbackDestination> destination_;
    std::unordered_map<FeedbackItem, float, FeedbackItemHash> last_sent_;
    std::unordered_map<FeedbackItem, base::Instant, FeedbackItemHash> suppressed_;
    std::optional<OscFeedbackSocket> socket_;
    bool renewed_contact_ = false;
};

}  // namespace vantrel::core::osc
