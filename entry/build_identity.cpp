/*
 * Formats the line that names a build, from the fixed product name and version and the caller's
 * revision and label.
 */
#include "entry/build_identity.h"

#include <fmt/format.h>

namespace vantrel::entry {

std::string build_identity_line(std::string_view revision, std::string_view label) {
    return fmt::format("{} v{} ({}, {} build)", PRODUCT_NAME, PRODUCT_VERSION, revision, label);
}

}  // namespace vantrel::entry
