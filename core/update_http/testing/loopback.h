#pragma once
// A listening TCP socket on 127.0.0.1 with a port the kernel picks.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>
#include <utility>

namespace vantrel::core::update_http::test_support {

// The socket and its port; with `listening` false the port is bound but refuses connections.
inline std::pair<int, int> loopback_socket(bool listening = true) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        (listening && ::listen(fd, 8) != 0) ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
        throw std::runtime_error("loopback socket");
    return {fd, ntohs(addr.sin_port)};
}

}  // namespace vantrel::core::update_http::test_support
