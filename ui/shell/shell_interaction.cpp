/*
 * Arbitrates mapping gestures by comparing each claim with one stored owner and one stored
 * refusal.
 */
#include "ui/shell/shell_interaction.h"

namespace vantrel::ui::shell {

bool MappingGestureGate::claim(const MappingGestureClaim& c) {
    if (refused == c) return false;
    if (!pointer || pointer->generation != c.generation) {
        pointer = c;
        return true;
    }
    if (pointer->point_kind == c.point_kind) return true;
    refused = c;
    return false;
}

bool MappingGestureGate::release(const MappingGestureClaim& c) {
    // Dropping the refusal lets the same claim be tried afresh later.
    if (refused == c) refused.reset();
    if (pointer == c) {
        pointer.reset();
        return true;
    }
    return false;
}

}  // namespace vantrel::ui::shell
