/*
 * Exercises template files at two levels: the envelope parser and serializer on strings held in
 * memory, and `Preset` load and save on real files in a folder made for the running test. Refusals
 * are compared by their full outer message and, where the text alone is ambiguous, by the root
 * cause, so rewording an error fails here. The save tests look at the bytes on disk afterwards,
 * because a failed save has to leave the previous file untouched.
 */
#include "core/preset/template_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <fstream>
#include <limits>
#include <sstream>

namespace vantrel::core::preset {
namespace {

namespace fs = std::filesystem;

// The process id and the test name in the folder's path keep test programs that run side by side
// out of each other's files.
class PresetFileTest : public ::testing::Test {
  protected:
    void SetUp() override {
        dir_ = fs::temp_directory_path() /
               ("vantrel-preset-" + std::to_string(::getpid()) + "-" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // A folder left by an earlier process that had the same id would upset the test that
        // counts directory entries, so the folder starts out empty.
        fs::remove_all(dir_);
        fs::create_directories(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }

    fs::path write(const std::string& name, const std::string& bytes) {
        fs::path p = dir_ / name;
        // The unnamed stream is destroyed at the end of this statement, which flushes and closes
        // the file before its path is handed back.
        std::ofstream(p, std::ios::binary) << bytes;
        return p;
    }
    static std::string read(const fs::path& p) {
        std::ifstream in(p, std::ios::binary);
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }
    fs::path dir_;
};

// Gives the error of a text that must be refused. If the text loads after all, the expectation
// records it and a placeholder error comes back, so the caller can still ask for a message.
base::Error load_error(const std::string& text) {
    auto r = parse_supported_preset_file(text);
    EXPECT_FALSE(r.has_value()) << text;
    return r ? base::Error("loaded") : r.error();
}

TEST(PresetEnvelope, RefusedEnvelopesGiveTheirMessages) {
    struct Case {
        std::string text;
        std::string message;
    };
    // The rows follow the stages of reading: text that is not exactly one JSON value, an envelope
    // without a version, a document that is absent or of the wrong type, then an unsupported
    // version. The values 3.0, true and "3.0" are not integers, so the version reader yields the
    // smallest signed 64-bit value, which is the number seen in those messages.
    const Case cases[] = {
        {R"({"version":3,"preset":{}} x)", "failed to parse preset JSON"},
        {"\xef\xbb\xbf{\"version\":3,\"preset\":{}}", "failed to parse preset JSON"},
        {R"({"version":3,"preset":{},})", "failed to parse preset JSON"},
        {R"({"version":3,/*c*/"preset":{}})", "failed to parse preset JSON"},
        {R"({"version":3,"preset":{)", "failed to parse preset JSON"},
        {"", "failed to parse preset JSON"},
        {std::string(R"({"version":3,"preset":{}})") + '\0' + "garbage",
         "failed to parse preset JSON"},
        {"[3,{}]", "preset file is missing its version field"},
        {R"({"preset":{}})", "preset file is missing its version field"},
        {"{}", "preset file is missing its version field"},
        {R"({"version":3})", "failed to parse versioned preset file"},
        {R"({"version":3,"preset":5})", "failed to parse versioned preset file"},
        {R"({"version":3.0,"preset":{}})",
         "unsupported preset version -9223372036854775808 (supported 2..=3)"},
        {R"({"version":true,"preset":{}})",
         "unsupported preset version -9223372036854775808 (supported 2..=3)"},
        {R"({"version":"3.0","preset":{}})",
         "unsupported preset version -9223372036854775808 (supported 2..=3)"},
        {R"({"version":1,"preset":{}})", "unsupported preset version 1 (supported 2..=3)"},
        {R"({"version":4,"preset":{}})", "unsupported preset version 4 (supported 2..=3)"},
        // The document is read before the version is checked.
        {R"({"version":4,"preset":"x"})", "failed to parse versioned preset file"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(load_error(c.text).message(), c.message) << c.text;
    }
    // A missing document and one of the wrong type share the outer message; the root cause is what
    // tells them apart.
    EXPECT_EQ(load_error(R"({"version":3})").root_cause(), "missing field `preset`");
    EXPECT_NE(load_error(R"({"version":3,"preset":{} x})").root_cause().find("line 1"),
              std::string::npos);
}

TEST(PresetEnvelope, AcceptedEnvelopes) {
    // Covers both supported versions, a document given as an array, trailing whitespace, versions
    // written as strings with or without a sign, and unknown members. In the last text the later
    // of two versions counts: 9 alone would be refused, but the 3 after it is accepted.
    for (const char* text :
         {R"({"version":3,"preset":{}})", "{\"version\":2,\"preset\":[]} \t\r\n ",
          R"({"version":"3","preset":{}})", R"({"version":"+3","preset":{}})",
          R"({"extra":[1,2],"version":3,"preset":{},"more":null})",
          R"({"version":9,"version":3,"preset":{"bpm":90,"bpm":140}})"}) {
        auto r = parse_supported_preset_file(text);
        ASSERT_TRUE(r.has_value()) << text << ": " << r.error().alternate();
    }
    auto dup = parse_supported_preset_file(R"({"version":3,"preset":{"bpm":90,"bpm":140}})");
    EXPECT_EQ(dup->bpm, 140.0f);
    // An empty array and an empty object both leave each member missing, so both give the default
    // document.
    EXPECT_EQ(*parse_supported_preset_file(R"({"version":3,"preset":[]})"), PresetWireV2{});
    EXPECT_EQ(*parse_supported_preset_file(R"({"version":3,"preset":{}})"), PresetWireV2{});
}

TEST(PresetEnvelope, NestingLimit) {
    // For a depth of 127 this writes 125 opening brackets, and the two enclosing objects bring the
    // total to 127.
    auto nested = [](size_t depth) {
        // The envelope and the document object take two levels.
        std::string inner(depth - 2, '[');
        inner += std::string(depth - 2, ']');
        return R"({"version":3,"preset":{"x":)" + inner + "}}";
    };
    // 127 levels is the deepest input accepted, and 128 the first one refused.
    EXPECT_TRUE(parse_supported_preset_file(nested(127)).has_value());
    auto deep = parse_supported_preset_file(nested(128));
    ASSERT_FALSE(deep.has_value());
    EXPECT_EQ(deep.error().message(), "failed to parse preset JSON");
    EXPECT_NE(deep.error().root_cause().find("column"), std::string::npos);
    // Far deeper input is refused the same way, without exhausting the stack.
    EXPECT_FALSE(parse_supported_preset_file(std::string(1'000'000, '[')).has_value());
}

TEST(PresetEnvelope, WrittenFileFormAndNumbers) {
    PresetWireV2 wire;
    wire.bpm = 120.0f;
    // Neither 0.1 nor 1e-7 has an exact binary form. Written through a double they would show
    // extra digits, such as 0.10000000149; the checks below require the short text that still
    // reads back as the same float.
    wire.crossfader = 0.1f;
    wire.output_blur = 1e-7f;
    // JSON has no spelling for NaN, so this field covers the null that is written in its place.
    wire.output_bloom = std::numeric_limits<float>::quiet_NaN();
    auto bytes = serialize_current_preset_file(wire);
    ASSERT_TRUE(bytes.has_value());
    EXPECT_TRUE(
        bytes->starts_with("{\n  \"version\": 3,\n  \"preset\": {\n    \"crossfader\": 0.1,\n"));
    // The text ends at the closing brace, with no newline after it.
    EXPECT_EQ(bytes->back(), '}');
    // A whole number keeps its ".0", so it stays a floating-point number in the file.
    EXPECT_NE(bytes->find("\"bpm\": 120.0,"), std::string::npos);
    EXPECT_NE(bytes->find("\"output_blur\": 1e-7,"), std::string::npos);
    EXPECT_NE(bytes->find("\"output_bloom\": null,"), std::string::npos);
    EXPECT_NE(bytes->find("\"clip_bank\": [],"), std::string::npos);
    auto back = parse_supported_preset_file(*bytes);
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(back->output_bloom, 0.0f);  // null reads as the field's fallback
    EXPECT_EQ(back->output_blur, 1e-7f);
}

TEST_F(PresetFileTest, SizeLimitIsCheckedBeforeReading) {
    std::string body = R"({"version":3,"preset":{}})";
    // Spaces after the value are valid JSON, so padding the 25-byte body with 16777191 of them
    // reaches the limit exactly without changing what is parsed.
    std::string exact = body + std::string(MAX_PRESET_FILE_BYTES - body.size(), ' ');
    auto at_limit = write("limit.json", exact);
    EXPECT_TRUE(Preset::load(at_limit).has_value());
    // One more space is still valid JSON, which leaves the size as the sole reason for the
    // refusal.
    auto over = write("over.json", exact + " ");
    auto r = Preset::load(over);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().message(), "preset file too large: 16777217 bytes (maximum 16777216)");
    EXPECT_EQ(r.error().root_cause(), "in preset file " + over.string());
}

TEST_F(PresetFileTest, LoadErrorsNameTheFile) {
    auto missing = Preset::load(dir_ / "missing.json");
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(missing.error().message(),
              "failed to read preset metadata: " + (dir_ / "missing.json").string());
    // The system error code has to survive the context that is wrapped around it.
    EXPECT_EQ(missing.error().os_error(), ENOENT);

    // The byte 0xE9 opens a three-byte sequence in UTF-8, but a quote follows it. The text is
    // refused as unreadable, before it counts as a JSON error.
    auto bad_utf8 =
        write("latin1.json", "{\"version\":3,\"preset\":{\"clip_scene_names\":[\"caf\xe9\"]}}");
    auto r = Preset::load(bad_utf8);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().message(), "failed to read preset: " + bad_utf8.string());

    auto truncated =
        write("truncated.json", R"({"version":3,"preset":{"layers":[{"video_path":"a.mp4")");
    auto t = Preset::load(truncated);
    ASSERT_FALSE(t.has_value());
    EXPECT_EQ(t.error().message(), "failed to parse preset JSON");
    EXPECT_EQ(t.error().root_cause(), "in preset file " + truncated.string());
    // A refused load leaves the file's bytes as they were.
    EXPECT_EQ(read(truncated), R"({"version":3,"preset":{"layers":[{"video_path":"a.mp4")");

    // A folder's metadata reads; its content does not.
    auto folder = Preset::load(dir_);
    ASSERT_FALSE(folder.has_value());
    EXPECT_EQ(folder.error().message(), "failed to read preset: " + dir_.string());
    EXPECT_EQ(folder.error().os_error(), EISDIR);

    // A pipe or a device in the template's place is refused, never waited on or read.
    ASSERT_EQ(::mkfifo((dir_ / "pipe.json").c_str(), 0600), 0);
    // A link is enough to put a device under this name, and reading that device would never come
    // to an end.
    fs::create_symlink("/dev/zero", dir_ / "zero.json");
    for (const char* name : {"pipe.json", "zero.json"}) {
        auto refused = Preset::load(dir_ / name);
        ASSERT_FALSE(refused.has_value()) << name;
        EXPECT_EQ(refused.error().message(), "failed to read preset: " + (dir_ / name).string());
        // `rfind` with position 0 is a prefix test. The rest of the text names the kind of file,
        // which differs between the pipe and the device.
        EXPECT_EQ(refused.error().chain().at(1).rfind("not a regular file (a ", 0), 0u)
            << refused.error().alternate();
    }
}

TEST_F(PresetFileTest, SaveLoadRoundTripAndVersionTwoSavesAsThree) {
    auto v2 =
        write("v2.json", R"({"version":2,"preset":{"bpm":"140","clip_scene_names":["Intro"]}})");
    auto loaded = Preset::load(v2);
    ASSERT_TRUE(loaded.has_value());
    EXPECT_EQ(loaded->wire().bpm, 140.0f);
    ASSERT_TRUE(loaded->save(v2).has_value());
    std::string first = read(v2);
    EXPECT_TRUE(first.starts_with("{\n  \"version\": 3,"));
    auto again = Preset::load(v2);
    ASSERT_TRUE(again.has_value());
    EXPECT_EQ(*again, *loaded);
    // Saving what was just loaded must give the same bytes again, so repeated saves do not make a
    // file drift.
    ASSERT_TRUE(again->save(v2).has_value());
    EXPECT_EQ(read(v2), first);

    auto snapshot = loaded->snapshot_json();
    ASSERT_TRUE(snapshot.has_value());
    EXPECT_EQ((*snapshot)["version"], 3);
    EXPECT_EQ((*snapshot)["preset"]["bpm"], 140.0);
    // The ordered value tree keeps insertion order, so the version comes first here just as it
    // does in the file.
    EXPECT_EQ(snapshot->begin().key(), "version");
}

TEST_F(PresetFileTest, SaveReplacesASymlinkAndKeepsItsTarget) {
    auto target = write("target.json", "old");
    fs::create_symlink(target, dir_ / "link.json");
    // The save replaces the name itself. Writing through the link would have changed
    // `target.json`.
    ASSERT_TRUE(Preset(PresetWireV2{}).save(dir_ / "link.json").has_value());
    EXPECT_FALSE(fs::is_symlink(dir_ / "link.json"));
    EXPECT_TRUE(fs::is_regular_file(dir_ / "link.json"));
    EXPECT_EQ(read(target), "old");
}

TEST_F(PresetFileTest, FailedSavesLeaveTheOldFile) {
    auto target = write("show.json", "old");
    PresetWireV2 wire;
    // The byte 0xFF cannot occur in UTF-8, so this path has no JSON form and the save fails with
    // the old content still in place.
    wire.clip_bank.push_back(fs::path("clip\xff.mp4"));
    auto r = Preset(wire).save(target);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().message(), "path contains invalid UTF-8 characters");
    EXPECT_EQ(read(target), "old");

    // A save does not create a missing parent folder; it reports the failure.
    auto no_dir = Preset(PresetWireV2{}).save(dir_ / "absent" / "show.json");
    ASSERT_FALSE(no_dir.has_value());
    EXPECT_EQ(no_dir.error().message(),
              "failed to atomically write preset to " + (dir_ / "absent" / "show.json").string());
    // Counted after both failed saves, when `show.json` must be the sole entry.
    size_t entries = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator(dir_)) ++entries;
    EXPECT_EQ(entries, 1u);  // no temporary left behind
}

}  // namespace
}  // namespace vantrel::core::preset
