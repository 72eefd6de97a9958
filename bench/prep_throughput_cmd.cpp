// One preparation in a process of its own, as the window-less prepare command
// runs it (every core claimed, the same job code: lease, staging, encode,
// source check, receipt, publish), for whole-process comparisons against
// FFmpeg's HAP encoders on the same source:
//
//   prep_throughput SOURCE PRESET OUTPUT     (PRESET: hap-q, hap, hap-alpha, hap-r)
//
// e.g. beside `ffmpeg -i SOURCE -c:v hap -format hap_q OUT.mov`, both timed
// in turn with /usr/bin/time -v over several rounds; the output replaces an
// earlier one of the same name.
#include <cstdio>
#include <filesystem>
#include <string>

#include "base/media_prep_preset.h"
#include "media/prep/hap_r.h"
#include "media/prep/job.h"

int main(int argc, char** argv) {
    using namespace vantrel::media::prep;
    if (argc != 4) {
        std::fprintf(stderr, "usage: prep_throughput SOURCE PRESET OUTPUT\n");
        return 2;
    }
    const auto preset = vantrel::base::parse_media_prep_preset(argv[2]);
    if (!preset) {
        std::fprintf(stderr, "unknown preset %s\n", argv[2]);
        return 2;
    }
    hap_r::claim_every_core_for_encoding();
    MediaPrepJob job{std::filesystem::absolute(argv[1]), std::filesystem::absolute(argv[3]), true,
                     *preset};
    CancelToken cancel;
    auto receipt = run_media_prep_job(job, cancel, ProgressCallback{});
    if (!receipt) {
        std::fprintf(stderr, "%s\n", receipt.error().to_string().c_str());
        return 1;
    }
    return 0;
}
