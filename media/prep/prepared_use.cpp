/*
 * Turns the result of a receipt check into an answer the user can act on: output missing, source
 * changed, or a plain message. The output's existence is tested before the receipt is verified,
 * and a failed verification is then sorted by further looks at the disk.
 */
#include "media/prep/prepared_use.h"

namespace vantrel::media::prep {

namespace {

std::string with_causes(const base::Error& e) {
    std::string out;
    for (const auto& part : e.chain()) {
        if (!out.empty()) out += ": ";
        out += part;
    }
    return out;
}

}  // namespace

// Each return carries a copy of the check, so an answer can be matched to its request without
// relying on position.
PreparedMediaVerification verify_prepared_media(const PreparedMediaCheck& check) {
    const fs::path& output = check.receipt.output;
    auto missing = path_missing(output);
    if (!missing)
        return {check, PreparedMediaFailure::text("could not inspect the prepared output: " +
                                                  missing.error().message())};
    if (*missing) return {check, PreparedMediaFailure::missing()};
    auto verified = check.receipt.verify(check.source, CancelToken());
    if (verified) return {check, std::nullopt};
    // It may have gone while it was being read.
    if (auto again = path_missing(output); again && *again)
        return {check, PreparedMediaFailure::missing()};
    // verify tests the source before the output, so a changed source says nothing yet about the
    // output. verify_output settles that separately.
    if (check.receipt.source_changed_since(check.source)) {
        // Preparing again is the way out only while the output is still ours.
        if (auto output = check.receipt.verify_output(); !output)
            return {check, PreparedMediaFailure::text(with_causes(output.error()))};
        return {check, PreparedMediaFailure::source_changed(with_causes(verified.error()))};
    }
    return {check, PreparedMediaFailure::text(with_causes(verified.error()))};
}

std::vector<PreparedMediaVerification> verify_prepared_media_batch(
    const std::vector<PreparedMediaCheck>& checks) {
    std::vector<PreparedMediaVerification> out;
    out.reserve(checks.size());
    for (const auto& c : checks) out.push_back(verify_prepared_media(c));
    return out;
}

}  // namespace vantrel::media::prep
