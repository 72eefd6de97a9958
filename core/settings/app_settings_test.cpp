/*
 * Checks how the settings file is read, changed and saved, mostly by putting exact bytes in a
 * temporary directory and comparing both the loaded struct and the raw text left afterwards. Reads
 * go through the forgiving `load_from`, which hides a refusal behind the defaults, so many inputs
 * carry `"local_diagnostics": false`: seeing `true` after a load means the file was thrown away.
 * Changes go through `update_at`, which reads strictly and must leave a file it refuses untouched.
 * The update gate keeps its state for the whole process, so the test that breaks it runs in a
 * child process. The last tests work on the JSON text alone, without a file.
 */
#include "core/settings/app_settings.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <bit>
#include <cmath>
#include <fstream>
#include <functional>
#include <limits>
#include <random>
#include <thread>
#include <utility>
#include <vector>

#include "base/json_write.h"
#include "base/testing/temp_dir.h"

namespace vantrel::core::settings {
namespace {

namespace fs = std::filesystem;

// GoogleTest builds a new fixture for each test, so none sees a file left by another. `path_` is
// initialized from `dir_` and must stay declared after it.
class SettingsDir : public ::testing::Test {
  protected:
    // Binary mode and the `string_view` length let CRLF and NUL bytes reach the disk unchanged.
    // The stream is a temporary, so it is flushed and closed at the end of the statement, before a
    // test loads the file.
    void write(std::string_view text) { std::ofstream(path_, std::ios::binary) << text; }
    std::string read() { return base::test_support::read_file(path_); }
    base::test_support::TempDir dir_{"vantrel-settings"};
    fs::path path_ = AppSettings::path_in(dir_.path());
};

// The exact text of a first save that only set the dock height to 300. Unanswered questions are
// written as `null`, while the unset `update_*` and `crash_upload_endpoint` keys are left out. The
// text ends at the brace with no newline, and the comparison is byte for byte, so a change of key
// order, indent or float format shows up here.
const char* DEFAULT_FILE = R"({
  "local_diagnostics": true,
  "upload_diagnostics": null,
  "accepted_legal_version": null,
  "media_prep_format": "hapr",
  "osc": {
    "enabled": false,
    "port": 9000,
    "network": false,
    "feedback": false,
    "feedback_host": null,
    "feedback_port": 9001
  },
  "audio_input": {
    "enabled": false,
    "device": null,
    "gain": 4.0
  },
  "keymap": {},
  "dock_height": 300
})";

// A missing file is not an error even for the strict read inside `update_at`: the change is
// applied to the defaults and the file is created.
TEST_F(SettingsDir, MissingFileGivesDefaultsAndFirstUpdateWritesEveryKey) {
    AppSettings d = AppSettings::load_from(path_);
    EXPECT_EQ(d, AppSettings{});
    EXPECT_TRUE(d.local_diagnostics);
    EXPECT_EQ(d.osc.port, 9000);
    EXPECT_EQ(d.osc.feedback_port, 9001);
    EXPECT_EQ(d.audio_input.gain, 4.0f);
    auto r = AppSettings::update_at(path_, settings_update::DockHeight{300});
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_EQ(read(), DEFAULT_FILE);
}

