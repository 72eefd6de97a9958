/*
 * Maps a general timing key and a preview role to the key for that role by scanning a small
 * constant table for an exact match. The results are views of string literals, so they stay valid
 * for the whole run and nothing is allocated.
 */
#include "render/program/texture_role_keys.h"

#include <array>

namespace vantrel::render::program {

namespace {
// One row of the table: the key to look up, then its form for each of the two roles.
struct RoleKeys {
    std::string_view general;
    std::string_view program_output;
    std::string_view source_preview;
};
// The size must follow the number of rows: too small does not compile, while too large leaves rows
// of empty keys that an empty general key would match.
constexpr std::array<RoleKeys, 9> ROLE_KEYS{{
    {"iced_shader.texture_create.rgba", "program_output_preview.texture_create.rgba",
     "source_preview.texture_create.rgba"},
    {"iced_shader.texture_write.rgba", "program_output_preview.texture_write.rgba",
     "source_preview.texture_write.rgba"},
    {"iced_shader.texture_create.yuv_y", "program_output_preview.texture_create.yuv_y",
     "source_preview.texture_create.yuv_y"},
    {"iced_shader.texture_create.yuv_uv", "program_output_preview.texture_create.yuv_uv",
     "source_preview.texture_create.yuv_uv"},
    {"iced_shader.texture_write.yuv_y", "program_output_preview.texture_write.yuv_y",
     "source_preview.texture_write.yuv_y"},
    {"iced_shader.texture_write.yuv_uv", "program_output_preview.texture_write.yuv_uv",
     "source_preview.texture_write.yuv_uv"},
    {"iced_shader.texture_create.hap", "program_output_preview.texture_create.hap",
     "source_preview.texture_create.hap"},
    // The alpha plane's creation counts with the colour texture's under the role.
    {"iced_shader.texture_create.hap_alpha", "program_output_preview.texture_create.hap",
     "source_preview.texture_create.hap"},
    {"iced_shader.texture_write.hap", "program_output_preview.texture_write.hap",
     "source_preview.texture_write.hap"},
}};
}  // namespace

std::optional<std::string_view> texture_role_key(std::string_view general_key,
                                                 std::optional<ProgramPreviewKind> role) {
    if (!role) return std::nullopt;
    // Keys are compared whole, so a longer key that merely starts with a listed one falls through
    // to no result.
    for (const auto& k : ROLE_KEYS) {
        if (k.general == general_key)
            return *role == ProgramPreviewKind::ProgramOutput ? k.program_output : k.source_preview;
    }
    return std::nullopt;
}

}  // namespace vantrel::render::program
