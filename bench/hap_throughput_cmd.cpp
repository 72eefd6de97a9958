// HAP decode throughput over HAP, HAP Q and HAP Alpha files (ffmpeg's encoder,
// Snappy chunks) at 1080p and 4K, every measurement of a clip run once per round
// in a rotating order, medians over the rounds:
//   native       open, demux, parse and Snappy to texture data, teardown (our path,
//                with the packets waiting begun while the oldest one's chunks
//                decode, as deep as the sample thread goes);
//   parse        parse and Snappy of packets already in memory, overlapped alike;
//   snappy x1    libsnappy alone on the same chunks, one thread;
//   snappy xN    libsnappy alone on the same chunks, spread over as many threads
//                as decode a frame natively: the chunk pool's and the caller,
//                which claims chunks beside them (no per-frame synchronisation:
//                the upper bound);
//   stream copy  copying the same texture bytes from buffers far larger than the
//                caches, the limit from main memory;
//   ffmpeg       `ffmpeg -c:v hap -i FILE -f null -` as a whole process, which
//                also turns every texture into RGBA pixels on the CPU (we upload
//                the compressed texture instead), on its own default of one
//                thread per core (ours decode on the pool and the caller); its
//                start-up share is printed;
//   vs ffmpeg    native over ffmpeg, the median of each round's ratio (the two
//                medians' quotient would set runs of different rounds against
//                each other). --table runs only this table.
// Then the chunk-parallel gain: the same 4K HAP Q picture with 1 and 4 chunks,
// once for each kind of picture (see `Content`): natively (whole runs, and
// "playing": after the first frame, without the open and close that every run
// pays once), demuxed only (pipeline and packet hand-over, no parse) and parsed
// from memory (overlapped, and "joined": each frame finished before the next
// is begun), with the native path's mean wait for the next packet (the part
// of demux and hand-over that the parse did not hide), per-thread CPU time and
// run-queue wait, and libsnappy alone on 1 and 4 threads as the ceiling the
// machine's cores and memory allow. --gain runs only that; --play plays one
// file natively and prints its frame count, for a profiler to watch.
// Last, the capacity: how many 1080p and 4K HAP Q streams (8 chunks) decode and
// stage at 30 fps at once (decode and staging only: nothing is uploaded,
// composited or presented, so it is printed beside the deck's four layers), each on a thread of its
// own paced as a layer's sample thread is, all staging into one ring of 16 slots (the share of
// planes it took is printed). One late frame on a shared machine is noise, so every count is tried
// several times (--trials N, default 3) and fits when most trials keep within a late-frame budget;
// the first count that does not fit is reported with what ran out (cores, main memory, or neither).
// --capacity runs only that.
// --staging sets the two ways a parsed frame reaches the staging ring against
// each other, on packets already in memory and a ring over plain memory whose
// slots come back at once: copied whole after the parse (each chunk decoded
// into a pooled buffer, then the frame read back from main memory into its
// slot), or written into the slot chunk by chunk as each is decoded, while the
// decoded bytes are still in the decoding core's cache (the sample thread's
// path). Frames per second and CPU time of the process per frame, HAP Q at
// 1080p and 4K, 1 and 8 chunks, in one interleaved run.
// --ratio sets our whole path against libsnappy alone on the same chunks, in
// one interleaved run: HAP Q at 1080p and 4K with 1 chunk (libsnappy on one
// thread) and 8 chunks (libsnappy on 8 threads), with the CPU time of the
// process per frame for each side. libsnappy alone opens no file: the whole
// native run pays the pipeline's open, preroll and teardown once, which at a
// few hundred frames is a share of the run no playing clip pays per frame, so
// the ratio is also given "playing" (the native rate from the first frame's
// end to the last's, against the same libsnappy run), the like-for-like one.
// A 1-chunk frame of 1 MiB or more decodes on the chunk pool while the caller
// begins the next, so native runs several frames at once there and its ratio to
// one libsnappy thread passes 1: the CPU ratio is then the measure of how
// much each frame costs against libsnappy alone. "parsed" is the parse of the
// same packets already in memory (overlapped as the sample thread does) over
// libsnappy: what the native ratio would be without the demuxer and the
// packets' hand-over, and "demuxed" the pipeline alone (packets pulled, none
// parsed) over libsnappy: the most frames a second the packet path delivers,
// so the three ratios split the gap between the pipeline and the chunk pool.
//
// --depth two keeps every stream at two frames in flight, as the sample thread
// did before its depth adapted, for a comparison of whole runs.
//
//   hap_throughput [--rounds N] [--trials N] [--depth two]
//                  [--table | --gain | --capacity | --ratio | --staging] | --play FILE

#include <gst/app/gstappsink.h>
#include <gst/gst.h>
#include <snappy.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <latch>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "bench/bench_stats.h"
#include "bench/thread_times.h"
#include "core/app/deck_model.h"
#include "media/gpu/hap_staging.h"
#include "media/video/hap/hap_chunk_pool.h"
#include "media/video/hap/hap_container.h"
#include "media/video/hap/hap_gst.h"
#include "media/video/hap/hap_packet.h"
#include "media/video/hap/hap_test_files.h"
#include "media/video/hap/native_hap_frame_depth.h"
#include "media/video/hap_format.h"

namespace hap = vantrel::media::video::hap;
using vantrel::media::video::SharedBytes;

