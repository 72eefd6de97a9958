/*
 * Tests the thumbnail cache from the bottom up: path hashes and file names, the index text, PNG
 * pictures, whole writes into a folder, and at last when `ThumbnailPersistence` starts a write.
 * The folder tests share a fixture whose temporary root holds separate `cache` and `media` trees;
 * they write through it, then judge the result by reading the index back and listing `images`. The
 * scheduling tests use no cache folder: they pass in a writer held behind a gate, and points in
 * time are arguments, so no test waits for the flush interval.
 */
#include "ui/runtime/thumbnail_cache.h"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <future>
#include <numeric>
#include <set>

#include "base/testing/temp_dir.h"

namespace vantrel::ui::runtime {
namespace {

namespace fs = std::filesystem;
using base::test_support::read_file;
using base::test_support::TempDir;
using core::app::UiImage;

// ---- Names ---------------------------------------------------------------------------------

TEST(ThumbnailCacheSipHash, MatchesVectorsComputedFromTheAlgorithm) {
    // 2-4 rows are the algorithm's published vectors (key 00..0f, message
    // 00..len-1); the 1-3 rows were computed with an independent script.
    struct Row {
        int c, d;
        bool counting_key;
        size_t len;
        uint64_t expected;
    };
    // SipHash takes eight-byte words and ends with a word that carries the leftover bytes and the
    // length, so the lengths sit around that edge: 7 fits in the last word, 8 is one full word
    // with nothing left over, 9 leaves one byte, and 63 is seven words plus seven bytes.
    const Row rows[] = {
        {2, 4, true, 0, 0x726fdb47dd0e0e31ull},   {2, 4, true, 15, 0xa129ca6149be45e5ull},
        {1, 3, true, 0, 0xabac0158050fc4dcull},   {1, 3, true, 7, 0xd3927d989bb11140ull},
        {1, 3, true, 8, 0x369095118d299a8eull},   {1, 3, true, 9, 0x25a48eb36c063de4ull},
        {1, 3, true, 63, 0x9d199062b7bbb3a8ull},  {1, 3, false, 0, 0xd1fba762150c532cull},
        {1, 3, false, 16, 0x8972188433a5c5b7ull},
    };
    for (const auto& r : rows) {
        std::vector<uint8_t> msg(r.len);
        std::iota(msg.begin(), msg.end(), uint8_t{0});
        // The key bytes 00..0f read as two little-endian words: bytes 00..07 give
        // 0x0706050403020100. The rows with `false` use the zero key, the one path names are
        // hashed with.
        const uint64_t k0 = r.counting_key ? 0x0706050403020100ull : 0;
        const uint64_t k1 = r.counting_key ? 0x0f0e0d0c0b0a0908ull : 0;
        EXPECT_EQ(siphash(msg, k0, k1, r.c, r.d), r.expected)
            << r.c << "-" << r.d << " len " << r.len;
    }
}

TEST(ThumbnailCacheNames, AreTheHashOfThePathComponents) {
    // Literal names pin the form on disk: a changed hash or component split fails here even if it
    // agrees with itself. Only a lone "." is skipped, so `.hidden` is hashed whole. The `\xe9` row
    // is not valid UTF-8 and still gets a name, because the hash works on the path's raw bytes.
    const std::pair<std::string, std::string> rows[] = {
        {"/media/clips/a.mp4", "42a8415ca5fe2bcb.png"},
        // Repeated separators and "." after one do not change the name.
        {"/media//clips/./a.mp4", "42a8415ca5fe2bcb.png"},
        // A leading "." is a component of its own.
        {"./rel/b.mov", "447014f0f98255ab.png"},
        {"rel/b.mov", "61911316952630fa.png"},
        {"/a/.hidden", "48b5a4b554a2edde.png"},
        {"/caf\xe9/x.png", "222a91fe35ed2e29.png"},
        {"/", "bd60acb658c79e45.png"},
    };
    for (const auto& [path, name] : rows) EXPECT_EQ(thumbnail_image_file_name(path), name) << path;
    // Zero-padded to sixteen digits.
    EXPECT_EQ(thumbnail_image_file_name("/x").size(), 20u);
}

TEST(ThumbnailCacheDir, FollowsTheOptionThenAnAbsoluteCacheHomeThenHome) {
    struct Row {
        std::optional<fs::path> option;
        std::optional<std::string> xdg;
        std::optional<fs::path> home;
        std::optional<fs::path> expected;
    };
    // The option is used as it stands, with no `vantrel/thumbnail-cache` added. An empty or
    // relative XDG value falls through to the home folder and is not resolved against the working
    // directory; with no home either, the result is no folder at all.
    const Row rows[] = {
        {"/opt/thumbs", "/xdg", "/home/u", "/opt/thumbs"},
        {std::nullopt, "/xdg", "/home/u", "/xdg/vantrel/thumbnail-cache"},
        {std::nullopt, "relative/cache", "/home/u", "/home/u/.cache/vantrel/thumbnail-cache"},
        {std::nullopt, "", "/home/u", "/home/u/.cache/vantrel/thumbnail-cache"},
        {std::nullopt, std::nullopt, "/home/u", "/home/u/.cache/vantrel/thumbnail-cache"},
        {std::nullopt, "relative", std::nullopt, std::nullopt},
        {"/opt/thumbs", std::nullopt, std::nullopt, "/opt/thumbs"},
    };
    for (const auto& r : rows)
        EXPECT_EQ(resolve_thumbnail_cache_dir(r.option, r.xdg, r.home), r.expected)
            << r.xdg.value_or("<unset>");
}

// ---- The index -----------------------------------------------------------------------------

constexpr std::string_view FULL_ENTRY =
    R"({"path":"/m/a.mp4","detail_label":"1920x1080 · HAP","image_file":"00000000000000ab.png",)"
    R"("source_len":42,"source_modified_millis":1700000000123,)"
    R"("media_prep":{"state":"probed","kind":"hap"},"media_length_millis":5000,)"
    R"("last_used_millis":99})";

// Wraps entries without any blanks, so the result can also be compared byte for byte with what the
// serializer writes. The default version is a literal 8: if PERSISTENT_THUMBNAIL_INDEX_VERSION is
// raised, the rows that expect entries fail until this follows.
std::string index_with(std::string_view entries, int version = 8) {
    return "{\"version\":" + std::to_string(version) + ",\"entries\":[" + std::string(entries) +
           "]}";
}

TEST(ThumbnailCacheIndex, ReadsAllOrNothing) {
    const std::string good = index_with(FULL_ENTRY);
    struct Row {
        std::string name;
        std::string text;
        size_t expected;
    };
    // The row without a label puts a good entry after the faulty one and still expects 0, so one
    // bad entry empties the whole list instead of being skipped. An unknown key is no fault,
    // inside an entry or beside it.
    const Row rows[] = {
        {"whole", good, 1},
        {"unknown keys ignored",
         R"({"version":8,"extra":1,"entries":[{"path":"/p","detail_label":"","image_file":"f.png","source_len":1,"new":true}]})",
         1},
        {"truncated", good.substr(0, good.size() / 2), 0},
        {"garbage", "\x89PNG\r\n\x1a\n garbage", 0},
        {"empty file", "", 0},
        {"version 7", index_with(FULL_ENTRY, 7), 0},
        {"no version", R"({"entries":[]})", 0},
        {"no entries", R"({"version":8})", 0},
        {"trailing text", good + "x", 0},
        {"repeated key", R"({"version":8,"version":8,"entries":[]})", 0},
        {"entry without label",
         index_with(R"({"path":"/p","image_file":"f.png","source_len":1},)" +
                    std::string(FULL_ENTRY)),
         0},
        {"negative length",
         index_with(R"({"path":"/p","detail_label":"","image_file":"f.png","source_len":-1})"), 0},
        {"unknown prep kind",
         index_with(
             R"({"path":"/p","detail_label":"","image_file":"f.png","source_len":1,"media_prep":{"state":"probed","kind":"mpeg"}})"),
         0},
    };
    for (const auto& r : rows)
        EXPECT_EQ(parse_thumbnail_index(r.text).size(), r.expected) << r.name;
}

TEST(ThumbnailCacheIndex, MissingOptionalFieldsReadAsDefaults) {
    auto entries = parse_thumbnail_index(
        index_with(R"({"path":"/p","detail_label":"L","image_file":"f.png","source_len":7})"));
    // Path, label, image file and source length are all this entry has, and it is accepted; the
    // other fields fall back one by one as checked below.
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].media_prep, base::MediaPrepMetadata::unknown());
    EXPECT_EQ(entries[0].media_length_millis, std::nullopt);
    EXPECT_EQ(entries[0].source_modified_millis, std::nullopt);
    EXPECT_EQ(entries[0].last_used_millis, 0u);
}

