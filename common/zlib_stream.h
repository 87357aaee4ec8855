// A zlib stream, deflating or inflating, that is ended on every path out of
// its scope. Every zlib failure, including one at the start or the end of
// the stream, is thrown as `Failure` (built from zlib's result code).
#pragma once

#include <zlib.h>

enum class ZLibWork { Deflate, Inflate };

template <ZLibWork Work, typename Failure>
class ZLibStream {
public:
    // `level` is deflate's compression level; an inflating stream has none.
    explicit ZLibStream(int level = Z_DEFAULT_COMPRESSION) {
        if constexpr (Work == ZLibWork::Deflate) {
            Check(deflateInit(&stream_, level));
        } else {
            static_cast<void>(level);
            Check(inflateInit(&stream_));
        }
    }
    ZLibStream(const ZLibStream&) = delete;
    ZLibStream& operator=(const ZLibStream&) = delete;
    ZLibStream(ZLibStream&&) = delete;
    ZLibStream& operator=(ZLibStream&&) = delete;

    ~ZLibStream() {
        if (!ended_) {
            EndStream();
        }
    }

    z_stream& Stream() { return stream_; }

    // Ends the stream now, so that a failure to end it is reported.
    void End() {
        ended_ = true;
        Check(EndStream());
    }

    // Throws for zlib's negative (error) results.
    static void Check(int result) {
        if (result < 0) {
            throw Failure(result);
        }
    }

private:
    int EndStream() {
        if constexpr (Work == ZLibWork::Deflate) {
            return deflateEnd(&stream_);
        } else {
            return inflateEnd(&stream_);
        }
    }

    z_stream stream_{};  // cleared: zlib's own allocators, no dictionary
    bool ended_ = false;
};
