/*
 * Turns the arguments of `prepare` into a checked list of jobs and works through it in order.
 * prepare_plan_from_args expands folders, pairs each source with an output and refuses the whole
 * plan if one job looks hopeless, so a bad last input cannot surface after the first has been
 * encoded. run_prepare_plan then prints the pairs for a dry run, or hands them to
 * run_prepare_jobs, which stops at the first error. Ctrl-C travels from a signal handler through a
 * pipe to a thread that cancels the token, which the loop checks before each job and also passes
 * into the job.
 */
#include "entry/prepare_command.h"
#include "base/text_checks.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <mutex>
#include <thread>
#include <unordered_set>

#include "base/path_compare.h"
#include "media/prep/encode.h"
#include "media/prep/hap_r.h"
#include "media/prep/job.h"
#include "media/video/media_paths.h"
#include "media/video/media_probe.h"

namespace vantrel::entry {

namespace fs = std::filesystem;
namespace prep = media::prep;

namespace {

using base::text::ascii_lower;

// Gives no value both for a path without an extension and for one whose extension is not valid
// UTF-8, so callers handle the two alike. "clip.MOV" yields "mov", without the dot.
std::optional<std::string> lowered_extension(const fs::path& p) {
    auto ext = media::video::path_extension(p.native());
    if (!ext || !base::text::is_valid_utf8(*ext)) return std::nullopt;
    return ascii_lower(std::string(*ext));
}

}  // namespace

// Judges by the name alone and never opens the file: "b.MP4" is lowered to "mp4" and accepted,
// whatever it holds.
bool is_supported_media_prep_input(const fs::path& path) {
    static constexpr std::array<std::string_view, 9> EXTS = {"mov", "mp4",  "m4v",  "mkv", "avi",
                                                             "mpg", "mpeg", "webm", "qt"};
    auto ext = lowered_extension(path);
    return ext && std::find(EXTS.begin(), EXTS.end(), *ext) != EXTS.end();
}

// Folders are searched one level deep and filtered by extension, while a path named directly goes
// through unfiltered. The order of the inputs is kept, with each folder's files standing in its
// place.
base::Result<std::vector<fs::path>> expand_media_prep_inputs(const std::vector<fs::path>& inputs) {
    std::vector<fs::path> out;
    for (const fs::path& input : inputs) {
        std::error_code ec;
        // With an error code is_directory answers false instead of throwing, so a missing path is
        // also passed on as if it were a file.
        if (!fs::is_directory(input, ec)) {
            out.push_back(input);
            continue;
        }
        fs::directory_iterator it(input, ec);
        if (ec) return std::unexpected(base::Error::from_errno(ec.value()));
        std::vector<fs::path> kept;
        for (; it != fs::directory_iterator(); it.increment(ec)) {
            if (ec) break;
            std::error_code fe;
            const fs::path p = it->path();
            // An entry that cannot be examined counts as not regular and is skipped, as is a
            // subfolder, even one named like a movie.
            if (fs::is_regular_file(p, fe) && is_supported_media_prep_input(p)) kept.push_back(p);
        }
        // One folder without a usable file fails the whole expansion, even when other inputs are
        // good.
        if (kept.empty())
            return base::fail(fmt::format("input directory contains no supported media files: {}",
                                          input.string()));
        // Directory iteration has no defined order; sorting makes the job order repeatable. It is
        // done per folder so that inputs are not mixed with each other.
        std::sort(kept.begin(), kept.end());
        out.insert(out.end(), kept.begin(), kept.end());
    }
    return out;
}

fs::path output_path_for_input(const fs::path& input, const std::optional<fs::path>& output_dir,
                               base::MediaPrepPreset preset) {
    if (output_dir) return *output_dir / prep::output_file_name(preset, input);
    return prep::default_output_path(preset, input);
}

// The checks on the arguments alone come first, so a contradictory command line is refused before
// the file system is touched.
base::Result<PreparePlan> prepare_plan_from_args(const PrepareArgs& args) {
    if (args.inputs.empty()) return base::fail("prepare requires at least one input");
    if (args.output && args.output_dir)
        return base::fail("--output and --output-dir cannot be used together");
    if (args.output && args.inputs.size() > 1)
        return base::fail(
            "--output can only be used with one input; use --output-dir for batch prep");
    const base::MediaPrepPreset preset = args.preset.value_or(base::MediaPrepPreset::HapR);
    auto expanded = expand_media_prep_inputs(args.inputs);
    if (!expanded) return std::unexpected(expanded.error());
    // The earlier count saw only the arguments. A single folder holding a.mov and b.mov passes it
    // as one input but expands to two jobs, which cannot share one output.
    if (args.output && expanded->size() >= 2)
        return base::fail(
            "--output can only be used with one expanded input; use --output-dir for batch prep");
    PreparePlan plan;
    plan.dry_run = args.dry_run;
    for (const fs::path& source : *expanded) {
        fs::path output =
            args.output ? *args.output : output_path_for_input(source, args.output_dir, preset);
        plan.jobs.push_back(MediaPrepJob{source, output, args.overwrite, preset});
    }
    // Goes through all sources before any job starts, and for dry runs too. A returned reason is a
    // refusal; no value lets the job through.
    for (const MediaPrepJob& job : plan.jobs)
        if (auto reason = media::video::probe_native_only_hap_reason(job.source.native()))
            return base::fail(
                fmt::format("cannot prepare {}: {}, so it cannot be converted. Re-export the clip "
                            "as HAP Q from the tool that "
                            "produced it.",
                            job.source.string(), *reason));
    // Catches outputs that collide within the plan: x/clip.mov and y/clip.mov with one output
    // folder both become clip.hapr.mov there, and the second insert reports false. Listing the
    // same source twice is refused the same way.
    std::unordered_set<fs::path, base::PathHash, base::PathEqual> seen;
    for (const MediaPrepJob& job : plan.jobs)
        if (!seen.insert(job.output).second)
            return base::fail(fmt::format(
                "multiple inputs would write the same prepared output: {}", job.output.string()));
    return plan;
}

// Advice only: the caller prints the text and carries on. A missing extension warns as well.
std::optional<std::string> output_extension_warning(const fs::path& output) {
    auto ext = lowered_extension(output);
    if (ext && (*ext == "mov" || *ext == "qt")) return std::nullopt;
    return fmt::format("output path `{}` does not use the usual .mov extension for HAP",
                       output.string());
}

// `kind` is what the written file reads back as, not what was asked for. Only a match with the
// preset's kind is reported as plain success.
std::string media_prep_result_message(const MediaPrepJob& job,
                                      std::optional<base::MediaPrepKind> kind) {
    if (!kind)
        return fmt::format("Media prep warning: {} has no HAP tag the Library recognises",
                           job.output.string());
    if (*kind == prep::prepared_kind(job.preset))
        return fmt::format("Media prep: wrote {} ({})", job.output.string(),
                           prep::kind_label(*kind));
    return fmt::format("Media prep warning: {} reads back as {}, not {}", job.output.string(),
                       prep::kind_label(*kind), base::media_prep_preset_label(job.preset));
}

// Starts with a carriage return and has no newline, so each call redraws the same terminal line.
// At 2.5 s of 10 s it shows 25.0% and 2.50s; without a fraction only the time appears.
std::string progress_line(const MediaPrepProgress& progress) {
    const float p = progress.position.as_secs_f32();
    if (auto fraction = progress.fraction())
        return fmt::format("\r  {:5.1f}%  {:8.2f}s", *fraction * 100.0f, p);
    return fmt::format("\r  {:8.2f}s", p);
}

namespace {

// `context` must point to the PrepareOutput given with the callback. The flush is needed because
// the text has no newline to push it out of a line buffer.
void print_progress(const MediaPrepProgress& progress, void* context) {
    auto* io = static_cast<const PrepareOutput*>(context);
    std::fputs(progress_line(progress).c_str(), io->err);
    std::fflush(io->err);
}

// A source the job would refuse at its start is refused before the lease
// creates the output folder and its lock file, and the message names it.
base::Result<void> check_source(const MediaPrepJob& job) {
    auto witness = prep::SourceWitness::open(job.source);
    if (!witness)
        return std::unexpected(witness.error().context(
            fmt::format("cannot prepare {}", prep::absolute_for_message(job.source).string())));
    if (auto r = prep::encode::check_source_opens(witness->canonical); !r)
        return std::unexpected(
            r.error().context(fmt::format("cannot prepare {}", witness->canonical.string())));
    return {};
}

// Flushes after each line so that output and error text interleave in the order written, even when
// redirected.
void put_line(std::FILE* f, const std::string& line) {
    std::fputs(line.c_str(), f);
    std::fputc('\n', f);
    std::fflush(f);
}

}  // namespace

base::Result<void> run_prepare_jobs(const std::vector<MediaPrepJob>& jobs,
                                    const CancelToken& cancel, const RunJob& run,
                                    const PrepareOutput& io) {
    const size_t n = jobs.size();
    for (size_t i = 0; i < n; ++i) {
        // Checked before each job, so a cancelled batch starts no further one. Nothing is checked
        // after the last job: if that one succeeded, so does the batch.
        if (auto c = cancel.check(); !c) return c;
        if (n != 1)
            put_line(io.out, fmt::format("Media prep batch item {}/{}: {}", i + 1, n,
                                         jobs[i].source.string()));
        if (auto r = run(jobs[i], cancel); !r) return r;
    }
    return {};
}

base::Result<void> run_media_prep_job_from_cli(const MediaPrepJob& job, const CancelToken& cancel,
                                               const PrepareOutput& io) {
    if (auto w = output_extension_warning(job.output))
        put_line(io.err, "Media prep warning: " + *w);
    put_line(io.out, fmt::format("Media prep: {} -> {} ({})", job.source.string(),
                                 job.output.string(), base::media_prep_preset_label(job.preset)));
    // Gathers both ways to fail into one result, so the line break below is written on failure as
    // well as success.
    auto run = [&]() -> base::Result<void> {
        if (auto ready = check_source(job); !ready) return ready;
        auto receipt = prep::run_media_prep_job(
            job, cancel, prep::ProgressCallback{print_progress, const_cast<PrepareOutput*>(&io)});
        if (!receipt) return std::unexpected(receipt.error());
        return {};
    };
    const base::Result<void> result = run();
    // Leaves the progress line; otherwise the next message would be drawn over it.
    std::fputc('\n', io.err);
    std::fflush(io.err);
    if (!result) return std::unexpected(result.error());
    // Probes the finished file again. A mismatch only changes the message, and the job still
    // counts as successful.
    put_line(io.out, media_prep_result_message(
                         job, media::video::probe_media_prep_kind(job.output.native())));
    return {};
}

namespace {

// Read end first, write end second. Global because a signal handler receives no context of its
// own.
int INTERRUPT_PIPE[2] = {-1, -1};

// Restricted to write, which is async-signal-safe; cancelling the token is left to the thread.
// errno is restored because the signal may land between a failed call and the code that reads its
// error.
void on_interrupt(int) {
    const int saved = errno;
    char b = 1;
    [[maybe_unused]] ssize_t n = ::write(INTERRUPT_PIPE[1], &b, 1);
    errno = saved;
}

}  // namespace

// Sets up once per process, with the first call's token; later calls report that first outcome.
base::Result<void> install_prepare_interrupt_handler(const CancelToken& cancel) {
    static std::once_flag once;
    static std::optional<base::Error> failure;
    static CancelToken shared;
    std::call_once(once, [&] {
        // The thread cancels through this copy, so copies of a token must share their state for
        // the batch to notice.
        shared = cancel;
        if (::pipe2(INTERRUPT_PIPE, O_CLOEXEC) != 0) {
            failure = base::Error::from_errno(errno);
            return;
        }
        // Starting a thread can throw, which is turned into an ordinary failure here.
        try {
            std::thread([] {
                char buf[16];
                for (;;) {
                    // Several presses may arrive in one read; any positive count cancels once. An
                    // interrupted read is retried, other errors end the thread.
                    ssize_t n = ::read(INTERRUPT_PIPE[0], buf, sizeof(buf));
                    if (n > 0)
                        shared.cancel();
                    else if (n < 0 && errno != EINTR)
                        return;
                }
            }).detach();
        } catch (const std::system_error& e) {
            failure = base::Error::from_errno(e.code().value());
            return;
        }
        // Installed last, when pipe and reader exist. If an earlier step fails, Ctrl-C keeps its
        // previous effect instead of being swallowed.
        struct sigaction sa {};
        sa.sa_handler = on_interrupt;
        sigemptyset(&sa.sa_mask);
        // Lets interrupted system calls that support it resume, so a job sees the token rather
        // than stray EINTR errors.
        sa.sa_flags = SA_RESTART;
        if (sigaction(SIGINT, &sa, nullptr) != 0) failure = base::Error::from_errno(errno);
    });
    if (failure)
        return base::fail(
            fmt::format("could not install media-prep Ctrl-C handler: {}", failure->to_string()));
    return {};
}

base::Result<void> run_prepare_plan(const PreparePlan& plan, const PrepareOutput& io) {
    // Returns before cores are claimed or the signal handler is replaced, so a dry run only
    // prints.
    if (plan.dry_run) {
        for (const MediaPrepJob& job : plan.jobs)
            put_line(io.out,
                     fmt::format("Media prep (dry run): {} -> {} ({})", job.source.string(),
                                 job.output.string(), base::media_prep_preset_label(job.preset)));
        return {};
    }
    prep::hap_r::claim_every_core_for_encoding();
    CancelToken cancel;
    if (auto r = install_prepare_interrupt_handler(cancel); !r) return r;
    return run_prepare_jobs(
        plan.jobs, cancel,
        [&](const MediaPrepJob& job, const CancelToken& token) {
            return run_media_prep_job_from_cli(job, token, io);
        },
        io);
}

}  // namespace vantrel::entry