TEST(ThumbnailCacheIndex, WritesCompactKeysInOrderAndReadsBack) {
    auto entries = parse_thumbnail_index(index_with(FULL_ENTRY));
    ASSERT_EQ(entries.size(), 1u);
    auto text = serialize_thumbnail_index(entries);
    ASSERT_TRUE(text);
    // Compares the exact text, so the order of keys is fixed as well as their values; reordering
    // them in the serializer fails here although the parser would still read the result.
    EXPECT_EQ(*text, index_with(FULL_ENTRY));

    // Probed without a kind is a state of its own and is written as `"kind":null`; a missing
    // `media_prep` reads as unknown instead. The optional numbers are likewise written as null,
    // not left out. `last_used_millis` is not given here and keeps its default of 0.
    PersistentThumbnailIndexEntry bare{
        "/q", "", "f.png", 1, std::nullopt, base::MediaPrepMetadata::probed(std::nullopt)};
    auto bare_text = serialize_thumbnail_index({bare});
    ASSERT_TRUE(bare_text);
    EXPECT_EQ(
        *bare_text,
        index_with(R"({"path":"/q","detail_label":"","image_file":"f.png","source_len":1,)"
                   R"("source_modified_millis":null,"media_prep":{"state":"probed","kind":null},)"
                   R"("media_length_millis":null,"last_used_millis":0})"));
    EXPECT_EQ(parse_thumbnail_index(*bare_text), std::vector{bare});

    // The byte 0xff never occurs in valid UTF-8. The serializer has to fail rather than substitute
    // a character, since a changed path would name a different source.
    PersistentThumbnailIndexEntry bad = bare;
    bad.path = "/clip-\xff.mp4";
    EXPECT_FALSE(serialize_thumbnail_index({bad}));
}

