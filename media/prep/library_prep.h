#pragma once
// One preparation as the media browser runs it: the preset follows the chosen
// Prepare format and the source's alpha, an output that is already there is
// verified and kept rather than encoded again, and nothing is ever replaced.

#include <filesystem>
#include <optional>
#include <string>

#include "base/media_prep_format.h"
#include "media/prep/prep_types.h"
#include "media/prep/receipt.h"

namespace vantrel::media::prep {

// What a browser job came to.
struct LibraryPrepOutcome {
    enum class Kind : uint8_t { Prepared, AlreadyPrepared, Cancelled, Failed };
    Kind kind = Kind::Failed;
    std::optional<PreparedReceipt> receipt;  // Prepared, AlreadyPrepared
    std::string message;                     // Failed

    static LibraryPrepOutcome failed(std::string message) {
        return {Kind::Failed, std::nullopt, std::move(message)};
    }
    bool operator==(const LibraryPrepOutcome&) const = default;
};

// HAP R for the HAP R format; otherwise HAP Alpha when the source's video
// decodes to a format with alpha, else HAP Q.
Result<MediaPrepJob> library_prep_job(const std::filesystem::path& source,
                                      base::MediaPrepFormat format);

// Runs on the caller's thread until the job ends or `cancel` stops it.
LibraryPrepOutcome run_library_prep(const std::filesystem::path& source,
                                    base::MediaPrepFormat format, const CancelToken& cancel,
                                    ProgressCallback progress);

}  // namespace vantrel::media::prep
