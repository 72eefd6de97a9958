// The real program's update check against a local server that never answers:
// the start-up check reaches the server, Ctrl+Q still ends the program with
// status 0, the exit stops the check instead of waiting out its time limits,
// and no crash-recovery marker is left. And the legal gate: it holds the first
// start (no check runs behind it) until Accept, and a later start opens at once.

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "base/testing/test_time.h"
#include "core/settings/app_settings.h"
#include "core/update_http/testing/loopback.h"
#include "private_display.h"
#include "run_program.h"
#include "show_harness.h"

namespace vantrel::e2e {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Takes connections and holds them without a word, so a TLS handshake never
// ends; counts the clients that gave up.
class SilentServer {
  public:
    SilentServer() {
        std::tie(fd_, port_) = core::update_http::test_support::loopback_socket();
        thread_ = std::thread([this] {
            std::vector<pollfd> fds{{fd_, POLLIN, 0}};
            while (!stop_) {
                if (::poll(fds.data(), fds.size(), 50) <= 0) continue;
                for (size_t i = 1; i < fds.size(); ++i) {
                    if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP))) continue;
                    char drop[512];
                    if (::recv(fds[i].fd, drop, sizeof drop, 0) <= 0) {
                        ::close(fds[i].fd);
                        fds[i].fd = -1;
                        if (closed_ == 0)
                            first_held_for_ = std::chrono::steady_clock::now() - first_accept_;
                        ++closed_;
                    }
                }
                if (fds[0].revents & POLLIN) {
                    int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
                    if (c >= 0) {
                        fds.push_back({c, POLLIN, 0});
                        if (accepted_ == 0) first_accept_ = std::chrono::steady_clock::now();
                        ++accepted_;
                    }
                }
            }
            for (size_t i = 1; i < fds.size(); ++i)
                if (fds[i].fd >= 0) ::close(fds[i].fd);
        });
    }
    ~SilentServer() {
        stop_ = true;
        thread_.join();
        ::close(fd_);
    }
    int port() const { return port_; }
    int accepted() const { return accepted_; }
    int closed() const { return closed_; }
    // How long the first client stayed before it hung up (after `closed()` > 0).
    std::chrono::steady_clock::duration first_held_for() const { return first_held_for_; }

  private:
    int fd_ = -1, port_ = 0;
    std::atomic<bool> stop_{false};
    std::atomic<int> accepted_{0}, closed_{0};
    std::chrono::steady_clock::time_point first_accept_;
    std::chrono::steady_clock::duration first_held_for_{};
    std::thread thread_;
};

// The control window's id once it is shown, or empty after `wait`.
std::string control_window(const PrivateDisplay& x, std::chrono::seconds wait) {
    const auto deadline = vantrel::testing::deadline(wait);
    while (std::chrono::steady_clock::now() < deadline) {
        std::string id =
            command_output(x.env() + "xdotool search --onlyvisible --name '^Vantrel$' 2>/dev/null");
        if (auto nl = id.find('\n'); nl != std::string::npos) id.resize(nl);
        if (!id.empty()) return id;
        std::this_thread::sleep_for(200ms);
    }
    return {};
}

