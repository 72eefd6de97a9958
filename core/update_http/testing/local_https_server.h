/*
 * Serves scripted answers over TLS so that clients can be tested against good, slow, broken and
 * missing responses. The certificate authority writes its files first, the server loads its
 * certificate and key from them, and a client under test trusts ca_file(). A background thread
 * takes connections in turn and looks up each path in the route table, which tests may change at
 * any time because a mutex guards it together with the request log.
 */
#pragma once
// A small HTTPS server on 127.0.0.1 for tests, with a certificate authority
// made at test time by the `openssl` tool. It answers one connection at a
// time from a table of routes (statuses, bodies, redirects, slow and cut-off
// answers), never waits on a client for longer than a few seconds, and stops
// when dropped.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <map>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "base/testing/temp_dir.h"
#include "core/update_http/testing/loopback.h"

namespace vantrel::core::update_http::test_support {

class TestCertificateAuthority {
  public:
    // The order matters: the authority signs the server's request in the last step, which needs
    // its own key and the extension file. -nodes leaves the keys without a passphrase, so nothing
    // stops to ask for one.
    TestCertificateAuthority() : dir_("vantrel-test-ca") {
        const std::string d = dir_.path().string();
        const std::string ec = " -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes";
        run("openssl req -x509" + ec + " -keyout " + d + "/ca.key -out " + d +
            "/ca.pem -days 2 -subj '/CN=Vantrel Test CA'");
        run("openssl req" + ec + " -keyout " + d + "/server.key -out " + d +
            "/server.csr -subj '/CN=127.0.0.1'");
        // Clients connect by IP address, and certificate checks match that against the alternative
        // name, so the common name alone would not do.
        run("printf 'subjectAltName=IP:127.0.0.1\\nbasicConstraints=CA:FALSE\\n' > " + d +
            "/ext.cnf");
        run("openssl x509 -req -in " + d + "/server.csr -CA " + d + "/ca.pem -CAkey " + d +
            "/ca.key -CAcreateserial -days 2 -extfile " + d + "/ext.cnf -out " + d + "/server.pem");
    }
    std::filesystem::path ca_file() const { return dir_ / "ca.pem"; }
    std::filesystem::path cert_file() const { return dir_ / "server.pem"; }
    std::filesystem::path key_file() const { return dir_ / "server.key"; }

  private:
    // The tool's output is discarded; a nonzero exit throws and so ends the construction.
    static void run(const std::string& command) {
        if (std::system((command + " >/dev/null 2>&1").c_str()) != 0)
            throw std::runtime_error("command failed: " + command);
    }
    // Holds the generated files, so the paths handed out above are good only while this object
    // lives.
    base::test_support::TempDir dir_;
};

struct Route {
    // Whole sends the body with its true length. Slow and CutOff promise 100 bytes more than they
    // send; Slow then holds the connection open, CutOff closes it. NoAnswer reads the request and
    // stays silent. Redirect adds a Location header, with the status left to the caller.
    enum class Mode { Whole, Slow, NoAnswer, CutOff, Redirect };
    // Not explicit, so tests can write a route as {200, text}.
    Route(int status_ = 200, std::string body_ = {}, Mode mode_ = Mode::Whole,
          std::string location_ = {})
        : status(status_), body(std::move(body_)), mode(mode_), location(std::move(location_)) {}
    int status = 200;
    std::string body;
    Mode mode = Mode::Whole;
    std::string location;  // Redirect
};

class LocalHttpsServer {
  public:
    // SIGPIPE is ignored for the whole process, because a write to a client that has left would
    // otherwise end the test program.
    explicit LocalHttpsServer(const TestCertificateAuthority& ca) {
        ::signal(SIGPIPE, SIG_IGN);
        ctx_ = SSL_CTX_new(TLS_server_method());
        if (!ctx_ || SSL_CTX_use_certificate_chain_file(ctx_, ca.cert_file().c_str()) != 1 ||
            SSL_CTX_use_PrivateKey_file(ctx_, ca.key_file().c_str(), SSL_FILETYPE_PEM) != 1)
            throw std::runtime_error("TLS context");
        std::tie(listen_fd_, port_) = loopback_socket();
        thread_ = std::thread([this] { serve(); });
    }
    // The thread uses both the socket and the TLS context, so it is joined before either is
    // released.
    ~LocalHttpsServer() {
        stop_ = true;
        thread_.join();
        ::close(listen_fd_);
        SSL_CTX_free(ctx_);
    }

    // Replaces an earlier route for the path. An answer already under way keeps the copy it took.
    void route(const std::string& path, Route r) {
        std::lock_guard lock(mutex_);
        routes_[path] = std::move(r);
    }
    std::string url(const std::string& path) const {
        return "https://127.0.0.1:" + std::to_string(port_) + path;
    }
    int port() const { return port_; }
    std::vector<std::string> requests() const {
        std::lock_guard lock(mutex_);
        return requests_;
    }
    std::string last_user_agent() const {
        std::lock_guard lock(mutex_);
        return user_agent_;
    }

