/*
 * Chooses a preset for a source, then decides under one lease whether to keep, replace or create
 * the output. A missing output is encoded afresh. An existing one is kept if its receipt verifies,
 * replaced if only its source has moved on, and otherwise left alone with an error. Inner steps
 * pass errors up as Result, and run_library_prep turns whatever comes back into a single outcome.
 */
#include "media/prep/library_prep.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/pixdesc.h>
}

#include "media/prep/encode.h"
#include "media/prep/job.h"
#include "media/prep/output_lease.h"

namespace vantrel::media::prep {

namespace {

// Judges by the pixel format in the best video stream's codec parameters: yuva420p counts as
// alpha, yuv420p does not.
Result<bool> source_has_alpha(const std::filesystem::path& source) {
    auto input = encode::open_local_input(source.string());
    if (!input) return std::unexpected(input.error());
    AVFormatContext* ctx = input->get();
    const int idx = av_find_best_stream(ctx, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    if (idx < 0) return base::fail("the source has no video stream");
    const AVCodecParameters* par = ctx->streams[idx]->codecpar;
    // av_find_best_stream was given no decoder pointer, so it can pick a stream that FFmpeg cannot
    // decode.
    if (!avcodec_find_decoder(par->codec_id))
        return base::fail("FFmpeg has no decoder for the source video");
    const AVPixFmtDescriptor* desc = av_pix_fmt_desc_get(static_cast<AVPixelFormat>(par->format));
    // An unknown pixel format has no descriptor and counts as having no alpha.
    return desc && (desc->flags & AV_PIX_FMT_FLAG_ALPHA) != 0;
}

// Our own earlier output, untouched since, of a source that was written
// since; else why the output cannot be used or replaced.
Result<StaleOutput> stale_output(const PreparedReceipt& receipt,
                                 const std::filesystem::path& source, Error verify_error) {
    // Cancellation is tested first: an interrupted verification says nothing about whether the
    // files are stale.
    if (is_cancelled(verify_error) || !receipt.source_changed_since(source))
        return std::unexpected(std::move(verify_error));
    // A changed source alone does not permit replacement; the old output must still pass its own
    // check, and the identity found here is what publishing later compares against.
    auto output = receipt.verify_output();
    if (!output) return std::unexpected(output.error());
    auto named = FileIdentity::of_regular_file_named(receipt_path(receipt.output_as_named()));
    // Without a regular receipt file at that name there is nothing to pin for replacement, so the
    // caller gets the original verification error.
    if (!named || !*named) return std::unexpected(std::move(verify_error));
    return StaleOutput{*output, **named};
}

Result<LibraryPrepOutcome> prepare(const std::filesystem::path& source,
                                   base::MediaPrepFormat format, const CancelToken& cancel,
                                   ProgressCallback progress) {
    // Must outlive the lease, which is given this job's address; declaring it first ensures that.
    auto job = library_prep_job(source, format);
    if (!job) return std::unexpected(job.error());
    // Taken before looking at the output, so that other preparations in this folder cannot change
    // the answer before it is acted on.
    auto lease = OutputLease::acquire(*job);
    if (!lease) return std::unexpected(lease.error());
    auto missing = path_missing(lease->output());
    if (!missing) return std::unexpected(missing.error());
    if (!*missing) {
        // What is already there is kept only when its receipt vouches for it.
        auto receipt = PreparedReceipt::load(job->source, lease->output());
        if (!receipt) return std::unexpected(receipt.error());
        if (!receipt->matches_preset(job->preset))
            return base::fail("the preparation receipt records another preset");
        auto verified = receipt->verify(job->source, cancel);
        if (verified)
            return LibraryPrepOutcome{
                LibraryPrepOutcome::Kind::AlreadyPrepared, std::move(*receipt), {}};
        // The receipt asks for a changed source to be prepared again, and only
        // here can that happen: the job replaces exactly our two old files.
        auto stale = stale_output(*receipt, job->source, verified.error());
        if (!stale) return std::unexpected(stale.error());
        // Passing the stale pair is what permits replacement here, as the job's own overwrite flag
        // is false.
        auto fresh = run_under_lease(std::move(*lease), cancel, progress, *stale);
        if (!fresh) return std::unexpected(fresh.error());
        return LibraryPrepOutcome{LibraryPrepOutcome::Kind::Prepared, std::move(*fresh), {}};
    }
    // With the output gone, a leftover receipt describes nothing and would get in the way of
    // storing the new one.
    if (auto r = discard_stale_receipt(job->source, lease->output()); !r)
        return std::unexpected(r.error());
    auto receipt = run_under_lease(std::move(*lease), cancel, progress);
    if (!receipt) return std::unexpected(receipt.error());
    return LibraryPrepOutcome{LibraryPrepOutcome::Kind::Prepared, std::move(*receipt), {}};
}

}  // namespace

Result<MediaPrepJob> library_prep_job(const std::filesystem::path& source,
                                      base::MediaPrepFormat format) {
    MediaPrepPreset preset = MediaPrepPreset::HapR;
    // HAP R is used whatever the alpha, so that branch only checks that the source opens. Either
    // way an unreadable source fails before a lease is taken or an output folder created.
    if (format != base::MediaPrepFormat::HapR) {
        auto alpha = source_has_alpha(source);
        if (!alpha) return std::unexpected(alpha.error());
        preset = *alpha ? MediaPrepPreset::HapAlpha : MediaPrepPreset::HapQ;
    } else if (auto opens = encode::check_source_opens(source); !opens) {
        return std::unexpected(opens.error());
    }
    return MediaPrepJob{source, default_output_path(preset, source), false, preset};
}

LibraryPrepOutcome run_library_prep(const std::filesystem::path& source,
                                    base::MediaPrepFormat format, const CancelToken& cancel,
                                    ProgressCallback progress) {
    auto outcome = prepare(source, format, cancel, progress);
    if (outcome) return std::move(*outcome);
    // Cancellation gets a kind of its own and no message, so it is not reported as a failure.
    if (is_cancelled(outcome.error())) return {LibraryPrepOutcome::Kind::Cancelled, {}, {}};
    return LibraryPrepOutcome::failed(outcome.error().alternate());
}

}  // namespace vantrel::media::prep
