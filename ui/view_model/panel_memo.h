#pragma once
// A version per root panel that moves only when what the panel reads differs
// from what it read at the last build, so an unchanged panel is neither built
// nor reconciled again (the heal check's full rebuilds change nothing).

#include <any>
#include <cstdint>
#include <tuple>
#include <utility>

namespace vantrel::ui::view_model {

class PanelMemo {
  public:
    // The version for these inputs, moved on when they differ from the last.
    template <class... Ts>
    uint64_t observe(Ts... inputs) {
        std::tuple<Ts...> now(std::move(inputs)...);
        if (const auto* last = std::any_cast<std::tuple<Ts...>>(&last_); last && *last == now) {
            changed_ = false;
            return version_;
        }
        last_ = std::move(now);
        changed_ = true;
        return ++version_;
    }
    bool changed() const { return changed_; }
    uint64_t version() const { return version_; }

  private:
    std::any last_;
    uint64_t version_ = 0;
    bool changed_ = true;
};

struct RootPanelMemos {
    PanelMemo overall_ops_rail, performance_overview, bottom_workspace;
};

}  // namespace vantrel::ui::view_model