  private:
    // Ends serving after two minutes even if the server is never destroyed, so a hung test does
    // not keep it running.
    static constexpr auto MAX_LIFETIME = std::chrono::seconds(120);
    static constexpr auto MAX_CLIENT_WAIT = std::chrono::seconds(5);

    bool stopping() const {
        return stop_ || std::chrono::steady_clock::now() - started_ > MAX_LIFETIME;
    }

    void serve() {
        while (!stopping()) {
            pollfd p{listen_fd_, POLLIN, 0};
            if (::poll(&p, 1, 50) <= 0) continue;
            int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0) continue;
            // Bounds each blocking read and write on the connection, including those of the
            // handshake; a silent client would otherwise block the only serving thread.
            timeval tv{2, 0};
            ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
            ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
            SSL* ssl = SSL_new(ctx_);
            SSL_set_fd(ssl, fd);
            // A client that rejects the certificate fails here, so its connection leaves no entry
            // in requests().
            if (SSL_accept(ssl) == 1) answer(ssl, fd);
            SSL_shutdown(ssl);
            SSL_free(ssl);
            ::close(fd);
        }
    }

    // Waits until the client goes away, the server stops or the wait limit passes.
    void wait_for_client_to_leave(int fd) {
        auto until = std::chrono::steady_clock::now() + MAX_CLIENT_WAIT;
        while (!stopping() && std::chrono::steady_clock::now() < until) {
            pollfd p{fd, POLLIN, 0};
            if (::poll(&p, 1, 50) > 0) {
                // Whatever the client still sends (its closing alert) is dropped; the end of the
                // stream ends the wait.
                char drop[512];
                // Reads the raw socket and not the TLS stream, since only the end of the
                // connection matters here, not the content.
                if (::recv(fd, drop, sizeof drop, 0) <= 0) return;
            }
        }
    }

    void answer(SSL* ssl, int fd) {
        std::string request;
        char buf[4096];
        while (request.find("\r\n\r\n") == std::string::npos && request.size() < 16'384) {
            int n = SSL_read(ssl, buf, sizeof buf);
            if (n <= 0) return;
            request.append(buf, static_cast<size_t>(n));
        }
        // Assumes a GET request: "GET /a HTTP/1.1" has its next space at 6, so two characters from
        // position 4 give "/a".
        std::string path = request.substr(4, request.find(' ', 4) - 4);
        Route r;
        {
            // The route is copied under the lock, so sending or waiting later does not block a
            // test that calls route() or requests().
            std::lock_guard lock(mutex_);
            requests_.push_back(path);
            auto ua = request.find("User-Agent: ");
            // The header name is matched in exactly this spelling; its 12 characters, with colon
            // and space, are skipped to reach the value.
            if (ua != std::string::npos)
                user_agent_ = request.substr(ua + 12, request.find("\r\n", ua) - ua - 12);
            auto it = routes_.find(path);
            if (it == routes_.end()) {
                r.status = 404;
                r.body = "not found";
            } else {
                r = it->second;
            }
        }
        if (r.mode == Route::Mode::NoAnswer) return wait_for_client_to_leave(fd);
        // A 30-byte body in Slow or CutOff mode is announced as 130 bytes, so the client goes on
        // expecting data that never comes.
        size_t declared = r.body.size() +
                          (r.mode == Route::Mode::CutOff || r.mode == Route::Mode::Slow ? 100 : 0);
        std::string head = "HTTP/1.1 " + std::to_string(r.status) +
                           " Status\r\nContent-Length: " + std::to_string(declared) +
                           "\r\nConnection: close\r\n";
        if (r.mode == Route::Mode::Redirect) head += "Location: " + r.location + "\r\n";
        head += "\r\n";
        std::string out = head + r.body;
        // Sends at most 16,384 bytes at a time, the largest payload of one TLS record.
        for (size_t sent = 0; sent < out.size();) {
            int n = SSL_write(ssl, out.data() + sent,
                              static_cast<int>(std::min<size_t>(out.size() - sent, 16'384)));
            if (n <= 0) return;  // the client stopped reading
            sent += static_cast<size_t>(n);
        }
        // Keeps the connection open so that the client runs into its own time limit; without this,
        // Slow would behave like CutOff.
        if (r.mode == Route::Mode::Slow) wait_for_client_to_leave(fd);
    }

    SSL_CTX* ctx_ = nullptr;
    int listen_fd_ = -1;
    int port_ = 0;
    std::atomic<bool> stop_{false};
    std::chrono::steady_clock::time_point started_ = std::chrono::steady_clock::now();
    // Guards the routes, the request log and the user agent; mutable so that the const getters can
    // lock it.
    mutable std::mutex mutex_;
    std::map<std::string, Route> routes_;
    std::vector<std::string> requests_;
    std::string user_agent_;
    std::thread thread_;
};

}  // namespace vantrel::core::update_http::test_support
