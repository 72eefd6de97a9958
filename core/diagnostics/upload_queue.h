#pragma once
// Upload consent for crash records (a per-machine setting and a session
// override), the purge request a withdrawal leaves, the purge carried out at
// the next start, and the start-up decision whether an upload worker may run.
// This build has no upload endpoint of its own; a site may name one in the
// settings, and uploading itself is not built yet, so no worker ever starts.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include "base/error.h"
#include "core/diagnostics/crash_queue.h"
#include "core/settings/app_settings.h"

namespace vantrel::core::diagnostics {

inline constexpr std::string_view UPLOAD_LOG_TARGET = "vantrel_ui::app::diagnostics_upload";
inline constexpr std::string_view PURGE_REQUEST_NAME = ".vantrel-crash-upload-purge";
inline constexpr std::string_view PURGE_COMPLETE_NAME = ".vantrel-crash-upload-purge-complete";
// Where an upload would go; empty in this build.
inline constexpr std::string_view CRASH_UPLOAD_ENDPOINT = "";
inline constexpr std::string_view NO_UPLOAD_ENDPOINT_TEXT =
    "This build has no crash-upload endpoint baked in; manual export is still available.";

// The settings' endpoint in place of the built-in one; empty: none.
std::string configured_crash_upload_endpoint(const settings::AppSettings& settings);

std::optional<bool> upload_consent_from_sources(std::optional<bool> session_override,
                                                std::optional<bool> setting);
std::optional<bool> upload_consent();

// `store` persists the setting (the settings update in the product).
base::Result<void> set_upload_consent(bool consent);
base::Result<void> set_upload_consent_with(bool consent,
                                           const std::optional<std::filesystem::path>& dir,
                                           const std::function<base::Result<void>(bool)>& store);

IoResult<bool> regular_marker_exists(const std::filesystem::path& path);
std::filesystem::path purge_request_path(const std::filesystem::path& dir);
std::filesystem::path purge_complete_path(const std::filesystem::path& dir);

struct UploadQueueFile {
    std::filesystem::path path;
    uint64_t seq = 0;
    bool uploading = false;
};
IoResult<std::vector<UploadQueueFile>> upload_queue_files(const std::filesystem::path& dir);

// Nothing when no purge was owed, else the number of files removed.
IoResult<std::optional<uint64_t>> settle_requested_upload_queue_purge(
    const std::filesystem::path& dir);

class CrashUploadWorker {
  public:
    CrashUploadWorker(std::shared_ptr<std::atomic<bool>> stop, std::thread thread)
        : stop_(std::move(stop)), thread_(std::move(thread)) {}
    CrashUploadWorker(CrashUploadWorker&&) = default;
    ~CrashUploadWorker();

  private:
    std::shared_ptr<std::atomic<bool>> stop_;
    std::thread thread_;
};

std::optional<CrashUploadWorker> start_upload_drain(std::optional<CrashUploadLease> lease,
                                                    std::optional<uint32_t> accepted_legal_version);

namespace testing {
void reset_upload_consent_override();
}

}  // namespace vantrel::core::diagnostics
