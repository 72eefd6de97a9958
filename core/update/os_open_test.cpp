/*
 * Runs `open_external` and `open_update_url` against a shell script that carries the system
 * opener's name and comes first on PATH, so a real process start is tested without a desktop. The
 * script writes what it saw into its own directory, and the test polls for that record because the
 * call returns before the opener is done. Environment variables belong to the whole process, so
 * these tests have to run one after another.
 */
#include "core/update/os_open.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>

#include "base/testing/temp_dir.h"
#include "base/testing/test_time.h"

namespace vantrel::core::update {
namespace {

using base::test_support::read_file;
using base::test_support::TempDir;

// Puts a stand-in opener first on PATH for the life of the value.
class FakeOpener {
  public:
    explicit FakeOpener(const std::string& body) {
        // The name has to match SYSTEM_OPENER, or the PATH lookup would pass over the script.
        auto script = dir_ / "xdg-open";
        // The unnamed stream closes at the end of this statement; a script still open for writing
        // can fail to start with ETXTBSY.
        std::ofstream(script) << "#!/bin/sh\n" << body;
        ::chmod(script.c_str(), 0755);
        // Copied into `saved_` before setenv, which may invalidate the pointer. The old PATH stays
        // behind the new entry because the scripts call dirname, mv and ps.
        const char* path = std::getenv("PATH");
        saved_ = path ? path : "";
        ::setenv("PATH", (dir_.path().string() + ":" + saved_).c_str(), 1);
    }
    ~FakeOpener() { ::setenv("PATH", saved_.c_str(), 1); }
    const TempDir& dir() const { return dir_; }

  private:
    TempDir dir_;
    std::string saved_;
};

// Waits for the stand-in to finish writing its record (it renames it into place last).
std::string await_record(const std::filesystem::path& p) {
    const auto until = vantrel::testing::deadline(std::chrono::seconds(10));
    while (!std::filesystem::exists(p) && std::chrono::steady_clock::now() < until) ::usleep(5000);
    return read_file(p);
}

TEST(OsOpen, OpenerGetsTheTargetAsItsOnlyArgumentInItsOwnGroup) {
    FakeOpener opener(
        "out=\"$(dirname \"$0\")/record\"\n"
        "{ echo \"argc=$#\"; for a in \"$@\"; do echo \"arg=$a\"; done;\n"
        "  echo \"pgid=$(ps -o pgid= $$ | tr -d ' ') pid=$$\"; } > \"$out.tmp\"\n"
        "mv \"$out.tmp\" \"$out\"\n");
    // A shell would split this at the space and run the `$(...)`, so one argument with unchanged
    // text shows that none was involved.
    const std::string target = "https://example.org/a b?q=$(touch /tmp/x);'\"*";
    ASSERT_EQ(open_external(target), std::nullopt);
    std::string record = await_record(opener.dir() / "record");
    EXPECT_NE(record.find("argc=1\n"), std::string::npos) << record;
    EXPECT_NE(record.find("arg=" + target + "\n"), std::string::npos) << record;
    // Its own process group: the group id is its own pid.
    auto pgid = record.substr(record.find("pgid=") + 5);
    // `pgid` is the rest of the record, such as "4711 pid=4711", so both numbers are cut from it.
    auto pid = pgid.substr(pgid.find("pid=") + 4);
    EXPECT_EQ(pgid.substr(0, pgid.find(' ')), pid.substr(0, pid.find('\n'))) << record;
    EXPECT_NE(std::to_string(::getpgrp()), pid.substr(0, pid.find('\n')));
}

TEST(OsOpen, OpenerSeesTheEnvironmentTheUserStartedWith) {
    FakeOpener opener(
        "out=\"$(dirname \"$0\")/record\"\n"
        "{ echo \"gst=$GST_PLUGIN_SYSTEM_PATH\"; echo \"ld=$LD_LIBRARY_PATH\"; } > \"$out.tmp\"\n"
        "mv \"$out.tmp\" \"$out\"\n");
    // What start-up does before pointing the media runtime at a private installation.
    ::setenv("GST_PLUGIN_SYSTEM_PATH", "/usr/lib/host-plugins", 1);
    const base::EnvUpdate updates[] = {{"GST_PLUGIN_SYSTEM_PATH", "/opt/vantrel/gst"}};
    // Has to run while GST_PLUGIN_SYSTEM_PATH still holds the user's value, before the setenv
    // below replaces it.
    base::remember_host_values("/opt/vantrel", updates);
    ::setenv("GST_PLUGIN_SYSTEM_PATH", "/opt/vantrel/gst", 1);
    ::setenv("LD_LIBRARY_PATH", "/opt/vantrel/lib:/usr/local/lib", 1);
    ASSERT_EQ(open_external("https://example.org/"), std::nullopt);
    std::string record = await_record(opener.dir() / "record");
    ::unsetenv("LD_LIBRARY_PATH");
    ::unsetenv("GST_PLUGIN_SYSTEM_PATH");
    ASSERT_TRUE(base::HOST_ENVIRONMENT().is_set()) << "another test remembered other values first";
    // The first variable is back at its remembered value; the second loses only its entry under
    // /opt/vantrel.
    EXPECT_EQ(record, "gst=/usr/lib/host-plugins\nld=/usr/local/lib\n");
}

TEST(OsOpen, StartFailureIsReportedButALaterFailureIsNot) {
    {
        // Written aside and moved, so the record never shows up empty.
        FakeOpener failing(
            "out=\"$(dirname \"$0\")/record\"\necho ran > \"$out.tmp\"\nmv \"$out.tmp\" "
            "\"$out\"\nexit 3\n");
        EXPECT_EQ(open_external("https://example.org/"), std::nullopt);
        EXPECT_EQ(await_record(failing.dir() / "record"), "ran\n");
    }
    TempDir empty;
    const char* path = std::getenv("PATH");
    std::string saved = path ? path : "";
    ::setenv("PATH", empty.path().c_str(), 1);
    auto missing = open_external("https://example.org/");
    ::setenv("PATH", saved.c_str(), 1);
    // PATH is restored before the assertions, so a failure here cannot leave later tests searching
    // an empty directory.
    ASSERT_TRUE(missing.has_value());
    EXPECT_NE(missing->find("No such file or directory"), std::string::npos) << *missing;
}

TEST(OsOpen, RefusedAddressesNeverReachTheOpener) {
    FakeOpener opener("touch \"$(dirname \"$0\")/ran\"\n");
    // LinkNotOpened{} has no opener_error, which marks a refusal before the opener was called; a
    // failed start would carry text and compare unequal.
    for (const char* refused : {"http://example.org/", "https://user@example.org/"})
        EXPECT_EQ(open_update_url(refused), std::unexpected(LinkNotOpened{})) << refused;
    EXPECT_FALSE(std::filesystem::exists(opener.dir() / "ran"));
}

}  // namespace
}  // namespace vantrel::core::update
