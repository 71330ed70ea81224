// IVF for AV1 (temporal units of low-overhead OBUs, as MP4 keeps them) and VP9: the
// 32-byte file header with the picture size and a time base of one frame, then each
// frame behind its size and its number.
#include "host/CodecWriters.h"

namespace host {

namespace {

// VIDEOINFOHEADER2: AvgTimePerFrame at 48, the BITMAPINFOHEADER at 72.
constexpr size_t kFrameTime = 48;
constexpr size_t kWidth = 76;
constexpr size_t kHeight = 80;
constexpr size_t kCompression = 88;

class IvfWriter : public SinkWriter {
public:
    IvfWriter(const StreamFormat& format, std::unique_ptr<ByteSink> sink) : SinkWriter(std::move(sink))
    {
        uint32_t cc = FormatLe32(format.format, kCompression);
        for (int i = 0; i < 4; i++)
            fourcc_[i] = char(cc >> (8 * i));
        width_ = FormatLe32(format.format, kWidth);
        height_ = FormatLe32(format.format, kHeight);
        uint64_t frameTime = uint64_t(FormatLe32(format.format, kFrameTime)) |
                             (uint64_t(FormatLe32(format.format, kFrameTime + 4)) << 32);
        // A time base of one frame; without a frame time, 1/25 s.
        if (frameTime == 0 || frameTime > 0xFFFFFFFFull) {
            rate_ = 25;
            scale_ = 1;
        } else {
            rate_ = 10000000;
            scale_ = uint32_t(frameTime);
        }
    }
    bool write(const uint8_t* data, size_t length) override
    {
        if (length > 0xFFFFFFFFull) {
            skipped_++;
            return true;
        }
        if (!header(0))
            return false;
        uint8_t h[12];
        Le32(h, uint32_t(length));
        Le32(h + 4, uint32_t(frames_));
        Le32(h + 8, uint32_t(frames_ >> 32));
        frames_++;
        return put(h, sizeof h) && put(data, length);
    }
    bool finish() override
    {
        if (!headerDone_ && !header(0))
            return false;
        // The frame count in the header, now that it is known.
        uint8_t h[32];
        makeHeader(h, frames_);
        if (!sink_->overwrite(0, h, sizeof h)) {
            error_ = "cannot write the IVF header";
            return false;
        }
        return close();
    }
    bool restart() override
    {
        headerDone_ = false;
        frames_ = 0;
        return SinkWriter::restart();
    }

private:
    static void Le32(uint8_t* p, uint32_t v)
    {
        for (int i = 0; i < 4; i++)
            p[i] = uint8_t(v >> (8 * i));
    }
    void makeHeader(uint8_t* h, uint64_t frames) const
    {
        std::memset(h, 0, 32);
        std::memcpy(h, "DKIF", 4);
        h[6] = 32; // header size; version 0
        std::memcpy(h + 8, fourcc_, 4);
        h[12] = uint8_t(width_);
        h[13] = uint8_t(width_ >> 8);
        h[14] = uint8_t(height_);
        h[15] = uint8_t(height_ >> 8);
        Le32(h + 16, rate_);
        Le32(h + 20, scale_);
        Le32(h + 24, uint32_t(frames));
    }
    bool header(uint64_t frames)
    {
        if (headerDone_)
            return true;
        headerDone_ = true;
        uint8_t h[32];
        makeHeader(h, frames);
        return put(h, sizeof h);
    }

    char fourcc_[4] = {'A', 'V', '0', '1'};
    uint32_t width_ = 0, height_ = 0, rate_ = 25, scale_ = 1;
    uint64_t frames_ = 0;
    bool headerDone_ = false;
};

} // namespace

std::unique_ptr<StreamWriter> MakeIvfWriter(const StreamFormat& format, std::unique_ptr<ByteSink> sink)
{
    return std::make_unique<IvfWriter>(format, std::move(sink));
}

} // namespace host
