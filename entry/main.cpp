// The process entry: parse the command line, install the logger, warn about
// retired variables, resolve the option cells once, then run what this build has.

#include <cstdio>
#include <filesystem>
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
#include "media/video/native_hap_services.h"
#include "entry/cli.h"
#include "entry/process_environment.h"
#include "entry/toolkit_log_bridge.h"

namespace {

using vantrel::base::Result;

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

Result<void> run_inner(vantrel::entry::Cli cli) {
    if (auto logger = vantrel::base::log::init_logging(); !logger) return logger;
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
    if (cli.command) return vantrel::base::fail("the prepare command is not part of this build yet");
    vantrel::entry::detect_and_record_native_hap_renderer_support();
    vantrel::media::video::install_native_hap_playback();
    vantrel::base::memory_telemetry::spawn_memory_telemetry();
    // Until the control window exists the run ends here; telemetry is flushed as
    // it will be when the window closes.
    vantrel::base::perf::flush_summary();
    return vantrel::base::fail("the control window is not part of this build yet");
}

}  // namespace

int main(int argc, char** argv) {
    vantrel::entry::Cli cli = vantrel::entry::Cli::parse(argc, argv);
    Result<void> result = run_inner(std::move(cli));
    if (result) return 0;
    std::fprintf(stderr, "Error: %s\n", result.error().report().c_str());
    return 1;
}