// Separates two kinds of bad value. A wrong `dock_height` costs only that key: 70000 gives no dock
// height, but the rest of the file still counts. A wrong value in the other fields tried here,
// such as port 70000, makes the whole file fall back to the defaults. Unknown keys are ignored,
// while a known key given twice is refused.
TEST_F(SettingsDir, ForgivingLoadFixtures) {
    struct Case {
        const char* name;
        std::string text;
        bool defaults;                                // the whole file falls back
        std::optional<uint16_t> dock = std::nullopt;  // when not defaults
    };
    // A value that differs from the default, so a file that loaded can be told from one that fell
    // back even when its dock height is absent in both.
    const std::string keep = R"("local_diagnostics": false, )";
    const Case cases[] = {
        {"only dock height", R"({"dock_height": 412})", false, 412},
        {"dock 0", R"({"dock_height": 0, "local_diagnostics": false})", false, 0},
        {"dock 65535", R"({"dock_height": 65535, "local_diagnostics": false})", false, 65535},
        {"dock 70000", "{" + keep + R"("dock_height": 70000})", false},
        {"dock -1", "{" + keep + R"("dock_height": -1})", false},
        {"dock 412.5", "{" + keep + R"("dock_height": 412.5})", false},
        {"dock string", "{" + keep + R"("dock_height": "412"})", false},
        {"dock bool", "{" + keep + R"("dock_height": true})", false},
        {"dock null", "{" + keep + R"("dock_height": null})", false},
        {"dock object", "{" + keep + R"("dock_height": {"a": [1, 2]}})", false},
        {"unknown key", "{" + keep + R"("future": {"x": [1, {"y": null}]}})", false},
        {"crlf", "{\r\n  \"local_diagnostics\": false\r\n}\r\n", false},
        {"port 70000", R"({"local_diagnostics": false, "osc": {"port": 70000}})", true},
        {"port 9000.0", R"({"local_diagnostics": false, "osc": {"port": 9000.0}})", true},
        {"format hap", R"({"local_diagnostics": false, "media_prep_format": "hap"})", true},
        {"legal -1", R"({"local_diagnostics": false, "accepted_legal_version": -1})", true},
        {"host localhost", R"({"local_diagnostics": false, "osc": {"feedback_host": "localhost"}})",
         true},
        {"host leading zero",
         R"({"local_diagnostics": false, "osc": {"feedback_host": "10.0.0.01"}})", true},
        {"device without name",
         R"({"local_diagnostics": false, "audio_input": {"device": {"id": "alsa:hw"}}})", true},
        {"keymap twice", R"({"local_diagnostics": false, "keymap": {}, "keymap": {}})", true},
        {"osc key twice", R"({"local_diagnostics": false, "osc": {"port": 1, "port": 2}})", true},
        {"keymap number", R"({"local_diagnostics": false, "keymap": {"a": 1}})", true},
        {"gain null", R"({"local_diagnostics": false, "audio_input": {"gain": null}})", true},
        {"bom", "\xEF\xBB\xBF{\"local_diagnostics\": false}", true},
        {"trailing", R"({"local_diagnostics": false} x)", true},
        {"empty", "", true},
        {"null", "null", true},
        {"number", "42", true},
        {"not json", "{local_diagnostics: false}", true},
    };
    for (const auto& c : cases) {
        write(c.text);
        AppSettings s = AppSettings::load_from(path_);
        if (c.defaults) {
            EXPECT_EQ(s, AppSettings{}) << c.name;
        } else {
            EXPECT_EQ(s.dock_height, c.dock) << c.name;
            // The first case is the one accepted text without `"local_diagnostics": false`, so it
            // alone expects the default `true`.
            bool expect_local = std::string(c.name) == "only dock height";
            EXPECT_EQ(s.local_diagnostics, expect_local) << c.name;
        }
    }
}

