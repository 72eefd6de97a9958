#pragma once
// The newest pending request of one kind (a picker, a folder scan, a
// discovery). Answers to an older or replaced request are refused by the
// caller's predicate and leave the pending request in place.

#include <cstdint>
#include <filesystem>
#include <limits>
#include <optional>
#include <type_traits>
#include <utility>

namespace vantrel::ui::values {

template <class T>
class RequestGate {
  public:
    // The request becomes the pending one; an earlier one is dropped.
    void arm(T request) { pending_ = std::move(request); }

    template <class Predicate>
    std::optional<T> take_if(Predicate&& accepts) {
        if (!pending_ || !accepts(std::as_const(*pending_))) return std::nullopt;
        std::optional<T> out = std::move(pending_);
        pending_.reset();
        return out;
    }

    bool is_pending() const { return pending_.has_value(); }
    const std::optional<T>& pending() const { return pending_; }

    // Counter plus one, saturating; the request is built around the token.
    template <class Build>
    uint64_t issue_saturating(uint64_t& counter, Build&& build) {
        if (counter != std::numeric_limits<uint64_t>::max()) ++counter;
        arm(build(counter));
        return counter;
    }

    // For gates of bare tokens: a wrapping counter that skips zero.
    uint64_t issue_nonzero_wrapping(uint64_t& counter) requires std::is_same_v<T, uint64_t> {
        ++counter;
        if (counter == 0) counter = 1;
        arm(counter);
        return counter;
    }

  private:
    std::optional<T> pending_;
};

// A pending folder scan: the folder asked for and its token.
struct PendingFolderScan {
    std::filesystem::path folder;
    uint64_t token = 0;
    bool operator==(const PendingFolderScan&) const = default;
};

// Equal bytes, or else equal component by component (a trailing or doubled
// separator does not matter).
bool scan_paths_match(const std::filesystem::path& a, const std::filesystem::path& b);

// The predicate for a scan completion: the same token and the same folder.
inline auto scan_completion_matches(const std::filesystem::path& folder, uint64_t token) {
    return [&folder, token](const auto& pending) {
        return pending.token == token && scan_paths_match(pending.folder, folder);
    };
}

}  // namespace vantrel::ui::values
