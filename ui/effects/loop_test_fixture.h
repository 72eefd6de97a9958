#pragma once
// A control-window state over fake decoders, for the loop's tests.

#include <memory>

#include "ui/runtime/fake_decoder_opener.h"
#include "ui/shell/shell.h"

namespace vantrel::ui::effects::testing {

struct LoopShell {
    std::shared_ptr<runtime::testing::FakeDecoderOpener> opener =
        std::make_shared<runtime::testing::FakeDecoderOpener>();
    base::Instant t0 = base::Instant::now();

    std::unique_ptr<shell::IcedShell> build(const core::app::AppModel& model = {}) {
        shell::ShellEnvironment env;
        env.opener = opener;
        env.control_inputs = {[](auto) { return std::unique_ptr<runtime::OscReceiverRuntime>(); },
                              [](auto) { return std::unique_ptr<runtime::AudioCaptureRuntime>(); }};
        return shell::IcedShell::construct_shell_from_runtime_at(model, {}, {}, std::move(env), t0);
    }
};

// A clock that moves on by a fixed step at every reading.
class SteppingClock final : public base::Clock {
  public:
    SteppingClock(base::Instant start, base::Duration step) : now_(start), step_(step) {}
    base::Instant now() const override {
        const base::Instant t = now_;
        now_ = now_ + step_;
        return t;
    }

  private:
    mutable base::Instant now_;
    base::Duration step_;
};

}  // namespace vantrel::ui::effects::testing
