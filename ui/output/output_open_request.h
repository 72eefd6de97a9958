#pragma once
// The key of an output-window open: the open task carries it and the
// opened message echoes it, so a late window is told from the awaited one.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vantrel::ui::output {

enum class OutputPresentPolicy : uint8_t { Default, LowLatency, Smooth };
std::string_view output_present_policy_label(OutputPresentPolicy policy);

struct PendingOutputWindowOpen {
    std::optional<uint64_t> request;
    std::optional<std::string> display;
    OutputPresentPolicy present_policy = OutputPresentPolicy::Default;
    bool operator==(const PendingOutputWindowOpen&) const = default;
};

}  // namespace vantrel::ui::output