// ---- Pictures ------------------------------------------------------------------------------

UiImage image_of(uint32_t w, uint32_t h, uint8_t seed) {
    // The width is widened before the multiplication, so the product is formed in `size_t` and not
    // in 32 bits.
    auto px = std::make_shared<std::vector<uint8_t>>(size_t(w) * h * 4);
    // Neighbouring bytes differ by 7 modulo 256, so swapped channels, shifted rows or an altered
    // alpha change the data. Seed 11 starts 11, 18, 25, 32. Different seeds give different
    // pictures of the same size.
    for (size_t i = 0; i < px->size(); ++i) (*px)[i] = static_cast<uint8_t>(i * 7 + seed);
    return {px, w, h};
}

TEST(ThumbnailCachePng, RoundTripsRgbaExactly) {
    TempDir dir("thumb-png");
    const UiImage img = image_of(5, 3, 11);
    auto png = encode_ui_image_png(img);
    ASSERT_TRUE(png);
    // The temporary stream is destroyed at the end of the statement, which flushes and closes the
    // file before the decoder opens it.
    std::ofstream(dir / "a.png", std::ios::binary) << *png;
    auto back = decode_png_file(dir / "a.png");
    ASSERT_TRUE(back) << back.error().alternate();
    EXPECT_EQ(back->width, 5u);
    EXPECT_EQ(back->height, 3u);
    EXPECT_EQ(*back->pixels, *img.pixels);

    // Both a file that is no PNG and a path that does not exist come back as an error result, not
    // as an exception.
    std::ofstream(dir / "junk.png", std::ios::binary) << "not a png at all";
    EXPECT_FALSE(decode_png_file(dir / "junk.png"));
    EXPECT_FALSE(decode_png_file(dir / "missing.png"));
}

// A picture in the cache is outside input: what is not a file is never
// opened, and a header's size is checked before the decode allocates it.
TEST(ThumbnailCachePng, ReadsOnlyPicturesOfThumbnailSize) {
    TempDir dir("thumb-png-damaged");
    // The result is dereferenced unchecked, so the encoder is expected to accept 321x1 and 1x181;
    // the thumbnail box is a limit of the reading side.
    const auto png_of = [](uint32_t w, uint32_t h) {
        return *encode_ui_image_png(image_of(w, h, 3));
    };
    struct Case {
        const char* name;
        std::function<void(const fs::path&)> make;
        bool reads;
    };
    // Each side has its own limit: 321x1 holds only 321 pixels against 57600 for 320x180 and is
    // still refused. Opening a pipe nobody writes to would block and the zero device never ends,
    // so a reader that opened either of them could hang the test instead of failing it.
    const Case cases[] = {
        {"the largest thumbnail",
         [&](const fs::path& p) { std::ofstream(p, std::ios::binary) << png_of(320, 180); }, true},
        {"one column too wide",
         [&](const fs::path& p) { std::ofstream(p, std::ios::binary) << png_of(321, 1); }, false},
        {"one row too tall",
         [&](const fs::path& p) { std::ofstream(p, std::ios::binary) << png_of(1, 181); }, false},
        {"a named pipe", [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }, false},
        {"a link to the zero device", [](const fs::path& p) { fs::create_symlink("/dev/zero", p); },
         false},
        {"larger than any thumbnail",
         [](const fs::path& p) {
             // Creates an empty file. The braces matter: with parentheses the statement would
             // declare a variable named `p`. The resize then brings it to 1048577 bytes, one more
             // than the reader takes.
             std::ofstream{p};
             fs::resize_file(p, PERSISTENT_THUMBNAIL_PNG_MAX_BYTES + 1);
         },
         false},
    };
    for (const auto& c : cases) {
        // The case name serves as the file name, so no file here ends in ".png": the decoder has
        // to go by content, not by extension.
        const fs::path path = dir / c.name;
        c.make(path);
        auto back = decode_png_file(path);
        EXPECT_EQ(back.has_value(), c.reads) << c.name;
    }
}

TEST(ThumbnailCachePng, RefusesPayloadsThatDoNotMatchTheSize) {
    // The payload stays at 4 * 4 * 4 = 64 bytes while the claimed 4x5 needs 80.
    UiImage img = image_of(4, 4, 0);
    img.height = 5;
    auto r = encode_ui_image_png(img);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().alternate(), "thumbnail payload length 64 does not match 4x5 RGBA");
    // Four bytes for each of UINT32_MAX * UINT32_MAX pixels is about 2^66 and does not fit 64
    // bits. The overflow has to be noticed before the length comparison, or a wrapped product
    // would be compared with the empty payload.
    UiImage huge{std::make_shared<std::vector<uint8_t>>(), UINT32_MAX, UINT32_MAX};
    ASSERT_FALSE(encode_ui_image_png(huge));
    EXPECT_EQ(encode_ui_image_png(huge).error().alternate(), "thumbnail dimensions overflow");
}

// ---- The writer ----------------------------------------------------------------------------

struct CacheFixture : ::testing::Test {
    // Declared first because `cache` and `media` are built from it, and members are initialised in
    // declaration order.
    TempDir root{"thumb-cache"};
    fs::path cache = root / "cache";
    fs::path media = root / "media";
    // Creates only `media`. The cache folder is left missing on purpose, so a test's first write
    // usually has to create it too.
    void SetUp() override { fs::create_directories(media); }