namespace {

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

using vantrel::bench::median;

// What a clip's pictures are made of. Snappy's speed depends on it far more
// than on the picture size, so the gain is reported for both.
struct Content {
    const char* name;
    const char* what;
    const char* filters;  // after the source, or empty
};
const Content SYNTHETIC{
    "testsrc2",
    "ffmpeg's testsrc2: flat colour areas and sharp edges. Snappy turns it into long "
    "copies, so decompressing it is close to a memory copy and bound by memory bandwidth",
    ""};
const Content DETAIL{
    "grain",
    "testsrc2 under fine per-frame grain (noise=alls=3:allf=t), like camera footage: few "
    "long matches, so Snappy is bound by its own work, not by memory",
    ",noise=alls=3:allf=t"};

struct Shape {
    const char* format;
    int width, height, frames, chunks;
    const Content* content = &SYNTHETIC;
};

struct Clip {
    Shape shape;
    std::string path;
    std::vector<SharedBytes> packets;
    std::optional<hap::HapStreamInfo> info;
    std::vector<hap::HapChunkDecodeTask> chunks;  // every frame's, in order
    std::vector<size_t> chunk_frame;              // the frame each chunk belongs to
    size_t texture_bytes = 0;                     // one frame's
    size_t compressed_bytes = 0;                  // all chunks' of every frame
};

std::string name_of(const Shape& s) {
    return fmt::format("{}{} {}x{} {}ch", s.format, s.content == &SYNTHETIC ? "" : "+grain",
                       s.width, s.height, s.chunks);
}

// Compressed bytes over texture bytes.
double compression_ratio(const Clip& c) {
    const double texture =
        static_cast<double>(c.texture_bytes) * static_cast<double>(c.packets.size());
    return texture > 0 ? static_cast<double>(c.compressed_bytes) / texture : 0;
}

// Seconds the last play_through spent waiting for packets after the first
// (the demux and hand-over that did not overlap the parse).
double g_pull_wait = 0;
// And the frames after the first over the span from the first frame's end to
// the last one's: the rate once playing, without the open, preroll and close
// that every run pays once.
double g_steady_fps = 0;

// Whether the frames in flight follow the sample thread's rule or stay at two
// (`--depth two`, the rule before it adapted), for a comparison of the two.
bool g_adaptive_depth = true;

// The frames a stream may have begun now, by the sample thread's rule over
// the process's chunk pool and `ring`, or two.
size_t depth_now(size_t planes, const vantrel::media::gpu::HapStagingService* ring = nullptr) {
    if (!g_adaptive_depth) return hap::NATIVE_HAP_BASE_DEPTH;
    return std::min(hap::NATIVE_HAP_MAX_DEPTH,
                    hap::native_hap_frame_depth(hap::native_hap_depth_room(
                        hap::HapChunkDecodePool::global(), ring, planes)));
}

// Frames begun and not yet finished, oldest first, in storage that is reused.
template <class Pending>
struct InFlight {
    Pending slots[hap::NATIVE_HAP_MAX_DEPTH];
    size_t oldest = 0;
    size_t count = 0;
    Pending& at(size_t i) { return slots[(oldest + i) % hap::NATIVE_HAP_MAX_DEPTH]; }
    Pending& free_slot() { return at(count); }
    Pending* second() { return count > 1 ? &at(1) : nullptr; }
    // Another may be begun beside these: the oldest and the newest decode on the pool.
    bool may_grow(size_t planes, const vantrel::media::gpu::HapStagingService* ring = nullptr) {
        return count > 0 && count < depth_now(planes, ring) && at(0).decoding_on_pool() &&
               at(count - 1).decoding_on_pool();
    }
    void pop() {
        oldest = (oldest + 1) % hap::NATIVE_HAP_MAX_DEPTH;
        --count;
    }
};

// Pulls and parses every packet of the file (only pulls when `parse` is false)
// as the sample worker does: while the oldest packet's chunks decode on the
// pool, the packets waiting are pulled and begun, as many as the depth allows.
// The frame count, or -1.
int play_through(const std::string& path, Clip* keep = nullptr, bool parse = true) {
    auto pipeline = hap::open_hap_packet_pipeline(path);
    if (!pipeline) return -1;
    GstAppSink* appsink = GST_APP_SINK(pipeline->appsink());
    gst_element_set_state(pipeline->pipeline(), GST_STATE_PLAYING);
    std::optional<hap::GstreamerHapSampleParser> parser;
    InFlight<hap::PendingHapSample> flight;
    size_t planes = 1;
    int frames = 0;
    g_pull_wait = 0;
    g_steady_fps = 0;
    Clock::time_point first_done{};
    // Takes a pulled sample (and releases it); false when the stream is unusable.
    auto take = [&](GstSample* sample, hap::PendingHapSample& slot) {
        if (!parser) {
            auto created = hap::GstreamerHapSampleParser::create(gst_sample_get_caps(sample));
            if (!created) {
                gst_sample_unref(sample);
                return false;
            }
            parser.emplace(std::move(*created));
            if (keep) keep->info = parser->info();
        }
        if (keep) {
            GstMapInfo map;
            GstBuffer* buf = gst_sample_get_buffer(sample);
            if (buf && gst_buffer_map(buf, &map, GST_MAP_READ)) {
                keep->packets.push_back(SharedBytes::copy_of({map.data, map.size}));
                gst_buffer_unmap(buf, &map);
            }
        }
        if (parse) parser->begin(slot, sample);
        gst_sample_unref(sample);
        return true;
    };
    for (;;) {
        if (flight.count == 0) {
            const auto pull_start = Clock::now();
            GstSample* sample = gst_app_sink_try_pull_sample(appsink, 10 * GST_SECOND);
            if (!sample) break;
            if (frames > 0) g_pull_wait += seconds_since(pull_start);
            if (!take(sample, flight.free_slot())) return -1;
            flight.count = 1;
        }
        while (flight.may_grow(planes)) {
            GstSample* ahead = gst_app_sink_try_pull_sample(appsink, 0);
            if (!ahead) break;
            if (!take(ahead, flight.free_slot())) return -1;
            ++flight.count;
        }
        if (parse) {
            auto frame = parser->finish(flight.at(0), flight.second());
            if (!frame) return -1;
            planes = frame->payload.planes.size();
            if (keep && keep->texture_bytes == 0) {
                for (const auto& p : frame->payload.planes) keep->texture_bytes += p.bytes.size();
            }
        }
        flight.pop();
        if (++frames == 1) {
            first_done = Clock::now();
        } else {
            g_steady_fps = (frames - 1) / seconds_since(first_done);
        }
    }
    pipeline->teardown("bench");
    return frames;
}

// The Snappy chunks of a single-texture packet, as the parser plans them.
bool collect_chunks(Clip& c) {
    for (size_t f = 0; f < c.packets.size(); ++f) {
        auto span = c.packets[f].span();
        auto header = hap::parse_section_header(span, 0);
        if (!header) return false;
        auto range = hap::checked_payload_range(span.size(), 0, *header);
        if (!range) return false;
        auto payload = span.subspan(range->start, range->end - range->start);
        const uint8_t storage = header->type >> 4;
        if (storage == hap::HAP_STORAGE_SNAPPY) {
            auto len = hap::snappy_uncompressed_len(payload);
            if (!len) return false;
            c.chunks.push_back(
                {payload, static_cast<uint32_t>(payload.size()), *len, hap::HAP_CHUNK_SNAPPY});
            c.chunk_frame.push_back(f);
            c.compressed_bytes += payload.size();
        } else if (storage == hap::HAP_STORAGE_COMPLEX) {
            auto ins = hap::parse_decode_instructions(payload);
            if (!ins) return false;
            auto planned = hap::plan_chunk_decode(payload, *ins, c.texture_bytes);
            if (!planned) return false;
            for (auto& t : *planned) {
                c.chunks.push_back(t);
                c.chunk_frame.push_back(f);
                c.compressed_bytes += t.compressed_size;
            }
        } else {
            return false;
        }
    }
    return true;
}

double run_native(const Clip& c, double* pull_wait_ms = nullptr, double* steady_fps = nullptr) {
    auto start = Clock::now();
    int frames = play_through(c.path);
    double s = seconds_since(start);
    if (pull_wait_ms && frames > 1) *pull_wait_ms = 1000 * g_pull_wait / (frames - 1);
    if (steady_fps) *steady_fps = g_steady_fps;
    return frames == c.shape.frames ? frames / s : -1;
}

double run_demux(const Clip& c) {
    auto start = Clock::now();
    int frames = play_through(c.path, nullptr, false);
    double s = seconds_since(start);
    return frames == c.shape.frames ? frames / s : -1;
}

// Parses packets already in memory: `overlap` begins the packets after the
// current one while its chunks decode, as the sample worker does; without it
// each frame is finished before the next is begun (a per-frame join).
double run_parse(const Clip& c, bool overlap = true) {
    hap::HapStreamParser parser(*c.info);
    auto start = Clock::now();
    if (!overlap) {
        for (const auto& packet : c.packets) {
            if (!parser.frame(packet, {})) return -1;
        }
        return c.packets.size() / seconds_since(start);
    }
    InFlight<hap::PendingHapFrame> flight;
    size_t planes = 1;
    const size_t n = c.packets.size();
    size_t begun = 0;
    for (size_t i = 0; i < n; ++i) {
        if (flight.count == 0) {
            parser.begin(flight.free_slot(), c.packets[begun++], {});
            flight.count = 1;
        }
        while (begun < n && flight.may_grow(planes)) {
            parser.begin(flight.free_slot(), c.packets[begun++], {});
            ++flight.count;
        }
        auto frame = parser.finish(flight.at(0), flight.second());
        if (!frame) return -1;
        planes = frame->payload.planes.size();
        flight.pop();
    }
    return n / seconds_since(start);
}

// libsnappy over the clip's chunks on `threads` threads, each taking every
// `threads`-th chunk and writing it at its place in a frame-sized buffer, as a
// decode does: buffers of one chunk's size would stay in each core's cache and
// make four chunks look faster than any frame can be written. The threads
// share one frame buffer when each always takes the same chunks of a frame,
// else each has its own, so no two write the same bytes at once.
double run_snappy(const Clip& c, size_t threads) {
    std::vector<size_t> at(c.chunks.size());
    size_t frame_len = 0;
    size_t per_frame = 0;
    for (size_t i = 0, off = 0; i < c.chunks.size(); ++i) {
        if (i > 0 && c.chunk_frame[i] != c.chunk_frame[i - 1]) off = 0;
        at[i] = off;
        off += c.chunks[i].uncompressed_len;
        frame_len = std::max(frame_len, off);
        if (c.chunk_frame[i] == c.chunk_frame.front()) ++per_frame;
    }
    const bool shared = per_frame % threads == 0;
    std::vector<std::vector<char>> out(shared ? 1 : threads, std::vector<char>(frame_len));
    std::atomic<bool> ok{true};
    auto work = [&](size_t k) {
        for (size_t i = k; i < c.chunks.size(); i += threads) {
            const auto& t = c.chunks[i];
            if (!snappy::RawUncompress(reinterpret_cast<const char*>(t.compressed.data()),
                                       t.compressed.size(), out[shared ? 0 : k].data() + at[i])) {
                ok = false;
            }
        }
    };
    auto start = Clock::now();
    std::vector<std::thread> pool;
    for (size_t k = 1; k < threads; ++k) pool.emplace_back(work, k);
    work(0);
    for (auto& t : pool) t.join();
    double s = seconds_since(start);
    return ok ? c.packets.size() / s : -1;
}

// A frame's texture bytes copied from a ring of 512 MiB, so every read comes
// from main memory.
double run_stream_copy(const Clip& c) {
    static std::vector<uint8_t> ring(512u << 20, 0x5A);
    static std::vector<uint8_t> dst(64u << 20);
    const size_t len = c.texture_bytes;
    if (len == 0 || len > dst.size()) return -1;
    const size_t slots = ring.size() / len;
    auto start = Clock::now();
    for (int f = 0; f < c.shape.frames; ++f) {
        std::memcpy(dst.data(), ring.data() + (static_cast<size_t>(f) % slots) * len, len);
        asm volatile("" : : "r"(dst.data()) : "memory");
    }
    return c.shape.frames / seconds_since(start);
}

double run_process(const std::string& cmd) {
    auto start = Clock::now();
    int rc = std::system(cmd.c_str());
    double s = seconds_since(start);
    return rc == 0 ? s : -1;
}

// The chunk-parallel gain on the twins, each measurement run once per round in
// a rotating order: the whole path, the demux and packet hand-over alone, and
// the parse of packets already in memory.
void report_gain(const Clip& one, const Clip& four, int rounds) {
    std::printf("\n%s: %s; compressed to %.3f (1 chunk) and %.3f (4 chunks) of the texture bytes\n",
                one.shape.content->name, one.shape.content->what, compression_ratio(one),
                compression_ratio(four));
    // Per frame of the native runs: the wait for the next packet, the CPU time
    // of all the process's threads, the voluntary context switches (every sleep
    // of the caller, a pool thread or a streaming thread) and the page faults.
    // These hold on a loaded machine, where the frame rates follow the scheduler.
    std::vector<double> waits[2], cpu[2], sleeps[2], faults[2];
    // Per frame, from the scheduler: the CPU time of the calling thread and of
    // each pool thread (busiest first), and the time they sat runnable waiting
    // for a CPU. Four chunks spread over four cores show as the caller and
    // three pool threads each near a quarter of the 1-chunk caller's time.
    std::vector<double> caller_cpu[2], runnable[2];
    // And of each frame's parallel run: its whole span, and the wait until the
    // first thread began its work.
    std::vector<double> run_wall[2], run_wait[2];
    std::vector<std::vector<double>> pool_cpu[2];
    std::vector<double> steady[2];
    const int self_tid = static_cast<int>(gettid());
    auto native = [&](const Clip& c, int t) {
        double wait = 0;
        rusage before{}, after{};
        const auto threads_before = vantrel::bench::thread_times();
        (void)hap::take_thread_hap_chunk_timings();
        getrusage(RUSAGE_SELF, &before);
        double steady_fps = 0;
        double fps = run_native(c, &wait, &steady_fps);
        getrusage(RUSAGE_SELF, &after);
        steady[t].push_back(steady_fps);
        const hap::HapChunkTimings runs = hap::take_thread_hap_chunk_timings();
        const double per_run = runs.count ? 1.0 / static_cast<double>(runs.count) : 0.0;
        run_wall[t].push_back(runs.wall_total.as_secs_f64() * 1000 * per_run);
        run_wait[t].push_back(runs.wait_total.as_secs_f64() * 1000 * per_run);
        const auto threads =
            vantrel::bench::thread_times_since(threads_before, vantrel::bench::thread_times());
        auto secs = [](const timeval& tv) { return tv.tv_sec + tv.tv_usec / 1e6; };
        const double frames = c.shape.frames;
        waits[t].push_back(wait);
        cpu[t].push_back(1000 *
                         (secs(after.ru_utime) + secs(after.ru_stime) - secs(before.ru_utime) -
                          secs(before.ru_stime)) /
                         frames);
        sleeps[t].push_back(static_cast<double>(after.ru_nvcsw - before.ru_nvcsw) / frames);
        faults[t].push_back(static_cast<double>(after.ru_minflt - before.ru_minflt) / frames);
        std::vector<double> pool;
        double queued = 0;
        for (const auto& [tid, tt] : threads) {
            const bool is_pool = tt.name.rfind("hap-chunk-dec", 0) == 0;
            if (tid != self_tid && !is_pool) continue;
            queued += tt.wait_ns / 1e6 / frames;
            if (is_pool) {
                pool.push_back(tt.run_ns / 1e6 / frames);
            } else {
                caller_cpu[t].push_back(tt.run_ns / 1e6 / frames);
            }
        }
        std::sort(pool.rbegin(), pool.rend());
        pool_cpu[t].push_back(std::move(pool));
        runnable[t].push_back(queued);
        return fps;
    };
    const std::vector<std::function<double()>> runs{
        [&] { return native(one, 0); },
        [&] { return native(four, 1); },
        [&] { return run_demux(one); },
        [&] { return run_demux(four); },
        [&] { return run_parse(one); },
        [&] { return run_parse(four); },
        // The ceiling the machine allows: libsnappy alone, no per-frame join,
        // the 1-chunk file on one thread and the 4-chunk one on four.
        [&] { return run_snappy(one, 1); },
        [&] { return run_snappy(four, 4); },
        [&] { return run_parse(one, false); },
        [&] { return run_parse(four, false); },
    };
    // And of every run, the CPU time of the whole process (spinning included)
    // per frame: what each way of decoding costs, whatever the scheduler did.
    std::vector<std::vector<double>> fps(runs.size()), run_cpu(runs.size());
    std::vector<double> ratio, steady_ratio;
    auto process_cpu_ms = [] {
        rusage u{};
        getrusage(RUSAGE_SELF, &u);
        return 1000.0 * (u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
               (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1000.0;
    };
    for (int r = 0; r < rounds; ++r) {
        std::vector<double> got(runs.size());
        for (size_t k = 0; k < runs.size(); ++k) {
            size_t m = (k + static_cast<size_t>(r)) % runs.size();
            const double cpu_before = process_cpu_ms();
            got[m] = runs[m]();
            run_cpu[m].push_back((process_cpu_ms() - cpu_before) /
                                 (m % 2 ? four : one).shape.frames);
            fps[m].push_back(got[m]);
        }
        ratio.push_back(got[1] / got[0]);
        steady_ratio.push_back(steady[1].back() / steady[0].back());
    }
    // "joined": the parse from memory finishing each frame before the next
    // begins, what decoding strictly one frame at a time gives.
    std::printf("%-26s %9s %9s %9s %9s %9s %9s   native per frame: %s\n", "clip, frames per second",
                "native", "playing", "demux", "parse", "joined", "snappy",
                "pull wait ms, cpu ms, sleeps, faults");
    for (size_t t = 0; t < 2; ++t) {
        std::printf("%-26s %9.1f %9.1f %9.1f %9.1f %9.1f %9.1f   %7.3f %7.3f %7.2f %7.1f\n",
                    name_of((t ? four : one).shape).c_str(), median(fps[t]), median(steady[t]),
                    median(fps[2 + t]), median(fps[4 + t]), median(fps[8 + t]), median(fps[6 + t]),
                    median(waits[t]), median(cpu[t]), median(sleeps[t]), median(faults[t]));
    }
    std::printf("%-26s %9s %9s %9s %9s\n", "CPU ms per frame", "native", "demux", "parse",
                "snappy");
    for (size_t t = 0; t < 2; ++t) {
        std::printf("%-26s %9.3f %9.3f %9.3f %9.3f\n", name_of((t ? four : one).shape).c_str(),
                    median(run_cpu[t]), median(run_cpu[2 + t]), median(run_cpu[4 + t]),
                    median(run_cpu[6 + t]));
    }
    std::printf(
        "per frame, ms of CPU:    caller | pool threads, busiest first | runnable, waiting for a "
        "CPU\n");
    for (size_t t = 0; t < 2; ++t) {
        std::string pool;
        const size_t n = pool_cpu[t].empty() ? 0 : pool_cpu[t].front().size();
        for (size_t k = 0; k < n; ++k) {
            std::vector<double> rank;
            for (const auto& round : pool_cpu[t]) rank.push_back(k < round.size() ? round[k] : 0);
            pool += fmt::format(" {:6.3f}", median(rank));
        }
        std::printf("%-26s %7.3f |%s | %7.3f\n", name_of((t ? four : one).shape).c_str(),
                    median(caller_cpu[t]), pool.c_str(), median(runnable[t]));
    }
    std::printf(
        "4-chunk parallel run per frame: %.3f ms whole, %.3f ms until the first task began\n",
        median(run_wall[1]), median(run_wait[1]));
    std::printf(
        "%s, 4 chunks over 1 chunk:  native %.2fx (median of %d rounds' ratios; %.2fx once "
        "playing), "
        "parse %.2fx (joined %.2fx), snappy alone on 4 threads over 1 (the ceiling) %.2fx\n",
        one.shape.content->name, median(ratio), rounds, median(steady_ratio),
        median(fps[5]) / median(fps[4]), median(fps[9]) / median(fps[8]),
        median(fps[7]) / median(fps[6]));
    vantrel::bench::print_load("after this gain");
}

}  // namespace

// A staging ring over plain memory whose re-mappings complete at once.
struct MemoryStaging final : vantrel::media::gpu::StagingBufferFactory {
    struct Buffer final : vantrel::media::gpu::StagingBuffer {
        explicit Buffer(uint64_t size) : bytes(size) {}
        std::span<uint8_t> mapped() override { return bytes; }
        bool request_map(std::function<void(bool)> done) override {
            done(true);
            return true;
        }
        const void* device() const override { return this; }
        std::vector<uint8_t> bytes;
    };
    std::unique_ptr<vantrel::media::gpu::StagingBuffer> create(uint64_t size) override {
        return std::make_unique<Buffer>(size);
    }
};

// What one paced trial of `streams` plays saw.
struct PacedTrial {
    int late = 0;              // frames not done by their slot's end, all streams
    int frames = 0;            // frames decoded, all streams
    double worst_late_ms = 0;  // the latest frame's lateness
    double wall_s = 0;         // the trial's span
    double cpu_s = 0;          // the whole process's CPU time over it
    uint64_t bytes = 0;        // texture bytes decoded and staged
    uint64_t staged = 0;       // planes the ring took
    uint64_t unstaged = 0;     // planes it had no slot for (copied by the render thread)
    bool failed = false;       // a stream could not open or read its file
};

// `streams` plays of one file at `fps` at once, each on its own thread with its
// own packet pipeline, as a layer's sample thread plays it: the packets
// waiting are begun while the oldest frame's chunks decode (the chunk pool
// shared by all, as many frames in flight as the depth allows), each plane
// written into a staging ring shared by all streams as it decodes (over plain
// memory, 16 slots), and the frame published at its slot's start; the "render
// thread" takes its planes then and lets them go when the next frame comes,
// as its copy would. A frame is late when it is not done by its slot's end.
PacedTrial paced_streams(const std::string& path, int streams, int frames, double fps) {
    std::atomic<int> late{0};
    std::atomic<int> done{0};
    std::atomic<uint64_t> bytes{0};
    std::atomic<int64_t> worst_late_ns{0};
    std::atomic<bool> failed{false};
    auto ring =
        std::make_shared<vantrel::media::gpu::HapStagingService>(std::make_shared<MemoryStaging>());
    std::latch ready(streams + 1);
    Clock::time_point t0{};
    std::latch started(1);
    const auto period =
        std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(1.0 / fps));
    std::vector<std::thread> threads;
    for (int s = 0; s < streams; ++s) {
        threads.emplace_back([&] {
            auto pipeline = hap::open_hap_packet_pipeline(path);
            GstSample* first = nullptr;
            if (pipeline) {
                gst_element_set_state(pipeline->pipeline(), GST_STATE_PLAYING);
                first = gst_app_sink_try_pull_sample(GST_APP_SINK(pipeline->appsink()),
                                                     10 * GST_SECOND);
            }
            auto lane = vantrel::media::gpu::HapStagingLane::open(ring);
            ready.count_down();
            started.wait();
            if (!first) {
                failed = true;
                return;
            }
            GstAppSink* appsink = GST_APP_SINK(pipeline->appsink());
            std::optional<hap::GstreamerHapSampleParser> parser;
            InFlight<hap::PendingHapSample> flight;
            std::vector<vantrel::media::gpu::HapStagedPlane> shown;  // read by the GPU's copy
            size_t planes = 1;
            int begun = 0;
            GstSample* sample = first;
            auto begin = [&](GstSample* got) {
                if (!parser) {
                    auto made = hap::GstreamerHapSampleParser::create(gst_sample_get_caps(got));
                    if (!made) {
                        gst_sample_unref(got);
                        return false;
                    }
                    parser.emplace(std::move(*made));
                }
                parser->begin(flight.free_slot(), got, lane);
                gst_sample_unref(got);
                ++flight.count;
                ++begun;
                return true;
            };
            for (int i = 0; i < frames; ++i) {
                const auto slot_start = t0 + period * i;
                if (flight.count == 0) {
                    if (!sample) sample = gst_app_sink_try_pull_sample(appsink, GST_SECOND);
                    if (!sample || !begin(std::exchange(sample, nullptr))) {
                        failed = true;
                        break;
                    }
                }
                while (begun < frames && flight.may_grow(planes, ring.get())) {
                    GstSample* ahead = gst_app_sink_try_pull_sample(appsink, 0);
                    if (!ahead) break;
                    if (!begin(ahead)) break;
                }
                auto frame = parser->finish(flight.at(0), flight.second());
                flight.pop();
                if (!frame) {
                    failed = true;
                    break;
                }
                planes = frame->payload.planes.size();
                size_t len = 0;
                for (const auto& p : frame->payload.planes) len += p.bytes.size();
                bytes += len;
                done += 1;
                // The first frame also pays for the parser's creation.
                const auto over = Clock::now() - (slot_start + period);
                if (i > 0 && over.count() > 0) {
                    ++late;
                    const int64_t ns = std::chrono::nanoseconds(over).count();
                    int64_t seen = worst_late_ns.load();
                    while (ns > seen && !worst_late_ns.compare_exchange_weak(seen, ns)) {
                    }
                }
                std::this_thread::sleep_until(slot_start);
                lane->stage_payload(frame->payload);
                shown.clear();  // the previous frame's copy is done
                for (size_t p = 0; p < frame->payload.planes.size(); ++p) {
                    if (auto taken = vantrel::media::gpu::take_plane(frame->payload.staged, p))
                        shown.push_back(std::move(*taken));
                }
                ring->reclaim();  // retired -> remapping
                ring->reclaim();  // -> available
            }
            while (flight.count > 0) {
                (void)parser->finish(flight.at(0));
                flight.pop();
            }
            shown.clear();
            if (sample) gst_sample_unref(sample);
            pipeline->teardown("bench");
        });
    }
    ready.arrive_and_wait();
    auto process_cpu_s = [] {
        rusage u{};
        getrusage(RUSAGE_SELF, &u);
        return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
               static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
    };
    const double cpu_before = process_cpu_s();
    t0 = Clock::now() + std::chrono::milliseconds(20);
    started.count_down();
    for (auto& t : threads) t.join();
    PacedTrial trial;
    trial.wall_s = seconds_since(t0);
    trial.cpu_s = process_cpu_s() - cpu_before;
    trial.late = late.load();
    trial.frames = done.load();
    trial.bytes = bytes.load();
    const auto counts = ring->counts();
    trial.staged = counts.staged;
    trial.unstaged = counts.no_slot;
    trial.worst_late_ms = static_cast<double>(worst_late_ns.load()) / 1e6;
    trial.failed = failed.load();
    return trial;
}

// Bytes per second one thread copies between buffers far larger than the
// caches: what main memory gives a stream's parse and staging.
double memory_copy_rate() {
    std::vector<uint8_t> from(256u << 20, 0x5A), to(256u << 20);
    std::vector<double> rates;
    for (int r = 0; r < 3; ++r) {
        const auto start = Clock::now();
        std::memcpy(to.data(), from.data(), from.size());
        asm volatile("" : : "r"(to.data()) : "memory");
        rates.push_back(static_cast<double>(from.size()) / seconds_since(start));
    }
    return median(rates);
}

// The most streams of the file that play at 30 fps, searched past the noise of
// a shared machine: every count is tried `trials` times and fits when most of
// its trials keep within a late-frame budget (a few late frames in a thousand,
// which a layer shows as a repeated frame, not a stall). Doubling until a count
// does not fit, then halving the gap. Then the first count that does not fit
// is told by what ran out: the cores (the process's CPU time over the span
// against the cores the machine has), main memory (bytes decoded and staged
// per second against what the cores' copies reach), or neither, when frames
// were late with cores and memory to spare (the scheduler on a loaded machine).
int stream_capacity(const std::string& path, int frames, int trials, double budget) {
    const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
    static const double copy_rate = memory_copy_rate();
    std::map<int, bool> known;
    std::map<int, PacedTrial> worst_of;  // the median trial of each count, by late frames
    auto fits = [&](int n) {
        if (auto it = known.find(n); it != known.end()) return it->second;
        std::vector<PacedTrial> seen;
        int within = 0;
        const int allowed = static_cast<int>(budget * n * (frames - 1));
        for (int t = 0; t < trials; ++t) {
            seen.push_back(paced_streams(path, n, frames, 30.0));
            if (!seen.back().failed && seen.back().late <= allowed) ++within;
            // Decided either way: the rest cannot change the majority.
            if (within * 2 > trials || (t + 1 - within) * 2 > trials) break;
        }
        std::sort(seen.begin(), seen.end(),
                  [](const PacedTrial& a, const PacedTrial& b) { return a.late < b.late; });
        const PacedTrial& mid = seen[seen.size() / 2];
        const bool ok = within * 2 > trials;
        std::string lates;
        for (const auto& s : seen) lates += fmt::format(" {}", s.failed ? -1 : s.late);
        std::printf(
            "    %3d streams: late frames per trial%s (budget %d), worst %.1f ms late, %.2f ms "
            "CPU per frame, %.1f of %u cores, %.1f GB/s decoded, %.0f %% of planes staged: %s\n",
            n, lates.c_str(), allowed, mid.worst_late_ms,
            mid.frames ? 1000 * mid.cpu_s / mid.frames : 0.0,
            mid.wall_s > 0 ? mid.cpu_s / mid.wall_s : 0.0, cores,
            mid.wall_s > 0 ? static_cast<double>(mid.bytes) / mid.wall_s / 1e9 : 0.0,
            mid.staged + mid.unstaged > 0 ? 100.0 * static_cast<double>(mid.staged) /
                                                static_cast<double>(mid.staged + mid.unstaged)
                                          : 0.0,
            ok ? "fits" : "does not fit");
        known[n] = ok;
        worst_of[n] = mid;
        return ok;
    };
    int good = 0, bad = 1;
    while (bad <= 512 && fits(bad)) {
        good = bad;
        bad *= 2;
    }
    while (bad - good > 1) {
        const int mid = (good + bad) / 2;
        (fits(mid) ? good : bad) = mid;
    }
    if (auto it = worst_of.find(good + 1); it != worst_of.end()) {
        const PacedTrial& t = it->second;
        const double used = t.wall_s > 0 ? t.cpu_s / t.wall_s : 0;
        const double rate = t.wall_s > 0 ? static_cast<double>(t.bytes) / t.wall_s : 0;
        double load[1] = {0};
        getloadavg(load, 1);
        const char* why =
            t.failed ? "a stream could not open or read its file (threads, memory or descriptors)"
            : used >= 0.85 * cores ? "the cores: every one was busy"
            // The streams' threads each copy at about one core's rate; the
            // whole machine reaches a few of those before memory saturates.
            : rate >= 0.5 * copy_rate * std::min(4u, cores)
                ? "main memory: decoding and staging moved near what the machine's copies reach"
                : "neither: cores and memory were left while frames were late (the scheduler "
                  "under the machine's other load)";
        std::printf(
            "    stream %d does not fit: %s (%.1f of %u cores, %.1f GB/s against %.1f GB/s of "
            "one core's copy, load %.1f)\n",
            good + 1, why, used, cores, rate / 1e9, copy_rate / 1e9, load[0]);
    }
    return good;
}

// The layers a show presents at once, whatever more the decoders could feed.
constexpr int PRESENTABLE_LAYERS = static_cast<int>(vantrel::core::app::DECK_LAYER_COUNT);

void report_capacity(int trials) {
    const int frames = 90;        // three seconds at 30 fps per trial
    const double budget = 0.005;  // late frames allowed per decoded frame
    struct Size {
        const char* name;
        int width, height;
        const char* servers;
    } sizes[] = {{"1080p", 1920, 1080, "40-54 HD"}, {"4K", 3840, 2160, "12-18 UHD"}};
    std::printf(
        "capacity: HAP Q streams (8 chunks) decoding and staging at 30 fps at once, %d frames "
        "each; a count fits when most of its %d trials keep within %.1f late frames in a "
        "thousand\n"
        "  this models decode and staging only: no upload, composite or present; the program "
        "shows at most %d layers, at the output's rate (compositor_lavapipe_bench --host)\n",
        frames, trials, budget * 1000, PRESENTABLE_LAYERS);
    for (const auto& size : sizes) {
        auto path = hap::testing::make_ffmpeg_hap_of(
            fmt::format("bench-capacity-hap_q-{}x{}.mov", size.width, size.height),
            fmt::format("testsrc2=size={}x{}:rate=30", size.width, size.height), "hap_q", frames, 8,
            "snappy");
        if (!path) {
            std::fprintf(stderr, "could not make the %s capacity clip\n", size.name);
            continue;
        }
        vantrel::bench::print_load("before this size");
        const int streams = stream_capacity(*path, frames, trials, budget);
        std::printf(
            "  %-6s %3d streams decoded and staged (media servers publish %s HAP streams); "
            "presentable at once: %d layers, the deck's\n",
            size.name, streams, size.servers, std::min(streams, PRESENTABLE_LAYERS));
    }
    vantrel::bench::print_load("after the capacity");
}

// The clip sizes the chunk comparisons run on, with their frame counts.
struct ChunkSize {
    const char* name;
    int width, height, frames;
};
constexpr ChunkSize CHUNK_SIZES[] = {{"1080p", 1920, 1080, 300}, {"4K", 3840, 2160, 100}};

double process_cpu_ms() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return 1000.0 * static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1000.0;
}

