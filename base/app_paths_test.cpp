/*
 * Checks path lookup, temporary names and their cleanup, private folders, and the atomic write,
 * move and remove functions against a real file system. Most file tests work in a TempDir and
 * judge the result by content, mode bits and the number of entries left, which exposes a forgotten
 * temporary. Some tests change state that belongs to the whole process, namely environment
 * variables and the umask, and put it back afterwards. The last test forks writers and kills them
 * to show that readers meet whole versions only.
 */
#include "base/app_paths.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <optional>
#include <random>

#include "base/cache_dir.h"
#include "base/stale_temporaries.h"
#include "base/testing/temp_dir.h"

namespace vantrel::base {
namespace {

namespace fs = std::filesystem;

using test_support::read_file;
using test_support::TempDir;

// The mask drops the file type bits and keeps the permissions with setuid, setgid and sticky, so
// the result compares directly with values such as 0600u.
unsigned mode_of(const fs::path& p) {
    struct stat st {};
    EXPECT_EQ(::stat(p.c_str(), &st), 0);
    return st.st_mode & 07777;
}

// Counts direct children, hidden ones included, without descending, so a leftover temporary raises
// the number by one.
size_t entries_in(const fs::path& dir) {
    size_t n = 0;
    for (auto it = fs::directory_iterator(dir); it != fs::directory_iterator(); ++it) ++n;
    return n;
}

// Sets an environment variable for one test and puts the old value back.
class ScopedEnv {
  public:
    // A null value unsets the variable. The old value is copied before setenv can invalidate
    // getenv's pointer, but the name is kept as a bare pointer and must outlive the object; the
    // tests pass literals.
    ScopedEnv(const char* name, const char* value) : name_(name) {
        if (const char* old = std::getenv(name)) old_ = old;
        if (value)
            ::setenv(name, value, 1);
        else
            ::unsetenv(name);
    }
    ~ScopedEnv() {
        // A variable that was unset before is unset again, not left as an empty string.
        if (old_)
            ::setenv(name_, old_->c_str(), 1);
        else
            ::unsetenv(name_);
    }

