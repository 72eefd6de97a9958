#pragma once
// One preparation from source clip to published HAP file and its receipt.

#include "media/prep/output_lease.h"
#include "media/prep/receipt.h"

namespace vantrel::media::prep {

// An earlier run's output whose receipt still vouches for it, left stale by
// a change of its source: preparing again replaces exactly these files, never
// anything that took their names since.
struct StaleOutput {
    FileIdentity output;
    std::optional<FileIdentity> receipt;
};

// Runs the job the lease was taken for; the lease is released on return.
Result<PreparedReceipt> run_under_lease(OutputLease lease, const CancelToken& cancel,
                                        ProgressCallback progress,
                                        const std::optional<StaleOutput>& stale = std::nullopt);
Result<PreparedReceipt> run_media_prep_job(const MediaPrepJob& job, const CancelToken& cancel,
                                           ProgressCallback progress);

// Refuses output names whose staging or receipt names would pass the folder's
// name limit, before anything is encoded.
Result<void> check_name_lengths(const fs::path& output);

}  // namespace vantrel::media::prep