// Keys come in any order here, with unknown ones mixed in. A record may be partial: `osc` has no
// `port`, so it keeps 9000. The gain is written as the integer 4 and must still load as a float.
// Unlike a repeated settings key, a repeated keymap entry is allowed.
TEST_F(SettingsDir, ReadsEveryFieldAndRecordsAreReplacedWhole) {
    write(R"({
  "local_diagnostics": false, "upload_diagnostics": true, "accepted_legal_version": 2,
  "media_prep_format": "hapq",
  "osc": {"feedback_port": 7, "enabled": true, "feedback_host": "192.168.1.20", "extra": 1},
  "audio_input": {"gain": 4, "device": {"name": "Mic", "id": "alsa:hw:1", "x": 0}, "enabled": true},
  "keymap": {"play": "Space", "stop": null, "play": "P"}
})");
    AppSettings s = AppSettings::load_from(path_);
    EXPECT_FALSE(s.local_diagnostics);
    EXPECT_EQ(s.upload_diagnostics, true);
    EXPECT_EQ(s.accepted_legal_version, 2u);
    EXPECT_EQ(s.media_prep_format, base::MediaPrepFormat::HapQ);
    EXPECT_TRUE(s.osc.enabled);
    EXPECT_EQ(s.osc.port, 9000);
    EXPECT_EQ(s.osc.feedback_port, 7);
    EXPECT_EQ(s.osc.feedback_host, (control_inputs::Ipv4Address{192, 168, 1, 20}));
    EXPECT_EQ(s.audio_input.gain, 4.0f);
    EXPECT_EQ(s.audio_input.device, (control_inputs::AudioInputDevice{"alsa:hw:1", "Mic"}));
    EXPECT_EQ(s.keymap.at("play"), std::optional<std::string>("P"));  // the later entry wins
    EXPECT_EQ(s.keymap.at("stop"), std::nullopt);

    // A control update replaces both records, clearing the feedback host.
    auto r = AppSettings::update_at(path_,
                                    settings_update::Control{OscSettings{}, AudioInputSettings{}});
    ASSERT_TRUE(r);
    // The control update carries a default `OscSettings`, so the stored host goes. Were the
    // records merged instead, a user could not clear the host by sending an empty one.
    EXPECT_EQ(r->osc.feedback_host, std::nullopt);
    std::string text = read();
    EXPECT_NE(text.find("\"feedback_host\": null"), std::string::npos);
    // Saving writes the struct, not the old text, so keys the reader ignored are gone after the
    // first update.
    EXPECT_EQ(text.find("extra"), std::string::npos);
    EXPECT_EQ(text.back(), '}');
    EXPECT_NE(text.find("\"keymap\": {\n    \"play\": \"P\",\n    \"stop\": null\n  }"),
              std::string::npos)
        << text;
}

// Each update reads back what the one before it wrote, so the single load at the end shows that
// the changes add up and that no variant resets another's field.
TEST_F(SettingsDir, UpdatesOfEachVariant) {
    ASSERT_TRUE(AppSettings::update_at(path_, settings_update::AcceptLegalTerms{}));
    // A refusal is stored as `false`, which must stay distinct from `null`, the state before the
    // operator has answered.
    ASSERT_TRUE(AppSettings::update_at(path_, settings_update::UploadDiagnostics{false}));
    ASSERT_TRUE(AppSettings::update_at(
        path_, settings_update::MediaPrepFormat{base::MediaPrepFormat::HapQ}));
    ASSERT_TRUE(
        AppSettings::update_at(path_, settings_update::Keymap{{{"b", "B"}, {"a", std::nullopt}}}));
    AppSettings s = AppSettings::load_from(path_);
    EXPECT_EQ(s.accepted_legal_version, 2u);
    EXPECT_EQ(s.upload_diagnostics, false);
    EXPECT_EQ(s.media_prep_format, base::MediaPrepFormat::HapQ);
    std::string text = read();
    EXPECT_NE(text.find("\"upload_diagnostics\": false"), std::string::npos);
    // The update gives `b` before `a`, but the file lists them sorted, so its text does not depend
    // on the order in which keys were assigned.
    EXPECT_NE(text.find("\"keymap\": {\n    \"a\": null,\n    \"b\": \"B\"\n  }"),
              std::string::npos)
        << text;
}

// No `SettingsUpdate` variant sets these keys; they get into the file by hand. Each save rewrites
// the file from the struct, so a field that the reader or the writer left out would be lost at the
// next change of any setting.
TEST_F(SettingsDir, SiteUpdateMirrorSurvivesOtherChanges) {
    write(R"({"update_check_url": "https://mirror.example/updates/latest.json",
              "update_active_public_key": "RWQkey", "update_reserve_public_key": null,
              "update_ca_file": "/etc/site/ca.pem",
              "crash_upload_endpoint": "https://crash.example/reports"})");
    EXPECT_FALSE(legal::current_acceptance(AppSettings::load_from(path_)));
    ASSERT_TRUE(AppSettings::update_at(path_, settings_update::AcceptLegalTerms{}));
    AppSettings s = AppSettings::load_from(path_);
    EXPECT_TRUE(legal::current_acceptance(s));
    EXPECT_EQ(s.update_check_url, "https://mirror.example/updates/latest.json");
    EXPECT_EQ(s.update_active_public_key, "RWQkey");
    EXPECT_EQ(s.update_reserve_public_key, std::nullopt);
    EXPECT_EQ(s.update_ca_file, "/etc/site/ca.pem");
    EXPECT_EQ(s.crash_upload_endpoint, "https://crash.example/reports");
    // The reserve key was `null` in the input, loads as absent and is then not written at all,
    // which is why the active key is followed directly by the certificate file.
    EXPECT_NE(read().find("\n  \"update_active_public_key\": \"RWQkey\",\n"
                          "  \"update_ca_file\": \"/etc/site/ca.pem\",\n"
                          "  \"crash_upload_endpoint\": \"https://crash.example/reports\"\n}"),
              std::string::npos)
        << read();
    // A consent change keeps them too.
    ASSERT_TRUE(AppSettings::update_at(path_, settings_update::UploadDiagnostics{true}));
    EXPECT_EQ(AppSettings::load_from(path_).crash_upload_endpoint, "https://crash.example/reports");
    AppSettings old_terms;
    // Acceptance counts for the current version, 2. A stored 1 means the operator agreed to
    // earlier terms and has to be asked again.
    old_terms.accepted_legal_version = 1;
    EXPECT_FALSE(legal::current_acceptance(old_terms));
}

