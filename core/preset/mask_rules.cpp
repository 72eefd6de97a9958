#include "core/preset/mask_rules.h"

#include <algorithm>
#include <cmath>

namespace vantrel::core::preset {

namespace {

app::MaskSet mask_set(const std::vector<app::PolygonMask>& masks, float lo) {
    app::MaskSet out;
    for (const auto& m : masks) {
        if (out.size() >= app::MASKS_PER_OWNER) break;
        if (m.points.size() < app::MASK_MIN_POINTS || m.points.size() > app::MASK_MAX_POINTS) continue;
        bool finite = std::all_of(m.points.begin(), m.points.end(), [](const app::Point2& p) {
            return std::isfinite(p[0]) && std::isfinite(p[1]);
        });
        if (!finite) continue;
        app::PolygonMask kept = m;
        for (auto& p : kept.points) {
            p[0] = std::clamp(p[0], lo, 1.0f);
            p[1] = std::clamp(p[1], lo, 1.0f);
        }
        kept.feather = std::isfinite(m.feather) ? std::clamp(m.feather, 0.0f, app::MASK_FEATHER_MAX) : 0.0f;
        out.push_back(std::move(kept));
    }
    return out;
}

}  // namespace

app::MaskSet layer_mask_set(const std::vector<app::PolygonMask>& masks) { return mask_set(masks, 0.0f); }
app::MaskSet output_mask_set(const std::vector<app::PolygonMask>& masks) { return mask_set(masks, -1.0f); }

app::LayerMeshWarp sanitized_mesh(const app::LayerMeshWarp& mesh) {
    if (!mesh.enabled) return app::LayerMeshWarp{};
    app::LayerMeshWarp out = mesh;
    out.columns = std::clamp(mesh.columns, app::MESH_MIN_DIM, app::MESH_MAX_DIM);
    out.rows = std::clamp(mesh.rows, app::MESH_MIN_DIM, app::MESH_MAX_DIM);
    size_t count = size_t{out.columns} * out.rows;
    if (mesh.offsets.size() == count) {
        for (auto& o : out.offsets) {
            for (auto& c : o) {
                c = std::isfinite(c) ? std::clamp(c, -app::MESH_OFFSET_LIMIT, app::MESH_OFFSET_LIMIT) : 0.0f;
            }
        }
    } else {
        out.offsets.assign(count, app::Point2{0.0f, 0.0f});
    }
    return out;
}

}  // namespace vantrel::core::preset
