#pragma once
// The one owner of each FFmpeg handle the program holds: every release is
// here, so no return path of a caller can skip one. The deleters take the
// handle as FFmpeg's own free functions want it (most null the pointer they
// are given, which here is the deleter's copy).

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavformat/avio.h>
#include <libavutil/dict.h>
#include <libavutil/frame.h>
#include <libavutil/mem.h>
#include <libswscale/swscale.h>
}

#include <memory>

namespace vantrel::media::ffmpeg {

struct FrameFree {
    void operator()(AVFrame* f) const { av_frame_free(&f); }
};
using FramePtr = std::unique_ptr<AVFrame, FrameFree>;

struct PacketFree {
    void operator()(AVPacket* p) const { av_packet_free(&p); }
};
using PacketPtr = std::unique_ptr<AVPacket, PacketFree>;

struct CodecFree {
    void operator()(AVCodecContext* c) const { avcodec_free_context(&c); }
};
using CodecPtr = std::unique_ptr<AVCodecContext, CodecFree>;

// A demuxer that avformat_open_input opened.
struct InputClose {
    void operator()(AVFormatContext* c) const { avformat_close_input(&c); }
};
using InputPtr = std::unique_ptr<AVFormatContext, InputClose>;

// A format context allocated and not (yet) opened as an input.
struct FormatFree {
    void operator()(AVFormatContext* c) const { avformat_free_context(c); }
};
using FormatPtr = std::unique_ptr<AVFormatContext, FormatFree>;

// A muxer with the file it writes, when it opened one.
struct OutputFree {
    void operator()(AVFormatContext* c) const {
        if (c && c->pb) avio_closep(&c->pb);
        avformat_free_context(c);
    }
};
using OutputPtr = std::unique_ptr<AVFormatContext, OutputFree>;
// Closes the file a muxer wrote, for the close's own result (the last bytes are
// written there); the owner then frees the rest.
inline int close_output_file(AVFormatContext* c) {
    return avio_closep(&c->pb);
}

// Our own I/O context, with the buffer FFmpeg may have swapped for another.
struct IoFree {
    void operator()(AVIOContext* io) const {
        if (io) av_freep(&io->buffer);
        avio_context_free(&io);
    }
};
using IoPtr = std::unique_ptr<AVIOContext, IoFree>;

// Memory from av_malloc.
struct MemFree {
    void operator()(void* p) const { av_free(p); }
};
using BufferPtr = std::unique_ptr<unsigned char, MemFree>;

struct SwsFree {
    void operator()(SwsContext* s) const { sws_freeContext(s); }
};
using SwsPtr = std::unique_ptr<SwsContext, SwsFree>;

// Options handed to an open: what the open left unused is freed with the owner.
class Dictionary {
  public:
    Dictionary() = default;
    Dictionary(const Dictionary&) = delete;
    Dictionary& operator=(const Dictionary&) = delete;
    ~Dictionary() { av_dict_free(&dict_); }

    void set(const char* key, const char* value) { av_dict_set(&dict_, key, value, 0); }
    // For the open functions, which take the dictionary and may replace it.
    AVDictionary** out() { return &dict_; }

  private:
    AVDictionary* dict_ = nullptr;
};

// A packet's payload given back when the scope ends, the packet itself kept.
class PacketUnref {
  public:
    explicit PacketUnref(AVPacket* p) : p_(p) {}
    PacketUnref(const PacketUnref&) = delete;
    PacketUnref& operator=(const PacketUnref&) = delete;
    ~PacketUnref() { av_packet_unref(p_); }

  private:
    AVPacket* p_;
};

}  // namespace vantrel::media::ffmpeg