// An empty file is not the same as a missing one: it exists and cannot be parsed, so the update is
// refused and the bytes stay as they were. Starting from the defaults here would wipe whatever the
// operator might still recover.
TEST_F(SettingsDir, DamagedFileBlocksUpdatesAndIsKept) {
    for (const char* text : {"", "null", "42", "{\"osc\": {\"port\": -5}}"}) {
        write(text);
        auto r = AppSettings::update_at(path_, settings_update::DockHeight{1});
        EXPECT_FALSE(r) << text;
        EXPECT_EQ(read(), text);
    }
    // A directory in the file's place: load gives defaults, update fails.
    fs::remove(path_);
    // The regular file has to be removed first, since a directory cannot be created over it.
    fs::create_directories(path_);
    EXPECT_EQ(AppSettings::load_from(path_), AppSettings{});
    EXPECT_FALSE(AppSettings::update_at(path_, settings_update::DockHeight{1}));
}

// What an operator's machine may hold under the settings file's name: each
// loads as the defaults at once, says which file and why in words, blocks
// ordinary updates, and is kept aside by the acceptance of the legal terms.
TEST_F(SettingsDir, UnusableFilesAreNamedAndSetAsideByTheAcceptance) {
    struct Case {
        const char* name;
        std::function<void(const fs::path&)> make;
        std::string reason;
    };
    // The kinds that are not regular files matter because a plain read of them may not return:
    // opening a pipe waits for a writer, and `/dev/zero` has no end. They have to be recognized
    // before the content is read.
    const Case cases[] = {
        {"named pipe", [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); },
         "it is a named pipe, not a file"},
        {"link to /dev/zero", [](const fs::path& p) { fs::create_symlink("/dev/zero", p); },
         "it is a device, not a file"},
        {"oversized",
         [](const fs::path& p) {
             // The size in the expected message follows from this text: 37 bytes before the
             // padding, 1048576 spaces and 2 bytes after it make 1048615.
             std::ofstream(p) << R"({"local_diagnostics": false, "pad": ")"
                              << std::string(MAX_SETTINGS_FILE_BYTES, ' ') << "\"}";
         },
         "it is larger than a settings file can be (1048615 bytes, at most 1048576)"},
        {"folder", [](const fs::path& p) { fs::create_directories(p / "inside"); },
         "it is a folder, not a file"},
        {"garbage", [](const fs::path& p) { std::ofstream(p) << "garbage{"; },
         "it is not valid JSON (line 1, column 1)"},
        {"NUL bytes",
         [](const fs::path& p) {
             std::ofstream(p, std::ios::binary) << std::string("{\n  \0\0", 6);
         },
         "it holds a NUL byte (line 2, column 3), so it is not text"},
        {"wrong value",
         [](const fs::path& p) { std::ofstream(p) << R"({"osc": {"port": 70000}})"; },
         "a value in it is wrong: invalid value: integer `70000`, expected u16 for `osc.port`"},
    };
    for (const auto& c : cases) {
        // A new directory for each case, so the name `app-settings.failed.json` is free every
        // time. In a shared one the second case would be kept as `app-settings.failed-1.json`.
        base::test_support::TempDir dir{"vantrel-settings-bad"};
        const fs::path path = AppSettings::path_in(dir.path());
        c.make(path);
        EXPECT_EQ(AppSettings::load_from(path), AppSettings{}) << c.name;
        auto read = AppSettings::read_file(path);
        ASSERT_FALSE(read) << c.name;
        EXPECT_EQ(read.error().path, path) << c.name;
        EXPECT_EQ(read.error().reason, c.reason) << c.name;
        EXPECT_NE(read.error().log_line().find(path.string()), std::string::npos) << c.name;
        EXPECT_NE(read.error().gate_note().find("\n" + path.string() + "\n"), std::string::npos)
            << c.name;
        // This has to come before the acceptance below, which moves the bad file away and leaves a
        // good one that an ordinary update would accept.
        EXPECT_FALSE(AppSettings::update_at(path, settings_update::DockHeight{1})) << c.name;

        auto accepted =
            AppSettings::update_setting_aside_at(path, settings_update::AcceptLegalTerms{});
        ASSERT_TRUE(accepted) << c.name << ": " << accepted.error().message();
        const fs::path aside = dir / "app-settings.failed.json";
        EXPECT_EQ(accepted->kept_at, aside) << c.name;
        // The outcome reports the same problem as the earlier read, including the original path.
        // The new place of the file is given by `kept_at` alone.
        EXPECT_EQ(accepted->problem, read.error()) << c.name;
        // `symlink_status` looks at the entry itself. For the link to `/dev/zero` this checks that
        // the link was moved, without following it to the device.
        EXPECT_TRUE(fs::exists(fs::symlink_status(aside))) << c.name << ": the bad file is kept";
        EXPECT_EQ(AppSettings::load_from(path).accepted_legal_version, CURRENT_LEGAL_VERSION)
            << c.name;
    }
}

