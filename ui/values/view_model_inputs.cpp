/*
 * Keeps the preparation jobs by source path, and turns missing-media results and template requests
 * into the state the view model reads. A scan or check captures an entry's token first, does its
 * work, and hands the token back; the late result is refused if an insert replaced the entry
 * meanwhile. Loading, saving, offering a review and cancelling one go through `report`, so one
 * status line holds the latest of them beside the pending review.
 */
#include "ui/values/view_model_inputs.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

#include "base/path_compare.h"

namespace vantrel::ui::values {

// The first differing component decides, and a path that runs out first sorts first, so "/a" comes
// before "/a/b". This must stay a strict weak ordering, because the jobs map finds its keys by it.
bool PathComponentLess::operator()(const std::filesystem::path& a,
                                   const std::filesystem::path& b) const {
    base::PathComponentWalk wa(a.native()), wb(b.native());
    std::string_view ca, cb;
    for (;;) {
        const bool ha = wa.next(ca), hb = wb.next(cb);
        // When both paths end together this yields false in either direction, which is how the map
        // recognises the same key.
        if (!ha || !hb) return !ha && hb;
        if (const int c = ca.compare(cb); c != 0) return c < 0;
    }
}

MediaPrepJobState MediaPrepJobState::prepared(media::prep::PreparedReceipt receipt) {
    MediaPrepJobState s;
    s.kind = Kind::Prepared;
    s.format = receipt.preset == base::MediaPrepPreset::HapR ? base::MediaPrepFormat::HapR
                                                             : base::MediaPrepFormat::HapQ;
    // The output must be copied before the next line moves the receipt away.
    s.output = receipt.output;
    s.receipt = std::move(receipt);
    return s;
}

void MediaPrepJobs::insert(const std::filesystem::path& source, MediaPrepJobState state) {
    // The allocation gives the token an address of its own. A captured record shares ownership of
    // the old token, so that address can't be reused while the record lives, and comparing
    // pointers is enough. Replacing an entry keeps the key's first spelling.
    jobs_.insert_or_assign(source, Entry{std::move(state), std::make_shared<const char>('\0')});
}

void MediaPrepJobs::remove(const std::filesystem::path& source) {
    jobs_.erase(source);
}

const MediaPrepJobState* MediaPrepJobs::get(const std::filesystem::path& source) const {
    const auto it = jobs_.find(source);
    return it == jobs_.end() ? nullptr : &it->second.state;
}

bool MediaPrepJobs::update_progress(const std::filesystem::path& source,
                                    std::optional<float> fraction) {
    const auto it = jobs_.find(source);
    // Progress is taken just while encoding, so a report arriving after cancelling began changes
    // nothing. The token stays as it is, and captured bindings still match.
    if (it == jobs_.end() || it->second.state.kind != MediaPrepJobState::Kind::Encoding)
        return false;
    // This comes before the clamp because NaN passes through a clamp and never equals itself, so
    // every such report would count as a change.
    if (fraction && !std::isfinite(*fraction)) fraction.reset();
    if (fraction) fraction = std::clamp(*fraction, 0.0f, 1.0f);
    auto& stored = it->second.state.fraction;
    // Compared after clamping: 1.2 stores 1.0, and a following 1.3 also becomes 1.0 and returns
    // false.
    if (stored == fraction) return false;
    stored = fraction;
    return true;
}

std::optional<MediaPrepBinding> MediaPrepJobs::capture_binding(
    const std::filesystem::path& source) const {
    const auto it = jobs_.find(source);
    if (it == jobs_.end()) return std::nullopt;
    return MediaPrepBinding{it->second.token};
}

bool MediaPrepJobs::accepts_discovery(const std::filesystem::path& source,
                                      const std::optional<MediaPrepBinding>& binding) const {
    const auto it = jobs_.find(source);
    // Without an entry, the scan must have seen none either; a binding here means the entry was
    // removed since.
    if (it == jobs_.end()) return !binding;
    if (it->second.state.pending()) return false;
    // An entry without a binding was inserted after the scan looked, so the discovery is refused.
    return binding && binding->token == it->second.token;
}

std::optional<PreparedMediaRecord> MediaPrepJobs::capture_prepared(
    const std::filesystem::path& source) const {
    const auto it = jobs_.find(source);
    if (it == jobs_.end() || it->second.state.kind != MediaPrepJobState::Kind::Prepared ||
        !it->second.state.receipt)
        return std::nullopt;
    return PreparedMediaRecord{*it->second.state.receipt, it->second.token};
}

namespace {

// Taking the map as a template parameter lets this free function read entries whose type is
// private to the class.
template <class Map>
bool still_prepared_as(const Map& jobs, const std::filesystem::path& source,
                       const PreparedMediaRecord& record) {
    const auto it = jobs.find(source);
    if (it == jobs.end()) return false;
    const auto& e = it->second;
    return e.token == record.token && e.state.kind == MediaPrepJobState::Kind::Prepared &&
           e.state.receipt && *e.state.receipt == record.receipt;
}

}  // namespace

bool MediaPrepJobs::invalidate_missing_output(const std::filesystem::path& source,
                                              const PreparedMediaRecord& record) {
    if (!still_prepared_as(jobs_, source, record)) return false;
    // The insert also renews the token, so a second call with the same record returns false.
    insert(source, {.kind = MediaPrepJobState::Kind::MissingOutput, .receipt = record.receipt});
    return true;
}

bool MediaPrepJobs::invalidate_changed_source(const std::filesystem::path& source,
                                              const PreparedMediaRecord& record,
                                              std::string message) {
    if (!still_prepared_as(jobs_, source, record)) return false;
    // No receipt is carried over, so `capture_prepared` yields nothing for the source until it is
    // prepared again.
    insert(source, {.kind = MediaPrepJobState::Kind::Failed, .message = std::move(message)});
    return true;
}

// ---- PresetState ------------------------------------------------------------------

namespace fs = std::filesystem;
namespace app = core::app;
using app::path_display;

namespace {

bool path_lists_equal(const std::vector<fs::path>& a, const std::vector<fs::path>& b) {
    // The sizes are compared first because `std::equal` takes no end for the second list. Order
    // counts: the same paths in another order are unequal.
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(),
                      [](const auto& x, const auto& y) { return base::paths_equal(x, y); });
}

}  // namespace