  private:
    const char* name_;
    std::optional<std::string> old_;
};

TEST(AppPaths, PlatformDirectoriesFollowXdgRules) {
    ScopedEnv home("HOME", "/home/op");
    {
        // Removed for this block so that a setting from the developer's own session cannot change
        // the expected paths.
        ScopedEnv data("XDG_DATA_HOME", nullptr);
        ScopedEnv config("XDG_CONFIG_HOME", nullptr);
        EXPECT_EQ(platform_data_dir(), fs::path("/home/op/.local/share/vantrel"));
        EXPECT_EQ(platform_config_file("app-settings.json"),
                  fs::path("/home/op/.config/vantrel/app-settings.json"));
        EXPECT_EQ(update_trust_state_path(),
                  fs::path("/home/op/.config/vantrel/update-trust.json"));
    }
    {
        ScopedEnv data("XDG_DATA_HOME", "/xdg/data");
        ScopedEnv config("XDG_CONFIG_HOME", "/xdg/config");
        EXPECT_EQ(platform_data_dir(), fs::path("/xdg/data/vantrel"));
        EXPECT_EQ(platform_config_file("a.json"), fs::path("/xdg/config/vantrel/a.json"));
    }
    {
        // Relative XDG values are ignored.
        ScopedEnv data("XDG_DATA_HOME", "rel/data");
        ScopedEnv config("XDG_CONFIG_HOME", "rel/config");
        EXPECT_EQ(platform_data_dir(), fs::path("/home/op/.local/share/vantrel"));
        EXPECT_EQ(platform_config_file("a.json"), fs::path("/home/op/.config/vantrel/a.json"));
    }
}

// Walks the order of choice: a non-empty override, then the data directory, then nothing. The
// values are passed in, so no environment variable has to be changed.
TEST(AppPaths, DiagnosticsDirectory) {
    fs::path data = "/d/vantrel";
    EXPECT_EQ(resolve_diagnostics_dir(std::string("/diag"), data), fs::path("/diag"));
    EXPECT_EQ(resolve_diagnostics_dir(std::string(""), data), fs::path("/d/vantrel/diagnostics"));
    EXPECT_EQ(resolve_diagnostics_dir(std::nullopt, data), fs::path("/d/vantrel/diagnostics"));
    EXPECT_EQ(resolve_diagnostics_dir(std::nullopt, std::nullopt), std::nullopt);
}

TEST(AppPaths, UniqueTempPathIsASibling) {
    fs::path t = unique_temp_path("/x/app-settings.json", "data");
    std::string prefix = "app-settings.json.tmp-" + std::to_string(::getpid()) + "-";
    EXPECT_EQ(t.parent_path(), fs::path("/x"));
    // Only the prefix can be compared, since the nanoseconds after it differ on each run.
    EXPECT_EQ(t.filename().string().rfind(prefix, 0), 0u) << t;
    // ".." cannot carry a suffix as a file name, so the fallback name "data" is used.
    EXPECT_EQ(unique_temp_path("/x/..", "data").filename().string().rfind("data.tmp-", 0), 0u);
}

// A process id that has surely ended: a child that exited and was reaped.
long ended_pid() {
    pid_t child = ::fork();
    // _exit skips the exit handlers and buffered output inherited from the test process. The wait
    // afterwards matters as well: an unreaped child keeps its process id in use.
    if (child == 0) ::_exit(0);
    ::waitpid(child, nullptr, 0);
    return child;
}

// First checks how names are taken apart, then which files the cleanup removes. A file goes only
// if its name parses, its process has ended, the filter accepts the target and it is not a
// directory.
TEST(StaleTemporaries, NamesAndWhichAreRemoved) {
    struct Parse {
        const char* name;
        std::optional<std::string> target;
        long pid;
    } parses[] = {
        {"show.json.tmp-10287-1734480000000000000", "show.json", 10287},
        {"crash-7.json.tmp-42-1", "crash-7.json", 42},
        {"a.tmp-b.tmp-3-4", "a.tmp-b", 3},
        {"show.json.tmp-x-1", std::nullopt, 0},
        {"show.json.tmp-12-", std::nullopt, 0},
        {"show.json.tmp-0-1", std::nullopt, 0},
        {".tmp-1-2", std::nullopt, 0},
        {"show.json", std::nullopt, 0},
        {"show.json.tmp-1-2.bak", std::nullopt, 0},
    };
    // "a.tmp-b.tmp-3-4" shows that the last marker counts, giving target "a.tmp-b" and process 3.
    // The rejected names have a process id that is not a number or is zero, no time, no target, no
    // marker, or extra text at the end.
    for (const auto& c : parses) {
        auto got = parse_temporary_name(c.name);
        // Must be an ASSERT: the lines below read c.target whenever got holds a value.
        ASSERT_EQ(got.has_value(), c.target.has_value()) << c.name;
        if (!got) continue;
        EXPECT_EQ(got->target, *c.target) << c.name;
        EXPECT_EQ(got->pid, c.pid) << c.name;
    }

    TempDir dir;
    const std::string dead = std::to_string(ended_pid());
    const std::string self = std::to_string(::getpid());
    // The parent serves as a live process other than this one.
    const std::string alive = std::to_string(::getppid());
    const std::string stale = "show.json.tmp-" + dead + "-1";
    for (const std::string& name :
         {stale, "show.json.tmp-" + self + "-1", "show.json.tmp-" + alive + "-1",
          "other.json.tmp-" + dead + "-1", std::string("show.json")})
        std::ofstream(dir.path() / name) << "x";
    // Its name fits and its process has ended, yet it is a directory and has to survive.
    fs::create_directories(dir.path() / ("show.json.tmp-" + dead + "-2"));
    // The filter sees the target part of the name, so "other.json" is spared although its process
    // has ended.
    auto removed = remove_stale_temporaries(
        dir.path(), [](std::string_view target) { return target.starts_with("show"); });
    EXPECT_EQ(removed, std::vector<fs::path>{dir.path() / stale});
    EXPECT_FALSE(fs::exists(dir.path() / stale));
    // Five files and one directory were made, six entries in all, and one was removed.
    EXPECT_EQ(entries_in(dir.path()), 5u);
    // A missing directory gives an empty list.
    EXPECT_TRUE(
        remove_stale_temporaries(dir.path() / "missing", [](auto) { return true; }).empty());
}

TEST(PrivateCache, FoldersAreMadeAndNarrowedToTheUser) {
    TempDir dir;
    // Fixes the umask so that modes do not depend on the caller's shell. It applies to the whole
    // process and is restored at the end.
    const mode_t old = ::umask(022);
    const fs::path made = dir.path() / "cache" / "vantrel" / "gpu";
    EXPECT_TRUE(ensure_private_cache_dir(made));
    EXPECT_EQ(mode_of(dir.path() / "cache"), 0700u);
    EXPECT_EQ(mode_of(made), 0700u);
    // One an older build made readable to all.
    const fs::path older = dir.path() / "older";
    fs::create_directory(older);
    ::chmod(older.c_str(), 0755);
    EXPECT_TRUE(ensure_private_cache_dir(older));
    EXPECT_EQ(mode_of(older), 0700u);
    // A file in its place is refused and left as it was.
    std::ofstream(dir.path() / "file") << "x";
    ::chmod((dir.path() / "file").c_str(), 0644);
    // mkdir reports EEXIST for the file, and the type check then returns before the chmod, which
    // is why 0644 is still there.
    EXPECT_FALSE(ensure_private_cache_dir(dir.path() / "file"));
    EXPECT_EQ(mode_of(dir.path() / "file"), 0644u);
    ::umask(old);
}

TEST(AtomicWrite, ReplacesTargetAndLeavesNoTemporary) {
    TempDir dir;
    fs::path target = dir.path() / "state.json";
    ASSERT_TRUE(atomic_write_json(target, "{\"a\":1}"));
    // The second write meets an existing target, so it tests replacement and not just creation.
    ASSERT_TRUE(atomic_write_json(target, "{\"a\":2}"));
    EXPECT_EQ(read_file(target), "{\"a\":2}");
    EXPECT_EQ(entries_in(dir.path()), 1u);
}

TEST(AtomicWrite, MissingDirectoryFailsWithNotFoundAndCreatesNothing) {
    TempDir dir;
    auto r = atomic_write_json(dir.path() / "missing" / "x.json", "{}");
    ASSERT_FALSE(r);
    // The temporary belongs in the same missing folder, so the exclusive open already fails with
    // ENOENT; the write does not create parents.
    EXPECT_TRUE(r.error().not_found()) << r.error().text;
    EXPECT_EQ(entries_in(dir.path()), 0u);
}

TEST(AtomicWrite, ModesUnderEachUmask) {
    struct Case {
        mode_t mask;
        unsigned plain;
        unsigned priv;
    };
    // Plain files get 0666 less the umask: 022 gives 0644, 077 gives 0600 and 0 leaves 0666.
    // Private files have an explicit mode and stay at 0600 under all three.
    for (Case c : {Case{022, 0644, 0600}, Case{077, 0600, 0600}, Case{0, 0666, 0600}}) {
        TempDir dir;
        mode_t old = ::umask(c.mask);
        ASSERT_TRUE(atomic_write_json(dir.path() / "plain.json", "{}"));
        ASSERT_TRUE(atomic_write_private_json(dir.path() / "private.json", "{}"));
        ASSERT_TRUE(atomic_write_new_private_json(dir.path() / "new.json", "{}"));
        ::umask(old);
        EXPECT_EQ(mode_of(dir.path() / "plain.json"), c.plain) << std::oct << c.mask;
        EXPECT_EQ(mode_of(dir.path() / "private.json"), c.priv) << std::oct << c.mask;
        EXPECT_EQ(mode_of(dir.path() / "new.json"), c.priv) << std::oct << c.mask;
    }
}

// Two writers that ever compute the same temporary name: the second fails with
// "already exists" and must leave the first writer's temporary alone.
TEST(AtomicWrite, FailedWriteNeverRemovesAnotherWritersTemporary) {
    TempDir dir;
    fs::path target = dir.path() / "x.json";
    fs::path temp = dir.path() / "x.json.tmp-1-2";
    std::ofstream(temp) << "other writer";
    // Naming the temporary by hand forces the collision. The exclusive open fails before `created`
    // is set, so the cleanup leaves the file alone.
    auto r = detail::atomic_write_via(temp, target, "{}", std::nullopt);
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().already_exists()) << r.error().text;
    EXPECT_EQ(read_file(temp), "other writer");
    EXPECT_FALSE(fs::exists(target));

