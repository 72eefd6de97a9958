#pragma once
// A shell for window tests: real decoders through the facade opener, no OSC or
// audio capture, started now.

#include <memory>

#include "core/settings/app_settings.h"
#include "ui/runtime/facade_decoder_opener.h"
#include "ui/shell/shell.h"

namespace vantrel::ui::qt {

inline std::unique_ptr<shell::IcedShell> shell_over_real_decoders(
    core::settings::AppSettings settings = {}) {
    shell::ShellEnvironment env;
    env.opener = std::make_shared<runtime::FacadeDecoderOpener>();
    env.control_inputs = {[](auto) { return std::unique_ptr<runtime::OscReceiverRuntime>(); },
                          [](auto) { return std::unique_ptr<runtime::AudioCaptureRuntime>(); }};
    return shell::IcedShell::construct_shell_from_runtime_at({}, {}, std::move(settings),
                                                             std::move(env), base::Instant::now());
}

}  // namespace vantrel::ui::qt
