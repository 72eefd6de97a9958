/*
 * Scans the raw bytes before any parsing and reports the first forbidden one with its place, lines
 * and columns counted from 1.
 */
#include "core/json_text.h"

#include <fmt/format.h>

#include <algorithm>

namespace vantrel::core {

base::Result<void> check_json_text(std::string_view text) {
    if (text.starts_with("\xef\xbb\xbf"))
        return base::fail("byte-order mark is not allowed at line 1 column 1");
    // JSON text never holds a raw NUL, inside strings or out.
    if (auto nul = text.find('\0'); nul != std::string_view::npos) {
        auto before = text.substr(0, nul);
        size_t line = 1 + static_cast<size_t>(std::count(before.begin(), before.end(), '\n'));
        size_t line_start = before.rfind('\n');
        // Columns count bytes. With the last newline at index 10 and the NUL at 12, the column is
        // 2; with no newline before it, a NUL at index 2 is column 3.
        size_t column = line_start == std::string_view::npos ? nul + 1 : nul - line_start;
        return base::fail(
            fmt::format("NUL byte is not allowed at line {} column {}", line, column));
    }
    return {};
}

}  // namespace vantrel::core
