// The thumbnail cache on disk and the writer thread that keeps it.

#include "ui/runtime/thumbnail_cache.h"
#include "ui/runtime/thumbnail_png.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <nlohmann/json.hpp>
#include <set>
#include <thread>
#include <unordered_map>

#include "base/app_paths.h"
#include "base/cache_dir.h"
#include "base/capped_file.h"
#include "base/json_write.h"
#include "base/log.h"
#include "base/media_prep_metadata.h"
#include "base/runtime_options.h"
#include "base/text_checks.h"
#include "base/unique_fd.h"
#include "core/preset/json_tree.h"
#include "ui/runtime/png_image.h"

namespace vantrel::ui::runtime {

namespace fs = std::filesystem;
using core::app::UiImage;

namespace {
constexpr std::string_view LOG_TARGET = "vantrel_ui::app::thumbnail_persistence";
}

// ---- Names ---------------------------------------------------------------------------------

namespace {

// The four words that siphash mixes. Additions wrap modulo 2^64, and the order of the steps is
// part of the algorithm: a changed line would change the file name of a path, and stored pictures
// would be encoded again under new names.
struct SipState {
    uint64_t v0, v1, v2, v3;
    void round() {
        v0 += v1;
        v1 = std::rotl(v1, 13);
        v1 ^= v0;
        v0 = std::rotl(v0, 32);
        v2 += v3;
        v3 = std::rotl(v3, 16);
        v3 ^= v2;
        v0 += v3;
        v3 = std::rotl(v3, 21);
        v3 ^= v0;
        v2 += v1;
        v1 = std::rotl(v1, 17);
        v1 ^= v2;
        v2 = std::rotl(v2, 32);
    }
};

// Starts at the highest byte and shifts down to p[0], so the result does not depend on the
// machine's byte order. The caller must have 8 readable bytes at p.
uint64_t load_le64(const uint8_t* p) {
    uint64_t v = 0;
    for (int i = 7; i >= 0; --i) v = (v << 8) | p[i];
    return v;
}

}  // namespace

// Runs c rounds for each 8-byte word and d rounds at the end, so the arguments choose the variant:
// 1 and 3 give SipHash-1-3.
uint64_t siphash(std::span<const uint8_t> bytes, uint64_t k0, uint64_t k1, int c, int d) {
    SipState s{k0 ^ 0x736f6d6570736575ull, k1 ^ 0x646f72616e646f6dull, k0 ^ 0x6c7967656e657261ull,
               k1 ^ 0x7465646279746573ull};
    const auto compress = [&](uint64_t m) {
        s.v3 ^= m;
        for (int i = 0; i < c; ++i) s.round();
        s.v0 ^= m;
    };
    const size_t whole = bytes.size() / 8 * 8;
    for (size_t i = 0; i < whole; i += 8) compress(load_le64(bytes.data() + i));
    // The last word holds the length's low byte on top and the 0 to 7 leftover bytes below it. For
    // 10 bytes, whole is 8 and last is 10 << 56 | bytes[9] << 8 | bytes[8]. It is mixed in even
    // when nothing is left over.
    uint64_t last = static_cast<uint64_t>(bytes.size() & 0xff) << 56;
    for (size_t i = whole; i < bytes.size(); ++i)
        last |= static_cast<uint64_t>(bytes[i]) << (8 * (i - whole));
    compress(last);
    s.v2 ^= 0xff;
    for (int i = 0; i < d; ++i) s.round();
    return s.v0 ^ s.v1 ^ s.v2 ^ s.v3;
}

// Hashes the path by its parts, not its raw text, so "/a//b/./c/" and "/a/b/c" get the same value.
// Separators are not fed; the mix of part lengths stands in for them.
uint64_t thumbnail_path_hash(const fs::path& path) {
    const std::string& text = path.native();
    std::vector<uint8_t> fed;
    fed.reserve(text.size() + 8);
    uint64_t mix = 0;
    size_t start = 0;
    bool after_separator = false;
    // Runs with start equal to the size as well, for the empty part after a trailing slash; the
    // break below ends the loop.
    while (start <= text.size()) {
        size_t end = text.find('/', start);
        if (end == std::string::npos) end = text.size();
        const std::string_view part(text.data() + start, end - start);
        // A "." is dropped only after a separator, so the one that opens "./a" counts as a part. A
        // ".." is kept, since dropping it could name another file.
        if (!part.empty() && !(after_separator && part == ".")) {
            fed.insert(fed.end(), part.begin(), part.end());
            // Records where the parts end. "ab/c" and "a/bc" both feed "abc", but their mixes are
            // 0x6000000000000000 and 0x9000000000000000, so the hashed bytes differ.
            mix = std::rotr(mix + part.size(), 2);
        }
        if (end == text.size()) break;
        start = end + 1;
        after_separator = true;
    }
    // Appended low byte first, into the 8 bytes reserved above.
    for (int i = 0; i < 8; ++i) fed.push_back(static_cast<uint8_t>(mix >> (8 * i)));
    return siphash(fed, 0, 0, 1, 3);
}

// Pads to 16 hex digits, so each name has the same length; remove_abandoned_temporaries relies on
// that to know the cache's own files.
std::string thumbnail_image_file_name(const fs::path& path) {
    return fmt::format("{:016x}.png", thumbnail_path_hash(path));
}

// ---- The folder ----------------------------------------------------------------------------

std::optional<fs::path> resolve_thumbnail_cache_dir(const std::optional<fs::path>& option,
                                                    const std::optional<std::string>& xdg,
                                                    const std::optional<fs::path>& home) {
    // Taken as it is, with no subfolders added, unlike the two bases below.
    if (option) return *option;
    fs::path base;
    // A relative value is ignored and the home folder is used instead, so the cache does not
    // depend on the working directory.
    if (xdg && xdg->starts_with('/'))
        base = *xdg;
    else if (home)
        base = *home / ".cache";
    else
        return std::nullopt;
    return base / "vantrel" / "thumbnail-cache";
}

// With no option, no absolute XDG_CACHE_HOME and no home folder this gives none, which
// persist_thumbnail_cache_under_gate takes as nothing to do.
std::optional<fs::path> persistent_thumbnail_cache_dir() {
    std::optional<std::string> xdg;
    if (const char* v = std::getenv("XDG_CACHE_HOME")) xdg = v;
    return resolve_thumbnail_cache_dir(base::diagnostics_args().thumbnail_cache_dir, xdg,
                                       base::home_dir());
}

std::optional<ThumbnailSourceObservation> observe_thumbnail_source(const fs::path& path) {
    fs::path local = path;
    // The prefix is cut off and the rest used as written, without percent decoding. Any other
    // scheme has no local file to look at and gives none.
    if (const std::string& s = path.native(); s.starts_with("file://"))
        local = s.substr(7);
    else if (s.find("://") != std::string::npos)
        return std::nullopt;
    struct stat st {};
    // A failed stat is no observation. The save keeps an old index entry in that case, but adds no
    // new one.
    if (::stat(local.c_str(), &st) != 0) return std::nullopt;
    ThumbnailSourceObservation o;
    o.source_len = static_cast<uint64_t>(st.st_size);
    // A time before 1970 does not fit the unsigned field and is not recorded. Otherwise 12 s and
    // 345678901 ns become 12345.
    if (st.st_mtim.tv_sec >= 0)
        o.source_modified_millis = static_cast<uint64_t>(st.st_mtim.tv_sec) * 1000u +
                                   static_cast<uint64_t>(st.st_mtim.tv_nsec) / 1000000u;
    return o;
}

// Needs both length and time to match. A source that cannot be observed now is not current, so
// callers that want to keep its entry must test for that first.
bool PersistentThumbnailIndexEntry::current_for(
    const std::optional<ThumbnailSourceObservation>& now) const {
    return now && now->source_len == source_len &&
           now->source_modified_millis == source_modified_millis;
}

// ---- The index -----------------------------------------------------------------------------

namespace {

using core::preset::JsonValue;

// One field of the entry record: how it is read and written.
struct EntryField {
    // ENTRY_FIELDS drives both read_entry and serialize_thumbnail_index through these pairs, so a
    // field added there is read and written together. What write puts out must be something read
    // takes back.
    std::string_view key;
    bool required;
    bool (*read)(const JsonValue&, PersistentThumbnailIndexEntry&);
    void (*write)(std::string&, const PersistentThumbnailIndexEntry&);
};

bool read_string(const JsonValue& v, std::string& out) {
    if (!v.is_string()) return false;
    out = v.get<std::string>();
    return true;
}
bool read_u64(const JsonValue& v, uint64_t& out) {
    // Negative numbers and ones with a fraction or exponent are refused, not converted.
    if (!v.is_number_unsigned()) return false;
    out = v.get<uint64_t>();
    return true;
}
bool read_opt_u64(const JsonValue& v, std::optional<uint64_t>& out) {
    // Null clears the value and counts as read; the comma expression resets, then returns true.
    if (v.is_null()) return out.reset(), true;
    uint64_t x = 0;
    if (!read_u64(v, x)) return false;
    out = x;
    return true;
}
void write_opt_u64(std::string& out, const std::optional<uint64_t>& v) {
    out += v ? std::to_string(*v) : "null";
}

// Takes three shapes: unknown, probed with a null kind, and probed with a named kind. A probed
// state with no "kind" key, or a kind name that is not known, is refused, and with it the whole
// index.
bool read_media_prep(const JsonValue& v, base::MediaPrepMetadata& out) {
    if (!v.is_object() || core::preset::has_duplicate_keys(v)) return false;
    auto state = v.find("state");
    if (state == v.end() || !state->is_string()) return false;
    const auto name = state->get<std::string>();
    if (name == "unknown") {
        out = base::MediaPrepMetadata::unknown();
        return true;
    }
    if (name != "probed") return false;
    auto kind = v.find("kind");
    if (kind == v.end()) return false;
    if (kind->is_null()) {
        out = base::MediaPrepMetadata::probed(std::nullopt);
        return true;
    }
    if (!kind->is_string()) return false;
    auto k = base::media_prep_kind_from_name(kind->get<std::string>());
    if (!k) return false;
    out = base::MediaPrepMetadata::probed(*k);
    return true;
}
void write_media_prep(std::string& out, const base::MediaPrepMetadata& m) {
    if (!m.is_probed()) {
        out += R"({"state":"unknown"})";
        return;
    }
    out += R"({"state":"probed","kind":)";
    if (auto k = m.kind())
        base::append_json_string(out, base::media_prep_kind_name(*k));
    else
        out += "null";
    out += '}';
}

// Fields are written in this order. One marked false may be absent and then keeps its default, but
// if present it must still have the right type.
const EntryField ENTRY_FIELDS[] = {
    {"path", true, [](const JsonValue& v, auto& e) { return read_string(v, e.path); },
     [](std::string& o, const auto& e) { base::append_json_string(o, e.path); }},
    {"detail_label", true,
     [](const JsonValue& v, auto& e) { return read_string(v, e.detail_label); },
     [](std::string& o, const auto& e) { base::append_json_string(o, e.detail_label); }},
    {"image_file", true, [](const JsonValue& v, auto& e) { return read_string(v, e.image_file); },
     [](std::string& o, const auto& e) { base::append_json_string(o, e.image_file); }},
    {"source_len", true, [](const JsonValue& v, auto& e) { return read_u64(v, e.source_len); },
     [](std::string& o, const auto& e) { o += std::to_string(e.source_len); }},
    {"source_modified_millis", false,
     [](const JsonValue& v, auto& e) { return read_opt_u64(v, e.source_modified_millis); },
     [](std::string& o, const auto& e) { write_opt_u64(o, e.source_modified_millis); }},
    {"media_prep", false,
     [](const JsonValue& v, auto& e) { return read_media_prep(v, e.media_prep); },
     [](std::string& o, const auto& e) { write_media_prep(o, e.media_prep); }},
    {"media_length_millis", false,
     [](const JsonValue& v, auto& e) { return read_opt_u64(v, e.media_length_millis); },
     [](std::string& o, const auto& e) { write_opt_u64(o, e.media_length_millis); }},
    {"last_used_millis", false,
     [](const JsonValue& v, auto& e) { return read_u64(v, e.last_used_millis); },
     [](std::string& o, const auto& e) { o += std::to_string(e.last_used_millis); }},
};

// Keys that are not in the table are ignored. A repeated key is refused, since it would be unclear
// which value holds.
std::optional<PersistentThumbnailIndexEntry> read_entry(const JsonValue& v) {
    if (!v.is_object() || core::preset::has_duplicate_keys(v)) return std::nullopt;
    PersistentThumbnailIndexEntry e;
    for (const auto& f : ENTRY_FIELDS) {
        auto it = v.find(std::string(f.key));
        if (it == v.end()) {
            if (f.required) return std::nullopt;
            continue;
        }
        if (!f.read(*it, e)) return std::nullopt;
    }
    return e;
}

}  // namespace

// All or nothing: bad JSON, another version or a single bad entry gives an empty list. A caller
// cannot tell that from an index with no entries.
std::vector<PersistentThumbnailIndexEntry> parse_thumbnail_index(std::string_view text) {
    auto parsed = core::preset::parse_strict_json(text);
    if (!parsed) return {};
    const JsonValue& root = *parsed;
    if (!root.is_object() || core::preset::has_duplicate_keys(root)) return {};
    auto version = root.find("version");
    auto entries = root.find("entries");
    if (version == root.end() || entries == root.end() || !entries->is_array()) return {};
    if (!version->is_number_integer() ||
        version->get<int64_t>() != PERSISTENT_THUMBNAIL_INDEX_VERSION)
        return {};
    std::vector<PersistentThumbnailIndexEntry> out;
    out.reserve(entries->size());
    for (const auto& v : *entries) {
        auto e = read_entry(v);
        // Entries read so far are dropped too. The next save then builds the index from its
        // snapshot alone and deletes the pictures that it does not name.
        if (!e) return {};
        out.push_back(std::move(*e));
    }
    return out;
}

// A missing, unreadable or over-long index reads as empty, so a first save needs no special case.
std::vector<PersistentThumbnailIndexEntry> read_existing_index_entries(const fs::path& cache_dir) {
    auto text =
        base::read_capped_file(cache_dir / "index.json", PERSISTENT_THUMBNAIL_INDEX_MAX_BYTES);
    if (!text) return {};
    return parse_thumbnail_index(*text);
}

base::Result<std::string> serialize_thumbnail_index(
    const std::vector<PersistentThumbnailIndexEntry>& entries) {
    // Doubled braces are how fmt writes one literal brace; the result starts with
    // {"version":N,"entries":[.
    std::string out =
        fmt::format(R"({{"version":{},"entries":[)", PERSISTENT_THUMBNAIL_INDEX_VERSION);
    bool first_entry = true;
    for (const auto& e : entries) {
        // Checked before any part of the entry is written, because JSON text must be UTF-8. One
        // bad string fails the whole index, so the save filters paths and repairs labels
        // beforehand.
        for (std::string_view s : {std::string_view(e.path), std::string_view(e.detail_label),
                                   std::string_view(e.image_file)})
            if (!base::text::is_valid_utf8(s))
                return base::fail(fmt::format("thumbnail cache path {} is not valid UTF-8",
                                              base::text::utf8_lossy(e.path)));
        if (!first_entry) out += ',';
        first_entry = false;
        out += '{';
        bool first_field = true;
        for (const auto& f : ENTRY_FIELDS) {
            if (!first_field) out += ',';
            first_field = false;
            base::append_json_string(out, f.key);
            out += ':';
            f.write(out, e);
        }
        out += '}';
    }
    out += "]}";
    return out;
}

// ---- Pictures ------------------------------------------------------------------------------

namespace {
// Makes sure the buffer holds exactly width * height * 4 bytes, as libpng reads that many from a
// bare pointer. A 320x180 picture needs 230400.
base::Result<void> check_ui_image(const UiImage& image) {
    const uint64_t w = image.width, h = image.height;
    uint64_t bytes = 0;
    if (__builtin_mul_overflow(w, h, &bytes) || __builtin_mul_overflow(bytes, 4u, &bytes))
        return base::fail("thumbnail dimensions overflow");
    // Missing pixels count as 0 bytes, which matches only a picture with no area.
    const size_t have = image.pixels ? image.pixels->size() : 0;
    if (have != bytes)
        return base::fail(
            fmt::format("thumbnail payload length {} does not match {}x{} RGBA", have, w, h));
    return {};
}
}  // namespace

base::Result<std::string> encode_ui_image_png(const UiImage& image) {
    if (auto ok = check_ui_image(image); !ok) return std::unexpected(ok.error());
    const size_t have = image.pixels ? image.pixels->size() : 0;
    PngImage png;
    png->width = image.width;
    png->height = image.height;
    png->format = PNG_FORMAT_RGBA;
    png_alloc_size_t size = 0;
    const void* data = have ? image.pixels->data() : nullptr;
    // Called with no buffer, libpng only works out the size; the second call encodes again into a
    // string of that length. The row stride of 0 means tightly packed rows.
    if (!png_image_write_to_memory(png.get(), nullptr, &size, 0, data, 0, nullptr))
        return base::fail(png.message());
    std::string out(size, '\0');
    if (!png_image_write_to_memory(png.get(), out.data(), &size, 0, data, 0, nullptr))
        return base::fail(png.message());
    // The second call sets size to the bytes it wrote, so the string is cut to that.
    out.resize(size);
    return out;
}

base::Result<UiImage> decode_png_file(const fs::path& path) {
    // The size cap applies to the compressed file; the limit on the decoded picture is checked in
    // decode_thumbnail_png.
    auto bytes = base::read_capped_file(path, PERSISTENT_THUMBNAIL_PNG_MAX_BYTES);
    if (!bytes) return base::fail(bytes.error().text(PERSISTENT_THUMBNAIL_PNG_MAX_BYTES));
    return decode_thumbnail_png(*bytes);
}

base::Result<UiImage> decode_thumbnail_png(std::string_view bytes) {
    PngImage png;
    if (!png_image_begin_read_from_memory(png.get(), bytes.data(), bytes.size()))
        return base::fail(png.message());
    // The header's size is what the decode allocates: a picture that is not
    // one of ours is refused before it costs anything.
    if (png->width == 0 || png->height == 0 || png->width > PERSISTENT_THUMBNAIL_MAX_WIDTH ||
        png->height > PERSISTENT_THUMBNAIL_MAX_HEIGHT) {
        return base::fail(fmt::format("thumbnail picture {}x{} is not within {}x{}", png->width,
                                      png->height, PERSISTENT_THUMBNAIL_MAX_WIDTH,
                                      PERSISTENT_THUMBNAIL_MAX_HEIGHT));
    }
    // Must be set before PNG_IMAGE_SIZE, which computes the buffer from it. libpng converts
    // whatever the file stores to 8-bit RGBA, so the result has 4 bytes a pixel.
    png->format = PNG_FORMAT_RGBA;
    auto pixels = std::make_shared<std::vector<uint8_t>>(PNG_IMAGE_SIZE(*png.get()));
    if (!png_image_finish_read(png.get(), nullptr, pixels->data(), 0, nullptr))
        return base::fail(png.message());
    return UiImage{std::move(pixels), png->width, png->height};
}

// ---- The writer ----------------------------------------------------------------------------

namespace {

// Keeps writers within this process apart, while FolderWriteLock deals with other programs. It is
// taken in persist_thumbnail_cache_under_gate; the save function below does not take it itself.
std::mutex PERSISTENT_THUMBNAIL_CACHE_WRITE_GATE;

// Another program may share the folder. Its writer merges the index it reads
// and deletes the pictures that index does not name, so two writes that
// interleave lose each other's entries or leave an index naming a deleted
// picture; a lock on the folder itself (no file of its own in it) keeps them
// apart. Without the lock the write still goes ahead: readers treat whatever
// it leaves as a miss.
class FolderWriteLock {
  public:
    // Close-on-exec matters here: a flock belongs to the open file description, so a child program
    // that inherited the descriptor would keep the folder locked.
    explicit FolderWriteLock(const fs::path& dir)
        : fd_(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {
        if (!fd_) return;
        // A write takes milliseconds; one that holds the folder far longer is
        // stuck, and the exit must not wait on another program for good.
        const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(2);
        // Tries without blocking every 5 ms, so the wait can be bounded. A busy lock or an
        // interrupted call is tried again until the deadline; any other error ends the wait at
        // once.
        while (!(held_ = ::flock(fd_.get(), LOCK_EX | LOCK_NB) == 0)) {
            if ((errno != EWOULDBLOCK && errno != EINTR) ||
                std::chrono::steady_clock::now() >= give_up) {
                VLOG_DEBUG(LOG_TARGET, "writing thumbnail cache {} unlocked: {}", dir.string(),
                           std::strerror(errno));
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }
    // Lets the save skip its sweep of temporaries when it runs unlocked, as another writer may
    // then be using one.
    bool held() const { return held_; }
    FolderWriteLock(const FolderWriteLock&) = delete;
    FolderWriteLock& operator=(const FolderWriteLock&) = delete;

  private:
    // The lock lasts until this descriptor is closed, so the object must live as long as the write
    // it covers.
    base::UniqueFd fd_;
    bool held_ = false;
};

// A missing or unreadable folder gives an empty set, and an error midway gives what was read so
// far. Names not listed count as absent: their old entries are dropped and current pictures are
// encoded again.
std::set<std::string> list_image_files(const fs::path& images) {
    std::set<std::string> out;
    std::error_code ec;
    fs::directory_iterator it(images, ec);
    if (ec) return out;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) break;
        const std::string name = it->path().filename().native();
        // Names that are not UTF-8 could not stand in the index, so they are left out and the
        // cleanup does not touch them.
        if (name.ends_with(".png") && base::text::is_valid_utf8(name)) out.insert(name);
    }
    return out;
}

// Whether the file starts as an 8-bit RGBA PNG of this size: a picture
// replaced by something else would otherwise cost a decode on every start.
bool png_header_matches(const fs::path& path, const UiImage& image) {
    static constexpr uint8_t SIGNATURE[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    // signature, IHDR length and type, width, height, bit depth, colour type
    constexpr size_t HEAD = 26;
    // A file shorter than the header fails here, before the fixed offsets below are read.
    const auto read = base::read_capped_file_head(path, HEAD);
    if (!read || read->size() != HEAD) return false;
    const auto* head = reinterpret_cast<const uint8_t*>(read->data());
    // PNG stores its numbers high byte first: 00 00 01 40 reads as 320.
    const auto be32 = [&](size_t at) {
        return uint32_t(head[at]) << 24 | uint32_t(head[at + 1]) << 16 |
               uint32_t(head[at + 2]) << 8 | uint32_t(head[at + 3]);
    };
    // Offsets count from the file start: type at 12, width at 16, height at 20, bit depth at 24,
    // and colour type at 25, where 6 is RGBA.
    return std::memcmp(head, SIGNATURE, 8) == 0 && std::memcmp(head + 12, "IHDR", 4) == 0 &&
           be32(16) == image.width && be32(20) == image.height && head[24] == 8 && head[25] == 6;
}

// A writer killed between writing a temporary and renaming it leaves the
// temporary behind. Under the folder lock no other writer is midway, so what
// is left of the cache's own files ("NAME.tmp-...") can go.
void remove_abandoned_temporaries(const fs::path& cache_dir) {
    // Collects the paths first and removes them after, so the folder does not change under the
    // iterator. Errors are ignored; what stays behind is tried again at the next save.
    const auto sweep = [](const fs::path& dir, auto&& ours) {
        std::error_code ec;
        std::vector<fs::path> found;
        for (fs::directory_iterator it(dir, ec); !ec && it != fs::directory_iterator();
             it.increment(ec))
            if (ours(it->path().filename().native())) found.push_back(it->path());
        for (const auto& p : found) fs::remove(p, ec);
    };
    sweep(cache_dir / "images", [](const std::string& name) {
        // Position 16 fits the 16 hex digits of thumbnail_image_file_name, so temporaries with a
        // shorter or longer stem are left alone.
        const auto at = name.find(".png.tmp-");
        return at == 16 && base::text::is_valid_utf8(name);
    });
    sweep(cache_dir, [](const std::string& name) { return name.starts_with("index.json.tmp-"); });
}

// A length too long for 64 bits is clamped to the maximum, since a plain cast would wrap to a
// small number.
uint64_t media_length_millis(base::Duration d) {
    const auto ms = d.as_millis();
    return ms > UINT64_MAX ? UINT64_MAX : static_cast<uint64_t>(ms);
}

// Within capacity the entries come back in path order, as the map holds them. Over capacity they
// are sorted newest first and the tail is cut.
std::vector<PersistentThumbnailIndexEntry> select_retained_entries(
    std::map<std::string, PersistentThumbnailIndexEntry> kept, size_t capacity) {
    std::vector<PersistentThumbnailIndexEntry> out;
    out.reserve(kept.size());
    for (auto& [_, e] : kept) out.push_back(std::move(e));
    if (out.size() > capacity) {
        // Entries written by one save share a time, so ties are common; the stable sort settles
        // them by path. With capacity 2, a at 10, b at 30 and c at 30 leave b and c.
        std::stable_sort(out.begin(), out.end(), [](const auto& a, const auto& b) {
            return a.last_used_millis > b.last_used_millis;
        });
        out.resize(capacity);
    }
    return out;
}

uint64_t system_time_millis_since_epoch() {
    // A clock set before 1970 gives 0, not a huge unsigned number.
    const auto since = std::chrono::system_clock::now().time_since_epoch();
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
    return ms < 0 ? 0 : static_cast<uint64_t>(ms);
}

}  // namespace

// Merges the snapshot into the index on disk, and the order of the steps matters: pictures are
// written first, then the index that names them, and pictures no longer named are deleted last. A
// save that stops partway leaves at worst extra files, which a later save removes. A failure
// returns before the index is replaced, so the earlier entries stand.
base::Result<void> save_persistent_thumbnail_cache_to_dir_with_capacity(
    const fs::path& cache_dir, const ThumbnailSnapshot& snapshot, size_t capacity,
    uint64_t now_millis) {
    const fs::path images = cache_dir / "images";
    std::error_code ec;
    // The index names every clip browsed: the folders are the user's alone.
    if (!base::ensure_private_cache_dir(cache_dir) || !base::ensure_private_cache_dir(images))
        return std::unexpected(base::Error::from_errno(
            errno, fmt::format("create thumbnail cache dir {}", images.string())));
    // Needs the folder to exist, and must come before the listing and the index read so that both
    // still hold when the results are written. It is held to the end of the function.
    const FolderWriteLock other_programs(cache_dir);
    std::set<std::string> image_set = list_image_files(images);

    // One stat per path, so the old and new entries of a path are judged against the same answer.
    std::unordered_map<std::string, std::optional<ThumbnailSourceObservation>> observed;
    const auto observe = [&](const std::string& path) {
        // Tests whether the key is new, not whether the value is set, because an empty observation
        // is also an answer worth keeping.
        auto [it, fresh] = observed.try_emplace(path);
        if (fresh) it->second = observe_thumbnail_source(path);
        return it->second;
    };
    for (const auto& [path, entry] : snapshot)
        if (entry.image) observe(path.native());

    std::map<std::string, PersistentThumbnailIndexEntry> kept;
    for (auto& old : read_existing_index_entries(cache_dir)) {
        // The picture is gone from the folder, so the entry has nothing to show.
        if (!image_set.contains(old.image_file)) continue;
        const auto now = observe(old.path);
        // Drops the entry only when the source is there and has changed. One that cannot be
        // observed, as on an unplugged drive, keeps its thumbnail.
        if (now && !old.current_for(now)) continue;
        kept.insert_or_assign(old.path, std::move(old));
    }

    for (const auto& [path, entry] : snapshot) {
        // Without a picture there is nothing to store, and without an observation there is no way
        // to tell later whether the picture still fits its source.
        if (!entry.image || !entry.source_observation) continue;
        // The index holds paths as UTF-8 text. A name that is not cannot be
        // keyed, so it is decoded afresh at each start rather than failing
        // every write (and the exit) while it is listed.
        if (!base::text::is_valid_utf8(path.native())) continue;
        const auto now = observe(path.native());
        // The source changed or went away after the thumbnail was made, so storing it now would
        // tie an old picture to a new file.
        if (!now || *now != *entry.source_observation) continue;
        const std::string name = thumbnail_image_file_name(path);
        auto old = kept.find(path.native());
        // Skips the encode only if the index entry is current, its file is listed, it bears the
        // name this path hashes to, and its header has the right size.
        const bool on_disk = old != kept.end() && old->second.current_for(now) &&
                             image_set.contains(old->second.image_file) &&
                             old->second.image_file == name &&
                             png_header_matches(images / name, *entry.image);
        if (!on_disk) {
            const fs::path png_path = images / name;
            if (auto ok = check_ui_image(*entry.image); !ok) return ok;
            auto png = encode_ui_image_png(*entry.image);
            // Ends the whole save, not just this entry. Pictures already written stay in the
            // folder, and the index still says what it did before.
            if (!png)
                return std::unexpected(
                    png.error().context(fmt::format("encode thumbnail png {}", png_path.string())));
            if (auto w = base::atomic_write_file_with_unix_mode(
                    png_path, std::as_bytes(std::span(png->data(), png->size())), 0600);
                !w)
                return std::unexpected(w.error().to_error().context(
                    fmt::format("write thumbnail png {}", png_path.string())));
            // Adds the new file to the listing, so the cleanup at the end can remove it if the
            // capacity cut drops its entry.
            image_set.insert(name);
        }
        // Built anew even when the picture was already on disk, which refreshes the label, media
        // details and time of use.
        PersistentThumbnailIndexEntry e;
        e.path = path.native();
        // A label is only shown, so bad bytes are replaced; passed on as they are, they would make
        // serialize_thumbnail_index fail.
        e.detail_label = base::text::is_valid_utf8(entry.detail_label)
                             ? entry.detail_label
                             : base::text::utf8_lossy(entry.detail_label);
        e.image_file = name;
        e.source_len = entry.source_observation->source_len;
        e.source_modified_millis = entry.source_observation->source_modified_millis;
        e.media_prep = entry.media_prep;
        if (entry.media_length) e.media_length_millis = media_length_millis(*entry.media_length);
        // Entries merely carried over from the old index keep their earlier time, so they are the
        // first to go when the capacity is reached.
        e.last_used_millis = now_millis;
        kept.insert_or_assign(path.native(), std::move(e));
    }

    const auto retained = select_retained_entries(std::move(kept), capacity);
    const fs::path index_path = cache_dir / "index.json";
    const auto context = fmt::format("write thumbnail cache index {}", index_path.string());
    auto text = serialize_thumbnail_index(retained);
    if (!text) return std::unexpected(text.error().context(context));
    // Replaces the index in one step with access for the owner only; a reader sees the old text or
    // the new, not a part.
    if (auto w = base::atomic_write_file_with_unix_mode(
            index_path, std::as_bytes(std::span(text->data(), text->size())), 0600);
        !w)
        return std::unexpected(w.error().to_error().context(context));

    // Runs after the new index is in place; deleting earlier could leave the old index naming lost
    // pictures. A failed removal is ignored, and the next save lists the file again.
    std::set<std::string> named;
    for (const auto& e : retained) named.insert(e.image_file);
    for (const auto& name : image_set)
        if (!named.contains(name)) fs::remove(images / name, ec);
    // Unlocked, a temporary might belong to a writer that is about to rename it.
    if (other_programs.held()) remove_abandoned_temporaries(cache_dir);
    return {};
}

base::Result<void> persist_thumbnail_cache_under_gate(const ThumbnailSnapshot& snapshot,
                                                      const std::optional<fs::path>& dir) {
    // Having no folder counts as success, so a caller does not hold on to entries that could never
    // be written.
    if (!dir) return {};
    const uint64_t now = system_time_millis_since_epoch();
    std::lock_guard gate(PERSISTENT_THUMBNAIL_CACHE_WRITE_GATE);
    return save_persistent_thumbnail_cache_to_dir_with_capacity(*dir, snapshot,
                                                                PERSISTENT_THUMBNAIL_CAPACITY, now);
}

// ---- When to write -------------------------------------------------------------------------

ThumbnailPersistence::ThumbnailPersistence(std::function<void()> wake, DirResolver resolve_dir,
                                           Writer writer)
    : wake_(std::move(wake)), resolve_dir_(std::move(resolve_dir)), writer_(std::move(writer)) {}

// Joins first, so entries the worker stored are gone from pending_ and two writes do not overlap.
// What is left, from a failed write or a later capture, gets one last try on this thread.
ThumbnailPersistence::~ThumbnailPersistence() {
    join_worker();
    if (auto r = flush_pending_blocking(); !r)
        VLOG_WARN(LOG_TARGET, "Failed to settle thumbnail persistence on drop: {}",
                  r.error().alternate());
}

// Takes the listed entries into pending_ under a new revision. An empty list clears dirty but
// leaves earlier pending entries in place. The entry pointers must not be null.
void ThumbnailPersistence::capture(
    std::vector<std::pair<fs::path, const ThumbnailCacheEntry*>> items) {
    ++revision_;
    if (items.empty()) {
        dirty = false;
        return;
    }
    std::sort(items.begin(), items.end(),
              [](const auto& a, const auto& b) { return a.first < b.first; });
    for (auto& [path, entry] : items) {
        // Only a path not yet pending needs room. The lowest revision goes first, then the lowest
        // path: with room for 2, capturing a, b and c in one call lets c push out a.
        if (pending_.size() >= PERSISTENT_THUMBNAIL_CAPACITY && !pending_.contains(path)) {
            auto oldest = std::min_element(pending_.begin(), pending_.end(), [](auto& a, auto& b) {
                return std::tie(a.second.revision, a.first) < std::tie(b.second.revision, b.first);
            });
            pending_.erase(oldest);
        }
        // The new revision also protects a replaced entry from join_worker, which erases only what
        // the running write has seen.
        pending_.insert_or_assign(path, Pending{revision_, *entry});
    }
    dirty = false;
}

// Copies the entries, so the worker reads its own map while capture changes pending_.
ThumbnailSnapshot ThumbnailPersistence::pending_snapshot() const {
    ThumbnailSnapshot out;
    for (const auto& [path, p] : pending_) out.emplace(path, p.entry);
    return out;
}

// True as well when dirty is set and nothing is pending. start_writer does nothing in that state,
// so capture has to come between the two calls.
bool ThumbnailPersistence::flush_due(base::Instant now) const {
    if (worker_) return false;
    if (!dirty && pending_.empty()) return false;
    // The interval counts from the start of the last attempt; before the first one a flush is due
    // at once.
    return !last_flush_at_ || now - *last_flush_at_ >= THUMBNAIL_PERSISTENCE_INTERVAL;
}

// Hands the pending entries to one background writer. They stay in pending_ until join_worker
// knows the outcome, so a failed write loses nothing.
void ThumbnailPersistence::start_writer(base::Instant now) {
    if (worker_ || pending_.empty()) return;
    auto snapshot = std::make_shared<const ThumbnailSnapshot>(pending_snapshot());
    auto done = std::make_shared<std::atomic<bool>>(false);
    // Set before the thread is created, so a failed start also waits out the interval.
    last_flush_at_ = now;
    // Signals on the way out whatever the write did, so a dying writer wakes too.
    struct Completion {
        std::shared_ptr<std::atomic<bool>> done;
        std::function<void()> wake;
        // Sets the flag before the wake, so whoever wakes up finds it set. The object is shared by
        // copies of the closure and fires once, when the last copy goes.
        ~Completion() {
            done->store(true);
            if (wake) wake();
        }
    };
    // The folder is resolved here on the calling thread, and the writer is copied in, so the
    // worker does not touch this object.
    auto thread = base::spawn_named(
        "thumbnail-persistence",
        [snapshot, writer = writer_, dir = resolve_dir_ ? resolve_dir_() : std::nullopt,
         completion = std::make_shared<Completion>(done, wake_)] {
            (void)completion;
            return writer(*snapshot, dir);
        });
    // The entries stay pending and worker_ stays empty, so a later flush can try again.
    if (!thread) {
        VLOG_WARN(LOG_TARGET, "Could not start thumbnail persistence: {}",
                  thread.error().alternate());
        return;
    }
    worker_ = Worker{std::move(snapshot), std::move(done), std::move(*thread)};
    // Marks which captures this write covers; later ones get a higher revision.
    in_flight_revision_ = revision_;
}

// Blocks until the worker ends, so a caller that must not wait should call it after done is set.
// Does nothing when there is no worker.
void ThumbnailPersistence::join_worker() {
    if (!worker_) return;
    Worker w = std::move(*worker_);
    worker_.reset();
    auto result = w.thread.join();
    // Tells a thread that died from a writer that returned an error. Both keep pending_ for
    // another try.
    if (!result) {
        VLOG_WARN(LOG_TARGET, "Thumbnail persistence worker panicked");
        return;
    }
    if (!*result) {
        VLOG_WARN(LOG_TARGET, "Failed to persist thumbnail cache: {}", result->error().alternate());
        return;
    }
    // If a and b were written at revision 5 and a was captured again at 6 meanwhile, b is erased
    // and a stays for the next write.
    std::erase_if(pending_, [&](const auto& kv) {
        return kv.second.revision <= in_flight_revision_ && w.snapshot->contains(kv.first);
    });
}

// Runs the writer on the calling thread and ignores the interval. It does not wait for a running
// worker, which is why the destructor joins first.
base::Result<void> ThumbnailPersistence::flush_pending_blocking() {
    if (pending_.empty()) return {};
    auto r = writer_(pending_snapshot(), resolve_dir_ ? resolve_dir_() : std::nullopt);
    // A failure keeps all entries, so the call can be repeated.
    if (r) pending_.clear();
    return r;
}

// Drops what has not been written yet. A worker already running has its own snapshot and still
// finishes its write.
void ThumbnailPersistence::discard() {
    pending_.clear();
    dirty = false;
}

}  // namespace vantrel::ui::runtime
