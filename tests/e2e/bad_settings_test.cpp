// A settings file of garbage, as an operator's machine may hold it: the
// program starts at the legal gate, says which file it could not use, and
// "Accept and continue" opens the workspace by keeping that file aside and
// starting a fresh one, so the next start does not ask again. The update
// check (which runs only once the terms are accepted) goes through a local
// listener standing in for a proxy: its connections tell when the gate opened,
// and no check leaves the machine.

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

#include "base/testing/temp_dir.h"
#include "base/testing/test_time.h"
#include "core/settings/app_settings.h"
#include "core/update_http/testing/loopback.h"
#include "show_harness.h"

namespace vantrel::e2e {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Counts connections and closes each at once.
class CountingListener {
  public:
    CountingListener() {
        std::tie(fd_, port_) = core::update_http::test_support::loopback_socket();
        thread_ = std::thread([this] {
            pollfd p{fd_, POLLIN, 0};
            while (!stop_) {
                if (::poll(&p, 1, 50) <= 0) continue;
                int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
                if (c < 0) continue;
                ++accepted_;
                ::close(c);
            }
        });
    }
    ~CountingListener() {
        stop_ = true;
        thread_.join();
        ::close(fd_);
    }
    int port() const { return port_; }
    int accepted() const { return accepted_; }

  private:
    int fd_ = -1, port_ = 0;
    std::atomic<bool> stop_{false};
    std::atomic<int> accepted_{0};
    std::thread thread_;
};

// The centre of the gate's "Accept and continue": the one raised button, a
// solid grey block (its hovered grey too) whose rows are long runs that text
// antialiasing never makes.
std::optional<std::pair<int, int>> raised_button(const Image& image) {
    const auto raised = [](const Rgb& c) {
        return Rgb{64, 64, 64}.max_channel_distance(c) <= 2 ||
               Rgb{81, 81, 81}.max_channel_distance(c) <= 2;
    };
    int top = -1, bottom = -1, left = 0, right = 0;
    for (int y = 0; y < image.height; ++y) {
        int run = 0, best = 0, best_end = 0;
        for (int x = 0; x < image.width; ++x) {
            run = raised(image.at(x, y)) ? run + 1 : 0;
            if (run > best) best = run, best_end = x;
        }
        if (best < 80) continue;
        if (top < 0) left = best_end - best + 1, right = best_end, top = y;
        bottom = y;
    }
    if (top < 0 || bottom - top < 10) return std::nullopt;
    return std::pair{(left + right) / 2, (top + bottom) / 2};
}

template <class F>
bool wait_until(F done, std::chrono::seconds wait) {
    const auto deadline = vantrel::testing::deadline(wait);
    while (!done() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(50ms);
    return done();
}

TEST(BadSettings, GarbageIsNamedAtTheGateSetAsideOnAcceptAndNotAskedAgain) {
    base::test_support::TempDir home{"vantrel-e2e-bad-settings"};
    const fs::path dir = home / "data" / "vantrel";
    fs::create_directories(dir);
    const fs::path settings = core::settings::AppSettings::path_in(dir);
    const fs::path aside = dir / "app-settings.failed.json";
    const std::string garbage("\0\x01not settings{", 15);
    std::ofstream(settings, std::ios::binary) << garbage;
    CountingListener proxy;
    const std::vector<std::string> env{"ALL_PROXY=http://127.0.0.1:" + std::to_string(proxy.port()),
                                       "NO_PROXY="};
    const auto accept_button = [](const Image& i) { return raised_button(i); };

    {
        ShowRun run({}, home.path(), env);
        if (!run.started()) GTEST_SKIP() << "no private X server";
        const std::string window = run.control_window(120s);
        ASSERT_FALSE(window.empty()) << run.log();
        EXPECT_TRUE(run.wait_for_log("The settings file " + settings.string() +
                                     " is not used: it holds a NUL byte"))
            << run.log();
        Image gate =
            run.wait_for(window, [&](const Image& i) { return accept_button(i).has_value(); });
        ShowRun::keep(gate, "bad-settings-gate");
        const auto button = accept_button(gate);
        ASSERT_TRUE(button) << "no legal gate";
        EXPECT_EQ(proxy.accepted(), 0) << "an update check ran behind the legal gate";
        run.click(window, button->first, button->second);
        EXPECT_TRUE(run.wait_for_log("it was kept as " + aside.string())) << run.log();
        EXPECT_TRUE(wait_until([&] { return proxy.accepted() > 0; }, 60s))
            << "the gate did not open\n"
            << run.log();
        ShowRun::keep(run.grab(window), "bad-settings-accepted");
        run.key(window, "ctrl+q");
        EXPECT_EQ(run.wait_exit(60s), 0) << run.log();
    }
    EXPECT_EQ(base::test_support::read_file(aside), garbage) << "the bad file is kept as it was";
    EXPECT_EQ(core::settings::AppSettings::load_from(settings).accepted_legal_version,
              core::settings::CURRENT_LEGAL_VERSION);

    // The next start is past the gate: its start-up check runs at once.
    const int before = proxy.accepted();
    ShowRun again({}, home.path(), env);
    const std::string window = again.control_window(120s);
    ASSERT_FALSE(window.empty()) << again.log();
    EXPECT_TRUE(wait_until([&] { return proxy.accepted() > before; }, 60s)) << "asked again\n"
                                                                            << again.log();
    ShowRun::keep(again.grab(window), "bad-settings-next-start");
    EXPECT_EQ(again.log().find("is not used"), std::string::npos) << again.log();
    again.key(window, "ctrl+q");
    EXPECT_EQ(again.wait_exit(60s), 0) << again.log();
}

}  // namespace
}  // namespace vantrel::e2e
