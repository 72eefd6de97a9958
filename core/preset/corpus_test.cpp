// Replays the fuzz target's seed corpus through the reader: files named bad-*
// must be refused with an error naming the file, every other file must load,
// and what loads must write and read back to a stable text.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <fstream>
#include <sstream>

#include "core/preset/template_file.h"

namespace vantrel::core::preset {
namespace {

namespace fs = std::filesystem;

std::vector<fs::path> corpus_files() {
    std::vector<fs::path> files;
    for (const auto& e :
         fs::directory_iterator(fs::path(VANTREL_SOURCE_DIR) / "core/preset/testdata/corpus")) {
        if (e.is_regular_file()) files.push_back(e.path());
    }
    std::sort(files.begin(), files.end());
    return files;
}

std::string bytes_of(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

TEST(TemplateCorpus, EveryFileReadsOrIsRefusedByName) {
    auto files = corpus_files();
    ASSERT_GE(files.size(), 10u);
    for (const auto& file : files) {
        SCOPED_TRACE(file.filename().string());
        std::string before = bytes_of(file);
        auto loaded = Preset::load(file);
        bool bad = file.filename().string().starts_with("bad-");
        if (bad) {
            ASSERT_FALSE(loaded.has_value());
            EXPECT_FALSE(loaded.error().message().empty());
            EXPECT_NE(loaded.error().alternate().find(file.string()), std::string::npos);
        } else {
            ASSERT_TRUE(loaded.has_value()) << loaded.error().alternate();
            auto first = serialize_current_preset_file(loaded->wire());
            ASSERT_TRUE(first.has_value());
            auto reread = parse_supported_preset_file(*first);
            ASSERT_TRUE(reread.has_value()) << reread.error().alternate();
            auto second = serialize_current_preset_file(*reread);
            ASSERT_TRUE(second.has_value());
            auto third = parse_supported_preset_file(*second);
            ASSERT_TRUE(third.has_value());
            EXPECT_EQ(*serialize_current_preset_file(*third), *second);
        }
        EXPECT_EQ(bytes_of(file), before);  // reading never touches the file
    }
}

}  // namespace
}  // namespace vantrel::core::preset
