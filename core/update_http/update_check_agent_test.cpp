/*
 * Runs the update client against real servers on the loopback address and compares bodies and
 * error kinds. The servers take their identity from one test authority, whose root options() hands
 * to the agent, so leaving that root out is how a test gets an untrusted server. Proxy settings
 * come from a map in place of the process environment. What the server and the proxy recorded
 * shows which requests got through, and so also which ones were stopped before they were sent.
 */
#include "core/update_http/update_check_agent.h"

#include <gtest/gtest.h>
#include <poll.h>

#include <atomic>
#include <thread>

#include "base/testing/test_time.h"
#include "core/update_http/testing/connect_proxy.h"
#include "core/update_http/testing/local_https_server.h"

namespace vantrel::core::update_http {
namespace {

using namespace test_support;
using K = update::UpdateFetchError::Kind;

const TestCertificateAuthority& authority() {
    // One authority for the whole run: the root file given to the agents has to belong to the
    // authority the servers were built with.
    static TestCertificateAuthority ca;
    return ca;
}

UpdateCheckAgentOptions options(bool trust_test_ca = true) {
    UpdateCheckAgentOptions o;
    // Short limits keep the slow and silent routes from holding up the run; tests about
    // cancellation raise them again.
    o.request_timeout = base::Duration::from_secs(2);
    o.connect_timeout = base::Duration::from_secs(2);
    if (trust_test_ca) o.ca_file = authority().ca_file();
    return o;
}

ProxySettings proxy_in(const std::map<std::string, std::string>& env) {
    // The lookup refers to env without copying it, which is enough because the settings are
    // complete before this function returns.
    return proxy_from_environment([&](const char* name) -> std::optional<std::string> {
        auto it = env.find(name);
        return it == env.end() ? std::nullopt : std::optional(it->second);
    });
}

TEST(UpdateCheckAgent, AnswersBecomeBodiesOrFetchErrors) {
    LocalHttpsServer server(authority());
    const size_t MAX = 1'000;
    using M = Route::Mode;
    server.route("/ok", {200, "signed manifest"});
    // This route and the next sit on either side of the limit: 1000 bytes must arrive whole, and
    // 1001 must be refused.
    server.route("/exact", {200, std::string(MAX, 'x')});
    server.route("/over", {200, std::string(MAX + 1, 'x')});
    server.route("/huge", {200, std::string(4 << 20, 'x')});
    server.route("/empty", {204, ""});
    server.route("/missing", {404, "nope"});
    server.route("/gone", {410, ""});
    // Statuses that count as retryable, so the table below expects Unreachable with status 0 for
    // them and not the number itself.
    for (int s : {408, 425, 429, 500, 503}) server.route("/s" + std::to_string(s), {s, "later"});
    server.route("/cut", {200, "half a manifest", M::CutOff});
    server.route("/slow", {200, "a trickle", M::Slow});
    server.route("/silent", {200, "", M::NoAnswer});
    server.route("/hop", {302, "", M::Redirect, server.url("/ok")});
    // The redirect points at the server's own port but over http, so the scheme is what must stop
    // it.
    server.route("/to-plain", {302, "", M::Redirect,
                               "http://127.0.0.1:" + std::to_string(server.port()) + "/ok"});

    struct Case {
        std::string path;
        std::expected<update::Bytes, update::UpdateFetchError> expected;
    };
    // The /cut and /slow rows fail after a 200 has arrived and so expect BodyUnreadable; /silent
    // gets no status before its time runs out and expects Unreachable.
    const Case cases[] = {
        {"/ok", update::Bytes("signed manifest")},
        {"/exact", update::Bytes(MAX, 'x')},
        {"/over", std::unexpected(update::UpdateFetchError{K::BodyTooLarge, 0})},
        {"/huge", std::unexpected(update::UpdateFetchError{K::BodyTooLarge, 0})},
        {"/empty", update::Bytes()},
        {"/missing", std::unexpected(update::UpdateFetchError{K::Status, 404})},
        {"/gone", std::unexpected(update::UpdateFetchError{K::Status, 410})},
        {"/s408", std::unexpected(update::UpdateFetchError{K::Unreachable, 0})},
        {"/s425", std::unexpected(update::UpdateFetchError{K::Unreachable, 0})},
        {"/s429", std::unexpected(update::UpdateFetchError{K::Unreachable, 0})},
        {"/s500", std::unexpected(update::UpdateFetchError{K::Unreachable, 0})},
        {"/s503", std::unexpected(update::UpdateFetchError{K::Unreachable, 0})},
        {"/cut", std::unexpected(update::UpdateFetchError{K::BodyUnreadable, 0})},
        {"/slow", std::unexpected(update::UpdateFetchError{K::BodyUnreadable, 0})},
        {"/silent", std::unexpected(update::UpdateFetchError{K::Unreachable, 0})},
        {"/hop", update::Bytes("signed manifest")},
        {"/to-plain", std::unexpected(update::UpdateFetchError{K::Unreachable, 0})},
    };
    // The same answers whether or not the caller may give up (which changes how the transfer runs).
    for (bool watched : {false, true}) {
        auto o = options();
        // A predicate that stays false is enough to send the transfer through the multi handle;
        // without one, curl_easy_perform runs it.
        if (watched) o.cancelled = [] { return false; };
        // One agent serves the whole table, so an option or flag left over from one case would
        // show up in the next.
        UpdateCheckAgent agent(o);
        for (const auto& c : cases) {
            auto r = fetch_bounded_http_body(agent, server.url(c.path), MAX);
            EXPECT_EQ(r.has_value(), c.expected.has_value()) << c.path << " watched " << watched;
            if (r && c.expected) {
                EXPECT_EQ(*r, *c.expected) << c.path << " watched " << watched;
            }
            if (!r && !c.expected) {
                EXPECT_EQ(r.error().kind, c.expected.error().kind)
                    << c.path << " watched " << watched;
                EXPECT_EQ(r.error().status, c.expected.error().status)
                    << c.path << " watched " << watched;
            }
        }
    }
    // Pins the default user agent, which is built from the application version; a version change
    // has to be made here too.
    EXPECT_EQ(server.last_user_agent(), "vantrel/1.2.0");
}

// A request the caller gives up on ends as cancelled, not when the server or a
// time limit would end it: the limits here are far longer than the test, and
// the server lets a silent client go after 5 s as unreachable.
TEST(UpdateCheckAgent, AGivenUpRequestEndsAtOnce) {
    LocalHttpsServer server(authority());
    server.route("/silent", {200, "", Route::Mode::NoAnswer});
    // A listening socket that never accepts: the TLS handshake hangs.
    auto [mute, mute_port] = loopback_socket();
    // Atomic because the watcher thread sets it while the fetch on the test's thread reads it
    // through the predicate.
    std::atomic<bool> stop{false};
    auto o = options();
    o.request_timeout = base::Duration::from_secs(60);
    o.connect_timeout = base::Duration::from_secs(60);
    o.cancelled = [&] { return stop.load(); };

    // Fetches on this thread while a watcher waits for the request to reach the wanted stage and
    // then raises stop. The watcher is joined before the return, since it refers to hanging, which
    // is gone afterwards.
    auto give_up_when = [&](const std::string& url, std::function<bool()> hanging) {
        stop = false;
        std::thread watcher([&] {
            // The watcher stops waiting after 4 s even if the stage is not reached, so the test
            // cannot hang, and that is still short of the 5 s after which the server drops a
            // silent client.
            const auto until = vantrel::testing::deadline(std::chrono::seconds(4));
            while (!hanging() && std::chrono::steady_clock::now() < until)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            stop = true;
        });
        UpdateCheckAgent agent(o);
        auto r = fetch_bounded_http_body(agent, url, 100);
        watcher.join();
        return r;
    };
    // A recorded request means the handshake is over, so this cancellation falls in the wait for
    // the answer.
    auto during_answer =
        give_up_when(server.url("/silent"), [&] { return !server.requests().empty(); });
    ASSERT_FALSE(during_answer.has_value());
    EXPECT_EQ(during_answer.error().kind, K::Cancelled);

    auto during_handshake =
        give_up_when("https://127.0.0.1:" + std::to_string(mute_port) + "/latest.json", [&] {
            pollfd p{mute, POLLIN, 0};
            return ::poll(&p, 1, 0) > 0;  // the connection waits in the backlog
        });
    ASSERT_FALSE(during_handshake.has_value());
    EXPECT_EQ(during_handshake.error().kind, K::Cancelled);

    // Given up before it starts: nothing is sent.
    stop = true;
    UpdateCheckAgent agent(o);
    EXPECT_EQ(fetch_bounded_http_body(agent, server.url("/ok"), 100).error().kind, K::Cancelled);
    // The single entry shows that the hanging handshake went elsewhere and that the request given
    // up beforehand did not arrive.
    EXPECT_EQ(server.requests(), std::vector<std::string>{"/silent"});
    ::close(mute);
}

TEST(UpdateCheckAgent, OnlyVerifiedHttps) {
    LocalHttpsServer server(authority());
    server.route("/ok", {200, "body"});
    UpdateCheckAgent untrusting(options(false));
    EXPECT_EQ(fetch_bounded_http_body(untrusting, server.url("/ok"), 100).error().kind,
              K::Unreachable);
    UpdateCheckAgent agent(options());
    std::string plain = "http://127.0.0.1:" + std::to_string(server.port()) + "/ok";
    EXPECT_EQ(fetch_bounded_http_body(agent, plain, 100).error().kind, K::Unreachable);
    // A malformed address has no status either, so it ends as Unreachable like a refused scheme.
    EXPECT_EQ(fetch_bounded_http_body(agent, "not a url", 100).error().kind, K::Unreachable);
    // The server saw only the verified request's failed handshake, never a plain one.
    EXPECT_TRUE(server.requests().empty());
    // The agent that has just failed twice succeeds here, so the empty request list above was not
    // due to a dead server or a broken handle.
    EXPECT_TRUE(fetch_bounded_http_body(agent, server.url("/ok"), 100).has_value());
}

TEST(UpdateCheckAgent, ProxyFromTheEnvironment) {
    using Env = std::map<std::string, std::string>;
    // The rows fix the precedence: ALL_PROXY beats the other names, HTTPS_PROXY beats HTTP_PROXY,
    // an empty value is passed over, and NO_PROXY wins over no_proxy.
    const std::pair<Env, ProxySettings> cases[] = {
        {{}, {}},
        {{{"HTTP_PROXY", "http://upper:1"}}, {"http://upper:1", std::nullopt}},
        {{{"http_proxy", "http://lower:1"}}, {"http://lower:1", std::nullopt}},
        {{{"HTTPS_PROXY", "http://s:1"}, {"HTTP_PROXY", "http://h:1"}},
         {"http://s:1", std::nullopt}},
        {{{"ALL_PROXY", "socks5://a:1"}, {"https_proxy", "http://s:1"}},
         {"socks5://a:1", std::nullopt}},
        {{{"HTTPS_PROXY", ""}, {"HTTP_PROXY", "http://h:1"}}, {"http://h:1", std::nullopt}},
        {{{"no_proxy", "localhost"}, {"HTTP_PROXY", "http://h:1"}}, {"http://h:1", "localhost"}},
        {{{"NO_PROXY", "a"}, {"no_proxy", "b"}}, {std::nullopt, "a"}},
    };
    for (const auto& [env, expected] : cases) {
        EXPECT_EQ(proxy_in(env), expected) << (env.empty() ? "empty" : env.begin()->first);
    }
}

TEST(UpdateCheckAgent, UpperCaseHttpProxyIsUsed) {
    LocalHttpsServer server(authority());
    server.route("/ok", {200, "body"});
    // A proxy nobody listens on: requests through it fail, bypassed ones reach the server.
    auto [dead, dead_port] = loopback_socket(/*listening=*/false);
    // The socket stays bound until the end of the test, so no other program can take the port and
    // answer in its place.
    std::string proxy = "http://127.0.0.1:" + std::to_string(dead_port);

    auto with = [&](std::map<std::string, std::string> env) {
        auto o = options();
        o.proxy = proxy_in(env);
        UpdateCheckAgent agent(o);
        return fetch_bounded_http_body(agent, server.url("/ok"), 100);
    };
    EXPECT_EQ(with({{"HTTP_PROXY", proxy}}).error().kind, K::Unreachable);
    // Through a working proxy named only in upper-case HTTP_PROXY, TLS still runs end to end.
    ConnectProxy tunnel;
    auto through = with({{"HTTP_PROXY", tunnel.url()}});
    // Stops the test here on failure, because the next line dereferences the result.
    ASSERT_TRUE(through.has_value());
    EXPECT_EQ(*through, "body");
    // The proxy was asked for the server's own host and port, which shows that the request went
    // through it and not around it.
    EXPECT_EQ(tunnel.tunnels(),
              std::vector<std::string>{"127.0.0.1:" + std::to_string(server.port())});
    auto o = options(/*trust_test_ca=*/false);
    o.proxy = proxy_in({{"HTTP_PROXY", tunnel.url()}});
    UpdateCheckAgent untrusting(o);
    EXPECT_EQ(fetch_bounded_http_body(untrusting, server.url("/ok"), 100).error().kind,
              K::Unreachable);
    // The second tunnel belongs to the untrusting agent: it did get through the proxy and failed
    // only at the certificate.
    EXPECT_EQ(tunnel.tunnels().size(), 2u);
    // The dead proxy is still set, so success here proves the bypass.
    EXPECT_TRUE(with({{"HTTP_PROXY", proxy}, {"NO_PROXY", "127.0.0.1"}}).has_value());
    EXPECT_TRUE(with({}).has_value());
    ::close(dead);
}

}  // namespace
}  // namespace vantrel::core::update_http