    // The no-replace path has its own cleanup code and needs the same check.
    auto n = detail::atomic_write_new_via(temp, target, "{}");
    ASSERT_FALSE(n);
    EXPECT_EQ(read_file(temp), "other writer");
    EXPECT_FALSE(fs::exists(target));
}

TEST(AtomicWrite, FailedRenameRemovesOwnTemporary) {
    TempDir dir;
    fs::path target = dir.path() / "x.json";
    // A non-empty directory in the target's place makes the rename fail after
    // the temporary was written.
    fs::create_directories(target / "inner");
    auto r = atomic_write_json(target, "{}");
    ASSERT_FALSE(r);
    // The one entry is the directory standing at the target, so the temporary is gone.
    EXPECT_EQ(entries_in(dir.path()), 1u);
}

TEST(DurableMove, RefusesToReplaceAndKeepsTheSource) {
    TempDir dir;
    fs::path src = dir.path() / "a.json";
    fs::path dst = dir.path() / "b.json";
    std::ofstream(src) << "new";
    std::ofstream(dst) << "old";
    auto r = move_file_no_replace_durable(src, dst);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind(), EEXIST);
    // link() was refused, so the data is still under its old name.
    EXPECT_EQ(r.error().retained, src);
    std::string text = r.error().to_string();
    // Only the tail is compared, because the text before it is the system's message for the errno.
    std::string tail = " (retained at " + src.string() + ")";
    EXPECT_EQ(text.substr(text.size() - tail.size()), tail) << text;
    EXPECT_EQ(read_file(src), "new");
    EXPECT_EQ(read_file(dst), "old");
}

