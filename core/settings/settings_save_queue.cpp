/*
 * Holds settings changes until they can be written and tracks how each write ended. A request
 * overwrites its group's slot and queues the group, start_next hands out a copy of that slot's
 * value as the write in flight, and complete reports the result back into the slot. The generation
 * number ties these steps together: it tells a result for the newest value from one for a value
 * since replaced.
 */
#include "core/settings/settings_save_queue.h"

#include <algorithm>

#include <fmt/format.h>

#include "base/log.h"

namespace vantrel::core::settings {

std::optional<std::string> SettingsSaveStatus::message() const {
    if (is_saving()) return std::string("Changes work for this session. Saving settings\u2026");
    if (is_saved()) return std::string("Settings saved.");
    if (const auto* f = std::get_if<Failed>(&value_))
        return fmt::format("Changes work for this session but are not saved: {}", f->error);
    return std::nullopt;
}

std::optional<std::string> SettingsWrite::run() const {
    return run_with(&AppSettings::update);
}

std::optional<std::string> SettingsWrite::run_with(const Writer& writer) const {
    auto r = writer(update);
    if (r) return std::nullopt;
    return r.error().message();
}

void SettingsSaveRuntime::request(SettingsGroup group, SettingsUpdate update) {
    if (exiting_) return;
    SettingsSlot& s = slot_mut(group);
    // An equal value is dropped only while it is being saved or already saved; after a failure the
    // same value must pass, since retry relies on it.
    if (s.latest && *s.latest == update && (s.status.is_saving() || s.status.is_saved())) return;
    // Stops at the maximum instead of wrapping to 0.
    if (next_generation_ != UINT64_MAX) ++next_generation_;
    s.generation = next_generation_;
    s.latest = std::move(update);
    s.status = SettingsSaveStatus(SettingsSaveStatus::Saving{});
    // The queue holds groups, not values, so a second request for a waiting group keeps its place
    // and only changes what will be written.
    if (std::find(queue_.begin(), queue_.end(), group) == queue_.end()) queue_.push_back(group);
}

void SettingsSaveRuntime::request_control(const OscSettings& osc, const AudioInputSettings& audio) {
    request(SettingsGroup::Control, settings_update::Control{osc, audio});
}

void SettingsSaveRuntime::request_keymap(SavedKeymap keymap) {
    request(SettingsGroup::Keymap, settings_update::Keymap{std::move(keymap)});
}

void SettingsSaveRuntime::request_dock_height(uint16_t height) {
    request(SettingsGroup::DockHeight, settings_update::DockHeight{height});
}

void SettingsSaveRuntime::request_media_prep_format(base::MediaPrepFormat format) {
    request(SettingsGroup::MediaPrepFormat, settings_update::MediaPrepFormat{format});
}

void SettingsSaveRuntime::retry(SettingsGroup group) {
    const SettingsSlot& s = slot(group);
    if (s.status.can_retry() && s.latest) request(group, *s.latest);
}

std::optional<SettingsWrite> SettingsSaveRuntime::start_next() {
    if (flight_) return std::nullopt;
    if (queue_.empty()) return std::nullopt;
    SettingsGroup group = queue_.front();
    queue_.pop_front();
    const SettingsSlot& s = slot(group);
    if (!s.latest) return std::nullopt;
    flight_ = SettingsFlight{s.generation, group};
    return SettingsWrite{s.generation, *s.latest};
}

bool SettingsSaveRuntime::complete(uint64_t generation, const std::optional<std::string>& error) {
    if (!flight_ || flight_->generation != generation) return false;
    SettingsGroup group = flight_->group;
    flight_.reset();
    if (error) {
        if (group == SettingsGroup::DockHeight)
            VLOG_WARN("vantrel_ui::ui::iced_settings_save", "Could not save the dock's height: {}",
                      *error);
        else if (group == SettingsGroup::MediaPrepFormat)
            VLOG_WARN("vantrel_ui::ui::iced_settings_save", "Could not save the Prepare format: {}",
                      *error);
    }
    SettingsSlot& s = slot_mut(group);
    // With generation 1 in flight and 2 requested meanwhile, the result of 1 leaves the status at
    // Saving, because the group is queued again for 2.
    if (s.generation == generation) {
        if (error)
            s.status = SettingsSaveStatus(SettingsSaveStatus::Failed{*error});
        else
            s.status = SettingsSaveStatus(SettingsSaveStatus::Saved{});
    }
    return true;
}

// A group being saved again counts as no failure, so the answer is final only once the queue is
// empty and nothing is in flight.
std::optional<std::string> SettingsSaveRuntime::failure() const {
    for (SettingsGroup g : {SettingsGroup::Control, SettingsGroup::Keymap}) {
        if (const auto* f = std::get_if<SettingsSaveStatus::Failed>(&status(g).value()))
            return f->error;
    }
    return std::nullopt;
}

void SettingsSaveRuntime::begin_exit() {
    // The retries come before the flag, because request ignores everything once exiting_ is set.
    retry(SettingsGroup::Control);
    retry(SettingsGroup::Keymap);
    exiting_ = true;
}

std::string exit_cancelled_message(std::string_view error) {
    return fmt::format("Settings were not saved: {}. Exit cancelled; retry saving or retry exit.",
                       error);
}

}  // namespace vantrel::core::settings
