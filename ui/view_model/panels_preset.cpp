// The template controls: path field, status line with the notice about
// unresolved media, the folder relink action and the pending relink review.

#include <fmt/format.h>

#include "ui/values/layer_ui_state.h"
#include "ui/view_model/view_model.h"

namespace vantrel::ui::view_model {

namespace {

// Zero takes the plural, as in "0 clips".
std::string_view clip_word(uint32_t n) {
    return n == 1 ? "clip" : "clips";
}

// Builds the missing and unverified halves separately, joins what exists, then puts the status in
// front. With status "Opened", two missing clips and one unverified, the text runs "Opened · 2
// clips missing … · 1 clip unverified …". The result is nullopt when there is neither a status nor
// a notice.
std::optional<std::string> preset_status_label_with_unresolved_notice(
    const values::PresetState& preset) {
    using Kind = values::UnresolvedMediaNotice::Kind;
    const auto& notice = preset.unresolved;
    std::optional<std::string> missing, unverified;
    if (notice.kind == Kind::MissingWithFolder) {
        missing = fmt::format("{} {} missing \u2014 try Locate folder for {}", notice.missing,
                              clip_word(notice.missing), notice.suggested_folder);
    } else if (notice.kind == Kind::MissingWithoutSuggestion) {
        missing = fmt::format("{} {} missing \u2014 relink each file individually", notice.missing,
                              clip_word(notice.missing));
    }
    // Tested apart from the missing kinds, so a notice that produced no missing text can still
    // report its unverified clips alone.
    if (notice.kind != Kind::None && notice.unverified != 0) {
        unverified =
            fmt::format("{} {} unverified \u2014 reconnect the drive or folder to check them",
                        notice.unverified, clip_word(notice.unverified));
    }
    std::optional<std::string> unresolved;
    if (missing && unverified)
        unresolved = fmt::format("{} \u00b7 {}", *missing, *unverified);
    else if (missing)
        unresolved = missing;
    else if (unverified)
        unresolved = unverified;

    // An empty status counts as none, otherwise the joined text would begin with a bare separator.
    const bool has_status = preset.status && !preset.status->empty();
    // A failed request names another file (the template that did not open or
    // save): the show's missing clips joined to it would read as that file's.
    if (has_status && preset.status_failed) return preset.status;
    if (has_status && unresolved) return fmt::format("{} \u00b7 {}", *preset.status, *unresolved);
    if (unresolved) return unresolved;
    return preset.status;
}

// A path ending in a separator has an empty filename(), so the whole path goes to the label
// function instead of an empty name.
std::string final_name_or_whole(const std::filesystem::path& path) {
    const auto name = path.filename();
    return name.empty() ? path_file_name_label(path) : path_file_name_label(name);
}

}  // namespace

IcedPresetState IcedPresetState::from_runtime(const values::UiState& ui) {
    const auto& preset = ui.preset;
    IcedPresetState p;
    p.path_value = preset.path_input;
    p.status_label = preset_status_label_with_unresolved_notice(preset);
    p.status_cause = preset.status_cause;
    p.status_failed = preset.status_failed;
    // Dismissing hides the notice but leaves status_label filled. The empty test is needed because
    // an empty status passes through the label function unchanged when there is no notice.
    p.status_notice_shown = p.status_label && !p.status_label->empty() && !preset.status_dismissed;
    p.relink_missing_folder_visible = preset.unresolved.reports_missing();
    // Relinking a folder stays visible but disabled while output is running.
    p.relink_missing_folder_enabled = p.relink_missing_folder_visible && !ui.output.enabled;
    p.pending_relink_review = preset.pending_relink_review;
    if (const auto& review = preset.pending_relink_review) {
        // The guard makes front() valid. The label counts all ambiguous files and names the first:
        // three entries starting with intro.mov read as "3 ambiguous" followed by that name.
        if (!review->ambiguous.empty()) {
            const auto name = review->ambiguous.front().missing.filename();
            p.pending_relink_ambiguity_label =
                name.empty() ? fmt::format("{} ambiguous", review->ambiguous.size())
                             : fmt::format("{} ambiguous \u00b7 {}", review->ambiguous.size(),
                                           path_file_name_label(name));
        }
        for (const auto& a : review->ambiguous) {
            // An entry without candidates leaves nothing to choose, so it gets no item, though the
            // count in the label above includes it.
            if (a.candidates.empty()) continue;
            BulkRelinkAmbiguityReviewItem item{final_name_or_whole(a.missing), a.missing, {}};
            // Each candidate carries its display text and its path side by side, so a choice need
            // not be parsed back from text.
            for (const auto& c : a.candidates) item.candidates.push_back({c.string(), c});
            p.bulk_relink_ambiguity_items.push_back(std::move(item));
        }
    }
    return p;
}

}  // namespace vantrel::ui::view_model