TEST(DurableMove, MovesWithinADirectory) {
    TempDir dir;
    fs::path src = dir.path() / "a.json";
    fs::path dst = dir.path() / "b.json";
    std::ofstream(src) << "data";
    ASSERT_TRUE(move_file_no_replace_durable(src, dst));
    EXPECT_FALSE(fs::exists(src));
    EXPECT_EQ(read_file(dst), "data");
}

TEST(DurableMove, InvalidInputs) {
    TempDir dir;
    fs::create_directories(dir.path() / "sub");
    fs::path src = dir.path() / "a.json";
    std::ofstream(src) << "data";
    // The folder "sub" exists, so it is the sibling check that refuses and not a missing path. It
    // runs before link(), which is why no second name appears.
    auto r = move_file_no_replace_durable(src, dir.path() / "sub" / "a.json");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind(), EINVAL);
    EXPECT_EQ(r.error().source.text, "move target is not a sibling");
    EXPECT_TRUE(fs::exists(src));
    EXPECT_FALSE(fs::exists(dir.path() / "sub" / "a.json"));

    // "/" has no parent, and the source is checked before the target, so this message comes first.
    auto root = move_file_no_replace_durable("/", dir.path() / "x");
    ASSERT_FALSE(root);
    EXPECT_EQ(root.error().source.text, "source has no parent directory");
    auto rm = remove_file_durable("/");
    ASSERT_FALSE(rm);
    EXPECT_EQ(rm.error().text, "removal path has no parent");
}

TEST(AtomicWriteNew, ExistingTargetFailsAndRemovesItsTemporary) {
    TempDir dir;
    fs::path target = dir.path() / "crash-1.json";
    std::ofstream(target) << "first";
    auto r = atomic_write_new_private_json(target, "second");
    ASSERT_FALSE(r);
    // The errno survives being wrapped with the retained path.
    EXPECT_TRUE(r.error().already_exists());
    EXPECT_NE(r.error().text.find("(retained at "), std::string::npos) << r.error().text;
    EXPECT_EQ(read_file(target), "first");
    // On EEXIST the temporary is removed, which leaves only the first file.
    EXPECT_EQ(entries_in(dir.path()), 1u);
}

