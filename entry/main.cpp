// The process entry: bound the C allocator's arenas while this is the only
// thread, install the panic hook and arm crash diagnostics before anything else
// can fail, parse the command line, install the logger, warn
// about retired variables, resolve the option cells once, claim the crash state
// of the previous run, then hand over to the GUI until the clean exit.

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <span>

#include "base/app_logger.h"
#include "base/build_identity.h"
#include "base/c_heap.h"
#include "base/cache_dir.h"
#include "base/error.h"
#include "base/gstreamer_bundle.h"
#include "base/host_process.h"
#include "base/log.h"
#include "base/media_environment.h"
#include "base/perf/memory_telemetry.h"
#include "base/perf/native_hap_benchmark.h"
#include "base/perf/perf.h"
#include "base/process_end.h"
#include "base/retired_env.h"
#include "base/runtime_options.h"
#include "core/diagnostics/crash_diagnostics.h"
#include "core/diagnostics/crash_queue.h"
#include "core/diagnostics/panic_hook.h"
#include "core/diagnostics/recovery_store.h"
#include "core/diagnostics/upload_queue.h"
#include "core/midi/alsa/alsa_sequencer.h"
#include "core/settings/app_settings.h"
#include "entry/capture_admission.h"
#include "entry/cli.h"
#include "entry/prepare_command.h"
#include "entry/process_environment.h"
#include "entry/toolkit_log_bridge.h"
#include "media/prep/ffmpeg_log.h"
#include "media/video/open/native_hap_services.h"
#include "render/gpu/gpu_device.h"
#include "ui/wiring/standalone_launch.h"
#include "vantrel_alloc_trace/allocation_trace.h"

