#pragma once
// Environment variables of earlier versions that became command-line options
// or settings: each one still set gets one warning that names its replacement.

#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vantrel::base {

enum class RetiredEnvKind { Flag, StrictFlag, Value, Mode, DisableFlag };

struct RetiredEnvVar {
    RetiredEnvKind kind;
    std::span<const std::string_view> disabling_values;
    std::string_view name;
    std::string_view replacement;
};

std::span<const RetiredEnvVar> retired_env_vars();

// True when `value` equals one of `tokens`, ASCII case-insensitively.
bool token_is(std::string_view value, std::span<const std::string_view> tokens);

// The warning for `row` whose raw value (any bytes) is `value`.
std::string retired_env_warning(const RetiredEnvVar& row, std::string_view value);

// Logs one warning under `vantrel::cli` for every retired variable that is set.
void warn_about_retired_env_vars();

}  // namespace vantrel::base