    // Creates the file or overwrites it. Calling it again with text of another length is how a
    // test changes a source: the length differs even if both writes fall into the same
    // millisecond.
    fs::path source(const std::string& name, std::string_view bytes = "clip") {
        const fs::path p = media / name;
        std::ofstream(p, std::ios::binary) << bytes;
        return p;
    }
    // Observes the source at the moment of the call, so the entry matches the file only until the
    // file is rewritten. Call it after `source`; for a file that is gone the observation is empty
    // and the entry would not be stored. The length of 3 s and 250'000'000 ns is 3250 ms in the
    // index.
    ThumbnailCacheEntry entry_for(const fs::path& p, uint8_t seed = 1) {
        ThumbnailCacheEntry e;
        e.image = image_of(4, 2, seed);
        e.detail_label = "4x2";
        e.media_prep = base::MediaPrepMetadata::probed(base::MediaPrepKind::Hap);
        e.media_length = base::Duration(3, 250'000'000);
        e.source_observation = observe_thumbnail_source(p);
        return e;
    }
    // Goes straight to the folder writer with a chosen clock value and capacity, so the order of
    // last use is exact and does not depend on how fast the test runs.
    base::Result<void> write(const ThumbnailSnapshot& snap, uint64_t now = 1000,
                             size_t capacity = PERSISTENT_THUMBNAIL_CAPACITY) {
        return save_persistent_thumbnail_cache_to_dir_with_capacity(cache, snap, capacity, now);
    }
    // A faulty index also reads as an empty list, so an empty result alone does not tell a broken
    // index from one without entries.
    std::vector<PersistentThumbnailIndexEntry> index() const {
        return read_existing_index_entries(cache);
    }
    // Lists every name in the folder, not just pictures, so leftover temporaries show up in the
    // comparisons. With the error code a missing folder gives an empty set instead of throwing.
    std::set<std::string> images() const {
        std::set<std::string> out;
        std::error_code ec;
        for (const auto& e : fs::directory_iterator(cache / "images", ec))
            out.insert(e.path().filename().string());
        return out;
    }
    // Tells whether a picture is still the same file: one swapped in by a rename has another
    // inode. A failed stat gives 0, so a test must check for non-zero first, or two missing files
    // would compare as equal.
    static ino_t inode(const fs::path& p) {
        struct stat st {};
        return ::stat(p.c_str(), &st) == 0 ? st.st_ino : 0;
    }
};

TEST_F(CacheFixture, WritesEntriesAndPicturesThatReadBack) {
    const auto a = source("a.mp4"), b = source("b.mov", "longer clip");
    ThumbnailSnapshot snap{{a, entry_for(a, 1)}, {b, entry_for(b, 2)}};
    snap[b].media_length.reset();
    // Entries without a picture or without an observation are not stored.
    const auto c = source("c.mp4");
    snap[c] = entry_for(c);
    snap[c].image.reset();
    const auto d = source("d.mp4");
    snap[d] = entry_for(d);
    snap[d].source_observation.reset();
    ASSERT_TRUE(write(snap, 777));

    auto entries = index();
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(images(),
              (std::set<std::string>{thumbnail_image_file_name(a), thumbnail_image_file_name(b)}));
    for (const auto& e : entries) {
        // `at` throws for a path the snapshot does not hold, so together with the count of two
        // this shows that only snapshot paths were indexed.
        const auto& want = snap.at(e.path);
        EXPECT_EQ(e.image_file, thumbnail_image_file_name(e.path));
        EXPECT_EQ(e.detail_label, "4x2");
        EXPECT_EQ(e.source_len, want.source_observation->source_len);
        EXPECT_EQ(e.source_modified_millis, want.source_observation->source_modified_millis);
        EXPECT_EQ(e.media_prep, want.media_prep);
        EXPECT_EQ(e.media_length_millis,
                  e.path == a.native() ? std::optional<uint64_t>(3250) : std::nullopt);
        EXPECT_EQ(e.last_used_millis, 777u);
        auto png = decode_png_file(cache / "images" / e.image_file);
        ASSERT_TRUE(png);
        EXPECT_EQ(*png->pixels, *want.image->pixels);
    }
    // Compact: no blanks or line breaks outside strings.
    EXPECT_EQ(read_file(cache / "index.json").find('\n'), std::string::npos);
    // The index names every clip browsed: for the user alone, whatever the umask.
    const auto mode = [](const fs::path& p) {
        struct stat st {};
        // A path that cannot be examined reports 0777, which matches none of the expected modes,
        // so a missing file fails the check.
        return ::stat(p.c_str(), &st) == 0 ? st.st_mode & 0777 : 0777u;
    };
    EXPECT_EQ(mode(cache), 0700u);
    EXPECT_EQ(mode(cache / "images"), 0700u);
    EXPECT_EQ(mode(cache / "index.json"), 0600u);
    EXPECT_EQ(mode(cache / "images" / thumbnail_image_file_name(a)), 0600u);
}

