/*
 * Turns one update check into a single outcome value for the user. `run_update_check` settles
 * which keys count, downloads the manifest and then its signature, has both evaluated, saves
 * changed trust and passes the accepted manifest to `classify_evaluated_manifest`, which compares
 * it with the running version. A failed step, other than reading a damaged trust file, ends the
 * check and is returned as an outcome. Nothing is retried here, and the trust state file is what
 * carries over from one check to the next.
 */
#include "core/update/update_check.h"

#include <fmt/format.h>

#include <algorithm>

#include "base/overloaded.h"
#include "core/update/web_url.h"

namespace vantrel::core::update {

// Most 4xx answers would be the same on a repeat; timeout, too early and too many requests are the
// exceptions. So 429 and 503 are retryable and 404 is not.
bool http_status_is_retryable(unsigned status) {
    return status == 408 || status == 425 || status == 429 || (status >= 500 && status <= 599);
}

std::optional<std::string> UpdateCheckOutcome::download_url() const {
    if (const auto* u = std::get_if<outcome::UpdateAvailable>(this)) return u->download_url;
    if (const auto* r = std::get_if<outcome::RollbackRecommended>(this)) return r->download_url;
    return std::nullopt;
}

std::optional<std::string> UpdateCheckOutcome::release_notes_url() const {
    if (const auto* u = std::get_if<outcome::UpdateAvailable>(this)) return u->release_notes_url;
    if (const auto* r = std::get_if<outcome::RollbackRecommended>(this))
        return r->release_notes_url;
    return std::nullopt;
}

std::optional<std::string> offered_download_address(const UpdateCheckOutcome& outcome) {
    // ServerUnavailable and ReleaseWithoutDownload are not in this list, so they offer no address
    // at all.
    if (std::holds_alternative<outcome::Retracted>(outcome) ||
        std::holds_alternative<outcome::ManifestExpired>(outcome) ||
        std::holds_alternative<outcome::ClockNotTrusted>(outcome) ||
        std::holds_alternative<outcome::CheckFailed>(outcome))
        return std::string(UPDATE_DOWNLOAD_PAGE_URL);
    return outcome.download_url();
}

UpdateCheckOutcome fetch_error_outcome(const UpdateFetchError& e) {
    switch (e.kind) {
        // The one named kind that is not reported as CheckFailed, and so the one for which no
        // download page is offered.
        case UpdateFetchError::Kind::Unreachable:
            return outcome::ServerUnavailable{};
        case UpdateFetchError::Kind::Status:
            return outcome::CheckFailed{
                fmt::format("update server returned HTTP status {}", e.status)};
        case UpdateFetchError::Kind::BodyTooLarge:
            return outcome::CheckFailed{"update response exceeded its size limit"};
        case UpdateFetchError::Kind::BodyUnreadable:
            return outcome::CheckFailed{"update response body could not be read"};
        case UpdateFetchError::Kind::Cancelled:
            return outcome::CheckFailed{std::string(UPDATE_CHECK_STOPPED)};
    }
    // Reached only by a value outside the enumeration, since each named kind returns above.
    return outcome::ServerUnavailable{};
}

std::optional<std::string> configured_update_check_url_from(std::string_view text) {
    auto url = web_url::normalized_https_url(text);
    if (!url || !url->ends_with(".json") || url->find_first_of("?#") != std::string::npos)
        return std::nullopt;
    return url;
}

std::optional<std::string> configured_update_check_url(const settings::AppSettings& settings) {
    // The built-in address replaces only an unset value. One that is set but unacceptable gives
    // nothing, so a mistyped mirror does not lead to the built-in server.
    return configured_update_check_url_from(
        settings.update_check_url.value_or(std::string(BUILT_IN_UPDATE_CHECK_URL)));
}

namespace {

bool among(const std::vector<SemVer>& list, const SemVer& v) {
    return std::find(list.begin(), list.end(), v) != list.end();
}

UpdateCheckOutcome classify_release(const SemVer& current, std::string_view current_text,
                                    const ValidatedRelease& release, std::string_view platform,
                                    const std::optional<std::string>& message) {
    std::string cur(current_text);
    if (release.version == current) return outcome::UpToDate{cur};
    // Unequal versions that compare as 0 in release order do not count as ahead and go on to the
    // offer below.
    if (compare_release_order(release.version, current) < 0)
        return outcome::AheadOfPublished{cur, release.version_text};
    if (const ValidatedArtifact* a = release.artifact_for_platform(platform))
        return outcome::UpdateAvailable{a->url, release.release_notes_url, message, cur,
                                        release.version_text};
    return outcome::ReleaseWithoutDownload{message, cur, release.version_text};
}

}  // namespace

UpdateCheckOutcome classify_evaluated_manifest(const ValidatedManifest& m,
                                               std::string_view current_text,
                                               std::string_view platform) {
    std::string cur(current_text);
    // Time is judged before versions, so a manifest that is expired, or read under a clock before
    // the floor, gives no advice about any release.
    if (m.time_status == ManifestTimeStatus::ClockBeforeFloor) return outcome::ClockNotTrusted{cur};
    if (m.time_status == ManifestTimeStatus::Expired) return outcome::ManifestExpired{cur};
    auto current = parse_semver(current_text);
    // The version is needed by all but the key recovery case, yet an unreadable one fails the
    // check for that status too.
    if (!current)
        return outcome::CheckFailed{
            fmt::format("current app version '{}' is invalid", current_text)};
    return std::visit(
        base::Overloaded{
            [&](const validated_status::Active& a) -> UpdateCheckOutcome {
                return classify_release(*current, cur, a.release, platform, a.message);
            },
            [&](const validated_status::Rollback& r) -> UpdateCheckOutcome {
                const ValidatedRelease& rec = r.recommended_release;
                // With 1.2.0 affected and 1.1.5 recommended, 1.2.0 is told to go back, 1.2.1 is
                // not affected, 1.1.5 is up to date and 1.1.4 is offered 1.1.5. The affected list
                // has to be asked first, or 1.2.0 would pass as merely newer than the recommended
                // release.
                if (among(r.affected_versions, *current)) {
                    if (const ValidatedArtifact* a = rec.artifact_for_platform(platform))
                        return outcome::RollbackRecommended{a->url, rec.release_notes_url, cur,
                                                            rec.version_text, r.message};
                    return outcome::ReleaseWithoutDownload{r.message, cur, rec.version_text};
                }
                if (compare_release_order(*current, rec.version) > 0)
                    return outcome::NotAffected{cur};
                return classify_release(*current, cur, rec, platform, r.message);
            },
            [&](const validated_status::Retracted& r) -> UpdateCheckOutcome {
                if (among(r.affected_versions, *current)) return outcome::Retracted{cur, r.message};
                return outcome::NotAffected{cur};
            },
            [&](const validated_status::KeyRecovery&) -> UpdateCheckOutcome {
                return outcome::KeyRecoveryAnnounced{cur};
            }},
        m.status);
}

UpdateCheckOutcome run_update_check(const UpdateCheckConfig& config, const UpdateFetch& fetch,
                                    const LegalGate& legal_accepted) {
    auto loaded = load_update_trust_state_from(config.trust_state_path);
    std::optional<PersistedUpdateTrustState> stored;
    if (loaded) {
        stored = std::move(*loaded);
    } else if (loaded.error().kind != UpdateTrustError::Kind::InvalidState) {
        // Any other load error stops the check here, before a download and with the file left as
        // it is.
        return outcome::CheckFailed{loaded.error().to_string()};
    }
    // A damaged file holds no trust to keep: the check goes on from the
    // built-in trust and the next accepted manifest replaces the file.
    auto trust = resolve_update_trust(config.baked, stored, config.now, config.trusted_time_floor);
    if (!trust) {
        UpdateTrustError e = trust.error();
        // A stored state at odds with the built-in keys: say which file holds it.
        if (e.kind == UpdateTrustError::Kind::InvalidState) e.file = config.trust_state_path;
        return outcome::CheckFailed{e.to_string()};
    }

    if (!legal_accepted()) return outcome::LegalTermsNotAccepted{};
    auto manifest = fetch(config.manifest_url, MAX_MANIFEST_BYTES);
    if (!manifest) return fetch_error_outcome(manifest.error());
    // `fetch` comes from the caller, so its limit is checked again here; a body of exactly
    // MAX_MANIFEST_BYTES passes.
    if (manifest->size() > MAX_MANIFEST_BYTES)
        return outcome::CheckFailed{"update response exceeded its size limit"};
    // Asked again because the answer can change while the first download runs.
    if (!legal_accepted()) return outcome::LegalTermsNotAccepted{};
    auto signature = fetch(config.manifest_url + ".minisig", MAX_SIGNATURE_BYTES);
    if (!signature) return fetch_error_outcome(signature.error());
    if (signature->size() > MAX_SIGNATURE_BYTES)
        return outcome::CheckFailed{"update response exceeded its size limit"};

    // Takes the manifest bytes just as downloaded, because the signature covers those and not a
    // parsed form.
    auto evaluated = evaluate_signed_manifest(*trust, *manifest, *signature, config.now,
                                              config.trusted_time_floor);
    if (!evaluated) return outcome::CheckFailed{to_string(evaluated.error())};
    // Saving does not depend on the manifest's time status, which is looked at only in the
    // classification below.
    if (const auto* persist = std::get_if<disposition::Persist>(&evaluated->disposition)) {
        auto saved = save_update_trust_state_to(config.trust_state_path, persist->state);
        // A failed save withholds the manifest's advice, so no outcome rests on trust that the
        // next check would not find stored.
        if (!saved) return outcome::CheckFailed{saved.error().to_string()};
    }
    return classify_evaluated_manifest(evaluated->manifest, config.current_version,
                                       config.platform);
}

}  // namespace vantrel::core::update
