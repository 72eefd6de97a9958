// Replays the fuzz target's seeds, every prefix of a few of them, and the saved
// findings under testdata/fuzz (hex text, one input per file), through the
// same checks as the fuzzer. The sanitizer build of the fuzzer catches
// over-reads; here a crash or an abort fails the suite.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "media/video/hap/fuzz/hap_fuzz_input.h"
#include "media/video/hap/fuzz/hap_fuzz_seeds.h"

namespace vantrel::media::video::hap {
namespace {

std::vector<uint8_t> from_hex(const std::string& text) {
    std::vector<uint8_t> out;
    int nibble = -1;
    for (char c : text) {
        int v = std::isdigit(c) ? c - '0' : (c >= 'a' && c <= 'f') ? c - 'a' + 10 : -1;
        if (v < 0) continue;
        if (nibble < 0) {
            nibble = v;
        } else {
            out.push_back(uint8_t(nibble << 4 | v));
            nibble = -1;
        }
    }
    return out;
}

TEST(HapFuzzCorpus, SeedsPrefixesAndFindingsReplay) {
    auto pool = *HapChunkDecodePool::create(2);
    HapDecodeServices services{std::make_shared<HapFrameBufferPool>(), pool.get()};
    auto seeds = fuzz::seed_inputs();
    ASSERT_GT(seeds.size(), 50u);
    for (const auto& seed : seeds) fuzz::run_one_input(seed.data(), seed.size(), services);
    for (size_t i = 0; i < seeds.size(); i += 7) {
        for (size_t n = 0; n <= seeds[i].size(); ++n)
            fuzz::run_one_input(seeds[i].data(), n, services);
    }
    const std::filesystem::path dir =
        std::filesystem::path(VANTREL_SOURCE_DIR) / "media/video/hap/testdata/fuzz";
    size_t findings = 0;
    if (std::filesystem::exists(dir)) {
        for (const auto& entry : std::filesystem::directory_iterator(dir)) {
            std::ifstream in(entry.path());
            std::string text((std::istreambuf_iterator<char>(in)), {});
            auto bytes = from_hex(text);
            fuzz::run_one_input(bytes.data(), bytes.size(), services);
            ++findings;
        }
    }
    SUCCEED() << findings << " saved findings replayed";
}

}  // namespace
}  // namespace vantrel::media::video::hap
