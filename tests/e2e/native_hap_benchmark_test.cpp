// The native-HAP benchmark in the real program: four layers play a HAP, a
// HAP Q, a HAP Alpha and a HAP R file of a fixture manifest, the four decode
// workers start and stop one five-second epoch together, the run is attested,
// and at exit its hashed log closes with the count and digest of its metric
// lines.

#include <gtest/gtest.h>
#include <sodium/crypto_hash_sha256.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "base/testing/temp_dir.h"
#include "run_program.h"
#include "show_harness.h"

namespace vantrel::e2e {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The two paths are built from `dir`, so it must stay declared before them: members are
// initialised in declaration order. The files exist only once make() has returned true, and
// `clips` then holds them in the manifest's order.
struct Fixtures {
    base::test_support::TempDir dir{"vantrel-hap-benchmark"};
    std::vector<fs::path> clips;
    fs::path manifest = dir / "fixtures.json";
    fs::path show = dir / "show.json";

    // ffmpeg's HAP encoder for three variants; the program's own for HAP R.
    bool make() {
        // The encoder's format name also names the file, so "hap_q" gives hap_q.mov. Any failing
        // command ends make() before the manifest or the show is written.
        for (const char* format : {"hap", "hap_q", "hap_alpha"}) {
            const fs::path out = dir / (std::string(format) + ".mov");
            const std::string cmd =
                "ffmpeg -hide_banner -loglevel error -y -f lavfi -i "
                "testsrc2=size=320x180:rate=30:duration=4 -c:v hap -format " +
                std::string(format) + " '" + out.string() + "'";
            if (std::system(cmd.c_str()) != 0) return false;
            clips.push_back(out);
        }
        // HAP R takes two steps: ffmpeg writes an H.264 source, then the program's own prepare
        // command turns it into prepared/src.hapr.mov under `dir`. The clip is listed only after
        // prepare reports status 0, as the fourth and last.
        const std::string src = (dir / "src.mp4").string();
        const std::string cmd =
            "ffmpeg -hide_banner -loglevel error -y -f lavfi -i "
            "testsrc2=size=320x180:rate=30:duration=4 -pix_fmt yuv420p -c:v libx264 '" +
            src + "'";
        if (std::system(cmd.c_str()) != 0) return false;
        if (run_vantrel({"prepare", "--preset", "hap-r", "src.mp4"}, {}, dir.path().string())
                .status != 0)
            return false;
        clips.push_back(dir / "prepared" / "src.hapr.mov");
        std::ofstream m(manifest);
        m << R"({"files":[)";
        for (size_t i = 0; i < clips.size(); ++i)
            m << (i ? "," : "") << R"({"path":")" << clips[i].string() << R"("})";
        m << "]}";
        // The layers play them in another order than the manifest's.
        std::ofstream t(show);
        t << R"({"version":3,"preset":{"layers":[)";
        // Counting down from the last clip reverses the order: with four clips, i = 0 takes index
        // 3 (HAP R) and i = 3 takes index 0 (plain HAP).
        for (size_t i = 0; i < clips.size(); ++i)
            t << (i ? "," : "") << R"({"video_path":")" << clips[clips.size() - 1 - i].string()
              << R"("})";
        t << "]}}";
        // Both streams are flushed and closed as they go out of scope here, so the program started
        // afterwards reads complete files.
        return true;
    }
};

// Each returned line starts at the prefix, so whatever the logger wrote before it is cut off, and
// getline has already dropped the newline. Callers end the prefix with a space so that a longer
// word with the same beginning does not match.
std::vector<std::string> lines_with(const std::string& log, const std::string& prefix) {
    std::vector<std::string> out;
    std::istringstream in(log);
    for (std::string line; std::getline(in, line);) {
        const auto at = line.find(prefix);
        if (at != std::string::npos) out.push_back(line.substr(at));
    }
    return out;
}

// Hashes every line followed by one newline, the last line included, in the order given. Changing
// the separator or leaving out the final newline would give another digest than the one the log
// closes with.
std::string sha256_of_lines(const std::vector<std::string>& lines) {
    crypto_hash_sha256_state sha;
    crypto_hash_sha256_init(&sha);
    for (const auto& l : lines) {
        crypto_hash_sha256_update(&sha, reinterpret_cast<const unsigned char*>(l.data()), l.size());
        crypto_hash_sha256_update(&sha, reinterpret_cast<const unsigned char*>("\n"), 1);
    }
    unsigned char digest[crypto_hash_sha256_BYTES];
    crypto_hash_sha256_final(&sha, digest);
    std::string hex;
    // Two hex digits and the terminating null; %02x keeps the leading zero, so byte 10 becomes
    // "0a" and the result always has 64 characters.
    char buf[3];
    for (unsigned char b : digest) {
        std::snprintf(buf, sizeof buf, "%02x", b);
        hex += buf;
    }
    return hex;
}

