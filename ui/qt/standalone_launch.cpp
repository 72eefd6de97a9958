/*
 * Starts the standalone GUI and blocks until its event loop ends. Settings and recovery data are
 * read first, then the display is checked, and after that the QApplication is created, since the
 * icon, fonts and windows depend on it. The shell and the loop state are then filled with their
 * services, the first task is planned from them, and both are moved into the LoopHost. Failures
 * before the loop, a non-zero loop status and a failed capture all come back as errors.
 */
#include "ui/qt/standalone_launch.h"

#include <fmt/format.h>

#include <cstdlib>
#include <string_view>

#include "base/perf/perf.h"
#include "base/runtime_options.h"
#include "core/app/sample_media.h"
#include "core/settings/app_settings.h"
#include "core/update_http/check_for_update.h"
#include "media/prep/library_prep.h"
#include "ui/loop/capture_launch.h"
#include "ui/qt/app_icon.h"
#include "ui/qt/application.h"
#include "ui/qt/camera_backend.h"
#include "ui/qt/dmabuf_socket_backend.h"
#include "ui/qt/live_source_discovery.h"
#include "ui/qt/loop_host.h"
#include "ui/qt/media_library_services.h"
#include "ui/qt/ndi_backend.h"
#include "ui/qt/view_host.h"
#include "ui/runtime/facade_decoder_opener.h"
#include "ui/runtime/live_backends.h"
#include "ui/runtime/standalone_runtime.h"
#include "ui/shell/control_input_starters.h"
#include "ui/shell/shell.h"

