/*
 * Exercises named threads from start to join: what the work returns, what happens when it throws,
 * who waits for an unfinished thread, and how long names are shortened. Threads report back
 * through their result or through an atomic flag that the test reads after the wait.
 */
#include "base/named_thread.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <thread>

namespace vantrel::base {
namespace {

TEST(NamedThread, ResultAndNames) {
    auto t = spawn_named("vantrel-hap-chunk-decode-12", [] {
        // The kernel's name needs room for 16 bytes with its terminator, so 32 is ample.
        char os_name[32] = {};
        pthread_getname_np(pthread_self(), os_name, sizeof os_name);
        return current_thread_name() + "|" + os_name;
    });
    ASSERT_TRUE(t.has_value());
    EXPECT_EQ(t->name(), "vantrel-hap-chunk-decode-12");
    auto r = t->join();
    ASSERT_TRUE(r.has_value());
    // The full name has 27 bytes; the kernel's copy stops after 15, at "vantrel-hap-chu".
    EXPECT_EQ(*r, "vantrel-hap-chunk-decode-12|vantrel-hap-chu");
}

TEST(NamedThread, EscapingExceptionEndsWithoutResult) {
    // The declared int return type makes this a thread with a value; the throw leaves that value
    // empty, which join turns into ThreadEnded.
    auto t = spawn_named("vantrel-test-throw", []() -> int { throw std::runtime_error("boom"); });
    ASSERT_TRUE(t.has_value());
    auto r = t->join();
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().thread_name, "vantrel-test-throw");
    EXPECT_EQ(r.error().what, "boom");

    // Work that returns nothing still records that it finished, so join can tell it from work that
    // threw.
    auto v = spawn_named("vantrel-void", [] {});
    ASSERT_TRUE(v.has_value());
    EXPECT_TRUE(v->join().has_value());
}

// A thread its owner neither joined nor detached is waited for, never lost.
TEST(NamedThread, OwnerWaitsForAThreadItDidNotLetGo) {
    // Declared outside the inner scope because the thread writes to it by reference until the
    // destructor has joined.
    std::atomic<bool> finished{false};
    {
        auto t = spawn_named("vantrel-test-owned", [&finished] {
            // The delay makes it likely that the flag would still be false if the owner did not
            // wait.
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            finished.store(true);
        });
        ASSERT_TRUE(t.has_value());
    }
    EXPECT_TRUE(finished.load());

    std::atomic<bool> replaced_finished{false};
    auto first = spawn_named("vantrel-test-replaced", [&replaced_finished] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        replaced_finished.store(true);
    });
    ASSERT_TRUE(first.has_value());
    // Assigning over a running std::thread would terminate the process, so the move assignment
    // joins the old thread first. That is why the flag is already true right after it.
    auto second = spawn_named("vantrel-test-second", [] {});
    ASSERT_TRUE(second.has_value());
    *first = std::move(*second);
    EXPECT_TRUE(replaced_finished.load());
    EXPECT_EQ(first->name(), "vantrel-test-second");
    EXPECT_TRUE(first->join().has_value());
}

TEST(NamedThread, OsNameCutOnCharacterBoundary) {
    EXPECT_EQ(os_thread_name("short"), "short");
    // Fifteen bytes is the longest name kept whole. In the next case byte 15 is the second half of
    // a character, so the cut steps back to 14 and drops that character entirely.
    EXPECT_EQ(os_thread_name("exactly-15-byte"), "exactly-15-byte");
    // 14 ASCII bytes then a two-byte character straddling the limit.
    EXPECT_EQ(os_thread_name("abcdefghijklmn\xC3\xA9z"), "abcdefghijklmn");
}

}  // namespace
}  // namespace vantrel::base
