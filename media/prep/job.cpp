/*
 * Takes a preparation from a held output lease to a published file with its receipt. The encoder
 * writes to a private stage beside the output, and the output name is touched only once the
 * encode, the source recheck and the receipt have succeeded. The receipt is stored last, under the
 * same lease. Callers that already hold a lease enter at run_under_lease; run_media_prep_job takes
 * the lease itself first.
 */
#include "media/prep/job.h"

#include <fmt/format.h>
#include <unistd.h>

#include <climits>

#include "media/prep/encode.h"

namespace vantrel::media::prep {

// Needs the output folder to exist, which acquiring the lease ensures. The receipt's staging name
// is the output's staging name plus a suffix, so testing the longer one covers both. With a
// five-digit pid and a 20-digit counter the decoration takes 36 bytes, so under a 255-byte limit
// the name and receipt suffix may share 219.
Result<void> check_name_lengths(const fs::path& output) {
    const std::string name = output.filename().native();
    long limit = ::pathconf(target_directory(output).c_str(), _PC_NAME_MAX);
    // pathconf gives -1 both on error and when there is no fixed limit.
    if (limit <= 0) limit = NAME_MAX;
    // The widest staging name a counter can give.
    const std::string longest_receipt =
        staging_file_name(name + std::string(RECEIPT_SUFFIX), UINT64_MAX);
    if (longest_receipt.size() > size_t(limit))
        return base::fail(
            fmt::format("the output name {} is too long: its staging and receipt names would pass "
                        "this folder's {}-byte limit",
                        name, limit));
    return {};
}

Result<PreparedReceipt> run_under_lease(OutputLease lease, const CancelToken& cancel,
                                        ProgressCallback progress,
                                        const std::optional<StaleOutput>& stale) {
    const MediaPrepJob& job = lease.job();
    auto witness = SourceWitness::open(job.source);
    if (!witness) return std::unexpected(witness.error());
    if (auto r = check_name_lengths(lease.output()); !r) return std::unexpected(r.error());
    // A stale output still exists at this point, so its name must not cause a refusal;
    // publish_replacing checks its identity later.
    auto staged = StagedOutput::reserve(lease.output(), job.overwrite || stale);
    if (!staged) return std::unexpected(staged.error());
    // Checked again once encoded; refused here, it costs no encoding.
    if (auto r = check_output_spares_source(*witness, lease.output()); !r)
        return std::unexpected(r.error());
    if (auto r =
            encode::encode_hap(witness->canonical, staged->path(), job.preset, cancel, progress);
        !r)
        return std::unexpected(r.error());
    if (auto r = witness->check_unchanged(); !r) return std::unexpected(r.error());
    // Built while the stage is still ours, since publishing moves it away.
    auto receipt = encoded(*witness, lease.output(), job.preset, *staged, job.output);
    if (!receipt) return receipt;
    // The last point where a cancel is heeded: once published, the run goes on to record its
    // receipt.
    if (auto r = cancel.check(); !r) return std::unexpected(r.error());
    auto published =
        stale ? std::move(*staged).publish_replacing(stale->output) : std::move(*staged).publish();
    if (!published) return std::unexpected(published.error());
    if (auto r = receipt->persist(lease, stale ? stale->receipt : std::nullopt); !r)
        return base::fail(
            fmt::format("{} was published, but its preparation receipt could not be durably "
                        "recorded; inspect the output before "
                        "retrying: {}",
                        job.output.string(), r.error().alternate()));
    return receipt;
}

Result<PreparedReceipt> run_media_prep_job(const MediaPrepJob& job, const CancelToken& cancel,
                                           ProgressCallback progress) {
    auto lease = OutputLease::acquire(job);
    if (!lease) return std::unexpected(lease.error());
    if (!job.overwrite) {
        // A receipt left beside a missing output would be refused only after the
        // new output was published; clear it first.
        auto missing = path_missing(lease->output());
        if (!missing) return std::unexpected(missing.error());
        if (*missing)
            if (auto r = discard_stale_receipt(job.source, lease->output()); !r)
                return std::unexpected(r.error());
    }
    return run_under_lease(std::move(*lease), cancel, progress);
}

}  // namespace vantrel::media::prep