TEST_F(CacheFixture, KeepsPicturesOfUnchangedSourcesAndRefreshesTheirUse) {
    const auto a = source("a.mp4");
    ThumbnailSnapshot snap{{a, entry_for(a)}};
    ASSERT_TRUE(write(snap, 10));
    const fs::path png = cache / "images" / thumbnail_image_file_name(a);
    const ino_t before = inode(png);
    ASSERT_NE(before, 0u);
    ASSERT_TRUE(write(snap, 20));
    EXPECT_EQ(inode(png), before) << "an unchanged source's picture was encoded again";
    ASSERT_EQ(index().size(), 1u);
    EXPECT_EQ(index()[0].last_used_millis, 20u);
    // An empty snapshot keeps what is on disk.
    ASSERT_TRUE(write({}, 30));
    EXPECT_EQ(index().size(), 1u);
    EXPECT_EQ(inode(png), before);
}

TEST_F(CacheFixture, ABrokenIndexIsRepairedByTheNextWrite) {
    const auto a = source("a.mp4"), b = source("b.mp4");
    ASSERT_TRUE(write({{a, entry_for(a)}, {b, entry_for(b)}}));
    const std::string whole = read_file(cache / "index.json");
    // The text ends in `1000}]}`, so cutting five characters leaves `10`, a break in the middle of
    // the last number. The other two are no JSON at all and a well-formed index of another
    // version.
    for (const std::string& broken : {whole.substr(0, whole.size() - 5),
                                      std::string("\x01\x02garbage"), index_with(FULL_ENTRY, 7)}) {
        std::ofstream(cache / "index.json", std::ios::binary | std::ios::trunc) << broken;
        EXPECT_TRUE(index().empty());
        ASSERT_TRUE(write({{a, entry_for(a)}}));
        auto entries = index();
        ASSERT_EQ(entries.size(), 1u);
        EXPECT_EQ(entries[0].path, a.native());
        // The picture of the source the broken index no longer names is gone.
        EXPECT_EQ(images(), std::set<std::string>{thumbnail_image_file_name(a)});
        // Puts both pictures back, so that the next round again starts with a picture of `b` for
        // the write to remove.
        ASSERT_TRUE(write({{a, entry_for(a)}, {b, entry_for(b)}}));
    }
}

TEST_F(CacheFixture, MissingOrGarbagePicturesAreDroppedOrWrittenAgain) {
    const auto a = source("a.mp4"), b = source("b.mp4");
    ASSERT_TRUE(write({{a, entry_for(a)}, {b, entry_for(b)}}));
    fs::remove(cache / "images" / thumbnail_image_file_name(a));
    fs::remove(cache / "images" / thumbnail_image_file_name(b));
    // a is in the snapshot again, so its picture comes back; b is not, so its entry goes.
    ASSERT_TRUE(write({{a, entry_for(a)}}));
    auto entries = index();
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].path, a.native());
    EXPECT_TRUE(decode_png_file(cache / "images" / thumbnail_image_file_name(a)));

    // A picture replaced by something else is written again.
    std::ofstream(cache / "images" / thumbnail_image_file_name(a)) << "not a png";
    // The file has the right name and the source is unchanged, so a check that the picture merely
    // exists would keep the garbage.
    ASSERT_TRUE(write({{a, entry_for(a)}}));
    auto again = decode_png_file(cache / "images" / thumbnail_image_file_name(a));
    ASSERT_TRUE(again);
    EXPECT_EQ(*again->pixels, *entry_for(a).image->pixels);

    // The whole images folder removed by hand: everything current is written again.
    fs::remove_all(cache / "images");
    // This time `b` is in the snapshot too, so both pictures can be made anew from memory and
    // neither entry is lost.
    ASSERT_TRUE(write({{a, entry_for(a)}, {b, entry_for(b)}}));
    EXPECT_EQ(index().size(), 2u);
    EXPECT_EQ(images().size(), 2u);
}

TEST_F(CacheFixture, ChangedSourcesAreNotStoredAndGoneOnesKeepTheirEntry) {
    const auto a = source("a.mp4"), b = source("b.mp4"), gone = source("gone.mp4");
    ASSERT_TRUE(write({{a, entry_for(a)}, {b, entry_for(b)}, {gone, entry_for(gone)}}));
    // a is rewritten after its decode: neither the new thumbnail nor its old entry stays.
    auto stale = entry_for(a, 9);
    source("a.mp4", "a different and longer clip");
    fs::remove(gone);
    ASSERT_TRUE(write({{a, stale}}));
    std::set<std::string> paths;
    for (const auto& e : index()) paths.insert(e.path);
    EXPECT_EQ(paths, (std::set<std::string>{b.native(), gone.native()}));
    EXPECT_EQ(images(), (std::set<std::string>{thumbnail_image_file_name(b),
                                               thumbnail_image_file_name(gone)}));
}

TEST_F(CacheFixture, CapacityKeepsTheNewestAndDeletesTheRest) {
    const auto a = source("a.mp4"), b = source("b.mp4"), c = source("c.mp4");
    // Each snapshot holds a single path, so the earlier entries survive only by being merged from
    // the disk. The third write has three candidates for two places, and the use at 100 is the
    // oldest.
    ASSERT_TRUE(write({{a, entry_for(a)}}, 100, 2));
    ASSERT_TRUE(write({{b, entry_for(b)}}, 200, 2));
    ASSERT_TRUE(write({{c, entry_for(c)}}, 300, 2));
    std::set<std::string> paths;
    for (const auto& e : index()) paths.insert(e.path);
    EXPECT_EQ(paths, (std::set<std::string>{b.native(), c.native()}));
    EXPECT_EQ(images(),
              (std::set<std::string>{thumbnail_image_file_name(b), thumbnail_image_file_name(c)}));
}

