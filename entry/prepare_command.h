#pragma once
// The window-less `prepare` command: expands the inputs, picks each output,
// refuses plans that cannot succeed, then runs the jobs one after another with
// progress on standard error and Ctrl-C turned into a cancellation.

#include <cstdio>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "entry/cli.h"
#include "media/prep/prep_types.h"

namespace vantrel::entry {

using media::prep::CancelToken;
using media::prep::MediaPrepJob;
using media::prep::MediaPrepProgress;

struct PreparePlan {
    std::vector<MediaPrepJob> jobs;
    bool dry_run = false;
};

bool is_supported_media_prep_input(const std::filesystem::path& path);
base::Result<std::vector<std::filesystem::path>> expand_media_prep_inputs(
    const std::vector<std::filesystem::path>& inputs);
std::filesystem::path output_path_for_input(const std::filesystem::path& input,
                                            const std::optional<std::filesystem::path>& output_dir,
                                            base::MediaPrepPreset preset);
base::Result<PreparePlan> prepare_plan_from_args(const PrepareArgs& args);

std::optional<std::string> output_extension_warning(const std::filesystem::path& output);
std::string media_prep_result_message(const MediaPrepJob& job,
                                      std::optional<base::MediaPrepKind> kind);
std::string progress_line(const MediaPrepProgress& progress);

// Where the command writes; tests swap them for buffers.
struct PrepareOutput {
    std::FILE* out = stdout;
    std::FILE* err = stderr;
};

using RunJob = std::function<base::Result<void>(const MediaPrepJob&, const CancelToken&)>;
base::Result<void> run_prepare_jobs(const std::vector<MediaPrepJob>& jobs,
                                    const CancelToken& cancel, const RunJob& run,
                                    const PrepareOutput& io = {});
base::Result<void> run_media_prep_job_from_cli(const MediaPrepJob& job, const CancelToken& cancel,
                                               const PrepareOutput& io = {});
base::Result<void> install_prepare_interrupt_handler(const CancelToken& cancel);
base::Result<void> run_prepare_plan(const PreparePlan& plan, const PrepareOutput& io = {});

}  // namespace vantrel::entry
