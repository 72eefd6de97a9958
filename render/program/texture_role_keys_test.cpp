/*
 * Runs a table of general keys and roles through the lookup and compares each result, including
 * the cases that must give none.
 */
#include "render/program/texture_role_keys.h"

#include <gtest/gtest.h>

namespace vantrel::render::program {
namespace {

TEST(TextureRoleKeys, EachGeneralKeyHasItsRoleForm) {
    using K = ProgramPreviewKind;
    struct Case {
        std::string_view general;
        std::optional<K> role;
        std::optional<std::string_view> role_key;
    };
    // The last three rows must give no key: one has no role, one extends a listed key with a
    // suffix and so must not match by prefix, and one names a timing that is not in the table. The
    // hap_alpha row expects the plain hap key, since both creations are counted together under a
    // role.
    const Case cases[] = {
        {"iced_shader.texture_create.rgba", K::ProgramOutput,
         "program_output_preview.texture_create.rgba"},
        {"iced_shader.texture_write.rgba", K::SourcePreview, "source_preview.texture_write.rgba"},
        {"iced_shader.texture_write.yuv_y", K::ProgramOutput,
         "program_output_preview.texture_write.yuv_y"},
        {"iced_shader.texture_create.yuv_uv", K::SourcePreview,
         "source_preview.texture_create.yuv_uv"},
        {"iced_shader.texture_write.hap", K::SourcePreview, "source_preview.texture_write.hap"},
        {"iced_shader.texture_create.hap_alpha", K::ProgramOutput,
         "program_output_preview.texture_create.hap"},
        {"iced_shader.texture_write.rgba", std::nullopt, std::nullopt},
        {"iced_shader.texture_write.hap.staged_copy.v2", K::ProgramOutput, std::nullopt},
        {"iced_shader.layer_mips.encode_cpu", K::SourcePreview, std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(texture_role_key(c.general, c.role), c.role_key) << c.general;
}

}  // namespace
}  // namespace vantrel::render::program
