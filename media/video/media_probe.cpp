/*
 * Works out what kind of video a local file holds from its container structure. QuickTime boxes
 * are walked down to the sample descriptions, whose four-character codes become HAP tags and then
 * a MediaPrepKind; Matroska elements are walked to collect codec ID strings. Where the QuickTime
 * walk gives no answer, the path-based probes can fall back to the packet probe or to ffprobe.
 * Each walk passes one budget by reference through its header reads, which bounds the work on a
 * damaged or very large file. A walk that fails returns nullopt, which is kept apart from a
 * complete walk that found no HAP entry.
 */
#include "media/video/media_probe.h"
#include "base/text_checks.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "media/video/media_paths.h"
#include "media/video/packet_probe.h"
#include "media/video/probe_process.h"

namespace vantrel::media::video {

namespace {

// Packs the characters in the order be() reads them from a file, so types compare as integers:
// "moov" is 0x6D6F6F76. The uint8_t casts keep a negative char from spreading its sign over the
// higher bits.
constexpr uint32_t box_type(const char (&t)[5]) {
    return static_cast<uint32_t>(static_cast<uint8_t>(t[0])) << 24 |
           static_cast<uint32_t>(static_cast<uint8_t>(t[1])) << 16 |
           static_cast<uint32_t>(static_cast<uint8_t>(t[2])) << 8 |
           static_cast<uint32_t>(static_cast<uint8_t>(t[3]));
}

// Each box lies inside the one before it. The index is the depth in
// collect_sample_description_entries, and at depth 5, "stsd", the entries themselves are read.
constexpr uint32_t SAMPLE_DESCRIPTION_PATH[6] = {box_type("moov"), box_type("trak"),
                                                 box_type("mdia"), box_type("minf"),
                                                 box_type("stbl"), box_type("stsd")};

// Exactly `len` bytes at `offset`, retrying interrupted reads.
bool read_exact(int fd, uint64_t offset, uint8_t* out, size_t len) {
    size_t got = 0;
    while (got < len) {
        // pread takes its own offset and leaves the descriptor's position alone, so the walks can
        // read in any order.
        ssize_t n = ::pread(fd, out + got, len - got, static_cast<off_t>(offset + got));
        if (n < 0 && errno == EINTR) continue;
        // 0 is the end of the file, so a short read is a failure here and not a partial result.
        if (n <= 0) return false;
        got += static_cast<size_t>(n);
    }
    return true;
}

// Up to `len` bytes, stopping early at the end of the file.
size_t read_up_to(int fd, uint64_t offset, uint8_t* out, size_t len) {
    size_t got = 0;
    while (got < len) {
        ssize_t n = ::pread(fd, out + got, len - got, static_cast<off_t>(offset + got));
        if (n < 0 && errno == EINTR) continue;
        // A read error ends the loop just as the end of the file does; the caller sees only a
        // smaller count.
        if (n <= 0) break;
        got += static_cast<size_t>(n);
    }
    return got;
}

// Reads a big-endian number: 00 00 01 0A gives 266. n must be at most 8, or the leading bytes are
// shifted out.
uint64_t be(const uint8_t* p, size_t n) {
    uint64_t v = 0;
    for (size_t i = 0; i < n; ++i) v = v << 8 | p[i];
    return v;
}

std::optional<uint64_t> file_size(int fd) {
    struct stat st {};
    if (::fstat(fd, &st) != 0 || st.st_size < 0) return std::nullopt;
    return static_cast<uint64_t>(st.st_size);
}

// Undoes box_type: the top byte becomes the first character.
FourCc fourcc_of(uint32_t type) {
    return {static_cast<char>(type >> 24), static_cast<char>(type >> 16),
            static_cast<char>(type >> 8), static_cast<char>(type)};
}

using base::text::ascii_lower;

std::optional<std::string> lower_extension(std::string_view path) {
    auto ext = path_extension(path);
    if (!ext || !base::text::is_valid_utf8(*ext)) return std::nullopt;
    return ascii_lower(*ext);
}

}  // namespace

std::optional<HapCodecTag> hap_tag_from_fourcc(std::string_view fourcc) {
    HapCodecTag t = hap::hap_codec_tag_from_fourcc(fourcc);
    if (t == HapCodecTag::NotHap) return std::nullopt;
    return t;
}

// The order list decides, not the order in the file: for tags {Hap1, HapM} and an order with HapM
// first, the result is HapM. A tag missing from the order is never returned, so nullopt does not
// prove that tags is empty.
std::optional<HapCodecTag> first_hap_tag_by_priority(std::span<const HapCodecTag> tags,
                                                     std::span<const HapCodecTag> order) {
    for (HapCodecTag t : order) {
        if (std::find(tags.begin(), tags.end(), t) != tags.end()) return t;
    }
    return std::nullopt;
}

MediaPrepKind media_prep_kind_for_tag(HapCodecTag tag) {
    switch (tag) {
        case HapCodecTag::Hap1:
            return MediaPrepKind::Hap;
        case HapCodecTag::HapY:
            return MediaPrepKind::HapQ;
        case HapCodecTag::Hap5:
        case HapCodecTag::HapA:
        case HapCodecTag::HapM:
            return MediaPrepKind::HapAlpha;
        case HapCodecTag::Hap7:
            return MediaPrepKind::HapR;
        case HapCodecTag::HapH:
            return MediaPrepKind::HapHdr;
        // Ends in the plain Hap result below. The callers here pass tags that came through
        // hap_tag_from_fourcc, which never yields NotHap.
        case HapCodecTag::NotHap:
            break;
    }
    return MediaPrepKind::Hap;
}

// Reads one box header and returns absolute offsets: a box of size 32 at offset 100 has its
// payload at 108 and its end at 132. Each attempt costs one unit of budget, even a failed one. On
// success the end is at least 8 bytes past offset, so a walk that continues there always moves
// forward.
std::optional<QuickTimeBox> read_quicktime_box(int fd, uint64_t offset, uint64_t end,
                                               uint32_t& budget) {
    if (budget == 0) return std::nullopt;
    budget -= 1;
    if (offset > end || end - offset < 8) return std::nullopt;
    uint8_t head[16];
    if (!read_exact(fd, offset, head, 8)) return std::nullopt;
    uint64_t size = be(head, 4);
    uint32_t type = static_cast<uint32_t>(be(head + 4, 4));
    uint64_t header = 8;
    // Size 0 means that the box fills the rest of its enclosing range, which is the caller's end
    // and not necessarily the end of the file.
    if (size == 0) {
        size = end - offset;
    } else if (size == 1) {
        // Size 1 announces a 64-bit size after the type. These 8 bytes may lie beyond end; the
        // range check below catches that, because the size must be at least 16.
        if (!read_exact(fd, offset + 8, head + 8, 8)) return std::nullopt;
        size = be(head + 8, 8);
        header = 16;
        if (size < header) return std::nullopt;
    } else if (size < header) {
        return std::nullopt;
    }
    uint64_t box_end = 0, payload = 0;
    // The size comes from the file, so the sum can wrap; a wrapped end would look small and pass
    // the comparison.
    if (__builtin_add_overflow(offset, size, &box_end) || box_end > end) return std::nullopt;
    if (__builtin_add_overflow(offset, header, &payload)) return std::nullopt;
    return QuickTimeBox{payload, box_end, type};
}

// Walks the sibling boxes from start to end, goes one level down at each match and adds distinct
// entry types in file order. It returns true only if this level had a wanted box and every such
// box could be followed to its entries, so one incomplete track fails the whole walk. After false,
// entries may be partly filled and should be dropped.
bool collect_sample_description_entries(int fd, uint64_t start, uint64_t end, int depth,
                                        std::vector<uint32_t>& entries, uint32_t& budget) {
    if (start >= end) return false;
    const uint32_t wanted = SAMPLE_DESCRIPTION_PATH[depth];
    bool found = false;
    uint64_t at = start;
    while (at < end) {
        auto box = read_quicktime_box(fd, at, end, budget);
        if (!box) return false;
        if (box->box_type == wanted) {
            if (depth < 5) {
                if (!collect_sample_description_entries(fd, box->payload_start, box->box_end,
                                                        depth + 1, entries, budget)) {
                    return false;
                }
            } else {
                if (box->box_end - box->payload_start < 8) return false;
                uint8_t head[8];
                if (!read_exact(fd, box->payload_start, head, 8)) return false;
                // The payload starts with 4 bytes of version and flags, then the entry count. Each
                // entry is laid out like a box whose type is the codec's code.
                uint64_t count = be(head + 4, 4);
                uint64_t entry_at = box->payload_start + 8;
                // A count larger than the entries present fails at the read that reaches the box's
                // end, so a huge value cannot keep the loop running.
                for (uint64_t i = 0; i < count; ++i) {
                    auto entry = read_quicktime_box(fd, entry_at, box->box_end, budget);
                    if (!entry) return false;
                    if (std::find(entries.begin(), entries.end(), entry->box_type) ==
                        entries.end()) {
                        entries.push_back(entry->box_type);
                    }
                    entry_at = entry->box_end;
                }
            }
            // The walk goes on after a match, since a movie can hold several "trak" boxes.
            found = true;
        }
        at = box->box_end;
    }
    return found;
}

std::optional<std::vector<FourCc>> quicktime_sample_entries_in_file(int fd) {
    auto size = file_size(fd);
    if (!size) return std::nullopt;
    // One budget serves all levels and tracks of the file, not each box anew.
    uint32_t budget = QUICKTIME_BOX_BUDGET;
    std::vector<uint32_t> types;
    if (!collect_sample_description_entries(fd, 0, *size, 0, types, budget)) return std::nullopt;
    std::vector<FourCc> out;
    for (uint32_t t : types) out.push_back(fourcc_of(t));
    return out;
}

std::optional<std::vector<HapCodecTag>> quicktime_hap_tags_in_file(int fd) {
    auto entries = quicktime_sample_entries_in_file(fd);
    if (!entries) return std::nullopt;
    std::vector<HapCodecTag> tags;
    for (const auto& code : *entries) {
        std::string_view text(code.data(), code.size());
        // The codes are raw bytes from the file. One that is not UTF-8 is skipped, so the other
        // entries still count.
        if (!base::text::is_valid_utf8(text)) continue;
        auto tag = hap_tag_from_fourcc(text);
        if (tag && std::find(tags.begin(), tags.end(), *tag) == tags.end()) tags.push_back(*tag);
    }
    return tags;
}

std::optional<std::vector<FourCc>> iso_bmff_sample_entries(std::string_view path) {
    auto ext = lower_extension(path);
    // Checked before opening, so files with other extensions are not touched. The list is wider
    // than that of the HAP probe, which takes only "mov" and "qt".
    if (!ext || (*ext != "mov" && *ext != "mp4" && *ext != "m4v" && *ext != "qt")) {
        return std::nullopt;
    }
    auto fd = open_regular_file(path);
    if (!fd) return std::nullopt;
    return quicktime_sample_entries_in_file(fd->get());
}

// "Undetermined" covers a wrong extension, a failed open and a failed walk; "none" is given only
// after a complete walk without a tag from order. native_order_tag relies on that difference.
HapTagProbe probe_hap_tag_from_sample_descriptions(std::string_view path,
                                                   std::span<const HapCodecTag> order) {
    if (!path_has_quicktime_extension(path)) return HapTagProbe::undetermined();
    auto fd = open_regular_file(path);
    if (!fd) return HapTagProbe::undetermined();
    auto tags = quicktime_hap_tags_in_file(fd->get());
    if (!tags) return HapTagProbe::undetermined();
    if (auto t = first_hap_tag_by_priority(*tags, order)) return HapTagProbe::found(*t);
    return HapTagProbe::none();
}

// The descriptor is borrowed and stays open. When tracks differ, the first match below wins: HapY
// together with HapM gives HapAlpha, and Hap1 together with HapY gives HapQ.
std::optional<MediaPrepKind> probe_hap_media_prep_kind_from_file(int fd) {
    auto tags = quicktime_hap_tags_in_file(fd);
    if (!tags) return std::nullopt;
    auto has = [&](HapCodecTag t) {
        return std::find(tags->begin(), tags->end(), t) != tags->end();
    };
    if (has(HapCodecTag::Hap5) || has(HapCodecTag::HapA) || has(HapCodecTag::HapM))
        return MediaPrepKind::HapAlpha;
    if (has(HapCodecTag::Hap7)) return MediaPrepKind::HapR;
    if (has(HapCodecTag::HapH)) return MediaPrepKind::HapHdr;
    if (has(HapCodecTag::HapY)) return MediaPrepKind::HapQ;
    if (has(HapCodecTag::Hap1)) return MediaPrepKind::Hap;
    return std::nullopt;
}

std::optional<MediaPrepKind> probe_media_prep_kind_from_sample_descriptions(std::string_view path) {
    auto probe = probe_hap_tag_from_sample_descriptions(path, PREPARATION_ORDER);
    if (probe.outcome == HapTagProbe::Outcome::Tag) return media_prep_kind_for_tag(*probe.tag);
    return std::nullopt;
}

std::optional<MediaPrepKind> probe_media_prep_kind_from_keyframes(std::string_view path) {
    return packet_probe::probe(path, base::Instant::now() + packet_probe::DEADLINE);
}

// The container walk goes first and the packet probe runs only when it yields no kind. That
// includes every ".mp4", since the walk takes only QuickTime extensions.
std::optional<MediaPrepKind> probe_media_prep_kind(std::string_view path) {
    if (auto kind = probe_media_prep_kind_from_sample_descriptions(path)) return kind;
    return probe_media_prep_kind_from_keyframes(path);
}

namespace {
// The HAP tag from the container, or from ffprobe when the walk cannot tell.
std::optional<HapCodecTag> native_order_tag(std::string_view path) {
    auto probe = probe_hap_tag_from_sample_descriptions(path, NATIVE_ORDER);
    if (probe.outcome == HapTagProbe::Outcome::Tag) return probe.tag;
    // A complete walk without a HAP tag is final; ffprobe is run only when the walk was
    // undetermined.
    if (probe.outcome == HapTagProbe::Outcome::NoHapTag) return std::nullopt;
    auto streams = run_ffprobe_json(path);
    if (!streams) return std::nullopt;
    return hap_tag_from_probe_output(*streams);
}
}  // namespace

std::optional<std::string_view> probe_native_only_hap_reason(std::string_view path) {
    if (!path_has_quicktime_extension(path)) return std::nullopt;
    auto tag = native_order_tag(path);
    // Comparing an empty optional with a tag is false, so a file without a known tag gets no
    // reason.
    if (tag == HapCodecTag::Hap7) return HAP_R_NATIVE_ONLY_REASON;
    if (tag == HapCodecTag::HapH) return HAP_HDR_NATIVE_ONLY_REASON;
    return std::nullopt;
}

// Any HAP tag is enough. The answer is not cached, so each call probes the file again and may run
// ffprobe.
bool probe_native_hap_upload_candidate(std::string_view path) {
    if (!path_has_quicktime_extension(path)) return false;
    return native_order_tag(path).has_value();
}

// Reads one element header: an ID of 1 to 4 bytes, then a size of 1 to 8 bytes, each with its
// length given by the highest set bit of its first byte. data_end stays empty when the size is
// marked unknown. data_start is at least 2 bytes past offset, so walks always advance.
std::optional<MatroskaElement> read_element(int fd, uint64_t offset, uint64_t end,
                                            uint32_t& budget) {
    if (budget == 0) return std::nullopt;
    budget -= 1;
    // Room for the longest header, 4 bytes of ID and 8 of size. Fewer bytes are fine near the end
    // of the file, where a whole element can be shorter than this.
    uint8_t b[12];
    size_t got = read_up_to(fd, offset, b, sizeof b);
    if (got == 0) return std::nullopt;
    // A first byte below 0x10 would mean an ID longer than 4 bytes, and 0 has no set bit, for
    // which __builtin_clz is undefined.
    if (b[0] < 0x10) return std::nullopt;
    // 0x1A has 27 leading zeros as a 32-bit value, so the length is 27 - 24 + 1 = 4. The length
    // bit stays in the ID, which is why constants such as 0x1A45DFA3 compare directly.
    size_t id_len = static_cast<size_t>(__builtin_clz(static_cast<unsigned>(b[0])) - 24) + 1;
    if (id_len > got) return std::nullopt;
    uint32_t id = static_cast<uint32_t>(be(b, id_len));
    if (id_len >= got || b[id_len] == 0) return std::nullopt;
    size_t size_len = static_cast<size_t>(__builtin_clz(static_cast<unsigned>(b[id_len])) - 24) + 1;
    if (id_len + size_len > got) return std::nullopt;
    // Here the length bit is masked off: 0x84 is one byte with size 4, and 0x41 0x00 is two bytes
    // with 1 << 8 | 0 = 256.
    uint64_t size = b[id_len] & (0xFF >> size_len);
    for (size_t i = 1; i < size_len; ++i) size = size << 8 | b[id_len + i];
    // All value bits set is the reserved mark for an unknown size: the single byte 0xFF leaves
    // 127, which is 2^7 - 1.
    bool unknown =
        size == (size_len == 8 ? (uint64_t{1} << 56) - 1 : (uint64_t{1} << (7 * size_len)) - 1);
    uint64_t data_start = 0;
    // The header read is not limited by end, so a header that crosses the parent's end is caught
    // here.
    if (__builtin_add_overflow(offset, id_len + size_len, &data_start) || data_start > end) {
        return std::nullopt;
    }
    MatroskaElement e{id, data_start, std::nullopt};
    if (!unknown) {
        uint64_t data_end = 0;
        if (__builtin_add_overflow(data_start, size, &data_end) || data_end > end) {
            return std::nullopt;
        }
        e.data_end = data_end;
    }
    return e;
}

std::optional<std::string> read_string(int fd, uint64_t start, uint64_t end) {
    // The limit comes before the allocation, so a size taken from the file cannot demand a large
    // buffer.
    if (end < start || end - start > 128) return std::nullopt;
    std::string s(end - start, '\0');
    if (!s.empty() && !read_exact(fd, start, reinterpret_cast<uint8_t*>(s.data()), s.size())) {
        return std::nullopt;
    }
    if (!base::text::is_valid_utf8(s)) return std::nullopt;
    while (!s.empty() && s.back() == '\0') s.pop_back();
    // Valid UTF-8 can still hold multi-byte characters; only ASCII strings are returned.
    for (char c : s) {
        if (static_cast<unsigned char>(c) >= 0x80) return std::nullopt;
    }
    return s;
}

// nullopt means that the header could not be walked; false means that the DocType (0x4282) is
// another one or could not be read. codec_ids_in refuses both.
std::optional<bool> doc_type_is_matroska(int fd, uint64_t start, uint64_t end, uint32_t& budget) {
    uint64_t at = start;
    while (at < end) {
        auto e = read_element(fd, at, end, budget);
        if (!e || !e->data_end) return std::nullopt;
        if (e->id == 0x4282) {
            auto s = read_string(fd, e->data_start, *e->data_end);
            return s && (*s == "matroska" || *s == "webm");
        }
        at = *e->data_end;
    }
    return true;  // no DocType: accepted
}

// Collects the distinct CodecID strings (0x86) of the TrackEntry elements (0xAE) in file order.
// One unreadable element or string discards the whole list, while an entry without a CodecID adds
// nothing, so the list can be empty.
std::optional<std::vector<std::string>> track_codec_ids(int fd, uint64_t start, uint64_t end,
                                                        uint32_t& budget) {
    std::vector<std::string> ids;
    uint64_t at = start;
    while (at < end) {
        auto e = read_element(fd, at, end, budget);
        if (!e || !e->data_end) return std::nullopt;
        if (e->id == 0xAE && *e->data_end > e->data_start) {
            uint64_t inner = e->data_start;
            while (inner < *e->data_end) {
                auto c = read_element(fd, inner, *e->data_end, budget);
                if (!c || !c->data_end) return std::nullopt;
                if (c->id == 0x86) {
                    auto s = read_string(fd, c->data_start, *c->data_end);
                    if (!s) return std::nullopt;
                    if (std::find(ids.begin(), ids.end(), *s) == ids.end()) ids.push_back(*s);
                }
                inner = *c->data_end;
            }
        }
        at = *e->data_end;
    }
    return ids;
}

std::optional<std::vector<std::string>> codec_ids_in(int fd, uint64_t size) {
    uint32_t budget = MATROSKA_ELEMENT_BUDGET;
    auto header = read_element(fd, 0, size, budget);
    if (!header || !header->data_end || header->id != 0x1A45DFA3) return std::nullopt;
    auto doc = doc_type_is_matroska(fd, header->data_start, *header->data_end, budget);
    if (!doc || !*doc) return std::nullopt;
    auto segment = read_element(fd, *header->data_end, size, budget);
    if (!segment || segment->id != 0x18538067) return std::nullopt;
    // A Segment may have an unknown size, as in files written as a stream; it is then taken to run
    // to the end of the file.
    uint64_t seg_end = segment->data_end.value_or(size);
    uint64_t at = segment->data_start;
    while (at < seg_end) {
        auto e = read_element(fd, at, seg_end, budget);
        // Children are stepped over by their size, so one of unknown size before Tracks
        // (0x1654AE6B) ends the search without an answer.
        if (!e || !e->data_end) return std::nullopt;
        if (e->id == 0x1654AE6B) return track_codec_ids(fd, e->data_start, *e->data_end, budget);
        at = *e->data_end;
    }
    return std::nullopt;
}

std::optional<std::vector<std::string>> matroska_codec_ids(std::string_view path) {
    auto ext = lower_extension(path);
    if (!ext || (*ext != "mkv" && *ext != "webm")) return std::nullopt;
    auto fd = open_regular_file(path);
    if (!fd) return std::nullopt;
    auto size = file_size(fd->get());
    if (!size) return std::nullopt;
    return codec_ids_in(fd->get(), *size);
}

// The tag goes first because it tells the HAP variants apart, while the name "hap" alone gives the
// plain kind. A tag that is not HAP does not end the test; the name can still match.
std::optional<MediaPrepKind> classify_hap_stream(std::optional<std::string_view> codec_name,
                                                 std::optional<std::string_view> tag_text) {
    if (tag_text) {
        if (auto tag = hap_tag_from_fourcc(*tag_text)) return media_prep_kind_for_tag(*tag);
    }
    if (codec_name == "hap") return MediaPrepKind::Hap;
    return std::nullopt;
}

// Expects ascending times, which the caller below ensures by sorting. Times of 0, 1 and 3 s give 2
// s; fewer than two times give nullopt.
std::optional<base::Duration> classify_keyframe_intervals(
    const std::vector<base::Duration>& times) {
    std::optional<base::Duration> largest;
    for (size_t i = 1; i < times.size(); ++i) {
        base::Duration gap = times[i] - times[i - 1];
        if (!largest || gap > *largest) largest = gap;
    }
    return largest;
}

std::optional<MediaPrepKind> classify_keyframe_times(std::vector<base::Duration> times,
                                                     std::optional<base::Duration> span,
                                                     std::optional<base::Duration> trailing) {
    // unique removes only neighbours, so the sort must come first. A repeated time left in would
    // count as a second keyframe with a gap of zero, and a lone keyframe could pass for a short
    // GOP.
    std::sort(times.begin(), times.end());
    times.erase(std::unique(times.begin(), times.end()), times.end());
    const auto two = base::Duration::from_secs(2);
    const auto short_gop = base::Duration(1, 100'000'000);
    if (times.empty()) return std::nullopt;
    // Tested before the gaps, so a trailing value of 5 s gives PrepRecommended even with times of
    // 0 and 1 s.
    if (trailing && *trailing >= two) return MediaPrepKind::PrepRecommended;
    if (times.size() == 1) {
        // A single keyframe has no gap to measure, so the span decides: 10 s gives
        // PrepRecommended, a short or absent span gives no verdict.
        if (span && *span >= two) return MediaPrepKind::PrepRecommended;
        return std::nullopt;
    }
    auto gap = classify_keyframe_intervals(times);
    if (!gap) return std::nullopt;
    if (*gap <= short_gop) {
        // The gaps are short, but a trailing value above that limit contradicts them, so neither
        // kind is claimed.
        if (trailing && *trailing > short_gop) return std::nullopt;
        return MediaPrepKind::ShortGopH264;
    }
    if (*gap >= two) return MediaPrepKind::PrepRecommended;
    // The largest gap lies between the two limits, which supports neither kind.
    return std::nullopt;
}

}  // namespace vantrel::media::video
