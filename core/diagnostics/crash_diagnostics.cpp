/*
 * Prepares a process for writing crash records, builds them and stores each under an unused
 * sequence number. arm_with checks the directory, seeds the sequence counter and publishes an
 * immutable Armed, which later calls read through an atomic pointer. record_crash then passes the
 * local-diagnostics switch and a limit on attempts before it searches for a free number and
 * writes. Until arming has happened write_dir returns nothing, so recording does nothing.
 */
#include "core/diagnostics/crash_diagnostics.h"
#include "base/text_checks.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <limits>
#include <vector>

#include "base/app_paths.h"
#include "base/build_identity.h"
#include "base/crash_context.h"
#include "base/json_write.h"
#include "core/diagnostics/file_entries.h"
#include "core/settings/app_settings.h"

namespace vantrel::core::diagnostics {

namespace fs = std::filesystem;
using base::IoError;

namespace {

// Published once by `arm`; read lock-free from any thread, also a faulting one.
struct Armed {
    // Empty when the directory could not be used; the process still counts as armed, but has
    // nowhere to write.
    std::optional<fs::path> dir;
    std::string os_version;
    std::string git_hash;
};
std::atomic<const Armed*> ARMED{nullptr};
std::atomic<uint64_t> NEXT_RECORD_SEQ{0};
// Counts attempts, not successes: it is raised before the write, so a failed write uses one up as
// well.
std::atomic<uint64_t> RECORDS_WRITTEN_THIS_SESSION{0};

// A fixed ASCII set, independent of the locale; unlike std::isspace it is also defined for
// negative char values.
bool is_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

std::string_view trim(std::string_view s) {
    while (!s.empty() && is_space(s.front())) s.remove_prefix(1);
    while (!s.empty() && is_space(s.back())) s.remove_suffix(1);
    return s;
}

}  // namespace

void arm() {
    ArmInputs in;
    in.dir = base::diagnostics_dir();
    in.local_diagnostics = settings::AppSettings::load().local_diagnostics;
    in.git_hash = std::string(base::build_revision());
    arm_with(in);
}

void arm_with(const ArmInputs& in) {
    std::optional<fs::path> dir = in.dir;
    if (dir) {
        std::error_code ec;
        // Asked before ensure_writable_dir, which may create the directory; afterwards a new one
        // could not be told from an old one.
        bool existed = fs::exists(*dir, ec);
        if (!base::ensure_writable_dir(*dir) ||
            !harden_diagnostics_directory_permissions(*dir, !existed)) {
            dir.reset();
        } else {
            // The larger value wins, so numbers start beyond both the existing records and this
            // process's time-based floor, even if the clock was set back since the last run.
            uint64_t seed = std::max(next_seq_after_existing(*dir), process_sequence_floor());
            NEXT_RECORD_SEQ.store(seed, std::memory_order_relaxed);
        }
    }
    LOCAL_DIAGNOSTICS.store(in.local_diagnostics, std::memory_order_relaxed);
    // Once published the object must never be freed, because readers hold the plain pointer
    // without a lock. The version text is read here so that building a record needs no file access
    // for it.
    auto* armed = new Armed{dir, detect_os_version(), in.git_hash};
    const Armed* expected = nullptr;
    // The first caller wins. A loser's object was never visible to other threads, so it can be
    // deleted.
    if (!ARMED.compare_exchange_strong(expected, armed, std::memory_order_acq_rel)) delete armed;
}

// Empty both when not armed and when armed without a usable directory; is_armed tells the two
// apart.
std::optional<fs::path> armed_dir() {
    const Armed* a = ARMED.load(std::memory_order_acquire);
    if (!a) return std::nullopt;
    return a->dir;
}

bool is_armed() {
    return ARMED.load(std::memory_order_acquire) != nullptr;
}

std::optional<fs::path> write_dir() {
    if (!LOCAL_DIAGNOSTICS.load(std::memory_order_relaxed)) return std::nullopt;
    return armed_dir();
}

uint64_t current_unix_ms() {
    auto since = std::chrono::system_clock::now().time_since_epoch();
    auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(since).count();
    // A clock set before 1970 gives 0, as the cast below would turn a negative count into a huge
    // one.
    if (ns < 0) return 0;
    return static_cast<uint64_t>(ns) / 1'000'000;
}

// Works before arming too, leaving the revision and the system version empty.
CrashRecord build_record(uint64_t seq, CrashKind kind, std::string summary, std::string detail) {
    const Armed* a = ARMED.load(std::memory_order_acquire);
    CrashRecord r;
    r.schema = 2;
    r.seq = seq;
    r.kind = kind;
    r.app_version = std::string(base::app_version());
    r.git_hash = a ? a->git_hash : std::string();
    r.os = std::string(OS_NAME);
    r.os_version = a ? a->os_version : std::string();
    r.gpu = base::crash_context::gpu_info();
    r.captured_unix_ms = current_unix_ms();
    r.summary = std::move(summary);
    r.detail = std::move(detail);
    return r;
}

// An error must not read as "free", so a failed walk is returned to the caller instead of false.
IoResult<bool> record_sequence_is_occupied(const fs::path& dir, uint64_t seq) {
    bool found = false;
    auto walked = for_each_entry_name(dir, true, [&](std::string_view name) {
        if (!base::text::is_valid_utf8(name)) return true;
        if (parse_record_seq_any(name) == seq) found = true;
        return !found;
    });
    if (!walked) return std::unexpected(walked.error());
    return found;
}

// Gives 0 when no record is found, and 8 when the records are 3 and 7. A failed walk is ignored:
// the result is just a starting point, and each number is checked again before use.
uint64_t next_seq_after_existing(const fs::path& dir) {
    std::optional<uint64_t> largest;
    (void)for_each_entry_name(dir, false, [&](std::string_view name) {
        if (!base::text::is_valid_utf8(name)) return true;
        if (auto n = parse_record_seq_any(name); n && (!largest || *n > *largest)) largest = n;
        return true;
    });
    if (!largest) return 0;
    // Stays at the maximum, since adding one would wrap to 0.
    return *largest == std::numeric_limits<uint64_t>::max() ? *largest : *largest + 1;
}

// Puts the seconds in the upper 32 bits and the pid in the lower: 2 s and pid 5 give 2 *
// 4294967296 + 5 = 8589934597. A later second outranks any pid, and processes started in the same
// second differ by pid. Seconds are clamped to 32 bits so the shift loses none.
uint64_t process_sequence_floor_at(int64_t unix_seconds, uint32_t pid) {
    uint64_t s = unix_seconds < 0 ? 0 : static_cast<uint64_t>(unix_seconds);
    s = std::min<uint64_t>(s, 0xFFFF'FFFFu);
    return (s << 32) | pid;
}

uint64_t process_sequence_floor() {
    auto secs = std::chrono::duration_cast<std::chrono::seconds>(
                    std::chrono::system_clock::now().time_since_epoch())
                    .count();
    return process_sequence_floor_at(secs, static_cast<uint32_t>(::getpid()));
}

std::optional<std::string> parse_os_release_pretty_name(std::string_view text) {
    while (true) {
        size_t nl = text.find('\n');
        std::string_view line = text.substr(0, nl);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        line = trim(line);
        constexpr std::string_view KEY = "PRETTY_NAME=";
        if (line.starts_with(KEY)) {
            std::string_view value = trim(line.substr(KEY.size()));
            // The size check keeps a lone quote, which is both first and last character, from
            // being taken as a pair. Escapes inside the quotes are left as they are.
            if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
                value = value.substr(1, value.size() - 2);
            // An empty value does not end the search; a later line may still supply a name.
            if (!value.empty()) return std::string(value);
        }
        if (nl == std::string_view::npos) return std::nullopt;
        text.remove_prefix(nl + 1);
    }
}

// Either part may be missing. "Foo 1" and "6.1\n" give "Foo 1; kernel 6.1", the kernel alone gives
// "kernel 6.1", and neither gives an empty string.
std::string os_version_from(const std::optional<std::string>& os_release,
                            const std::optional<std::string>& kernel_release) {
    std::optional<std::string> pretty =
        os_release ? parse_os_release_pretty_name(*os_release) : std::nullopt;
    std::optional<std::string> kernel;
    if (kernel_release) {
        std::string_view k = trim(*kernel_release);
        if (!k.empty()) kernel = std::string(k);
    }
    if (pretty && kernel) return *pretty + "; kernel " + *kernel;
    if (pretty) return *pretty;
    if (kernel) return "kernel " + *kernel;
    return {};
}

std::string detect_os_version() {
    return os_version_from(read_whole_file("/etc/os-release"),
                           read_whole_file("/proc/sys/kernel/osrelease"));
}

bool is_diagnostics_entry_name(std::string_view name) {
    return name.starts_with("crash-") || name.starts_with(".vantrel-crash-upload") ||
           name.starts_with(".probe.tmp-");
}

// Narrows the directory to its owner unless it existed before and holds a foreign entry; then it
// may be shared, so its mode is left alone and the call still succeeds. An existing empty
// directory is narrowed.
IoResult<void> harden_diagnostics_directory_permissions(const fs::path& dir, bool created_by_us) {
    if (!created_by_us) {
        bool only_ours = true;
        auto walked = for_each_entry_name(dir, true, [&](std::string_view name) {
            // Returning the verdict stops at the first foreign name, so a later matching name
            // cannot overwrite it.
            only_ours = is_diagnostics_entry_name(name);
            return only_ours;
        });
        if (!walked) return std::unexpected(walked.error());
        if (!only_ours) return {};
    }
    if (::chmod(dir.c_str(), 0700) != 0) return std::unexpected(IoError::from_errno(errno));
    return {};
}

IoResult<fs::path> write_record_at_next_available_sequence(const fs::path& dir, CrashKind kind,
                                                           std::string summary,
                                                           std::string detail) {
    for (int attempt = 0; attempt < MAX_SEQUENCE_TRIES; ++attempt) {
        // The atomic increment gives each thread its own number; one that turns out to be taken is
        // skipped, not handed out again.
        uint64_t n = NEXT_RECORD_SEQ.fetch_add(1, std::memory_order_relaxed);
        auto occupied = record_sequence_is_occupied(dir, n);
        if (!occupied) return std::unexpected(occupied.error());
        if (*occupied) continue;
        // Summary and detail are copied, not moved, because another attempt may need them.
        auto written = write_record(dir, build_record(n, kind, summary, detail));
        if (written) return written;
        // Another writer can take the number between the check and the write; only that collision
        // is retried, other errors end the search.
        if (!written.error().already_exists()) return written;
    }
    return std::unexpected(
        IoError{EEXIST, "crash record sequence collision retry budget exhausted"});
}

// The detail function runs only after the checks pass, so a costly report is not built for a
// record that will be dropped.
void record_crash(CrashKind kind, std::string summary, const std::function<std::string()>& detail) {
    auto dir = write_dir();
    if (!dir) return;
    // fetch_add returns the count before this call, so exactly the first MAX_RECORD_ATTEMPTS calls
    // get through.
    if (RECORDS_WRITTEN_THIS_SESSION.fetch_add(1, std::memory_order_relaxed) >= MAX_RECORD_ATTEMPTS)
        return;
    (void)write_record_at_next_available_sequence(*dir, kind, std::move(summary),
                                                  detail ? detail() : std::string());
}

void record_run_failure(const base::Error& error) {
    // Capturing by reference is enough, as the function is called before record_crash returns.
    record_crash(CrashKind::RunFailure, error.to_string(), [&] { return error.report(); });
}

namespace testing {
void reset_diagnostics_for_test() {
    // Readers may still hold the old record: it is kept, reachable, not freed
    // (the list itself is never destroyed, so it outlives the leak check).
    static auto* retired = new std::vector<const Armed*>;
    // Clearing the pointer lets the next arm_with publish again, since its exchange succeeds only
    // against null.
    if (const Armed* old = ARMED.exchange(nullptr, std::memory_order_acq_rel))
        retired->push_back(old);
    NEXT_RECORD_SEQ.store(0);
    RECORDS_WRITTEN_THIS_SESSION.store(0);
    LOCAL_DIAGNOSTICS.store(true);
}
uint64_t next_record_seq() {
    return NEXT_RECORD_SEQ.load();
}
void set_next_record_seq(uint64_t seq) {
    NEXT_RECORD_SEQ.store(seq);
}
}  // namespace testing

}  // namespace vantrel::core::diagnostics
