/*
 * Checks the façade's thumbnail arithmetic, its choice of the native HAP route and its error texts
 * without decoding a real clip. The tests that open paths install callbacks that count calls or
 * return fixed errors, then compare the final message. Those callbacks live in process-wide state
 * and capture locals by reference, so each of these tests ends by installing a default
 * NativeHapServices.
 */
#include "media/video/open/decoder_facade.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

namespace vantrel::media::video::open::decoder_facade {
namespace {

using base::Duration;

// Division truncates to whole nanoseconds, and the two-thirds position is the truncated third
// doubled, hence 6'666'666'666. The half comes last, so the list is not in time order.
TEST(DecoderFacade, ThumbnailCandidatesOfATenSecondClip) {
    auto c = thumbnail_candidates(Duration::from_secs(10));
    ASSERT_EQ(c.size(), 4u);
    EXPECT_EQ(c[0], Duration::from_secs(1));
    EXPECT_EQ(c[1], Duration::from_nanos(3'333'333'333));
    EXPECT_EQ(c[2], Duration::from_nanos(6'666'666'666));
    EXPECT_EQ(c[3], Duration::from_secs(5));
}

TEST(DecoderFacade, LumaVariance) {
    // Flat frames have none; a frame with no whole pixel has none either.
    std::vector<uint8_t> flat(4 * 16, 128);
    EXPECT_EQ(luma_variance(flat), 0.0);
    // Three bytes divide to zero pixels, which must return early rather than divide by zero.
    EXPECT_EQ(luma_variance(std::vector<uint8_t>{1, 2, 3}), 0.0);
    // Half black, half white: lumas 0 and 255 (the alpha byte is ignored).
    std::vector<uint8_t> split;
    for (int i = 0; i < 8; ++i) split.insert(split.end(), {0, 0, 0, 255});
    for (int i = 0; i < 8; ++i) split.insert(split.end(), {255, 255, 255, 0});
    // The mean is 127.5 and the mean square 255 * 255 / 2; subtracting the squared mean leaves 255
    // * 255 / 4, or 16256.25.
    EXPECT_DOUBLE_EQ(luma_variance(split), 255.0 * 255.0 / 4.0);
}

TEST(DecoderFacade, NativeHapTriedByModeAndRenderer) {
    int probes = 0;
    auto candidate = [&] {
        ++probes;
        return true;
    };
    EXPECT_FALSE(should_try_native_hap_for_path(NativeHapMode::Disabled,
                                                RendererBcSupport::Supported, candidate));
    EXPECT_EQ(probes, 0);  // the candidate probe is not run when the mode rules it out
    EXPECT_FALSE(
        should_try_native_hap_for_path(NativeHapMode::Auto, RendererBcSupport::Unknown, candidate));
    EXPECT_EQ(probes, 0);
    EXPECT_TRUE(should_try_native_hap_for_path(NativeHapMode::Auto, RendererBcSupport::Supported,
                                               candidate));
    // Forced goes ahead even though the renderer reports no BC support.
    EXPECT_TRUE(should_try_native_hap_for_path(NativeHapMode::Forced,
                                               RendererBcSupport::Unsupported, candidate));
    // One probe from the Auto call with support and one from the Forced call; the two refused
    // calls added none.
    EXPECT_EQ(probes, 2);
}

// Covers both ways a native-only file can fail: the native decoder is not tried, or it is tried
// and fails. Neither reaches GStreamer, so the text in the file is never decoded.
TEST(DecoderFacade, NativeOnlyFilesFailWithTheirReason) {
    // A real file: every open checks it before any probe or decoder.
    const auto file = std::filesystem::temp_directory_path() /
                      ("vantrel-facade-" + std::to_string(::getpid()) + ".mov");
    std::ofstream(file) << "not really a clip";
    const std::string path = file.string();
    NativeHapServices services;
    services.mode = [] { return NativeHapMode::Auto; };
    services.renderer_support = [] { return RendererBcSupport::Unknown; };
    services.native_only_reason = [](const std::string&) {
        return std::optional<std::string>("Hap R needs BC7");
    };
    services.upload_candidate = [](const std::string&) { return true; };
    install_native_hap_services(services);
    // Auto with Unknown support skips the native decoder although the upload candidate hook says
    // yes, so the reason is joined to the fixed text about disabled playback.
    auto r = open(path);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(),
              "Hap R needs BC7; native HAP playback is disabled or BC textures are unavailable");

    int native_opens = 0;
    // Forced gets past the Unknown renderer, so open_native runs and its error follows the reason
    // after a colon.
    services.mode = [] { return NativeHapMode::Forced; };
    services.open_native = [&](const std::string&) -> base::Result<VideoDecoder> {
        ++native_opens;
        return base::fail("no BC7 device");
    };
    install_native_hap_services(services);
    r = open(path);
    ASSERT_FALSE(r);
    EXPECT_EQ(native_opens, 1);
    EXPECT_EQ(r.error().message(), "Hap R needs BC7: no BC7 device");
    // Must happen before native_opens goes out of scope, because the installed open_native holds a
    // reference to it.
    install_native_hap_services(NativeHapServices{});
    std::filesystem::remove(file);
}

// A directory exists but is not a regular file, so this shows that mere existence is not enough
// for any of the four opens.
TEST(DecoderFacade, WhatIsNotAFileIsRefusedBeforeAnyProbe) {
    int probes = 0;
    NativeHapServices services;
    services.native_only_reason = [&](const std::string&) {
        ++probes;
        return std::optional<std::string>();
    };
    services.upload_candidate = [&](const std::string&) {
        ++probes;
        return false;
    };
    install_native_hap_services(services);
    const std::string dir = std::filesystem::temp_directory_path().string();
    // The four functions share one signature, which lets a single loop over their addresses cover
    // them.
    for (auto* open_with : {&open, &open_rgba, &open_thumbnail, &open_cpu_decoded}) {
        auto r = (*open_with)(dir);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().message(), "not a regular file: " + dir);
    }
    // Checked after the loop, so a hook call from any of the four opens would show up here.
    EXPECT_EQ(probes, 0);
    install_native_hap_services(NativeHapServices{});
}

// After GStreamer fails a thumbnail, the native-only fallback decides first;
// the HAP picture is asked only when the fallback handed the failure back.
TEST(DecoderFacade, ThumbnailAsksForTheHapPictureOnlyWhenTheFallbackPassedTheFileOn) {
    const auto file = std::filesystem::temp_directory_path() /
                      ("vantrel-facade-thumb-" + std::to_string(::getpid()) + ".mov");
    std::ofstream(file) << "not really a clip";
    // Each case pairs what the fallback does with the expected number of picture calls and the
    // message that must reach the caller.
    struct Case {
        bool fallback_passes_on;
        int pictures;
        std::string message;
    } cases[] = {{true, 1, "no HAP picture"}, {false, 0, "native-only decode failed"}};
    for (const auto& c : cases) {
        int pictures = 0;
        // Stays empty until the fallback runs, so it also proves below that the fallback was asked
        // at all.
        std::optional<std::string> ordinary;
        NativeHapServices services;
        services.open_rgba_fallback = [&](const std::string&,
                                          base::Error failure) -> base::Result<VideoDecoder> {
            ordinary = failure.message();
            // Returning the same error is how a hook declines the file. The other branch returns a
            // different error, which open_thumbnail must treat as final.
            if (c.fallback_passes_on) return std::unexpected(failure);
            return base::fail("native-only decode failed");
        };
        services.open_hap_picture = [&](const std::string&,
                                        base::Error failure) -> base::Result<VideoDecoder> {
            ++pictures;
            // The picture hook must be given the same failure the fallback saw, not one made up in
            // between.
            EXPECT_EQ(failure.message(), ordinary);
            return base::fail("no HAP picture");
        };
        // Installed anew for each case, since the hooks refer to that iteration's counters.
        install_native_hap_services(services);
        auto r = open_thumbnail(file.string());
        ASSERT_FALSE(r);
        EXPECT_TRUE(ordinary.has_value());
        EXPECT_EQ(pictures, c.pictures);
        EXPECT_EQ(r.error().message(), c.message);
    }
    install_native_hap_services(NativeHapServices{});
    std::filesystem::remove(file);
}

}  // namespace
}  // namespace vantrel::media::video::open::decoder_facade
