#pragma once
// Checking prepared files again before the show uses them in place of their
// sources: the file may have been moved, replaced or deleted since it was
// prepared. The records are plain data, copied to the worker and back; only
// the check itself touches the file system.

#include <optional>
#include <string>
#include <vector>

#include "base/path_compare.h"
#include "media/prep/receipt.h"

namespace vantrel::media::prep {

inline constexpr std::string_view PREPARED_OUTPUT_MISSING =
    "the prepared output is missing; retry preparation";
inline constexpr std::string_view PREPARED_CHECK_INTERRUPTED = "the check was interrupted";

// One source and the receipt of its prepared file.
struct PreparedMediaCheck {
    fs::path source;
    PreparedReceipt receipt;
    bool operator==(const PreparedMediaCheck& o) const {
        return base::paths_equal(source, o.source) && receipt == o.receipt;
    }
};

// Why a prepared file could not be confirmed. `SourceChanged`: the prepared
// file is still our own untouched output, but its source was written since,
// so it can only be prepared again.
struct PreparedMediaFailure {
    enum class Kind : uint8_t { Missing, Message, SourceChanged };
    Kind kind = Kind::Message;
    std::string message;  // Message, SourceChanged

    static PreparedMediaFailure missing() { return {Kind::Missing, {}}; }
    static PreparedMediaFailure text(std::string m) { return {Kind::Message, std::move(m)}; }
    static PreparedMediaFailure source_changed(std::string m) {
        return {Kind::SourceChanged, std::move(m)};
    }
    std::string display() const {
        return kind == Kind::Missing ? std::string(PREPARED_OUTPUT_MISSING) : message;
    }
    bool operator==(const PreparedMediaFailure&) const = default;
};

// A check with its answer: no failure means the prepared file still matches.
struct PreparedMediaVerification {
    PreparedMediaCheck check;
    std::optional<PreparedMediaFailure> failure;
};

// Blocking (file system only): run it on a worker thread.
PreparedMediaVerification verify_prepared_media(const PreparedMediaCheck& check);
std::vector<PreparedMediaVerification> verify_prepared_media_batch(
    const std::vector<PreparedMediaCheck>& checks);

// What the request gets when its worker ended without an answer: one
// failure per check, so the answer still pairs with the request.
inline std::vector<PreparedMediaVerification> interrupted_prepared_media_batch(
    const std::vector<PreparedMediaCheck>& checks) {
    std::vector<PreparedMediaVerification> out;
    out.reserve(checks.size());
    for (const auto& c : checks)
        out.push_back({c, PreparedMediaFailure::text(std::string(PREPARED_CHECK_INTERRUPTED))});
    return out;
}

}  // namespace vantrel::media::prep
