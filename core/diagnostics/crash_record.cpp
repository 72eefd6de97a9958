#include "core/diagnostics/crash_record.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <limits>
#include <tuple>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/json_write.h"
#include "base/path_compare.h"
#include "base/text_checks.h"
#include "base/unique_fd.h"
#include "core/diagnostics/file_entries.h"
#include "core/preset/json_tree.h"

namespace vantrel::core::diagnostics {

namespace fs = std::filesystem;
using base::IoError;

std::string_view crash_kind_wire(CrashKind kind) {
    return kind == CrashKind::Panic ? "panic" : "run_failure";
}

std::string_view crash_kind_label(CrashKind kind) {
    return kind == CrashKind::Panic ? "panic" : "run failure";
}

// ---- names ----------------------------------------------------------------

namespace {

constexpr std::string_view PREFIX = "crash-";

// The text between "crash-" and ".SUFFIX", or nothing.
std::optional<std::string_view> stem_for(std::string_view name, std::string_view suffix) {
    if (!name.starts_with(PREFIX)) return std::nullopt;
    name.remove_prefix(PREFIX.size());
    if (name.size() < suffix.size() + 1) return std::nullopt;
    std::string_view tail = name.substr(name.size() - suffix.size() - 1);
    if (tail.front() != '.' || tail.substr(1) != suffix) return std::nullopt;
    return name.substr(0, name.size() - suffix.size() - 1);
}

IoError io_error(int code, std::string text) {
    return IoError{code, std::move(text)};
}

}  // namespace

std::optional<uint64_t> parse_record_seq_with_extension(std::string_view file_name,
                                                        std::string_view suffix) {
    auto stem = stem_for(file_name, suffix);
    if (!stem) return std::nullopt;
    return base::text::parse_unsigned<uint64_t>(*stem);
}

std::optional<QuarantinedRecordIdentity> parse_quarantined_record_identity(
    std::string_view file_name) {
    auto stem = stem_for(file_name, "failed");
    if (!stem) return std::nullopt;
    if (auto n = base::text::parse_unsigned<uint64_t>(*stem))
        return QuarantinedRecordIdentity{*n, 0};
    size_t at = stem->rfind("-q");
    if (at == std::string_view::npos) return std::nullopt;
    auto n = base::text::parse_unsigned<uint64_t>(stem->substr(0, at));
    auto k = base::text::parse_unsigned<uint32_t>(stem->substr(at + 2));
    if (!n || !k) return std::nullopt;
    return QuarantinedRecordIdentity{*n, *k};
}

std::optional<uint64_t> parse_record_seq_any(std::string_view file_name) {
    if (auto q = parse_quarantined_record_identity(file_name)) return q->seq;
    for (std::string_view state : RECORD_STATES)
        if (auto n = parse_record_seq_with_extension(file_name, state)) return n;
    return std::nullopt;
}

fs::path record_path(const fs::path& dir, uint64_t seq, std::string_view suffix) {
    return dir / fmt::format("crash-{}.{}", seq, suffix);
}

IoResult<std::vector<std::pair<uint64_t, fs::path>>> record_seq_path_files_strict(
    const fs::path& dir, std::string_view suffix) {
    std::vector<std::pair<uint64_t, fs::path>> out;
    auto walked = for_each_entry_name(dir, true, [&](std::string_view name) {
        if (!base::text::is_valid_utf8(name)) return true;
        std::optional<uint64_t> n;
        if (suffix == "failed") {
            if (auto q = parse_quarantined_record_identity(name)) n = q->seq;
        } else {
            n = parse_record_seq_with_extension(name, suffix);
        }
        if (n) out.emplace_back(*n, dir / std::string(name));
        return true;
    });
    if (!walked) return std::unexpected(walked.error());
    return out;
}

// ---- format ----------------------------------------------------------------

std::string crash_record_to_json(const CrashRecord& r) {
    base::JsonWriter w(2);
    auto text = [&](std::string_view key, const std::string& value) {
        w.key(key);
        w.string_value(base::text::utf8_lossy(value));
    };
    w.begin_object();
    w.key("schema");
    w.u64_value(r.schema);
    w.key("seq");
    w.u64_value(r.seq);
    w.key("kind");
    w.string_value(crash_kind_wire(r.kind));
    text("app_version", r.app_version);
    text("git_hash", r.git_hash);
    text("os", r.os);
    text("os_version", r.os_version);
    w.key("gpu");
    if (r.gpu) {
        w.begin_object();
        text("name", r.gpu->name);
        text("backend", r.gpu->backend);
        text("device_type", r.gpu->device_type);
        text("driver", r.gpu->driver);
        text("driver_info", r.gpu->driver_info);
        w.key("vendor");
        w.u64_value(r.gpu->vendor);
        w.key("device");
        w.u64_value(r.gpu->device);
        w.end_object();
    } else {
        w.null_value();
    }
    w.key("captured_unix_ms");
    w.u64_value(r.captured_unix_ms);
    text("summary", r.summary);
    text("detail", r.detail);
    w.end_object();
    return w.take();
}

namespace {

using Json = preset::JsonValue;

base::Result<const Json*> member(const Json& object, const char* key, bool required) {
    auto it = object.find(key);
    if (it == object.end()) {
        if (required) return base::fail(fmt::format("missing field `{}`", key));
        return nullptr;
    }
    return &*it;
}

template <class T>
base::Result<T> read_unsigned(const Json& object, const char* key) {
    auto m = member(object, key, true);
    if (!m) return std::unexpected(m.error());
    const Json& v = **m;
    if (!v.is_number_unsigned() && !(v.is_number_integer() && v.get<int64_t>() >= 0))
        return base::fail(fmt::format("invalid type for `{}`: expected an unsigned integer", key));
    uint64_t value = v.get<uint64_t>();
    if (value > std::numeric_limits<T>::max())
        return base::fail(fmt::format("invalid value for `{}`: out of range", key));
    return static_cast<T>(value);
}

base::Result<std::string> read_text(const Json& object, const char* key, bool required) {
    auto m = member(object, key, required);
    if (!m) return std::unexpected(m.error());
    if (*m == nullptr) return std::string();
    if (!(*m)->is_string())
        return base::fail(fmt::format("invalid type for `{}`: expected a string", key));
    return (*m)->get<std::string>();
}

base::Result<GpuInfo> read_gpu(const Json& g) {
    if (!g.is_object()) return base::fail("invalid type for `gpu`: expected an object or null");
    if (preset::has_duplicate_keys(g)) return base::fail("duplicate field in `gpu`");
    GpuInfo info;
    std::pair<const char*, std::string*> texts[] = {{"name", &info.name},
                                                    {"backend", &info.backend},
                                                    {"device_type", &info.device_type},
                                                    {"driver", &info.driver},
                                                    {"driver_info", &info.driver_info}};
    for (auto [key, out] : texts) {
        auto t = read_text(g, key, true);
        if (!t) return std::unexpected(t.error());
        *out = std::move(*t);
    }
    auto vendor = read_unsigned<uint32_t>(g, "vendor");
    if (!vendor) return std::unexpected(vendor.error());
    auto device = read_unsigned<uint32_t>(g, "device");
    if (!device) return std::unexpected(device.error());
    info.vendor = *vendor;
    info.device = *device;
    return info;
}

}  // namespace

base::Result<CrashRecord> parse_crash_record(std::string_view bytes) {
    auto parsed = preset::parse_strict_json(bytes);
    if (!parsed) return std::unexpected(parsed.error());
    const Json& o = *parsed;
    if (!o.is_object()) return base::fail("invalid type: expected a crash record object");
    if (preset::has_duplicate_keys(o)) return base::fail("duplicate field in crash record");
    CrashRecord r;
    auto schema = read_unsigned<uint32_t>(o, "schema");
    if (!schema) return std::unexpected(schema.error());
    auto seq = read_unsigned<uint64_t>(o, "seq");
    if (!seq) return std::unexpected(seq.error());
    auto captured = read_unsigned<uint64_t>(o, "captured_unix_ms");
    if (!captured) return std::unexpected(captured.error());
    r.schema = *schema;
    r.seq = *seq;
    r.captured_unix_ms = *captured;
    auto kind = read_text(o, "kind", true);
    if (!kind) return std::unexpected(kind.error());
    if (*kind == "panic")
        r.kind = CrashKind::Panic;
    else if (*kind == "run_failure")
        r.kind = CrashKind::RunFailure;
    else
        return base::fail(
            fmt::format("unknown variant `{}`, expected `panic` or `run_failure`", *kind));
    std::tuple<const char*, std::string*, bool> texts[] = {{"app_version", &r.app_version, true},
                                                           {"git_hash", &r.git_hash, true},
                                                           {"os", &r.os, true},
                                                           {"os_version", &r.os_version, false},
                                                           {"summary", &r.summary, true},
                                                           {"detail", &r.detail, true}};
    for (auto [key, out, required] : texts) {
        auto t = read_text(o, key, required);
        if (!t) return std::unexpected(t.error());
        *out = std::move(*t);
    }
    if (auto g = o.find("gpu"); g != o.end() && !g->is_null()) {
        auto gpu = read_gpu(*g);
        if (!gpu) return std::unexpected(gpu.error());
        r.gpu = std::move(*gpu);
    }
    return r;
}

// ---- write and quarantine ------------------------------------------------------

IoResult<fs::path> write_record(const fs::path& dir, const CrashRecord& record) {
    fs::path final_path = record_path(dir, record.seq, "json");
    std::string buffer = crash_record_to_json(record);
    auto written = base::atomic_write_new_private_json(final_path, buffer);
    if (written) return final_path;
    // A record that reached its name intact is not lost, whatever failed after.
    if (auto existing = read_whole_file(final_path); existing && *existing == buffer)
        return final_path;
    return std::unexpected(written.error());
}

IoResult<fs::path> detail::quarantine_record_from(const fs::path& path, uint64_t first_k) {
    std::string name = path.filename().native();
    if (!base::text::is_valid_utf8(name))
        return std::unexpected(IoError::invalid_input("crash record path has no UTF-8 file name"));
    auto n = parse_record_seq_any(name);
    if (!n) return std::unexpected(IoError::invalid_input("unrecognized crash record file name"));
    fs::path parent = path.parent_path();
    if (parent.empty())
        return std::unexpected(IoError::invalid_input("crash record path has no parent"));
    for (uint64_t k = first_k; k <= std::numeric_limits<uint32_t>::max(); ++k) {
        fs::path candidate = k == 0 ? parent / fmt::format("crash-{}.failed", *n)
                                    : parent / fmt::format("crash-{}-q{}.failed", *n, k);
        auto moved = base::move_file_no_replace_durable(path, candidate);
        if (moved) return candidate;
        if (moved.error().source.already_exists()) continue;
        return std::unexpected(io_error(moved.error().kind(), moved.error().to_string()));
    }
    return std::unexpected(io_error(EIO, "crash quarantine collision space exhausted"));
}

IoResult<fs::path> quarantine_record_no_replace(const fs::path& path) {
    return detail::quarantine_record_from(path, 0);
}

}  // namespace vantrel::core::diagnostics
