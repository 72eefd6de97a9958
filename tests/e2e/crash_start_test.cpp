// The real program's crash state across starts: a failed run leaves a record,
// the next start admits it, a capture run never claims a waiting session, and a
// second process is kept off the recovery store.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

#include "base/file_lock.h"
#include "base/testing/temp_dir.h"
#include "run_program.h"

namespace vantrel::e2e {
namespace {

namespace fs = std::filesystem;
using base::test_support::read_file;
using base::test_support::TempDir;

// Gives each test a temporary home of its own and, through env(), points the program's data,
// config and diagnostics folders into it. What the tests find in data and diag therefore comes
// from their own runs or was planted by them.
class CrashStart : public ::testing::Test {
  protected:
    TempDir home;
    // Built from home, as diag is, so home has to stay declared above both. It must also match
    // XDG_DATA_HOME in env() plus "vantrel".
    fs::path data = home / "data" / "vantrel";
    fs::path diag = home / "diag";
    std::vector<std::string> env() const {
        return {"HOME=" + home.path().string(), "XDG_DATA_HOME=" + (home / "data").string(),
                "XDG_CONFIG_HOME=" + (home / "config").string(),
                "VANTREL_DIAGNOSTICS_DIR=" + diag.string()};
    }
    // Last extensions of the files whose names start with "crash-". Being a set, it shows which
    // kinds exist, not how many: two .json records still give one entry.
    std::set<std::string> suffixes() const {
        std::set<std::string> out;
        if (!fs::exists(diag)) return out;
        for (const auto& e : fs::directory_iterator(diag)) {
            std::string n = e.path().filename().string();
            if (n.rfind("crash-", 0) == 0) out.insert(n.substr(n.rfind('.')));
        }
        return out;
    }
    // Gives an empty path when nothing matches and the last one visited when several do. The
    // iterator throws if diag does not exist.
    fs::path only(const std::string& suffix) const {
        fs::path found;
        for (const auto& e : fs::directory_iterator(diag))
            if (e.path().extension() == suffix) found = e.path();
        return found;
    }
};

TEST_F(CrashStart, FailedRunIsRecordedAndOfferedAtTheNextStart) {
    RunResult first = run_vantrel({}, env());
    EXPECT_EQ(first.status, 1);
    // Comparing the whole set also proves that no .pending file exists after the first run.
    EXPECT_EQ(suffixes(), std::set<std::string>{".json"});
    std::string record = read_file(only(".json"));
    EXPECT_NE(record.find("\"kind\": \"run_failure\""), std::string::npos) << record;
    EXPECT_NE(record.find("\"summary\": \"the stand-alone GUI shell exited with an error\""),
              std::string::npos);
    EXPECT_NE(record.find("\"os\": \"linux x86_64\""), std::string::npos);
    // Exact equality: one group or other bit on the folder fails this.
    EXPECT_EQ(fs::status(diag).permissions(), fs::perms::owner_all);

    RunResult second = run_vantrel({}, env());
    EXPECT_EQ(second.status, 1);
    EXPECT_NE(
        second.err.find("a crash report from the previous session is available (run failure)"),
        std::string::npos)
        << second.err;
    // The second run fails too, so the .json entry alone does not tell whose record it is; the new
    // .pending is what sets this start apart.
    EXPECT_EQ(suffixes(), (std::set<std::string>{".json", ".pending"}));
    EXPECT_TRUE(fs::exists(data / "crash.session.lock"));
}

TEST_F(CrashStart, CaptureRunLeavesAWaitingSessionAlone) {
    // An ofstream creates no missing folders, so without this the planted session would silently
    // not exist.
    fs::create_directories(data);
    std::ofstream(data / "crash.session.json") << "{}";
    RunResult r =
        run_vantrel({"--capture-layers", "1", "--capture-seconds", "1", "clip.mp4"}, env());
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(
        r.err.find(
            "Error: capture refused: a previous session is waiting to be recovered; open Vantrel "
            "normally first"),
        std::string::npos)
        << r.err;
    EXPECT_TRUE(fs::exists(data / "crash.session.json"));
    EXPECT_FALSE(fs::exists(data / "crash.session.recovering.json"));
    EXPECT_TRUE(suffixes().empty());  // a refused capture is no run failure
}

TEST_F(CrashStart, SecondProcessIsKeptOffTheRecoveryStore) {
    fs::create_directories(data);
    // Kept in a named variable so the lock outlives the run below; a discarded temporary would be
    // gone before the program starts.
    auto held = base::FileLock::try_acquire_path(data / "crash.session.lock");
    ASSERT_TRUE(held.has_value());
    RunResult r = run_vantrel({}, env());
    EXPECT_NE(
        r.err.find("Another Vantrel process owns crash recovery. Close it before continuing: " +
                   (data / "crash.session.lock").string()),
        std::string::npos)
        << r.err;
}

}  // namespace
}  // namespace vantrel::e2e