// Our whole path over libsnappy alone on the same chunks: 1-chunk clips against
// one thread, 8-chunk clips against 8 threads; every measurement of a size run
// once per round in a rotating order, ratios taken within a round.
int report_ratio(int rounds) {
    std::printf("native over libsnappy on the same chunks, medians of %d rounds\n", rounds);
    std::printf("%-22s %9s %9s %9s %9s %9s %9s %9s %9s %9s\n", "clip", "native", "snappy", "ratio",
                "playing", "cpu ms", "snappy ms", "cpu ratio", "parsed", "demuxed");
    for (const auto& size : CHUNK_SIZES) {
        Clip clips[2];
        const int chunk_counts[2] = {1, 8};
        for (int k = 0; k < 2; ++k) {
            Clip& c = clips[k];
            c.shape = {"hap_q", size.width, size.height, size.frames, chunk_counts[k]};
            auto path = hap::testing::make_ffmpeg_hap_of(
                fmt::format("bench-ratio-hap_q-{}x{}-{}ch.mov", size.width, size.height,
                            chunk_counts[k]),
                fmt::format("testsrc2=size={}x{}:rate=25", size.width, size.height), "hap_q",
                size.frames, chunk_counts[k], "snappy");
            if (!path) {
                std::fprintf(stderr, "could not make %s\n", name_of(c.shape).c_str());
                return 1;
            }
            c.path = *path;
            if (play_through(c.path, &c) != size.frames || !collect_chunks(c)) {
                std::fprintf(stderr, "could not read %s\n", name_of(c.shape).c_str());
                return 1;
            }
        }
        // native 1, snappy x1, native 8, snappy x8, parsed 1, parsed 8,
        // demuxed 1, demuxed 8
        double playing_fps[2] = {0, 0};
        const std::vector<std::function<double()>> runs{
            [&] { return run_native(clips[0], nullptr, &playing_fps[0]); },
            [&] { return run_snappy(clips[0], 1); },
            [&] { return run_native(clips[1], nullptr, &playing_fps[1]); },
            [&] { return run_snappy(clips[1], 8); },
            [&] { return run_parse(clips[0]); },
            [&] { return run_parse(clips[1]); },
            [&] { return run_demux(clips[0]); },
            [&] { return run_demux(clips[1]); },
        };
        std::vector<std::vector<double>> fps(runs.size()), cpu(runs.size());
        std::vector<double> ratio[2], playing_ratio[2], cpu_ratio[2], parsed_ratio[2],
            demuxed_ratio[2];
        for (int r = 0; r < rounds; ++r) {
            std::vector<double> got(runs.size()), ms(runs.size());
            for (size_t k = 0; k < runs.size(); ++k) {
                const size_t m = (k + static_cast<size_t>(r)) % runs.size();
                const double before = process_cpu_ms();
                got[m] = runs[m]();
                ms[m] = (process_cpu_ms() - before) / size.frames;
                if (got[m] <= 0) {
                    std::fprintf(stderr, "measurement %zu failed at %s\n", m, size.name);
                    return 1;
                }
                fps[m].push_back(got[m]);
                cpu[m].push_back(ms[m]);
            }
            for (int t = 0; t < 2; ++t) {
                ratio[t].push_back(got[2 * t] / got[2 * t + 1]);
                playing_ratio[t].push_back(playing_fps[t] / got[2 * t + 1]);
                cpu_ratio[t].push_back(ms[2 * t] / ms[2 * t + 1]);
                parsed_ratio[t].push_back(got[4 + t] / got[2 * t + 1]);
                demuxed_ratio[t].push_back(got[6 + t] / got[2 * t + 1]);
            }
        }
        for (int t = 0; t < 2; ++t) {
            std::printf(
                "%-22s %9.1f %9.1f %9.3f %9.3f %9.3f %9.3f %9.2f %9.3f %9.3f\n",
                fmt::format("{} {}ch vs x{}", size.name, chunk_counts[t], t ? 8 : 1).c_str(),
                median(fps[2 * t]), median(fps[2 * t + 1]), median(ratio[t]),
                median(playing_ratio[t]), median(cpu[2 * t]), median(cpu[2 * t + 1]),
                median(cpu_ratio[t]), median(parsed_ratio[t]), median(demuxed_ratio[t]));
        }
        vantrel::bench::print_load(size.name);
    }
    return 0;
}

