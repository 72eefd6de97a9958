#pragma once
// A shell over scripted decoders for the action-route tests, with a clock the
// test moves by hand.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>

#include "ui/actions/action_routes.h"
#include "ui/runtime/fake_decoder_opener.h"
#include "ui/shell/shell.h"

namespace vantrel::ui::actions::testing {

using base::Duration;
using base::Instant;
using base::LayerIndex;
using core::app::AppAction;
using core::app::ClipCellRef;
using core::app::SceneIndex;
using core::app::SlotIndex;
namespace action = core::app::action;

struct RouteFixture : ::testing::Test {
    std::shared_ptr<runtime::testing::FakeDecoderOpener> opener =
        std::make_shared<runtime::testing::FakeDecoderOpener>();
    Instant t0 = Instant::now();
    Instant now = t0;
    std::unique_ptr<shell::IcedShell> shell;
    // How long a direct load waits for its worker's open in the call that asked:
    // long enough that a quick open (a still, a scripted clip) always lands in
    // it on a loaded machine; tests of an open still in flight set none.
    Duration settle_budget = Duration::from_secs(20);

    // A folder of the test's own for files a direct load must find on disk.
    std::filesystem::path files;

    void SetUp() override { shell = build({}); }
    void TearDown() override {
        shell.reset();
        std::error_code ec;
        if (!files.empty()) std::filesystem::remove_all(files, ec);
    }
    // A file on disk under the name, for the decoders scripted by its path.
    std::filesystem::path file(const std::string& name) {
        if (files.empty()) {
            std::string tmpl =
                (std::filesystem::temp_directory_path() / "vantrel-routes-XXXXXX").string();
            files = ::mkdtemp(tmpl.data());
        }
        const auto path = files / name;
        std::ofstream(path) << "x";
        return path;
    }

    std::unique_ptr<shell::IcedShell> build(const core::app::AppModel& model) {
        shell::ShellEnvironment env;
        env.opener = opener;
        env.runtime.clock = [this] { return now; };
        env.runtime.direct_load_settle_budget = settle_budget;
        env.control_inputs = {[](auto) { return std::unique_ptr<runtime::OscReceiverRuntime>(); },
                              [](auto) { return std::unique_ptr<runtime::AudioCaptureRuntime>(); }};
        return shell::IcedShell::construct_shell_from_runtime_at(model, values::UiState{}, {},
                                                                 std::move(env), t0);
    }

    void send(const AppAction& a) { apply_shell_message_action(*shell, a, now); }
    void at(Duration offset, const AppAction& a) {
        now = t0 + offset;
        send(a);
    }

    void put_clip(size_t layer, size_t slot, const std::string& path, size_t scene = 0) {
        shell->ui.clip_scenes.slot_mut({SceneIndex(scene), SlotIndex(slot)})
            ->set_layer_media_path_and_optional_reference(LayerIndex(layer), path, std::nullopt);
    }
    const core::app::PendingLayerTrigger* trigger(size_t layer) const {
        const auto* t = shell->launch_schedule.trigger(LayerIndex(layer));
        return t && *t ? &**t : nullptr;
    }
    const std::optional<std::string>& fault(size_t layer) const {
        return shell->ui.layers[layer].video_status.fault;
    }
    // The instant of the next bar (or beat) on the shell's grid at `now`.
    Instant next(bool bar) const { return shell->tempo.schedule_time(now, bar, shell->model.bpm); }
};

}  // namespace vantrel::ui::actions::testing