TEST_F(CacheFixture, AFailedWriteLeavesTheIndexAndNothingOutsideIsTouched) {
    const auto a = source("a.mp4"), b = source("b.mp4");
    ASSERT_TRUE(write({{a, entry_for(a)}}));
    const std::string before = read_file(cache / "index.json");
    // Files the cache does not own, inside and beside its folder.
    std::ofstream(cache / "images" / "notes.txt") << "mine";
    std::ofstream(root / "beside.png") << "mine";

    // The picture is 4x2, 32 bytes, but now claims 4x3, which needs 48. One such entry fails the
    // whole write, even though `a` beside it is fine.
    auto bad = entry_for(b);
    bad.image->height = 3;
    auto r = write({{a, entry_for(a)}, {b, bad}});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().alternate(), "thumbnail payload length 32 does not match 4x3 RGBA");
    EXPECT_EQ(read_file(cache / "index.json"), before);

    // A source path that is not valid UTF-8 cannot be indexed: it is left
    // out (no picture either) and the rest of the write goes through.
    const auto odd = source("clip-\xff.mp4");
    auto odd_label = entry_for(b);
    // Text for display only, so the bad byte is replaced by U+FFFD and the entry kept. A path
    // identifies its source and cannot be altered that way, hence the different treatment.
    odd_label.detail_label = "4x2 \xff";
    ASSERT_TRUE(write({{odd, entry_for(odd)}, {b, odd_label}}));
    {
        auto entries = index();
        ASSERT_EQ(entries.size(), 2u);
        std::set<std::string> paths;
        for (const auto& e : entries) {
            paths.insert(e.path);
            if (e.path == b.native()) {
                EXPECT_EQ(e.detail_label, "4x2 \uFFFD");
            }
        }
        EXPECT_EQ(paths, (std::set<std::string>{a.native(), b.native()}));
        EXPECT_FALSE(fs::exists(cache / "images" / thumbnail_image_file_name(odd)));
    }

    // An empty snapshot still goes through the clean-up, which must spare `notes.txt` although no
    // index entry names it.
    ASSERT_TRUE(write({}));
    EXPECT_TRUE(fs::exists(cache / "images" / "notes.txt"));
    EXPECT_TRUE(fs::exists(root / "beside.png"));
    EXPECT_TRUE(fs::exists(media / "a.mp4"));
}

// Another program writing the same folder at the same time: every write
// merges what the other wrote before it, so neither loses the other's
// entries, and the index never names a picture that is gone.
TEST_F(CacheFixture, TwoProgramsSharingTheFolderKeepEachOthersEntries) {
    // Two programs with 30 sources each make 60 entries, far below the capacity of 512, so a
    // missing entry means a lost merge and not an eviction.
    constexpr int ROUNDS = 30;
    std::vector<fs::path> ours, theirs;
    for (int i = 0; i < ROUNDS; ++i) {
        ours.push_back(source(fmt::format("ours-{}.mp4", i)));
        theirs.push_back(source(fmt::format("theirs-{}.mp4", i)));
    }
    const auto write_each = [&](const std::vector<fs::path>& paths) {
        bool ok = true;
        for (size_t i = 0; i < paths.size(); ++i) {
            auto entry = entry_for(paths[i], static_cast<uint8_t>(i));
            // The write stands before `&& ok`, so it still runs after an earlier one has failed.
            // One write per path gives the two programs many chances to interleave.
            ok = write({{paths[i], entry}}, 1000 + i).has_value() && ok;
        }
        return ok;
    };
    const pid_t other = ::fork();
    ASSERT_GE(other, 0);
    // `_exit` ends the child without running destructors or exit handlers: the fixture and the
    // test report belong to the parent, which is still using the folder.
    if (other == 0) ::_exit(write_each(theirs) ? 0 : 1);
    const bool ours_written = write_each(ours);
    int status = 0;
    // Waits before checking its own result, so the child is finished and reaped before any of
    // those checks can end the test, and the index is read only when nobody writes any more.
    ASSERT_EQ(::waitpid(other, &status, 0), other);
    ASSERT_TRUE(ours_written);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

    const auto entries = index();
    EXPECT_EQ(entries.size(), 2u * ROUNDS);
    std::set<std::string> named;
    for (const auto& e : entries) named.insert(e.image_file);
    // Equality covers both directions: no entry names a missing picture, and no picture is left
    // without an entry.
    EXPECT_EQ(named, images());
    // Nothing but the index and the pictures is left in the folder.
    std::set<std::string> top;
    for (const auto& e : fs::directory_iterator(cache)) top.insert(e.path().filename().string());
    EXPECT_EQ(top, (std::set<std::string>{"images", "index.json"}));
}

