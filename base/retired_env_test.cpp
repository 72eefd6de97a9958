/*
 * Checks the wording of the retired-variable warnings and the pass that logs them. The wording
 * test hands table rows and raw values straight to retired_env_warning, so it does not depend on
 * the environment. The logging test changes the environment and installs a logger, both of which
 * are process-wide, so it runs in a child process and reports through its exit code.
 */
#include "base/retired_env.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "base/log.h"

namespace vantrel::base {
namespace {

// The reference points into the static table, so it may be kept. An unknown name throws, which
// fails the test at once instead of comparing against a wrong row.
const RetiredEnvVar& row(std::string_view name) {
    for (const auto& r : retired_env_vars())
        if (r.name == name) return r;
    throw std::runtime_error("no row");
}

TEST(RetiredEnv, WarningTexts) {
    struct Case {
        const char* name;
        std::string value;
        std::string text;
    };
    const std::string spout = "VANTREL_SPOUT is set but no longer read;";
    const std::string fs = "VANTREL_OUTPUT_FULLSCREEN is set but no longer read;";
    const std::string hap = "VANTREL_NATIVE_HAP is set but no longer read;";
    const std::string libav = "VANTREL_LIBAV_NV12 is set but no longer read;";
    const std::string perf = "VANTREL_PERF_INTERVAL_MS is set but no longer read;";
    // The cases cover each kind of row. VANTREL_SPOUT shows that a Flag is trimmed and matched
    // without regard to case, VANTREL_OUTPUT_FULLSCREEN that a StrictFlag takes nothing but "1".
    // Bytes such as \xff are not valid UTF-8: they send a Flag to --help but leave the advice of a
    // Value row unchanged.
    const Case cases[] = {
        {"VANTREL_SPOUT", " TRUE ", spout + " use --spout instead"},
        {"VANTREL_SPOUT", "0", spout + " remove it; this value was disabled, so no flag is needed"},
        {"VANTREL_SPOUT", "", spout + " remove it; this value was disabled, so no flag is needed"},
        {"VANTREL_SPOUT", "\xff\xfe",
         spout + " remove it and consult --help for the equivalent option"},
        {"VANTREL_OUTPUT_FULLSCREEN", "true",
         fs + " remove it; this value was disabled, so no flag is needed"},
        {"VANTREL_OUTPUT_FULLSCREEN", " 1",
         fs + " remove it; this value was disabled, so no flag is needed"},
        {"VANTREL_OUTPUT_FULLSCREEN", "1", fs + " use --output-fullscreen instead"},
        {"VANTREL_NATIVE_HAP", "", hap + " remove it; auto remains the default"},
        {"VANTREL_NATIVE_HAP", "On", hap + " use --native-hap forced instead"},
        {"VANTREL_NATIVE_HAP", "auto", hap + " use --native-hap disabled instead"},
        {"VANTREL_LIBAV_NV12", "Off", libav + " use --no-libav-nv12 instead"},
        {"VANTREL_LIBAV_NV12", "1",
         libav + " remove it; the default remains enabled without a flag"},
        {"VANTREL_GSTREAMER_NV12", "RGBA",
         "VANTREL_GSTREAMER_NV12 is set but no longer read; use --no-gstreamer-nv12 instead"},
        {"VANTREL_PERF_INTERVAL_MS", "\xff", perf + " move its value to --perf-interval instead"},
        {"VANTREL_OSC_PORT", "9000",
         "VANTREL_OSC_PORT is set but no longer read; move its value to Preferences > Control "
         "instead"},
        // Still read by the GPU layer: the warning must not say otherwise.
        {"VANTREL_DMABUF_SOCKET", "1",
         "VANTREL_DMABUF_SOCKET is set; only the GPU layer's DMA-BUF import request still reads "
         "it; use "
         "--dmabuf-socket instead"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(retired_env_warning(row(c.name), c.value), c.text) << c.name;

    // These names must match the GPU_STILL_READS list in retired_env.cpp. Only the claim "no
    // longer read" is looked for, so the advice after it may change freely.
    for (const char* name :
         {"VANTREL_DMABUF_SOCKET", "VANTREL_DMABUF_IMPORT_PROBE", "VANTREL_DMABUF_LIVE_PROOF",
          "VANTREL_PIPEWIRE_DMABUF", "VANTREL_CAMERA_DMABUF"})
        EXPECT_EQ(retired_env_warning(row(name), "1").find("no longer read"), std::string::npos)
            << name;
    EXPECT_EQ(retired_env_vars().size(), 34u);
}

// Accepts each level and keeps each message as "LEVEL target message", so a line that is absent
// was held back before it reached this sink.
class Capture final : public log::Sink {
  public:
    bool enabled(log::Level, std::string_view) const override { return true; }
    void write(log::Level level, std::string_view target, std::string_view message) override {
        lines.push_back(std::string(log::level_name(level)) + " " + std::string(target) + " " +
                        std::string(message));
    }
    std::vector<std::string> lines;
};

// Installs a capturing logger, so it runs in a child process.
TEST(RetiredEnv, OneWarningPerSetVariableInTableOrder) {
    // The child first unsets each variable in the table, so values inherited from the shell cannot
    // add lines. VANTREL_OSC_PORT is set before VANTREL_SPOUT, yet SPOUT is expected first because
    // the table decides the order; its empty value also proves that set but empty still warns.
    // With the maximum level at Error, the last pass must log nothing. The exit code is 0 only
    // when all three checks hold, and _Exit leaves without running static destructors or exit
    // handlers.
    EXPECT_EXIT(
        {
            for (const auto& r : retired_env_vars()) ::unsetenv(std::string(r.name).c_str());
            auto* cap = new Capture();
            log::install(cap);
            warn_about_retired_env_vars();
            bool quiet = cap->lines.empty();
            ::setenv("VANTREL_OSC_PORT", "9000", 1);
            ::setenv("VANTREL_SPOUT", "", 1);
            warn_about_retired_env_vars();
            bool ordered = cap->lines.size() == 2 &&
                           cap->lines[0].starts_with("WARN vantrel::cli VANTREL_SPOUT ") &&
                           cap->lines[1].starts_with("WARN vantrel::cli VANTREL_OSC_PORT ");
            cap->lines.clear();
            log::set_max_level(log::LevelFilter::Error);
            warn_about_retired_env_vars();
            std::_Exit(quiet && ordered && cap->lines.empty() ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace vantrel::base
