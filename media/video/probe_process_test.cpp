/*
 * Checks the ffprobe child handling from the JSON parser up to a real ffprobe run. The parser
 * cases need no process; the BoundedCommandOutput tests mostly run small sh scripts, and two of
 * them follow the processes through pid files the scripts write. FakeFfprobe puts a shell script
 * named ffprobe at the front of PATH, so that run_ffprobe_json() starts it instead, and puts PATH
 * back afterwards. The last test needs the real tools, since it makes a HAP clip and probes it.
 */
#include "media/video/probe_process.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>

#include "media/video/testing/media_fixtures.h"

namespace vantrel::media::video {
namespace {

namespace t = testing;
using std::filesystem::path;

// Generous enough that a busy machine never runs past it on a command that ends at once.
const base::Duration SHORT_LIMIT = base::Duration::from_secs(2);

// Stdout has to be piped, since bounded_command_output() fails without an output pipe.
base::Command sh(const std::string& script) {
    base::Command c("sh");
    c.args({"-c"}).arg(script);
    c.set_stdin(base::Stdio::Null).set_stdout(base::Stdio::Piped).set_stderr(base::Stdio::Null);
    return c;
}

// Gone, or a zombie waiting for whoever adopted it.
bool process_gone(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    if (!stat) return true;
    std::string line;
    std::getline(stat, line);
    // The command name in parentheses may itself hold spaces or a ')', so the last ')' is searched
    // for. In "42 (sh) Z 1" it is at index 6 and the state letter at index 8.
    auto close = line.rfind(')');
    return close != std::string::npos && line.size() > close + 2 && line[close + 2] == 'Z';
}

// A missing or empty file gives 0, which must not reach kill(), where it means the caller's own
// group.
pid_t read_pid(const path& p) {
    std::ifstream in(p);
    long v = 0;
    in >> v;
    return static_cast<pid_t>(v);
}

TEST(ProbeOutput, ParseAndPickTheHapTag) {
    // A streams value of none means the parser must refuse the text; the tag is then not looked
    // at.
    struct Case {
        std::string text;
        std::optional<size_t> streams;
        std::optional<HapCodecTag> tag;
    } cases[] = {
        {R"({"streams":[{"codec_name":"hap","codec_tag_string":"Hap1"}]})", 1, HapCodecTag::Hap1},
        {"  {\"streams\": []}\n", 0, std::nullopt},
        {R"({"programs": []})", 0, std::nullopt},
        {R"({"streams":[{"codec_tag_string":"HapY"},{"codec_tag_string":"Hap7"}]})", 2,
         HapCodecTag::HapY},
        {R"({"streams":[{"codec_tag_string":"hap1"}]})", 1, std::nullopt},
        {R"({"streams":[{"codec_name":"hap"}]})", 1, std::nullopt},
        {R"({"streams":[{"codec_name":"hap","extra":1,"codec_tag_string":null}]})", 1,
         std::nullopt},
        {R"({"streams":[],"streams":[]})", std::nullopt, std::nullopt},
        {R"({"streams":[{"codec_name":5}]})", std::nullopt, std::nullopt},
        {R"({"streams":{}})", std::nullopt, std::nullopt},
        {R"({"streams":[]} trailing)", std::nullopt, std::nullopt},
        {"", std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        auto parsed = parse_probe_output(c.text);
        ASSERT_EQ(parsed.has_value(), c.streams.has_value()) << c.text;
        if (!parsed) continue;
        EXPECT_EQ(parsed->size(), *c.streams) << c.text;
        EXPECT_EQ(hap_tag_from_probe_output(*parsed), c.tag) << c.text;
    }
}

TEST(BoundedCommandOutput, ResultsAndLimits) {
    auto ok = bounded_command_output(sh("echo hi"), 16, SHORT_LIMIT);
    ASSERT_TRUE(ok) << ok.error().alternate();
    EXPECT_EQ(ok->status, 0);
    EXPECT_EQ(ok->output, "hi\n");

    // Output of exactly the limit passes; one byte more fails.
    auto exact = bounded_command_output(sh("printf 12345678"), 8, SHORT_LIMIT);
    ASSERT_TRUE(exact);
    EXPECT_EQ(exact->output, "12345678");
    EXPECT_FALSE(bounded_command_output(sh("printf 123456789"), 8, SHORT_LIMIT));
    // 5 MiB against a limit of 4 MiB: the reader has to keep draining, or head would block on the
    // full pipe.
    EXPECT_FALSE(bounded_command_output(sh("head -c 5242880 /dev/zero"), FFPROBE_OUTPUT_LIMIT,
                                        base::Duration::from_secs(5)));

    auto failed = bounded_command_output(sh("exit 3"), 16, SHORT_LIMIT);
    ASSERT_TRUE(failed);
    // The run itself succeeded, so a nonzero exit comes back as a status and not as an error. It
    // is the raw wait status, 768 for exit 3 on Linux.
    EXPECT_NE(failed->status, 0);
    EXPECT_FALSE(bounded_command_output(base::Command("vantrel-no-such-probe"), 16, SHORT_LIMIT));
}

TEST(BoundedCommandOutput, TimeOutKillsTheWholeGroup) {
    path pids = t::fixture_dir() / ("group-" + std::to_string(::getpid()));
    // A child that outlives the limit and leaves a grandchild in its group.
    auto r = bounded_command_output(sh("sleep 30 & echo $! > " + pids.string() + "; echo $$ >> " +
                                       pids.string() + "; sleep 30"),
                                    1024, SHORT_LIMIT);
    EXPECT_FALSE(r);
    // The script writes the background sleep's pid first and its own second, so they are read in
    // that order.
    std::ifstream in(pids);
    pid_t grandchild = 0, child = 0;
    in >> grandchild >> child;
    ASSERT_GT(child, 0);
    // No waiting here: terminate() has reaped the child before the call returned.
    EXPECT_TRUE(process_gone(child));
    // The grandchild was killed with the group; whoever adopted it reaps it.
    for (int i = 0; i < 200 && !process_gone(grandchild); ++i) ::usleep(5000);
    EXPECT_TRUE(process_gone(grandchild));
    std::filesystem::remove(pids);
}

TEST(BoundedCommandOutput, OutputHeldOpenOutsideTheGroupDoesNotHang) {
    // The child waits until the escaped process has left its group, or a busy
    // machine could kill it with the group before it got away.
    path pidfile = t::fixture_dir() / ("escaped-" + std::to_string(::getpid()));
    // setsid moves the sleeping process into a new session, out of reach of the group kill, while
    // it keeps the inherited stdout open. The child itself ends right after its echo, so the call
    // fails for the missing end of the pipe and not for a child that ran too long.
    auto r = bounded_command_output(
        sh("setsid sh -c 'echo $$ > " + pidfile.string() + "; exec sleep 30' & while [ ! -s " +
           pidfile.string() + " ]; do sleep 0.01; done; echo hi"),
        1024, SHORT_LIMIT);
    EXPECT_FALSE(r);  // the pipe never ended within the limit
    pid_t escaped = read_pid(pidfile);
    if (escaped > 0) ::kill(escaped, SIGKILL);
    std::filesystem::remove(pidfile);
}

class FakeFfprobe : public ::testing::Test {
  protected:
    void install(const std::string& body) {
        dir_ = t::fixture_dir() / ("fake-ffprobe-" + std::to_string(::getpid()));
        std::filesystem::create_directories(dir_);
        path script = dir_ / "ffprobe";
        // The stream is a temporary, closed at the end of the statement, so the script is complete
        // before it is run.
        std::ofstream(script) << "#!/bin/sh\n" << body << "\n";
        std::filesystem::permissions(script, std::filesystem::perms::owner_all);
        old_path_ = std::getenv("PATH");
        ::setenv("PATH", (dir_.string() + ":" + old_path_).c_str(), 1);
    }
    void TearDown() override {
        if (!old_path_.empty()) ::setenv("PATH", old_path_.c_str(), 1);
        if (!dir_.empty()) std::filesystem::remove_all(dir_);
    }
    path dir_;
    std::string old_path_;
};

TEST_F(FakeFfprobe, ArgumentsStdinAndOutput) {
    install(
        "for a in \"$@\"; do echo \"$a\"; done > \"$(dirname \"$0\")/args\"\n"
        "readlink /proc/self/fd/0 > \"$(dirname \"$0\")/stdin\"\n"
        "echo '{\"streams\":[{\"codec_tag_string\":\"Hap7\"}]}'");
    path media = dir_ / "-v.mov";
    std::ofstream(media) << "x";
    auto cwd = std::filesystem::current_path();
    std::filesystem::current_path(dir_);
    auto streams = run_ffprobe_json("-v.mov");  // relative, and like an option
    // Restored before the assertions, since a failing ASSERT leaves the test at once.
    std::filesystem::current_path(cwd);
    ASSERT_TRUE(streams);
    EXPECT_EQ(hap_tag_from_probe_output(*streams), HapCodecTag::Hap7);
    // The script wrote one argument per line, so this also shows that nothing was split or added
    // and that the relative name became a full path.
    EXPECT_EQ(t::read_file(dir_ / "args"),
              "-v\nerror\n-print_format\njson\n-show_entries\nstream=codec_name,codec_tag_string\n"
              "file:" +
                  media.string() + "\n");
    EXPECT_EQ(t::read_file(dir_ / "stdin"), "/dev/null\n");
}

TEST_F(FakeFfprobe, BadRunsGiveNoResult) {
    // The marker file switches the script between its two failures: too much output without it,
    // exit code 1 with it.
    install("if [ -e \"$(dirname \"$0\")/fail\" ]; then exit 1; fi\nhead -c 5242880 /dev/zero");
    path media = dir_ / "a.mov";
    std::ofstream(media) << "x";
    EXPECT_FALSE(run_ffprobe_json(media.string()));  // 5 MiB of output
    std::ofstream(dir_ / "fail") << "";
    EXPECT_FALSE(run_ffprobe_json(media.string()));  // error status
}

TEST(RealFfprobe, ReportsTheHapTag) {
    auto hap = t::lavfi_clip("hap.mov", t::testsrc(64, 64, 0.5), {"-c:v", "hap", "-format", "hap"});
    auto streams = run_ffprobe_json(hap.string());
    ASSERT_TRUE(streams);
    ASSERT_EQ(streams->size(), 1u);
    EXPECT_EQ((*streams)[0].codec_name, "hap");
    EXPECT_EQ(hap_tag_from_probe_output(*streams), HapCodecTag::Hap1);
}

}  // namespace
}  // namespace vantrel::media::video
