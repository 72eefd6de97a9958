#pragma once
// The template save queue: one write at a time on a worker, at most one queued
// write per path, and revisions that keep a late save-as from pointing the show
// back at an older file after a newer open or save-as.

#include <cstdint>
#include <deque>
#include <filesystem>
#include <optional>
#include <string>

#include "core/preset/template_file.h"

namespace vantrel::ui::runtime {

struct TemplateWrite {
    uint64_t id = 0;
    core::preset::Preset preset;
    std::filesystem::path path;
    // Never replaces an existing file: the check and the write are one step.
    bool no_replace = false;
};

struct TemplateSaveOutcome {
    std::optional<std::string> error;  // none: saved
    bool already_exists = false;       // a no-replace write met an existing file
    std::optional<std::string> cause;  // what lies under the error (the system's reason)
};

// What lies under an error's outermost message (the system's reason, a parse
// position), joined as the log joins a chain; none for a one-message error.
std::optional<std::string> error_causes(const base::Error& error);

// Blocking; runs on the save worker.
TemplateSaveOutcome write_template(const TemplateWrite& write);

struct TemplateSaveCompletion {
    std::filesystem::path path;
    bool adopted = false;
};

class TemplateSaveRuntime {
  public:
    // Refused (false) while a clean exit waits.
    bool request(core::preset::Preset preset, const std::filesystem::path& path, bool save_as,
                 bool no_replace = false);
    std::filesystem::path save_target(const std::string& current_path_text) const;
    void template_opened() { current_path_revision_ = next_revision(); }
    std::optional<TemplateWrite> start_next();
    // None for a stale completion (nothing in flight, or another job).
    std::optional<TemplateSaveCompletion> complete(uint64_t id, const TemplateSaveOutcome& outcome);
    bool is_idle() const { return !in_flight_ && queue_.empty(); }
    bool in_flight() const { return in_flight_.has_value(); }
    size_t queued() const { return queue_.size(); }
    void begin_exit() { exiting_ = true; }
    void cancel_exit() { exiting_ = false; }
    bool exiting() const { return exiting_; }

  private:
    struct Queued {
        std::optional<uint64_t> target_revision;
        core::preset::Preset preset;
        std::filesystem::path path;
        bool no_replace = false;
    };
    struct InFlight {
        std::optional<uint64_t> target_revision;
        std::filesystem::path path;
        uint64_t id = 0;
    };
    uint64_t next_revision();

    std::optional<InFlight> in_flight_;
    std::deque<Queued> queue_;
    uint64_t next_id_ = 0;
    uint64_t revision_counter_ = 0;
    uint64_t current_path_revision_ = 0;
    bool exiting_ = false;
};

std::string template_save_pending_status(const std::filesystem::path& path);

}  // namespace vantrel::ui::runtime
