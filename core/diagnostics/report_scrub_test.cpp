/*
 * Checks the text scrubbing in layers. The table-driven tests run redact_sensitive_references,
 * which works from the shape of the text alone. Others run scrub_for_export, which also replaces
 * the home folder, user names and host names held in ExportSecrets, and check how from_env
 * collects those names from a file, the environment, the kernel and the user database. Tests that
 * collect names change the process environment, so they hold a NoNamesInEnv first. The last test
 * calls the helper functions directly, with offsets.
 */
#include "core/diagnostics/report_scrub.h"

#include <gtest/gtest.h>
#include <pwd.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "base/testing/temp_dir.h"

namespace vantrel::core::diagnostics {
namespace {

struct Case {
    const char* in;
    const char* out;
};

// EXPECT rather than ASSERT lets the remaining rows run after one fails, and the printed input
// tells which row it was.
void expect_all(std::initializer_list<Case> cases, std::string (*f)(std::string_view)) {
    for (const auto& c : cases) EXPECT_EQ(f(c.in), c.out) << "input: " << c.in;
}

TEST(Redaction, LiveInputAddressesAndOtherUris) {
    expect_all(
        {
            {"opened ndi://STUDIO-PC (Cam 1) fine\nnext line", "opened <uri>\nnext line"},
            {"x NDI://a", "x <uri>"},
            {"dmabuf-socket:///run/feed.sock and more", "<uri>"},
            {"see https://example.org/a?b=c.", "see <uri>"},
            {"(docs at http://intranet/x)", "(docs at <uri>)"},
            {"camera://0 stays a word", "<uri> stays a word"},
            {"word://", "<uri>"},
            {"3d://x", "3d://x"},
            {"://", "://"},
        },
        redact_sensitive_references);
}

TEST(Redaction, LabelledSpans) {
    expect_all(
        {
            {"Waiting For Sender:studio cam\nok", "Waiting For Sender: <live-source>\nok"},
            {"connecting to Studio B (Main)\r\nok", "connecting to <live-source>\r\nok"},
            {"NDI finder could not reach 10.0.0.5 port", "NDI finder could not reach <host>"},
            {"receiver host mixer-box", "receiver host <host>"},
            {"no mapping for input port Launchpad X MIDI 1", "no mapping for input port <device>"},
            {"fullscreen on output HDMI-A-1 (Sony)", "fullscreen on output <display>"},
            {"live: Bob's camera\nlive: other", "live: <live-source>\nlive: <live-source>"},
            {"source_name: FOH", "source_name: <live-source>"},
        },
        redact_sensitive_references);
}

// A media name keeps its extension in lower case, so Intro Loop.MOV becomes <media>.mov, and
// quotes let it span blanks. The apostrophe in don't must not open a quote. Without quotes, a
// rooted path may cross blanks as long as another separator or a media extension follows:
// /var/tmp/some dir/file.bin ends before later. Relative paths such as a/b/c stay.
TEST(Redaction, QuotedMediaAndPaths) {
    expect_all(
        {
            {"loading \"My Show Clips/Intro Loop.MOV\" now", "loading \"<media>.mov\" now"},
            {"file 'night drive.webm'.", "file '<media>.webm'."},
            {"don't touch clip.jpg", "don't touch <media>.jpg"},
            {"\"notes about the show\" stay", "\"notes about the show\" stay"},
            {"open /home/alice/My Videos/clip one.mp4 played", "open <media>.mp4 played"},
            {"saved /srv/shows/gig.kxshow, done", "saved <path>, done"},
            {"wrote /var/tmp/some dir/file.bin later", "wrote <path> later"},
            {"cd /opt/vantrel then", "cd <path> then"},
            {"at ~/shows/x and C:\\Users\\bob\\a.txt", "at <path> and <path>"},
            {"path=/etc/secret(1)", "path=<path>"},
            {"a/b/c stays", "a/b/c stays"},
            {"url:/x y", "url:<path> y"},
            {"C:", "C:"},
            {"C: drive", "C: drive"},
            {"clip.mp4x", "<host>"},  // not media; shaped like a host name
            {"(clip.mp4)", "(<media>.mp4)"},
        },
        redact_sensitive_references);
}

TEST(Redaction, WordsThatNameMachines) {
    expect_all(
        {
            {"mail ops@example.com now", "mail <email> now"},
            {"peer 192.168.1.20:5960 and 999.1.1.1", "peer <ip> and 999.1.1.1"},
            {"v6 [fe80::1ce3]:80 and ::1", "v6 [<ip> and ::1"},
            {"full 2001:db8:0:0:0:0:0:1", "full <ip>"},
            {"host studio-01.local up", "host <host> up"},
            {"version 1.2.0 and config.toml", "version 1.2.0 and config.toml"},
            {"box Stage-Left and stage-left", "box <host> and stage-left"},
            {"UTF-8 and SHA-256 and x86-64", "UTF-8 and SHA-256 and x86-64"},
            {"already <media>.mp4 <path> <uri>", "already <media>.mp4 <path> <uri>"},
            // Stack frames and type names are neither hosts nor addresses.
            {"  12: libglib-2.0.so.0+0x5498e", "  12: libglib-2.0.so.0+0x5498e"},
            {"libgstvideo-1.0.so.0 and libLLVM-15.so.1",
             "libgstvideo-1.0.so.0 and libLLVM-15.so.1"},
            {"std::default_delete<vantrel::media::Cafe>::operator()+0x1a",
             "std::default_delete<vantrel::media::Cafe>::operator()+0x1a"},
            {"a host Stage-Left.so.lib", "a host <host>"},
            {"", ""},
        },
        redact_sensitive_references);
}

TEST(Redaction, MachineNamesOnTheirBoundaries) {
    // A short name is still the user's, replaced where it is a whole word.
    ExportSecrets secrets{"/home/al", {"al"}, {"mixbox"}};
    // The host matches in either case and takes its .lan suffix along. The letters al inside also
    // and always are not a whole word, so they stay.
    EXPECT_EQ(scrub_for_export("User al on MIXBOX.lan; also always", secrets),
              "User <user> on <host>; also always");
    ExportSecrets longer{"/home/alice", {"alice"}, {"mixbox"}};
    EXPECT_EQ(scrub_for_export("alice ran it; alicex and malice stay; ALICE too", longer),
              "<user> ran it; alicex and malice stay; <user> too");
    // The tail -2 goes with the name, so no fragment of the longer name remains.
    EXPECT_EQ(scrub_for_export("mixbox-2 is another; mixbox is ours", longer),
              "<host> is another; <host> is ours");
    // The home folder inside text that the path passes left alone, in either separator style.
    EXPECT_EQ(scrub_for_export("home=\\home\\alice\\x", longer), "home=~\\x");
    // The home is replaced also where it begins a longer name, so no part of it is left.
    EXPECT_EQ(scrub_for_export("home=\\HOME\\al_2\\x", secrets), "home=~_2\\x");
    // Matches are taken from left to right: Xa goes first, then the xa after the blank, which
    // leaves a- -.
    EXPECT_EQ(replace_case_insensitive("aXa xa", "xA", "-"), "a- -");
    // An empty needle changes nothing, although a plain find would report it at every position.
    EXPECT_EQ(replace_case_insensitive("abc", "", "-"), "abc");
    // The name variant asks for whole words, so bobby keeps its first three letters.
    EXPECT_EQ(replace_name_case_insensitive("bob bobby Bob", "bob", "<user>"),
              "<user> bobby <user>");
}

// Clears the variables that name the host or the user for one test and puts
// them back.
class NoNamesInEnv {
  public:
    // An unset variable is saved as nullopt, apart from one set to an empty string, so the
    // destructor can restore either state exactly.
    NoNamesInEnv() {
        for (const char* n : NAMES) {
            const char* v = ::getenv(n);
            // The value is copied before unsetenv, because the pointer from getenv refers to the
            // environment itself.
            saved_.push_back(v ? std::optional<std::string>(v) : std::nullopt);
            ::unsetenv(n);
        }
    }
    ~NoNamesInEnv() {
        // Entry i belongs to NAMES[i], since the constructor pushes one entry per name in the same
        // order.
        for (size_t i = 0; i < saved_.size(); ++i) {
            if (saved_[i])
                ::setenv(NAMES[i], saved_[i]->c_str(), 1);
            else
                ::unsetenv(NAMES[i]);
        }
    }