// Parses every packet and stages it as the sample thread does, then lets the
// frame go as the render thread does after its copy. `early`: the chunks are
// written into the ring as they decode. Frames per second, or -1.
double run_staged(const Clip& c, vantrel::media::gpu::HapStagingService& ring, bool early) {
    hap::HapStreamParser parser(*c.info);
    hap::PendingHapFrame pending;
    // The clip's lane, as its decoder's sample thread holds one.
    auto lane = vantrel::media::gpu::HapStagingLane::open(
        std::shared_ptr<vantrel::media::gpu::HapStagingService>(
            std::shared_ptr<vantrel::media::gpu::HapStagingService>{}, &ring));
    auto start = Clock::now();
    for (const auto& packet : c.packets) {
        parser.begin(pending, packet, {}, early ? lane : nullptr);
        {
            auto frame = parser.finish(pending);
            if (!frame) return -1;
            lane->stage_payload(frame->payload);
            for (size_t i = 0; i < frame->payload.planes.size(); ++i) {
                if (!vantrel::media::gpu::take_plane(frame->payload.staged, i)) return -1;
            }
        }                // the frame and its staged planes go
        ring.reclaim();  // retired -> remapping
        ring.reclaim();  // -> available
    }
    return c.packets.size() / seconds_since(start);
}

