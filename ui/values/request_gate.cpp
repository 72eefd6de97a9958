/*
 * Compares two folder paths, first as native strings and then by components, so a scan's answer
 * can be matched to its request.
 */
#include "ui/values/request_gate.h"

namespace vantrel::ui::values {

bool scan_paths_match(const std::filesystem::path& a, const std::filesystem::path& b) {
    if (a.native() == b.native()) return true;
    auto ia = a.begin(), ib = b.begin();
    const auto skip_empty = [](auto& it, const auto& end) {
        while (it != end && it->empty()) ++it;
    };
    for (;;) {
        // "/m/x/" ends in an empty component; skipping it makes the path match "/m/x".
        skip_empty(ia, a.end());
        skip_empty(ib, b.end());
        if (ia == a.end() || ib == b.end()) return ia == a.end() && ib == b.end();
        if (ia->native() != ib->native()) return false;
        ++ia;
        ++ib;
    }
}

}  // namespace vantrel::ui::values
