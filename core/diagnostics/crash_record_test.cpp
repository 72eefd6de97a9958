#include "core/diagnostics/crash_record.h"

#include <gtest/gtest.h>

#include "core/diagnostics/testing/record_fixture.h"

namespace vantrel::core::diagnostics {
namespace {

using base::test_support::read_file;
using base::test_support::TempDir;
using testing::names_in;
using testing::put_file;
using testing::sample_record;

TEST(RecordNames, SequenceNumbersOfEachState) {
    struct Case {
        const char* name;
        const char* suffix;
        std::optional<uint64_t> seq;
    } cases[] = {
        {"crash-7.json", "json", 7},
        {"crash-007.json", "json", 7},
        {"crash-+7.json", "json", 7},
        {"crash-18446744073709551615.pending", "pending", UINT64_MAX},
        {"crash-18446744073709551616.json", "json", std::nullopt},
        {"crash-.json", "json", std::nullopt},
        {"crash-+.json", "json", std::nullopt},
        {"crash--7.json", "json", std::nullopt},
        {"crash-++7.json", "json", std::nullopt},
        {"crash-7.JSON", "json", std::nullopt},
        {"Crash-7.json", "json", std::nullopt},
        {"crash-7.json.tmp-42-1700000000", "json", std::nullopt},
        {"crash-7 .json", "json", std::nullopt},
        {"crash-7.claimed", "json", std::nullopt},
        {"crash-7.uploading", "uploading", 7},
    };
    for (const auto& c : cases)
        EXPECT_EQ(parse_record_seq_with_extension(c.name, c.suffix), c.seq) << c.name;
}

TEST(RecordNames, QuarantineIdentities) {
    struct Case {
        const char* name;
        std::optional<QuarantinedRecordIdentity> id;
    } cases[] = {
        {"crash-7.failed", QuarantinedRecordIdentity{7, 0}},
        {"crash-7-q3.failed", QuarantinedRecordIdentity{7, 3}},
        {"crash-7-q0.failed", QuarantinedRecordIdentity{7, 0}},
        {"crash-7-q+03.failed", QuarantinedRecordIdentity{7, 3}},
        {"crash-7-q4294967295.failed", QuarantinedRecordIdentity{7, UINT32_MAX}},
        {"crash-7-q4294967296.failed", std::nullopt},
        {"crash-7-q.failed", std::nullopt},
        {"crash-7-q-1.failed", std::nullopt},
        {"crash-7-q1-q2.failed", std::nullopt},
        {"crash-q1.failed", std::nullopt},
        {"crash-7.Failed", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(parse_quarantined_record_identity(c.name), c.id) << c.name;
    EXPECT_EQ(parse_record_seq_any("crash-9-q2.failed"), 9u);
    EXPECT_EQ(parse_record_seq_any("crash-41.pending"), 41u);
    EXPECT_EQ(parse_record_seq_any("crash-report.txt"), std::nullopt);
}

TEST(RecordFormat, PrettyLayoutInFieldOrder) {
    CrashRecord r = sample_record(42, "say \"hi\"");
    r.gpu = GpuInfo{"llvmpipe", "Vulkan", "Cpu", "llvmpipe", "Mesa 22.3.6", 65541, 0};
    EXPECT_EQ(crash_record_to_json(r),
              "{\n"
              "  \"schema\": 2,\n"
              "  \"seq\": 42,\n"
              "  \"kind\": \"panic\",\n"
              "  \"app_version\": \"1.2.0\",\n"
              "  \"git_hash\": \"abcdef012\",\n"
              "  \"os\": \"linux x86_64\",\n"
              "  \"os_version\": \"Debian GNU/Linux 12 (bookworm)\",\n"
              "  \"gpu\": {\n"
              "    \"name\": \"llvmpipe\",\n"
              "    \"backend\": \"Vulkan\",\n"
              "    \"device_type\": \"Cpu\",\n"
              "    \"driver\": \"llvmpipe\",\n"
              "    \"driver_info\": \"Mesa 22.3.6\",\n"
              "    \"vendor\": 65541,\n"
              "    \"device\": 0\n"
              "  },\n"
              "  \"captured_unix_ms\": 1795274277042,\n"
              "  \"summary\": \"say \\\"hi\\\"\",\n"
              "  \"detail\": \"   0: frame\\n   1: caller\"\n"
              "}");
    r.gpu.reset();
    r.kind = CrashKind::RunFailure;
    std::string text = crash_record_to_json(r);
    EXPECT_NE(text.find("\"gpu\": null,"), std::string::npos);
    EXPECT_NE(text.find("\"kind\": \"run_failure\""), std::string::npos);
    ASSERT_TRUE(parse_crash_record(text).has_value());
    EXPECT_EQ(*parse_crash_record(text), r);
}

TEST(RecordFormat, SummaryThatIsNotUtf8IsWrittenReadable) {
    CrashRecord r = sample_record(1, "bad \xff byte");
    auto back = parse_crash_record(crash_record_to_json(r));
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(back->summary, "bad \xEF\xBF\xBD byte");
}

TEST(RecordFormat, ReaderAcceptsAndRefuses) {
    const std::string base =
        R"("schema":2,"seq":5,"app_version":"1.2.0","git_hash":"abcdef012","os":"linux x86_64","captured_unix_ms":9,"summary":"s","detail":"d")";
    struct Case {
        std::string json;
        bool readable;
    } cases[] = {
        {"{" + base + R"(,"kind":"panic"})", true},
        {"{" + base + R"(,"kind":"panic","gpu":null,"os_version":"x"})", true},
        {"{" + base + R"(,"kind":"run_failure","future":[1,2]})" + "\n\t ", true},
        {R"({"detail":"d","kind":"panic","summary":"s","schema":99,"seq":5,"app_version":"1.2.0","git_hash":"h","os":"o","captured_unix_ms":9})",
         true},
        {"{" + base + R"(,"kind":"crash"})", false},
        {"{" + base + R"(,"kind":"panic","summary":"again"})", false},
        {"{" + base + R"(,"kind":"panic"} x)", false},
        {"{" + base + R"(,"kind":"panic","gpu":{"name":"n"}})", false},
        {"{" + base + R"(,"kind":"panic","gpu":"n"})", false},
        {R"({"schema":2,"seq":5,"kind":"panic","app_version":"1.2.0","git_hash":"h","os":"o","captured_unix_ms":9,"summary":"s"})",
         false},
        {R"({"schema":-1,"seq":5,"kind":"panic","app_version":"1","git_hash":"h","os":"o","captured_unix_ms":9,"summary":"s","detail":"d"})",
         false},
        {R"({"schema":4294967296,"seq":5,"kind":"panic","app_version":"1","git_hash":"h","os":"o","captured_unix_ms":9,"summary":"s","detail":"d"})",
         false},
        {R"({"schema":2,"seq":18446744073709551616,"kind":"panic","app_version":"1","git_hash":"h","os":"o","captured_unix_ms":9,"summary":"s","detail":"d"})",
         false},
        {R"({"schema":2,"seq":5.0,"kind":"panic","app_version":"1","git_hash":"h","os":"o","captured_unix_ms":9,"summary":"s","detail":"d"})",
         false},
        {"[]", false},
        {"", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(parse_crash_record(c.json).has_value(), c.readable) << c.json;
    auto r = parse_crash_record("{" + base + R"(,"kind":"panic"})");
    EXPECT_EQ(r->os_version, "");
    EXPECT_FALSE(r->gpu.has_value());
}

TEST(RecordWrite, NewNameIsPrivateAndNeverReplaced) {
    TempDir dir;
    CrashRecord r = sample_record(3);
    auto written = write_record(dir.path(), r);
    ASSERT_TRUE(written.has_value()) << written.error().text;
    EXPECT_EQ(*written, dir / "crash-3.json");
    EXPECT_EQ(testing::mode_of(*written), 0600u);
    EXPECT_EQ(read_file(*written), crash_record_to_json(r));

    // The same bytes already in place: the record is there, so the write is done.
    EXPECT_TRUE(write_record(dir.path(), r).has_value());

    CrashRecord other = sample_record(3, "another fault");
    auto clash = write_record(dir.path(), other);
    ASSERT_FALSE(clash.has_value());
    EXPECT_TRUE(clash.error().already_exists());
    EXPECT_EQ(read_file(dir / "crash-3.json"), crash_record_to_json(r));
    EXPECT_EQ(names_in(dir.path()), std::set<std::string>{"crash-3.json"});
}

TEST(RecordListing, OneStateInAnyOrderAndErrors) {
    TempDir dir;
    for (const char* n :
         {"crash-1.json", "crash-2.pending", "crash-03.pending", "crash-4-q1.failed",
          "crash-5.failed", "notes.txt", "crash-6.pending.tmp-1-2"})
        put_file(dir / n, "x");
    auto pending = record_seq_path_files_strict(dir.path(), "pending");
    ASSERT_TRUE(pending.has_value());
    std::sort(pending->begin(), pending->end());
    ASSERT_EQ(pending->size(), 2u);
    EXPECT_EQ((*pending)[0], std::make_pair(uint64_t{2}, dir / "crash-2.pending"));
    EXPECT_EQ((*pending)[1], std::make_pair(uint64_t{3}, dir / "crash-03.pending"));
    auto failed = record_seq_path_files_strict(dir.path(), "failed");
    ASSERT_TRUE(failed.has_value());
    EXPECT_EQ(failed->size(), 2u);
    EXPECT_FALSE(record_seq_path_files_strict(dir / "missing", "json").has_value());
}

TEST(RecordQuarantine, NextFreeCollisionNumber) {
    TempDir dir;
    put_file(dir / "crash-5.pending", "unreadable");
    put_file(dir / "crash-5.failed", "a");
    put_file(dir / "crash-5-q1.failed", "b");
    auto moved = quarantine_record_no_replace(dir / "crash-5.pending");
    ASSERT_TRUE(moved.has_value()) << moved.error().text;
    EXPECT_EQ(*moved, dir / "crash-5-q2.failed");
    EXPECT_EQ(read_file(*moved), "unreadable");
    EXPECT_EQ(read_file(dir / "crash-5.failed"), "a");
}

TEST(RecordQuarantine, RefusalsAndExhaustion) {
    TempDir dir;
    struct Case {
        std::filesystem::path path;
        const char* text;
    } cases[] = {
        {dir / "notes.txt", "unrecognized crash record file name"},
        {"crash-5.pending", "crash record path has no parent"},
        {dir / "crash-\xff.json", "crash record path has no UTF-8 file name"},
    };
    for (const auto& c : cases) {
        auto q = quarantine_record_no_replace(c.path);
        ASSERT_FALSE(q.has_value());
        EXPECT_EQ(q.error().text, c.text);
    }
    put_file(dir / "crash-8.json", "x");
    put_file(dir / "crash-8-q4294967295.failed", "taken");
    auto q = detail::quarantine_record_from(dir / "crash-8.json", UINT32_MAX);
    ASSERT_FALSE(q.has_value());
    EXPECT_EQ(q.error().text, "crash quarantine collision space exhausted");
    EXPECT_TRUE(std::filesystem::exists(dir / "crash-8.json"));
}

}  // namespace
}  // namespace vantrel::core::diagnostics
