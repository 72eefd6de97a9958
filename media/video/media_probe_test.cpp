/*
 * Checks the container walks and the keyframe rules on inputs built byte by byte, so each edge
 * case can be stated exactly without an encoder. Small builders nest into whole QuickTime or
 * Matroska files, which are written out and read back through the probes. Table tests then compare
 * a file's name and bytes with the expected entries, where no value means the walk must fail. The
 * keyframe and HAP stream tests skip files and pass values straight to the classifiers.
 */
#include "media/video/media_probe.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>

#include "media/video/packet_probe.h"
#include "media/video/testing/media_fixtures.h"

namespace vantrel::media::video {
namespace {

namespace t = testing;
using base::Duration;
using K = MediaPrepKind;

// Writes the low 32 bits, high byte first: 24 becomes 00 00 00 18. The 64-bit parameter lets
// callers pass size() and lets be64 reuse it.
std::string be32(uint64_t v) {
    std::string s(4, '\0');
    for (int i = 0; i < 4; ++i) s[i] = static_cast<char>(v >> (24 - 8 * i));
    return s;
}
std::string be64(uint64_t v) {
    return be32(v >> 32) + be32(v & 0xFFFFFFFF);
}
// The size field counts its own 8-byte header, so box("ftyp", "qt  ") says 12. The type must have
// exactly four characters, or the stated size will not match the bytes.
std::string box(const std::string& type, const std::string& payload) {
    return be32(8 + payload.size()) + type + payload;
}
// A zero version-and-flags word and the entry count come before the entries, each a box with 8
// filler bytes. One entry gives 8 + 8 + 16 = 32 bytes.
std::string stsd(std::initializer_list<std::string> entries) {
    std::string p = be32(0) + be32(entries.size());
    for (const auto& e : entries) p += box(e, std::string(8, 'x'));
    return box("stsd", p);
}
// Wraps the payload in the full path down to the sample table. It takes raw bytes, so a case can
// leave out the sample description and supply some other box.
std::string track(const std::string& stbl_payload) {
    return box("trak", box("mdia", box("minf", box("stbl", stbl_payload))));
}
// The mvhd box keeps the movie box from being empty even without tracks. With one single-entry
// track, the movie box takes 8 + 24 + 64 = 96 bytes and spans offsets 12 to 108.
std::string movie(std::initializer_list<std::string> tracks) {
    std::string p = box("mvhd", std::string(16, '\0'));
    for (const auto& tr : tracks) p += tr;
    return box("ftyp", "qt  ") + box("moov", p) + box("mdat", std::string(32, '\0'));
}

std::filesystem::path write(const std::string& name, const std::string& bytes) {
    return t::write_bytes(name, bytes);
}

// Hap1 occurs in both tracks, and after Hap5 in the second, so the expected Hap1, Hap5 shows that
// repeats are dropped and first-seen order is kept.
std::string two_tags() {
    return movie({track(stsd({"Hap1"})), track(stsd({"Hap5", "Hap1"}))});
}
// A sample description that declares no entries: the walk still succeeds, with an empty list.
std::string zero_entries() {
    return movie({track(stsd({}))});
}
// The 64-bit size counts the 16-byte header: the inner track is 64 bytes, so the field says 80.
std::string size_one() {
    std::string inner = track(stsd({"Hap7"}));
    return be32(1) + "moov" + be64(16 + inner.size()) + inner;
}

// Turns no value into an empty list, so callers that must tell the two apart check has_value
// first. The codes have no terminator, so the length of 4 is given.
std::vector<std::string> entry_names(const std::optional<std::vector<FourCc>>& e) {
    std::vector<std::string> out;
    if (e) {
        for (const auto& c : *e) out.emplace_back(c.data(), 4);
    }
    return out;
}

// One bad part fails the whole walk. A track without a sample description discards the avc1 found
// in the other, and a trailing box of size 4, smaller than its own header, spoils a movie already
// read. The truncated file stops at byte 60 while its movie box claims to reach 108.
TEST(QuickTimeWalk, SampleDescriptionPathCases) {
    struct Case {
        std::string name;
        std::string bytes;
        std::optional<std::vector<std::string>> entries;  // none: the walk fails
    } cases[] = {
        {"two-tags.mov", two_tags(), std::vector<std::string>{"Hap1", "Hap5"}},
        {"zero-entries.mov", zero_entries(), std::vector<std::string>{}},
        {"audio-without-stsd.mov", movie({track(stsd({"avc1"})), track(box("stts", be32(0)))}),
         std::nullopt},
        {"empty-moov.mov", box("moov", ""), std::nullopt},
        {"no-moov.mov", box("ftyp", "qt  ") + box("mdat", "abcd"), std::nullopt},
        {"size-below-header.mov", movie({track(stsd({"Hap1"}))}) + be32(4) + "free", std::nullopt},
        // A last box of size 0 runs to the end of its container.
        {"size-zero.mov", box("ftyp", "qt  ") + be32(0) + "moov" + track(stsd({"HapY"})),
         std::vector<std::string>{"HapY"}},
        // Size 1: a 64-bit size and a 16-byte header.
        {"size-one.mov", size_one(), std::vector<std::string>{"Hap7"}},
        {"truncated.mov", movie({track(stsd({"Hap1"}))}).substr(0, 60), std::nullopt},
    };
    for (const auto& c : cases) {
        auto path = write("qt-" + c.name, c.bytes);
        auto entries = iso_bmff_sample_entries(path.string());
        // Needed before the names are compared, because entry_names would make a failed walk look
        // like zero entries.
        ASSERT_EQ(entries.has_value(), c.entries.has_value()) << c.name;
        if (c.entries) {
            EXPECT_EQ(entry_names(entries), *c.entries) << c.name;
        }
    }
    // The box budget is shared by the whole walk.
    auto path = write("qt-two-tags.mov", two_tags());
    base::UniqueFd fd(::open(path.c_str(), O_RDONLY));
    std::vector<uint32_t> list;
    // Reaching even the first stsd means passing ftyp, moov, trak, mdia, minf and stbl, so three
    // boxes cannot be enough.
    uint32_t budget = 3;
    EXPECT_FALSE(collect_sample_description_entries(fd.get(), 0, std::filesystem::file_size(path),
                                                    0, list, budget));
}

// Applies both priority orders to the same bytes, then changes just the file name to show what the
// extension decides. The files are written again here, so the test does not depend on the walk
// test running first.
TEST(QuickTimeWalk, HapTagPrioritiesAndExtensions) {
    auto both = write("qt-two-tags.mov", two_tags());
    auto r = write("qt-size-one.mov", size_one());
    EXPECT_EQ(probe_media_prep_kind(both.string()), K::HapAlpha);          // preparation order
    EXPECT_EQ(probe_native_only_hap_reason(both.string()), std::nullopt);  // native order: Hap1
    EXPECT_TRUE(probe_native_hap_upload_candidate(both.string()));
    EXPECT_EQ(probe_media_prep_kind(r.string()), K::HapR);
    EXPECT_EQ(probe_native_only_hap_reason(r.string()), HAP_R_NATIVE_ONLY_REASON);

    std::string bytes = t::read_file(r);
    // The extension check ignores case and accepts .qt as well as .mov.
    for (std::string name : {"upper.MOV", "ext.qt"}) {
        EXPECT_EQ(
            probe_hap_tag_from_sample_descriptions(write(name, bytes).string(), NATIVE_ORDER).tag,
            HapCodecTag::Hap7)
            << name;
    }
    // The same bytes under .mp4 leave the HAP probe undetermined, while the general entry reader
    // still lists Hap7.
    auto mp4 = write("hap7.mp4", bytes);
    EXPECT_EQ(probe_hap_tag_from_sample_descriptions(mp4.string(), NATIVE_ORDER).outcome,
              HapTagProbe::Outcome::Undetermined);
    EXPECT_EQ(entry_names(iso_bmff_sample_entries(mp4.string())), std::vector<std::string>{"Hap7"});

    auto hdr = write("hdr.mov", movie({track(stsd({"HapH"}))}));
    EXPECT_EQ(probe_native_only_hap_reason(hdr.string()), HAP_HDR_NATIVE_ONLY_REASON);
    // The descriptor-level probe sees no name, so it answers from content alone.
    base::UniqueFd fd(::open(hdr.c_str(), O_RDONLY));
    EXPECT_EQ(probe_hap_media_prep_kind_from_file(fd.get()), K::HapHdr);

    // A completed walk with no entries gives NoHapTag, not Undetermined, and so no upload
    // candidate.
    auto zero = write("qt-zero-entries.mov", zero_entries());
    EXPECT_EQ(probe_hap_tag_from_sample_descriptions(zero.string(), NATIVE_ORDER).outcome,
              HapTagProbe::Outcome::NoHapTag);
    EXPECT_FALSE(probe_native_hap_upload_candidate(zero.string()));
}

// Writes the id without leading zero bytes, since its length is part of its coding: 0x4282 becomes
// 42 82 and 0x86 stays one byte. The empty() test keeps zero bytes that come after the first
// written one.
std::string ebml(uint32_t id, const std::string& payload) {
    std::string s;
    for (int shift = 24; shift >= 0; shift -= 8) {
        if ((id >> shift) & 0xFF || !s.empty()) s += static_cast<char>(id >> shift);
    }
    s += static_cast<char>(0x10);  // 4-byte size
    // The 0x10 byte marks a 4-byte size, which leaves three bytes for the length: a 10-byte
    // payload gives 10 00 00 0A. Payloads must therefore stay below 16 MiB.
    s += be32(payload.size()).substr(1);
    return s + payload;
}
// The 01 byte marks an 8-byte size, and with every value bit set it means that the size is
// unknown. The payload follows as usual.
std::string unknown_size(uint32_t id, const std::string& payload) {
    std::string s;
    for (int shift = 24; shift >= 0; shift -= 8) {
        if ((id >> shift) & 0xFF || !s.empty()) s += static_cast<char>(id >> shift);
    }
    return s + "\x01\xFF\xFF\xFF\xFF\xFF\xFF\xFF" + payload;
}
std::string entry(const std::string& codec) {
    return ebml(0xAE, ebml(0x86, codec));
}

TEST(MatroskaWalk, CodecIdCases) {
    // AVC appears twice around an audio track; the expected lists keep one copy of each id, in
    // first-seen order, audio included.
    std::string tracks =
        ebml(0x1654AE6B, entry("V_MPEG4/ISO/AVC") + entry("A_OPUS") + entry("V_MPEG4/ISO/AVC"));
    std::string info = ebml(0x1549A966, std::string(10, '\0'));
    // A missing doc type is accepted and trailing NULs are ignored, but "mkvx" is refused. A
    // segment of unknown size is read to the end of the file, whereas a cluster of unknown size
    // before the tracks gives no place to skip to, so that walk fails. A 129-character codec id
    // fails the walk instead of being shortened.
    struct Case {
        std::string name;
        std::string bytes;
        std::optional<std::vector<std::string>> ids;
    } cases[] = {
        {"plain.mkv", ebml(0x1A45DFA3, ebml(0x4282, "matroska")) + ebml(0x18538067, info + tracks),
         std::vector<std::string>{"V_MPEG4/ISO/AVC", "A_OPUS"}},
        {"no-doctype.webm", ebml(0x1A45DFA3, ebml(0x4286, "\x01")) + ebml(0x18538067, tracks),
         std::vector<std::string>{"V_MPEG4/ISO/AVC", "A_OPUS"}},
        {"nul-padded.mkv",
         ebml(0x1A45DFA3, ebml(0x4282, std::string("matroska\0\0", 10))) + ebml(0x18538067, tracks),
         std::vector<std::string>{"V_MPEG4/ISO/AVC", "A_OPUS"}},
        {"other-doctype.mkv", ebml(0x1A45DFA3, ebml(0x4282, "mkvx")) + ebml(0x18538067, tracks),
         std::nullopt},
        {"unknown-segment.mkv", ebml(0x1A45DFA3, "") + unknown_size(0x18538067, info + tracks),
         std::vector<std::string>{"V_MPEG4/ISO/AVC", "A_OPUS"}},
        {"unknown-cluster.mkv",
         ebml(0x1A45DFA3, "") + unknown_size(0x18538067, unknown_size(0x1F43B675, "") + tracks),
         std::nullopt},
        {"long-codec.mkv",
         ebml(0x1A45DFA3, "") + ebml(0x18538067, ebml(0x1654AE6B, entry(std::string(129, 'V')))),
         std::nullopt},
        {"no-tracks.mkv", ebml(0x1A45DFA3, "") + ebml(0x18538067, info), std::nullopt},
        {"not-ebml.mkv", std::string(64, '\0'), std::nullopt},
    };
    for (const auto& c : cases) {
        auto ids = matroska_codec_ids(write("mkv-" + c.name, c.bytes).string());
        EXPECT_EQ(ids, c.ids) << c.name;
    }
    // Valid Matroska bytes under .mp4 are refused by name. This relies on the plain.mkv row
    // staying first in the table.
    EXPECT_FALSE(matroska_codec_ids(write("mkv-plain.mp4", cases[0].bytes).string()));
}

TEST(KeyframeClassification, TimesTable) {
    auto s = [](double secs) { return Duration::from_secs_f64_saturating(secs); };
    // Rounding to whole nanoseconds keeps 1.1 s steps exact: 3 * 1.1 is slightly above 3.3 in
    // floating point but becomes 3,300,000,000 ns. This matters because the limit is tested to the
    // nanosecond.
    auto every = [&](double step, double until) {
        std::vector<Duration> v;
        for (int i = 0; i * step <= until + 1e-9; ++i)
            v.push_back(Duration::from_nanos(static_cast<uint64_t>(std::llround(i * step * 1e9))));
        return v;
    };
    // A gap of 1.1 s still counts as short, while 1.100000001 s does not. A tail of 1.5 s takes
    // the kind away even though the keyframes are 1 s apart. With one keyframe there are no gaps,
    // so span decides: 5 s recommends preparation, 1.5 s gives nothing.
    struct Case {
        std::string what;
        std::vector<Duration> times;
        std::optional<Duration> span, trailing;
        std::optional<K> kind;
    } cases[] = {
        {"1.0 s", every(1.0, 10), s(12), s(0), K::ShortGopH264},
        {"1.1 s exactly", every(1.1, 9.9), s(12), s(0.1), K::ShortGopH264},
        {"1.5 s", every(1.5, 9), s(12), s(1), std::nullopt},
        {"2.0 s", every(2.0, 10), s(12), s(0), K::PrepRecommended},
        {"trailing 2 s", every(1.0, 8), s(12), s(2), K::PrepRecommended},
        {"short gop, long tail", every(1.0, 8), s(12), s(1.5), std::nullopt},
        {"single, 5 s", {s(0)}, s(5), std::nullopt, K::PrepRecommended},
        {"single, 1.5 s", {s(0)}, s(1.5), std::nullopt, std::nullopt},
        {"none", {}, s(5), std::nullopt, std::nullopt},
        {"just over 1.1 s",
         {s(0), Duration(1, 100'000'001)},
         std::nullopt,
         std::nullopt,
         std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(classify_keyframe_times(c.times, c.span, c.trailing), c.kind) << c.what;
    }
}

TEST(KeyframeWindow, ObserveRules) {
    // Ticks are milliseconds, so the 10 s window ends at tick 10,000.
    TimeBase tb{1, 1000};
    auto pkt = [](std::optional<int64_t> pts, std::optional<int64_t> dts, bool key) {
        return ProbePacket{pts, dts, key};
    };
    using S = KeyframeWindow::Step;
    {
        // Presentation past 10 s while decoding is inside: skipped, reading goes on.
        KeyframeWindow w(tb);
        EXPECT_EQ(w.observe(pkt(0, 0, true)), S::Continue);
        EXPECT_EQ(w.observe(pkt(10'000, 9'000, false)), S::Continue);  // exactly 10 s: inside
        // Frames can be presented out of decode order, so a packet shown at 10.1 s but decoded at
        // 9.1 s does not end the window, and max_ts stays at 10,000. Reading stops once the decode
        // time itself passes 10 s.
        EXPECT_EQ(w.observe(pkt(10'100, 9'100, false)), S::Continue);
        EXPECT_EQ(w.max_ts, 10'000);
        EXPECT_EQ(w.observe(pkt(10'200, 10'001, false)), S::Stop);
        EXPECT_TRUE(w.after_window);
    }
    {
        // No presentation time on the first packet: decode times throughout.
        KeyframeWindow w(tb);
        EXPECT_EQ(w.observe(pkt(std::nullopt, 0, true)), S::Continue);
        // The source is fixed by the first packet: this one has a presentation time of 5000, yet
        // its decode time of 1000 is recorded, so the two clocks never mix in one list.
        EXPECT_EQ(w.observe(pkt(5000, 1000, true)), S::Continue);
        EXPECT_EQ(w.keyframes, (std::vector<int64_t>{0, 1000}));
        EXPECT_EQ(w.source, KeyframeWindow::TimestampSource::Decode);
    }
    {
        KeyframeWindow w(tb);
        w.observe(pkt(100, 100, true));
        EXPECT_EQ(w.observe(pkt(50, 50, false)), S::Continue);  // backwards, equal: check off
        EXPECT_FALSE(w.decode_order_check);
    }
    {
        KeyframeWindow w(tb);
        w.observe(pkt(100, 100, true));
        // Decode time falls from 100 to 50 as above, but presentation is 60 rather than equal, so
        // this is an error and not a reason to drop the check.
        EXPECT_EQ(w.observe(pkt(60, 50, false)), S::Fail);
        KeyframeWindow p(tb);
        EXPECT_EQ(p.observe(pkt(10, 20, true)), S::Fail);  // presented before decoded
        KeyframeWindow k(tb);
        EXPECT_EQ(k.observe(pkt(std::nullopt, std::nullopt, true)), S::Fail);
    }
    // Four thirds of a second is cut to whole nanoseconds. A zero denominator or a negative tick
    // count gives no duration instead of a wrong one.
    EXPECT_EQ(TimeBase({1, 3}).duration(4), Duration(1, 333'333'333));
    EXPECT_EQ(TimeBase({1, 0}).duration(4), std::nullopt);
    EXPECT_EQ(TimeBase({1, 1000}).duration(-1), std::nullopt);
}

// A known tag wins over the codec name, so "hap" with HapY is HapQ. Tags are case-sensitive:
// "hapy" is not recognised and the name decides, giving plain Hap. A tag is enough without a name,
// and a fifth character rules out a match.
TEST(HapStreams, ClassifyByTagThenName) {
    EXPECT_EQ(classify_hap_stream("hap", std::nullopt), K::Hap);
    EXPECT_EQ(classify_hap_stream("hap", "HapY"), K::HapQ);
    EXPECT_EQ(classify_hap_stream("hap", "hapy"), K::Hap);
    EXPECT_EQ(classify_hap_stream(std::nullopt, "HapM"), K::HapAlpha);
    EXPECT_EQ(classify_hap_stream("h264", "avc1"), std::nullopt);
    EXPECT_EQ(hap_tag_from_fourcc("Hap1x"), std::nullopt);
}

}  // namespace
}  // namespace vantrel::media::video
