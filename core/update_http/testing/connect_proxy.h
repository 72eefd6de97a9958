/*
 * A background thread accepts clients, reads each CONNECT request and then shuttles bytes until
 * either side ends. The constructor opens the listening socket before starting the thread, so
 * url() is usable at once. Waits in the accept and relay loops are cut into 50 ms polls so that
 * the stop flag is noticed, and the list of targets is shared under a mutex.
 */
#pragma once
// A small HTTP CONNECT proxy on 127.0.0.1 for tests: it records each tunnel's
// target and relays bytes both ways without looking at them, so TLS runs end
// to end through it. One tunnel at a time; it stops when dropped.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "core/update_http/testing/loopback.h"

namespace vantrel::core::update_http::test_support {

class ConnectProxy {
  public:
    ConnectProxy() {
        std::tie(listen_fd_, port_) = loopback_socket();
        thread_ = std::thread([this] { serve(); });
    }
    ~ConnectProxy() {
        // The thread must have ended before the listening socket is closed, because it polls that
        // descriptor until it sees the flag.
        stop_ = true;
        thread_.join();
        ::close(listen_fd_);
    }
    std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }
    std::vector<std::string> tunnels() const {
        std::lock_guard lock(mutex_);
        return tunnels_;
    }

  private:
    void serve() {
        while (!stop_) {
            pollfd p{listen_fd_, POLLIN, 0};
            if (::poll(&p, 1, 50) <= 0) continue;
            int client = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
            if (client < 0) continue;
            tunnel(client);
            ::close(client);
        }
    }

    void tunnel(int client) {
        std::string head;
        char buf[4096];
        // Reading ends at the blank line, at 8192 bytes or after two seconds without data.
        while (head.find("\r\n\r\n") == std::string::npos && head.size() < 8192) {
            pollfd p{client, POLLIN, 0};
            if (::poll(&p, 1, 2000) <= 0) return;
            ssize_t n = ::recv(client, buf, sizeof buf, 0);
            if (n <= 0) return;
            head.append(buf, static_cast<size_t>(n));
        }
        if (!head.starts_with("CONNECT ")) return;
        // Skips the 8 characters of "CONNECT " and stops at the next space: "CONNECT host:443
        // HTTP/1.1" gives "host:443".
        std::string target = head.substr(8, head.find(' ', 8) - 8);
        {
            std::lock_guard lock(mutex_);
            tunnels_.push_back(target);
        }
        int upstream = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        // The target's host is recorded but not resolved; the tunnel always leads to the loopback
        // address, on the port after the last colon.
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        addr.sin_port =
            htons(static_cast<uint16_t>(std::stoi(target.substr(target.rfind(':') + 1))));
        if (::connect(upstream, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
            ::close(upstream);
            return;
        }
        const std::string ok = "HTTP/1.1 200 Connection established\r\n\r\n";
        ::send(client, ok.data(), ok.size(), MSG_NOSIGNAL);
        // 100 silent polls of 50 ms end the tunnel after about five seconds; any traffic resets
        // the count.
        for (int idle = 0; !stop_ && idle < 100;) {
            pollfd p[2] = {{client, POLLIN, 0}, {upstream, POLLIN, 0}};
            int ready = ::poll(p, 2, 50);
            if (ready <= 0) {
                ++idle;
                continue;
            }
            idle = 0;
            for (int i = 0; i < 2; ++i) {
                // Hang-ups and errors are read too, so that recv reports the end of the stream.
                if (!(p[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
                ssize_t n = ::recv(p[i].fd, buf, sizeof buf, 0);
                // What one side sent goes to the other, index 1 - i. An end of stream, an error or
                // a short send closes the whole tunnel.
                if (n <= 0 || ::send(p[1 - i].fd, buf, static_cast<size_t>(n), MSG_NOSIGNAL) != n) {
                    ::close(upstream);
                    return;
                }
            }
        }
        ::close(upstream);
    }

    int listen_fd_ = -1;
    int port_ = 0;
    std::atomic<bool> stop_{false};
    mutable std::mutex mutex_;
    std::vector<std::string> tunnels_;
    std::thread thread_;
};

}  // namespace vantrel::core::update_http::test_support