bool PendingMissingMediaRelinkReview::operator==(const PendingMissingMediaRelinkReview& o) const {
    auto same_ambiguity = [](const MissingMediaRelinkAmbiguity& x,
                             const MissingMediaRelinkAmbiguity& y) {
        return base::paths_equal(x.missing, y.missing) &&
               path_lists_equal(x.candidates, y.candidates);
    };
    return base::paths_equal(folder, o.folder) && matched_count == o.matched_count &&
           unmatched_count == o.unmatched_count && prepared_matches == o.prepared_matches &&
           ambiguous.size() == o.ambiguous.size() &&
           std::equal(ambiguous.begin(), ambiguous.end(), o.ambiguous.begin(), same_ambiguity);
}

UnresolvedMediaNotice UnresolvedMediaNotice::from(
    const std::optional<app::UnresolvedReferencesNotice>& notice) {
    using F = app::UnresolvedReferencesNotice::Folder;
    UnresolvedMediaNotice out;
    if (!notice) return out;
    // Capped before narrowing, since a bare cast would turn 4294967296 into 0.
    out.missing = static_cast<uint32_t>(std::min<size_t>(notice->missing_count, UINT32_MAX));
    out.unverified =
        static_cast<uint32_t>(std::min<size_t>(notice->unverifiable_count, UINT32_MAX));
    switch (notice->folder_kind) {
        case F::Folder:
            out.kind = Kind::MissingWithFolder;
            out.suggested_folder = path_display(notice->common_missing_folder);
            break;
        case F::NoUsableFolder:
            out.kind = Kind::MissingWithoutSuggestion;
            break;
        case F::NothingMissing:
            // With nothing missing and two references unverifiable, the kind is UnverifiedOnly;
            // with neither, it is None.
            out.kind = notice->unverifiable_count > 0 ? Kind::UnverifiedOnly : Kind::None;
            break;
    }
    return out;
}

void PresetState::offer_review(PendingMissingMediaRelinkReview review, std::string text) {
    pending_relink_review = std::move(review);
    report(std::move(text));
}

void PresetState::cancel_relink() {
    retire_review();
    report("Missing media relink cancelled");
}

void PresetState::resolve_ambiguity(const fs::path& missing) {
    if (!pending_relink_review) return;
    auto& r = *pending_relink_review;
    std::erase_if(r.ambiguous,
                  [&](const auto& a) { return base::paths_equal(a.missing, missing); });
    // Matched or unmatched counts keep the review open even after its last ambiguity is gone.
    if (r.ambiguous.empty() && r.matched_count == 0 && r.unmatched_count == 0) retire_review();
}

void PresetState::loaded(const fs::path& path) {
    path_input = path_display(path);
    report(fmt::format("Loaded preset from {}", path_input));
}

void PresetState::saved(const fs::path& path, bool adopt) {
    // Without `adopt` the input keeps its path, while the status still names the file written.
    if (adopt) path_input = path_display(path);
    report(fmt::format("Saved preset to {}", path_display(path)));
}

void PresetState::reset_recovery() {
    unresolved = {};
    retire_review();
}

}  // namespace vantrel::ui::values
