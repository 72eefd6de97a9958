/*
 * Drives the save queue by hand, with no thread and no settings file: each test makes requests,
 * takes a write with start_next and plays the worker by passing a made-up result to complete. The
 * checks then read the group's status and whether another write is waiting. Only the last test
 * runs a write, through writers of its own.
 */
#include "core/settings/settings_save_queue.h"

#include <gtest/gtest.h>

namespace vantrel::core::settings {
namespace {

using G = SettingsGroup;

// Throws std::bad_variant_access if the write belongs to another group, so it also checks which
// group was started.
uint16_t height_of(const SettingsWrite& w) {
    return std::get<settings_update::DockHeight>(w.update).height;
}

// The write of 100 has generation 1, and the three later requests raise the slot to 4 while
// queueing the group once. Completing 1 therefore leaves the status at Saving, and the next write
// carries 400 alone.
TEST(SettingsSaveQueue, BurstCoalescesToOneFollowUpWrite) {
    SettingsSaveRuntime q;
    q.request_dock_height(100);
    auto first = q.start_next();
    ASSERT_TRUE(first);
    EXPECT_EQ(height_of(*first), 100);
    q.request_dock_height(200);
    q.request_dock_height(300);
    q.request_dock_height(400);
    EXPECT_FALSE(q.start_next());  // one write at a time
    EXPECT_TRUE(q.complete(first->generation, std::nullopt));
    EXPECT_TRUE(q.status(G::DockHeight).is_saving());
    auto second = q.start_next();
    ASSERT_TRUE(second);
    EXPECT_EQ(height_of(*second), 400);
    EXPECT_TRUE(q.complete(second->generation, std::nullopt));
    EXPECT_FALSE(q.start_next());
    EXPECT_TRUE(q.status(G::DockHeight).is_saved());
    EXPECT_EQ(q.status(G::DockHeight).message(), std::optional<std::string>("Settings saved."));
}

// The last request equals the value in flight but not the slot's latest, which is 2 by then, so it
// isn't dropped. Without that second write, a change back to 1 would rest on a result from before
// the 2.
TEST(SettingsSaveQueue, ABAIsWrittenAgainWithTheNewestGeneration) {
    SettingsSaveRuntime q;
    q.request_dock_height(1);
    auto a = q.start_next();
    q.request_dock_height(2);
    q.request_dock_height(1);
    ASSERT_TRUE(q.complete(a->generation, std::nullopt));
    EXPECT_TRUE(q.status(G::DockHeight).is_saving());
    auto again = q.start_next();
    ASSERT_TRUE(again);
    EXPECT_EQ(height_of(*again), 1);
    EXPECT_GT(again->generation, a->generation);
    q.complete(again->generation, std::nullopt);
    EXPECT_TRUE(q.status(G::DockHeight).is_saved());
}

TEST(SettingsSaveQueue, EqualRequestsAreDroppedUnlessFailed) {
    SettingsSaveRuntime q;
    q.request_media_prep_format(base::MediaPrepFormat::HapQ);
    q.request_media_prep_format(base::MediaPrepFormat::HapQ);  // equal while saving
    auto w = q.start_next();
    q.complete(w->generation, std::nullopt);
    q.request_media_prep_format(base::MediaPrepFormat::HapQ);  // equal after saved
    EXPECT_FALSE(q.start_next());

    q.request_keymap({{"play", "P"}});
    auto k = q.start_next();
    q.complete(k->generation, std::string("disk full"));
    EXPECT_EQ(
        q.status(G::Keymap).message(),
        std::optional<std::string>("Changes work for this session but are not saved: disk full"));
    EXPECT_TRUE(q.status(G::Keymap).can_retry());
    // The same keymap as before passes here because the slot is at Failed, neither saving nor
    // saved.
    q.request_keymap({{"play", "P"}});  // equal after failed: written again
    EXPECT_TRUE(q.status(G::Keymap).is_saving());
    EXPECT_EQ(q.status(G::Keymap).message(),
              std::optional<std::string>("Changes work for this session. Saving settings\u2026"));
    EXPECT_TRUE(q.start_next());
}

TEST(SettingsSaveQueue, RetryOnlyAfterFailure) {
    SettingsSaveRuntime q;
    // Nothing was requested yet, so the slot must stay idle and hold no value to write.
    q.retry(G::Control);
    EXPECT_EQ(q.status(G::Control), SettingsSaveStatus{});
    q.request_control({}, {});
    auto w = q.start_next();
    q.complete(w->generation, std::nullopt);
    q.retry(G::Control);
    EXPECT_FALSE(q.start_next());
    EXPECT_TRUE(q.status(G::Control).is_saved());
}

TEST(SettingsSaveQueue, StaleCompletionChangesNothing) {
    SettingsSaveRuntime q;
    q.request_dock_height(5);
    auto w = q.start_next();
    // The wrong generation must not free the flight, or a second write could start while the first
    // is still running.
    EXPECT_FALSE(q.complete(w->generation + 7, std::string("x")));
    EXPECT_FALSE(q.is_idle());
    EXPECT_TRUE(q.status(G::DockHeight).is_saving());
}

// Both groups fail first, so that begin_exit has a choice to make: it queues the keymap again and
// leaves the dock height failed.
TEST(SettingsSaveQueue, ExitWaitsForControlAndKeymapOnly) {
    SettingsSaveRuntime q;
    q.request_keymap({{"a", std::nullopt}});
    q.request_dock_height(9);
    auto k = q.start_next();
    q.complete(k->generation, std::string("read-only"));
    auto d = q.start_next();
    q.complete(d->generation, std::string("read-only"));

    // The exit retries the failed keymap once, then stops taking requests.
    q.begin_exit();
    // Ignored because the exit has begun, which is why no write is left once the keymap's retry
    // completes.
    q.request_dock_height(10);
    auto retry = q.start_next();
    ASSERT_TRUE(retry);
    EXPECT_TRUE(std::holds_alternative<settings_update::Keymap>(retry->update));
    q.complete(retry->generation, std::string("read-only"));
    EXPECT_FALSE(q.start_next());
    EXPECT_TRUE(q.is_idle() && q.queue_empty());
    auto failure = q.failure();
    ASSERT_TRUE(failure);
    EXPECT_EQ(exit_cancelled_message(*failure),
              "Settings were not saved: read-only. Exit cancelled; retry saving or retry exit.");
    q.cancel_exit();
    // Accepted again after the cancel, though the group's last write failed.
    q.request_dock_height(11);
    EXPECT_TRUE(q.start_next());

    // A failing dock height alone never blocks the exit.
    SettingsSaveRuntime only_dock;
    only_dock.request_dock_height(1);
    auto w = only_dock.start_next();
    only_dock.complete(w->generation, std::string("no"));
    only_dock.begin_exit();
    EXPECT_EQ(only_dock.failure(), std::nullopt);
}

// The first request reaches the maximum and the second stays there; a wrap would give 0.
TEST(SettingsSaveQueue, GenerationSaturates) {
    SettingsSaveRuntime q;
    q.set_next_generation(UINT64_MAX - 1);
    q.request_dock_height(1);
    q.request_dock_height(2);
    EXPECT_EQ(q.slot(G::DockHeight).generation, UINT64_MAX);
}

TEST(SettingsSaveQueue, WriteRunsTheUpdateAndReportsTheMessage) {
    SettingsWrite w{1, settings_update::DockHeight{3}};
    auto ok = w.run_with([](SettingsUpdate u) -> base::Result<AppSettings> {
        AppSettings s;
        s.apply(u);
        return s;
    });
    EXPECT_EQ(ok, std::nullopt);
    // The error has two layers, and only the outer text is meant to reach the status message.
    auto bad = w.run_with([](SettingsUpdate) -> base::Result<AppSettings> {
        return std::unexpected(base::Error("inner").context("outer"));
    });
    EXPECT_EQ(bad, std::optional<std::string>("outer"));
}

}  // namespace
}  // namespace vantrel::core::settings