int report_staging(int rounds) {
    std::printf(
        "staging a parsed frame: copied after the parse against written while decoding, "
        "medians of %d rounds\n",
        rounds);
    std::printf("%-22s %9s %9s %9s %9s %9s %9s\n", "clip", "copied", "written", "ratio",
                "copied ms", "written ms", "cpu ratio");
    for (const auto& size : CHUNK_SIZES) {
        for (int chunks : {1, 8}) {
            Clip c;
            c.shape = {"hap_q", size.width, size.height, size.frames, chunks};
            auto path = hap::testing::make_ffmpeg_hap_of(
                fmt::format("bench-staging-hap_q-{}x{}-{}ch.mov", size.width, size.height, chunks),
                fmt::format("testsrc2=size={}x{}:rate=25", size.width, size.height), "hap_q",
                size.frames, chunks, "snappy");
            if (!path || play_through(*path, &c) != size.frames) {
                std::fprintf(stderr, "could not make or read %s\n", name_of(c.shape).c_str());
                return 1;
            }
            auto ring = std::make_shared<vantrel::media::gpu::HapStagingService>(
                std::make_shared<MemoryStaging>());
            std::vector<double> fps[2], ms[2], ratio, cpu_ratio;
            for (int r = 0; r < rounds; ++r) {
                double got[2], cpu[2];
                for (int k = 0; k < 2; ++k) {
                    const int m = (k + r) % 2;
                    const double before = process_cpu_ms();
                    got[m] = run_staged(c, *ring, m == 1);
                    cpu[m] = (process_cpu_ms() - before) / size.frames;
                    if (got[m] <= 0) {
                        std::fprintf(stderr, "staging failed on %s\n", name_of(c.shape).c_str());
                        return 1;
                    }
                    fps[m].push_back(got[m]);
                    ms[m].push_back(cpu[m]);
                }
                ratio.push_back(got[1] / got[0]);
                cpu_ratio.push_back(cpu[1] / cpu[0]);
            }
            std::printf("%-22s %9.1f %9.1f %9.3f %9.3f %10.3f %9.2f\n", name_of(c.shape).c_str(),
                        median(fps[0]), median(fps[1]), median(ratio), median(ms[0]), median(ms[1]),
                        median(cpu_ratio));
        }
        vantrel::bench::print_load(size.name);
    }
    return 0;
}

