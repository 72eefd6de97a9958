#include "core/json_number.h"

#include <cmath>
#include <limits>

#include <nlohmann/json.hpp>

namespace vantrel::core {

std::optional<float> json_f32(const nlohmann::ordered_json& value) {
    if (!value.is_number()) return std::nullopt;
    double d = value.get<double>();
    // Narrowing a double beyond float's range is undefined; make it infinite.
    constexpr double fmax = std::numeric_limits<float>::max();
    if (std::isfinite(d) && std::fabs(d) > fmax) {
        // Values that round down to FLT_MAX stay finite, as a float parse would.
        double ulp_half = std::ldexp(1.0, 127 - 24);
        if (std::fabs(d) >= fmax + ulp_half) {
            return d > 0 ? std::numeric_limits<float>::infinity()
                         : -std::numeric_limits<float>::infinity();
        }
        return d > 0 ? std::numeric_limits<float>::max() : -std::numeric_limits<float>::max();
    }
    return static_cast<float>(d);
}

std::optional<float> json_finite_f32(const nlohmann::ordered_json& value) {
    auto f = json_f32(value);
    if (!f || !std::isfinite(*f)) return std::nullopt;
    return f;
}

}  // namespace vantrel::core