TEST(NativeHapBenchmark, FourWorkersMeasureOneEpochAndTheLogIsSealedWithItsDigest) {
    Fixtures f;
    ASSERT_TRUE(f.make());
    ShowRun run({"--perf-log", "--perf-interval", "1000", "--native-hap-benchmark-seconds", "5",
                 "--native-hap-benchmark-fixtures", f.manifest.string(), "--template",
                 f.show.string(), "--play"});
    ASSERT_TRUE(run.started()) << "no private display";
    const std::string control = run.control_window();
    ASSERT_FALSE(control.empty()) << run.log();
    // Readiness, the two-second arm delay, the epoch and the stop.
    ASSERT_TRUE(run.wait_for_log("native_hap_benchmark_attestation", 120s)) << run.log();
    run.key(control, "ctrl+q");
    // The log is copied only after the program has ended, because its closing line is written at
    // exit. An earlier copy would lack it.
    ASSERT_EQ(run.wait_exit(60s), std::optional(0)) << run.log();
    const std::string log = run.log();

    const auto window = lines_with(log, "native_hap_benchmark_window ");
    ASSERT_EQ(window.size(), 1u) << log;
    std::smatch m;
    // The whole line must match, so extra fields fail too. The five seconds asked for appear as
    // 5000000000 ns, and the captured run id ties all later records to this run.
    ASSERT_TRUE(std::regex_match(window[0], m,
                                 std::regex("native_hap_benchmark_window run_id=([0-9a-f]{32}) "
                                            "start_unix_ns=[0-9]+ duration_ns=5000000000 "
                                            "mode=logged")))
        << window[0];
    const std::string run_id = m[1];
    const auto attestation = lines_with(log, "native_hap_benchmark_attestation ");
    ASSERT_EQ(attestation.size(), 1u);
    // A mask of 15 is binary 1111, one bit for each of the four workers. A single worker missing
    // from a stage would change that mask and fail the comparison.
    EXPECT_EQ(attestation[0], "native_hap_benchmark_attestation run_id=" + run_id +
                                  " duration_ms=5000 source_mask=15 ready_mask=15 armed_mask=15 "
                                  "started_mask=15 stopped_mask=15 worker_flush_mask=15 "
                                  "observer_flush_mask=15 complete=true");

    const auto metrics = lines_with(log, "native_hap_metric ");
    ASSERT_FALSE(metrics.empty());
    std::string joined;
    for (size_t i = 0; i < metrics.size(); ++i) {
        // Sequence numbers start at 1 while the index starts at 0, so metrics[0] must carry seq=1.
        // A lost, repeated or reordered record breaks the match from that point on.
        EXPECT_TRUE(metrics[i].starts_with("native_hap_metric run_id=" + run_id +
                                           " seq=" + std::to_string(i + 1) + " key="))
            << metrics[i];
        joined += metrics[i] + "\n";
    }
    // The space after "count=1" matters: without it a count of 10 would match as well.
    for (const char* key :
         {"native_hap.benchmark.configured", "native_hap.benchmark.all_ready",
          "native_hap.benchmark.epoch_started", "native_hap.benchmark.stop_triggered",
          "native_hap.benchmark.completed", "native_hap.benchmark.slot.4.start_lag",
          "native_hap.benchmark.slot.1.observer_flush_acknowledged"})
        EXPECT_NE(joined.find(std::string("key=") + key + " count=1 "), std::string::npos) << key;
    EXPECT_EQ(joined.find("native_hap.benchmark.invalid"), std::string::npos) << joined;
    // Every worker decoded frames inside the epoch.
    for (int slot = 1; slot <= 4; ++slot) {
        // The dots are escaped to match literally, and the slot number is followed by one, so each
        // slot finds only its own record. The search runs over `joined`, which must stay unchanged
        // while `c` is read, since the match points into it.
        const std::regex re("key=runtime_sync\\.native_hap\\.slot\\." + std::to_string(slot) +
                            "\\.unique_frame count=([0-9]+) ");
        std::smatch c;
        ASSERT_TRUE(std::regex_search(joined, c, re)) << "slot " << slot << "\n" << joined;
        // Five seconds at 30 frames a second is 150 frames; 10 is a low floor that shows decoding
        // went on without measuring its speed.
        EXPECT_GE(std::stoull(c[1]), 10u) << "slot " << slot;
    }

    const auto end = lines_with(log, "native_hap_benchmark_log_end ");
    ASSERT_EQ(end.size(), 1u) << log;
    // The count and digest are worked out again from the metric lines found in the log, so a line
    // dropped, altered or moved after hashing shows up here.
    EXPECT_EQ(end[0], "native_hap_benchmark_log_end run_id=" + run_id +
                          " records=" + std::to_string(metrics.size()) +
                          " sha256=" + sha256_of_lines(metrics) + " mode=logged");
}

}  // namespace
}  // namespace vantrel::e2e
