#pragma once
// Helpers for the OSC tests: datagram building, a loopback UDP peer, and the
// liblo command-line tools as the other side.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "base/host_process.h"
#include "base/testing/test_time.h"
#include "core/osc/osc_packet.h"

namespace vantrel::core::osc::testing {

inline std::vector<uint8_t> be32(uint32_t v) {
    return {uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)};
}

// A bundle holding the given elements (time tag "immediately").
inline std::vector<uint8_t> bundle(const std::vector<std::vector<uint8_t>>& elements) {
    std::vector<uint8_t> out = {'#', 'b', 'u', 'n', 'd', 'l', 'e', 0, 0, 0, 0, 0, 0, 0, 0, 1};
    for (const auto& e : elements) {
        const auto size = be32(static_cast<uint32_t>(e.size()));
        out.insert(out.end(), size.begin(), size.end());
        out.insert(out.end(), e.begin(), e.end());
    }
    return out;
}

inline std::vector<uint8_t> nested(size_t depth, std::vector<uint8_t> inner) {
    for (size_t i = 0; i < depth; ++i) inner = bundle({inner});
    return inner;
}

// A UDP socket on 127.0.0.1 with a kernel-chosen port.
struct LoopbackSocket {
    base::UniqueFd fd{::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0)};
    uint16_t port = 0;
    LoopbackSocket() {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(fd.get(), reinterpret_cast<sockaddr*>(&a), sizeof a);
        socklen_t len = sizeof a;
        ::getsockname(fd.get(), reinterpret_cast<sockaddr*>(&a), &len);
        port = ntohs(a.sin_port);
        timeval tv{0, 200'000};
        ::setsockopt(fd.get(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    }
    void send_to(uint16_t to, const std::vector<uint8_t>& bytes) const {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(to);
        ::sendto(fd.get(), bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&a),
                 sizeof a);
    }
    // Every datagram that arrives until 200 ms pass without one.
    std::vector<std::vector<uint8_t>> receive_all() const {
        std::vector<std::vector<uint8_t>> out;
        std::vector<uint8_t> buf(65535);
        for (;;) {
            const ssize_t n = ::recv(fd.get(), buf.data(), buf.size(), 0);
            if (n < 0) return out;
            out.emplace_back(buf.begin(), buf.begin() + n);
        }
    }
};

// Runs a command to completion; its exit status.
inline int run(const std::string& command) {
    return std::system(command.c_str());
}

// Polls `done` for up to five seconds; whether it became true.
template <class F>
bool eventually(F&& done) {
    const auto until = vantrel::testing::deadline(std::chrono::seconds(5));
    while (std::chrono::steady_clock::now() < until) {
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return done();
}

}  // namespace vantrel::core::osc::testing