TEST_F(CacheFixture, TemporariesOfAKilledWriterGoWithTheNextWrite) {
    const auto a = source("a.mp4");
    ASSERT_TRUE(write({{a, entry_for(a)}}));
    const std::string png = thumbnail_image_file_name(a);
    // A leftover counts as the cache's own only in the full form: sixteen hex digits, ".png.tmp-",
    // then two numbers. `x.png.tmp-1-2` lacks the digits and stays, as does `notes.png.txt`.
    for (const auto& name : {png + ".tmp-41-123", std::string("0123456789abcdef.png.tmp-7-8"),
                             std::string("x.png.tmp-1-2"), std::string("notes.png.txt")})
        std::ofstream(cache / "images" / name) << "x";
    std::ofstream(cache / "index.json.tmp-41-124") << "{";
    std::ofstream(cache / "index.json.mine") << "mine";
    ASSERT_TRUE(write({{a, entry_for(a)}}));
    EXPECT_EQ(images(), (std::set<std::string>{png, "x.png.tmp-1-2", "notes.png.txt"}));
    EXPECT_FALSE(fs::exists(cache / "index.json.tmp-41-124"));
    EXPECT_TRUE(fs::exists(cache / "index.json.mine"));
}

TEST_F(CacheFixture, AnIndexNamingFilesOutsideTheFolderDeletesNothingThere) {
    const auto a = source("a.mp4");
    // Seen from `cache/images`, `../../victim.png` is this very file. A clean-up that built the
    // paths to delete from names in the index would remove it.
    std::ofstream(root / "victim.png") << "not ours";
    fs::create_directories(cache / "images");
    std::ofstream(cache / "index.json")
        << index_with(R"({"path":")" + a.native() +
                      R"(","detail_label":"","image_file":"../../victim.png","source_len":4})");
    ASSERT_TRUE(write({}));
    EXPECT_TRUE(fs::exists(root / "victim.png"));
    EXPECT_TRUE(index().empty());
}

TEST_F(CacheFixture, AnUnwritableFolderFailsWithItsText) {
    // A file where the folder should be: no permission trick a root test run ignores.
    std::ofstream(root / "blocked") << "x";
    const auto a = source("a.mp4");
    auto r = save_persistent_thumbnail_cache_to_dir_with_capacity(root / "blocked",
                                                                  {{a, entry_for(a)}}, 512, 1);
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().alternate().starts_with("create thumbnail cache dir " +
                                                  (root / "blocked" / "images").string()));
    // The index's place taken by a folder: the PNG is written, the index is not.
    fs::create_directories(cache / "index.json" / "x");
    r = write({{a, entry_for(a)}});
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().alternate().starts_with("write thumbnail cache index "));
    EXPECT_TRUE(fs::exists(cache / "images" / thumbnail_image_file_name(a)));
    // Once the folder is usable again the next write repairs everything.
    fs::remove_all(cache / "index.json");
    ASSERT_TRUE(write({{a, entry_for(a)}}));
    EXPECT_EQ(index().size(), 1u);
}

// ---- When to write -------------------------------------------------------------------------

using Cache = std::map<fs::path, ThumbnailCacheEntry>;

Cache cache_of(size_t n, uint8_t seed = 0) {
    Cache c;
    for (size_t i = 0; i < n; ++i) {
        char name[32];
        // Four padded digits make the path order of the map the same as the numeric order, which
        // the test on dropped paths relies on.
        std::snprintf(name, sizeof name, "/m/%04zu.mp4", i);
        ThumbnailCacheEntry e;
        e.image = image_of(1, 1, seed);
        c.emplace(name, e);
    }
    return c;
}

// Keeps these tests away from the user's real cache folder, which the default resolver would look
// up.
std::optional<fs::path> NO_DIR() {
    return std::nullopt;
}

// A writer the test releases by hand, recording what it was given.
struct GatedWriter {
    std::mutex m;
    std::vector<ThumbnailSnapshot> calls;
    // Must stay above `gate`, whose initialiser takes its future. Once released the gate stays
    // open, so later writes pass without waiting.
    std::shared_ptr<std::promise<void>> release = std::make_shared<std::promise<void>>();
    std::shared_future<void> gate = release->get_future().share();
    // Read on the writer thread without the lock, so a test changes it only while no writer runs:
    // before a flush or after a join.
    bool fail = false;
    ThumbnailPersistence::Writer fn() {
        // Captures `this`, so the `GatedWriter` has to outlive the `ThumbnailPersistence` using
        // it, whose destructor may still write; the tests declare it first. A failing call is
        // recorded before the error is returned, so `calls` counts attempts, not successes.
        return [this](const ThumbnailSnapshot& s, const auto&) -> base::Result<void> {
            gate.wait();
            std::lock_guard l(m);
            calls.push_back(s);
            if (fail) return base::fail("disk full");
            return {};
        };
    }
    // At most once per object: setting the value of a promise a second time throws.
    void open() { release->set_value(); }
};

TEST(ThumbnailPersistenceTest, FlushingWithoutChangesStartsNoWriter) {
    GatedWriter w;
    w.open();
    {
        ThumbnailPersistence p({}, NO_DIR, w.fn());
        const auto t0 = base::Instant::now();
        p.dirty = true;
        // The cache is a temporary that is gone after this statement, so the writer has to work
        // from copies of the entries.
        p.flush_async(cache_of(2), t0);
        EXPECT_TRUE(p.writer_running());
        p.join_worker();
        EXPECT_EQ(p.pending_count(), 0u);
        // A minute is well past the interval, yet nothing is due, because nothing is dirty or
        // pending any more.
        EXPECT_FALSE(p.flush_due(t0 + base::Duration::from_secs(60)));
        p.flush_async(cache_of(2), t0 + base::Duration::from_secs(60));
        EXPECT_FALSE(p.writer_running());
    }
    EXPECT_EQ(w.calls.size(), 1u);
    EXPECT_EQ(w.calls[0].size(), 2u);
}

