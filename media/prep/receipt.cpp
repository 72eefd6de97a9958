/*
 * Records which source a prepared file came from and later proves that both files are still the
 * same ones. A SourceWitness pins the source at the start of a job, encoded combines it with the
 * staged output into a receipt, and persist writes that as JSON beside the output. Later, load
 * parses the receipt and ties it to the caller's paths, and verify compares the stamps with the
 * disk and probes the output's HAP kind. Stamps hold size and modification time, not a content
 * hash, so the checks stay cheap even for large media.
 */
#include "media/prep/receipt.h"
#include "base/text_checks.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>

#include <cerrno>
#include <nlohmann/json.hpp>
#include <set>
#include <vector>

#include "base/capped_file.h"
#include "base/json_write.h"
#include "base/path_compare.h"
#include "media/video/media_probe.h"

namespace vantrel::media::prep {

namespace {

Error os_error(int err) {
    return Error::from_errno(err);
}

Result<fs::path> canonical_of(const fs::path& p) {
    std::error_code ec;
    fs::path c = fs::canonical(p, ec);
    if (ec) return std::unexpected(os_error(ec.value()));
    return c;
}

bool same_path(const fs::path& a, const fs::path& b) {
    return base::paths_equal(a, b);
}

}  // namespace

Result<Stamp> Stamp::of(const struct stat& st) {
    if (!S_ISREG(st.st_mode)) return base::fail("media must be a regular file");
    // Seconds are stored unsigned, so a time before 1970 would wrap to a huge value if it were
    // cast.
    if (st.st_mtim.tv_sec < 0) return base::fail("SystemTime must be later than UNIX_EPOCH");
    return Stamp{static_cast<uint64_t>(st.st_size), static_cast<uint64_t>(st.st_mtim.tv_sec),
                 static_cast<uint32_t>(st.st_mtim.tv_nsec)};
}

Result<Stamp> Stamp::of_path(const fs::path& path) {
    struct stat st {};
    // stat follows links, so the stamp describes the target, not the link.
    if (::stat(path.c_str(), &st) != 0) return std::unexpected(os_error(errno));
    return of(st);
}

Result<Observation> Observation::of(const fs::path& path) {
    // The file is opened once and everything is read from that descriptor, so identity, times and
    // size belong to one file even if the path is replaced meanwhile. O_NONBLOCK keeps the open
    // from hanging on a FIFO with no writer; the regular-file test then rejects it.
    base::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (!fd) return std::unexpected(os_error(errno));
    struct stat st {};
    if (fstat(fd.get(), &st) != 0) return std::unexpected(os_error(errno));
    if (!S_ISREG(st.st_mode)) return base::fail("media must be a regular file");
    auto stamp = Stamp::of(st);
    if (!stamp) return std::unexpected(stamp.error());
    // The status-change time is kept as well because it moves even when a writer restores the old
    // modification time.
    return Observation{
        FileIdentity{static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)},
        st.st_ctim.tv_sec, st.st_ctim.tv_nsec, *stamp};
}

// The path is resolved before it is observed, and check_unchanged observes that resolved path
// again. Repointing a link in the caller's own path during the job therefore does not switch the
// check to another file.
Result<SourceWitness> SourceWitness::open(const fs::path& source) {
    auto c = canonical_of(source);
    if (!c) return std::unexpected(c.error());
    auto o = Observation::of(*c);
    if (!o) return std::unexpected(o.error());
    return SourceWitness{*c, *o};
}

Result<void> SourceWitness::check_unchanged() const {
    auto now = Observation::of(canonical);
    // A source deleted or moved away mid-job says so, not only the OS error.
    if (!now) return std::unexpected(now.error().context("the source changed during preparation"));
    if (*now != observation) return base::fail("the source changed during preparation");
    return {};
}

fs::path receipt_path(const fs::path& output) {
    fs::path p = output;
    // += extends the file name, where / would add a directory level. The output's extension stays
    // in the name, so "a.mov" and "a.mp4" get separate receipts.
    p += std::string(RECEIPT_SUFFIX);
    return p;
}

