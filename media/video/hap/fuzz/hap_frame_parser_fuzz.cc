// libFuzzer target for the HAP frame parser and the BC7/BC6H block decoders.
// With VANTREL_HAP_FUZZ_SEEDS=<dir> set it first writes its seed inputs there.
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>

#include "base/log.h"
#include "media/video/hap/fuzz/hap_fuzz_input.h"
#include "media/video/hap/fuzz/hap_fuzz_seeds.h"

using namespace vantrel::media::video::hap;

namespace {

class QuietSink : public vantrel::base::log::Sink {
  public:
    bool enabled(vantrel::base::log::Level, std::string_view) const override { return false; }
    void write(vantrel::base::log::Level, std::string_view, std::string_view) override {}
};

HapDecodeServices* services;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    static QuietSink sink;
    vantrel::base::log::install(&sink);
    // A pool of two threads, so both the inline and the parallel chunk paths run.
    static auto pool = *HapChunkDecodePool::create(2);
    static HapDecodeServices s{std::make_shared<HapFrameBufferPool>(), pool.get()};
    services = &s;
    if (const char* dir = std::getenv("VANTREL_HAP_FUZZ_SEEDS")) {
        int i = 0;
        for (const auto& seed : fuzz::seed_inputs()) {
            std::ofstream out(std::string(dir) + "/seed-" + std::to_string(i++), std::ios::binary);
            out.write(reinterpret_cast<const char*>(seed.data()), std::streamsize(seed.size()));
        }
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::run_one_input(data, size, *services);
    return 0;
}