// The first acceptance leaves a good file, which `write("second")` then damages again. By that
// time the first aside name is taken, so the second bad file gets ordinal 1 and both texts
// survive.
TEST_F(SettingsDir, SettingAsideNeverReplacesAnEarlierBadFile) {
    write("first");
    ASSERT_TRUE(AppSettings::update_setting_aside_at(path_, settings_update::AcceptLegalTerms{}));
    write("second");
    auto second = AppSettings::update_setting_aside_at(path_, settings_update::AcceptLegalTerms{});
    ASSERT_TRUE(second);
    EXPECT_EQ(second->kept_at, dir_ / "app-settings.failed-1.json");
    EXPECT_EQ(base::test_support::read_file(dir_ / "app-settings.failed.json"), "first");
    EXPECT_EQ(base::test_support::read_file(dir_ / "app-settings.failed-1.json"), "second");
    // A good file is updated in place, nothing set aside.
    auto third = AppSettings::update_setting_aside_at(path_, settings_update::DockHeight{5});
    ASSERT_TRUE(third);
    EXPECT_FALSE(third->kept_at);
    EXPECT_EQ(third->settings.accepted_legal_version, CURRENT_LEGAL_VERSION);
}

// Two threads change different fields of the same file. If their read-modify-write steps could
// overlap, one thread might write back an old copy and undo the other's last change.
TEST_F(SettingsDir, ConcurrentUpdatesBothLand) {
    std::thread a([&] {
        for (int i = 0; i < 20; ++i)
            ASSERT_TRUE(AppSettings::update_at(
                path_, settings_update::DockHeight{static_cast<uint16_t>(i)}));
    });
    std::thread b([&] {
        for (int i = 0; i < 20; ++i)
            ASSERT_TRUE(
                AppSettings::update_at(path_, settings_update::LocalDiagnostics{i % 2 == 0}));
    });
    a.join();
    b.join();
    AppSettings s = AppSettings::load_from(path_);
    // The last round of both loops is i = 19: the dock height ends at 19, and 19 % 2 == 0 is
    // false, so local diagnostics end up off. This holds for any interleaving of the two threads.
    EXPECT_EQ(s.dock_height, 19);
    EXPECT_FALSE(s.local_diagnostics);
}