TEST(RemoveDurable, RemovesAndReportsMissing) {
    TempDir dir;
    fs::path f = dir.path() / "a";
    std::ofstream(f) << "x";
    ASSERT_TRUE(remove_file_durable(f));
    EXPECT_FALSE(fs::exists(f));
    auto again = remove_file_durable(f);
    ASSERT_FALSE(again);
    // The second call reports ENOENT, so a caller that does not mind a missing file has to test
    // for it.
    EXPECT_TRUE(again.error().not_found());
}

TEST(EnsureWritableDir, CreatesAndProbes) {
    TempDir dir;
    fs::path d = dir.path() / "a" / "b";
    EXPECT_TRUE(ensure_writable_dir(d));
    EXPECT_TRUE(fs::is_directory(d));
    // The probe file must be gone again.
    EXPECT_EQ(entries_in(d), 0u);
    // A path below a regular file can never be a directory.
    std::ofstream(dir.path() / "file") << "x";
    EXPECT_FALSE(ensure_writable_dir(dir.path() / "file" / "sub"));
    // Root is not held back by permission bits, so the read-only case would succeed there and is
    // skipped.
    if (::geteuid() != 0) {
        fs::path ro = dir.path() / "ro";
        fs::create_directories(ro);
        // Read and execute without write: the folder exists and can be listed, but the probe
        // cannot be created in it.
        fs::permissions(ro, fs::perms::owner_read | fs::perms::owner_exec);
        EXPECT_FALSE(ensure_writable_dir(ro));
        fs::permissions(ro, fs::perms::owner_all);
        EXPECT_EQ(entries_in(ro), 0u);
    }
}

// A writer process is killed at random moments while this process keeps
// reading: every read sees one whole version, never a partial or empty file.
TEST(AtomicWrite, SigkilledWriterNeverLeavesAPartialFile) {
    TempDir dir;
    fs::path target = dir.path() / "state.json";
    constexpr size_t SIZE = 64 * 1024;
    // Each version is a single repeated letter, 'a' for 0, 'b' for 1 and 'a' again for 26, so a
    // mix of two versions shows up as a second letter.
    auto version = [](unsigned n) { return std::string(SIZE, static_cast<char>('a' + n % 26)); };
    // Written before the first fork so that the reader does not find the file missing.
    ASSERT_TRUE(atomic_write_json(target, version(0)));

    // The fixed seed repeats the number of reads per round; when the kill lands still depends on
    // scheduling.
    std::mt19937 rng(12345);
    for (int round = 0; round < 12; ++round) {
        pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            // Never returns, so the child cannot run on into the rest of the test; only the signal
            // ends it.
            for (unsigned n = 1;; ++n) (void)atomic_write_json(target, version(n));
        }
        // Between 1 and 60 reads pass before the kill, so it strikes at different stages of a
        // write.
        int reads = std::uniform_int_distribution<int>(1, 60)(rng);
        for (int i = 0; i < reads; ++i) {
            std::string s = read_file(target);
            // The size catches a short or empty file, the next check a blend of versions.
            ASSERT_EQ(s.size(), SIZE) << "round " << round;
            ASSERT_EQ(s.find_first_not_of(s[0]), std::string::npos) << "round " << round;
        }
        ::kill(pid, SIGKILL);
        int status = 0;
        ::waitpid(pid, &status, 0);
        // The writer has been reaped by now, so this is the state it left behind. Only the target
        // is examined, as a killed writer may leave its temporary. Killing a process does not
        // discard cached data, so this covers process death and not power loss.
        std::string s = read_file(target);
        ASSERT_EQ(s.size(), SIZE);
        ASSERT_EQ(s.find_first_not_of(s[0]), std::string::npos);
    }
}

}  // namespace
}  // namespace vantrel::base
