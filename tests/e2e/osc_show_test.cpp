// The demo show driven and watched over OSC on 127.0.0.1, with liblo's own
// tools as the other side: oscsend moves the show (Blackout, the crossfader,
// a cell, the tempo) and the output window shows it; oscdump on the feedback
// port reads what the show sends back. A port another program holds gives the
// bind failure, and the show plays on.

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>

#include "core/settings/app_settings.h"
#include "show_harness.h"

namespace vantrel::e2e {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr double BG[4] = {0.04, 0.06, 0.30, 0.30};      // layers 1 and 2
constexpr double BOTTOM[4] = {0.66, 0.60, 0.90, 0.68};  // layer 4's box

Rgb background(const Image& i) {
    return i.mean(BG[0], BG[1], BG[2], BG[3]);
}
Rgb bottom_box(const Image& i) {
    return i.mean(BOTTOM[0], BOTTOM[1], BOTTOM[2], BOTTOM[3]);
}

// A UDP port on 127.0.0.1 that nothing holds at the moment of asking.
uint16_t free_udp_port() {
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    ::close(fd);
    return ntohs(a.sin_port);
}

bool udp_port_taken(uint16_t port) {
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(port);
    const bool taken = ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0;
    ::close(fd);
    return taken;
}

void oscsend(uint16_t port, const std::string& address, const std::string& args) {
    const std::string cmd =
        "oscsend 127.0.0.1 " + std::to_string(port) + " " + address + " " + args;
    ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
}

// oscdump listening on a port, its lines in a file; stopped with the object.
class Oscdump {
  public:
    explicit Oscdump(uint16_t port) {
        char path[] = "/tmp/vantrel-e2e-oscdump-XXXXXX";
        const int fd = ::mkstemp(path);
        if (fd >= 0) ::close(fd);
        path_ = path;
        pid_ = ::fork();
        if (pid_ == 0) {
            if (!std::freopen(path, "w", stdout)) ::_exit(127);
            const std::string p = std::to_string(port);
            ::execlp("timeout", "timeout", "300", "oscdump", "-L", p.c_str(),
                     static_cast<char*>(nullptr));
            ::_exit(127);
        }
        const auto until = std::chrono::steady_clock::now() + 10s;
        while (!udp_port_taken(port) && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(10ms);
    }
    ~Oscdump() {
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            ::waitpid(pid_, nullptr, 0);
        }
        std::error_code ec;
        fs::remove(path_, ec);
    }
    std::string text() const {
        std::ifstream in(path_);
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }
    // Waits until the text holds `line`, after byte `from`; where it starts.
    std::optional<size_t> wait_for(const std::string& line, size_t from = 0,
                                   std::chrono::seconds wait = 20s) const {
        const auto until = std::chrono::steady_clock::now() + wait;
        do {
            const std::string t = text();
            if (const auto at = t.find(line, from); at != std::string::npos) return at;
            std::this_thread::sleep_for(50ms);
        } while (std::chrono::steady_clock::now() < until);
        return std::nullopt;
    }
    size_t count(const std::string& line) const {
        const std::string t = text();
        size_t n = 0;
        for (size_t at = t.find(line); at != std::string::npos; at = t.find(line, at + 1)) ++n;
        return n;
    }

