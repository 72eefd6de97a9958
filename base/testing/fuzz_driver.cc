// The fuzzers' own main where libFuzzer is not linked (the GCC build): the
// same entry points and the same flags, so one target serves both. It runs
// every input of the corpus given (files, or folders of files; a name ending
// in ".hex" holds hex text), then mutates inputs of the corpus for the time
// or the number of runs asked. There is no coverage guidance here, only
// mutation: the clang build with libFuzzer explores; this one keeps every
// target building, replays what was found, and shakes each target for a few
// seconds in every test run.
//
//   NAME [-max_total_time=SECONDS] [-runs=N] [-seed=N] [-max_len=BYTES]
//        [-artifact_prefix=PREFIX] CORPUS...
//
// An input that ends the process (a crash, an abort, a sanitizer report) is
// written to PREFIX + "crash" before the process goes.

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <string_view>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);
extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) __attribute__((weak));
extern "C" void __sanitizer_set_death_callback(void (*callback)()) __attribute__((weak));

namespace {

namespace fs = std::filesystem;
using Input = std::vector<uint8_t>;

// What runs now, for the handlers that save it when the process dies.
const uint8_t* current_data = nullptr;
size_t current_size = 0;
char crash_path[4096] = "crash";

void save_current_input() {
    const int fd = ::open(crash_path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return;
    size_t done = 0;
    while (done < current_size) {
        const ssize_t n = ::write(fd, current_data + done, current_size - done);
        if (n <= 0) break;
        done += static_cast<size_t>(n);
    }
    ::close(fd);
    static const char SAVED[] = "fuzz: the input that ended the run was saved\n";
    (void)::write(2, SAVED, sizeof SAVED - 1);
}

void on_fatal_signal(int sig) {
    save_current_input();
    ::signal(sig, SIG_DFL);
    ::raise(sig);
}

Input from_hex(std::string_view text) {
    Input out;
    int high = -1;
    for (char c : text) {
        const int v = c >= '0' && c <= '9'   ? c - '0'
                      : c >= 'a' && c <= 'f' ? c - 'a' + 10
                      : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                             : -1;
        if (v < 0) continue;
        if (high < 0) {
            high = v;
        } else {
            out.push_back(static_cast<uint8_t>(high << 4 | v));
            high = -1;
        }
    }
    return out;
}

Input read_input(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (path.extension() == ".hex") return from_hex(bytes);
    return Input(bytes.begin(), bytes.end());
}

std::vector<Input> load_corpus(const std::vector<fs::path>& paths) {
    std::vector<fs::path> files;
    for (const auto& p : paths) {
        std::error_code ec;
        if (fs::is_directory(p, ec)) {
            for (const auto& e : fs::recursive_directory_iterator(p, ec))
                if (e.is_regular_file()) files.push_back(e.path());
        } else if (fs::is_regular_file(p, ec)) {
            files.push_back(p);
        }
    }
    std::sort(files.begin(), files.end());
    std::vector<Input> out;
    out.reserve(files.size());
    for (const auto& f : files) out.push_back(read_input(f));
    return out;
}

void run_one(const Input& input) {
    current_data = input.data();
    current_size = input.size();
    LLVMFuzzerTestOneInput(input.empty() ? nullptr : input.data(), input.size());
}

// One to four random edits of the kinds that find parser faults: bits and
// bytes changed, boundary values written, ranges inserted, dropped, repeated,
// and a piece of another input spliced in.
Input mutate(const Input& base, const std::vector<Input>& pool, std::mt19937_64& rng,
             size_t max_len) {
    Input m = base;
    const auto pick = [&](size_t n) { return n == 0 ? 0 : static_cast<size_t>(rng() % n); };
    static constexpr uint8_t EDGES[] = {0x00, 0x01, 0x7f, 0x80, 0xff, 0xfe, '/', '"', '{', '#'};
    const size_t edits = 1 + pick(4);
    for (size_t e = 0; e < edits; ++e) {
        switch (pick(8)) {
            case 0:
                if (!m.empty()) m[pick(m.size())] ^= static_cast<uint8_t>(1u << pick(8));
                break;
            case 1:
                if (!m.empty()) m[pick(m.size())] = static_cast<uint8_t>(rng());
                break;
            case 2:
                if (!m.empty()) m[pick(m.size())] = EDGES[pick(std::size(EDGES))];
                break;
            case 3: {
                const size_t at = pick(m.size() + 1), n = 1 + pick(16);
                Input bytes(n);
                for (auto& b : bytes) b = static_cast<uint8_t>(rng());
                m.insert(m.begin() + static_cast<ptrdiff_t>(at), bytes.begin(), bytes.end());
                break;
            }
            case 4:
                if (!m.empty()) {
                    const size_t at = pick(m.size()),
                                 n = 1 + pick(std::min<size_t>(m.size() - at, 32));
                    m.erase(m.begin() + static_cast<ptrdiff_t>(at),
                            m.begin() + static_cast<ptrdiff_t>(at + n));
                }
                break;
            case 5:
                if (!m.empty()) {
                    const size_t at = pick(m.size()),
                                 n = 1 + pick(std::min<size_t>(m.size() - at, 64));
                    const Input piece(m.begin() + static_cast<ptrdiff_t>(at),
                                      m.begin() + static_cast<ptrdiff_t>(at + n));
                    m.insert(m.begin() + static_cast<ptrdiff_t>(pick(m.size() + 1)), piece.begin(),
                             piece.end());
                }
                break;
            case 6:
                if (!pool.empty()) {
                    const Input& other = pool[pick(pool.size())];
                    if (!other.empty()) {
                        const size_t from = pick(other.size());
                        const size_t n = 1 + pick(other.size() - from);
                        const size_t at = pick(m.size() + 1);
                        m.erase(m.begin() + static_cast<ptrdiff_t>(at), m.end());
                        m.insert(m.end(), other.begin() + static_cast<ptrdiff_t>(from),
                                 other.begin() + static_cast<ptrdiff_t>(from + n));
                    }
                }
                break;
            case 7:
                m.resize(pick(m.size() + 1));
                break;
        }
    }
    if (m.size() > max_len) m.resize(max_len);
    return m;
}

bool flag(std::string_view arg, std::string_view name, std::string& value) {
    if (!arg.starts_with(name) || arg.size() <= name.size() || arg[name.size()] != '=')
        return false;
    value = std::string(arg.substr(name.size() + 1));
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (LLVMFuzzerInitialize) LLVMFuzzerInitialize(&argc, &argv);
    double seconds = 0;
    long long runs = -1;
    uint64_t seed = static_cast<uint64_t>(std::random_device{}());
    size_t max_len = 1 << 20;
    std::string prefix;
    std::vector<fs::path> corpus;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        std::string v;
        if (flag(arg, "-max_total_time", v))
            seconds = std::atof(v.c_str());
        else if (flag(arg, "-runs", v))
            runs = std::atoll(v.c_str());
        else if (flag(arg, "-seed", v))
            seed = std::strtoull(v.c_str(), nullptr, 10);
        else if (flag(arg, "-max_len", v))
            max_len = std::strtoull(v.c_str(), nullptr, 10);
        else if (flag(arg, "-artifact_prefix", v))
            prefix = v;
        else if (!arg.starts_with('-'))
            corpus.emplace_back(arg);
    }
    std::snprintf(crash_path, sizeof crash_path, "%scrash", prefix.c_str());
    for (int sig : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT}) ::signal(sig, on_fatal_signal);
    if (__sanitizer_set_death_callback) __sanitizer_set_death_callback(save_current_input);

    std::vector<Input> pool = load_corpus(corpus);
    for (const auto& input : pool) run_one(input);
    run_one({});
    std::fprintf(stderr, "fuzz: replayed %zu inputs (seed %llu)\n", pool.size(),
                 static_cast<unsigned long long>(seed));
    if (pool.empty()) pool.push_back({});

    // Mutants that go into the pool too, so edits can pile up; bounded.
    constexpr size_t POOL_LIMIT = 4096;
    std::mt19937_64 rng(seed);
    const auto until = std::chrono::steady_clock::now() +
                       std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                           std::chrono::duration<double>(seconds));
    long long done = 0;
    while (runs < 0 ? std::chrono::steady_clock::now() < until : done < runs) {
        Input m = mutate(pool[static_cast<size_t>(rng() % pool.size())], pool, rng, max_len);
        run_one(m);
        ++done;
        if (done % 8 == 0 && pool.size() < POOL_LIMIT) pool.push_back(std::move(m));
    }
    std::fprintf(stderr, "fuzz: %lld mutated inputs ran\n", done);
    return 0;
}
