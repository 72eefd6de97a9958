#pragma once
// Texture creation and write timings are recorded twice: under the general key
// and under the key of the view the upload was for, so the program output's
// uploads can be told from the source preview's.

#include <optional>
#include <string_view>

#include "render/program/layer_input.h"

namespace vantrel::render::program {

// The role key beside a general texture key; none without a role or for a key
// that has no role form.
std::optional<std::string_view> texture_role_key(std::string_view general_key,
                                                 std::optional<ProgramPreviewKind> role);

}  // namespace vantrel::render::program
