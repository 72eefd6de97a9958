/*
 * Turns media references into JSON and back, ties a file path to the library that holds it, and
 * finds the file again. The cell reader tries the strict reader first and gives objects a second
 * try in the older keyed form. Matching splits paths into components and stores what lies below
 * the winning root; resolving goes the other way, normalizing the stored text before joining it to
 * a root and asking the caller's `exists`. No state is kept between calls, and failures come back
 * as `Result` errors or empty optionals.
 */
#include "core/app/media_reference.h"

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "base/debug_format.h"
#include "base/path_compare.h"
#include "base/text_checks.h"
#include "core/json_describe.h"

namespace vantrel::core::app {

namespace fs = std::filesystem;
using json = nlohmann::ordered_json;
using base::Error;
using base::Result;

// Equal references can still produce different JSON: `x//a.mov` and `x/a.mov` compare equal, yet
// each is written with its own spelling.
bool MediaReferenceLibraryRelative::operator==(const MediaReferenceLibraryRelative& other) const {
    return library_id == other.library_id && base::paths_equal(relative_path, other.relative_path);
}

bool MediaReferenceAbsolute::operator==(const MediaReferenceAbsolute& other) const {
    return base::paths_equal(path, other.path);
}

// The pointer reaches into `reference` itself, so it is valid just as long as that object lives
// and keeps its absolute alternative.
const fs::path* absolute_path_of(const MediaReference& reference) {
    if (auto* a = std::get_if<MediaReferenceAbsolute>(&reference)) return &a->path;
    return nullptr;
}

// ---- JSON -------------------------------------------------------------------

namespace {

constexpr std::string_view INVALID_UTF8 = base::text::INVALID_UTF8_PATH;
constexpr const char* ENUM_EXPECTED = "adjacently tagged enum MediaReference";

// A POSIX path may hold arbitrary bytes, while `dump()` throws by default on a string that is not
// UTF-8. Checking here turns that late exception into an ordinary error.
Result<std::string> path_text(const fs::path& path) {
    if (!base::text::is_valid_utf8(path.native())) return base::fail(std::string(INVALID_UTF8));
    return path.native();
}

std::unexpected<Error> invalid_type(const json& v, std::string_view expected) {
    return base::fail(
        fmt::format("invalid type: {}, expected {}", describe_json_value(v), expected));
}
std::unexpected<Error> missing_field(std::string_view name) {
    return base::fail(fmt::format("missing field `{}`", name));
}

enum class Kind { LibraryRelative, Absolute };

Result<Kind> kind_from_name(const std::string& name) {
    if (name == "library_relative") return Kind::LibraryRelative;
    if (name == "absolute") return Kind::Absolute;
    return base::fail(
        fmt::format("unknown variant `{}`, expected `library_relative` or `absolute`", name));
}

Result<Kind> read_kind(const json& v) {
    if (v.is_string()) return kind_from_name(v.get_ref<const std::string&>());
    if (v.is_object()) {
        // The size check comes before `begin()` is dereferenced, so `{}` fails here. A tag such as
        // `{"absolute":null}` means the same as `"absolute"`; a payload other than null is
        // refused.
        if (v.size() != 1) return base::fail("invalid value: map, expected map with a single key");
        auto it = v.begin();
        auto kind = kind_from_name(it.key());
        if (!kind) return kind;
        if (!it.value().is_null()) return invalid_type(it.value(), "unit");
        return kind;
    }
    return invalid_type(v, "string or map");
}

Result<fs::path> read_path(const json& v) {
    if (!v.is_string()) return invalid_type(v, "path string");
    return fs::path(v.get_ref<const std::string&>());
}

Result<MediaReference> read_value(Kind kind, const json& v) {
    if (kind == Kind::Absolute) {
        auto path = read_path(v);
        if (!path) return std::unexpected(path.error());
        return absolute_media_reference(std::move(*path));
    }
    if (!v.is_object()) return invalid_type(v, "struct variant MediaReference::LibraryRelative");
    // Optionals tell an absent field from an empty one: `"relative_path":""` is accepted here and
    // refused later by `normalize_library_relative_path`. Unknown keys are skipped, and a wrongly
    // typed field is reported before a missing one.
    std::optional<std::string> id;
    std::optional<fs::path> rel;
    for (auto it = v.begin(); it != v.end(); ++it) {
        if (it.key() == "library_id") {
            if (!it.value().is_string()) return invalid_type(it.value(), "a string");
            id = it.value().get<std::string>();
        } else if (it.key() == "relative_path") {
            auto path = read_path(it.value());
            if (!path) return std::unexpected(path.error());
            rel = std::move(*path);
        }
    }
    if (!id) return missing_field("library_id");
    if (!rel) return missing_field("relative_path");
    return library_relative_media_reference(std::move(*id), std::move(*rel));
}

}  // namespace

Result<json> media_reference_to_json(const MediaReference& reference) {
    json out = json::object();
    if (auto* a = std::get_if<MediaReferenceAbsolute>(&reference)) {
        auto text = path_text(a->path);
        if (!text) return std::unexpected(text.error());
        // `ordered_json` keeps insertion order, so `kind` must be assigned before `value` to come
        // first in the output.
        out["kind"] = "absolute";
        out["value"] = std::move(*text);
        return out;
    }
    const auto& lib = std::get<MediaReferenceLibraryRelative>(reference);
    auto text = path_text(lib.relative_path);
    if (!text) return std::unexpected(text.error());
    // A library identifier is text already; refuse one that is not, rather than
    // letting the JSON writer fail later.
    if (!base::text::is_valid_utf8(lib.library_id)) return base::fail(std::string(INVALID_UTF8));
    json value = json::object();
    value["library_id"] = lib.library_id;
    value["relative_path"] = std::move(*text);
    out["kind"] = "library_relative";
    out["value"] = std::move(value);
    return out;
}

Result<MediaReference> media_reference_from_json(const json& value) {
    if (value.is_array()) {
        if (value.size() < 2) {
            return base::fail(
                fmt::format("invalid length {}, expected {}", value.size(), ENUM_EXPECTED));
        }
        auto kind = read_kind(value[0]);
        if (!kind) return std::unexpected(kind.error());
        auto ref = read_value(*kind, value[1]);
        if (!ref) return ref;
        // Surplus elements are checked last, so a bad tag or value in the first two positions is
        // the error the caller sees.
        if (value.size() > 2) {
            return base::fail(
                fmt::format("invalid length {}, expected fewer elements in array", value.size()));
        }
        return ref;
    }
    if (!value.is_object()) return invalid_type(value, ENUM_EXPECTED);
    auto kind_it = value.find("kind");
    if (kind_it == value.end()) return missing_field("kind");
    auto kind = read_kind(*kind_it);
    if (!kind) return std::unexpected(kind.error());
    auto value_it = value.find("value");
    if (value_it == value.end()) return missing_field("value");
    return read_value(*kind, *value_it);
}

std::optional<MediaReference> legacy_media_reference_from_value(const json& value) {
    if (!value.is_object()) return std::nullopt;
    // Once the `Absolute` key is present it decides the outcome: a non-string value gives nothing,
    // even beside a well-formed `LibraryRelative`.
    if (auto it = value.find("Absolute"); it != value.end()) {
        if (!it->is_string()) return std::nullopt;
        return absolute_media_reference(it->get<std::string>());
    }
    auto it = value.find("LibraryRelative");
    if (it == value.end() || !it->is_object()) return std::nullopt;
    auto id = it->find("library_id");
    auto rel = it->find("relative_path");
    if (id == it->end() || rel == it->end() || !id->is_string() || !rel->is_string()) {
        return std::nullopt;
    }
    return library_relative_media_reference(id->get<std::string>(), rel->get<std::string>());
}

std::optional<MediaReference> media_reference_from_value(const json& value) {
    if (value.is_null()) return std::nullopt;
    // The strict error is dropped here. An object gets a second chance, so
    // `{"kind":7,"Absolute":"/a"}` fails on its tag and is then read as the absolute path `/a`; a
    // failed array does not.
    if (auto strict = media_reference_from_json(value)) return std::move(*strict);
    if (value.is_object()) return legacy_media_reference_from_value(value);
    return std::nullopt;
}

// ---- Library rules ------------------------------------------------------------

bool looks_like_windows_absolute_path(std::string_view text) {
    // Three characters are needed for a match such as `C:/`, and this test keeps the indexing
    // below in range.
    if (text.size() < 3) return false;
    char c = text[0];
    bool letter = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
    return letter && text[1] == ':' && (text[2] == '/' || text[2] == '\\');
}

std::optional<std::string> normalize_library_relative_path(const fs::path& relative) {
    std::string text = base::text::utf8_lossy(relative.native());
    if (looks_like_windows_absolute_path(text)) return std::nullopt;
    if (text.starts_with("\\\\") || text.starts_with("//") || text.starts_with("/")) {
        return std::nullopt;
    }
    for (char& c : text) {
        if (c == '\\') c = '/';
    }
    // A single leading backslash passes the tests above and shows up as a root after conversion:
    // `\b.mov` has become `/b.mov`.
    if (text.starts_with("/")) return std::nullopt;
    bool named = false;
    size_t i = 0;
    // `i` may equal the size, which yields a last empty part after a trailing slash; `end + 1`
    // then ends the loop. Empty and `.` parts are tolerated but name nothing, so `a//b.mov` passes
    // and `./.` does not.
    while (i <= text.size()) {
        size_t end = text.find('/', i);
        if (end == std::string::npos) end = text.size();
        std::string_view part(text.data() + i, end - i);
        if (part == "..") return std::nullopt;
        if (!part.empty() && part != ".") named = true;
        i = end + 1;
    }
    if (!named) return std::nullopt;
    return text;
}

std::optional<fs::path> library_relative_candidate(const fs::path& root, const fs::path& relative) {
    auto text = normalize_library_relative_path(relative);
    if (!text) return std::nullopt;
    // Joining as text keeps the normalized spelling: `/media/lib` and `a\b.mov` give
    // `/media/lib/a/b.mov`. An empty root gets no slash, as that would make the result absolute.
    std::string out = root.native();
    if (!out.empty() && !out.ends_with('/')) out += '/';
    out += *text;
    return fs::path(std::move(out));
}

std::optional<std::pair<size_t, MediaReference>> library_relative_reference_for_match(
    std::string_view library_id, const fs::path& root, const fs::path& path) {
    auto root_parts = base::path_components(root.native());
    auto path_parts = base::path_components(path.native());
    // The path must go deeper than the root, or no relative part is left. Whole components are
    // compared, so `/media/lib` does not claim `/media/library/a.mov`. For
    // `/media/lib/clips/a.mov` the root takes three parts, counting the leading `/`, and
    // `clips/a.mov` remains.
    if (root_parts.size() >= path_parts.size()) return std::nullopt;
    for (size_t i = 0; i < root_parts.size(); ++i) {
        if (root_parts[i] != path_parts[i]) return std::nullopt;
    }
    std::string rest;
    for (size_t i = root_parts.size(); i < path_parts.size(); ++i) {
        if (!rest.empty()) rest += '/';
        rest.append(path_parts[i]);
    }
    return std::pair<size_t, MediaReference>(
        root_parts.size(), library_relative_media_reference(std::string(library_id), rest));
}

MediaReference media_reference_for_path(const fs::path& path,
                                        const std::vector<MediaLibrary>& libraries) {
    std::optional<std::pair<size_t, MediaReference>> best;
    auto consider = [&](const MediaLibrary& lib, const fs::path& root) {
        auto m = library_relative_reference_for_match(lib.id, root, path);
        // The count of root components ranks matches: `/media/lib` (3) beats `/media` (2). With
        // `>=`, the later of two equally deep roots wins.
        if (m && (!best || m->first >= best->first)) best = std::move(m);
    };
    for (const auto& lib : libraries) consider(lib, lib.root);
    // Further roots are a second round, so even a shallow main root beats a deeper further one.
    if (!best) {
        for (const auto& lib : libraries) {
            for (const auto& root : lib.further_roots) consider(lib, root);
        }
    }
    if (best) return std::move(best->second);
    return absolute_media_reference(path);
}

std::optional<fs::path> resolve_media_reference(
    const MediaReference& reference, const std::vector<MediaLibrary>& libraries,
    const std::function<bool(const fs::path&)>& exists) {
    // An absolute path is returned without asking `exists`, so a result does not prove the file is
    // there.
    if (auto* a = std::get_if<MediaReferenceAbsolute>(&reference)) return a->path;
    const auto& rel = std::get<MediaReferenceLibraryRelative>(reference);
    const MediaLibrary* lib = nullptr;
    // The search stops at the first library with this id; a later one with the same id is not
    // tried.
    for (const auto& l : libraries) {
        if (l.id == rel.library_id) {
            lib = &l;
            break;
        }
    }
    if (lib == nullptr) return std::nullopt;
    auto candidate = library_relative_candidate(lib->root, rel.relative_path);
    if (!candidate) return std::nullopt;
    if (exists(*candidate)) return candidate;
    for (const auto& root : lib->further_roots) {
        auto further = library_relative_candidate(root, rel.relative_path);
        if (further && exists(*further)) return further;
    }
    return std::nullopt;
}

}  // namespace vantrel::core::app