Result<bool> path_missing(const fs::path& path) {
    struct stat st {};
    // lstat does not follow a final link, so a dangling link counts as present.
    if (lstat(path.c_str(), &st) == 0) return false;
    // ENOTDIR means that a parent in the path is not a directory, so nothing can exist below it.
    // Other errors, such as a denied search permission, leave the question open and are returned
    // as errors.
    if (errno == ENOENT || errno == ENOTDIR) return true;
    return std::unexpected(os_error(errno));
}

// Writes exactly the keys that parse_receipt demands; a field added on one side must be added on
// the other. caller_output is left out because it is the caller's way of naming the file and load
// sets it anew.
Result<std::string> PreparedReceipt::encode() const {
    const std::string& src = source.native();
    const std::string& out = output.native();
    if (!base::text::is_valid_utf8(src) || !base::text::is_valid_utf8(out))
        return base::fail(std::string(base::text::INVALID_UTF8_PATH));
    std::string s;
    auto stamp = [&](const Stamp& st) {
        // Doubled braces are fmt's escape for literal ones. A stamp of 5 bytes at 10 s and 20 ns
        // becomes {"len":5,"modified":{"secs_since_epoch":10,"nanos_since_epoch":20}}.
        s += fmt::format(
            R"({{"len":{},"modified":{{"secs_since_epoch":{},"nanos_since_epoch":{}}}}})", st.len,
            st.secs, st.nanos);
    };
    s += fmt::format(R"({{"version":{},"source":)", version);
    base::append_json_string(s, src);
    s += R"(,"output":)";
    base::append_json_string(s, out);
    s += R"(,"preset":)";
    base::append_json_string(s, preset_json_spelling(preset));
    s += R"(,"source_stamp":)";
    stamp(source_stamp);
    s += R"(,"output_stamp":)";
    stamp(output_stamp);
    s += "}";
    return s;
}

namespace {

using nlohmann::json;

// Every key of `want` once, no other key.
Result<void> check_keys(const json& obj, std::initializer_list<std::string_view> want,
                        std::string_view record) {
    if (!obj.is_object()) return base::fail(fmt::format("invalid type: expected {}", record));
    std::string expected;
    for (auto k : want) expected += (expected.empty() ? "" : ", ") + fmt::format("`{}`", k);
    // Unknown keys are looked for before missing ones, so a misspelt key is reported by its own
    // name. Repeated keys cannot be seen here, since the parsed object holds each key once;
    // parse_receipt catches them while parsing.
    for (auto it = obj.begin(); it != obj.end(); ++it) {
        bool known = false;
        for (auto k : want) known |= it.key() == k;
        if (!known)
            return base::fail(
                fmt::format("unknown field `{}`, expected one of {}", it.key(), expected));
    }
    for (auto k : want)
        if (!obj.contains(std::string(k))) return base::fail(fmt::format("missing field `{}`", k));
    return {};
}

// Call check_keys first, because at() throws when the key is absent. Negative and fractional
// numbers fail the type test, and the range test runs before the cast: 4294967296 is refused for a
// 32-bit field instead of becoming 0.
template <class T>
Result<T> unsigned_field(const json& obj, const char* key) {
    const json& v = obj.at(key);
    if (!v.is_number_unsigned() || v.get<uint64_t>() > std::numeric_limits<T>::max())
        return base::fail(fmt::format("invalid value for `{}`: expected an unsigned {}-bit number",
                                      key, sizeof(T) * 8));
    return static_cast<T>(v.get<uint64_t>());
}

Result<Stamp> parse_stamp(const json& obj) {
    if (auto r = check_keys(obj, {"len", "modified"}, "struct Stamp"); !r)
        return std::unexpected(r.error());
    const json& m = obj.at("modified");
    if (auto r = check_keys(m, {"secs_since_epoch", "nanos_since_epoch"}, "struct SystemTime"); !r)
        return std::unexpected(r.error());
    auto len = unsigned_field<uint64_t>(obj, "len");
    auto secs = unsigned_field<uint64_t>(m, "secs_since_epoch");
    auto nanos = unsigned_field<uint32_t>(m, "nanos_since_epoch");
    if (!len) return std::unexpected(len.error());
    if (!secs) return std::unexpected(secs.error());
    if (!nanos) return std::unexpected(nanos.error());
    return Stamp{*len, *secs, *nanos};
}

}  // namespace

