/*
 * Starts the GUI and stays in it until the event loop ends. run_standalone reads the settings,
 * refuses early when no display can be reached, builds the shell and the loop state, connects live
 * sources and device watching, and then moves everything into the loop. The order matters: later
 * steps change the shell and state that earlier ones built, and neither may be used after the
 * hand-over. Every refusal and failure comes back as an error result.
 */
#include "ui/wiring/standalone_launch.h"

#include <fmt/format.h>

#include <cstdlib>
#include <string_view>

#include "base/log.h"
#include "base/perf/perf.h"
#include "base/runtime_options.h"
#include "base/runtime_wake.h"
#include "core/app/sample_media.h"
#include "core/settings/app_settings.h"
#include "core/update_http/check_for_update.h"
#include "media/prep/library_prep.h"
#include "ui/effects/capture_launch.h"
#include "ui/qt/gui_start.h"
#include "ui/runtime/control_input_starters.h"
#include "ui/runtime/device_nodes.h"
#include "ui/runtime/facade_decoder_opener.h"
#include "ui/runtime/standalone_runtime.h"
#include "ui/shell/shell.h"
#include "ui/wiring/live_kinds.h"
#include "ui/wiring/live_source_discovery.h"
#include "ui/wiring/media_library_services.h"

namespace vantrel::ui::wiring {

// Judges by environment values alone and contacts no server. The result is the reason for failing,
// or empty when nothing speaks against a start. With only WAYLAND_DISPLAY set, an unnamed platform
// passes, while "xcb" is refused for want of DISPLAY.
std::optional<std::string> display_unreachable(const char* platform, const char* display,
                                               const char* wayland_display) {
    // A null pointer must not reach string_view, so an unset variable becomes the empty string and
    // both mean that no platform was named.
    const std::string_view p = platform ? platform : "";
    auto empty = [](const char* v) { return !v || !*v; };
    // These prefixes pass whatever the display variables hold.
    if (p.starts_with("offscreen") || p.starts_with("minimal") || p.starts_with("vnc"))
        return std::nullopt;
    if (p.starts_with("wayland")) {
        if (empty(wayland_display))
            return "no display server reachable: WAYLAND_DISPLAY is not set";
        return std::nullopt;
    }
    // A named platform that gets this far needs DISPLAY. An unnamed one fails only when both
    // variables are empty, since either of them is enough for it.
    if (empty(display) && (!p.empty() || empty(wayland_display)))
        return "no display server reachable: DISPLAY is not set";
    return std::nullopt;
}

base::Result<void> run_standalone(StandaloneLaunch launch) {
    base::perf::boot_milestone("standalone launch: the GUI toolkit event loop runs next");
    core::settings::SettingsReading settings = core::settings::AppSettings::shared_reading();
    update::LaunchInputs inputs =
        update::from_startup(std::move(launch.recovery), std::move(settings.settings));
    inputs.settings_problem = std::move(settings.problem);
    inputs.crash_report = std::move(launch.crash_report);
    // Tested before GuiStart is constructed, so that a refusal returns while no toolkit object
    // exists yet.
    if (auto why = display_unreachable(std::getenv("QT_QPA_PLATFORM"), std::getenv("DISPLAY"),
                                       std::getenv("WAYLAND_DISPLAY")))
        return base::fail(*why);

    const std::string app_id = update::application_id(std::getenv("FLATPAK_ID"));
    qt::GuiStart gui(app_id);

    update::StandaloneStartupPlan startup{launch.video, launch.launch_show};
    effects::LoopState state;
    state.autosave.interval = base::autosave_interval();
    shell::ShellEnvironment env;
    env.opener = std::make_shared<runtime::FacadeDecoderOpener>();
    env.sample_media = core::app::sample_media_paths(
        core::app::sample_media_items_from_env(core::app::current_sample_media_env()));
    env.control_inputs = runtime::real_control_input_starters();
    auto shell = update::initial_standalone_shell_with_recovery_at(
        startup, inputs, state, std::move(env), base::Instant::now());
    if (shell)
        shell->library.services =
            std::make_shared<const runtime::MediaLibraryServices>(media_library_services());
    // Live sources connect through the kinds opted in on the command line.
    const auto& live = base::live_input_args();
    const LiveKindSet opted_in = live_kinds_opted_in(live);
    // The connectors need the standalone part of the shell, so without it the live inputs are left
    // as they were.
    if (shell && shell->standalone) {
        shell->standalone->set_live_connectors(live_kind_connectors(opted_in));
        // The Live tab lists sources only when some kind can give them.
        shell->ui.live_inputs_enabled = opted_in.any();
        // The shell's state was built before the live flag was set; building it again brings the
        // flag in, with the display step unchanged.
        shell->rebuild_prototype_state(shell->display_dt);
    }
    // The flag is wrapped in a function that loads it at each call, so the check can notice a stop
    // request made after it began.
    state.update_check = [](const std::atomic<bool>& stopping) {
        return core::update_http::check_for_update_now([&stopping] { return stopping.load(); });
    };
    state.verify_prepared_media = media::prep::verify_prepared_media_batch;
    state.help = effects::HelpServices::system();
    if (shell) shell->media_prep.set_job_runner(media::prep::run_library_prep);
    std::shared_ptr<std::atomic<bool>> capture_completed;
    if (launch.capture) {
        if (auto admitted = effects::admit_capture(*launch.capture, launch.video, *shell, state);
            !admitted)
            return base::fail(fmt::format("capture refused: {}", admitted.error()));
        // Keeps a share of the completion flag, because state is moved into the loop below and the
        // outcome is read after the loop has ended. Without a capture it stays null.
        capture_completed = state.capture->completed;
    }
    // The LIVE list is rediscovered while any live kind is opted in.
    {
        LiveSourceDiscoveryConfig discovery;
        discovery.opted_in = opted_in;
        discovery.live = live;
        discovery.ndi_senders = ndi_sender_finder();
        // Only the refresh depends on an opted-in kind; the discovery task itself is installed
        // either way.
        state.live_source_refresh = opted_in.any();
        state.camera_autostart = live.camera_autostart;
        state.live_source_discovery = live_source_discovery_task(std::move(discovery));
    }
    // Cameras and the MIDI sequencer are looked for again when their device
    // nodes change, not every 2 s.
    if (auto nodes = runtime::DeviceNodeWatch::start("/dev", &base::runtime_wake::wake)) {
        // The watch goes into the state first, because the MIDI side is then given it from there.
        // A failed start is no reason to end the launch: it is logged and the polling remains.
        state.device_nodes = std::move(*nodes);
        if (shell) shell->midi.watch_device_nodes(state.device_nodes);
    } else {
        VLOG_INFO("vantrel",
                  "Device nodes are not watched ({}): cameras and MIDI are looked for "
                  "every 2 s",
                  nodes.error().message());
    }
    // Chosen and built before the hand-over, as the plans read the shell or state that the next
    // call moves away. A capture launch gets its own plan in place of the usual one.
    auto first = launch.capture ? effects::capture_startup_task_plan(*launch.capture, launch.video)
                                : update::initial_standalone_task_plan(startup, *shell, state);
    base::perf::boot_milestone(
        "handing over to the GUI toolkit; window and GPU initialisation next");

    const int status = gui.run(std::move(shell), std::move(state), std::move(first));
    VLOG_INFO("vantrel",
              "The event loop ended (status {}) and the window and workers are shut down", status);
    // The status is judged before the capture outcome, so when both are bad the event loop's
    // failure is the one reported.
    if (status != 0)
        return base::fail(fmt::format("the GUI toolkit's event loop ended with status {}", status));
    // A run that was admitted and then failed is a failure, not a refusal.
    if (auto outcome = effects::capture_launch_outcome(capture_completed); !outcome)
        return base::fail(outcome.error());
    return {};
}

}  // namespace vantrel::ui::wiring
