#pragma once
// Failures as values with a context chain, outermost first. Display forms:
// `to_string` is the outermost message, `alternate` joins the chain with ": ",
// and `report` gives the "Caused by:" listing written before a failing exit.

#include <expected>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace vantrel::base {

class Error {
  public:
    explicit Error(std::string message) { chain_.push_back(std::move(message)); }

    // An operating-system failure, shown as "<reason> (os error N)".
    static Error from_errno(int err);
    static Error from_errno(int err, std::string context) {
        return from_errno(err).context(std::move(context));
    }

    // Wraps this error in an outer message.
    Error context(std::string outer) const& {
        Error e = *this;
        e.chain_.insert(e.chain_.begin(), std::move(outer));
        return e;
    }
    Error context(std::string outer) && {
        chain_.insert(chain_.begin(), std::move(outer));
        return std::move(*this);
    }

    const std::vector<std::string>& chain() const { return chain_; }
    const std::string& message() const { return chain_.front(); }
    const std::string& root_cause() const { return chain_.back(); }
    std::optional<int> os_error() const {
        return has_os_error_ ? std::optional<int>(os_error_) : std::nullopt;
    }

    std::string to_string() const { return chain_.front(); }
    std::string alternate() const;
    std::string report() const;

    bool operator==(const Error&) const = default;

  private:
    std::vector<std::string> chain_;
    // Not a std::optional<int>: copying an empty one copies its unset payload, which
    // GCC 12 at -O3 reports as maybe-uninitialized wherever an Error is returned.
    int os_error_ = 0;
    bool has_os_error_ = false;
};

template <class T>
using Result = std::expected<T, Error>;

inline std::unexpected<Error> fail(std::string message) {
    return std::unexpected(Error(std::move(message)));
}

}  // namespace vantrel::base
