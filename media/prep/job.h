#pragma once
// One preparation from source clip to published HAP file and its receipt.

#include "media/prep/output_lease.h"
#include "media/prep/receipt.h"

namespace vantrel::media::prep {

// Runs the job the lease was taken for; the lease is released on return.
Result<PreparedReceipt> run_under_lease(OutputLease lease, const CancelToken& cancel,
                                        ProgressCallback progress);
Result<PreparedReceipt> run_media_prep_job(const MediaPrepJob& job, const CancelToken& cancel,
                                           ProgressCallback progress);

// Refuses output names whose staging or receipt names would pass the folder's
// name limit, before anything is encoded.
Result<void> check_name_lengths(const fs::path& output);

}  // namespace vantrel::media::prep