int main(int argc, char** argv) {
    int rounds = 3;
    int trials = 3;
    bool table_only = false;
    bool gain_only = false;
    bool capacity_only = false;
    bool ratio_only = false;
    bool staging_only = false;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if (arg == "--play" && i + 1 < argc) {
            if (!hap::ensure_gstreamer()) return 1;
            const int frames = play_through(argv[i + 1]);
            std::printf("%d\n", frames);
            return frames > 0 ? 0 : 1;
        }
        if (arg == "--rounds" && i + 1 < argc) {
            rounds = std::max(1, std::atoi(argv[++i]));
        } else if (arg == "--trials" && i + 1 < argc) {
            trials = std::max(1, std::atoi(argv[++i]));
        } else if (arg == "--table") {
            table_only = true;
        } else if (arg == "--gain") {
            gain_only = true;
        } else if (arg == "--capacity") {
            capacity_only = true;
        } else if (arg == "--ratio") {
            ratio_only = true;
        } else if (arg == "--staging") {
            staging_only = true;
        } else if (arg == "--depth" && i + 1 < argc && std::string(argv[i + 1]) == "two") {
            g_adaptive_depth = false;
            ++i;
        } else {
            std::fprintf(
                stderr,
                "usage: hap_throughput [--rounds N] [--trials N] [--depth two] [--table | --gain | "
                "--capacity | --ratio | --staging] | --play FILE\n");
            return 2;
        }
    }
    if (!hap::ensure_gstreamer()) {
        std::fprintf(stderr, "GStreamer could not start\n");
        return 1;
    }
    const size_t pool_threads =
        hap::HapChunkDecodePool::global() ? hap::HapChunkDecodePool::global()->thread_count() : 0;
    // A native decode runs a frame's chunks on the pool threads and the caller.
    const size_t decode_threads = pool_threads + 1;
    if (staging_only) {
        const int rc = report_staging(rounds);
        std::filesystem::remove_all(hap::testing::temp_dir());
        return rc;
    }
    if (ratio_only) {
        const int rc = report_ratio(rounds);
        std::filesystem::remove_all(hap::testing::temp_dir());
        return rc;
    }
    if (capacity_only) {
        report_capacity(trials);
        std::filesystem::remove_all(hap::testing::temp_dir());
        return 0;
    }

    // ffmpeg's decode runs at a few to a few dozen frames per second, so these
    // lengths keep its start-up (measured below) a small share of each run.
    std::vector<Shape> shapes{
        {"hap", 1920, 1080, 600, 8},
        {"hap_q", 1920, 1080, 600, 8},
        {"hap_alpha", 1920, 1080, 600, 8},
        {"hap", 3840, 2160, 100, 8},
        {"hap_q", 3840, 2160, 100, 8},
        {"hap_alpha", 3840, 2160, 100, 8},
        {"hap_q", 3840, 2160, 100, 1},
        {"hap_q", 3840, 2160, 100, 4},
        {"hap_q", 3840, 2160, 100, 1, &DETAIL},
        {"hap_q", 3840, 2160, 100, 4, &DETAIL},
    };
    // The gain's twins: the last four clips, two of each content.
    if (gain_only) shapes.erase(shapes.begin(), shapes.end() - 4);
    std::vector<Clip> clips;
    for (const Shape& s : shapes) {
        Clip c;
        c.shape = s;
        auto path = hap::testing::make_ffmpeg_hap_of(
            fmt::format("bench-{}-{}-{}x{}-{}ch.mov", s.content->name, s.format, s.width, s.height,
                        s.chunks),
            fmt::format("testsrc2=size={}x{}:rate=25{}", s.width, s.height, s.content->filters),
            s.format, s.frames, s.chunks, "snappy");
        if (!path) {
            std::fprintf(stderr, "could not make %s\n", name_of(s).c_str());
            return 1;
        }
        c.path = *path;
        if (play_through(c.path, &c) != s.frames || !collect_chunks(c)) {
            std::fprintf(stderr, "could not read %s\n", name_of(s).c_str());
            return 1;
        }
        clips.push_back(std::move(c));
    }
    const size_t n = clips.size();
    vantrel::bench::print_load("with the clips made");
    if (gain_only) {
        report_gain(clips[n - 4], clips[n - 3], rounds);
        report_gain(clips[n - 2], clips[n - 1], rounds);
        std::filesystem::remove_all(hap::testing::temp_dir());
        return 0;
    }
    auto one_frame =
        hap::testing::make_ffmpeg_hap("bench-startup.mov", "hap", 64, 64, 1, 1, "snappy");
    if (!one_frame) return 1;
    auto ffmpeg_cmd = [](const std::string& path) {
        return fmt::format("ffmpeg -nostdin -v error -c:v hap -i '{}' -f null -", path);
    };
    std::vector<double> startup;
    for (int r = 0; r < rounds; ++r) startup.push_back(run_process(ffmpeg_cmd(*one_frame)));
    const double ffmpeg_startup = median(startup);

    std::printf("frames per second, medians of %d rounds; chunk pool: %zu threads\n", rounds,
                pool_threads);
    std::printf("%-26s %9s %9s %10s %10s %12s %9s %9s %9s %11s\n", "clip", "native", "parse",
                "snappy x1", fmt::format("snappy x{}", decode_threads).c_str(), "stream copy",
                "ffmpeg", "vs ffmpeg", "startup", "compressed");
    std::vector<double> native_median(clips.size());
    for (size_t ci = 0; ci < clips.size(); ++ci) {
        const Clip& c = clips[ci];
        const std::vector<std::function<double()>> runs{
            [&] { return run_native(c); },
            [&] { return run_parse(c); },
            [&] { return run_snappy(c, 1); },
            [&] { return run_snappy(c, decode_threads); },
            [&] { return run_stream_copy(c); },
            [&] {
                double s = run_process(ffmpeg_cmd(c.path));
                return s > 0 ? c.shape.frames / s : -1;
            },
        };
        std::vector<std::vector<double>> fps(runs.size());
        std::vector<double> over_ffmpeg;
        for (int r = 0; r < rounds; ++r) {
            for (size_t k = 0; k < runs.size(); ++k) {
                size_t m = (k + static_cast<size_t>(r)) % runs.size();
                double v = runs[m]();
                if (v <= 0) {
                    std::fprintf(stderr, "measurement %zu failed on %s\n", m,
                                 name_of(c.shape).c_str());
                    return 1;
                }
                fps[m].push_back(v);
            }
            over_ffmpeg.push_back(fps[0].back() / fps[5].back());
        }
        native_median[ci] = median(fps[0]);
        const double ffmpeg_fps = median(fps[5]);
        const double ffmpeg_seconds = c.shape.frames / ffmpeg_fps;
        std::printf("%-26s %9.1f %9.1f %10.1f %10.1f %12.1f %9.1f %8.1fx %8.1f%% %11.3f\n",
                    name_of(c.shape).c_str(), native_median[ci], median(fps[1]), median(fps[2]),
                    median(fps[3]), median(fps[4]), ffmpeg_fps, median(over_ffmpeg),
                    100.0 * ffmpeg_startup / ffmpeg_seconds, compression_ratio(c));
    }
    vantrel::bench::print_load("after the table");
    if (table_only) {
        std::filesystem::remove_all(hap::testing::temp_dir());
        return 0;
    }

    report_gain(clips[n - 4], clips[n - 3], rounds * 2);
    report_gain(clips[n - 2], clips[n - 1], rounds * 2);
    report_capacity(trials);
    std::filesystem::remove_all(hap::testing::temp_dir());
    return 0;
}