  private:
    static constexpr const char* NAMES[] = {"COMPUTERNAME", "HOSTNAME", "USER", "USERNAME",
                                            "LOGNAME"};
    std::vector<std::optional<std::string>> saved_;
};

bool holds(const std::vector<std::string>& names, std::string_view name) {
    return std::find(names.begin(), names.end(), name) != names.end();
}

TEST(Redaction, HostNamesFromTheFileTheEnvironmentAndTheKernel) {
    // Keeps the real names out of the results, and also undoes the HOSTNAME values set further
    // down.
    NoNamesInEnv env;
    base::test_support::TempDir dir;
    // Longer than the short-string buffer, so the name read lives on the heap.
    const std::string host = "stage-left-projection-07";
    struct FileCase {
        const char* what;
        std::optional<std::string> content;
        // Whether from_env is expected to take the host name from this content.
        bool read;
    };
    const FileCase cases[] = {
        {"a name and a newline", " " + host + "\r\n", true},
        {"only blanks", " \t\n", false},
        {"not UTF-8", "stage\xff\xfe-left-projection", false},
        {"no file", std::nullopt, false},
    };
    for (const auto& c : cases) {
        const auto file = dir / "hostname";
        // Each case starts without the previous one's file; the last case relies on this to have
        // none.
        std::filesystem::remove(file);
        // The temporary stream closes at the end of this statement, so the bytes are on file
        // before from_env reads them.
        if (c.content) std::ofstream(file, std::ios::binary) << *c.content;
        const ExportSecrets secrets = ExportSecrets::from_env(file);
        EXPECT_EQ(holds(secrets.host_names, host), c.read) << c.what;
        // Holds for names from every source, so it also applies to the cases where the file gives
        // none.
        for (const auto& name : secrets.host_names) {
            EXPECT_FALSE(name.empty()) << c.what;
            EXPECT_EQ(name.find_first_of(" \t\r\n"), std::string::npos) << c.what;
        }
        if (c.read) {
            EXPECT_EQ(scrub_for_export("dropped frames on " + host + ".lan", secrets),
                      "dropped frames on <host>")
                << c.what;
        }
    }
    // An empty HOSTNAME counts as none; an exported dotted name brings its
    // first label, and the file still counts beside it.
    std::ofstream(dir / "hostname", std::ios::binary) << host;
    ::setenv("HOSTNAME", "", 1);
    EXPECT_TRUE(holds(ExportSecrets::from_env(dir / "hostname").host_names, host));
    ::setenv("HOSTNAME", "mixbox.stage.example", 1);
    const auto exported = ExportSecrets::from_env(dir / "hostname");
    EXPECT_TRUE(holds(exported.host_names, "mixbox.stage.example"));
    EXPECT_TRUE(holds(exported.host_names, "mixbox"));
    EXPECT_TRUE(holds(exported.host_names, host));
    // The dotted name has to go as a whole: replacing mixbox first would leave .stage.example
    // behind.
    EXPECT_EQ(scrub_for_export("mixbox.stage.example is mixbox", exported), "<host> is <host>");

    // With nothing exported and no file, the kernel's name is still known.
    ::unsetenv("HOSTNAME");
    std::filesystem::remove(dir / "hostname");
    // Zeroed, with one byte held back from gethostname, so the name stays terminated even if it is
    // cut short.
    char kernel[256] = {};
    ASSERT_EQ(::gethostname(kernel, sizeof kernel - 1), 0);
    const auto bare = ExportSecrets::from_env(dir / "hostname");
    EXPECT_TRUE(holds(bare.host_names, kernel)) << kernel;
    EXPECT_EQ(scrub_for_export(std::string("frames on ") + kernel, bare), "frames on <host>");
}

TEST(Redaction, UserNamesFromTheEnvironmentAndTheUserDatabase) {
    NoNamesInEnv env;
    base::test_support::TempDir dir;
    const auto* me = ::getpwuid(::geteuid());
    // An account can run without an entry, as in some containers, and then there is no login to
    // compare.
    if (!me) GTEST_SKIP() << "the user has no entry in the user database";
    // Copied at once, because a later getpwuid call may overwrite the record it returned.
    const std::string login = me->pw_name;
    // Nothing exported: the user database still names the user.
    EXPECT_TRUE(holds(ExportSecrets::from_env(dir / "hostname").user_names, login));
    ::setenv("LOGNAME", "ada", 1);
    ::setenv("USER", "", 1);
    // LOGNAME adds to the login from the user database and does not replace it; the empty USER
    // adds no name.
    const auto secrets = ExportSecrets::from_env(dir / "hostname");
    EXPECT_TRUE(holds(secrets.user_names, "ada"));
    EXPECT_TRUE(holds(secrets.user_names, login));
    EXPECT_FALSE(holds(secrets.user_names, ""));
    EXPECT_EQ(scrub_for_export("ada saved", secrets), "<user> saved");
}

TEST(Redaction, Pieces) {
    // The last media name decides, and its extension comes back in lower case.
    EXPECT_EQ(media_extension_hint("a.mp4 and b.PNG"), "png");
    EXPECT_EQ(media_extension_hint("a.mpeg"), "mpeg");
    EXPECT_EQ(media_extension_hint("a.mp"), std::nullopt);
    // The extension must end with the word, so mp4x is not read as mp4.
    EXPECT_EQ(media_extension_hint("clip.mp4x"), std::nullopt);
    EXPECT_TRUE(path_root_candidate_at("x /a", 2));
    // This slash belongs to the :// of an address; the one in ab/c below follows a letter and so
    // starts no rooted path.
    EXPECT_FALSE(path_root_candidate_at("x://a", 2));
    EXPECT_FALSE(path_root_candidate_at("ab/c", 2));
    EXPECT_TRUE(path_root_candidate_at("=/a", 1));
    EXPECT_TRUE(ipv6_literal_candidate("fe80::1ce3"));
    // Too short to be told from ordinary text, which is why ::1 also stays in the table above.
    // Without a double colon all eight groups are needed, so seven fail.
    EXPECT_FALSE(ipv6_literal_candidate("::1"));
    EXPECT_FALSE(ipv6_literal_candidate("1:2:3:4:5:6:7"));
    EXPECT_TRUE(ipv6_literal_candidate("1:2:3:4:5:6:7:8"));
    std::string s = "/a b/c d";
    // The blank at 2 is crossed because a slash follows at 4; the one at 6 has none after it, so
    // the path is /a b/c and end is exclusive.
    auto r = rooted_path_at(s, s, 0);
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(r->end, 6u);  // the last component ends at its first blank
}

}  // namespace
}  // namespace vantrel::core::diagnostics
