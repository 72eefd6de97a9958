#pragma once
// What the view model reads of the Sources browser, the preparation jobs and
// the template controls, as the UI state holds them.

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/media_prep_format.h"
#include "base/path_compare.h"
#include "core/app/clip_bank.h"
#include "core/app/clip_index.h"
#include "core/app/missing_media.h"
#include "media/prep/receipt.h"

namespace vantrel::ui::values {

// One listed media file of the Sources browser.
struct MediaBrowserEntry {
    std::filesystem::path path;
    std::string detail_label;
    base::MediaPrepMetadata media_prep;
    // "Loading preview…", "Preview unavailable" or a decode error text.
    std::optional<std::string> thumbnail_status;
    std::optional<core::app::UiImage> thumbnail;
    bool operator==(const MediaBrowserEntry&) const = default;
};

struct MediaBrowserState {
    std::string directory_input;
    std::vector<MediaBrowserEntry> entries;
    // The prepared folder the scan found for the listed directory.
    std::optional<std::filesystem::path> prepared_folder;

    void report(std::string text) {
        notice_ = std::move(text);
        queued_scene_.reset();
    }
    // The notice that a scene waits for its beat or bar; the switch or its
    // cancellation takes it down again.
    void report_queued_scene(core::app::SceneIndex scene, std::string text) {
        notice_ = std::move(text);
        queued_scene_ = scene;
    }
    void dismiss_notice() {
        notice_.reset();
        queued_scene_.reset();
    }
    const std::optional<std::string>& status() const { return notice_; }
    // The scene the notice shown announces as queued, if it is such a notice.
    std::optional<core::app::SceneIndex> queued_scene_notice() const { return queued_scene_; }

  private:
    std::optional<std::string> notice_;
    std::optional<core::app::SceneIndex> queued_scene_;
};

// The bookkeeping entry of one source's preparation job. Queued, Encoding and
// Cancelling are pending (their order is relied on).
struct MediaPrepJobState {
    enum class Kind : uint8_t { Queued, Encoding, Cancelling, Prepared, MissingOutput, Failed };
    Kind kind = Kind::Queued;
    // Encoding: absent until a report with a known duration, else in 0..1.
    std::optional<float> fraction;
    base::MediaPrepFormat format{};  // Prepared
    std::filesystem::path output;    // Prepared
    std::string message;             // Failed
    // The published output's receipt (Prepared), or the one whose output went missing.
    std::optional<media::prep::PreparedReceipt> receipt;

    bool pending() const { return kind < Kind::Prepared; }
    // A prepared entry for a receipt: its output and format come from it.
    static MediaPrepJobState prepared(media::prep::PreparedReceipt receipt);
};

// An entry's version: every insert gives the entry a new one, so a record
// taken before the entry changed no longer matches it. Compared by identity.
using MediaPrepEntryToken = std::shared_ptr<const char>;

// A prepared entry as it was when captured: its receipt and its version.
struct PreparedMediaRecord {
    media::prep::PreparedReceipt receipt;
    MediaPrepEntryToken token;
};

// The version of an entry as a folder scan saw it when it began.
struct MediaPrepBinding {
    MediaPrepEntryToken token;
    bool operator==(const MediaPrepBinding& o) const { return token == o.token; }
};

// Orders paths component by component, so that a doubled or trailing
// separator names the same key.
struct PathComponentLess {
    bool operator()(const std::filesystem::path& a, const std::filesystem::path& b) const;
};

// Jobs by source path, in path order; touched on the main thread only.
class MediaPrepJobs {
  public:
    void insert(const std::filesystem::path& source, MediaPrepJobState state);
    void remove(const std::filesystem::path& source);
    const MediaPrepJobState* get(const std::filesystem::path& source) const;
    bool empty() const { return jobs_.empty(); }
    // Every entry's source and state, in key order.
    template <class F>
    void for_each(F&& f) const {
        for (const auto& [source, e] : jobs_) f(source, e.state);
    }
    // True when an encoding entry's progress changed. A fraction that is not
    // finite counts as unknown; others are clamped to 0..1.
    bool update_progress(const std::filesystem::path& source, std::optional<float> fraction);
    std::optional<MediaPrepBinding> capture_binding(const std::filesystem::path& source) const;
    // Whether a prepared output that a scan found may be recorded: nothing was
    // inserted for the source since the scan captured `binding`, and no job
    // is working on it.
    bool accepts_discovery(const std::filesystem::path& source,
                           const std::optional<MediaPrepBinding>& binding) const;
    // Present only while the entry is prepared with a receipt.
    std::optional<PreparedMediaRecord> capture_prepared(const std::filesystem::path& source) const;
    // Marks the entry's output missing, unless the entry changed since `record`
    // was captured; true when it did.
    bool invalidate_missing_output(const std::filesystem::path& source,
                                   const PreparedMediaRecord& record);
    // Marks the entry failed with `message` when its source was written since
    // it was prepared, so that its row offers preparing again; unless the
    // entry changed since `record` was captured. True when it did.
    bool invalidate_changed_source(const std::filesystem::path& source,
                                   const PreparedMediaRecord& record, std::string message);

