#pragma once
// The control window's queue of settings writes: one write at a time, off the
// user-interface thread, only the latest value of each group, with a status per
// group for the notices and for the clean exit.

#include <array>
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <variant>

#include "core/settings/app_settings.h"

namespace vantrel::core::settings {

enum class SettingsGroup { Control, Keymap, DockHeight, MediaPrepFormat };
inline constexpr size_t SETTINGS_GROUP_COUNT = 4;

inline constexpr std::string_view SETTINGS_WORKER_STOPPED =
    "the settings save worker stopped unexpectedly";

class SettingsSaveStatus {
  public:
    struct Idle {
        bool operator==(const Idle&) const = default;
    };
    struct Saving {
        bool operator==(const Saving&) const = default;
    };
    struct Saved {
        bool operator==(const Saved&) const = default;
    };
    struct Failed {
        std::string error;
        bool operator==(const Failed&) const = default;
    };
    using Value = std::variant<Idle, Saving, Saved, Failed>;

    SettingsSaveStatus() = default;
    SettingsSaveStatus(Value v) : value_(std::move(v)) {}

    const Value& value() const { return value_; }
    bool is_saving() const { return std::holds_alternative<Saving>(value_); }
    bool is_saved() const { return std::holds_alternative<Saved>(value_); }
    bool is_failed() const { return std::holds_alternative<Failed>(value_); }
    std::optional<std::string> message() const;
    bool can_retry() const { return is_failed(); }
    bool operator==(const SettingsSaveStatus&) const = default;

  private:
    Value value_ = Idle{};
};

struct SettingsSlot {
    SettingsSaveStatus status;
    std::optional<SettingsUpdate> latest;
    uint64_t generation = 0;
};

struct SettingsFlight {
    uint64_t generation = 0;
    SettingsGroup group = SettingsGroup::Control;
};

struct SettingsWrite {
    uint64_t generation = 0;
    SettingsUpdate update;

    using Writer = std::function<base::Result<AppSettings>(SettingsUpdate)>;
    // Nothing on success, else the error's outermost message.
    std::optional<std::string> run() const;
    std::optional<std::string> run_with(const Writer& writer) const;
};

class SettingsSaveRuntime {
  public:
    void request(SettingsGroup group, SettingsUpdate update);
    void request_control(const OscSettings& osc, const AudioInputSettings& audio);
    void request_keymap(SavedKeymap keymap);
    void request_dock_height(uint16_t height);
    void request_media_prep_format(base::MediaPrepFormat format);
    void retry(SettingsGroup group);

    std::optional<SettingsWrite> start_next();
    // `error` is the failure text, none on success. True when it matched the write under way.
    bool complete(uint64_t generation, const std::optional<std::string>& error);

    bool is_idle() const { return !flight_.has_value(); }
    bool queue_empty() const { return queue_.empty(); }
    std::optional<std::string> failure() const;
    void begin_exit();
    void cancel_exit() { exiting_ = false; }
    bool exiting() const { return exiting_; }

    const SettingsSaveStatus& status(SettingsGroup group) const { return slot(group).status; }
    const SettingsSlot& slot(SettingsGroup group) const {
        return slots_[static_cast<size_t>(group)];
    }
    SettingsSlot& slot_mut(SettingsGroup group) { return slots_[static_cast<size_t>(group)]; }
    const std::optional<SettingsFlight>& flight() const { return flight_; }
    // For tests of the saturating counter.
    void set_next_generation(uint64_t g) { next_generation_ = g; }

  private:
    std::deque<SettingsGroup> queue_;
    std::array<SettingsSlot, SETTINGS_GROUP_COUNT> slots_{};
    std::optional<SettingsFlight> flight_;
    uint64_t next_generation_ = 0;
    bool exiting_ = false;
};

// "Settings were not saved: {error}. Exit cancelled; retry saving or retry exit."
std::string exit_cancelled_message(std::string_view error);

}  // namespace vantrel::core::settings
