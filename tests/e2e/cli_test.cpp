/*
 * Launches the program as a child process with chosen arguments and environment entries, then
 * checks its exit status and what it wrote to stdout and stderr. A launch that gets through the
 * parser stops at the GUI start with status 1 and NO_DISPLAY_ERROR, so that text tells a full
 * start apart from an earlier end. The tests share no state: files go to temporary directories,
 * and variables are passed per run. The expected log lines and messages are matched literally or
 * by regex, so rewording one in the program means changing it here too.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>

#include "base/testing/temp_dir.h"
#include "entry/cli_cases.h"
#include "run_program.h"

namespace vantrel::e2e {
namespace {

// Quotes each argument so that empty ones and inner spaces show in a failure message: {"prepare",
// "a.mov"} gives 'prepare' 'a.mov' and a trailing space.
std::string joined(const std::vector<std::string>& args) {
    std::string s;
    for (const auto& a : args) s += "'" + a + "' ";
    return s;
}

TEST(ProgramCli, EndingCasesThroughTheBinary) {
    for (const auto& c : entry::cases::ending_cases()) {
        RunResult r = run_vantrel(c.args);
        EXPECT_EQ(r.status, c.status) << joined(c.args) << "\n" << r.err;
        // Only the stream the case names is searched, so a message sent to the wrong one fails.
        const std::string& text = c.on_stdout ? r.out : r.err;
        EXPECT_NE(text.find(c.fragment), std::string::npos) << joined(c.args) << "\n" << text;
        // Nothing starts before the parser has finished: no log line.
        EXPECT_FALSE(std::regex_search(r.err, std::regex(R"((^|\n)\[\d{4}-\d\d-\d\dT)")))
            << joined(c.args) << "\n"
            << r.err;
    }
}

TEST(ProgramCli, AcceptedLaunchesRunUntilTheGuiStart) {
    // The interval is 2^64 - 1, the largest unsigned 64-bit value. After "--", "prepare" must not
    // be taken as the command: that launch has to reach the GUI start like the others.
    const std::vector<std::vector<std::string>> launches = {
        {},
        {"--open-output=DP-2", "--play"},
        {"--perf-log", "--perf-interval", "18446744073709551615"},
        {"--play", "--", "prepare"},
    };
    for (const auto& args : launches) {
        RunResult r = run_vantrel(args);
        EXPECT_EQ(r.status, 1) << joined(args);
        EXPECT_NE(r.err.find(NO_DISPLAY_ERROR), std::string::npos) << joined(args) << "\n" << r.err;
    }
    // A parsed prepare runs its job: here it fails on the missing source.
    base::test_support::TempDir dir;
    RunResult p = run_vantrel({"prepare", "a.mov", "--preset", "hap-q"}, {}, dir.path().string());
    EXPECT_EQ(p.status, 1);
    EXPECT_EQ(p.out, "Media prep: a.mov -> prepared/a.hapq.mov (HAP Q)\n");
    // canonical() needs an existing path, so it resolves the directory alone and the missing a.mov
    // is appended afterwards.
    EXPECT_NE(p.err.find("Error: cannot prepare " +
                         (std::filesystem::canonical(dir.path()) / "a.mov").string() +
                         "\n\nCaused by:\n    No such file or directory (os error 2)\n"),
              std::string::npos)
        << p.err;
}

// The hardware-decode import proofs cannot run in this build: the program
// says why and ends before any window, without a run-failure record.
TEST(ProgramCli, ImportProofsAreRefusedWithTheirReason) {
    for (const char* option : {"--dmabuf-import-h264", "--dmabuf-import-av1"}) {
        // A new home for each option, so a record left by the first cannot be found while checking
        // the second.
        base::test_support::TempDir home;
        RunResult r = run_vantrel({option, "clip.mp4"},
                                  {"XDG_DATA_HOME=" + (home.path() / "data").string(),
                                   "VANTREL_DIAGNOSTICS_DIR=" + (home.path() / "diag").string()});
        EXPECT_EQ(r.status, 1) << option;
        EXPECT_NE(r.err.find(std::string("Error: ") + option +
                             " is refused: its proof samples a hardware decoder's DMA_DRM NV12 "
                             "frames"),
                  std::string::npos)
            << r.err;
        EXPECT_EQ(r.err.find(NO_DISPLAY_ERROR), std::string::npos) << "the GUI started: " << r.err;
        std::error_code ec;
        // With the error code, a diag directory that was never created gives an empty range
        // instead of throwing, and the check passes.
        for (const auto& f :
             std::filesystem::recursive_directory_iterator(home.path() / "diag", ec)) {
            std::ifstream in(f.path());
            const std::string text((std::istreambuf_iterator<char>(in)), {});
            EXPECT_EQ(text.find("is refused"), std::string::npos)
                << "a run-failure record: " << f.path();
        }
    }
}

TEST(ProgramLog, IdentityLineAndDefaultFilter) {
    RunResult r = run_vantrel({}, {"VANTREL_LOG_STYLE=never"});
    // The level is padded to five characters, hence two spaces after INFO. Style "never" keeps
    // colour codes out of the text the pattern spans.
    std::regex identity(
        R"(\[\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z INFO  vantrel\] Vantrel v1\.2\.0 \([0-9a-f]{9}, \w+ build\)\n)");
    EXPECT_TRUE(std::regex_search(r.err, identity)) << r.err;
    // Filtered to errors: only the final error report remains.
    RunResult quiet = run_vantrel({}, {"VANTREL_LOG=error", "VANTREL_SPOUT=1"});
    // Whole-text equality: the warning VANTREL_SPOUT would cause and the identity line must both
    // be gone.
    EXPECT_EQ(quiet.err, std::string(NO_DISPLAY_ERROR));
}

TEST(ProgramLog, RetiredVariableWarningsComeFirst) {
    // The environment names OSC first, yet the SPOUT warning is expected first, so the order does
    // not follow this list.
    RunResult r = run_vantrel(
        {}, {"VANTREL_LOG_STYLE=never", "VANTREL_OSC_PORT=9000", "VANTREL_SPOUT= TRUE "});
    size_t spout = r.err.find(
        "WARN  vantrel::cli] VANTREL_SPOUT is set but no longer read; use --spout instead\n");
    size_t osc = r.err.find(
        "WARN  vantrel::cli] VANTREL_OSC_PORT is set but no longer read; move its value to "
        "Preferences > Control "
        "instead\n");
    size_t identity = r.err.find("] Vantrel v1.2.0");
    // npos is the largest size_t, so without these stops a missing OSC warning would satisfy the
    // first comparison.
    ASSERT_NE(spout, std::string::npos) << r.err;
    ASSERT_NE(osc, std::string::npos) << r.err;
    EXPECT_LT(spout, osc);
    EXPECT_LT(osc, identity);
}

TEST(ProgramLog, StyleAndRegexFilter) {
    RunResult coloured = run_vantrel({}, {"VANTREL_LOG_STYLE=always"});
    EXPECT_NE(coloured.err.find("\x1b[32mINFO \x1b[0m"), std::string::npos) << coloured.err;
    // A pipe is not a terminal: automatic style writes no colour.
    RunResult plain = run_vantrel({}, {"VANTREL_LOG_STYLE=auto"});
    EXPECT_EQ(plain.err.find("\x1b["), std::string::npos) << plain.err;
    // The part after the slash filters on message text: both warnings pass the info level, but
    // only the one containing OSC is kept.
    RunResult only_osc =
        run_vantrel({}, {"VANTREL_LOG=info/OSC", "VANTREL_OSC_PORT=1", "VANTREL_SPOUT=1"});
    EXPECT_NE(only_osc.err.find("VANTREL_OSC_PORT"), std::string::npos) << only_osc.err;
    EXPECT_EQ(only_osc.err.find("VANTREL_SPOUT"), std::string::npos) << only_osc.err;
    EXPECT_EQ(only_osc.err.find("] Vantrel v"), std::string::npos) << only_osc.err;
}

}  // namespace
}  // namespace vantrel::e2e

namespace vantrel::e2e {
namespace {

TEST(ProgramGpuProbe, ReportsTheAdapterOrWarnsAndGoesOn) {
    // The Vulkan loader is limited to the software driver's manifest, so the result does not hang
    // on the machine's GPU; that file must be installed at this path.
    RunResult lvp =
        run_vantrel({}, {"VK_ICD_FILENAMES=/usr/share/vulkan/icd.d/lvp_icd.x86_64.json"});
    EXPECT_EQ(lvp.status, 1);
    EXPECT_TRUE(std::regex_search(
        lvp.err,
        std::regex(
            R"(INFO  vantrel_media::gpu::context\] Native HAP renderer BC support probe: adapter='llvmpipe[^']*', supported=true)")))
        << lvp.err;
    // A manifest that does not exist leaves no adapter. The probe then only warns, and the run
    // still gets as far as the display error.
    RunResult none = run_vantrel({}, {"VK_ICD_FILENAMES=/nonexistent/icd.json"});
    EXPECT_EQ(none.status, 1);
    EXPECT_NE(
        none.err.find(
            "WARN  vantrel_media::gpu::context] Native HAP renderer BC support probe failed; auto "
            "mode disabled until renderer features are observed: no compatible GPU adapter found "
            "for "
            "native-HAP capability probe\n"),
        std::string::npos)
        << none.err;
    EXPECT_NE(none.err.find(NO_DISPLAY_ERROR), std::string::npos);
    // The prepare path never probes the GPU.
    RunResult prep = run_vantrel({"prepare", "a.mov"});
    EXPECT_EQ(prep.err.find("BC support probe"), std::string::npos) << prep.err;
}

}  // namespace
}  // namespace vantrel::e2e