// Accepts only the exact record that encode writes, though in any key order. The version is read
// but not judged, and caller_output is not set; load does both before it hands out the receipt.
Result<PreparedReceipt> parse_receipt(std::string_view bytes) {
    std::string duplicate;
    // One set of seen keys per open object, used as a stack. The same key in an outer and an inner
    // object is fine, while {"len":1,"len":2} records "len" as a duplicate. Only the first
    // duplicate is kept for the message.
    std::vector<std::set<std::string>> keys;
    json::parser_callback_t cb = [&](int, json::parse_event_t ev, json& parsed) {
        if (ev == json::parse_event_t::object_start) keys.emplace_back();
        if (ev == json::parse_event_t::object_end && !keys.empty()) keys.pop_back();
        if (ev == json::parse_event_t::key && !keys.empty() && duplicate.empty()) {
            std::string k = parsed.get<std::string>();
            if (!keys.back().insert(k).second) duplicate = k;
        }
        // Returning false would make the parser drop the value, so every event is let through and
        // the duplicate is reported after parsing.
        return true;
    };
    json doc;
    try {
        doc = json::parse(bytes.begin(), bytes.end(), cb);
    } catch (const json::exception& e) {
        return std::unexpected(Error(e.what()).context("invalid preparation receipt"));
    }
    auto invalid = [](Error e) {
        return std::unexpected(std::move(e).context("invalid preparation receipt"));
    };
    if (!duplicate.empty()) return invalid(Error(fmt::format("duplicate field `{}`", duplicate)));
    // This must come before the field reads below, which rely on every key being there.
    if (auto r = check_keys(
            doc, {"version", "source", "output", "preset", "source_stamp", "output_stamp"},
            "struct PreparedReceipt");
        !r)
        return invalid(r.error());
    PreparedReceipt receipt;
    auto version = unsigned_field<uint32_t>(doc, "version");
    if (!version) return invalid(version.error());
    receipt.version = *version;
    for (const char* key : {"source", "output", "preset"})
        if (!doc.at(key).is_string())
            return invalid(Error(fmt::format("invalid type for `{}`: expected a string", key)));
    receipt.source = doc.at("source").get<std::string>();
    receipt.output = doc.at("output").get<std::string>();
    const std::string preset = doc.at("preset").get<std::string>();
    auto p = preset_from_json_spelling(preset);
    if (!p)
        return invalid(Error(fmt::format(
            "unknown variant `{}`, expected one of `hapq`, `hap`, `hap-alpha`, `hapr`", preset)));
    receipt.preset = *p;
    auto ss = parse_stamp(doc.at("source_stamp"));
    if (!ss) return invalid(ss.error());
    auto os = parse_stamp(doc.at("output_stamp"));
    if (!os) return invalid(os.error());
    receipt.source_stamp = *ss;
    receipt.output_stamp = *os;
    return receipt;
}

Result<void> check_output_spares_source(const SourceWitness& witness,
                                        const fs::path& lease_output) {
    // The receipt's path is tested too, since writing it could destroy a source that happens to
    // bear that name.
    if (same_path(lease_output, witness.canonical) ||
        same_path(receipt_path(lease_output), witness.canonical))
        return base::fail("prepared output or receipt must not replace its source");
    return {};
}

