/*
 * Runs liblo's command-line tools as the far end of the show's OSC link and prepares the settings
 * that switch the link on. Messages go out through a shell command that ends after each send,
 * while the receiver is a child process writing to a temporary file that the reading methods load
 * afresh on each call. Ports are picked and probed by binding loopback sockets. The settings must
 * be written before the program under test reads them.
 */
#include "osc_peer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

#include "base/testing/test_time.h"
#include "core/settings/app_settings.h"

namespace vantrel::e2e {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Binding with port 0 lets the kernel choose a free port, and getsockname then reads the choice
// back in network byte order.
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

// Tries to bind the port and reports any failure as taken. The probe closes its socket at once, so
// it does not hold the port itself.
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

// The shell splits `args`, so "f 1" reaches oscsend as a type and a value. UDP gives no receipt:
// true means sent, not received.
bool oscsend(uint16_t port, const std::string& address, const std::string& args) {
    const std::string cmd =
        "oscsend 127.0.0.1 " + std::to_string(port) + " " + address + " " + args;
    return std::system(cmd.c_str()) == 0;
}

Oscdump::Oscdump(uint16_t port) {
    char path[] = "/tmp/vantrel-e2e-oscdump-XXXXXX";
    const int fd = ::mkstemp(path);
    if (fd >= 0) ::close(fd);
    path_ = path;
    pid_ = ::fork();
    if (pid_ == 0) {
        if (!std::freopen(path, "w", stdout)) ::_exit(127);
        // exec keeps the process id, so `pid_` is that of timeout, which passes SIGTERM on to
        // oscdump and ends it after 300 seconds if nobody else does.
        const std::string p = std::to_string(port);
        ::execlp("timeout", "timeout", "300", "oscdump", "-L", p.c_str(),
                 static_cast<char*>(nullptr));
        ::_exit(127);
    }
    // Returning before oscdump has bound its port would lose the first messages. The wait also
    // ends quietly at the deadline.
    const auto until = vantrel::testing::deadline(10s);
    while (!udp_port_taken(port) && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(10ms);
}

Oscdump::~Oscdump() {
    // Without this guard a failed fork would leave -1, and kill would then signal every process it
    // may.
    if (pid_ > 0) {
        ::kill(pid_, SIGTERM);
        ::waitpid(pid_, nullptr, 0);
    }
    std::error_code ec;
    fs::remove(path_, ec);
}

std::string Oscdump::text() const {
    std::ifstream in(path_);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// The returned position counts from the start of the text, not from `from`. A size taken earlier
// as `from` skips older lines, and the text is read at least once even with no wait.
std::optional<size_t> Oscdump::wait_for(const std::string& line, size_t from,
                                        std::chrono::seconds wait) const {
    const auto until = vantrel::testing::deadline(wait);
    do {
        const std::string t = text();
        if (const auto at = t.find(line, from); at != std::string::npos) return at;
        std::this_thread::sleep_for(50ms);
    } while (std::chrono::steady_clock::now() < until);
    return std::nullopt;
}

size_t Oscdump::count(const std::string& line) const {
    const std::string t = text();
    size_t n = 0;
    for (size_t at = t.find(line); at != std::string::npos; at = t.find(line, at + 1)) ++n;
    return n;
}

bool enable_osc(const fs::path& data_dir, uint16_t port, uint16_t feedback_port) {
    const fs::path path = core::settings::AppSettings::path_in(data_dir);
    auto settings = core::settings::AppSettings::load_from(path);
    settings.osc.enabled = true;
    settings.osc.port = port;
    settings.osc.feedback = true;
    settings.osc.feedback_port = feedback_port;
    return settings.save_to(path).has_value();
}

// The loaded feedback port is left as it was; only sending is switched off.
bool enable_osc_without_feedback(const fs::path& data_dir, uint16_t port) {
    const fs::path path = core::settings::AppSettings::path_in(data_dir);
    auto settings = core::settings::AppSettings::load_from(path);
    settings.osc.enabled = true;
    settings.osc.port = port;
    settings.osc.feedback = false;
    return settings.save_to(path).has_value();
}

}  // namespace vantrel::e2e
