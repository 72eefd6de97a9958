#pragma once
// What the view model reads of the Sources browser, the preparation jobs and
// the template controls, as the UI state holds them.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/media_prep_format.h"

namespace vantrel::ui::shell {

// One listed media file of the Sources browser.
struct MediaBrowserEntry {
    std::filesystem::path path;
    std::string detail_label;
    base::MediaPrepMetadata media_prep;
    // "Loading preview…", "Preview unavailable" or a decode error text.
    std::optional<std::string> thumbnail_status;
    bool operator==(const MediaBrowserEntry&) const = default;
};

struct MediaBrowserState {
    std::string directory_input;
    std::vector<MediaBrowserEntry> entries;
    // The prepared folder the scan found for the listed directory.
    std::optional<std::filesystem::path> prepared_folder;

    void report(std::string text) { notice_ = std::move(text); }
    void dismiss_notice() { notice_.reset(); }
    const std::optional<std::string>& status() const { return notice_; }

private:
    std::optional<std::string> notice_;
};

// The bookkeeping entry of one source's preparation job.
struct MediaPrepJobState {
    enum class Kind : uint8_t { Queued, Encoding, Cancelling, Done, MissingOutput, Failed };
    Kind kind = Kind::Queued;
    float fraction = 0.0f;                // Encoding
    base::MediaPrepFormat format{};       // Done
    std::filesystem::path output;         // Done
    std::string message;                  // Failed
};

// Jobs by source path; paths compare by components.
class MediaPrepJobs {
public:
    void insert(const std::filesystem::path& source, MediaPrepJobState state);
    void remove(const std::filesystem::path& source);
    const MediaPrepJobState* get(const std::filesystem::path& source) const;
    bool empty() const { return jobs_.empty(); }

private:
    std::vector<std::pair<std::filesystem::path, MediaPrepJobState>> jobs_;
};

struct MissingMediaRelinkAmbiguity {
    std::filesystem::path missing;
    std::vector<std::filesystem::path> candidates;
    bool operator==(const MissingMediaRelinkAmbiguity&) const = default;
};

struct PendingMissingMediaRelinkReview {
    std::filesystem::path folder;
    std::vector<MissingMediaRelinkAmbiguity> ambiguous;
    bool operator==(const PendingMissingMediaRelinkReview&) const = default;
};

// What the last template restore could not resolve.
struct UnresolvedMediaNotice {
    enum class Kind : uint8_t { None, MissingWithFolder, MissingWithoutSuggestion, UnverifiedOnly };
    Kind kind = Kind::None;
    uint32_t missing = 0;
    uint32_t unverified = 0;
    std::string suggested_folder;  // MissingWithFolder
    bool reports_missing() const {
        return kind == Kind::MissingWithFolder || kind == Kind::MissingWithoutSuggestion;
    }
};

struct PresetState {
    std::string path_input;
    std::optional<std::string> status;
    std::optional<PendingMissingMediaRelinkReview> pending_relink_review;
    UnresolvedMediaNotice unresolved;
};

}  // namespace vantrel::ui::shell