TEST(ThumbnailPersistenceTest, EntriesCapturedDuringAWriteStayPending) {
    GatedWriter w;
    ThumbnailPersistence p({}, NO_DIR, w.fn());
    const auto t0 = base::Instant::now();
    Cache first = cache_of(3);
    p.dirty = true;
    p.flush_async(first, t0);
    ASSERT_TRUE(p.writer_running());
    // While it writes, one path is captured again and one is new.
    Cache second;
    second.insert(*first.begin());
    second.emplace("/m/new.mp4", first.begin()->second);
    p.dirty = true;
    // The gate is still shut, so the first writer cannot have finished: this flush captures the
    // new entries but must not start a second writer.
    p.flush_async(second, t0 + base::Duration::from_secs(1));
    EXPECT_TRUE(p.writer_running());
    w.open();
    p.join_worker();
    // The first write took three paths. Two of them are settled; the third was captured again
    // meanwhile and must stay, since the newer entry has not been written, and `/m/new.mp4` was
    // never part of that write.
    EXPECT_EQ(p.pending_count(), 2u);
    EXPECT_TRUE(p.pending_contains(first.begin()->first));
    EXPECT_TRUE(p.pending_contains("/m/new.mp4"));
    // Due again only five seconds after the last start.
    EXPECT_FALSE(p.flush_due(t0 + base::Duration::from_millis(4999)));
    // Counted from the first start at `t0`. Had the flush at one second, which started no writer,
    // moved the mark, this would be due only at six seconds.
    EXPECT_TRUE(p.flush_due(t0 + THUMBNAIL_PERSISTENCE_INTERVAL));
}

TEST(ThumbnailPersistenceTest, PendingKeepsTheLastPathsInPathOrder) {
    GatedWriter w;
    w.open();
    ThumbnailPersistence p({}, NO_DIR, w.fn());
    p.dirty = true;
    p.capture_dirty_cache(cache_of(600));
    EXPECT_FALSE(p.dirty);
    EXPECT_EQ(p.pending_count(), 512u);
    // 600 captured less the 512 kept drops the first 88 paths, 0000 to 0087.
    EXPECT_FALSE(p.pending_contains("/m/0087.mp4"));
    EXPECT_TRUE(p.pending_contains("/m/0088.mp4"));
    EXPECT_TRUE(p.pending_contains("/m/0599.mp4"));
    // Without this the destructor would hand the 512 pending entries to the writer.
    p.discard();
}

TEST(ThumbnailPersistenceTest, AFailedWriteKeepsEverythingForTheNextTry) {
    GatedWriter w;
    w.fail = true;
    w.open();
    int wakes = 0;
    ThumbnailPersistence p([&] { ++wakes; }, NO_DIR, w.fn());
    const auto t0 = base::Instant::now();
    p.dirty = true;
    p.flush_async(cache_of(3), t0);
    p.join_worker();
    // The owner is woken after a failed write as well. The count is read only after the join, when
    // the writer thread is finished.
    EXPECT_EQ(wakes, 1);
    EXPECT_EQ(p.pending_count(), 3u);
    EXPECT_TRUE(p.flush_due(t0 + THUMBNAIL_PERSISTENCE_INTERVAL));
    // The cache is empty and `dirty` is unset, so the three entries of the second attempt can come
    // only from what stayed pending.
    p.flush_async(cache_of(0), t0 + THUMBNAIL_PERSISTENCE_INTERVAL);
    p.join_worker();
    ASSERT_EQ(w.calls.size(), 2u);
    EXPECT_EQ(w.calls[1].size(), 3u);
    // Unlike `join_worker`, which returns nothing, the blocking flush hands the writer's error to
    // its caller; the entries stay pending all the same.
    auto blocking = p.flush_pending_blocking();
    ASSERT_FALSE(blocking);
    EXPECT_EQ(blocking.error().alternate(), "disk full");
    EXPECT_EQ(p.pending_count(), 3u);
    w.fail = false;
    EXPECT_TRUE(p.flush_pending_blocking());
    EXPECT_EQ(p.pending_count(), 0u);
}

TEST(ThumbnailPersistenceTest, DropWritesWhatIsPendingAndDiscardWritesNothing) {
    GatedWriter w;
    w.open();
    {
        ThumbnailPersistence p({}, NO_DIR, w.fn());
        p.dirty = true;
        p.capture_dirty_cache(cache_of(2));
    }
    // No flush was called in the block above: the destructor alone wrote the two entries, and it
    // had finished by the time the block ended.
    ASSERT_EQ(w.calls.size(), 1u);
    EXPECT_EQ(w.calls[0].size(), 2u);
    {
        ThumbnailPersistence p({}, NO_DIR, w.fn());
        p.dirty = true;
        p.capture_dirty_cache(cache_of(2));
        p.discard();
        EXPECT_EQ(p.pending_count(), 0u);
    }
    // Still the one call from the first block, so after `discard` the destructor had nothing left
    // to write.
    EXPECT_EQ(w.calls.size(), 1u);
}

}  // namespace
}  // namespace vantrel::ui::runtime
