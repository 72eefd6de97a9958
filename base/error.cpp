/*
 * Turns errno values into errors and renders the context chain, outermost message first, as one
 * line or as a listing.
 */
#include "base/error.h"

#include <cstring>

namespace vantrel::base {

Error Error::from_errno(int err) {
    char buf[256];
    // GNU strerror_r returns the text it chose, which may not be buf.
    const char* text = strerror_r(err, buf, sizeof buf);
    Error e(std::string(text) + " (os error " + std::to_string(err) + ")");
    // The number stays with the error through later context calls, so os_error() still answers
    // after wrapping.
    e.os_error_ = err;
    e.has_os_error_ = true;
    return e;
}

std::string Error::alternate() const {
    std::string out;
    for (size_t i = 0; i < chain_.size(); ++i) {
        if (i) out += ": ";
        out += chain_[i];
    }
    return out;
}

std::string Error::report() const {
    std::string out = chain_.front();
    if (chain_.size() == 1) return out;
    out += "\n\nCaused by:";
    // A single cause is listed without a number; with more, chain_[1] is numbered 0.
    if (chain_.size() == 2) {
        out += "\n    " + chain_[1];
        return out;
    }
    for (size_t i = 1; i < chain_.size(); ++i) {
        out += "\n    " + std::to_string(i - 1) + ": " + chain_[i];
    }
    return out;
}

}  // namespace vantrel::base