  private:
    fs::path path_;
    pid_t pid_ = -1;
};

void enable_osc(const fs::path& data_dir, uint16_t port, uint16_t feedback_port) {
    const fs::path path = core::settings::AppSettings::path_in(data_dir);
    auto settings = core::settings::AppSettings::load_from(path);
    settings.osc.enabled = true;
    settings.osc.port = port;
    settings.osc.feedback = true;
    settings.osc.feedback_port = feedback_port;
    ASSERT_TRUE(settings.save_to(path).has_value());
}

TEST(OscShow, OscsendDrivesTheShowAndOscdumpReadsItsFeedback) {
    const uint16_t port = free_udp_port();
    const uint16_t feedback_port = free_udp_port();
    ASSERT_NE(port, feedback_port);
    Oscdump dump(feedback_port);
    ShowRun run({"--template", demo_template().string(), "--play", "--open-output"}, true,
                [&](const fs::path& data) { enable_osc(data, port, feedback_port); });
    ASSERT_TRUE(run.started()) << "no private display";
    const std::string control = run.control_window();
    ASSERT_FALSE(control.empty()) << run.log();
    const std::string output = run.output_window();
    ASSERT_FALSE(output.empty()) << run.log();
    ASSERT_TRUE(run.wait_for_log("OSC listening on 127.0.0.1:" + std::to_string(port)))
        << run.log();
    run.side_by_side(control, output);
    auto describe = [&](const Image& i) {
        return "background " + to_string(background(i)) + ", bottom box " +
               to_string(bottom_box(i));
    };
    Image shown = run.wait_for(
        output, [](const Image& i) { return looks_blue(background(i)); }, 60s);
    ASSERT_TRUE(looks_blue(background(shown))) << "the show does not play: " << describe(shown);

    // Blackout: a press toggles it on; release and press again toggle it off.
    oscsend(port, "/control/output/blackout", "f 1");
    auto all_black = [](const Image& i) { return looks_black(i.mean(0, 0, 1, 1)); };
    shown = run.wait_for(output, all_black);
    ShowRun::keep(shown, "osc-blackout.png");
    EXPECT_TRUE(all_black(shown)) << "OSC Blackout: " << describe(shown);
    oscsend(port, "/control/output/blackout", "f 0");
    oscsend(port, "/control/output/blackout", "f 1");
    shown = run.wait_for(output, [](const Image& i) { return looks_blue(background(i)); });
    EXPECT_TRUE(looks_blue(background(shown))) << "Blackout released: " << describe(shown);
    oscsend(port, "/control/output/blackout", "f 0");

    // The crossfader: B shows layer 2 (orange), A layer 1 (blue) again.
    oscsend(port, "/control/crossfader", "f 1");
    shown = run.wait_for(output, [](const Image& i) { return looks_orange(background(i)); });
    ShowRun::keep(shown, "osc-crossfader-b.png");
    EXPECT_TRUE(looks_orange(background(shown))) << "crossfader at B: " << describe(shown);
    oscsend(port, "/control/crossfader", "f 0");
    shown = run.wait_for(output, [](const Image& i) { return looks_blue(background(i)); });
    EXPECT_TRUE(looks_blue(background(shown))) << "crossfader at A: " << describe(shown);

    // The tempo: the show's BPM comes back as feedback, then a cell launched
    // on the next beat plays layer 4's yellow clip.
    oscsend(port, "/tempo", "f 140");
    EXPECT_TRUE(dump.wait_for("/tempo f 140.000000").has_value() ||
                dump.wait_for("/tempo f 140.0").has_value())
        << "the tempo is not in the feedback\n"
        << dump.text().substr(0, 3000);
    const size_t before_launch = dump.text().size();
    oscsend(port, "/control/clip/4/2", "f 1");
    oscsend(port, "/control/clip/4/2", "f 0");
    shown = run.wait_for(output, [](const Image& i) { return looks_yellow(bottom_box(i)); });
    ShowRun::keep(shown, "osc-clip.png");
    EXPECT_TRUE(looks_yellow(bottom_box(shown))) << "cell 2 of layer 4: " << describe(shown);
    // Released on the controller while it plays: the feedback lights it again.
    EXPECT_TRUE(dump.wait_for("/control/clip/4/2 f 1.000000", before_launch).has_value())
        << "the playing cell is not in the feedback\n"
        << dump.text().substr(before_launch, 3000);

    // A change made on the control window reaches the controller: the key 3
    // puts the crossfader at B.
    const size_t before_key = dump.text().size();
    run.key(control, "3");
    EXPECT_TRUE(dump.wait_for("/control/crossfader f 1.000000", before_key).has_value())
        << "the crossfader's change is not in the feedback";
    // Everything again after ten seconds, whether it changed or not.
    const size_t scenes = dump.count("/control/scene/1 f 1.000000");
    const auto refreshed_until = std::chrono::steady_clock::now() + 25s;
    while (dump.count("/control/scene/1 f 1.000000") <= scenes &&
           std::chrono::steady_clock::now() < refreshed_until)
        std::this_thread::sleep_for(200ms);
    EXPECT_GT(dump.count("/control/scene/1 f 1.000000"), scenes) << "no periodic refresh";
    ShowRun::keep(run.grab(control), "osc-control.png");
}

TEST(OscShow, APortAnotherProgramHoldsGivesTheBindFailureAndTheShowPlaysOn) {
    const uint16_t port = free_udp_port();
    Oscdump holder(port);  // liblo's receiver holds the port first
    ASSERT_TRUE(udp_port_taken(port));
    ShowRun run({"--template", demo_template().string(), "--play", "--open-output"}, true,
                [&](const fs::path& data) { enable_osc(data, port, free_udp_port()); });
    ASSERT_TRUE(run.started()) << "no private display";
    const std::string control = run.control_window();
    ASSERT_FALSE(control.empty()) << run.log();
    const std::string output = run.output_window();
    ASSERT_FALSE(output.empty()) << run.log();
    EXPECT_TRUE(run.wait_for_log("OSC failed to bind UDP port " + std::to_string(port)))
        << run.log();
    run.side_by_side(control, output);
    const Image shown = run.wait_for(
        output, [](const Image& i) { return looks_blue(background(i)); }, 60s);
    EXPECT_TRUE(looks_blue(background(shown))) << "the show stopped";
    ShowRun::keep(run.grab(control), "osc-bind-failed-control.png");
    EXPECT_FALSE(run.wait_exit(0s).has_value()) << "the program ended";
}

// The Control tab's first toggle (Receive OSC) and first text field (Port):
// the centres of their fills along two columns through the dialog, beside
// their texts. Toggles are filled (38, 38, 38), fields (25, 25, 25).
struct ControlTabPoints {
    int toggle_x = 0, field_x = 0, receive_y = 0, port_y = 0;
};
std::optional<int> first_fill(const Image& i, int x, int grey, int from) {
    for (int y = from, start = -1; y < i.height; ++y) {
        const bool in = i.at(x, y).max_channel_distance(Rgb{grey, grey, grey}) <= 3;
        if (in && start < 0) start = y;
        if (!in && start >= 0) {
            if (y - start >= 15) return (start + y) / 2;
            start = -1;
        }
    }
    return std::nullopt;
}
std::optional<ControlTabPoints> control_tab_points(const Image& i) {
    const int toggle_x = i.width * 870 / 1920, field_x = i.width * 925 / 1920;
    const auto receive = first_fill(i, toggle_x, 38, i.height / 4);
    if (!receive) return std::nullopt;
    const auto port = first_fill(i, field_x, 25, *receive);
    if (!port) return std::nullopt;
    return ControlTabPoints{toggle_x, field_x, *receive, *port};
}

// Preferences > Control as an operator uses it: opened from Help > About and
// its Control tab, a port typed and applied with Enter, Receive OSC switched
// on; oscsend to that port then reaches the show. An out-of-range port is
// refused first. The menu points are those of the maximized control window.
TEST(OscShow, APortTypedInPreferencesIsWhereTheShowListens) {
    const uint16_t port = free_udp_port();
    ShowRun run({"--template", demo_template().string(), "--play", "--open-output"});
    ASSERT_TRUE(run.started()) << "no private display";
    const std::string control = run.control_window();
    ASSERT_FALSE(control.empty()) << run.log();
    const std::string output = run.output_window();
    ASSERT_FALSE(output.empty()) << run.log();
    ASSERT_TRUE(run.wait_for_log("decoder load complete for layer 1")) << run.log();
    std::this_thread::sleep_for(2s);
    run.click(control, 316, 16);  // Help
    std::this_thread::sleep_for(1s);
    run.click(control, 368, 162);  // About Vantrel
    std::this_thread::sleep_for(1s);
    ShowRun::keep(run.grab(control), "prefs-about.png");
    run.click(control, 707, 330);  // the Control tab
    Image shot = run.wait_for(
        control, [](const Image& i) { return control_tab_points(i).has_value(); }, 10s);
    auto at = control_tab_points(shot);
    ASSERT_TRUE(at.has_value()) << "no Control tab";
    run.click(control, at->field_x, at->port_y);
    run.key(control, "ctrl+a");
    run.type("99999");
    run.key(control, "Return");
    std::this_thread::sleep_for(1s);
    ShowRun::keep(run.grab(control), "prefs-port-rejected.png");
    EXPECT_FALSE(run.log().find("OSC listening") != std::string::npos);
    shot = run.grab(control);
    at = control_tab_points(shot);
    ASSERT_TRUE(at.has_value());
    run.click(control, at->field_x, at->port_y);
    run.key(control, "ctrl+a");
    run.type(std::to_string(port));
    run.key(control, "Return");
    std::this_thread::sleep_for(1s);
    at = control_tab_points(run.grab(control));
    ASSERT_TRUE(at.has_value());
    run.click(control, at->toggle_x, at->receive_y);  // Receive OSC
    ASSERT_TRUE(run.wait_for_log("OSC listening on 127.0.0.1:" + std::to_string(port)))
        << "the typed port was not applied\n"
        << run.log();
    ShowRun::keep(run.grab(control), "prefs-control.png");
    run.side_by_side(control, output);
    oscsend(port, "/control/output/blackout", "f 1");
    auto all_black = [](const Image& i) { return looks_black(i.mean(0, 0, 1, 1)); };
    const Image shown = run.wait_for(output, all_black);
    EXPECT_TRUE(all_black(shown)) << "OSC on the typed port: " << to_string(background(shown));
}

}  // namespace
}  // namespace vantrel::e2e
