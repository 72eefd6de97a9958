#include "ui/shell/shell_interaction.h"

namespace vantrel::ui::shell {

bool MappingGestureGate::claim(const MappingGestureClaim& c, bool by_pointer) {
    auto& mine = by_pointer ? pointer : field;
    const auto& other = by_pointer ? field : pointer;
    // The other owner holds a live gesture of this generation.
    if (other && other->generation == c.generation) return false;
    if (mine && mine->generation == c.generation && mine->point_kind != c.point_kind) return false;
    mine = c;
    return true;
}

bool MappingGestureGate::release(const MappingGestureClaim& c) {
    if (field == c) field.reset();
    if (pointer == c) {
        pointer.reset();
        return true;
    }
    return false;
}

}  // namespace vantrel::ui::shell
