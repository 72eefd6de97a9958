/*
 * Checks caps reading, sample parsing, the packet pipeline and the software fallback against real
 * files. The ffmpeg program writes the clips, and some are then patched in place to make variants,
 * sizes or colour tags it does not write. Most file tests run a clip through one helper that opens
 * the pipeline, pulls samples until none come and collects frames and error texts. The fallback
 * tests open decoders on the files instead and compare pixels with values worked out by hand, by
 * the block decoder or by ffmpeg. GStreamer is initialised once for the suite, before any caps are
 * parsed.
 */
#include <gst/app/gstappsink.h>
#include <gst/gst.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "media/video/hap/bc_decode.h"
#include "media/video/hap/bc_test_blocks.h"
#include "media/video/hap/hap_container.h"
#include "media/video/hap/hap_gst.h"
#include "media/video/hap/hap_software_decoder.h"
#include "media/video/hap/hap_test_files.h"
#include "media/video/hap/hap_test_frames.h"
#include "media/video/hdr.h"

namespace vantrel::media::video::hap {
namespace {

namespace t = testing;

// Owns one caps reference for a scope. The tests pass on the raw pointer, so the holder has to
// stay alive while the pointer is in use.
struct CapsHolder {
    GstCaps* caps;
    explicit CapsHolder(const char* text) : caps(gst_caps_from_string(text)) {}
    ~CapsHolder() { gst_caps_unref(caps); }
};

class HapGst : public ::testing::Test {
  protected:
    // Runs once before the first test of the suite; gst_caps_from_string in the tests needs an
    // initialised GStreamer.
    static void SetUpTestSuite() { ASSERT_TRUE(ensure_gstreamer()); }
};

TEST_F(HapGst, StreamInfoFromBothCapsForms) {
    struct Case {
        const char* caps;
        // Empty means the caps must be refused; the transfer is then not looked at.
        std::optional<HapCodecTag> codec;
        // Defaults to SDR, so only the HapH rows spell it out. An empty transfer there means the
        // stream is accepted but untagged, as with bt709 colorimetry. The bt2100-pq row carries no
        // peak in its caps and expects 1000 nits.
        std::optional<VideoColorTransfer> transfer = VideoColorTransfer::sdr();
    } cases[] = {
        {"video/x-hap, variant=(string)hap, width=(int)4, height=(int)4", HapCodecTag::Hap1},
        {"video/x-hap, variant=(string)Hap7, width=(int)4, height=(int)4", HapCodecTag::Hap7},
        {"video/x-hap, variant=(string)hap7, width=(int)4, height=(int)4", std::nullopt},
        {"video/x-hap, variant=(string)hap, width=(int)0, height=(int)4", std::nullopt},
        {"video/x-hap, width=(int)4, height=(int)4", std::nullopt},
        {"video/x-gst-fourcc-HapY, width=(int)36, height=(int)20", HapCodecTag::HapY},
        {"video/x-gst-fourcc-HapM, width=(int)36, height=(int)20", HapCodecTag::HapM},
        {"video/x-gst-fourcc-hap1, width=(int)36, height=(int)20", std::nullopt},
        {"video/x-gst-fourcc-Hap1", std::nullopt},
        {"video/x-h264, width=(int)36, height=(int)20", std::nullopt},
        {"video/x-hap, variant=(string)HapH, width=(int)8, height=(int)8, "
         "colorimetry=(string)bt2100-hlg",
         HapCodecTag::HapH, VideoColorTransfer::hlg()},
        {"video/x-hap, variant=(string)HapH, width=(int)8, height=(int)8, "
         "colorimetry=(string)bt2100-pq",
         HapCodecTag::HapH, VideoColorTransfer::pq(1000)},
        {"video/x-hap, variant=(string)HapH, width=(int)8, height=(int)8, "
         "colorimetry=(string)bt709",
         HapCodecTag::HapH, std::nullopt},
        {"video/x-gst-fourcc-HapH, width=(int)8, height=(int)8", HapCodecTag::HapH, std::nullopt},
    };
    for (const auto& c : cases) {
        CapsHolder caps(c.caps);
        auto info = gstreamer_hap_caps_info(caps.caps);
        ASSERT_EQ(info.has_value(), c.codec.has_value()) << c.caps;
        if (!info) continue;
        EXPECT_EQ(info->codec, *c.codec) << c.caps;
        EXPECT_EQ(info->transfer, c.transfer) << c.caps;
    }
    // qtdemux drops the colour atoms: the container's tags fill in.
    CapsHolder untagged("video/x-gst-fourcc-HapH, width=(int)8, height=(int)8");
    // The caps have no colorimetry, so the passed 4000 nit PQ must come through unchanged.
    EXPECT_EQ(gstreamer_hap_caps_info(untagged.caps, VideoColorTransfer::pq(4000))->transfer,
              VideoColorTransfer::pq(4000));
    CapsHolder sdr("video/x-gst-fourcc-Hap1, width=(int)8, height=(int)8");
    // A Hap1 stream stays SDR even when the container claims HLG.
    EXPECT_EQ(gstreamer_hap_caps_info(sdr.caps, VideoColorTransfer::hlg())->transfer,
              VideoColorTransfer::sdr());
}

// Wraps a copy of the bytes in a sample that the caller must unref. No segment is given, and the
// tests expect the PTS to come through unchanged.
GstSample* sample_with(GstCaps* caps, const std::vector<uint8_t>& bytes, GstClockTime pts) {
    GstBuffer* buf = gst_buffer_new_memdup(bytes.data(), bytes.size());
    GST_BUFFER_PTS(buf) = pts;
    GstSample* s = gst_sample_new(buf, caps, nullptr, nullptr);
    // The sample holds its own reference, so this one is given back.
    gst_buffer_unref(buf);
    return s;
}

TEST_F(HapGst, SampleParserTracksCapsChanges) {
    CapsHolder first("video/x-gst-fourcc-Hap1, width=(int)4, height=(int)4");
    // Same text as `first` but a separate object, so the parser has to compare contents to see
    // that nothing changed.
    CapsHolder equal("video/x-gst-fourcc-Hap1, width=(int)4, height=(int)4");
    CapsHolder bigger("video/x-gst-fourcc-Hap1, width=(int)8, height=(int)4");
    CapsHolder bad("video/x-gst-fourcc-Hap1, width=(int)0, height=(int)4");
    auto parser = GstreamerHapSampleParser::create(first.caps);
    ASSERT_TRUE(parser.has_value());
    // At 8 bytes a DXT1 block, a 4x4 picture takes one block and an 8x4 picture two, so each
    // packet fits the size named by its caps.
    std::vector<uint8_t> one_block = t::section(0xAB, t::pattern_bytes(8));
    std::vector<uint8_t> two_blocks = t::section(0xAB, t::pattern_bytes(16));
    // The steps share one parser and depend on their order: the fourth is a change only because
    // the three before it were 4 wide.
    struct Step {
        GstCaps* caps;
        const std::vector<uint8_t>* packet;
        bool ok;
        bool changed;
        uint32_t width;
    } steps[] = {
        {first.caps, &one_block, true, false, 4}, {first.caps, &one_block, true, false, 4},
        {equal.caps, &one_block, true, false, 4}, {bigger.caps, &two_blocks, true, true, 8},
        {bad.caps, &two_blocks, false, false, 8},
    };
    GstClockTime pts = 0;
    for (const auto& s : steps) {
        GstSample* sample = sample_with(s.caps, *s.packet, pts);
        auto frame = parser->frame(sample);
        // Released before the frame is examined; the frame must not depend on the sample.
        gst_sample_unref(sample);
        ASSERT_EQ(frame.has_value(), s.ok);
        if (!frame) {
            EXPECT_EQ(frame.error().message(), "invalid GStreamer HAP sample");
            // A refused step skips the remaining checks and does not advance the PTS, which runs
            // 0, 40, 80 and 120 ms over the four good ones.
            continue;
        }
        EXPECT_EQ(parser->caps_changed(), s.changed);
        EXPECT_EQ(frame->payload.width, s.width);
        EXPECT_EQ(frame->pts, base::Duration::from_nanos(pts));
        pts += 40 * GST_MSECOND;
    }
    EXPECT_FALSE(parser->frame(nullptr).has_value());
}

TEST_F(HapGst, PacketPipelineRefusesWhatIsNotAPlayableFile) {
    // The one media URI builder: its checks come before any pipeline exists.
    auto missing = open_hap_packet_pipeline("/no/such/clip.mov");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().message(), "file not found: /no/such/clip.mov");
    auto dir = open_hap_packet_pipeline("/tmp");
    ASSERT_FALSE(dir);
    EXPECT_EQ(dir.error().message(), "not a regular file: /tmp");
}

// Results of one run through a file. Frames and errors are kept apart, so how they were
// interleaved is lost.
struct Pulled {
    std::vector<HapFrame> frames;
    std::vector<std::string> errors;
};

// Plays a file to its end. A file that does not open is a test failure and gives empty lists, so
// callers check the counts before indexing.
Pulled pull_all(const std::string& path) {
    Pulled out;
    auto pipeline = open_hap_packet_pipeline(path);
    EXPECT_TRUE(pipeline.has_value()) << path;
    if (!pipeline) return out;
    // qtdemux does not pass on the container's colour tags, so they are read from the file itself
    // and given to the parser.
    auto container = read_hap_container_info(path);
    gst_element_set_state(pipeline->pipeline(), GST_STATE_PLAYING);
    std::optional<GstreamerHapSampleParser> parser;
    // A null sample ends the loop: at the end of the stream, or after 5 s without a packet, so a
    // stalled pipeline can't hang the test.
    while (GstSample* sample =
               gst_app_sink_try_pull_sample(GST_APP_SINK(pipeline->appsink()), 5 * GST_SECOND)) {
        // The caps are known only once a sample has arrived, so the parser is made from the first
        // one.
        if (!parser) {
            auto created = GstreamerHapSampleParser::create(
                gst_sample_get_caps(sample), container ? container->transfer : std::nullopt);
            if (!created) {
                out.errors.push_back(created.error().message());
                gst_sample_unref(sample);
                // Without a parser no later sample could be read either, so the run stops after
                // this one error. A frame that fails to parse below is only recorded, and the loop
                // goes on.
                break;
            }
            parser.emplace(std::move(*created));
        }
        auto frame = parser->frame(sample);
        gst_sample_unref(sample);
        if (frame)
            out.frames.push_back(std::move(*frame));
        else
            out.errors.push_back(frame.error().message());
    }
    // The collected frames are used after this, so they must hold their bytes without the
    // pipeline.
    pipeline->teardown("test");
    return out;
}

std::vector<uint8_t> bytes_of(const HapTexturePlane& p) {
    return std::vector<uint8_t>(p.bytes.data(), p.bytes.data() + p.bytes.size());
}

// ffmpeg's files of every variant it writes, in every chunk count and storage,
// parse to the same textures.
TEST_F(HapGst, FfmpegFilesParse) {
    struct Variant {
        const char* format;
        HapCodecTag codec;
        HapTextureFormat texture;
    } variants[] = {
        {"hap", HapCodecTag::Hap1, HapTextureFormat::RgbDxt1},
        {"hap_alpha", HapCodecTag::Hap5, HapTextureFormat::RgbaDxt5},
        {"hap_q", HapCodecTag::HapY, HapTextureFormat::YcocgDxt5},
    };
    struct Form {
        int chunks;
        const char* compressor;
    } forms[] = {{1, "none"}, {1, "snappy"}, {4, "snappy"}, {8, "snappy"}, {4, "none"}};
    // Chunking and compression are only packaging: whichever form ffmpeg used, the unpacked
    // texture must be the same.
    for (const auto& v : variants) {
        // Starts empty for each variant; the first form fills it and the other four are compared
        // with it byte by byte.
        std::optional<std::vector<std::vector<uint8_t>>> reference;
        for (const auto& f : forms) {
            auto name = fmt::format("{}-{}-{}.mov", v.format, f.chunks, f.compressor);
            auto path = t::make_ffmpeg_hap(name, v.format, 36, 20, 3, f.chunks, f.compressor);
            ASSERT_TRUE(path.has_value()) << name;
            Pulled pulled = pull_all(*path);
            ASSERT_TRUE(pulled.errors.empty()) << name << ": " << pulled.errors.front();
            ASSERT_EQ(pulled.frames.size(), 3u) << name;
            std::vector<std::vector<uint8_t>> textures;
            for (const auto& frame : pulled.frames) {
                EXPECT_EQ(frame.payload.width, 36u);
                EXPECT_EQ(frame.payload.height, 20u);
                ASSERT_EQ(frame.payload.planes.size(), 1u);
                EXPECT_EQ(frame.payload.planes[0].format, v.texture);
                // 36x20 is 9 x 5 = 45 blocks: 360 bytes for DXT1 at 8 bytes a block, 720 for the
                // DXT5 formats at 16.
                EXPECT_EQ(frame.payload.planes[0].bytes.size(),
                          *hap_texture_byte_len(36, 20, v.texture));
                textures.push_back(bytes_of(frame.payload.planes[0]));
            }
            // The second frame of a 25 fps clip.
            EXPECT_EQ(pulled.frames[1].pts, base::Duration::from_millis(40));
            if (!reference)
                reference = textures;
            else
                EXPECT_EQ(textures, *reference) << name;
        }
    }
}

// The factories of every element in a bin, its inner bins' included.
std::vector<std::string> element_factories(GstElement* bin) {
    std::vector<std::string> out;
    GstIterator* it = gst_bin_iterate_recurse(GST_BIN(bin));
    GValue item = G_VALUE_INIT;
    // Each step puts a reference to the next element into `item`; the reset drops it so the value
    // can be filled again.
    while (gst_iterator_next(it, &item) == GST_ITERATOR_OK) {
        GstElementFactory* f = gst_element_get_factory(GST_ELEMENT(g_value_get_object(&item)));
        out.push_back(f ? GST_OBJECT_NAME(f) : "?");
        g_value_reset(&item);
    }
    g_value_unset(&item);
    gst_iterator_free(it);
    // Sorted because the bin's order is not part of what is tested.
    std::sort(out.begin(), out.end());
    return out;
}

// A QuickTime clip is read by the demuxer alone, its audio stream left
// unlinked, and hands over every frame; other containers still go through the
// decoding bin.
TEST_F(HapGst, QuickTimeClipsSkipTheDecodingBin) {
    // Written in sorted order to match what element_factories returns. The comparison is exact, so
    // an additional element would fail it.
    const std::vector<std::string> direct = {"appsink", "filesrc", "qtdemux", "queue"};
    struct Case {
        const char* name;
        const char* extra;  // ffmpeg arguments after the video input
        bool quicktime;
    } cases[] = {
        {"plain.mov", "", true},
        {"with-audio.mov", "-f lavfi -i sine -shortest -c:a pcm_s16le", true},
        {"plain.avi", "", false},
        {"with-audio.avi", "-f lavfi -i sine -shortest -c:a pcm_s16le", false},
    };
    for (const auto& c : cases) {
        // The name's extension makes ffmpeg choose the container.
        const std::string path = t::temp_dir() + "/container-" + c.name;
        const std::string cmd = fmt::format(
            "ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=size=36x20:rate=25 {} -frames:v 4 "
            "-c:v hap -format hap_q '{}'",
            c.extra, path);
        // A missing or failing ffmpeg stops the test here, before a pipeline is opened on a bad
        // file.
        ASSERT_EQ(std::system(cmd.c_str()), 0) << c.name;
        auto pipeline = open_hap_packet_pipeline(path);
        ASSERT_TRUE(pipeline.has_value()) << c.name;
        // The pipeline has not been started, so the list holds just what was built from factories,
        // before a decoding bin adds elements while running.
        const auto factories = element_factories(pipeline->pipeline());
        if (c.quicktime) {
            EXPECT_EQ(factories, direct) << c.name;
        } else {
            EXPECT_NE(factories, direct) << c.name;
        }
        // The file is opened a second time by pull_all, so this pipeline is shut down first.
        pipeline->teardown("test");
        // HAP in AVI was never played natively (its demuxer's caps name no
        // HAP): only its pipeline is checked.
        if (!c.quicktime) continue;
        Pulled pulled = pull_all(path);
        EXPECT_TRUE(pulled.errors.empty()) << c.name;
        ASSERT_EQ(pulled.frames.size(), 4u) << c.name;
        // Frame 3 at 25 fps: 3 x 40 = 120 ms. Reaching it also shows that the unlinked audio
        // stream did not stop the video.
        EXPECT_EQ(pulled.frames[3].pts, base::Duration::from_millis(120)) << c.name;
    }
}

// ffmpeg writes sizes in multiples of 4 only; an odd display size over the
// same coded textures is made by rewriting the track's size.
TEST_F(HapGst, OddSizedFileParses) {
    auto source = t::make_ffmpeg_hap("odd.src.mov", "hap", 36, 20, 2, 4, "snappy");
    ASSERT_TRUE(source.has_value());
    auto file = t::read_file(*source);
    t::MovEdit edit;
    // 33x17 rounds up to whole 4x4 blocks as 36x20, so the textures already in the file still fit.
    edit.size = std::pair<uint16_t, uint16_t>{33, 17};
    ASSERT_TRUE(t::edit_mov(file, edit));
    std::string path = t::temp_dir() + "/odd.mov";
    t::write_file(path, file);
    Pulled pulled = pull_all(path);
    ASSERT_TRUE(pulled.errors.empty()) << pulled.errors.front();
    ASSERT_EQ(pulled.frames.size(), 2u);
    EXPECT_EQ(pulled.frames[0].payload.width, 33u);
    EXPECT_EQ(pulled.frames[0].payload.coded_width, 36u);
    EXPECT_EQ(pulled.frames[0].payload.coded_height, 20u);
    // A size whose coded extent differs from the textures is refused per frame.
    edit.size = std::pair<uint16_t, uint16_t>{40, 20};
    // Edits the same bytes again, now replacing 33x17 by 40x20.
    ASSERT_TRUE(t::edit_mov(file, edit));
    t::write_file(path, file);
    pulled = pull_all(path);
    EXPECT_TRUE(pulled.frames.empty());
    ASSERT_FALSE(pulled.errors.empty());
    // 40x20 needs 10 x 5 blocks of 8 bytes, 400 in all, while the textures hold 9 x 5 x 8 = 360.
    EXPECT_EQ(pulled.errors.front(), "HAP texture byte length mismatch: got 360, expected 400");
}

TEST_F(HapGst, FfmpegFourKFileParses) {
    auto path = t::make_ffmpeg_hap("uhd.mov", "hap_q", 3840, 2160, 1, 8, "snappy");
    ASSERT_TRUE(path.has_value());
    Pulled pulled = pull_all(*path);
    ASSERT_TRUE(pulled.errors.empty()) << pulled.errors.front();
    ASSERT_EQ(pulled.frames.size(), 1u);
    // 960 x 540 blocks of 16 bytes come to one byte per pixel.
    EXPECT_EQ(pulled.frames[0].payload.planes[0].bytes.size(), 3840u * 2160);
}

TEST_F(HapGst, TruncatedFileNeverOverReads) {
    // Faststart moves the index to the front, so a file cut at its end still opens and the loss
    // falls on the packets.
    auto path =
        t::make_ffmpeg_hap("cut.mov", "hap", 36, 20, 6, 4, "snappy", "-movflags +faststart");
    ASSERT_TRUE(path.has_value());
    auto bytes = t::read_file(*path);
    for (double keep : {0.9, 0.75, 0.6}) {
        // A fresh copy each time, so each cut is measured from the whole file.
        auto cut = bytes;
        cut.resize(size_t(double(cut.size()) * keep));
        std::string cut_path = t::temp_dir() + fmt::format("/cut-{}.mov", int(keep * 100));
        t::write_file(cut_path, cut);
        Pulled pulled = pull_all(cut_path);
        // Which frames survive depends on where the cut falls, so the test asks only for fewer
        // than the six written and for errors that have a text.
        EXPECT_LT(pulled.frames.size(), 6u);
        for (const auto& e : pulled.errors) EXPECT_FALSE(e.empty());
    }
}

// Every sample of an ffmpeg HAP Alpha file (stored, one chunk) rewritten as a
// stored texture of `type` whose 16-byte blocks are `block`.
std::optional<std::string> make_patched(const std::string& name, const std::string& fourcc,
                                        uint8_t type, const t::Block& block,
                                        std::pair<uint16_t, uint16_t> size,
                                        const std::string& extra = "") {
    // Stored as one chunk, the blocks lie in a row right after the header. DXT5 blocks are 16
    // bytes like BC7 and BC6H ones, so they can be overwritten without changing a length in the
    // file.
    auto source = t::make_ffmpeg_hap(name + ".src.mov", "hap_alpha", 36, 20, 2, 1, "none", extra);
    if (!source) return std::nullopt;
    auto file = t::read_file(*source);
    t::MovEdit edit;
    edit.fourcc = fourcc;
    // ffmpeg already wrote 36x20, so the size is edited only when another one is wanted.
    if (size != std::pair<uint16_t, uint16_t>{36, 20}) edit.size = size;
    edit.sample = [&](size_t, std::span<uint8_t> s) {
        s[3] = type;
        // A section header holds a three-byte little-endian length and a type byte. A zero length
        // means the real one follows in four more bytes. The 720 bytes of a 36x20 texture are D0
        // 02 00, so the header is 4 bytes.
        size_t header = (s[0] | s[1] | s[2]) ? 4 : 8;
        // Only whole blocks are written; the bound keeps the copy inside the sample.
        for (size_t i = header; i + 16 <= s.size(); i += 16) std::memcpy(&s[i], block.data(), 16);
    };
    if (!t::edit_mov(file, edit)) return std::nullopt;
    std::string path = t::temp_dir() + "/" + name;
    t::write_file(path, file);
    return path;
}

// A BC7 block of one opaque colour. The index bits stay zero, so each texel takes the first
// endpoint, and the second one can be left unset.
t::Block bc7_colour(uint8_t r7, uint8_t g7, uint8_t b7) {
    t::Block b{};
    // BC7 gives the mode by the position of the first set bit: six zeros and a one select mode 6.
    t::set_bits(b, 0, 7, 1u << 6);
    t::set_bits(b, 7, 7, r7);
    t::set_bits(b, 21, 7, g7);
    t::set_bits(b, 35, 7, b7);
    t::set_bits(b, 49, 7, 0x7F);
    // Endpoint 0's extra low bit, shared by its four channels: a 7-bit value v becomes 2v + 1, so
    // 0x40 turns into 0x81.
    t::set_bits(b, 63, 1, 1);
    return b;
}

// Plays the error of a backend that has already failed. The tests check whether the fallback
// returns it unchanged or quotes it in its own message.
const base::Error ORDINARY("no software decoder for this stream");

TEST_F(HapGst, FallbackDecodesHapR) {
    // Both sizes need 9 x 5 blocks, so the same texture serves; 35x17 also checks that the padding
    // up to 36x20 is cropped.
    for (auto size : {std::pair<uint16_t, uint16_t>{36, 20}, {35, 17}}) {
        auto path = make_patched(fmt::format("hapr-{}x{}.mov", size.first, size.second), "Hap7",
                                 0xAC, bc7_colour(0x7F, 0x40, 0), size);
        ASSERT_TRUE(path.has_value());
        EXPECT_TRUE(native_only_hap_reason(*path).has_value());
        auto decoder = open_rgba_fallback(*path, ORDINARY);
        ASSERT_TRUE(decoder.has_value()) << decoder.error().report();
        auto frame = (*decoder)->latest_frame();
        ASSERT_TRUE(frame.has_value());
        EXPECT_EQ(frame->width, size.first);
        EXPECT_EQ(frame->height, size.second);
        // Exactly four bytes per pixel, so cropped rows follow each other without a gap.
        ASSERT_EQ(frame->pixels.size(), size_t(size.first) * size.second * 4);
        // The colour 0x7F, 0x40, 0 with the low bit set expands to 255, 0x81 and 1; alpha 0x7F
        // gives 255.
        for (size_t i = 0; i < frame->pixels.size(); i += 4) {
            ASSERT_EQ(frame->pixels.data()[i + 0], 255);
            ASSERT_EQ(frame->pixels.data()[i + 1], 0x81);
            ASSERT_EQ(frame->pixels.data()[i + 2], 1);
            ASSERT_EQ(frame->pixels.data()[i + 3], 255);
        }
        // The picture never changes; transport only moves the flags.
        EXPECT_TRUE((*decoder)->is_playing());
        // The target may lie past the end of this two-frame clip. The second argument says whether
        // to play on, so playing is off afterwards.
        ASSERT_TRUE((*decoder)->seek(base::Duration::from_secs(1), false));
        EXPECT_FALSE((*decoder)->is_playing());
        (*decoder)->set_loop_enabled(false);
        auto info = (*decoder)->debug_info();
        EXPECT_FALSE(info->looping);
        EXPECT_FALSE(info->playing);
        EXPECT_EQ(info->width, size.first);
        // Comparing addresses, not contents, shows that the seek did not produce a new picture.
        EXPECT_EQ((*decoder)->latest_frame()->pixels.data(), frame->pixels.data());
    }
}

TEST_F(HapGst, FallbackDecodesTaggedHapHdrAndRefusesUntagged) {
    // Mode 11 with every endpoint at 512 of 1023: a mid grey signal.
    t::Block grey{};
    // Five mode bits, then six 10-bit endpoint values in bits 5 to 64. The index bits stay zero,
    // and with both endpoints equal they would not matter anyway.
    t::set_bits(grey, 0, 5, 0x03);
    for (int i = 0; i < 6; ++i) t::set_bits(grey, 5 + 10 * i, 10, 512);
    auto tagged =
        make_patched("haph-hlg.mov", "HapH", 0xA2, grey, {36, 20},
                     "-color_primaries bt2020 -color_trc arib-std-b67 -colorspace bt2020nc "
                     "-movflags +write_colr");
    ASSERT_TRUE(tagged.has_value());
    // Confirms first that the patched file still carries its HLG tag, so a failure further on is
    // not a matter of a lost tag.
    auto info = read_hap_container_info(*tagged);
    ASSERT_TRUE(info.has_value());
    EXPECT_EQ(info->transfer, VideoColorTransfer::hlg());
    auto decoder = open_rgba_fallback(*tagged, ORDINARY);
    ASSERT_TRUE(decoder.has_value()) << decoder.error().report();
    auto frame = (*decoder)->latest_frame();
    // Sixteen texels of three channels.
    float texels[48];
    decode_bc6h_block(grey.data(), false, texels);
    auto want =
        display_srgb({texels[0], texels[1], texels[2]}, VideoColorTransfer::hlg(), 1000.0f, true);
    // The expected value goes through the block decoder and display_srgb directly, so this checks
    // that the file route passes on the right block and transfer, not the colour maths itself. The
    // block is uniform, so one pixel is enough.
    EXPECT_EQ(frame->pixels.data()[0], uint8_t(std::lround(want[0] * 255)));
    EXPECT_EQ(frame->pixels.data()[3], 255);

    // The same block without colour tags: the fallback has to refuse it and not guess a transfer.
    auto untagged = make_patched("haph-untagged.mov", "HapH", 0xA2, grey, {36, 20});
    ASSERT_TRUE(untagged.has_value());
    auto refused = open_rgba_fallback(*untagged, ORDINARY);
    ASSERT_FALSE(refused.has_value());
    // The outer message names the file and quotes the ordinary backend's error, while the root
    // cause keeps the actual reason for the refusal.
    EXPECT_EQ(refused.error().message(),
              fmt::format("native HAP software decode failed for {}; the ordinary backend had "
                          "already failed with: {}",
                          *untagged, ORDINARY.message()));
    EXPECT_EQ(refused.error().root_cause(), HAP_HDR_UNTAGGED_MESSAGE);
}

TEST_F(HapGst, FallbackLeavesOtherFilesToTheOrdinaryError) {
    auto q = t::make_ffmpeg_hap("q.mov", "hap_q", 36, 20, 1);
    ASSERT_TRUE(q.has_value());
    // HAP Q does not count as native-only, so the fallback stays out and the caller gets back the
    // very error it passed in.
    EXPECT_FALSE(native_only_hap_reason(*q).has_value());
    auto r = open_rgba_fallback(*q, ORDINARY);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), ORDINARY);
    // A probe that claims native-only for a HAP Q file: the plane check speaks.
    auto forced =
        open_rgba_fallback(*q, ORDINARY, [](std::string_view) { return std::string("forced"); });
    ASSERT_FALSE(forced.has_value());
    // The injected probe lets the file past the first check, so the refusal has to come from
    // looking at the plane's format.
    EXPECT_EQ(forced.error().root_cause(),
              "native HAP software decode expects a BC7 or BC6H plane, got YcocgDxt5");
}

