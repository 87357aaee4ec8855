// A zlib stream, deflating or inflating, that is ended on every path out of
// its scope. Every zlib failure, including one at the start or the end of
// the stream, is thrown as `Failure` (built from zlib's result code). It is
// a codec for RunCodec (codec_loop.h).
#pragma once

#include <zlib.h>

#include <cstdint>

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

    // What RunCodec asks of a codec; the counts are below 4 GiB, since no
    // movie holds more.
    [[nodiscard]] std::uint64_t AvailableIn() const { return stream_.avail_in; }
    [[nodiscard]] std::uint64_t AvailableOut() const { return stream_.avail_out; }
    [[nodiscard]] std::uint64_t TotalOut() const { return stream_.total_out; }
    void GiveInput(const std::uint8_t* data, std::uint64_t size) {
        stream_.next_in = data;
        stream_.avail_in = static_cast<uInt>(size);
    }
    // With no room at all (an empty block has no address) zlib still needs
    // a valid output pointer to report that it can make no progress.
    void GiveOutput(std::uint8_t* data, std::uint64_t size) {
        stream_.next_out = data != nullptr ? data : &noRoom_;
        stream_.avail_out = static_cast<uInt>(size);
    }

    // Deflate finishes the stream once the last input is in; with no room
    // left it cannot go on, which is no failure. Inflate needs no flush; it
    // fails on a stream that asks for a dictionary, as no movie has one.
    bool Step(bool last) {
        if constexpr (Work == ZLibWork::Deflate) {
            const int result = deflate(&stream_, last ? Z_FINISH : Z_NO_FLUSH);
            if (result < 0 && !(result == Z_BUF_ERROR && stream_.avail_out == 0)) {
                throw Failure(result);
            }
            return result == Z_STREAM_END;
        } else {
            static_cast<void>(last);
            const int result = inflate(&stream_, Z_NO_FLUSH);
            if (result < 0 || result == Z_NEED_DICT) {
                throw Failure(result);
            }
            return result == Z_STREAM_END;
        }
    }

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
    std::uint8_t noRoom_ = 0;
};
