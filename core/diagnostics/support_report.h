#pragma once
// The support report the operator exports from the control window: the pending
// crash report, scrubbed of personal data, written as "crash-report.txt" in the
// diagnostics directory (private to the user, like the records).

#include <filesystem>
#include <optional>
#include <string_view>

#include "core/diagnostics/crash_record.h"
#include "core/diagnostics/report_scrub.h"

namespace vantrel::core::diagnostics {

inline constexpr std::string_view SUPPORT_REPORT_NAME = "crash-report.txt";

IoResult<std::filesystem::path> export_report_to(const std::filesystem::path& dir,
                                                 std::string_view report,
                                                 const ExportSecrets& secrets);
// Nothing when no diagnostics directory is armed or the write failed.
std::optional<std::filesystem::path> export_report(std::string_view report);

}  // namespace vantrel::core::diagnostics
