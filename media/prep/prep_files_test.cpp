// Output naming, the cancel flag, the folder lease, staging and publishing,
// and the receipt's strict reading, on real folders.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <fstream>
#include <optional>
#include <string>

#include "base/testing/temp_dir.h"
#include "media/prep/job.h"
#include "media/prep/output_lease.h"
#include "media/prep/receipt.h"

namespace vantrel::media::prep {
namespace {

using base::MediaPrepPreset;
using base::test_support::TempDir;

// The temporary stream closes at the end of the statement, so the bytes can be read back on the
// next line. An existing file is truncated in place and keeps its inode, and a symlink at p is
// followed.
void write(const fs::path& p, const std::string& bytes) {
    std::ofstream(p, std::ios::binary) << bytes;
}

std::string message_of(const Error& e) {
    return e.message();
}

TEST(PrepNaming, OutputFileNamesAndDefaultPaths) {
    struct Case {
        const char* source;
        MediaPrepPreset preset;
        const char* name;
        const char* path;
    };
    // Only the last extension is dropped, so show.final.mp4 keeps the stem show.final, and a
    // leading dot alone does not start an extension. A source with no usable stem (empty, a bare
    // root, "..", or bytes that are not UTF-8) falls back to the stem "prepared". The folder is
    // "prepared" beside the source, spelled "./prepared" for the root, the empty path and "/a/..".
    const Case cases[] = {
        {"/media/show/clip.mov", MediaPrepPreset::HapR, "clip.hapr.mov",
         "/media/show/prepared/clip.hapr.mov"},
        {"show.final.mp4", MediaPrepPreset::HapAlpha, "show.final.hap_alpha.mov",
         "prepared/show.final.hap_alpha.mov"},
        {"/a/.clip", MediaPrepPreset::HapQ, ".clip.hapq.mov", "/a/prepared/.clip.hapq.mov"},
        {"/a/x.", MediaPrepPreset::Hap, "x.hap.mov", "/a/prepared/x.hap.mov"},
        {"/a/noext", MediaPrepPreset::Hap, "noext.hap.mov", "/a/prepared/noext.hap.mov"},
        {"/a/\xff\xfe.mov", MediaPrepPreset::HapR, "prepared.hapr.mov",
         "/a/prepared/prepared.hapr.mov"},
        {"/", MediaPrepPreset::HapR, "prepared.hapr.mov", "./prepared/prepared.hapr.mov"},
        {"", MediaPrepPreset::HapR, "prepared.hapr.mov", "./prepared/prepared.hapr.mov"},
        {"/a/..", MediaPrepPreset::HapQ, "prepared.hapq.mov", "./prepared/prepared.hapq.mov"},
        {"/clip.mov", MediaPrepPreset::HapQ, "clip.hapq.mov", "/prepared/clip.hapq.mov"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(output_file_name(c.preset, c.source), c.name) << c.source;
        // Comparing native strings checks the exact spelling. Comparing paths would let a doubled
        // separator such as //prepared pass for /clip.mov.
        EXPECT_EQ(default_output_path(c.preset, c.source).native(), c.path) << c.source;
    }
}

TEST(PrepVocabulary, CancelTokenAndProgress) {
    CancelToken a;
    // Copies share one flag: the cancel made through b below has to be seen by a, which is how a
    // caller can stop a job that holds its own copy.
    CancelToken b = a;
    EXPECT_TRUE(a.check().has_value());
    b.cancel();
    ASSERT_FALSE(a.check().has_value());
    EXPECT_EQ(a.check().error().message(), "media prep was cancelled");
    // Wrapping the error in context must not hide that it was a cancellation, so callers can test
    // an error after several layers have added their text.
    EXPECT_TRUE(is_cancelled(a.check().error().context("the job failed")));
    EXPECT_FALSE(is_cancelled(Error("something else")));

    struct Case {
        std::optional<Duration> duration;
        Duration position;
        std::optional<float> fraction;
    };
    // 2.5 s of 10 s gives 0.25, and a position past the end (12 s of 10 s) is held at 1.0. A zero
    // or unknown duration gives no fraction at all, which avoids a division by zero and a made-up
    // percentage.
    const Case cases[] = {{Duration::from_secs(10), Duration::from_millis(2500), 0.25f},
                          {Duration::from_secs(10), Duration::from_secs(12), 1.0f},
                          {Duration::zero(), Duration::from_secs(1), std::nullopt},
                          {std::nullopt, Duration::from_secs(1), std::nullopt}};
    for (const Case& c : cases)
        EXPECT_EQ((MediaPrepProgress{c.duration, c.position}.fraction()), c.fraction);
}

TEST(PrepLease, OneHolderPerFolderAndOddLockPaths) {
    TempDir dir;
    // Both jobs write different names into the same folder, which does not exist yet; acquiring
    // the lease has to create it.
    MediaPrepJob a{dir / "src.mov", dir / "out" / "a.hapr.mov", false, MediaPrepPreset::HapR};
    MediaPrepJob b{dir / "src.mov", dir / "out" / "b.hapr.mov", false, MediaPrepPreset::HapR};
    {
        // The lease lives until the end of this block. The second request comes from the same
        // process, so holding the lease must exclude other jobs here as well as other processes.
        auto first = OutputLease::acquire(a);
        ASSERT_TRUE(first.has_value()) << first.error().alternate();
        auto second = OutputLease::acquire(b);
        ASSERT_FALSE(second.has_value());
        EXPECT_EQ(message_of(second.error()), "another preparation is writing to " +
                                                  (dir / "out").string() +
                                                  "; retry after it finishes");
        struct stat st {};
        ASSERT_EQ(::stat((dir / "out" / ".vantrel-prep.lock").c_str(), &st), 0);
        // The mask drops the file type bits and leaves the permissions: read and write for the
        // owner, nothing for anyone else.
        EXPECT_EQ(st.st_mode & 0777, 0600u);
    }
    // Leaving the block destroyed the first lease, which frees the folder for the other job. This
    // lease is a temporary and ends with the statement.
    EXPECT_TRUE(OutputLease::acquire(b).has_value());

    // A job whose output is the lock file itself has to be refused, since publishing it would put
    // a video in place of the file that guards the folder.
    MediaPrepJob lock_named{dir / "src.mov", dir / "out" / ".vantrel-prep.lock", false,
                            MediaPrepPreset::HapR};
    auto refused = OutputLease::acquire(lock_named);
    ASSERT_FALSE(refused.has_value());
    // This refusal names the folder by its canonical path, while the busy message above uses the
    // path as the job gave it. The expected texts differ for that reason.
    EXPECT_EQ(message_of(refused.error()),
              (fs::canonical(dir / "out") / ".vantrel-prep.lock").string() +
                  " is this folder's preparation lock; choose another output name");

    // Neither a symlink nor a folder may serve as the lock. Each pass uses a new temporary folder
    // so that the two kinds cannot meet.
    for (bool folder : {false, true}) {
        TempDir odd;
        fs::create_directories(odd / "o");
        if (folder)
            fs::create_directories(odd / "o" / ".vantrel-prep.lock");
        else
            fs::create_symlink(odd / "elsewhere", odd / "o" / ".vantrel-prep.lock");
        MediaPrepJob j{odd / "s.mov", odd / "o" / "x.mov", false, MediaPrepPreset::HapR};
        auto r = OutputLease::acquire(j);
        ASSERT_FALSE(r.has_value());
        EXPECT_EQ(message_of(r.error()),
                  (fs::canonical(odd / "o") / ".vantrel-prep.lock").string() +
                      " is not a regular preparation lock file");
        // The link points at a name that does not exist. Opening the lock through it with creation
        // allowed would make that file, so its absence shows the link was not followed.
        EXPECT_FALSE(fs::exists(odd / "elsewhere"));
    }
}

// A process id that no process has now: a child that has ended.
pid_t ended_pid() {
    // The child has to be waited for as well as ended: until it is reaped, a zombie still occupies
    // its process id and would pass for a running process.
    const pid_t child = ::fork();
    // _exit leaves at once, without running exit handlers or flushing the stdio buffers copied
    // from the parent, so test output is not printed twice.
    if (child == 0) ::_exit(0);
    ::waitpid(child, nullptr, 0);
    return child;
}

// Taking a folder's lease clears the staging files that ended runs left in
// it, and nothing that is not surely one of them.
TEST(PrepLease, AbandonedStagesGoWhenTheLeaseIsTaken) {
    TempDir dir;
    const std::string dead = std::to_string(ended_pid());
    // A stage carrying this process's own id is also expected to go. The id is alive, but the
    // lease means no other job of this process is writing in the folder.
    const std::string mine = std::to_string(::getpid());
    enum class Make {
        File,
        Fresh,
        Link,
        Folder,
        SecondNameOfItsOutput,
        SecondNameOfAnother,
        Theirs
    };
    struct Case {
        std::string name;
        Make make;
        bool removed;
    };
    // A name must have the leading dot, a numeric process id and counter, and the .partial ending
    // to count as a stage. Even then a link or a folder stays, and so does a file with a second
    // name other than the output its stage name spells. For .pub.mov.<pid>-5.partial that output
    // is pub.mov, so a hard link to it may go.
    const std::vector<Case> cases = {
        {".clip.hapr.mov." + dead + "-3.partial", Make::File, true},
        {".clip.hapr.mov.vantrel-prep.json." + dead + "-0.partial", Make::File, true},
        {".x.mov." + mine + "-99.partial", Make::File, true},
        {".pub.mov." + dead + "-5.partial", Make::SecondNameOfItsOutput, true},
        // A run killed just before: the lease says nobody writes it any more.
        {".fresh.mov." + dead + "-1.partial", Make::Fresh, true},
        {".alive.mov.1-1.partial", Make::File, false},  // its writer still runs
        {".clip.partial", Make::File, false},
        {"clip.mov." + dead + "-1.partial", Make::File, false},
        {".clip.mov." + dead + "-x.partial", Make::File, false},
        {".link.mov." + dead + "-2.partial", Make::Link, false},
        {".dir.mov." + dead + "-2.partial", Make::Folder, false},
        {".y.mov." + dead + "-6.partial", Make::SecondNameOfAnother, false},
        {".theirs.mov." + dead + "-7.partial", Make::Theirs, false},
    };
    // Access and modification times two minutes in the past, so that most stages look old and the
    // Fresh one stands out by its age.
    const timespec old[2] = {{::time(nullptr) - 120, 0}, {::time(nullptr) - 120, 0}};
    for (const auto& c : cases) {
        const fs::path p = dir / c.name;
        switch (c.make) {
            case Make::Link:
                fs::create_symlink(dir / "target", p);
                break;
            case Make::Folder:
                fs::create_directory(p);
                break;
            case Make::SecondNameOfItsOutput:
                write(dir / "pub.mov", "published");
                // This is the state a run leaves when it ends after linking its stage to the
                // output name but before removing the stage name.
                fs::create_hard_link(dir / "pub.mov", p);
                break;
            case Make::SecondNameOfAnother:
                write(dir / "other.bin", "other");
                fs::create_hard_link(dir / "other.bin", p);
                break;
            default:
                write(p, "stage");
        }
        if (c.make == Make::Theirs && ::chown(p.c_str(), 65534, 65534) != 0) continue;
        // Without the no-follow flag the call would go through the symlink to its target, which is
        // not written until after this loop, and the link itself would keep its new time.
        if (c.make != Make::Fresh) ::utimensat(AT_FDCWD, p.c_str(), old, AT_SYMLINK_NOFOLLOW);
    }
    write(dir / "target", "target");

    MediaPrepJob job{dir / "src.mov", dir / "clip.hapr.mov", false, MediaPrepPreset::HapR};
    // The clearing happens inside acquire, so the lease can be dropped at once. It covers the
    // whole folder, including stages of outputs other than the one this job names.
    ASSERT_TRUE(OutputLease::acquire(job).has_value());
    // The status is taken without following links, so a link counts as present by itself, whatever
    // its target.
    for (const auto& c : cases)
        EXPECT_EQ(!fs::exists(fs::symlink_status(dir / c.name)), c.removed) << c.name;
    // Removing a stage that shares its inode with the output takes away one name; the published
    // bytes must remain under the other.
    EXPECT_EQ(base::test_support::read_file(dir / "pub.mov"), "published");
    EXPECT_EQ(base::test_support::read_file(dir / "target"), "target");
}

TEST(PrepLease, StagingNamesAreReadBack) {
    struct Case {
        std::string name;
        std::optional<std::pair<std::string, int64_t>> parts;
    };
    // A name reads as dot, output, dot, process id, dash, counter, .partial. The output may hold
    // dots itself, so .a.b.12-0.partial gives a.b and 12. An empty output, id or counter makes the
    // whole name unreadable, and so does a missing .partial.
    const std::vector<Case> cases = {
        {staging_file_name("clip.hapr.mov", 7), std::pair{"clip.hapr.mov", int64_t(::getpid())}},
        {".a.b.12-0.partial", std::pair{"a.b", 12}},
        {"..12-0.partial", std::nullopt},
        {".a.12.partial", std::nullopt},
        {".a.-1.partial", std::nullopt},
        {".a.12-.partial", std::nullopt},
        {".a.12-3", std::nullopt},
        {".partial", std::nullopt},
    };
    for (const auto& c : cases) {
        const auto parsed = parse_staging_name(c.name);
        // This has to stop the test on a mismatch, because the lines below read c.parts whenever
        // parsing succeeded.
        ASSERT_EQ(parsed.has_value(), c.parts.has_value()) << c.name;
        if (parsed) {
            EXPECT_EQ(parsed->output, c.parts->first) << c.name;
            EXPECT_EQ(parsed->pid, c.parts->second) << c.name;
        }
    }
}

// Plays the part of link() on a file system without hard links: it returns -1 with errno set to
// EPERM, which is what the publishing code must recognise before it turns to the rename.
int fail_link_like_exfat(const char*, const char*) {
    errno = EPERM;
    return -1;
}
// Binds the failing link call so that the result has the shape of PublishNoReplaceFn and can be
// handed to publish like the real function.
int publish_on_exfat(const char* s, const char* o) {
    return publish_no_replace_with(s, o, fail_link_like_exfat);
}

TEST(PrepStaging, PublishingNeverReplacesUnasked) {
    TempDir dir;
    const fs::path out = dir / "clip.hapr.mov";
    // Counts the stages left in the top folder. The leading dot of a staging name does not matter
    // here, because the extension is what follows its last dot.
    auto staged_files = [&] {
        int n = 0;
        for (auto& e : fs::directory_iterator(dir.path())) n += e.path().extension() == ".partial";
        return n;
    };
    {
        // Published by hard link or, where links are refused, by a no-replace rename.
        for (auto fn :
             {PublishNoReplaceFn(publish_no_replace), PublishNoReplaceFn(publish_on_exfat)}) {
            // The second pass needs a free name again, since reserving without overwrite refuses
            // an existing output. Removing a missing file is not an error, so the first pass is
            // fine too.
            fs::remove(out);
            auto s = StagedOutput::reserve(out, false);
            ASSERT_TRUE(s.has_value());
            ASSERT_EQ(::write(s->fd(), "data", 4), 4);
            // publish is called on an rvalue: it uses up the reservation, and s must not be
            // published again afterwards.
            ASSERT_TRUE(std::move(*s).publish(fn).has_value());
            EXPECT_EQ(base::test_support::read_file(out), "data");
            struct stat st {};
            ::stat(out.c_str(), &st);
            EXPECT_EQ(st.st_mode & 0777, 0600u);
            EXPECT_EQ(staged_files(), 0);
        }
    }
    // An existing output is refused before anything is written.
    auto again = StagedOutput::reserve(out, false);
    ASSERT_FALSE(again.has_value());
    EXPECT_EQ(message_of(again.error()),
              out.string() + " already exists; pass --overwrite to replace it");

    // Someone else creates the output between reservation and publishing.
    for (auto fn : {PublishNoReplaceFn(publish_no_replace), PublishNoReplaceFn(publish_on_exfat)}) {
        const fs::path late = dir / "late.mov";
        fs::remove(late);
        auto s = StagedOutput::reserve(late, false);
        ASSERT_TRUE(s.has_value());
        // The reservation saw a free name, so its early check cannot catch this file. Only a
        // publishing step that tests and takes the name in one operation can refuse without losing
        // it.
        write(late, "theirs");
        auto r = std::move(*s).publish(fn);
        ASSERT_FALSE(r.has_value());
        EXPECT_EQ(message_of(r.error()),
                  late.string() + " already exists; pass --overwrite to replace it");
        EXPECT_EQ(base::test_support::read_file(late), "theirs");
        // The count is taken while s is still in scope, so the failed publish must have removed
        // the stage itself and not left that to the destructor.
        EXPECT_EQ(staged_files(), 0);
    }

    // A dangling link: reservation passes, publishing refuses; replacing replaces the link.
    const fs::path link = dir / "link.mov";
    fs::create_symlink(dir / "missing", link);
    auto s = StagedOutput::reserve(link, false);
    ASSERT_TRUE(s.has_value());
    // The link occupies the name although nothing lies behind it, and hard linking onto an
    // occupied name fails without looking at the target.
    auto r = std::move(*s).publish();
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(message_of(r.error()),
              link.string() + " already exists; pass --overwrite to replace it");
    auto replace = StagedOutput::reserve(link, true);
    ASSERT_TRUE(replace.has_value());
    ASSERT_TRUE(std::move(*replace).publish().has_value());
    // The rename must replace the link itself; writing through it would have left the link in
    // place and created its missing target.
    EXPECT_FALSE(fs::is_symlink(link));

    // A folder at the output makes the replacing rename fail.
    fs::create_directories(dir / "folder.mov" / "x");
    auto into_folder = StagedOutput::reserve(dir / "folder.mov", true);
    ASSERT_TRUE(into_folder.has_value());
    auto fr = std::move(*into_folder).publish();
    ASSERT_FALSE(fr.has_value());
    // Searching backwards from position 0 can match only at the start, so this tests the prefix
    // and leaves the system's reason open.
    EXPECT_EQ(fr.error().message().rfind("could not publish ", 0), 0u);
    EXPECT_EQ(staged_files(), 0);
}

// Preparing again over our own stale output: only the file that was checked
// is replaced, never one that took its name since.
TEST(PrepStaging, ReplacingTakesOnlyTheFileThatWasChecked) {
    TempDir dir;
    enum class Then { Same, Gone, Theirs };  // what the output name holds at publishing
    struct Case {
        const char* name;
        Then then;
        bool published;
    };
    for (const Case c :
         {Case{"still the checked file", Then::Same, true}, Case{"gone since", Then::Gone, true},
          Case{"another file took the name", Then::Theirs, false}}) {
        SCOPED_TRACE(c.name);
        const fs::path out = dir / "o.mov";
        write(out, "old");
        auto old = FileIdentity::of_regular_file_named(out);
        // Two layers are checked: the lookup succeeded, and it found a file to identify. That is
        // why the identity is passed as **old below.
        ASSERT_TRUE(old && *old);
        auto s = StagedOutput::reserve(out, true);
        ASSERT_TRUE(s.has_value());
        ASSERT_EQ(::write(s->fd(), "new", 3), 3);
        // With the checked file gone there is nothing to lose, so publishing is still expected to
        // succeed.
        if (c.then == Then::Gone) fs::remove(out);
        if (c.then == Then::Theirs) {
            // Written while the old one still exists, so it cannot reuse its inode.
            write(dir / "theirs", "theirs");
            // The rename puts a different inode under the output name. Its path is unchanged, so
            // only a comparison of identity can tell it from the checked file.
            fs::rename(dir / "theirs", out);
        }
        auto r = std::move(*s).publish_replacing(**old);
        EXPECT_EQ(r.has_value(), c.published);
        EXPECT_EQ(base::test_support::read_file(out), c.published ? "new" : "theirs");
        if (!c.published) {
            EXPECT_EQ(message_of(r.error()),
                      out.string() + " changed while it was prepared again; nothing was replaced");
        }
        // Success and refusal alike must leave no stage behind.
        for (auto& e : fs::directory_iterator(dir.path()))
            EXPECT_NE(e.path().extension(), ".partial") << e.path();
    }
}

TEST(PrepStaging, SwappedStageIsReportedAndLeftAlone) {
    TempDir dir;
    const fs::path out = dir / "o.mov";
    {
        auto s = StagedOutput::reserve(out, false);
        ASSERT_TRUE(s.has_value());
        const fs::path stage = s->path();
        // The reserved file still exists and its descriptor stays valid, but its name is gone, so
        // publishing by that name has nothing to work on.
        fs::rename(stage, dir / "moved");
        auto r = std::move(*s).publish();
        ASSERT_FALSE(r.has_value());
        EXPECT_EQ(message_of(r.error()),
                  "the reserved stage is no longer named at " + stage.string());
    }
    {
        auto s = StagedOutput::reserve(out, false);
        ASSERT_TRUE(s.has_value());
        const fs::path stage = s->path();
        fs::remove(stage);
        // The descriptor held by s keeps the removed file's inode in use, so this file gets
        // another one and the two can be told apart.
        write(stage, "someone else's");
        auto r = std::move(*s).publish();
        ASSERT_FALSE(r.has_value());
        EXPECT_EQ(message_of(r.error()),
                  stage.string() + " no longer names the reserved prepared file");
        // Neither publishing nor the cleanup after its failure may touch a file that merely sits
        // at the stage's old name.
        EXPECT_EQ(base::test_support::read_file(stage), "someone else's");
    }
    EXPECT_FALSE(fs::exists(out));
}

TEST(PrepStaging, LeftoverStagingNameTakesTheNextCounter) {
    TempDir dir;
    const fs::path out = dir / "o.mov";
    auto probe = StagedOutput::reserve(out, false);
    ASSERT_TRUE(probe.has_value());
    const std::string used = probe->path().filename().native();
    // The digits after the last dash are the counter, and stoull stops at the following dot:
    // .o.mov.123-7.partial gives 7.
    const uint64_t counter = std::stoull(used.substr(used.rfind('-') + 1));
    // Crashed runs of this pid left the next two names behind.
    write(dir / staging_file_name("o.mov", counter + 1), "old");
    write(dir / staging_file_name("o.mov", counter + 2), "old");
    auto next = StagedOutput::reserve(out, false);
    ASSERT_TRUE(next.has_value());
    // Names counter + 1 and counter + 2 are taken, so the reservation must step past both and not
    // fail or reuse one. The probe is still alive and holds its own name.
    EXPECT_EQ(next->path().filename().native(), staging_file_name("o.mov", counter + 3));
    EXPECT_EQ(base::test_support::read_file(dir / staging_file_name("o.mov", counter + 1)), "old");
}

// Builds a receipt with the field order and spacing that encode produces, since StrictReading
// compares the two byte for byte. The extra text goes in just before the closing brace and needs
// its own leading comma. Paths are inserted without escaping, so they must not contain quotes or
// backslashes.
std::string receipt_json(const std::string& source, const std::string& output,
                         const std::string& extra = "", int version = 2,
                         bool with_output_stamp = true) {
    std::string s =
        "{\"version\":" + std::to_string(version) + ",\"source\":\"" + source + "\",\"output\":\"" +
        output +
        "\",\"preset\":\"hapr\",\"source_stamp\":{\"len\":1,\"modified\":{\"secs_since_epoch\":2,"
        "\"nanos_since_epoch\":3}}";
    if (with_output_stamp)
        s += ",\"output_stamp\":{\"len\":4,\"modified\":{\"secs_since_epoch\":5,\"nanos_since_"
             "epoch\":6}}";
    return s + extra + "}";
}

TEST(PrepReceipt, StrictReading) {
    struct Case {
        std::string json;
        std::string cause;
    };
    const std::string ok = receipt_json("/s", "/o");
    ASSERT_TRUE(parse_receipt(ok).has_value());
    // Each case spoils one thing in an otherwise valid receipt. A repeated field is refused and
    // neither value wins. The replacement can use an offset found in ok because both strings are
    // built alike, and 6 is the length of hapr with its two quotes.
    const Case cases[] = {
        {receipt_json("/s", "/o", ",\"extra\":1"), "unknown field `extra`"},
        {receipt_json("/s", "/o", "", 2, false), "missing field `output_stamp`"},
        {receipt_json("/s", "/o", ",\"preset\":\"hap\""), "duplicate field `preset`"},
        {"{\"version\":2", ""},
        {receipt_json("/s", "/o").replace(ok.find("\"hapr\""), 6, "\"hap-r\""),
         "unknown variant `hap-r`"},
    };
    for (const Case& c : cases) {
        auto r = parse_receipt(c.json);
        ASSERT_FALSE(r.has_value()) << c.json;
        EXPECT_EQ(r.error().message(), "invalid preparation receipt");
        // message() gives only the outermost text, the same for all cases; alternate() also
        // includes the causes beneath it, where the exact reason is found.
        EXPECT_NE(r.error().alternate().find(c.cause), std::string::npos) << r.error().alternate();
    }
    auto parsed = parse_receipt(ok);
    auto again = parsed->encode();
    ASSERT_TRUE(again.has_value());
    EXPECT_EQ(*again, ok);
    // A path that is not UTF-8 cannot go into the receipt's JSON, either side.
    for (fs::path PreparedReceipt::*side : {&PreparedReceipt::source, &PreparedReceipt::output}) {
        // A fresh copy for each pass leaves one bad path at a time, so source and output are both
        // shown to be checked.
        PreparedReceipt bad = *parsed;
        bad.*side = "/m/\xff.mov";
        auto written = bad.encode();
        ASSERT_FALSE(written.has_value());
        EXPECT_EQ(written.error().message(), "path contains invalid UTF-8 characters");
    }
}

TEST(PrepReceipt, LoadChecksSizeVersionAndPaths) {
    TempDir dir;
    const fs::path src = dir / "src.mov", out = dir / "out.mov";
    write(src, "source");
    write(out, "output");
    // Load compares canonical paths, so the receipt must hold them in case the temporary folder is
    // itself reached through a link. The stamps are invented and do not fit these files (the
    // source is 6 bytes, its stamp says 1), and loading still succeeds: it does not compare them.
    const std::string base = receipt_json(fs::canonical(src).string(), fs::canonical(out).string());
    // Pads with spaces before the closing brace, where JSON ignores them, so only the size
    // changes. The total must be at least the size of base, or the unsigned subtraction wraps
    // round.
    auto padded = [&](size_t total) {
        std::string s = base;
        s.insert(s.size() - 1, std::string(total - s.size(), ' '));
        return s;
    };
    write(receipt_path(out), padded(RECEIPT_MAX_BYTES));
    EXPECT_TRUE(PreparedReceipt::load(src, out).has_value());
    // The limit is inclusive: exactly RECEIPT_MAX_BYTES loads, and one byte more is refused.
    write(receipt_path(out), padded(RECEIPT_MAX_BYTES + 1));
    EXPECT_EQ(PreparedReceipt::load(src, out).error().message(),
              "the preparation receipt is too large");
    write(receipt_path(out),
          receipt_json(fs::canonical(src).string(), fs::canonical(out).string(), "", 1));
    EXPECT_EQ(PreparedReceipt::load(src, out).error().message(),
              "unsupported preparation receipt version");
    write(receipt_path(out), receipt_json("/elsewhere", fs::canonical(out).string()));
    EXPECT_EQ(PreparedReceipt::load(src, out).error().message(),
              "the preparation receipt belongs to another source");

    // Another path to the same source loads.
    write(receipt_path(out), base);
    fs::create_symlink(src, dir / "alias.mov");
    auto through_link = PreparedReceipt::load(dir / "alias.mov", out);
    ASSERT_TRUE(through_link.has_value());
    // The receipt stores the canonical path, but the caller gets the output back as it was spelled
    // in the call.
    EXPECT_EQ(through_link->output_as_named(), out);

    fs::remove(out);
    auto missing = PreparedReceipt::load(src, out);
    ASSERT_FALSE(missing.has_value());
    // The receipt is still there, so the missing output is what fails, and its system error must
    // survive for callers to test.
    EXPECT_EQ(missing.error().os_error(), ENOENT);
    fs::remove(receipt_path(out));
    // Output and receipt are both missing now, and the error speaks of the receipt, so that is
    // looked for first.
    EXPECT_EQ(PreparedReceipt::load(src, out).error().message(),
              "no preparation receipt at " + receipt_path(out).string());
}

TEST(PrepReceipt, DiscardingStaleReceipts) {
    TempDir dir;
    const fs::path src = dir / "src.mov", out = dir / "out.mov";
    write(src, "source");
    // With no receipt there is nothing to discard, and that counts as success.
    EXPECT_TRUE(discard_stale_receipt(src, out).has_value());
    // This is not a valid receipt, yet it must go too: discarding does not depend on the contents
    // being readable.
    write(receipt_path(out), "{}");
    EXPECT_TRUE(discard_stale_receipt(src, out).has_value());
    EXPECT_FALSE(fs::exists(receipt_path(out)));
    fs::create_directories(receipt_path(out));
    EXPECT_EQ(discard_stale_receipt(src, out).error().message(),
              receipt_path(out).string() +
                  " is not a regular file; move it aside before preparing again");
    // A source named like the output's receipt is never removed.
    const fs::path trick = dir / "x.mov";
    // Here the source itself has the name that the receipt of x.mov would take, so discarding by
    // name alone would delete the user's source.
    write(receipt_path(trick), "precious");
    EXPECT_EQ(discard_stale_receipt(receipt_path(trick), trick).error().message(),
              "preparation receipt must not replace its source");
    EXPECT_TRUE(fs::exists(receipt_path(trick)));
}

TEST(PrepJob, LongNamesAreRefusedBeforeEncoding) {
    TempDir dir;
    write(dir / "src.mov", "not even media");
    // The name has 224 bytes and would fit the usual limit of 255. A stage of its receipt would
    // not: the leading dot, .vantrel-prep.json, a four-digit process id, a one-digit counter and
    // .partial bring it to 258.
    MediaPrepJob job{dir / "src.mov", dir / (std::string(220, 'n') + ".mov"), false,
                     MediaPrepPreset::HapR};
    // The source is not media, so an error about the name's length, and not about decoding, shows
    // that names are checked before the source is decoded.
    auto r = run_media_prep_job(job, CancelToken(), {});
    ASSERT_FALSE(r.has_value());
    EXPECT_NE(r.error().message().find("is too long"), std::string::npos) << r.error().alternate();
    for (auto& e : fs::directory_iterator(dir.path())) EXPECT_NE(e.path().extension(), ".partial");
}

}  // namespace
}  // namespace vantrel::media::prep
