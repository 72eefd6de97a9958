/*
 * Fetches one size-limited body over HTTPS with libcurl and turns the outcome into either the
 * bytes or an UpdateFetchError. An agent keeps its options and one curl easy handle, which
 * successive fetches reuse. A fetch resets that handle, sets its options anew and points it at a
 * Sink on its own stack. on_body fills the Sink and stops the transfer on a refused status or an
 * oversized body, and the flags it leaves let the fetch tell its own stop from a network failure.
 * The handle is shared state, so one agent must serve one fetch at a time.
 */
#include "core/update_http/update_check_agent.h"

#include <curl/curl.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <optional>

namespace vantrel::core::update_http {

namespace {

CURL* easy(void* h) {
    return static_cast<CURL*>(h);
}

void ensure_curl() {
    // The function-local static runs the global initialisation once per process, even when agents
    // are constructed on several threads.
    static const CURLcode ready = curl_global_init(CURL_GLOBAL_DEFAULT);
    (void)ready;
}

// State of one transfer, shared by the fetch and its write callback. It carries the handle because
// the callback has to ask for the status before it accepts a byte.
struct Sink {
    CURL* curl = nullptr;
    size_t max = 0;
    update::Bytes body;
    bool over_limit = false;
    bool refused_status = false;
};

bool success_status(long code) {
    return code >= 200 && code <= 299;
}

size_t on_body(char* data, size_t size, size_t count, void* user) {
    auto* sink = static_cast<Sink*>(user);
    long code = 0;
    curl_easy_getinfo(sink->curl, CURLINFO_RESPONSE_CODE, &code);
    // The body of a refused status is never read.
    if (!success_status(code)) {
        sink->refused_status = true;
        // Returning 0 for a chunk that holds data makes libcurl end the transfer with
        // CURLE_WRITE_ERROR.
        return 0;
    }
    size_t n = size * count;
    // The spare byte tells an exact fit from an overrun: with max 1000, a 1000-byte body passes
    // and byte 1001 trips the limit. The body holds at most max bytes here, since a longer one has
    // already ended the transfer.
    size_t room = sink->max + 1 - sink->body.size();
    sink->body.append(data, std::min(n, room));
    if (sink->body.size() > sink->max) {
        sink->over_limit = true;
        return 0;
    }
    return n;
}

// A retryable status loses its number and counts as Unreachable, so 503 gives {Unreachable, 0}
// while 404 gives {Status, 404}.
update::UpdateFetchError status_error(long code) {
    if (update::http_status_is_retryable(static_cast<unsigned>(code)))
        return {update::UpdateFetchError::Kind::Unreachable, 0};
    return {update::UpdateFetchError::Kind::Status, static_cast<uint16_t>(code)};
}

long millis(base::Duration d) {
    // long has 32 bits on some platforms; a huge duration is held at LONG_MAX instead of turning
    // negative in the cast.
    return static_cast<long>(std::min<uint64_t>(d.as_millis_u64(), LONG_MAX));
}

constexpr int CANCEL_POLL_MS = 50;

// The transfer through a multi handle that wakes often enough to see the
// caller give up; libcurl's own progress callback may wait a second.
std::optional<CURLcode> perform_unless_cancelled(CURL* c, const std::function<bool()>& cancelled) {
    if (!cancelled) return curl_easy_perform(c);
    // Asked once before any work, so a caller who has already given up causes no connection.
    if (cancelled()) return std::nullopt;
    CURLM* multi = curl_multi_init();
    if (!multi) return CURLE_OUT_OF_MEMORY;
    // Preset to a failure, so that each early break below reports one; an empty result is kept for
    // cancellation alone.
    std::optional<CURLcode> rc = CURLE_OUT_OF_MEMORY;
    if (curl_multi_add_handle(multi, c) == CURLM_OK) {
        for (;;) {
            if (cancelled()) {
                rc.reset();
                break;
            }
            int running = 0;
            if (curl_multi_perform(multi, &running) != CURLM_OK) break;
            if (running == 0) {
                int left = 0;
                rc = CURLE_RECV_ERROR;
                while (CURLMsg* done = curl_multi_info_read(multi, &left))
                    if (done->msg == CURLMSG_DONE && done->easy_handle == c) rc = done->data.result;
                break;
            }
            if (curl_multi_poll(multi, nullptr, 0, CANCEL_POLL_MS, nullptr) != CURLM_OK) break;
        }
        // The easy handle belongs to the agent and is used again, so it has to leave the multi
        // handle before that is destroyed.
        curl_multi_remove_handle(multi, c);
    }
    curl_multi_cleanup(multi);
    return rc;
}

}  // namespace

ProxySettings proxy_from_environment(const EnvLookup& getenv) {
    // Takes the first name that is set and not empty: an empty HTTPS_PROXY lets HTTP_PROXY
    // through.
    auto first = [&](std::initializer_list<const char*> names) -> std::optional<std::string> {
        for (const char* name : names)
            if (auto v = getenv(name); v && !v->empty()) return v;
        return std::nullopt;
    };
    return {
        first({"ALL_PROXY", "all_proxy", "HTTPS_PROXY", "https_proxy", "HTTP_PROXY", "http_proxy"}),
        first({"NO_PROXY", "no_proxy"})};
}

ProxySettings proxy_from_process_environment() {
    return proxy_from_environment([](const char* name) -> std::optional<std::string> {
        const char* v = std::getenv(name);
        return v ? std::optional<std::string>(v) : std::nullopt;
    });
}

UpdateCheckAgentOptions update_check_agent() {
    UpdateCheckAgentOptions options;
    options.proxy = proxy_from_process_environment();
    return options;
}

UpdateCheckAgent::UpdateCheckAgent(UpdateCheckAgentOptions options) : options_(std::move(options)) {
    ensure_curl();
    // A failed init leaves a null handle, which each fetch then reports as Unreachable.
    handle_ = curl_easy_init();
}

UpdateCheckAgent::~UpdateCheckAgent() {
    if (handle_) curl_easy_cleanup(easy(handle_));
}

std::expected<update::Bytes, update::UpdateFetchError> fetch_bounded_http_body(
    UpdateCheckAgent& agent, const std::string& url, size_t max_bytes) {
    const update::UpdateFetchError unreachable{update::UpdateFetchError::Kind::Unreachable, 0};
    CURL* c = easy(agent.handle());
    if (!c) return std::unexpected(unreachable);
    const UpdateCheckAgentOptions& o = agent.options();
    Sink sink{c, max_bytes, {}, false, false};
    // Drops the options of the previous fetch, among them the pointer to its dead Sink, but keeps
    // open connections for reuse. It must come before the settings below.
    curl_easy_reset(c);
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_HTTPGET, 1L);
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "https");
    curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "https");
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(c, CURLOPT_MAXREDIRS, 10L);
    curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, millis(o.request_timeout));
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, millis(o.connect_timeout));
    curl_easy_setopt(c, CURLOPT_USERAGENT, o.user_agent.c_str());
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
    if (o.ca_file) curl_easy_setopt(c, CURLOPT_CAINFO, o.ca_file->c_str());
    // Set both explicitly: libcurl itself never reads upper-case HTTP_PROXY.
    curl_easy_setopt(c, CURLOPT_PROXY, o.proxy.proxy ? o.proxy.proxy->c_str() : "");
    curl_easy_setopt(c, CURLOPT_NOPROXY, o.proxy.no_proxy ? o.proxy.no_proxy->c_str() : "");
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, on_body);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &sink);
    if (curl_easy_setopt(c, CURLOPT_URL, url.c_str()) != CURLE_OK)
        return std::unexpected(unreachable);

    const std::optional<CURLcode> performed = perform_unless_cancelled(c, o.cancelled);
    if (!performed)
        return std::unexpected(
            update::UpdateFetchError{update::UpdateFetchError::Kind::Cancelled, 0});
    const CURLcode rc = *performed;
    long code = 0;
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &code);
    // A write error counts as a deliberate stop only if on_body also left a flag.
    bool stopped_by_us = rc == CURLE_WRITE_ERROR && (sink.over_limit || sink.refused_status);
    if (rc != CURLE_OK && !stopped_by_us) {
        // A failure before a final success status means no usable response.
        if (!success_status(code)) return std::unexpected(unreachable);
        return std::unexpected(
            update::UpdateFetchError{update::UpdateFetchError::Kind::BodyUnreadable, 0});
    }
    // Also catches a refused status without a body, such as an empty 410, for which on_body has no
    // chunk to refuse.
    if (!success_status(code)) return std::unexpected(status_error(code));
    if (sink.over_limit)
        return std::unexpected(
            update::UpdateFetchError{update::UpdateFetchError::Kind::BodyTooLarge, 0});
    return std::move(sink.body);
}

}  // namespace vantrel::core::update_http