// The staged file must be completely written before this call: its size and modification time are
// recorded here, and a later write would make verify_output report a change. The source stamp
// comes from the witness, so it describes the source as it was when the job opened it.
Result<PreparedReceipt> encoded(const SourceWitness& witness, const fs::path& lease_output,
                                MediaPrepPreset preset, const StagedOutput& staging,
                                const fs::path& job_output) {
    if (auto r = check_output_spares_source(witness, lease_output); !r)
        return std::unexpected(r.error());
    // The stamp below is read by path, so the path must first be shown to still lead to the staged
    // file.
    if (auto r = staging.check_identity(staging.path()); !r) return std::unexpected(r.error());
    auto stamp = Stamp::of_path(staging.path());
    if (!stamp) return std::unexpected(stamp.error());
    PreparedReceipt r;
    r.source = witness.canonical;
    r.output = lease_output;
    r.preset = preset;
    r.source_stamp = witness.observation.stamp;
    r.output_stamp = *stamp;
    // Two forms of the output path are kept. verify_output resolves caller_output and expects to
    // arrive at output, which reveals a link that was repointed.
    r.caller_output = job_output;
    return r;
}

// The refusals come before a staged file is reserved, so a receipt for another lease, one aimed at
// its source or one that is too large leaves nothing behind.
Result<void> PreparedReceipt::persist(const OutputLease& lease,
                                      std::optional<FileIdentity> replacing) const {
    if (!same_path(output, lease.output()))
        return base::fail("the preparation receipt belongs to another output lease");
    const fs::path path = receipt_path(lease.output());
    if (same_path(path, source))
        return base::fail("preparation receipt must not replace its source");
    auto bytes = encode();
    if (!bytes) return std::unexpected(bytes.error());
    // load reads with the same limit, so a receipt that passes here is not refused later for its
    // size.
    if (bytes->size() > RECEIPT_MAX_BYTES)
        return base::fail("the preparation receipt is too large");
    // Passing `replacing` counts as leave to overwrite, even when the job itself did not ask for
    // it.
    auto staged = StagedOutput::reserve(path, lease.job().overwrite || replacing);
    if (!staged) return std::unexpected(staged.error());
    size_t off = 0;
    // write may take fewer bytes than offered. If 100 of 300 go through, the next call starts at
    // offset 100 with 200 left. An interrupted call is simply repeated.
    while (off < bytes->size()) {
        ssize_t n = ::write(staged->fd(), bytes->data() + off, bytes->size() - off);
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(Error::from_errno(
                errno, fmt::format("could not write {}", staged->path().string())));
        }
        off += static_cast<size_t>(n);
    }
    if (replacing) return std::move(*staged).publish_replacing(*replacing);
    return std::move(*staged).publish();
}

// Both files must exist, since both paths are resolved and compared with the recorded ones. A
// receipt copied next to another output is refused this way. The stamps are not compared here;
// that is left to verify.
Result<PreparedReceipt> PreparedReceipt::load(const fs::path& source, const fs::path& output) {
    const fs::path path = receipt_path(output);
    auto read = base::read_capped_file(path, RECEIPT_MAX_BYTES);
    if (!read) {
        using K = base::CappedReadError::Kind;
        const auto& e = read.error();
        if (e.kind == K::NotRegular)
            return base::fail("the preparation receipt is not a regular file");
        if (e.kind == K::TooLarge) return base::fail("the preparation receipt is too large");
        return std::unexpected(Error::from_errno(
            e.os_error, fmt::format("no preparation receipt at {}", path.string())));
    }
    const std::string& bytes = *read;
    auto receipt = parse_receipt(bytes);
    if (!receipt) return receipt;
    if (receipt->version != RECEIPT_VERSION)
        return base::fail("unsupported preparation receipt version");
    auto src = canonical_of(source);
    if (!src) return std::unexpected(src.error());
    if (!same_path(*src, receipt->source))
        return base::fail("the preparation receipt belongs to another source");
    auto out = canonical_of(output);
    if (!out) return std::unexpected(out.error());
    if (!same_path(*out, receipt->output))
        return base::fail("the preparation receipt belongs to another output");
    // verify_output opens the file by this path, so it has to be set before the receipt is used.
    receipt->caller_output = output;
    return receipt;
}

