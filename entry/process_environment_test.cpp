/*
 * Runs real command lines through parse_cli and checks which DMA-BUF variables end up in the
 * environment.
 */
#include "entry/process_environment.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace vantrel::entry {
namespace {

// The expected texts below depend on this order.
const char* const FLAGS[] = {"VANTREL_DMABUF_IMPORT_PROBE", "VANTREL_DMABUF_LIVE_PROOF",
                             "VANTREL_DMABUF_SOCKET",       "VANTREL_PIPEWIRE_DMABUF",
                             "VANTREL_CAMERA_DMABUF",       "VANTREL_VIDEO_DMABUF"};

// Clears the flags before and after, so neither the caller's environment nor an earlier case leaks
// into the result. Returns each set flag as "NAME=value ", with a trailing space.
std::string set_flags_for(const std::vector<std::string>& args) {
    for (const char* f : FLAGS) ::unsetenv(f);
    auto cli = parse_cli(args);
    EXPECT_TRUE(cli.has_value());
    publish_dmabuf_vulkan_extension_env_flags(*cli);
    std::string set;
    for (const char* f : FLAGS) {
        if (const char* v = std::getenv(f)) set += std::string(f) + "=" + v + " ";
        ::unsetenv(f);
    }
    return set;
}

TEST(DmabufFlags, FromTheCommandLine) {
    // Hardware-decode DMA-BUF is on without any option, which is why the other cases state the
    // mode explicitly.
    EXPECT_EQ(set_flags_for({}), "VANTREL_VIDEO_DMABUF=1 ");
    EXPECT_EQ(set_flags_for({"--linux-hw-decode-dmabuf", "disabled"}), "");
    // The proof option sets the general probe flag; it has no variable of its own.
    EXPECT_EQ(
        set_flags_for({"--linux-hw-decode-dmabuf", "disabled", "--dmabuf-import-av1", "a.mkv"}),
        "VANTREL_DMABUF_IMPORT_PROBE=1 ");
    EXPECT_EQ(set_flags_for({"--linux-hw-decode-dmabuf", "forced", "--dmabuf-socket",
                             "--camera-dmabuf", "--pipewire-dmabuf", "--dmabuf-live-proof"}),
              "VANTREL_DMABUF_LIVE_PROOF=1 VANTREL_DMABUF_SOCKET=1 VANTREL_PIPEWIRE_DMABUF=1 "
              "VANTREL_CAMERA_DMABUF=1 VANTREL_VIDEO_DMABUF=1 ");
    // A value the operator exported stays when its option is absent.
    ::setenv("VANTREL_CAMERA_DMABUF", "yes", 1);
    auto cli = parse_cli({"--linux-hw-decode-dmabuf", "disabled"});
    publish_dmabuf_vulkan_extension_env_flags(*cli);
    EXPECT_STREQ(std::getenv("VANTREL_CAMERA_DMABUF"), "yes");
    ::unsetenv("VANTREL_CAMERA_DMABUF");
}

}  // namespace
}  // namespace vantrel::entry
