/*
 * Scrubs a report and writes it under one fixed name. export_report_to takes its directory and
 * secrets from the caller and returns the write error, while export_report supplies the armed
 * directory and this machine's names and turns failure into nothing.
 */
#include "core/diagnostics/support_report.h"

#include <span>

#include "base/app_paths.h"
#include "core/diagnostics/crash_diagnostics.h"

namespace vantrel::core::diagnostics {

IoResult<std::filesystem::path> export_report_to(const std::filesystem::path& dir,
                                                 std::string_view report,
                                                 const ExportSecrets& secrets) {
    std::filesystem::path path = dir / std::string(SUPPORT_REPORT_NAME);
    std::string scrubbed = scrub_for_export(report, secrets);
    // The span only borrows the text, so scrubbed must outlive this call.
    auto written =
        base::atomic_write_file_with_unix_mode(path, std::as_bytes(std::span(scrubbed)), 0600);
    if (!written) return std::unexpected(written.error());
    return path;
}

std::optional<std::filesystem::path> export_report(std::string_view report) {
    auto dir = armed_dir();
    if (!dir) return std::nullopt;
    auto written = export_report_to(*dir, report, ExportSecrets::from_env());
    if (!written) return std::nullopt;
    return *written;
}

}  // namespace vantrel::core::diagnostics