// The source is checked before the output, so when both have changed the source is the one
// reported. Cancellation is looked at on entry and after the last check, not in between, and a
// check that fails first is returned in place of the cancelled error.
Result<void> PreparedReceipt::verify(const fs::path& source_path, const CancelToken& cancel) const {
    if (auto r = cancel.check(); !r) return r;
    if (version != RECEIPT_VERSION) return base::fail("unsupported preparation receipt version");
    auto src = canonical_of(source_path);
    if (!src) return std::unexpected(src.error().context("could not verify the source"));
    if (!same_path(*src, source))
        return base::fail("the preparation receipt belongs to another source");
    auto sstamp = Stamp::of_path(*src);
    if (!sstamp) return std::unexpected(sstamp.error().context("could not verify the source"));
    if (*sstamp != source_stamp)
        return base::fail("the source changed after it was prepared; prepare it again");
    auto intact = verify_output();
    if (!intact) return std::unexpected(intact.error());
    if (auto r = cancel.check(); !r) return r;
    return {};
}

// Needs neither the source nor its stamp, so it can tell whether the output is intact even after
// the source was changed or deleted.
Result<FileIdentity> PreparedReceipt::verify_output() const {
    auto out = canonical_of(caller_output);
    if (!out) return std::unexpected(out.error().context("could not verify the prepared output"));
    if (!same_path(*out, output))
        return base::fail("the prepared output path now resolves to another file");
    // The stamp and the probe both use this one descriptor, so they describe the same file even if
    // the path is replaced between them.
    base::UniqueFd fd(::open(caller_output.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (!fd)
        return std::unexpected(Error::from_errno(errno, "could not verify the prepared output"));
    struct stat st {};
    if (fstat(fd.get(), &st) != 0)
        return std::unexpected(Error::from_errno(errno, "could not verify the prepared output"));
    auto ostamp = Stamp::of(st);
    if (!ostamp) return std::unexpected(ostamp.error());
    if (*ostamp != output_stamp)
        return base::fail("the prepared output changed after it was prepared");
    // A matching stamp is not enough: a HAP Q file with a receipt that says `hap` is refused here.
    auto kind = video::probe_hap_media_prep_kind_from_file(fd.get());
    if (!kind || *kind != prepared_kind(preset))
        return base::fail("the prepared output does not match its recorded HAP preset");
    return FileIdentity{static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)};
}

// True is a positive finding. A source that is gone, unreadable or resolves elsewhere gives false,
// so the caller does not take those cases for an edited source.
bool PreparedReceipt::source_changed_since(const fs::path& source_path) const {
    auto src = canonical_of(source_path);
    if (!src || !same_path(*src, source)) return false;
    auto stamp = Stamp::of_path(*src);
    return stamp && *stamp != source_stamp;
}

Result<void> discard_stale_receipt(const fs::path& source, const fs::path& output) {
    const fs::path path = receipt_path(output);
    struct stat st {};
    // lstat looks at the entry itself, so a link in the receipt's place is refused below and not
    // followed. An absent receipt counts as success, which makes repeated calls harmless.
    if (lstat(path.c_str(), &st) != 0) {
        if (errno == ENOENT) return {};
        return std::unexpected(os_error(errno));
    }
    if (!S_ISREG(st.st_mode))
        return base::fail(fmt::format(
            "{} is not a regular file; move it aside before preparing again", path.string()));
    // Both paths are resolved because a linked parent folder can give one file two spellings. If
    // either cannot be resolved, nothing is deleted, as the receipt's path might then be the
    // source.
    auto src = canonical_of(source);
    if (!src)
        return std::unexpected(
            src.error().context("could not verify the source before receipt cleanup"));
    auto rc = canonical_of(path);
    if (!rc)
        return std::unexpected(
            rc.error().context("could not verify the receipt path before cleanup"));
    if (same_path(*src, *rc)) return base::fail("preparation receipt must not replace its source");
    if (::unlink(path.c_str()) != 0)
        return std::unexpected(
            Error::from_errno(errno, fmt::format("could not remove the stale {}", path.string())));
    return {};
}

}  // namespace vantrel::media::prep
