/*
 * Runs both readers over a table of file system objects made in a temporary folder, with a cap of
 * 64 bytes. Each row makes its object and gives either the text expected back or the kind and
 * message of the refusal. The head reader gets the same path with a limit of 8 and is checked
 * against the same row.
 */
#include "base/capped_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <functional>
#include <optional>

#include "base/testing/temp_dir.h"

namespace vantrel::base {
namespace {

namespace fs = std::filesystem;
using Kind = CappedReadError::Kind;

// Every kind of thing a state file's name may hold: none of them may block,
// grow the process, or be read past the cap.
TEST(CappedFile, ReadsRegularFilesWithinTheCapAndRefusesTheRest) {
    test_support::TempDir dir;
    constexpr uint64_t CAP = 64;
    struct Case {
        const char* name;
        std::function<void(const fs::path&)> make;
        // When this is set the read must succeed, and kind and message go unused.
        std::optional<std::string> text;  // read whole
        Kind kind = Kind::Io;             // else refused as
        std::string message = {};
    };
    const Case cases[] = {
        {"at the cap", [](const fs::path& p) { std::ofstream(p) << std::string(CAP, 'a'); },
         std::string(CAP, 'a')},
        {"empty", [](const fs::path& p) { std::ofstream{p}; }, std::string()},
        {"one byte over", [](const fs::path& p) { std::ofstream(p) << std::string(CAP + 1, 'a'); },
         std::nullopt, Kind::TooLarge, "too large: 65 bytes (maximum 64)"},
        {"huge and sparse",
         [](const fs::path& p) {
             std::ofstream{p};
             // 1 << 40 is the 1099511627776 of the message. The size alone must bring the refusal,
             // before a buffer is made for it.
             fs::resize_file(p, uint64_t{1} << 40);
         },
         std::nullopt, Kind::TooLarge, "too large: 1099511627776 bytes (maximum 64)"},
        {"named pipe", [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); },
         std::nullopt, Kind::NotRegular, "not a regular file (a named pipe)"},
        {"link to the zero device", [](const fs::path& p) { fs::create_symlink("/dev/zero", p); },
         std::nullopt, Kind::NotRegular, "not a regular file (a device)"},
        {"folder", [](const fs::path& p) { fs::create_directory(p); }, std::nullopt,
         Kind::NotRegular, "Is a directory (os error 21)"},
        {"missing", [](const fs::path&) {}, std::nullopt, Kind::Missing,
         "No such file or directory (os error 2)"},
        {"dangling link", [&](const fs::path& p) { fs::create_symlink(dir / "nowhere", p); },
         std::nullopt, Kind::Missing, "No such file or directory (os error 2)"},
        {"below a file", [&](const fs::path& p) { std::ofstream{p}; }, std::nullopt, Kind::Io,
         "Not a directory (os error 20)"},
    };
    for (const auto& c : cases) {
        const fs::path path = dir / c.name;
        // An ASSERT inside a maker leaves only that lambda, so the loop still goes on to read the
        // path.
        c.make(path);
        // The object here is a plain file and the path read lies beneath it, which fails with
        // ENOTDIR: Io, not Missing.
        const fs::path read_at = std::string(c.name) == "below a file" ? path / "x" : path;
        auto read = read_capped_file(read_at, CAP);
        // A header reader refuses the same things and cuts what is longer.
        auto head = read_capped_file_head(read_at, 8);
        if (c.text) {
            ASSERT_TRUE(read) << c.name << ": " << read.error().text(CAP);
            EXPECT_EQ(*read, *c.text) << c.name;
            ASSERT_TRUE(head) << c.name;
            // Eight letters for the row at the cap; for the empty file substr(0, 8) is valid and
            // gives an empty text.
            EXPECT_EQ(*head, c.text->substr(0, 8)) << c.name;
            continue;
        }
        ASSERT_FALSE(read) << c.name;
        EXPECT_EQ(read.error().kind, c.kind) << c.name;
        EXPECT_EQ(read.error().text(CAP), c.message) << c.name;
        // Too long is no failure for the head reader, so the oversized rows expect no refusal from
        // it.
        if (c.kind != Kind::TooLarge) {
            ASSERT_FALSE(head) << c.name;
            EXPECT_EQ(head.error().kind, c.kind) << c.name;
        }
    }
}

}  // namespace
}  // namespace vantrel::base