namespace {

using vantrel::base::Result;
namespace diagnostics = vantrel::core::diagnostics;

void resolve_option_cells(const vantrel::entry::Cli& cli) {
    namespace b = vantrel::base;
    const b::DiagnosticsArgs& d = cli.diagnostics;
    b::perf::resolve_perf_logging(d.perf_log, d.perf_interval);
    b::perf::configure_native_hap_benchmark(d.native_hap_benchmark, d.native_hap_benchmark_fixtures,
                                            d.native_hap_benchmark_quiet);
    b::perf::memory_telemetry::resolve_sample_interval(d.mem_interval);
    vantrel::alloc_trace::resolve_process_trace(cli.diagnostics.gpu_alloc_trace,
                                                b::perf::native_hap_benchmark_configured());
    b::resolve_autosave_interval(cli.diagnostics);
    b::resolve_live_input_args(cli.live_input);
    b::resolve_platform_args(cli.platform);
    b::resolve_decode_args(cli.decode);
    b::resolve_native_hap_mode(cli.decode.native_hap);
    b::resolve_diagnostics_args(cli.diagnostics);
    b::resolve_dmabuf_args(cli.dmabuf);
}

std::optional<uint32_t> current_acceptance() {
    return vantrel::core::settings::AppSettings::load().accepted_legal_version;
}

// A template path is made absolute against the working directory, links left alone.
vantrel::ui::update::LaunchShowPlan show_plan(const vantrel::base::LaunchArgs& args) {
    vantrel::ui::update::LaunchShowPlan plan;
    if (args.template_path) {
        std::error_code ec;
        auto absolute = args.template_path->empty()
                            ? *args.template_path
                            : std::filesystem::absolute(*args.template_path, ec);
        plan.template_path = ec || absolute.empty() ? *args.template_path : absolute;
    }
    if (args.open_output)
        plan.output = vantrel::ui::update::LaunchOutput{args.open_output->display};
    plan.play = args.play;
    return plan;
}

struct RunOutcome {
    Result<void> result;
    // Refused before anything ran (a capture, an option this build cannot
    // honour): not a failed run, so no run-failure record.
    bool refused = false;
};

RunOutcome run_inner(vantrel::entry::Cli cli) {
    if (auto logger = vantrel::base::log::init_logging(); !logger) return {logger};
    vantrel::entry::route_toolkit_messages();
    vantrel::base::warn_about_retired_env_vars();
    // Read before the logger existed (to arm the diagnostics); said now.
    if (auto problem = vantrel::core::settings::AppSettings::shared_reading().problem)
        VLOG_WARN(vantrel::core::settings::SETTINGS_LOG_TARGET, "{}", problem->log_line());
    if (auto refusal = vantrel::entry::refused_dmabuf_import_proof(cli)) {
        VLOG_ERROR("vantrel", "{}", *refusal);
        return {vantrel::base::fail(*refusal), true};
    }
    resolve_option_cells(cli);
    vantrel::base::perf::boot_timeline_start();
    VLOG_INFO("vantrel", "{}", vantrel::base::build_identity_line());
    // GStreamer is not initialised yet and no other thread exists: the only
    // safe moment to change the environment it and the GPU layer read.
    vantrel::base::configure_bundled_gstreamer_before_init(
        [](const std::filesystem::path& root, std::span<const vantrel::base::EnvUpdate> updates) {
            vantrel::base::remember_host_values(root, updates);
        });
    vantrel::base::keep_driver_shader_cache_private();
    vantrel::base::prefer_gstreamer_hardware_decoders();
    vantrel::base::release_v4l2_captures_on_stop();
    vantrel::entry::publish_dmabuf_vulkan_extension_env_flags(cli);
    if (cli.command) {
        // Window-less: no GPU probe, no playback services. FFmpeg's demuxer and
        // decoder complaints come out as log lines of the preparation.
        vantrel::media::prep::route_ffmpeg_messages();
        auto plan = vantrel::entry::prepare_plan_from_args(
            std::get<vantrel::entry::Prepare>(*cli.command).args);
        if (!plan) return {std::unexpected(plan.error())};
        return {vantrel::entry::run_prepare_plan(*plan)};
    }
    vantrel::entry::detect_and_record_native_hap_renderer_support();
    if (vantrel::base::capture_plan(cli.diagnostics)) {
        if (auto refusal = vantrel::entry::capture_refusal(
                diagnostics::session_waiting_for_recovery(), current_acceptance()))
            return {vantrel::base::fail("capture refused: " + *refusal), true};
    }
    // Held for the whole run: the lock keeps a second instance off the session.
    diagnostics::ClaimedRecovery recovery = diagnostics::claim_recovery_at_startup();
    vantrel::base::perf::boot_milestone("crash-recovery claim done");
    diagnostics::StartupCrashClaim crashes = diagnostics::claim_pending_at_startup();
    {
        auto upload_worker =
            diagnostics::start_upload_drain(std::move(crashes.lease), current_acceptance());
    }
    vantrel::media::video::open::install_native_hap_playback();
    // MIDI controllers through the ALSA sequencer; the control window's MIDI
    // runtime reads this when it is built.
    vantrel::core::midi::grant_device_access(vantrel::core::midi::alsa::alsa_midi_sequencer());
    vantrel::base::perf::memory_telemetry::spawn_memory_telemetry();
    vantrel::ui::wiring::StandaloneLaunch launch{
        cli.video, show_plan(cli.launch), std::move(recovery),
        vantrel::base::capture_plan(cli.diagnostics), std::move(crashes.report)};
    vantrel::render::gpu::install_creation_probe();
    vantrel::base::prepare_linux_window_backend_for_file_drop();
    VLOG_INFO("vantrel", "User interface backend: the toolkit's stand-alone shell (Qt Widgets)");
    Result<void> gui = vantrel::ui::wiring::run_standalone(std::move(launch));
    vantrel::base::perf::flush_summary();
    if (!gui)
        return {std::unexpected(
            std::move(gui.error()).context("the stand-alone GUI shell exited with an error"))};
    return {gui};
}

}  // namespace

// A thread left running past the exit's bounds may still use what the static
// destructors and the libraries' exit handlers destroy: then the process ends
// here, after what it writes is out, without running them.
static int end_process(int status) {
    if (auto running = vantrel::base::left_running_at_exit()) {
        VLOG_WARN("vantrel", "Ending the process without its exit handlers: {} is still running",
                  *running);
        std::fflush(nullptr);
        diagnostics::hold_exit_while_fault_recorded();
        std::_Exit(status);
    }
    return status;
}

int main(int argc, char** argv) {
    vantrel::base::c_heap::bound_arenas();
    diagnostics::install_panic_hook();
    diagnostics::arm();
    vantrel::entry::Cli cli = vantrel::entry::Cli::parse(argc, argv);
    bool has_subcommand = cli.command.has_value();
    RunOutcome outcome = run_inner(std::move(cli));
    if (outcome.result) return end_process(0);
    if (!has_subcommand && !outcome.refused)
        diagnostics::record_run_failure(outcome.result.error());
    std::fprintf(stderr, "Error: %s\n", outcome.result.error().report().c_str());
    return end_process(1);
}
