/*
 * Turns the text of a signed update manifest into a ValidatedManifest or one UpdateManifestError,
 * and parses and orders the versions it names. Reading comes first and checks only JSON shape and
 * types; validate_signed_manifest then checks limits, the signer's role and the times, and last
 * the fields that the status demands. The helpers report failure by throwing, and the two public
 * functions that call them catch this and return it as an error value. Signature checking is not
 * done here: the caller passes in the result of it. No state is kept between calls.
 */
#include "core/update/update_manifest.h"

#include <nlohmann/json.hpp>

#include <fmt/format.h>

#include <algorithm>
#include <charconv>

#include "base/text_checks.h"
#include "core/preset/json_tree.h"

namespace vantrel::core::update {

using Error = UpdateManifestError;

namespace {

constexpr size_t MAX_MESSAGE_BYTES = 2'048;
constexpr size_t MAX_RELEASE_NOTES_URL_BYTES = 2'048;
constexpr size_t MAX_VERSION_BYTES = 64;
constexpr size_t MAX_AFFECTED_VERSIONS = 128;
constexpr size_t MAX_ARTIFACTS = 16;
// This limit and the next must stay within uint16_t and uint32_t, because validate_signed_manifest
// narrows both numbers once they have passed the check.
constexpr uint64_t MAX_TRUST_EPOCH = 9'999;
constexpr uint64_t MAX_SEQUENCE = 99'999'999;

// Plain ASCII ranges, so the result does not depend on the locale and a byte of 0x80 or more is
// never a digit.
bool is_digit(char c) {
    return c >= '0' && c <= '9';
}
bool is_alnum(char c) {
    return is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
bool all_digits(std::string_view s) {
    // all_of is true for an empty range, so emptiness has to be refused separately.
    return !s.empty() && std::all_of(s.begin(), s.end(), is_digit);
}

// Keeps empty pieces, which lets callers refuse them: "a..b" gives "a", "" and "b", and an empty
// input gives one empty piece. The pieces point into the caller's text and must not outlive it.
std::vector<std::string_view> split(std::string_view s, char sep) {
    std::vector<std::string_view> out;
    for (;;) {
        size_t at = s.find(sep);
        out.push_back(s.substr(0, at));
        if (at == std::string_view::npos) return out;
        s.remove_prefix(at + 1);
    }
}

// Accepts "0" but not "01" or an empty string. A number too large for 64 bits makes from_chars
// report an error and is refused, not wrapped.
std::optional<uint64_t> semver_number(std::string_view s) {
    if (!all_digits(s) || (s.size() > 1 && s[0] == '0')) return std::nullopt;
    uint64_t v = 0;
    auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    if (ec != std::errc() || p != s.data() + s.size()) return std::nullopt;
    return v;
}

bool identifier_chars(std::string_view s) {
    return !s.empty() &&
           std::all_of(s.begin(), s.end(), [](char c) { return is_alnum(c) || c == '-'; });
}

// Goes by byte value, so upper-case letters rank below lower-case ones: "RC" is less than "beta".
std::strong_ordering compare_bytes(std::string_view a, std::string_view b) {
    int c = a.compare(b);
    return c < 0   ? std::strong_ordering::less
           : c > 0 ? std::strong_ordering::greater
                   : std::strong_ordering::equal;
}

// Digit strings by value, however long: fewer significant digits is lower.
std::strong_ordering compare_digit_values(std::string_view a, std::string_view b) {
    // For a string of zeros find_first_not_of returns npos, and min turns that into the full
    // length. "0" and "000" both become empty and so compare equal.
    a.remove_prefix(std::min(a.find_first_not_of('0'), a.size()));
    b.remove_prefix(std::min(b.find_first_not_of('0'), b.size()));
    // With leading zeros gone a longer string is a larger number, so "9" is below "10" without
    // converting either; identifiers may be too long for 64 bits.
    if (a.size() != b.size()) return a.size() <=> b.size();
    return compare_bytes(a, b);
}

std::strong_ordering compare_pre_release(const std::vector<std::string>& a,
                                         const std::vector<std::string>& b) {
    // A version without a pre-release part ranks above one that has it, so 1.2.0 is above
    // 1.2.0-beta.1. compare_build decides this the other way round.
    if (a.empty() != b.empty())
        return a.empty() ? std::strong_ordering::greater : std::strong_ordering::less;
    for (size_t i = 0; i < std::min(a.size(), b.size()); ++i) {
        bool an = all_digits(a[i]), bn = all_digits(b[i]);
        // Two numbers compare by value, a number ranks below a text, and two texts compare by
        // bytes. So beta.2 is below beta.10, and beta.2 is below beta.x.
        std::strong_ordering c =
            an && bn   ? compare_digit_values(a[i], b[i])
            : an != bn ? (an ? std::strong_ordering::less : std::strong_ordering::greater)
                       : compare_bytes(a[i], b[i]);
        if (c != 0) return c;
    }
    // All shared identifiers are equal here, so the longer list is higher: beta is below beta.1.
    return a.size() <=> b.size();
}

// Gives build metadata an order of its own, so two versions that differ only there do not count as
// equal. A version without build metadata is the lowest, which puts 1.2.0 below 1.2.0+7.
std::strong_ordering compare_build(const std::vector<std::string>& a,
                                   const std::vector<std::string>& b) {
    if (a.empty() != b.empty())
        return a.empty() ? std::strong_ordering::less : std::strong_ordering::greater;
    for (size_t i = 0; i < std::min(a.size(), b.size()); ++i) {
        bool an = all_digits(a[i]), bn = all_digits(b[i]);
        std::strong_ordering c = std::strong_ordering::equal;
        // Leading zeros are allowed in build identifiers, so equal values can have different
        // texts. 7 and 007 tie by value and then 1 < 3 characters puts 7 first, while 007 stays
        // below 10.
        if (an && bn) {
            c = compare_digit_values(a[i], b[i]);
            // Same value: the one with fewer leading zeros (the shorter text) is lower.
            if (c == 0) c = a[i].size() <=> b[i].size();
        } else if (an != bn) {
            c = an ? std::strong_ordering::less : std::strong_ordering::greater;
        } else {
            c = compare_bytes(a[i], b[i]);
        }
        if (c != 0) return c;
    }
    return a.size() <=> b.size();
}

// Counts days from the Unix epoch in the Gregorian calendar. The caller must have checked month
// and day, as nothing is checked here. For the epoch day itself y becomes 1969, era 4, yoe 369,
// doy 306 and doe 135080, so 584388 + 135080 - 719468 gives 0.
int64_t days_from_civil(int64_t y, unsigned m, unsigned d) {
    // January and February count to the year before, so a year starts in March and the leap day is
    // its last day.
    y -= m <= 2;
    // Division rounds toward zero, so negative years are shifted by 399 first. This happens for
    // January and February of year 0, where y becomes -1 and the era must be -1.
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const auto yoe = static_cast<unsigned>(y - era * 400);
    // The fraction gives the days in the months since March: for 1 May, (153 * 2 + 2) / 5 is 61,
    // the 31 days of March plus the 30 of April.
    const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

// The month must be 1 to 12, since it indexes the table; parse_exact_utc_timestamp tests the month
// before calling.
unsigned days_in_month(int64_t y, unsigned m) {
    static constexpr unsigned DAYS[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
    return m == 2 && leap ? 29 : DAYS[m - 1];
}

// ---------------------------------------------------------------- wire reading

using json = nlohmann::json;

// Thrown by the readers below for any wrong shape. It carries no reason because read_wire_manifest
// turns each case into InvalidJson.
struct Refused {};

const json& object(const json& v) {
    // Applied to each object that is read, nested ones included, so a repeated key cannot give two
    // readings of the same signed text.
    if (!v.is_object() || preset::has_duplicate_keys(v)) throw Refused{};
    return v;
}
// The pointer leads into the parsed document and is valid only as long as that document is.
const json* find(const json& obj, std::string_view key) {
    auto it = obj.find(std::string(key));
    return it == obj.end() ? nullptr : &*it;
}
const json& required(const json& obj, std::string_view key) {
    const json* v = find(obj, key);
    if (!v) throw Refused{};
    return *v;
}
std::string string_value(const json& v) {
    if (!v.is_string()) throw Refused{};
    return v.get<std::string>();
}
uint64_t unsigned_value(const json& v, uint64_t max = UINT64_MAX) {
    // A negative number or one held as a float is refused, not converted.
    if (!v.is_number_unsigned()) throw Refused{};
    auto n = v.get<uint64_t>();
    if (n > max) throw Refused{};
    return n;
}
std::vector<std::string> string_array(const json& v) {
    if (!v.is_array()) throw Refused{};
    std::vector<std::string> out;
    for (const auto& e : v) out.push_back(string_value(e));
    return out;
}

WireArtifact read_artifact(const json& v) {
    const json& o = object(v);
    WireArtifact a;
    a.platform = string_value(required(o, "platform"));
    a.filename = string_value(required(o, "filename"));
    a.url = string_value(required(o, "url"));
    a.size_bytes = unsigned_value(required(o, "size_bytes"));
    a.sha256 = string_value(required(o, "sha256"));
    a.checksum_url = string_value(required(o, "checksum_url"));
    a.checksum_signature_url = string_value(required(o, "checksum_signature_url"));
    return a;
}

WireRelease read_release(const json& v) {
    const json& o = object(v);
    WireRelease r;
    r.version = string_value(required(o, "version"));
    r.release_notes_url = string_value(required(o, "release_notes_url"));
    // The count is not limited here; validate_release refuses an empty list or one above
    // MAX_ARTIFACTS.
    const json& arts = required(o, "artifacts");
    if (!arts.is_array()) throw Refused{};
    for (const auto& a : arts) r.artifacts.push_back(read_artifact(a));
    return r;
}

WireRecoveryKey read_recovery_key(const json& v) {
    const json& o = object(v);
    return {string_value(required(o, "key_id")), string_value(required(o, "public_key"))};
}

WireStatus read_status(const json& v) {
    std::string s = string_value(v);
    if (s == "active") return WireStatus::Active;
    if (s == "rollback") return WireStatus::Rollback;
    if (s == "retracted") return WireStatus::Retracted;
    if (s == "key_recovery") return WireStatus::KeyRecovery;
    // An unknown status fails the whole document, so a new status word needs a branch here and a
    // case in validate_status_fields.
    throw Refused{};
}

// Keeps "key absent" apart from "key present", because the status rules depend on the difference.
// Only a missing key gives nullopt. A null value goes to the reader, and a null release, for
// example, is refused as not being an object.
template <class T, class F>
Field<T> field(const json& obj, std::string_view key, F read) {
    const json* v = find(obj, key);
    if (!v) return std::nullopt;
    return read(*v);
}

// ---------------------------------------------------------------- validation steps

std::optional<std::string> trimmed_message(const Field<std::optional<std::string>>& message,
                                           bool required_text) {
    if (!message) throw Error::InvalidStatusFields;
    if (!*message) {
        if (required_text) throw Error::InvalidMessage;
        return std::nullopt;
    }
    const std::string& text = **message;
    // Measured before trimming, so surrounding white space counts toward the limit.
    if (text.size() > MAX_MESSAGE_BYTES) throw Error::InvalidMessage;
    std::string_view trimmed = base::text::trim_unicode_white_space(text);
    if (trimmed.empty()) {
        if (required_text) throw Error::InvalidMessage;
        return std::nullopt;
    }
    return std::string(trimmed);
}

std::vector<SemVer> validate_affected_versions(const Field<std::vector<std::string>>& list) {
    if (!list) throw Error::InvalidStatusFields;
    if (list->empty() || list->size() > MAX_AFFECTED_VERSIONS) throw Error::InvalidAffectedVersions;
    std::vector<SemVer> out;
    for (size_t i = 0; i < list->size(); ++i) {
        auto v = parse_normalized_version((*list)[i]);
        if (!v) throw Error::InvalidAffectedVersions;
        // Looks only at the entries before i, so the first of two equal texts passes and the
        // second is refused. Comparing texts is enough, because parse_normalized_version accepts
        // only the one spelling that to_string produces for a version.
        if (std::find(list->begin(), list->begin() + static_cast<ptrdiff_t>(i), (*list)[i]) !=
            list->begin() + static_cast<ptrdiff_t>(i))
            throw Error::InvalidAffectedVersions;
        out.push_back(std::move(*v));
    }
    return out;
}

// The key must be there and hold an empty array; leaving it out is a different error from filling
// it.
void require_empty_affected(const Field<std::vector<std::string>>& list) {
    if (!list) throw Error::InvalidStatusFields;
    if (!list->empty()) throw Error::InvalidAffectedVersions;
}

template <class T>
void require_absent(const Field<T>& f) {
    if (f) throw Error::InvalidStatusFields;
}
template <class T>
const T& require_present(const Field<T>& f) {
    if (!f) throw Error::InvalidStatusFields;
    return *f;
}

// Accepts a non-empty path below the fixed site prefix. The path "releases/1.2.0" passes as two
// plain segments. A trailing slash fails because it leaves an empty last segment, and a plus sign
// is not in the permitted set, so a version with build metadata cannot be written literally in
// this path.
bool valid_release_notes_url(std::string_view url) {
    if (url.size() > MAX_RELEASE_NOTES_URL_BYTES) return false;
    if (!std::all_of(url.begin(), url.end(),
                     [](char c) { return static_cast<unsigned char>(c) < 0x80; }))
        return false;
    if (!url.starts_with(RELEASE_NOTES_SITE_PREFIX) ||
        url.size() == RELEASE_NOTES_SITE_PREFIX.size())
        return false;
    std::string_view path = url.substr(RELEASE_NOTES_SITE_PREFIX.size());
    // Refusing the percent sign rules out encoded characters, so the test for dot segments below
    // sees the path in its final form.
    if (path.find_first_of("#%?\\") != std::string_view::npos ||
        path.find("//") != std::string_view::npos)
        return false;
    for (std::string_view seg : split(path, '/')) {
        if (seg.empty() || seg == "." || seg == "..") return false;
        if (!std::all_of(seg.begin(), seg.end(), [](char c) {
                return is_alnum(c) || c == '-' || c == '.' || c == '_' || c == '~';
            }))
            return false;
    }
    return true;
}

bool valid_platform(std::string_view s) {
    return !s.empty() && s.size() <= 64 && std::all_of(s.begin(), s.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || is_digit(c) || c == '_' || c == '-';
    });
}

// The name becomes the last part of the download address, so separators and the two dot names are
// refused.
bool valid_filename(std::string_view s) {
    return !s.empty() && s.size() <= 255 && s != "." && s != ".." &&
           std::all_of(s.begin(), s.end(),
                       [](char c) { return is_alnum(c) || c == '.' || c == '_' || c == '-'; });
}

// Checks a release and copies it into its validated form. Artifacts are added one at a time, so
// each is compared with those already accepted; a platform and a file name may each occur once.
// artifact_for_platform relies on this when it returns its first match.
ValidatedRelease validate_release(const WireRelease& w) {
    auto version = parse_normalized_version(w.version);
    if (!version) throw Error::InvalidVersion;
    if (!valid_release_notes_url(w.release_notes_url)) throw Error::InvalidRelease;
    if (w.artifacts.empty() || w.artifacts.size() > MAX_ARTIFACTS) throw Error::InvalidRelease;
    ValidatedRelease r{*version, w.version, w.release_notes_url, {}};
    for (const WireArtifact& a : w.artifacts) {
        for (const ValidatedArtifact& earlier : r.artifacts)
            if (earlier.platform == a.platform || earlier.filename == a.filename)
                throw Error::InvalidArtifact;
        if (!valid_platform(a.platform) || !valid_filename(a.filename))
            throw Error::InvalidArtifact;
        if (!is_lower_hex_sha256(a.sha256) || a.size_bytes == 0) throw Error::InvalidArtifact;
        // The address is rebuilt from the other fields and the three given ones must match it byte
        // for byte. A manifest can therefore not point to another host, or to a path whose digest
        // differs from its own sha256.
        std::string address = fmt::format("https://{}/releases/{}/{}/{}", RELEASE_DOWNLOAD_HOST,
                                          w.version, a.sha256, a.filename);
        if (a.url != address || a.checksum_url != address + ".sha256" ||
            a.checksum_signature_url != address + ".sha256.minisig")
            throw Error::InvalidArtifact;
        r.artifacts.push_back({a.platform, a.filename, a.url, a.sha256, a.checksum_url,
                               a.checksum_signature_url, a.size_bytes});
    }
    return r;
}

ValidatedRecoveryKey validate_recovery_key(const WireRecoveryKey& w) {
    auto id = MinisignKeyId::from_uppercase_hex(w.key_id);
    auto key_id = minisign_public_key_id(w.public_key);
    // The key id is stated and also derived from the public key, and the two must agree. Either
    // one failing to parse gives the same error.
    if (!id || !key_id || *id != *key_id) throw Error::InvalidRecoveryKey;
    return {w.public_key, *id};
}

// Each status has its own set of fields that must be present, empty or absent. Every field is
// checked in every case, so a manifest cannot carry data that its status would ignore. Checks run
// in the order written, which decides the error when several fields are wrong. A new wire field
// needs a line in all four cases.
ValidatedManifestStatus validate_status_fields(const WireManifest& m,
                                               const MinisignKeyId& signer_id) {
    switch (m.status) {
        case WireStatus::Active: {
            auto message = trimmed_message(m.message, false);
            // An active manifest still has to send affected_versions as an empty array and a
            // message key, whose value may be null.
            require_empty_affected(m.affected_versions);
            const WireRelease& release = require_present(m.release);
            require_absent(m.recommended_release);
            require_absent(m.next_active_key);
            return validated_status::Active{std::move(message), validate_release(release)};
        }
        case WireStatus::Rollback: {
            auto message = trimmed_message(m.message, true);
            auto affected = validate_affected_versions(m.affected_versions);
            require_absent(m.release);
            auto recommended = validate_release(require_present(m.recommended_release));
            require_absent(m.next_active_key);
            // A rollback must not recommend a version that it lists as affected.
            if (std::find(affected.begin(), affected.end(), recommended.version) != affected.end())
                throw Error::InvalidAffectedVersions;
            return validated_status::Rollback{std::move(*message), std::move(affected),
                                              std::move(recommended)};
        }
        case WireStatus::Retracted: {
            auto message = trimmed_message(m.message, true);
            auto affected = validate_affected_versions(m.affected_versions);
            require_absent(m.release);
            require_absent(m.recommended_release);
            require_absent(m.next_active_key);
            return validated_status::Retracted{std::move(*message), std::move(affected)};
        }
        case WireStatus::KeyRecovery: {
            auto message = trimmed_message(m.message, true);
            require_empty_affected(m.affected_versions);
            require_absent(m.release);
            require_absent(m.recommended_release);
            auto key = validate_recovery_key(require_present(m.next_active_key));
            // The announced key has to differ from the one that signed the announcement.
            if (key.key_id == signer_id) throw Error::InvalidRecoveryKey;
            return validated_status::KeyRecovery{std::move(*message), std::move(key)};
        }
    }
    // Reached only if the status holds a value outside the enumerators, as each case returns or
    // throws.
    throw Error::InvalidStatusFields;
}

}  // namespace

// Upper-case digits are refused, so a digest has a single spelling and can be compared as text and
// put into an address.
bool is_lower_hex_sha256(std::string_view s) {
    return s.size() == 64 && std::all_of(s.begin(), s.end(), [](char c) {
               return is_digit(c) || (c >= 'a' && c <= 'f');
           });
}

std::string_view to_string(UpdateManifestError e) {
    switch (e) {
        case Error::TooLarge:
            return "update manifest exceeds its size limit";
        case Error::InvalidJson:
            return "update manifest is not valid schema-versioned JSON";
        case Error::UnsupportedSchema:
            return "update manifest schema version is unsupported";
        case Error::InvalidTrustEpoch:
            return "update manifest trust epoch is invalid";
        case Error::InvalidSequence:
            return "update manifest sequence is invalid";
        case Error::InvalidTimestamp:
            return "update manifest timestamp is invalid";
        case Error::InvalidValidityWindow:
            return "update manifest validity window is invalid";
        case Error::PublishedInFuture:
            return "update manifest publication time is too far ahead";
        case Error::UnauthorizedStatus:
            return "update manifest status is unauthorized for its signer";
        case Error::InvalidStatusFields:
            return "update manifest status fields are invalid";
        case Error::InvalidMessage:
            return "update manifest message is invalid";
        case Error::InvalidVersion:
            return "update manifest semantic version is invalid";
        case Error::InvalidAffectedVersions:
            return "update manifest affected-version list is invalid";
        case Error::InvalidRelease:
            return "update manifest release is invalid";
        case Error::InvalidArtifact:
            return "update manifest artifact is invalid";
        case Error::InvalidRecoveryKey:
            return "update manifest recovery key is invalid";
    }
    // For a value outside the enumerators. The switch has no default, so compilers can warn when a
    // new error has no text.
    return "update manifest is not valid schema-versioned JSON";
}

// Splits off the build part first, then the pre-release part, then the three numbers. In
// 1.2.0-rc-1+a-b the first plus separates "a-b", and the first dash in the rest separates "rc-1";
// searching for the dash first would go wrong for 1.2.0+a-b. An empty part such as in "1.2.0+"
// gives one empty identifier and is refused.
std::optional<SemVer> parse_semver(std::string_view text) {
    SemVer v;
    std::string_view core = text;
    size_t plus = core.find('+');
    if (plus != std::string_view::npos) {
        for (std::string_view id : split(core.substr(plus + 1), '.')) {
            if (!identifier_chars(id)) return std::nullopt;
            v.build.emplace_back(id);
        }
        core = core.substr(0, plus);
    }
    size_t dash = core.find('-');
    if (dash != std::string_view::npos) {
        for (std::string_view id : split(core.substr(dash + 1), '.')) {
            // A numeric pre-release identifier may not have leading zeros, while a build
            // identifier above may.
            if (!identifier_chars(id) || (all_digits(id) && id.size() > 1 && id[0] == '0'))
                return std::nullopt;
            v.pre.emplace_back(id);
        }
        core = core.substr(0, dash);
    }
    auto parts = split(core, '.');
    if (parts.size() != 3) return std::nullopt;
    auto major = semver_number(parts[0]), minor = semver_number(parts[1]),
         patch = semver_number(parts[2]);
    if (!major || !minor || !patch) return std::nullopt;
    v.major = *major;
    v.minor = *minor;
    v.patch = *patch;
    return v;
}

std::string to_string(const SemVer& v) {
    std::string out = fmt::format("{}.{}.{}", v.major, v.minor, v.patch);
    if (!v.pre.empty()) out += fmt::format("-{}", fmt::join(v.pre, "."));
    if (!v.build.empty()) out += fmt::format("+{}", fmt::join(v.build, "."));
    return out;
}

// Ensures that the text and the parsed version stand for each other: whatever passes is printed by
// to_string exactly as it was written. Other code here relies on this when it compares versions as
// texts. The length limit also keeps the identifiers short.
std::expected<SemVer, UpdateManifestError> parse_normalized_version(std::string_view text) {
    if (text.empty() || text.size() > MAX_VERSION_BYTES || text.starts_with('v') ||
        !std::all_of(text.begin(), text.end(),
                     [](char c) { return static_cast<unsigned char>(c) < 0x80; }))
        return std::unexpected(Error::InvalidVersion);
    auto v = parse_semver(text);
    if (!v || to_string(*v) != text) return std::unexpected(Error::InvalidVersion);
    return *v;
}

// Numbers decide first, then the pre-release part, then the build part. In rising order:
// 1.2.0-beta.1, 1.2.0, 1.2.0+7, 1.2.0+007, 1.2.0+10, 1.2.1.
std::strong_ordering compare_release_order(const SemVer& a, const SemVer& b) {
    if (auto c = std::tie(a.major, a.minor, a.patch) <=> std::tie(b.major, b.minor, b.patch);
        c != 0)
        return c;
    if (auto c = compare_pre_release(a.pre, b.pre); c != 0) return c;
    return compare_build(a.build, b.build);
}

// Accepts one form only: four-digit year, capital T and Z, whole seconds and no offset. Any other
// notation of the same instant is refused.
std::expected<UtcInstant, UpdateManifestError> parse_exact_utc_timestamp(std::string_view t) {
    auto bad = std::unexpected(Error::InvalidTimestamp);
    if (t.size() != 20) return bad;
    for (size_t i = 0; i < 20; ++i) {
        // A '0' in this pattern stands for any digit; other characters must match exactly. After
        // the loop num can subtract '0' from each position without checking again.
        char want = i == 4 || i == 7     ? '-'
                    : i == 10            ? 'T'
                    : i == 13 || i == 16 ? ':'
                    : i == 19            ? 'Z'
                                         : '0';
        if (want == '0' ? !is_digit(t[i]) : t[i] != want) return bad;
    }
    auto num = [&](size_t at, size_t len) {
        unsigned v = 0;
        for (size_t i = at; i < at + len; ++i) v = v * 10 + static_cast<unsigned>(t[i] - '0');
        return v;
    };
    int64_t year = num(0, 4);
    unsigned month = num(5, 2), day = num(8, 2), hour = num(11, 2), minute = num(14, 2),
             second = num(17, 2);
    if (month < 1 || month > 12 || day < 1 || day > days_in_month(year, month)) return bad;
    // Second 60 is refused, so a leap second cannot be expressed.
    if (hour > 23 || minute > 59 || second > 59) return bad;
    int64_t secs = days_from_civil(year, month, day) * 86'400 + hour * 3'600 + minute * 60 + second;
    return UtcInstant{secs, 0};
}

// Returns nullptr when the release has nothing for the platform. The pointer leads into this
// release's artifact list and must not be kept after the release is destroyed or the list changes.
const ValidatedArtifact* ValidatedRelease::artifact_for_platform(std::string_view platform) const {
    for (const auto& a : artifacts)
        if (a.platform == platform) return &a;
    return nullptr;
}

// Checks only that the needed keys are there and have the right types; ranges and the rules for
// each status are left to validate_signed_manifest. Keys that no reader asks for are not refused.
// Every failure gives InvalidJson.
std::expected<WireManifest, UpdateManifestError> read_wire_manifest(std::string_view text) {
    auto doc = preset::parse_strict_json(text);
    if (!doc) return std::unexpected(Error::InvalidJson);
    try {
        const json& o = object(*doc);
        WireManifest m;
        m.schema_version =
            static_cast<uint32_t>(unsigned_value(required(o, "schema_version"), UINT32_MAX));
        m.trust_epoch = unsigned_value(required(o, "trust_epoch"));
        m.sequence = unsigned_value(required(o, "sequence"));
        m.published_at = string_value(required(o, "published_at"));
        m.expires_at = string_value(required(o, "expires_at"));
        m.status = read_status(required(o, "status"));
        // The only field where null is allowed. It becomes a present field with an empty inner
        // value, unlike a missing key.
        m.message = field<std::optional<std::string>>(
            o, "message", [](const json& v) -> std::optional<std::string> {
                if (v.is_null()) return std::nullopt;
                return string_value(v);
            });
        m.affected_versions = field<std::vector<std::string>>(o, "affected_versions", string_array);
        m.release = field<WireRelease>(o, "release", read_release);
        m.recommended_release = field<WireRelease>(o, "recommended_release", read_release);
        m.next_active_key = field<WireRecoveryKey>(o, "next_active_key", read_recovery_key);
        return m;
    } catch (const Refused&) {
        return std::unexpected(Error::InvalidJson);
    } catch (const json::exception&) {
        return std::unexpected(Error::InvalidJson);
    }
}

// The signer must come from a signature check over these same bytes, since its role and key id
// decide what the manifest may say. The floor is the earliest time the clock is believed. An
// expired manifest or a clock before the floor is not an error here: the result carries
// time_status, and the caller has to look at it.
std::expected<ValidatedManifest, UpdateManifestError> validate_signed_manifest(
    std::string_view manifest, const VerifiedUpdateSignature& signer, UtcInstant now,
    UtcInstant floor) {
    // Tested before parsing, so an oversized text costs no parsing work.
    if (manifest.size() > MAX_MANIFEST_BYTES) return std::unexpected(Error::TooLarge);
    auto wire = read_wire_manifest(manifest);
    if (!wire) return std::unexpected(wire.error());
    const WireManifest& m = *wire;
    if (m.schema_version != 1) return std::unexpected(Error::UnsupportedSchema);
    if (m.trust_epoch > MAX_TRUST_EPOCH) return std::unexpected(Error::InvalidTrustEpoch);
    if (m.sequence < 1 || m.sequence > MAX_SEQUENCE) return std::unexpected(Error::InvalidSequence);
    // Holds in both directions: the reserve key may sign key recovery and nothing else, and no
    // other role may sign key recovery.
    if ((m.status == WireStatus::KeyRecovery) != (signer.role == UpdateKeyRole::Reserve))
        return std::unexpected(Error::UnauthorizedStatus);
    auto published = parse_exact_utc_timestamp(m.published_at);
    if (!published) return std::unexpected(published.error());
    auto expires = parse_exact_utc_timestamp(m.expires_at);
    if (!expires) return std::unexpected(expires.error());
    int64_t window = expires->secs - published->secs;
    // Also refuses an expiry at or before publication as long as the minimum is positive, because
    // the window is a signed difference.
    if (window < MIN_VALIDITY_SECS || window > MAX_VALIDITY_SECS)
        return std::unexpected(Error::InvalidValidityWindow);
    ManifestTimeStatus time_status;
    // The order matters. A clock below the floor would make almost any manifest look published in
    // the future, so it is reported as a clock problem and the two tests against now are skipped.
    if (now < floor) {
        time_status = ManifestTimeStatus::ClockBeforeFloor;
    } else if (published->secs > now.secs + FUTURE_PUBLICATION_TOLERANCE_SECS) {
        return std::unexpected(Error::PublishedInFuture);
    } else {
        // The expiry instant itself already counts as expired.
        time_status = now >= *expires ? ManifestTimeStatus::Expired : ManifestTimeStatus::Current;
    }
    try {
        auto status = validate_status_fields(m, signer.key_id);
        return ValidatedManifest{std::move(status),
                                 *published,
                                 *expires,
                                 static_cast<uint32_t>(m.sequence),
                                 static_cast<uint16_t>(m.trust_epoch),
                                 signer,
                                 time_status};
    } catch (UpdateManifestError e) {
        return std::unexpected(e);
    }
}

}  // namespace vantrel::core::update
