#pragma once
// The check the settings and template readers run before parsing: the
// library skips a leading byte-order mark and takes a NUL byte for the end of
// its input, so whatever follows a NUL would pass unseen. A file must be one
// JSON value with nothing but whitespace after it.

#include <string_view>

#include "base/error.h"

namespace vantrel::core {

// "byte-order mark is not allowed at line 1 column 1" or "NUL byte is not
// allowed at line L column C".
base::Result<void> check_json_text(std::string_view text);

}  // namespace vantrel::core