  private:
    struct Entry {
        MediaPrepJobState state;
        MediaPrepEntryToken token;
    };
    std::map<std::filesystem::path, Entry, PathComponentLess> jobs_;
};

using core::app::MissingMediaRelinkAmbiguity;
using core::app::RelinkMatch;

// The relink review waiting for the operator: the ambiguities of a folder
// relink, or the sibling matches a per-cell relink prepared.
struct PendingMissingMediaRelinkReview {
    std::filesystem::path folder;
    std::vector<MissingMediaRelinkAmbiguity> ambiguous;
    size_t matched_count = 0;
    size_t unmatched_count = 0;
    std::vector<RelinkMatch> prepared_matches;
    // Paths compare component by component.
    bool operator==(const PendingMissingMediaRelinkReview& o) const;
};

// What the last missing-media pass could not resolve.
struct UnresolvedMediaNotice {
    enum class Kind : uint8_t { None, MissingWithFolder, MissingWithoutSuggestion, UnverifiedOnly };
    Kind kind = Kind::None;
    uint32_t missing = 0;
    uint32_t unverified = 0;
    std::string suggested_folder;  // MissingWithFolder
    bool reports_missing() const {
        return kind == Kind::MissingWithFolder || kind == Kind::MissingWithoutSuggestion;
    }
    static UnresolvedMediaNotice from(
        const std::optional<core::app::UnresolvedReferencesNotice>& notice);
};

// The template controls' record: the template the show belongs to, the one
// status line of template and relink requests, the pending review and the
// notice. Every request replaces the status line.
struct PresetState {
    std::string path_input;
    std::optional<std::string> status;
    // What lies under a failure the status line names (the error's causes),
    // and whether the line reports a failure at all.
    std::optional<std::string> status_cause;
    bool status_failed = false;
    // The operator put the status notice away; the next report brings it back.
    bool status_dismissed = false;
    std::optional<PendingMissingMediaRelinkReview> pending_relink_review;
    UnresolvedMediaNotice unresolved;

    void report(std::string text) {
        status = std::move(text);
        status_cause.reset();
        status_failed = false;
        status_dismissed = false;
    }
    void report_failure(std::string text, std::optional<std::string> cause = std::nullopt) {
        report(std::move(text));
        status_cause = std::move(cause);
        status_failed = true;
    }
    const std::optional<PendingMissingMediaRelinkReview>& review() const {
        return pending_relink_review;
    }
    void offer_review(PendingMissingMediaRelinkReview review, std::string text);
    void retire_review() { pending_relink_review.reset(); }
    void cancel_relink();
    // The operator chose a candidate for the missing path: its ambiguity goes,
    // and a review left with nothing to decide is retired.
    void resolve_ambiguity(const std::filesystem::path& missing);
    void loaded(const std::filesystem::path& path);
    void saved(const std::filesystem::path& path, bool adopt);
    void refresh_notice(const std::optional<core::app::UnresolvedReferencesNotice>& notice) {
        unresolved = UnresolvedMediaNotice::from(notice);
    }
    // After a restore: the notice and the review go; path and status stay.
    void reset_recovery();
};

}  // namespace vantrel::ui::values
