/*
 * Keeps one entry per source path for media preparation and lets a caller act later on a finished
 * result without touching a newer one. Lookups go through a linear find that treats paths as equal
 * by native string or by base::paths_equal. Each insert stamps the entry with a fresh token,
 * capture_prepared hands that token out with the receipt, and invalidate_missing_output acts only
 * while the token still matches.
 */
#include "ui/shell/view_model_inputs.h"

#include <algorithm>

#include "base/path_compare.h"

namespace vantrel::ui::shell {

namespace {
bool same_path(const std::filesystem::path& a, const std::filesystem::path& b) {
    return a.native() == b.native() || base::paths_equal(a, b);
}
}  // namespace

MediaPrepJobs::Entry* MediaPrepJobs::find(const std::filesystem::path& source) {
    for (auto& e : jobs_)
        if (same_path(e.source, source)) return &e;
    return nullptr;
}

const MediaPrepJobs::Entry* MediaPrepJobs::find(const std::filesystem::path& source) const {
    return const_cast<MediaPrepJobs*>(this)->find(source);
}

void MediaPrepJobs::insert(const std::filesystem::path& source, MediaPrepJobState state) {
    // The token's value is irrelevant; its allocation is its identity. Replacing an entry also
    // replaces the token, so a record captured before the replacement no longer matches, even with
    // an equal receipt.
    auto token = std::make_shared<const char>('\0');
    if (Entry* e = find(source)) {
        e->state = std::move(state);
        e->token = std::move(token);
        return;
    }
    jobs_.push_back({source, std::move(state), std::move(token)});
}

void MediaPrepJobs::remove(const std::filesystem::path& source) {
    std::erase_if(jobs_, [&](const Entry& e) { return same_path(e.source, source); });
}

const MediaPrepJobState* MediaPrepJobs::get(const std::filesystem::path& source) const {
    const Entry* e = find(source);
    return e ? &e->state : nullptr;
}

std::optional<PreparedMediaRecord> MediaPrepJobs::capture_prepared(
    const std::filesystem::path& source) const {
    const Entry* e = find(source);
    if (!e || e->state.kind != MediaPrepJobState::Kind::Done || !e->state.receipt)
        return std::nullopt;
    return PreparedMediaRecord{*e->state.receipt, e->token};
}

bool MediaPrepJobs::invalidate_missing_output(const std::filesystem::path& source,
                                              const PreparedMediaRecord& record) {
    const Entry* e = find(source);
    if (!e || e->token != record.token || e->state.kind != MediaPrepJobState::Kind::Done ||
        !e->state.receipt || !(*e->state.receipt == record.receipt))
        return false;
    // Going through insert renews the token as well, so a second call with the same record returns
    // false.
    insert(source, {.kind = MediaPrepJobState::Kind::MissingOutput, .receipt = record.receipt});
    return true;
}

}  // namespace vantrel::ui::shell
