/*
 * Pins down the URI form of live sources: what parses, which error and message each bad input
 * gives, and what is written back as a URI, as JSON or as debug text. The tables compare whole
 * messages, so a change of wording shows up here as a failure.
 */
#include "core/app/live_input.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace vantrel::core::app {
namespace {

using Kind = LiveInputBackendKind;
using ErrKind = LiveInputUriError::Kind;

TEST(LiveInputSource, ParsesValuesVerbatim) {
    struct Case {
        const char* uri;
        Kind kind;
        const char* text;
    };
    // Nothing is trimmed or decoded. The third slash after "dmabuf-socket" belongs to the path,
    // the second "://" in a camera URI belongs to its target, and the spaces around "/dev/video0"
    // stay.
    const Case cases[] = {
        {"ndi://STUDIO PC (OBS Main)", Kind::Ndi, "STUDIO PC (OBS Main)"},
        {"spout://Resolume", Kind::Spout, "Resolume"},
        {"dmabuf-socket:///run/user/1000/frames.sock", Kind::DmabufSocket,
         "/run/user/1000/frames.sock"},
        {"camera://pipewire://node/42", Kind::Camera, "pipewire://node/42"},
        {"camera:// /dev/video0 ", Kind::Camera, " /dev/video0 "},
    };
    for (const auto& c : cases) {
        auto parsed = LiveInputSource::parse_uri(c.uri);
        ASSERT_TRUE(parsed) << c.uri;
        EXPECT_EQ(parsed->backend_kind(), c.kind) << c.uri;
        EXPECT_EQ(parsed->text(), c.text) << c.uri;
        EXPECT_EQ(parsed->to_uri(), c.uri);
        // Compares two expected objects, so it holds only if the second parse also succeeds and
        // yields the same kind and text.
        EXPECT_EQ(LiveInputSource::parse_uri(parsed->to_uri()), parsed);
    }
}

TEST(LiveInputSource, ErrorsAndTheirTexts) {
    struct Case {
        const char* uri;
        ErrKind kind;
        const char* carried;
        const char* message;
    };
    // A missing prefix carries the whole input, the other two errors carry just the scheme. "NDI"
    // and " ndi" show that neither case nor spaces are forgiven. "://x" does have a separator, so
    // its empty scheme counts as unsupported, not as missing. Quotes in the input come out escaped
    // in the message.
    const Case cases[] = {
        {"", ErrKind::MissingSchemePrefix, "", "live input URI has no `<scheme>://` prefix: \"\""},
        {"ndi:/x", ErrKind::MissingSchemePrefix, "ndi:/x",
         "live input URI has no `<scheme>://` prefix: \"ndi:/x\""},
        {"NDI://x", ErrKind::UnsupportedScheme, "NDI",
         "unsupported live input backend scheme: \"NDI\""},
        {" ndi://x", ErrKind::UnsupportedScheme, " ndi",
         "unsupported live input backend scheme: \" ndi\""},
        {"://x", ErrKind::UnsupportedScheme, "", "unsupported live input backend scheme: \"\""},
        {"rtsp://", ErrKind::UnsupportedScheme, "rtsp",
         "unsupported live input backend scheme: \"rtsp\""},
        {"ndi://", ErrKind::EmptySourceName, "ndi",
         "live input \"ndi\" URI has an empty source name"},
        {"say\"hi\"", ErrKind::MissingSchemePrefix, "say\"hi\"",
         "live input URI has no `<scheme>://` prefix: \"say\\\"hi\\\"\""},
    };
    for (const auto& c : cases) {
        auto parsed = LiveInputSource::parse_uri(c.uri);
        ASSERT_FALSE(parsed) << c.uri;
        EXPECT_EQ(parsed.error().kind, c.kind) << c.uri;
        EXPECT_EQ(parsed.error().text, c.carried) << c.uri;
        EXPECT_EQ(parsed.error().message(), c.message) << c.uri;
    }
}

TEST(LiveInputSource, EmptyTextDoesNotSurviveItsUri) {
    // The factories accept an empty text but parse_uri does not, so the round trip holds just for
    // sources with a non-empty text.
    const auto src = LiveInputSource::spout("");
    EXPECT_EQ(src.to_uri(), "spout://");
    auto back = LiveInputSource::parse_uri(src.to_uri());
    ASSERT_FALSE(back);
    EXPECT_EQ(back.error().kind, ErrKind::EmptySourceName);
}

TEST(LiveInputSource, EqualityKindsLabelsAndDebug) {
    // Both the kind and the exact text take part in equality, and the text is case-sensitive.
    EXPECT_NE(LiveInputSource::ndi("x"), LiveInputSource::spout("x"));
    EXPECT_NE(LiveInputSource::camera("A"), LiveInputSource::camera("a"));
    EXPECT_EQ(LiveInputSource::camera("A"), LiveInputSource::camera("A"));
    EXPECT_EQ(label(Kind::DmabufSocket), "DMA-BUF Socket");
    EXPECT_EQ(label(Kind::Ndi), "NDI");
    EXPECT_EQ(live_input_kind_from_scheme("dmabuf-socket"), Kind::DmabufSocket);
    // "Camera" is the label and the debug name; the scheme is the lower-case "camera".
    EXPECT_EQ(live_input_kind_from_scheme("Camera"), std::nullopt);
    EXPECT_EQ(LiveInputSource::dmabuf_socket("/tmp/a\"b").debug(),
              R"(DmabufSocket { socket_path: "/tmp/a\"b" })");
}

TEST(LiveInputSource, SerializeWritesTheUriAsAJsonString) {
    // The byte 0xff never occurs in valid UTF-8, so the last source must fail to serialize
    // although it can be constructed.
    const struct {
        LiveInputSource source;
        std::optional<std::string> json;  // none: the write fails
    } cases[] = {
        {LiveInputSource::ndi("n"), R"("ndi://n")"},
        {LiveInputSource::dmabuf_socket("/tmp/a\"b"), R"("dmabuf-socket:///tmp/a\"b")"},
        {LiveInputSource::camera("cam\xff"), std::nullopt},
    };
    for (const auto& c : cases) {
        // A new writer for each case, because the whole buffer is compared.
        base::JsonWriter w = base::JsonWriter::compact();
        auto written = c.source.serialize(w);
        EXPECT_EQ(written.has_value(), c.json.has_value()) << c.source.debug();
        if (c.json)
            EXPECT_EQ(w.buffer(), *c.json) << c.source.debug();
        else
            EXPECT_EQ(written.error().message(), "path contains invalid UTF-8 characters");
    }
}

}  // namespace
}  // namespace vantrel::core::app
