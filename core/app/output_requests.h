/*
 * Pairs two small enums with constexpr overloads that turn a value into its enumerator name.
 */
#pragma once
// Requests for the projector output window.

#include <cstdint>
#include <string_view>

namespace vantrel::core::app {

enum class OutputAction : uint8_t { Enable, Disable, Reopen };
enum class OutputPresentPolicy : uint8_t { Auto, LowLatency, Smooth };

// The last name is the fallback of the chain, so a new enumerator would print as "Reopen" until it
// gets its own branch.
constexpr std::string_view debug_name(OutputAction a) {
    return a == OutputAction::Enable ? "Enable" : a == OutputAction::Disable ? "Disable" : "Reopen";
}
constexpr std::string_view debug_name(OutputPresentPolicy p) {
    return p == OutputPresentPolicy::Auto         ? "Auto"
           : p == OutputPresentPolicy::LowLatency ? "LowLatency"
                                                  : "Smooth";
}

}  // namespace vantrel::core::app
