// The process entry: install the panic hook and arm crash diagnostics before
// anything else can fail, parse the command line, install the logger, warn
// about retired variables, resolve the option cells once, claim the crash state
// of the previous run, then run what this build has.

#include <cstdio>
#include <filesystem>
#include <optional>
#include <span>

#include "base/app_logger.h"
#include "base/error.h"
#include "base/gstreamer_bundle.h"
#include "base/host_process.h"
#include "base/memory_telemetry.h"
#include "base/perf/perf.h"
#include "base/log.h"
#include "base/media_environment.h"
#include "base/retired_env.h"
#include "base/runtime_options.h"
#include "base/build_identity.h"
#include "core/diagnostics/crash_diagnostics.h"
#include "core/diagnostics/crash_queue.h"
#include "core/diagnostics/panic_hook.h"
#include "core/diagnostics/recovery_store.h"
#include "core/diagnostics/upload_queue.h"
#include "core/settings/app_settings.h"
#include "entry/capture_admission.h"
#include "media/video/native_hap_services.h"
#include "entry/cli.h"
#include "entry/prepare_command.h"
#include "entry/process_environment.h"
#include "entry/toolkit_log_bridge.h"

namespace {

using vantrel::base::Result;
namespace diagnostics = vantrel::core::diagnostics;

void resolve_option_cells(const vantrel::entry::Cli& cli) {
    namespace b = vantrel::base;
    b::resolve_perf_logging(cli.diagnostics);
    b::resolve_sample_interval(cli.diagnostics);
    b::resolve_autosave_interval(cli.diagnostics);
    b::resolve_live_input_opt_ins(cli.live_input);
    b::resolve_platform_args(cli.platform);
    b::resolve_decode_args(cli.decode);
    b::resolve_native_hap_mode(cli.decode.native_hap);
    b::resolve_diagnostics_args(cli.diagnostics);
    b::resolve_dmabuf_args(cli.dmabuf);
}

std::optional<uint32_t> current_acceptance() {
    return vantrel::core::settings::AppSettings::load().accepted_legal_version;
}

struct RunOutcome {
    Result<void> result;
    bool capture_refused = false;
};

RunOutcome run_inner(vantrel::entry::Cli cli) {
    if (auto logger = vantrel::base::log::init_logging(); !logger) return {logger};
    vantrel::entry::route_toolkit_messages();
    vantrel::base::warn_about_retired_env_vars();
    resolve_option_cells(cli);
    vantrel::base::perf::boot_timeline_start();
    VLOG_INFO("vantrel", "{}", vantrel::base::build_identity_line());
    // GStreamer is not initialised yet and no other thread exists: the only
    // safe moment to change the environment it and the GPU layer read.
    vantrel::base::configure_bundled_gstreamer_before_init(
        [](const std::filesystem::path& root, std::span<const vantrel::base::EnvUpdate> updates) {
            vantrel::base::remember_host_values(root, updates);
        });
    vantrel::base::prefer_gstreamer_hardware_decoders();
    vantrel::entry::publish_dmabuf_vulkan_extension_env_flags(cli);
    if (cli.command) {
        // Window-less: no GPU probe, no playback services.
        auto plan = vantrel::entry::prepare_plan_from_args(std::get<vantrel::entry::Prepare>(*cli.command).args);
        if (!plan) return {std::unexpected(plan.error())};
        return {vantrel::entry::run_prepare_plan(*plan)};
    }
    vantrel::entry::detect_and_record_native_hap_renderer_support();
    if (vantrel::base::capture_plan(cli.diagnostics)) {
        if (auto refusal = vantrel::entry::capture_refusal(diagnostics::session_waiting_for_recovery(),
                                                           current_acceptance()))
            return {vantrel::base::fail(*refusal), true};
    }
    // Held for the whole run: the lock keeps a second instance off the session.
    diagnostics::ClaimedRecovery recovery = diagnostics::claim_recovery_at_startup();
    vantrel::base::perf::boot_milestone("crash-recovery claim done");
    // The launch tells the operator why recovery is blocked; until the control
    // window exists that is this log line.
    if (const auto* blocked = std::get_if<diagnostics::claimed_recovery::Blocked>(&recovery))
        VLOG_ERROR(diagnostics::RECOVERY_LOG_TARGET, "{}", blocked->problem.operator_message());
    diagnostics::StartupCrashClaim crashes = diagnostics::claim_pending_at_startup();
    {
        auto upload_worker = diagnostics::start_upload_drain(std::move(crashes.lease), current_acceptance());
    }
    vantrel::media::video::install_native_hap_playback();
    vantrel::base::memory_telemetry::spawn_memory_telemetry();
    // Until the control window exists the run ends here; telemetry is flushed as
    // it will be when the window closes.
    vantrel::base::perf::flush_summary();
    return {vantrel::base::fail("the control window is not part of this build yet")};
}

}  // namespace

int main(int argc, char** argv) {
    diagnostics::install_panic_hook();
    diagnostics::arm();
    vantrel::entry::Cli cli = vantrel::entry::Cli::parse(argc, argv);
    bool has_subcommand = cli.command.has_value();
    RunOutcome outcome = run_inner(std::move(cli));
    if (outcome.result) return 0;
    if (!has_subcommand && !outcome.capture_refused) diagnostics::record_run_failure(outcome.result.error());
    std::fprintf(stderr, "Error: %s\n", outcome.result.error().report().c_str());
    return 1;
}