// A new file gets 0666 without the umask bits, so 022 gives 0644. The umask belongs to the whole
// process and is put back after the save. The `sub` directory does not exist beforehand, so the
// save must create it.
TEST_F(SettingsDir, FileFollowsTheUmask) {
    mode_t old = ::umask(022);
    ASSERT_TRUE(
        AppSettings::update_at(dir_ / "sub" / "app-settings.json", settings_update::DockHeight{1}));
    ::umask(old);
    struct stat st {};
    ASSERT_EQ(::stat((dir_ / "sub" / "app-settings.json").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0644u);
}

// A save killed mid-write leaves its temporary beside the file: the next save
// takes it, but never one of a writer still running or of another file.
TEST_F(SettingsDir, ASaveTakesTheTemporariesOfKilledSaves) {
    // Gives a process id that no longer runs. The child leaves through `_exit`, so it runs none of
    // the parent's exit handlers, and `waitpid` reaps it; an unreaped child would still look like
    // an existing process.
    const pid_t killed = ::fork();
    if (killed == 0) ::_exit(0);
    ::waitpid(killed, nullptr, 0);
    const std::string dead = std::to_string(killed), self = std::to_string(::getpid());
    struct Case {
        std::string name;
        // The number after `.tmp-` is the id of the writing process. A leftover goes only when
        // that process is gone and the name starts with this settings file's own name, so the
        // third one stays although its writer is dead.
        bool removed;
    } cases[] = {
        {"app-settings.json.tmp-" + dead + "-1734480000000000000", true},
        {"app-settings.json.tmp-" + self + "-2", false},
        {"update-trust.json.tmp-" + dead + "-3", false},
    };
    for (const auto& c : cases) std::ofstream(dir_ / c.name) << "{";
    ASSERT_TRUE(AppSettings::update_at(path_, settings_update::DockHeight{5}));
    for (const auto& c : cases) EXPECT_EQ(fs::exists(dir_ / c.name), !c.removed) << c.name;
}

TEST(SettingsGate, ThrowingWriterPoisonsLaterUpdates) {
    // The block runs in a child process because the interrupted state outlasts the call, and in
    // this process it would make the updates of later tests fail. The child reports through its
    // exit code: 0 when the second update is refused with the expected message, 1 otherwise.
    EXPECT_EXIT(
        {
            try {
                (void)AppSettings::update_with(
                    settings_update::DockHeight{1},
                    [] { return base::Result<AppSettings>(AppSettings{}); },
                    [](const AppSettings&) -> base::Result<void> {
                        // The exception passes through `update_with` to the caller. Nobody can
                        // tell how far the write got, so the next update is refused although its
                        // own reader and writer work.
                        throw std::runtime_error("boom");
                    });
            } catch (const std::runtime_error&) {
            }
            auto r = AppSettings::update_with(
                settings_update::DockHeight{1},
                [] { return base::Result<AppSettings>(AppSettings{}); },
                [](const AppSettings&) { return base::Result<void>(); });
            std::_Exit(!r && r.error().message() == "settings writer was interrupted" ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

// A hand-edited number in each numeric key, and stray bytes after the
// object. Every file either is refused whole (and then an update refuses too,
// leaving it alone), or loads, and then an update writes a file that loads
// back to the same settings.
TEST_F(SettingsDir, HandWrittenNumbersNeverTurnIntoAFileThatFailsToLoad) {
    using Expect = std::optional<double>;  // none: the whole file is refused
    const Expect X = std::nullopt;
    const double FMAX = std::numeric_limits<float>::max();
    const double DENORM = std::numeric_limits<float>::denorm_min();
    // One number tried in each numeric key, with the result by type. For example, 65536 fits the
    // 32-bit legal version and the float gain, is refused as a port, and as a dock height merely
    // leaves that key absent.
    struct Row {
        const char* number;
        Expect legal, port, gain;
        std::optional<Expect> dock;  // outer none: refused; inner none: absent
    };
    // `ABSENT` is a filled outer optional holding an empty inner one: the file loads without a
    // dock height. `REFUSED` has an empty outer one. The dock height gets `REFUSED` only where the
    // text is not JSON or, like 1e400, too large even for a double.
    const std::optional<Expect> REFUSED = std::nullopt, ABSENT = Expect{};
    const Row rows[] = {
        {"1e39", X, X, X, ABSENT},
        {"-3.5e38", X, X, X, ABSENT},
        {"3.4028235e38", X, X, FMAX, ABSENT},  // rounds to the largest float
        {"3.40282357e38", X, X, X, ABSENT},    // past the rounding edge: infinity
        {"1e-40", X, X, double(1e-40f), ABSENT},
        {"1.4e-45", X, X, DENORM, ABSENT},
        {"1e-50", X, X, 0.0, ABSENT},
        {"-0", 0.0, 0.0, 0.0, Expect{0.0}},
        {"-0.0", X, X, -0.0, ABSENT},
        {"1e400", X, X, X, REFUSED},
        {"NaN", X, X, X, REFUSED},
        {"-Infinity", X, X, X, REFUSED},
        {"65535", 65535.0, 65535.0, 65535.0, Expect{65535.0}},
        {"65536", 65536.0, X, 65536.0, ABSENT},
        {"4294967296", X, X, 4294967296.0, ABSENT},
        {"18446744073709551616", X, X, double(18446744073709551616.0f), ABSENT},
    };
    const std::string keep = R"("local_diagnostics": false, )";
    // Loads the text, updates it, and compares. The load must come first, since a successful
    // update replaces the file. The update changes the media format, which none of these inputs
    // set, so a difference elsewhere comes from writing and reading back.
    auto check = [&](const std::string& what, const std::string& text, bool loads,
                     const std::function<void(const AppSettings&)>& expect) {
        SCOPED_TRACE(what);
        write(text);
        AppSettings loaded = AppSettings::load_from(path_);
        auto update = AppSettings::update_at(
            path_, settings_update::MediaPrepFormat{base::MediaPrepFormat::HapQ});
        if (!loads) {
            EXPECT_EQ(loaded, AppSettings{});
            EXPECT_FALSE(update);
            EXPECT_EQ(read(), text) << "a refused file is left as it is";
            return;
        }
        EXPECT_FALSE(loaded.local_diagnostics) << "the file loaded";
        expect(loaded);
        ASSERT_TRUE(update) << update.error().alternate();
        AppSettings want = loaded;
        want.media_prep_format = base::MediaPrepFormat::HapQ;
        EXPECT_EQ(AppSettings::load_from(path_), want) << read();
        // The strict reader must agree with the forgiving one on the file just written; otherwise
        // the next update could fail on a file that views still show as good.
        auto strict = AppSettings::load_for_update(path_);
        ASSERT_TRUE(strict) << strict.error().alternate();
        EXPECT_EQ(*strict, want);
    };
    for (const Row& row : rows) {
        const std::string n = row.number;
        auto numeric = [&](const char* key, const std::string& text, Expect e, auto field) {
            check(std::string(key) + " = " + n, text, e.has_value(), [&](const AppSettings& s) {
                double got = field(s);
                EXPECT_EQ(got, *e);
                // 0.0 and -0.0 compare equal, so the sign is checked apart: `-0` must load as
                // plain zero, `-0.0` as a gain with its sign kept.
                EXPECT_EQ(std::signbit(got), std::signbit(*e));
            });
        };
        numeric("accepted_legal_version", "{" + keep + "\"accepted_legal_version\": " + n + "}",
                row.legal, [](const AppSettings& s) {
                    // 12345 is not an expected value in any row, so a version that was silently
                    // dropped cannot pass for a stored 0.
                    return double(s.accepted_legal_version.value_or(12345));
                });
        numeric("osc.port", "{" + keep + "\"osc\": {\"port\": " + n + "}}", row.port,
                [](const AppSettings& s) { return double(s.osc.port); });
        numeric("osc.feedback_port", "{" + keep + "\"osc\": {\"feedback_port\": " + n + "}}",
                row.port, [](const AppSettings& s) { return double(s.osc.feedback_port); });
        numeric("audio_input.gain", "{" + keep + "\"audio_input\": {\"gain\": " + n + "}}",
                row.gain, [](const AppSettings& s) { return double(s.audio_input.gain); });
        check("dock_height = " + n, "{" + keep + "\"dock_height\": " + n + "}",
              row.dock.has_value(), [&](const AppSettings& s) {
                  ASSERT_EQ(s.dock_height.has_value(), row.dock->has_value());
                  // The first star opens the outer optional, which is filled here because `check`
                  // calls this only when the file is expected to load. The second takes the
                  // number.
                  if (s.dock_height) {
                      EXPECT_EQ(*s.dock_height, **row.dock);
                  }
              });
    }
    const std::string object = "{" + keep + R"("dock_height": 5})";
    using namespace std::string_literals;
    // Whitespace is the one tail accepted after the object. The `s` suffix keeps the NUL bytes in
    // the strings. A reader that stopped at a NUL would take the first object and miss the second
    // one behind it.
    for (const auto& [tail, loads] :
         std::vector<std::pair<std::string, bool>>{{" \t\r\n", true},
                                                   {"\0"s, false},
                                                   {"\0{\"local_diagnostics\": true}"s, false},
                                                   {"x", false},
                                                   {"}", false},
                                                   {"\xef\xbb\xbf", false},
                                                   {"\x1a", false}}) {
        check("tail " + ::testing::PrintToString(tail), object + tail, loads,
              [](const AppSettings& s) { EXPECT_EQ(s.dock_height, 5); });
    }
}

// Every finite float survives the writer and the reader bit for bit.
TEST(SettingsJson, GainRoundTripsForEveryKindOfFloat) {
    // A fixed seed, so a failing pattern comes up again on the next run.
    std::mt19937 random(20261217);
    // The edges by their bits: both zeros, the smallest denormal, the largest negative denormal,
    // the smallest normal number, the largest finite value with either sign, and 0.1f, which has
    // no exact binary form.
    std::vector<uint32_t> patterns = {0x00000000u, 0x80000000u, 0x00000001u, 0x807fffffu,
                                      0x00800000u, 0x7f7fffffu, 0xff7fffffu, 0x3dcccccdu};
    for (int i = 0; i < 20000; ++i) patterns.push_back(static_cast<uint32_t>(random()));
    for (uint32_t bits : patterns) {
        const float gain = std::bit_cast<float>(bits);
        // Random bits also produce infinities and NaNs. JSON has no number for them, so they are
        // outside this promise.
        if (!std::isfinite(gain)) continue;
        AppSettings s;
        s.audio_input.gain = gain;
        auto back = settings_from_json(settings_to_json(s));
        ASSERT_TRUE(back) << base::format_f32_shortest(gain) << ": " << back.error().alternate();
        // Comparing bits instead of values also catches a lost sign on zero.
        ASSERT_EQ(std::bit_cast<uint32_t>(back->audio_input.gain), bits)
            << base::format_f32_shortest(gain);
    }
}

// The writer turns a gain that is not finite into `null`, and the reader refuses a file with a
// `null` gain. Such a save would lock out all later updates, so it is stopped before the good file
// is replaced.
TEST_F(SettingsDir, AnUpdateThatWouldWriteAnUnreadableFileIsRefused) {
    write(DEFAULT_FILE);
    for (float gain :
         {std::numeric_limits<float>::infinity(), std::numeric_limits<float>::quiet_NaN()}) {
        settings_update::Control control;
        control.audio_input.gain = gain;
        auto r = AppSettings::update_at(path_, control);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().message(), "settings were not written: they would not read back");
        EXPECT_EQ(read(), DEFAULT_FILE);
    }
}

// The shortest digits that still give the same float: 0.1f is written as 0.1, not as the longer
// expansion it has as a double. Whole numbers keep their `.0`.
TEST(SettingsJson, ShortestFloats) {
    EXPECT_EQ(base::format_f32_shortest(4.0f), "4.0");
    EXPECT_EQ(base::format_f32_shortest(0.1f), "0.1");
    EXPECT_EQ(base::format_f32_shortest(32.0f), "32.0");
    EXPECT_EQ(base::format_f32_shortest(1.25f), "1.25");
    AppSettings s;
    s.audio_input.gain = std::numeric_limits<float>::infinity();
    EXPECT_NE(settings_to_json(s).find("\"gain\": null"), std::string::npos);
}

}  // namespace
}  // namespace vantrel::core::settings