// ffmpeg's own decode of the file's first frame, as RGBA bytes.
std::vector<uint8_t> ffmpeg_rgba(const std::string& path) {
    // Raw video has no header, so the file is just the pixels, 36 x 20 x 4 = 2880 bytes for these
    // clips.
    const std::string raw = path + ".rgba";
    const std::string cmd = fmt::format(
        "ffmpeg -nostdin -v error -y -i '{}' -frames:v 1 -f rawvideo -pix_fmt rgba '{}'", path,
        raw);
    // A failed run gives an empty vector, which the callers' size check turns into a test failure.
    if (std::system(cmd.c_str()) != 0) return {};
    return t::read_file(raw);
}

// Every variant ffmpeg writes: our first picture matches ffmpeg's decode of
// the same frame.
TEST_F(HapGst, FirstPictureOfEachVariantMatchesFfmpegsDecode) {
    // YCoCg's scale can double a palette rounding step that differs by one.
    const std::pair<const char*, int> variants[] = {{"hap", 1}, {"hap_alpha", 1}, {"hap_q", 2}};
    for (const auto& [format, tolerance] : variants) {
        auto path = t::make_ffmpeg_hap(fmt::format("first-{}.mov", format), format, 36, 20, 2);
        ASSERT_TRUE(path.has_value()) << format;
        const auto want = ffmpeg_rgba(*path);
        ASSERT_EQ(want.size(), 36u * 20 * 4) << format;
        // These are variants the ordinary backend can play too, so this goes through
        // open_first_picture, which serves them where open_rgba_fallback returns the ordinary
        // error.
        auto decoder = open_first_picture(*path, ORDINARY);
        ASSERT_TRUE(decoder.has_value()) << format << ": " << decoder.error().report();
        auto frame = (*decoder)->latest_frame();
        ASSERT_TRUE(frame.has_value()) << format;
        EXPECT_EQ(frame->width, 36u);
        EXPECT_EQ(frame->height, 20u);
        // Has to hold before the loop below, which reads both buffers up to the length of `want`.
        ASSERT_EQ(frame->pixels.size(), want.size()) << format;
        // The largest difference over the bytes of the picture, alpha included; a single one
        // beyond the tolerance fails the variant.
        int worst = 0;
        for (size_t i = 0; i < want.size(); ++i)
            worst = std::max(worst, std::abs(int(frame->pixels.data()[i]) - int(want[i])));
        EXPECT_LE(worst, tolerance) << format;
    }
    // Not HAP: the ordinary error comes back as it was.
    const std::string h264 = t::temp_dir() + "/first-plain.mp4";
    // A short H.264 clip, a file that opens well but holds no HAP stream.
    ASSERT_EQ(std::system(("ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=size=36x20:d=0.2 "
                           "-c:v libx264 '" +
                           h264 + "'")
                              .c_str()),
              0);
    auto plain = open_first_picture(h264, ORDINARY);
    ASSERT_FALSE(plain.has_value());
    EXPECT_EQ(plain.error(), ORDINARY);
}

}  // namespace
}  // namespace vantrel::media::video::hap
