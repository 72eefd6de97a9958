#pragma once
// How a clip's media is bound: an absolute path, or a path inside a named media
// library. The JSON forms live in templates; the library rules are pure and take
// the caller's list of libraries.

#include <nlohmann/json_fwd.hpp>

#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "base/error.h"

namespace vantrel::core::app {

struct MediaReferenceLibraryRelative {
    std::string library_id;
    std::filesystem::path relative_path;
    // Identifiers byte-equal, paths equal component by component.
    bool operator==(const MediaReferenceLibraryRelative& other) const;
};

struct MediaReferenceAbsolute {
    std::filesystem::path path;
    bool operator==(const MediaReferenceAbsolute& other) const;
};

using MediaReference = std::variant<MediaReferenceLibraryRelative, MediaReferenceAbsolute>;

inline MediaReference absolute_media_reference(std::filesystem::path path) {
    return MediaReferenceAbsolute{std::move(path)};
}
inline MediaReference library_relative_media_reference(std::string library_id,
                                                       std::filesystem::path relative_path) {
    return MediaReferenceLibraryRelative{std::move(library_id), std::move(relative_path)};
}
// The path of an absolute reference, else nothing.
const std::filesystem::path* absolute_path_of(const MediaReference& reference);

struct MediaLibrary {
    std::string id;
    std::filesystem::path root;
    std::vector<std::filesystem::path> further_roots;
};

// JSON forms. Writing fails only for a path that is not valid UTF-8.
base::Result<nlohmann::ordered_json> media_reference_to_json(const MediaReference& reference);
// The strict reader (object or two-element array form); sequence clips use it.
base::Result<MediaReference> media_reference_from_json(const nlohmann::ordered_json& value);
// The cell reader: strict form, else the older keyed form; never an error.
std::optional<MediaReference> media_reference_from_value(const nlohmann::ordered_json& value);
std::optional<MediaReference> legacy_media_reference_from_value(
    const nlohmann::ordered_json& value);

// Library rules.
bool looks_like_windows_absolute_path(std::string_view text);
// The relative text with "\" turned into "/", or nothing when it is unsafe (absolute,
// a network path, a ".." component) or names nothing.
std::optional<std::string> normalize_library_relative_path(const std::filesystem::path& relative);
std::optional<std::filesystem::path> library_relative_candidate(
    const std::filesystem::path& root, const std::filesystem::path& relative);
std::optional<std::pair<size_t, MediaReference>> library_relative_reference_for_match(
    std::string_view library_id, const std::filesystem::path& root,
    const std::filesystem::path& path);
MediaReference media_reference_for_path(const std::filesystem::path& path,
                                        const std::vector<MediaLibrary>& libraries);
std::optional<std::filesystem::path> resolve_media_reference(
    const MediaReference& reference, const std::vector<MediaLibrary>& libraries,
    const std::function<bool(const std::filesystem::path&)>& exists);

}  // namespace vantrel::core::app
