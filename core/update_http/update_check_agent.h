#pragma once
// The HTTPS client of the update check (libcurl): HTTPS only, redirects
// included; statuses returned, not raised; bounded bodies; time limits for
// the connection and the whole request; the proxy from the environment.

#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "base/build_identity.h"
#include "base/time.h"
#include "core/update/update_check.h"

namespace vantrel::core::update_http {

struct ProxySettings {
    std::optional<std::string> proxy;  // ALL_PROXY, HTTPS_PROXY, HTTP_PROXY, each also lower case
    std::optional<std::string> no_proxy;  // NO_PROXY or no_proxy
    bool operator==(const ProxySettings&) const = default;
};
using EnvLookup = std::function<std::optional<std::string>(const char* name)>;
ProxySettings proxy_from_environment(const EnvLookup& getenv);
ProxySettings proxy_from_process_environment();

struct UpdateCheckAgentOptions {
    base::Duration request_timeout = base::Duration::from_secs(10);
    base::Duration connect_timeout = base::Duration::from_secs(5);
    std::string user_agent = std::string("vantrel/") + std::string(base::app_version());
    ProxySettings proxy;
    // Extra certificate roots (a test authority); the system roots otherwise.
    std::optional<std::filesystem::path> ca_file;
    // Asked while a request runs (every 50 ms at most apart); true ends it
    // at once with a `Cancelled` error, so an exit never waits on the network.
    std::function<bool()> cancelled;
};

class UpdateCheckAgent {
  public:
    explicit UpdateCheckAgent(UpdateCheckAgentOptions options);
    ~UpdateCheckAgent();
    UpdateCheckAgent(const UpdateCheckAgent&) = delete;
    UpdateCheckAgent& operator=(const UpdateCheckAgent&) = delete;

    const UpdateCheckAgentOptions& options() const { return options_; }
    void* handle() const { return handle_; }

  private:
    UpdateCheckAgentOptions options_;
    void* handle_ = nullptr;
};

// The agent of a real check: default limits, the process's proxy variables.
UpdateCheckAgentOptions update_check_agent();

// One GET; at most max + 1 body bytes are read.
std::expected<update::Bytes, update::UpdateFetchError> fetch_bounded_http_body(
    UpdateCheckAgent& agent, const std::string& url, size_t max_bytes);

}  // namespace vantrel::core::update_http
