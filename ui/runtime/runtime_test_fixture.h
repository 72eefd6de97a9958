#pragma once
// A runtime over the fake opener with an injected clock, a counted waker and a
// thread-spawn hook, four model layers and four UI layers.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "base/testing/test_time.h"
#include "ui/runtime/fake_decoder_opener.h"
#include "ui/runtime/standalone_runtime.h"

namespace vantrel::ui::runtime::testing {

class RuntimeTest : public ::testing::Test {
  protected:
    void SetUp() override { rebuild(); }

    RuntimeEnvironment environment() {
        RuntimeEnvironment env;
        env.clock = [this] {
            const base::Instant t = now;
            now = now + clock_step;
            return t;
        };
        env.spawn_hook = [this](std::string_view name) -> std::optional<std::string> {
            {
                std::lock_guard lock(spawn_mutex);
                spawned.emplace_back(name);
            }
            if (refuse_thread && name == *refuse_thread)
                return std::string("Resource temporarily unavailable");
            return std::nullopt;
        };
        env.wake = [this] {
            std::lock_guard lock(wake_mutex);
            ++wakes;
            wake_cv.notify_all();
        };
        env.direct_load_settle_budget = settle_budget;
        env.native_hap_mode = [this] { return hap_mode; };
        env.native_hap_renderer_support = [this] { return hap_support.load(); };
        env.media_exists = [this](const std::filesystem::path& p) {
            return !missing.contains(p.string());
        };
        return env;
    }
    void rebuild() {
        runtime.reset();
        runtime = std::make_unique<IcedStandaloneRuntime>(4, opener, environment());
    }
    // Bounded wait until `n` workers have finished in all.
    bool wait_wakes(int n) {
        std::unique_lock lock(wake_mutex);
        return wake_cv.wait_for(lock, vantrel::testing::scaled(std::chrono::seconds(20)),
                                [&] { return wakes >= n; });
    }
    std::expected<DecoderLoadOutcome, std::string> load(
        size_t layer, const std::filesystem::path& p, MediaOpenKind kind = MediaOpenKind::plain()) {
        return runtime->load_media_for_layer(base::LayerIndex(layer), p, std::nullopt, kind, model,
                                             ui);
    }
    // Loads and, when the open went to a worker, waits for it and installs it.
    bool load_installed(size_t layer, const std::filesystem::path& p,
                        MediaOpenKind kind = MediaOpenKind::plain()) {
        auto r = load(layer, p, kind);
        if (!r) return false;
        return *r == DecoderLoadOutcome::Installed ||
               settle(layer).kind == SettleOutcome::Kind::Installed;
    }
    // Waits for the layer's pending open and installs it.
    SettleOutcome settle(size_t layer) {
        auto* s = runtime->layer_state(base::LayerIndex(layer));
        if (!s || !s->pending_open) return {SettleOutcome::Kind::Failed, "no pending open"};
        return runtime->try_settle_pending_decoder_open(base::LayerIndex(layer),
                                                        s->pending_open->request_id, model, ui,
                                                        base::Duration::from_secs(20));
    }
    const std::optional<InstalledDecoder>& installed(size_t layer) {
        return runtime->layers()[layer].installed;
    }
    void sync() { runtime->sync_all_at(model, ui, now); }

    std::shared_ptr<FakeDecoderOpener> opener = std::make_shared<FakeDecoderOpener>();
    base::Instant now = base::Instant::from_offset(base::Duration::from_secs(1000));
    // How far the injected clock moves at every reading (main thread only).
    base::Duration clock_step = base::Duration::zero();
    std::optional<std::string> refuse_thread;
    // The names of the threads asked for, in order (any thread).
    std::mutex spawn_mutex;
    std::vector<std::string> spawned;
    // The renderer's BC support as the runtime sees it: 0 unknown, 1 no, 2 yes.
    std::atomic<uint8_t> hap_support{2};
    base::NativeHapMode hap_mode = base::NativeHapMode::Auto;
    std::set<std::string> missing;
    base::Duration settle_budget = base::Duration::zero();
    std::mutex wake_mutex;
    std::condition_variable wake_cv;
    int wakes = 0;
    core::app::AppModel model;
    values::RuntimeUi ui{std::vector<values::RuntimeLayerUi>(4)};
    std::unique_ptr<IcedStandaloneRuntime> runtime;
};

}  // namespace vantrel::ui::runtime::testing
