#include "media/video/open/native_hap_services.h"

#include <gtest/gtest.h>

#include "base/perf/log_capture_for_test.h"
#include "base/runtime_options.h"
#include "media/video/open/decoder_facade.h"
#include "media/video/testing/media_fixtures.h"

namespace vantrel::media::video::open {
namespace {

namespace t = testing;

std::filesystem::path hap_clip() {
    return t::lavfi_clip("native-services.mov", t::testsrc(64, 64, 1.0),
                         {"-c:v", "hap", "-format", "hap"});
}

// With the services installed, a HAP file opens on the native decoder and
// delivers block-compressed frames once the renderer reports BC support; before
// that, Auto mode leaves it to GStreamer, which has no HAP decoder here.
TEST(NativeHapServices, FacadeOpensHapNativelyOnceTheRendererCanTakeIt) {
    auto clip = hap_clip();
    ASSERT_TRUE(std::filesystem::exists(clip));
    base::resolve_native_hap_mode(base::NativeHapMode::Auto);
    install_native_hap_playback();

    EXPECT_FALSE(decoder_facade::open(clip.string()));

    NATIVE_HAP_RETAINED_RENDERER_SUPPORT.store(2);
    auto native = decoder_facade::open(clip.string());
    ASSERT_TRUE(native) << native.error().alternate();
    ASSERT_TRUE(native->native_hap());
    auto frame = native->native_hap()->latest_hap_frame();
    ASSERT_TRUE(frame.has_value());
    EXPECT_EQ(frame->width, 64u);
    EXPECT_EQ(frame->height, 64u);
}

// A HAP clip's thumbnail comes from our own HAP decoding, whatever its kind,
// without asking GStreamer first: Debian's has no HAP decoder, and each such
// open logged a failed open for every prepared clip of a show.
TEST(NativeHapServices, ThumbnailsOfEveryHapKindComeWithoutAFailedOpen) {
    install_native_hap_playback();
    base::perf::testing::LogCapture logs(base::log::Level::Debug);
    base::perf::testing::ScopedLogCapture scoped(logs);
    for (const char* format : {"hap", "hap_q", "hap_alpha"}) {
        SCOPED_TRACE(format);
        const auto clip =
            t::lavfi_clip(std::string("native-thumbnail-") + format + ".mov",
                          t::testsrc(64, 64, 1.0), {"-c:v", "hap", "-format", format});
        auto decoder = decoder_facade::open_thumbnail(clip.string());
        ASSERT_TRUE(decoder) << decoder.error().alternate();
        const auto frame = decoder_facade::thumbnail_frame(*decoder);
        ASSERT_TRUE(frame);
        EXPECT_EQ(frame->width, 64u);
        EXPECT_EQ(frame->height, 64u);
    }
    for (const auto& line : logs.lines())
        EXPECT_EQ(line.message.find("Video open failed"), std::string::npos) << line.message;
}

}  // namespace
}  // namespace vantrel::media::video::open
