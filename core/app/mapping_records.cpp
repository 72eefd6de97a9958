/*
 * Converts polygon masks and layer mesh warps to and from ordered JSON. Writers assign members in
 * a fixed order, which the dumped text keeps; readers start from a default-constructed record and
 * overwrite the members they find. Shared helpers parse booleans and points, and a failure in one
 * of them makes the whole record unreadable. Checks here concern shape and type, so point counts
 * and coordinate ranges pass through as given.
 */
#include "core/app/mapping_records.h"

#include <nlohmann/json.hpp>

#include "core/json_number.h"

namespace vantrel::core::app {

using nlohmann::ordered_json;

std::string debug(const MaskOwner& owner) {
    if (const auto* l = std::get_if<MaskOwnerLayer>(&owner)) {
        return "Layer(" + l->layer.debug() + ")";
    }
    return "Output";
}

namespace {

// An absent member keeps `out`; a present one must be a boolean.
bool read_optional_bool(const ordered_json& object, const char* key, bool& out) {
    auto it = object.find(key);
    if (it == object.end()) return true;
    if (!it->is_boolean()) return false;
    out = it->get<bool>();
    return true;
}

std::optional<Point2> read_point(const ordered_json& v) {
    // The array test must come first: an object with two members also has size 2, and indexing it
    // by position would throw.
    if (!v.is_array() || v.size() != 2) return std::nullopt;
    auto x = json_f32(v[0]);
    auto y = json_f32(v[1]);
    if (!x || !y) return std::nullopt;
    return Point2{*x, *y};
}

// One bad point discards the whole list, so later indices cannot shift. An empty array is a valid,
// empty list.
std::optional<std::vector<Point2>> read_points(const ordered_json& v) {
    if (!v.is_array()) return std::nullopt;
    std::vector<Point2> out;
    out.reserve(v.size());
    for (const auto& p : v) {
        auto pt = read_point(p);
        if (!pt) return std::nullopt;
        out.push_back(*pt);
    }
    return out;
}

ordered_json points_to_json(const std::vector<Point2>& points) {
    ordered_json arr = ordered_json::array();
    // Floats are stored as doubles, so 0.1f dumps as 0.10000000149011612 and narrows back to the
    // same float.
    for (const auto& p : points) arr.push_back(ordered_json::array({p[0], p[1]}));
    return arr;
}

}  // namespace

ordered_json mask_to_json(const PolygonMask& mask) {
    ordered_json o = ordered_json::object();
    o["points"] = points_to_json(mask.points);
    o["enabled"] = mask.enabled;
    o["invert"] = mask.invert;
    o["feather"] = mask.feather;
    return o;
}

// Accepts an object, where "points" is required and unknown members are ignored, or a positional
// array of points, enabled, invert, feather.
std::optional<PolygonMask> mask_from_json(const ordered_json& value) {
    PolygonMask mask;
    if (value.is_object()) {
        auto it = value.find("points");
        if (it == value.end()) return std::nullopt;
        auto pts = read_points(*it);
        if (!pts) return std::nullopt;
        mask.points = std::move(*pts);
        if (!read_optional_bool(value, "enabled", mask.enabled)) return std::nullopt;
        if (!read_optional_bool(value, "invert", mask.invert)) return std::nullopt;
        if (auto f = value.find("feather"); f != value.end()) {
            auto v = json_f32(*f);
            if (!v) return std::nullopt;
            mask.feather = *v;
        }
        return mask;
    }
    if (value.is_array()) {
        // Trailing positions may be left out and keep their defaults, but feather can be given
        // only after both booleans. A fifth element rejects the record.
        if (value.empty() || value.size() > 4) return std::nullopt;
        auto pts = read_points(value[0]);
        if (!pts) return std::nullopt;
        mask.points = std::move(*pts);
        if (value.size() > 1) {
            if (!value[1].is_boolean()) return std::nullopt;
            mask.enabled = value[1].get<bool>();
        }
        if (value.size() > 2) {
            if (!value[2].is_boolean()) return std::nullopt;
            mask.invert = value[2].get<bool>();
        }
        if (value.size() > 3) {
            auto v = json_f32(value[3]);
            if (!v) return std::nullopt;
            mask.feather = *v;
        }
        return mask;
    }
    return std::nullopt;
}

ordered_json mask_set_to_json(const MaskSet& set) {
    ordered_json arr = ordered_json::array();
    for (const auto& m : set) arr.push_back(mask_to_json(m));
    return arr;
}

ordered_json mesh_to_json(const LayerMeshWarp& mesh) {
    ordered_json o = ordered_json::object();
    o["enabled"] = mesh.enabled;
    o["columns"] = mesh.columns;
    o["rows"] = mesh.rows;
    o["offsets"] = points_to_json(mesh.offsets);
    return o;
}

std::optional<LayerMeshWarp> mesh_from_json(const ordered_json& value) {
    if (!value.is_object()) return std::nullopt;
    LayerMeshWarp mesh;
    auto read_dim = [](const ordered_json& v) -> std::optional<uint8_t> {
        // Negative numbers and floats such as 2.0 are refused. Comparing at 64 bits before the
        // cast refuses 256 instead of wrapping it to 0.
        if (!v.is_number_unsigned()) return std::nullopt;
        auto n = v.get<uint64_t>();
        if (n > 255) return std::nullopt;
        return static_cast<uint8_t>(n);
    };
    if (!read_optional_bool(value, "enabled", mesh.enabled)) return std::nullopt;
    if (auto c = value.find("columns"); c != value.end()) {
        auto v = read_dim(*c);
        if (!v) return std::nullopt;
        mesh.columns = *v;
    }
    if (auto r = value.find("rows"); r != value.end()) {
        auto v = read_dim(*r);
        if (!v) return std::nullopt;
        mesh.rows = *v;
    }
    // The offset count is not compared with columns times rows: a record holding just "columns":3
    // keeps the four default offsets.
    if (auto o = value.find("offsets"); o != value.end()) {
        auto pts = read_points(*o);
        if (!pts) return std::nullopt;
        mesh.offsets = std::move(*pts);
    }
    return mesh;
}

}  // namespace vantrel::core::app
