/*
 * Joins the product name and the three build values into one line.
 */
#include "base/build_identity.h"

#include <fmt/format.h>

namespace vantrel::base {

std::string build_identity_line() {
    return fmt::format("{} v{} ({}, {} build)", PRODUCT_NAME, app_version(), build_revision(),
                       build_label());
}

}  // namespace vantrel::base
