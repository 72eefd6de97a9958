/*
 * Scrubs report text in two stages: first by shape, then by the names known for this machine and
 * user. The shape stage is a chain of passes, each taking the whole output of the one before, so
 * their order decides which placeholder a piece of text gets. Early passes work on lines, quotes
 * and path spans, where blanks may belong to the value; the last one splits at white space and
 * classifies single words. Searches ignore ASCII case by looking in a lowered copy and cutting the
 * original at the same offsets. The second stage takes its names from a struct filled beforehand
 * from the environment, the host name file, the user database and the kernel, and replaces them
 * literally.
 */
#include "core/diagnostics/report_scrub.h"
#include "base/text_checks.h"

#include <limits.h>
#include <pwd.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdlib>

#include "base/capped_file.h"
#include "base/json_write.h"

namespace vantrel::core::diagnostics {

namespace {

// A host name is at most 64 bytes; the file may carry a comment or blanks.
constexpr uint64_t HOST_NAME_FILE_MAX_BYTES = 4096;

// One rule of the second pass: the text after the marker, up to the end of the line, gives way to
// the replacement. The marker itself stays, so the report still says what happened.
struct SensitiveSpanRule {
    std::string_view marker;
    std::string_view replacement;
};

// Rules run from top to bottom, each over the result of the last. "live: connecting to cam" first
// becomes "live: connecting to <live-source>" and then, by the last rule, "live: <live-source>".
// No replacement contains a marker, so a placeholder can't set off a later rule by itself.
constexpr SensitiveSpanRule SPAN_RULES[] = {
    {"waiting for sender:", "<live-source>"},
    {"connecting to ", "<live-source>"},
    {"live reconnect failed for ", "<live-source>"},
    {"multiple ndi sources named ", "<live-source>"},
    {"live input uri has no `<scheme>://` prefix: ", "<live-source>"},
    {"live source label ", "<live-source>"},
    {"source_name: ", "<live-source>"},
    {"ndilib finder: source ", "<live-source>"},
    {"ndi finder could not reach ", "<host>"},
    {"receiver host ", "<host>"},
    {"no mapping for input port ", "<device>"},
    {"on output ", "<display>"},
    {"live input error: ", "<live-source>"},
    {"live: ", "<live-source>"},
};

// Compared as a whole with the lowered scheme, so entries must be lower case.
constexpr std::string_view LIVE_SCHEMES[] = {
    "ndi", "omt", "spout", "syphon", "dmabuf", "dmabuf-proof", "dmabuf-socket", "pipewire-dmabuf"};
// Looked up in lowered text, so entries must be lower case. None is shorter than three letters,
// which media_extension_match_at relies on.
constexpr std::string_view MEDIA_EXTENSIONS[] = {"mp4", "mov",  "m4v", "webm", "mkv",  "avi",
                                                 "mpg", "mpeg", "png", "jpg",  "jpeg", "webp"};
constexpr std::string_view NONMEDIA_EXTENSIONS[] = {"kxpreset", "kxshow", "json",    "txt",
                                                    "csv",      "db",     "pending", "failed",
                                                    "sock",     "log",    "service"};
// Last labels that make a dotted word a file name and not a host: "main.rs" stays, while
// "cam.local" becomes "<host>".
constexpr std::string_view FILE_TYPE_WORDS[] = {
    "rs",   "toml",    "md",      "json",   "yaml",     "yml",   "ini",   "cfg", "conf",
    "xml",  "html",    "htm",     "txt",    "log",      "csv",   "tsv",   "db",  "sqlite",
    "lock", "sh",      "ps1",     "bat",    "py",       "js",    "ts",    "css", "gz",
    "zip",  "tar",     "bin",     "dat",    "dll",      "so",    "dylib", "exe", "pdb",
    "sock", "service", "pending", "failed", "kxpreset", "kxshow"};
// Hyphenated words that hostish_hyphenated_candidate would otherwise take for hosts because of
// their digits, or of capitals as in "Content-Type".
constexpr std::string_view TECHNICAL_HYPHENATED[] = {
    "x86-64",       "utf-8",      "utf-16",          "utf-32",        "sha-1",
    "sha-224",      "sha-256",    "sha-384",         "sha-512",       "content-length",
    "content-type", "user-agent", "accept-encoding", "cache-control", "keep-alive"};

template <size_t N>
bool one_of(std::string_view s, const std::string_view (&list)[N]) {
    return std::find(std::begin(list), std::end(list), s) != std::end(list);
}

bool is_alpha(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
bool is_digit(char c) {
    return c >= '0' && c <= '9';
}
bool is_alnum(char c) {
    return is_alpha(c) || is_digit(c);
}
bool is_hex(char c) {
    return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
bool is_upper(char c) {
    return c >= 'A' && c <= 'Z';
}
bool in_set(char c, std::string_view set) {
    return set.find(c) != std::string_view::npos;
}

using base::text::ascii_lower;

unsigned char byte(std::string_view s, size_t i) {
    return static_cast<unsigned char>(s[i]);
}

// Byte length of the Unicode white-space character at i, or 0.
size_t ws_len(std::string_view s, size_t i) {
    if (i >= s.size()) return 0;
    unsigned char c = byte(s, i);
    if ((c >= 0x09 && c <= 0x0D) || c == 0x20) return 1;
    if (c == 0xC2 && i + 1 < s.size() && (byte(s, i + 1) == 0x85 || byte(s, i + 1) == 0xA0))
        return 2;
    // The forms below take three bytes, so a sequence cut off by the end of the text is not white
    // space.
    if (i + 2 >= s.size()) return 0;
    unsigned char c1 = byte(s, i + 1), c2 = byte(s, i + 2);
    if (c == 0xE1 && c1 == 0x9A && c2 == 0x80) return 3;
    if (c == 0xE2 && c1 == 0x80 &&
        ((c2 >= 0x80 && c2 <= 0x8A) || c2 == 0xA8 || c2 == 0xA9 || c2 == 0xAF))
        return 3;
    if (c == 0xE2 && c1 == 0x81 && c2 == 0x9F) return 3;
    if (c == 0xE3 && c1 == 0x80 && c2 == 0x80) return 3;
    return 0;
}

bool is_ws_at(std::string_view s, size_t i) {
    return ws_len(s, i) != 0;
}

// Length of the (possibly malformed) UTF-8 character at i; at least 1.
size_t char_len(std::string_view s, size_t i) {
    // Counts the lead byte plus at most three continuation bytes. Since the result is never 0,
    // loops that step by it make progress on malformed input too.
    size_t n = 1;
    while (i + n < s.size() && (byte(s, i + n) & 0xC0) == 0x80 && n < 4) ++n;
    return n;
}

// Start of the character before i, or npos at the start of the text.
size_t prev_char(std::string_view s, size_t i) {
    if (i == 0) return std::string_view::npos;
    // Steps back over continuation bytes, at most four bytes in all, the longest UTF-8 character.
    size_t j = i - 1;
    while (j > 0 && (byte(s, j) & 0xC0) == 0x80 && i - j < 4) --j;
    return j;
}

size_t line_end_from(std::string_view s, size_t from) {
    size_t e = s.find_first_of("\r\n", from);
    return e == std::string_view::npos ? s.size() : e;
}

bool is_uri_scheme_byte(char c) {
    return is_alnum(c) || c == '+' || c == '-' || c == '.';
}

// Start of the scheme that ends at `colon` (the "://"), not before `floor`.
size_t scheme_start_before(std::string_view s, size_t colon, size_t floor) {
    // The floor keeps the scheme out of text the caller has already copied, which would otherwise
    // be written twice.
    size_t j = colon;
    while (j > floor && is_uri_scheme_byte(s[j - 1])) --j;
    return j;
}

bool valid_scheme(std::string_view s, size_t start, size_t end) {
    return start < end && is_alpha(s[start]);
}

// ---- pass 1 ------------------------------------------------------------------

std::string redact_live_input_uris(std::string_view s) {
    std::string out;
    size_t cur = 0;
    for (;;) {
        size_t pos = s.find("://", cur);
        if (pos == std::string_view::npos) {
            out.append(s.substr(cur));
            return out;
        }
        size_t start = scheme_start_before(s, pos, cur);
        if (valid_scheme(s, start, pos) &&
            one_of(ascii_lower(s.substr(start, pos - start)), LIVE_SCHEMES)) {
            out.append(s.substr(cur, start - cur));
            out += "<uri>";
            cur = line_end_from(s, pos + 3);
        } else {
            // Other schemes are copied through their "://" and left to the word pass, which
            // replaces them up to the next white space only.
            out.append(s.substr(cur, pos + 3 - cur));
            cur = pos + 3;
        }
    }
}

// ---- pass 2 ------------------------------------------------------------------

std::string redact_after_marker(std::string_view s, const SensitiveSpanRule& rule) {
    // Offsets found here are used to cut s, so the lowered copy must keep the length of the
    // original.
    std::string lowered = ascii_lower(s);
    std::string marker = ascii_lower(rule.marker);
    std::string out;
    size_t cur = 0;
    for (;;) {
        size_t p = lowered.find(marker, cur);
        if (p == std::string::npos) {
            out.append(s.substr(cur));
            return out;
        }
        size_t end = p + marker.size();
        out.append(s.substr(cur, end - cur));
        // Markers that end in a blank already part the value from the label. "waiting for sender:"
        // does not, so a blank is added; the original one after the colon is dropped with the
        // value.
        if (marker.back() != ' ') out += ' ';
        out.append(rule.replacement);
        // Jumping to the line end means the first occurrence of a marker on a line takes the rest
        // of it, including any repeat of the same marker.
        cur = line_end_from(s, end);
    }
}

std::string redact_labeled_sensitive_spans(std::string_view s) {
    std::string text(s);
    for (const auto& rule : SPAN_RULES) text = redact_after_marker(text, rule);
    return text;
}

// ---- media extensions ------------------------------------------------------------

constexpr std::string_view EXTENSION_BOUNDARY = "\"#'),.:;?]`}";

// Without this test ".mp4x" would count as ".mp4". The end of the text is a boundary, and so is a
// dot, so "clip.mp4.bak" still matches at ".mp4".
bool media_extension_boundary(std::string_view s, size_t i) {
    return i >= s.size() || is_ws_at(s, i) || in_set(s[i], EXTENSION_BOUNDARY);
}

// The extension is a view into the static table and not into the searched text, so it stays valid
// after the lowered copy is gone. The end is the offset just past the extension.
struct ExtensionMatch {
    std::string_view extension;
    size_t end;
};

// Expects lowered text and the offset of a dot in it.
std::optional<ExtensionMatch> media_extension_match_at(std::string_view lowered, size_t dot) {
    size_t after = lowered.size() - dot - 1;
    if (after < 3) return std::nullopt;
    for (std::string_view ext : MEDIA_EXTENSIONS) {
        if (ext.size() > after) continue;
        if (lowered.compare(dot + 1, ext.size(), ext) != 0) continue;
        if (media_extension_boundary(lowered, dot + 1 + ext.size()))
            return ExtensionMatch{ext, dot + 1 + ext.size()};
    }
    return std::nullopt;
}

std::optional<size_t> nonmedia_path_extension_match_at(std::string_view lowered, size_t dot) {
    for (std::string_view ext : NONMEDIA_EXTENSIONS) {
        if (lowered.size() - dot - 1 < ext.size()) continue;
        if (lowered.compare(dot + 1, ext.size(), ext) != 0) continue;
        if (media_extension_boundary(lowered, dot + 1 + ext.size())) return dot + 1 + ext.size();
    }
    return std::nullopt;
}

std::string media_placeholder(std::string_view ext) {
    return "<media>." + std::string(ext);
}

// ---- pass 3 ------------------------------------------------------------------

bool is_quote(char c) {
    return c == '"' || c == '\'' || c == '`';
}

// A double quote or backtick can open anywhere. An apostrophe must stand at the start of a word
// with something right after it, so the one in "don't" opens nothing.
bool quote_can_open(std::string_view s, size_t i) {
    if (s[i] != '\'') return true;
    if (i + 1 >= s.size() || is_ws_at(s, i + 1)) return false;
    size_t p = prev_char(s, i);
    return p == std::string_view::npos || is_ws_at(s, p) || in_set(s[p], "(,:;=[{");
}

// The counterpart for closing: an apostrophe must follow a non-blank and stand before white space,
// punctuation or the end. In 'Bob's clip.mp4' the one before the "s" therefore doesn't close, and
// the whole name is replaced.
bool quote_can_close(std::string_view s, size_t j) {
    if (s[j] != '\'') return true;
    size_t p = prev_char(s, j);
    if (p != std::string_view::npos && is_ws_at(s, p)) return false;
    return j + 1 >= s.size() || is_ws_at(s, j + 1) || in_set(s[j + 1], "!),.:;?]}");
}

// Replaces the whole content between two matching quotes when it holds a media extension, and
// keeps the quotes. Blanks, commas and line breaks inside don't end the search for the closing
// quote.
std::string redact_quoted_media_paths(std::string_view s) {
    std::string out;
    size_t cur = 0;
    for (;;) {
        size_t q = cur;
        while (q < s.size() && !(is_quote(s[q]) && quote_can_open(s, q))) ++q;
        if (q >= s.size()) {
            out.append(s.substr(cur));
            return out;
        }
        out.append(s.substr(cur, q + 1 - cur));
        size_t close = q + 1;
        while (close < s.size() && !(s[close] == s[q] && quote_can_close(s, close))) ++close;
        std::optional<std::string_view> ext;
        if (close < s.size()) ext = media_extension_hint(s.substr(q + 1, close - q - 1));
        if (ext) {
            out += media_placeholder(*ext);
            out += s[close];
            cur = close + 1;
        } else {
            // Without a closing quote or a media extension only the opening quote is passed, so
            // quotes further on, the closing one included, are each tried as an opening one.
            cur = q + 1;
        }
    }
}

// ---- pass 4 ------------------------------------------------------------------

bool is_path_start_boundary(std::string_view s, size_t p) {
    return is_ws_at(s, p) || in_set(s[p], "\"'(:=[`{");
}

// The colon of "C:" is the second character of the path and belongs to it; a later colon ends the
// path, as in "/etc/app.conf:12".
bool drive_colon_at_path_start(std::string_view s, size_t start, size_t i) {
    return i == start + 1 && is_alpha(s[start]) && s[i] == ':';
}

bool is_path_stop(std::string_view s, size_t start, size_t i) {
    char c = s[i];
    if (c == ':') return !drive_colon_at_path_start(s, start, i);
    return in_set(c, "\n\r\",;`");
}

// The furthest a path may reach: blanks are allowed, since folder and file names can hold them.
// Callers then look for a better end inside this span.
size_t path_span_wide_end(std::string_view s, size_t start) {
    for (size_t i = start; i < s.size(); ++i)
        if (is_path_stop(s, start, i)) return i;
    return s.size();
}

// Ends at the first blank. It is used when the path has no separator to go by, as in "C:foo bar",
// which gives "C:foo".
size_t path_span_narrow_end(std::string_view s, size_t start) {
    for (size_t i = start + 1; i < s.size(); ++i)
        if (is_ws_at(s, i) || is_path_stop(s, start, i)) return i;
    return s.size();
}

// Finds the end of a path without a known extension. Blanks before the last separator belong to
// folder names, while the first blank after it ends the path: "/srv/My Files/notes here" ends
// after "notes".
size_t path_span_extensionless_end(std::string_view s, size_t start, size_t wide) {
    size_t stop = wide;
    std::optional<size_t> last_sep;
    for (size_t p = start; p < wide; ++p) {
        // A second path in the same span must not lend its separators to the first. In "/a/b to
        // /c/d" the scan stops at "/c", so the first path ends after "b" and " to " survives.
        if (p > start && path_root_candidate_at(s, p)) {
            stop = p;
            break;
        }
        if (s[p] == '/' || s[p] == '\\') last_sep = p;
    }
    if (!last_sep) return path_span_narrow_end(s, start);
    for (size_t i = *last_sep + 1; i < stop; ++i)
        if (is_ws_at(s, i)) return i;
    return stop;
}

// Tries a path at each character and copies what isn't one. A root never begins with a path stop,
// so a match ends beyond i and the loop moves on.
std::string redact_rooted_paths(std::string_view s) {
    std::string lowered = ascii_lower(s);
    std::string out;
    size_t i = 0;
    while (i < s.size()) {
        if (auto r = rooted_path_at(s, lowered, i)) {
            out += r->replacement;
            i = r->end;
            continue;
        }
        size_t n = char_len(s, i);
        out.append(s.substr(i, n));
        i += n;
    }
    return out;
}

// ---- pass 5 ------------------------------------------------------------------

constexpr std::string_view SURROUNDING_PUNCTUATION = "\"'(),;[]`{}";

bool has_email_shape(std::string_view core) {
    size_t at = core.rfind('@');
    if (at == std::string_view::npos || at == 0) return false;
    std::string_view after = core.substr(at + 1);
    return after.find('.') != std::string_view::npos &&
           std::any_of(after.begin(), after.end(), is_alpha);
}

// Splits the text into the longest runs of characters that pass keep, and reports whether one of
// those runs passes test.
template <class Keep, class Test>
bool any_piece(std::string_view core, Keep keep, Test test) {
    size_t i = 0;
    while (i < core.size()) {
        while (i < core.size() && !keep(core[i])) ++i;
        size_t j = i;
        while (j < core.size() && keep(core[j])) ++j;
        if (j > i && test(core.substr(i, j - i))) return true;
        i = j;
    }
    return false;
}

bool ipv4_candidate(std::string_view piece) {
    int parts = 0;
    size_t i = 0;
    for (;;) {
        size_t dot = piece.find('.', i);
        std::string_view part =
            piece.substr(i, dot == std::string_view::npos ? std::string_view::npos : dot - i);
        // The length limit comes before the conversion and keeps the value below 1000, so it can't
        // overflow.
        if (part.empty() || part.size() > 3) return false;
        int value = 0;
        for (char c : part) value = value * 10 + (c - '0');
        if (value > 255) return false;
        ++parts;
        if (dot == std::string_view::npos) break;
        i = dot + 1;
    }
    return parts == 4;
}

bool contains_ipv4(std::string_view core) {
    return any_piece(
        core, [](char c) { return is_digit(c) || c == '.'; }, ipv4_candidate);
}

// A literal in brackets is tested first, wherever it stands in the word. After that each run of
// hex digits, colons and dots is tested on its own.
bool contains_ipv6(std::string_view core) {
    size_t open = core.find('[');
    if (open != std::string_view::npos) {
        size_t close = core.find(']', open + 1);
        if (close != std::string_view::npos &&
            ipv6_literal_candidate(core.substr(open + 1, close - open - 1)))
            return true;
    }
    // Hex letters and colons inside a longer word are a name, not an address:
    // "std::default_delete" holds "d::defa".
    const auto in_word = [](char c) { return is_alnum(c) || c == '_'; };
    const auto keep = [](char c) { return c == ':' || c == '.' || is_hex(c); };
    size_t i = 0;
    while (i < core.size()) {
        while (i < core.size() && !keep(core[i])) ++i;
        size_t j = i;
        while (j < core.size() && keep(core[j])) ++j;
        const bool bounded =
            (i == 0 || !in_word(core[i - 1])) && (j == core.size() || !in_word(core[j]));
        if (j > i && bounded && ipv6_literal_candidate(core.substr(i, j - i))) return true;
        i = j;
    }
    return false;
}

// A shared library as a stack frame names it, "libglib-2.0.so.0" with or
// without its "+0x5498e": its hyphen and digits are its version, not a host.
bool library_file_name(std::string_view core) {
    // The offset is cut off only if hex digits alone follow "+0x"; otherwise the plus stays part
    // of the name.
    if (size_t plus = core.rfind("+0x"); plus != std::string_view::npos) {
        std::string_view offset = core.substr(plus + 3);
        if (!offset.empty() && std::all_of(offset.begin(), offset.end(), is_hex))
            core = core.substr(0, plus);
    }
    const size_t so = core.find(".so");
    if (so == std::string_view::npos || so == 0) return false;
    const auto name_char = [](char c) {
        return is_alnum(c) || c == '_' || c == '-' || c == '.' || c == '+';
    };
    if (!std::all_of(core.begin(), core.begin() + static_cast<long>(so), name_char)) return false;
    std::string_view version = core.substr(so + 3);
    // What follows ".so" must be nothing or groups of a dot and digits. ".so.0" passes, while
    // "a.source" fails because "urce" doesn't begin with a dot.
    while (!version.empty()) {
        if (version.front() != '.' || version.size() < 2) return false;
        version.remove_prefix(1);
        size_t digits = 0;
        while (digits < version.size() && is_digit(version[digits])) ++digits;
        if (digits == 0) return false;
        version.remove_prefix(digits);
    }
    return true;
}

std::string_view trim_chars(std::string_view s, std::string_view chars) {
    while (!s.empty() && in_set(s.front(), chars)) s.remove_prefix(1);
    while (!s.empty() && in_set(s.back(), chars)) s.remove_suffix(1);
    return s;
}

// Takes a dotted word for a host unless its last label says otherwise, so a dotted identifier such
// as "foo.bar" is replaced as well.
bool host_candidate(std::string_view piece) {
    piece = trim_chars(piece, ".:[]");
    if (piece.size() < 4 || piece.find_first_of("/\\") != std::string_view::npos) return false;
    size_t dot = piece.rfind('.');
    if (dot == std::string_view::npos) return false;
    std::string_view label = piece.substr(dot + 1);
    // A last label of digits alone is a version or a number: "v1.2" stays.
    if (std::all_of(label.begin(), label.end(), is_digit)) return false;
    if (one_of(ascii_lower(label), FILE_TYPE_WORDS)) return false;
    if (!std::all_of(piece.begin(), piece.end(),
                     [](char c) { return is_alnum(c) || c == '-' || c == '.'; }))
        return false;
    return std::any_of(piece.begin(), piece.end(), is_alpha);
}

// Ordinary compounds such as "real-time" have neither digit nor capital and stay; "Studio-PC" and
// "cam-02" are replaced. The placeholder "<live-source>" from earlier passes gets through for the
// same reason.
bool hostish_hyphenated_candidate(std::string_view piece) {
    if (piece.find('-') == std::string_view::npos || piece.size() < 5) return false;
    if (!std::any_of(piece.begin(), piece.end(), is_alpha)) return false;
    if (one_of(ascii_lower(piece), TECHNICAL_HYPHENATED)) return false;
    return std::any_of(piece.begin(), piece.end(),
                       [](char c) { return is_digit(c) || is_upper(c); });
}

// Tests go from the most specific shape to the loosest, and the first hit names the placeholder.
// An e-mail address or a media file also looks like a dotted host, so the host tests come last.
std::optional<std::string> classify_core(std::string_view core) {
    if (size_t pos = core.find("://"); pos != std::string_view::npos) {
        size_t start = scheme_start_before(core, pos, 0);
        if (valid_scheme(core, start, pos)) return std::string(core.substr(0, start)) + "<uri>";
    }
    if (has_email_shape(core)) return "<email>";
    if (contains_ipv4(core) || contains_ipv6(core)) return "<ip>";
    std::string lowered = ascii_lower(core);
    // Catches paths that the path pass didn't see as starting there. In ",/a/b" the comma is no
    // path boundary, but redact_token has stripped it. The end offset is ignored, so the whole
    // word goes.
    if (auto r = rooted_path_at(core, lowered, 0)) return r->replacement;
    if (auto ext = media_extension_hint(core)) return media_placeholder(*ext);
    // Must come before the host tests, since the hyphen and digits in "libglib-2.0.so.0" would
    // make it a host.
    if (library_file_name(core)) return std::nullopt;
    if (any_piece(
            core, [](char c) { return is_alnum(c) || c == '-' || c == '.'; }, host_candidate) ||
        any_piece(
            core, [](char c) { return is_alnum(c) || c == '-'; }, hostish_hyphenated_candidate))
        return "<host>";
    return std::nullopt;
}

// Classifies the word without its outer quotes, brackets, commas and semicolons, then puts them
// back around the placeholder. A word with no match is returned unchanged.
std::string redact_token(std::string_view word) {
    size_t a = 0, b = word.size();
    while (a < b && in_set(word[a], SURROUNDING_PUNCTUATION)) ++a;
    while (b > a && in_set(word[b - 1], SURROUNDING_PUNCTUATION)) --b;
    std::string_view core = word.substr(a, b - a);
    // A word already replaced keeps its tail. Classified again, "<media>.mp4:12" would lose its
    // ":12" to the media test.
    if (core.starts_with("<media>.")) return std::string(word);
    auto replacement = classify_core(core);
    if (!replacement) return std::string(word);
    return std::string(word.substr(0, a)) + *replacement + std::string(word.substr(b));
}

// White space is copied byte for byte, so line breaks and indentation of the report survive.
std::string redact_tokens(std::string_view s) {
    std::string out;
    size_t i = 0;
    while (i < s.size()) {
        size_t j = i;
        while (j < s.size() && is_ws_at(s, j)) j += ws_len(s, j);
        out.append(s.substr(i, j - i));
        size_t k = j;
        while (k < s.size() && !is_ws_at(s, k)) k += char_len(s, k);
        if (k > j) out += redact_token(s.substr(j, k - j));
        i = k;
    }
    return out;
}

// Bytes from 0x80 up count as part of a name, so a match can't end in front of an accented letter
// of the same word.
bool is_name_byte(char c) {
    return is_alnum(c) || c == '_' || c == '-' || static_cast<unsigned char>(c) >= 0x80;
}

// Shared search of the two public replace functions; accept gets the begin and end offsets of each
// match and may refuse it.
template <class Accept>
std::string replace_where(std::string_view text, std::string_view needle,
                          std::string_view replacement, Accept accept) {
    // An empty needle would match everywhere without moving on, and the accept test for names
    // reads the needle's first and last character.
    if (needle.empty()) return std::string(text);
    std::string lowered = ascii_lower(text), low_needle = ascii_lower(needle);
    std::string out;
    size_t cur = 0, from = 0;
    for (;;) {
        size_t p = lowered.find(low_needle, from);
        if (p == std::string::npos) break;
        if (!accept(p, p + needle.size())) {
            // Only the search position moves after a refusal. The copy position stays, so the
            // refused text is written out later with the rest.
            from = p + 1;
            continue;
        }
        out.append(text.substr(cur, p - cur));
        out.append(replacement);
        cur = from = p + needle.size();
    }
    out.append(text.substr(cur));
    return out;
}

// Takes the first variable that is set, not empty and valid UTF-8; one that fails is passed over
// for the next.
std::optional<std::string> env_first(std::initializer_list<const char*> names) {
    for (const char* n : names) {
        const char* v = std::getenv(n);
        if (v && *v && base::text::is_valid_utf8(v)) return std::string(v);
    }
    return std::nullopt;
}

}  // namespace

// The last match wins, as it is the one that ends the file name: "a.mov.mp4" gives "mp4". The
// search resumes at the end of a match, which may itself be the next dot.
std::optional<std::string_view> media_extension_hint(std::string_view text) {
    std::string lowered = ascii_lower(text);
    std::optional<std::string_view> last;
    size_t i = 0;
    while ((i = lowered.find('.', i)) != std::string::npos) {
        if (auto m = media_extension_match_at(lowered, i)) {
            last = m->extension;
            i = m->end;
        } else {
            ++i;
        }
    }
    return last;
}

// A path may begin only at the start of the text or after white space, an opening quote or
// bracket, ":" or "=". This keeps the slash in "and/or" from starting one.
bool path_root_candidate_at(std::string_view s, size_t i) {
    if (i >= s.size()) return false;
    if (i > 0) {
        size_t p = prev_char(s, i);
        if (!is_path_start_boundary(s, p)) return false;
        // The "//" after a scheme's colon is not a root. Its second slash fails too, because a
        // slash is no boundary.
        if (s[p] == ':' && s.substr(i).starts_with("//")) return false;
    }
    std::string_view rest = s.substr(i);
    if (rest.starts_with('/') || rest.starts_with("~/") || rest.starts_with("~\\") ||
        rest.starts_with("\\\\"))
        return true;
    return rest.size() >= 3 && is_alpha(rest[0]) && rest[1] == ':' && !in_set(rest[2], "\t\n\f\r ");
}

// The lowered argument must be the lowered copy of s with equal offsets: roots and stops are read
// from s, extensions from the copy.
std::optional<PathRedaction> rooted_path_at(std::string_view s, std::string_view lowered,
                                            size_t start) {
    if (!path_root_candidate_at(s, start)) return std::nullopt;
    size_t wide = path_span_wide_end(s, start);
    // The first known extension within the span ends the path, even across blanks: "/media/My
    // Clip.mp4 ready" gives "<media>.mp4 ready". Other dots, as in "/v1.2/", are passed over.
    for (size_t d = start; d < wide; ++d) {
        if (s[d] != '.') continue;
        if (auto m = media_extension_match_at(lowered, d); m && m->end <= wide)
            return PathRedaction{media_placeholder(m->extension), m->end};
        if (auto e = nonmedia_path_extension_match_at(lowered, d); e && *e <= wide)
            return PathRedaction{"<path>", *e};
    }
    return PathRedaction{"<path>", path_span_extensionless_end(s, start, wide)};
}

bool ipv6_literal_candidate(std::string_view s) {
    if (s.empty()) return false;
    if (!std::all_of(s.begin(), s.end(), [](char c) { return is_hex(c) || c == ':' || c == '.'; }))
        return false;
    auto colons = std::count(s.begin(), s.end(), ':');
    // The shortened form needs three hex digits in all, so "fe80::1" counts, while "a::b", which
    // may be a qualified name, does not.
    if (s.find("::") != std::string_view::npos)
        return colons >= 2 && std::count_if(s.begin(), s.end(), is_hex) >= 3;
    // The full form has eight groups and so exactly seven colons; a time such as "12:30:45" drops
    // out here.
    if (colons != 7) return false;
    size_t i = 0;
    for (int g = 0; g < 8; ++g) {
        size_t c = s.find(':', i);
        std::string_view group =
            s.substr(i, c == std::string_view::npos ? std::string_view::npos : c - i);
        if (group.empty() || group.size() > 4 || !std::all_of(group.begin(), group.end(), is_hex))
            return false;
        i = c + 1;
    }
    return true;
}

// Live sources go first because their values run to the end of the line. Quoted names go before
// rooted paths, since a comma inside the quotes would end a path early. Words go last, once the
// values that may hold blanks are replaced.
std::string redact_sensitive_references(std::string_view text) {
    std::string t = redact_live_input_uris(text);
    t = redact_labeled_sensitive_spans(t);
    t = redact_quoted_media_paths(t);
    t = redact_rooted_paths(t);
    return redact_tokens(t);
}

std::string replace_case_insensitive(std::string_view text, std::string_view needle,
                                     std::string_view replacement) {
    return replace_where(text, needle, replacement, [](size_t, size_t) { return true; });
}

std::string replace_name_case_insensitive(std::string_view text, std::string_view needle,
                                          std::string_view replacement) {
    return replace_where(text, needle, replacement, [&](size_t begin, size_t end) {
        // A side is checked only if the needle has a name character at that edge. For "al", the
        // text "al's" matches, but "pal" and "al-old" do not.
        bool open = begin == 0 || !is_name_byte(text[begin - 1]) || !is_name_byte(needle.front());
        bool close = end == text.size() || !is_name_byte(text[end]) || !is_name_byte(needle.back());
        return open && close;
    });
}

namespace {

// Adds a usable name once; a dotted host name brings its first label along.
void add_name(std::vector<std::string>& names, std::string_view name, bool host) {
    name = trim_chars(name, " \t\r\n\f\v");
    if (name.empty() || !base::text::is_valid_utf8(name)) return;
    const auto add = [&](std::string_view n) {
        if (!n.empty() && std::find(names.begin(), names.end(), n) == names.end())
            names.emplace_back(n);
    };
    add(name);
    // Without a dot the first label is the whole name, which the duplicate check then drops.
    // "studio.lan" adds "studio" as well.
    if (host) add(name.substr(0, name.find('.')));
}

void add_env_names(std::vector<std::string>& names, std::initializer_list<const char*> vars,
                   bool host) {
    for (const char* v : vars)
        if (const char* value = std::getenv(v)) add_name(names, value, host);
}

// Longest first, so a full name goes before a part of it.
void longest_first(std::vector<std::string>& names) {
    std::stable_sort(names.begin(), names.end(),
                     [](const auto& a, const auto& b) { return a.size() > b.size(); });
}

}  // namespace

ExportSecrets ExportSecrets::from_env(const std::filesystem::path& host_name_file) {
    ExportSecrets s;
    s.home_dir = env_first({"HOME", "USERPROFILE"});
    add_env_names(s.user_names, {"USER", "USERNAME", "LOGNAME"}, false);
    // sysconf returns -1 when it knows no limit. The maximum is taken on signed values, before the
    // cast, so that turns into 16384 and not a huge size.
    std::vector<char> buffer(
        static_cast<size_t>(std::max(::sysconf(_SC_GETPW_R_SIZE_MAX), 16384L)));
    passwd entry{};
    passwd* found = nullptr;
    // A return of 0 with found still null means there is no such user. The name points into the
    // buffer, so it is copied while the buffer lives.
    if (::getpwuid_r(::geteuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found &&
        found->pw_name)
        add_name(s.user_names, found->pw_name, false);

    add_env_names(s.host_names, {"COMPUTERNAME", "HOSTNAME"}, true);
    if (auto text = base::read_capped_file(host_name_file, HOST_NAME_FILE_MAX_BYTES))
        add_name(s.host_names, *text, true);
    // One byte is held back and stays zero, because gethostname need not terminate a name it had
    // to cut.
    char kernel[HOST_NAME_MAX + 1] = {};
    if (::gethostname(kernel, sizeof kernel - 1) == 0) add_name(s.host_names, kernel, true);
    utsname uts{};
    if (::uname(&uts) == 0) add_name(s.host_names, uts.nodename, true);
    // The order matters to scrub_for_export: with "studio" before "studio.lan", the text
    // "studio.lan" would end up as "<host>.lan".
    longest_first(s.user_names);
    longest_first(s.host_names);
    return s;
}

std::string scrub_for_export(std::string_view text, const ExportSecrets& secrets) {
    // Shapes come first; the known names then catch what no shape reveals, such as a host called
    // plainly "studio".
    std::string out = redact_sensitive_references(text);
    // A home of "/" alone would turn every remaining slash into "~". The home goes before the user
    // names, because it often contains one: with "al" replaced first, "/home/al" would no longer
    // be found.
    if (secrets.home_dir && secrets.home_dir->size() >= 2) {
        const std::string& home = *secrets.home_dir;
        // Wherever it stands, also inside a longer name: a folder named after
        // the home ("/home/al-old") still names the user's home.
        out = replace_case_insensitive(out, home, "~");
        // Also looks for the home written with the other kind of slash, as "\home\al" for
        // "/home/al".
        std::string swapped = home;
        for (char& c : swapped) c = c == '/' ? '\\' : c == '\\' ? '/' : c;
        if (swapped != home) out = replace_case_insensitive(out, swapped, "~");
    }
    // Whole names only, however short: a name of one or two letters is still
    // the user's, and matching whole names keeps it from eating other words.
    for (const auto& host : secrets.host_names)
        out = replace_name_case_insensitive(out, host, "<host>");
    for (const auto& user : secrets.user_names)
        out = replace_name_case_insensitive(out, user, "<user>");
    return out;
}

}  // namespace vantrel::core::diagnostics