namespace vantrel::ui::qt {

// Returns why no display can be reached, or nothing when start-up may go on. Null and empty
// variables count the same. The platform is matched by prefix, so a value with options such as
// "offscreen:size=800x600" still counts as needing no display.
std::optional<std::string> display_unreachable(const char* platform, const char* display,
                                               const char* wayland_display) {
    const std::string_view p = platform ? platform : "";
    auto empty = [](const char* v) { return !v || !*v; };
    if (p.starts_with("offscreen") || p.starts_with("minimal") || p.starts_with("vnc"))
        return std::nullopt;
    if (p.starts_with("wayland")) {
        if (empty(wayland_display))
            return "no display server reachable: WAYLAND_DISPLAY is not set";
        return std::nullopt;
    }
    // An unset platform accepts either server, while a named one such as "xcb" needs DISPLAY. With
    // DISPLAY empty and WAYLAND_DISPLAY "wayland-0", an unset platform passes and "xcb" is
    // refused.
    if (empty(display) && (!p.empty() || empty(wayland_display)))
        return "no display server reachable: DISPLAY is not set";
    return std::nullopt;
}

base::Result<void> run_standalone(StandaloneLaunch launch) {
    base::perf::boot_milestone("standalone launch: the GUI toolkit event loop runs next");
    core::settings::SettingsReading settings = core::settings::AppSettings::shared_reading();
    loop::LaunchInputs inputs =
        loop::from_startup(std::move(launch.recovery), std::move(settings.settings));
    inputs.settings_problem = std::move(settings.problem);
    inputs.crash_report = std::move(launch.crash_report);
    // This has to come before the QApplication is built: Qt aborts the process when its platform
    // plugin cannot connect, and no error could be returned then.
    if (auto why = display_unreachable(std::getenv("QT_QPA_PLATFORM"), std::getenv("DISPLAY"),
                                       std::getenv("WAYLAND_DISPLAY")))
        return base::fail(*why);

    const std::string app_id = loop::application_id(std::getenv("FLATPAK_ID"));
    // The window class (X11) and app id (Wayland) both carry the application id.
    static std::string name;
    // The name is filled in before argv takes its data pointer. QApplication keeps references to
    // argc and argv for its lifetime, which is why all three are static.
    name = app_id;
    static int argc = 1;
    static char* argv[] = {name.data(), nullptr};
    QApplication::setApplicationName(QString::fromStdString(app_id));
    QApplication::setDesktopFileName(QString::fromStdString(app_id));
    Application app(argc, argv);
    // No window ends the GUI by itself: only the clean exit does.
    QApplication::setQuitOnLastWindowClosed(false);
    use_kit_fonts();
    if (const QIcon& icon = app_window_icon(); !icon.isNull()) QApplication::setWindowIcon(icon);

    loop::StandaloneStartupPlan startup{launch.video, launch.launch_show};
    loop::LoopState state;
    state.autosave.interval = base::autosave_interval();
    shell::ShellEnvironment env;
    env.opener = std::make_shared<runtime::FacadeDecoderOpener>();
    env.sample_media = core::app::sample_media_paths(
        core::app::sample_media_items_from_env(core::app::current_sample_media_env()));
    env.control_inputs = shell::real_control_input_starters();
    auto shell = loop::initial_standalone_shell_with_recovery_at(
        startup, inputs, state, std::move(env), base::Instant::now());
    // The shell can be null here, so each step that fills it in checks first.
    if (shell)
        shell->library.services =
            std::make_shared<const shell::MediaLibraryServices>(media_library_services());
    // Live sources connect through the backends opted in on the command line;
    // a backend this build does not carry answers as an absent one.
    if (shell && shell->standalone) {
        runtime::LiveBackendRegistries registries;
        registries.dmabuf = dmabuf_socket_receiver_registry();
        registries.camera = camera_receiver_registry();
        registries.ndi = ndi_runtime();
        // The registries are passed here by name and moved into the factory just below, so the two
        // calls cannot swap places.
        shell->standalone->set_live_backend_registries(registries);
        const auto& opt_ins = base::live_input_opt_ins();
        shell->standalone->set_live_backend_factory(
            runtime::live_backend_factory(opt_ins, std::move(registries)));
        // The Live tab lists sources only when some backend can give them.
        shell->ui.live_inputs_enabled = opt_ins.ndi || opt_ins.dmabuf_socket || opt_ins.camera;
        // Rebuilt after the flag above is set, so that the derived state takes it into account.
        shell->rebuild_prototype_state(shell->display_dt);
    }
    // The stopping flag is polled through a callback, which lets a check under way notice that the
    // program is closing.
    state.update_check = [](const std::atomic<bool>& stopping) {
        return core::update::check_for_update_now([&stopping] { return stopping.load(); });
    };
    state.verify_prepared_media = media::prep::verify_prepared_media_batch;
    state.help = loop::HelpServices::system();
    if (shell) shell->media_prep.set_job_runner(media::prep::run_library_prep);
    std::shared_ptr<std::atomic<bool>> capture_completed;
    if (launch.capture) {
        if (auto admitted = loop::admit_capture(*launch.capture, launch.video, *shell, state);
            !admitted)
            return base::fail(fmt::format("capture refused: {}", admitted.error()));
        // A shared handle is kept because the state is moved into the host below, yet the outcome
        // is read after the event loop has ended.
        capture_completed = state.capture->completed;
    }
    // The LIVE list is rediscovered while any live backend is opted in.
    {
        const auto& opt_ins = base::live_input_opt_ins();
        LiveSourceDiscoveryConfig discovery;
        discovery.opt_ins = opt_ins;
        discovery.targets = base::live_input_targets();
        discovery.ndi_senders = ndi_sender_finder();
        state.live_source_refresh = opt_ins.ndi || opt_ins.dmabuf_socket || opt_ins.camera;
        state.camera_autostart = opt_ins.camera_autostart;
        state.live_source_discovery = live_source_discovery_task(std::move(discovery));
    }
    // Planned while shell and state are still held here; both are moved from a few lines further
    // down.
    auto first = launch.capture ? loop::capture_startup_task_plan(*launch.capture, launch.video)
                                : loop::initial_standalone_task_plan(startup, *shell, state);
    base::perf::boot_milestone(
        "handing over to the GUI toolkit; window and GPU initialisation next");

    LoopHostOptions options;
    options.application_id = app_id;
    LoopHost host(std::move(shell), std::move(state), std::move(options));
    // The first task is handed over before exec, which does not return until the application
    // quits.
    host.start(std::move(first));
    const int status = app.exec();
    if (status != 0)
        return base::fail(fmt::format("the GUI toolkit's event loop ended with status {}", status));
    // A run that was admitted and then failed is a failure, not a refusal.
    if (auto outcome = loop::capture_launch_outcome(capture_completed); !outcome)
        return base::fail(outcome.error());
    return {};
}

}  // namespace vantrel::ui::qt
