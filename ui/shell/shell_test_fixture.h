#pragma once
// A control-window shell over scripted decoders and a clock the test moves.

#include <gtest/gtest.h>

#include <memory>

#include "ui/runtime/fake_decoder_opener.h"
#include "ui/shell/shell.h"

namespace vantrel::ui::shell::testing {

struct ManualClock {
    base::Instant now = base::Instant::now();
    void advance(base::Duration d) { now = now + d; }
};

struct ShellTest : ::testing::Test {
    std::shared_ptr<runtime::testing::FakeDecoderOpener> opener =
        std::make_shared<runtime::testing::FakeDecoderOpener>();
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();

    std::unique_ptr<IcedShell> build(const core::app::AppModel& model = {}, values::UiState ui = {},
                                     core::settings::AppSettings settings = {}) {
        ShellEnvironment env;
        env.opener = opener;
        env.runtime.clock = [c = clock] { return c->now; };
        env.runtime.wake = [] {};
        // Scripted opens finish at once; let every load install before it returns.
        env.runtime.direct_load_settle_budget = base::Duration::from_secs(20);
        env.settle_budget = base::Duration::from_secs(20);
        env.control_inputs = {[](auto) { return std::unique_ptr<runtime::OscReceiverRuntime>(); },
                              [](auto) { return std::unique_ptr<runtime::AudioCaptureRuntime>(); }};
        return IcedShell::construct_shell_from_runtime_at(model, ui, std::move(settings),
                                                          std::move(env), clock->now);
    }

    // A show whose first `files` layers play a clip each.
    static core::app::AppModel show_with_clips(size_t files) {
        core::app::AppModel model;
        for (size_t i = 0; i < files && i < model.layers.size(); ++i)
            model.layers[i].set_media_source("/show/clip" + std::to_string(i) + ".mp4");
        return model;
    }
};

}  // namespace vantrel::ui::shell::testing