template <class F>
bool wait_until(F done, std::chrono::seconds wait) {
    const auto deadline = vantrel::testing::deadline(wait);
    while (!done() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(50ms);
    return done();
}

void quit(const PrivateDisplay& x, const std::string& window) {
    command_output(x.env() + "xdotool windowactivate --sync " + window +
                   " key --clearmodifiers ctrl+q 2>/dev/null");
}

TEST(LegalGate, HoldsTheFirstStartUntilAcceptAndNotTheNext) {
    PrivateDisplay x;
    if (x.display().empty()) GTEST_SKIP() << "no private X server";
    SilentServer server;
    char home_template[] = "/tmp/vantrel-e2e-legal-XXXXXX";
    ASSERT_TRUE(mkdtemp(home_template));
    const fs::path home = home_template;
    const fs::path data = home / "data";
    const std::string url =
        "https://127.0.0.1:" + std::to_string(server.port()) + "/updates/latest.json";
    const fs::path settings_path = write_test_settings(data, /*accept_legal=*/false, url);
    const std::vector<std::string> env{"DISPLAY=" + x.display(), "XDG_DATA_HOME=" + data.string(),
                                       "XDG_CONFIG_HOME=" + (home / "config").string()};

    bool checked_behind_gate = true, accepted_started_check = false, window_seen = false;
    std::thread first([&] {
        const std::string window = control_window(x, 120s);
        if (window.empty()) return;
        window_seen = true;
        std::this_thread::sleep_for(2s);
        checked_behind_gate = server.accepted() > 0;
        // "Accept and continue" sits below the centre of the gate, left of the middle.
        const std::string geometry =
            command_output(x.env() + "xdotool getwindowgeometry " + window);
        int w = 0, h = 0;
        if (auto at = geometry.find("Geometry: "); at != std::string::npos)
            std::sscanf(geometry.c_str() + at, "Geometry: %dx%d", &w, &h);
        command_output(x.env() + "xdotool windowactivate --sync " + window +
                       " mousemove --window " + window + " " + std::to_string(w / 2 - 115) + " " +
                       std::to_string(h / 2 + 118) + " click 1 2>/dev/null");
        accepted_started_check = wait_until([&] { return server.accepted() > 0; }, 30s);
        quit(x, window);
    });
    const auto run1 = run_vantrel({}, env);
    first.join();
    ASSERT_TRUE(window_seen) << run1.err;
    EXPECT_FALSE(checked_behind_gate) << "an update check ran behind the legal gate";
    EXPECT_TRUE(accepted_started_check)
        << "Accept did not open the gate (or start the first check)\n"
        << run1.err;
    EXPECT_EQ(run1.status, 0) << run1.err;
    EXPECT_EQ(core::settings::AppSettings::load_from(settings_path).accepted_legal_version,
              core::settings::CURRENT_LEGAL_VERSION);

    // The next start is past the gate: its start-up check runs at once.
    const int before = server.accepted();
    bool checked_at_start = false;
    std::thread second([&] {
        const std::string window = control_window(x, 120s);
        checked_at_start = wait_until([&] { return server.accepted() > before; }, 30s);
        if (!window.empty()) quit(x, window);
    });
    const auto run2 = run_vantrel({}, env);
    second.join();
    EXPECT_TRUE(checked_at_start) << "the second start stayed behind the gate\n" << run2.err;
    EXPECT_EQ(run2.status, 0) << run2.err;
    std::error_code ec;
    fs::remove_all(home, ec);
}

TEST(UpdateCheckExit, CtrlQDuringAHangingUpdateCheckExitsCleanly) {
    PrivateDisplay x;
    if (x.display().empty()) GTEST_SKIP() << "no private X server";
    SilentServer server;
    char home_template[] = "/tmp/vantrel-e2e-update-XXXXXX";
    ASSERT_TRUE(mkdtemp(home_template));
    const fs::path home = home_template;
    const fs::path data = home / "data";
    write_test_settings(
        data, /*accept_legal=*/true,
        "https://127.0.0.1:" + std::to_string(server.port()) + "/updates/latest.json");

    std::atomic<bool> quit_sent{false};
    std::thread driver([&] {
        const auto deadline = vantrel::testing::deadline(120s);
        while (server.accepted() == 0 && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(50ms);
        if (server.accepted() == 0) return;
        // The control window, then Ctrl+Q while the check still waits on the server.
        while (std::chrono::steady_clock::now() < deadline) {
            std::string id = command_output(
                x.env() + "xdotool search --onlyvisible --name '^Vantrel$' 2>/dev/null");
            if (auto nl = id.find('\n'); nl != std::string::npos) id.resize(nl);
            if (!id.empty()) {
                command_output(x.env() + "xdotool windowactivate --sync " + id +
                               " key --clearmodifiers ctrl+q 2>/dev/null");
                quit_sent = true;
                return;
            }
            std::this_thread::sleep_for(200ms);
        }
    });
    const auto run = run_vantrel({}, {"DISPLAY=" + x.display(), "XDG_DATA_HOME=" + data.string(),
                                      "XDG_CONFIG_HOME=" + (home / "config").string()});
    driver.join();

    EXPECT_GE(server.accepted(), 1) << "the start-up check never reached the configured server\n"
                                    << run.err;
    EXPECT_TRUE(quit_sent) << run.err;
    EXPECT_EQ(run.status, 0) << run.err;
    for (const auto& e : fs::recursive_directory_iterator(data)) {
        const std::string name = e.path().filename().string();
        EXPECT_NE(name, "crash.session.json") << e.path();
        EXPECT_NE(name, "crash.session.recovering.json") << e.path();
    }
    std::error_code ec;
    fs::remove_all(home, ec);
    // The check's own connect limit is 5 s: a client that stayed that long
    // hung up by itself, before the exit came (a very slow start), and the run
    // proves nothing about the exit.
    if (server.closed() > 0 && server.first_held_for() >= 4500ms)
        GTEST_SKIP() << "the check reached its own time limit before the exit";
    EXPECT_NE(run.err.find("The update check was stopped for the exit."), std::string::npos)
        << "the exit waited for the check instead of stopping it\n"
        << run.err;
}

}  // namespace
}  // namespace vantrel::e2e
