// The writers of the codecs that need a container of their own around the delivered
// frames: Ogg Opus, native FLAC, ALAC in CAF, and IVF for AV1 and VP9. Each takes
// what it needs from the pin's format block (the WAVEFORMATEX or VIDEOINFOHEADER2
// with the configuration record behind it).
#pragma once

#include "host/StreamWriters.h"

#include <cerrno>
#include <cstring>

namespace host {

// The common part: bytes to a sink, counted, with the failure text.
class SinkWriter : public StreamWriter {
public:
    explicit SinkWriter(std::unique_ptr<ByteSink> sink) : sink_(std::move(sink)) {}
    bool restart() override
    {
        bytes_ = 0;
        if (!sink_->truncate()) {
            error_ = "cannot start the output again";
            return false;
        }
        return true;
    }

protected:
    bool put(const uint8_t* data, size_t length)
    {
        if (length && !sink_->append(data, length)) {
            error_ = std::string("write failed: ") + std::strerror(errno);
            return false;
        }
        bytes_ += length;
        return true;
    }
    bool put(const std::vector<uint8_t>& v) { return put(v.data(), v.size()); }
    bool close()
    {
        if (!sink_->close()) {
            error_ = std::string("cannot close the output: ") + std::strerror(errno);
            return false;
        }
        return true;
    }

    std::unique_ptr<ByteSink> sink_;
};

// Fields of the format blocks (little-endian, as Windows lays them out).
inline uint32_t FormatLe16(const std::vector<uint8_t>& b, size_t at)
{
    return at + 2 <= b.size() ? uint32_t(b[at] | (b[at + 1] << 8)) : 0;
}
inline uint32_t FormatLe32(const std::vector<uint8_t>& b, size_t at)
{
    return at + 4 <= b.size() ? uint32_t(b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (uint32_t(b[at + 3]) << 24)) : 0;
}
// The configuration bytes behind a WAVEFORMATEX (cbSize of them, within the block).
std::vector<uint8_t> WaveFormatExtra(const std::vector<uint8_t>& format);

// Subtitles from the cues of a UTF-8 subtitle pin: SubRip, WebVTT (the header the
// format block carries behind its SUBTITLEINFO when it is one), and TTML, whose
// documents (one a sample, their times on the track's time line) become one document:
// the first one with a body, holding the bodies of all of them, in order.
std::unique_ptr<StreamWriter> MakeSrtWriter(const StreamFormat& format, std::unique_ptr<ByteSink> sink);
std::unique_ptr<StreamWriter> MakeVttWriter(const StreamFormat& format, std::unique_ptr<ByteSink> sink);
std::unique_ptr<StreamWriter> MakeTtmlWriter(const StreamFormat& format, std::unique_ptr<ByteSink> sink);
// "HH:MM:SS,mmm" (SubRip, separator ',') or "HH:MM:SS.mmm" (WebVTT) of a time in
// 100-ns units, rounded to the millisecond; negative times are 0.
std::string CueTime(int64_t time100ns, char separator);
// The TTML document with the bodies of every one of docs put into the body of the
// first that has one, in order (the first unchanged when none has a body).
std::string MergeTtmlDocuments(const std::vector<std::string>& docs);

std::unique_ptr<StreamWriter> MakeOggOpusWriter(const StreamFormat& format, std::unique_ptr<ByteSink> sink);
std::unique_ptr<StreamWriter> MakeFlacWriter(const StreamFormat& format, std::unique_ptr<ByteSink> sink);
std::unique_ptr<StreamWriter> MakeCafWriter(const StreamFormat& format, std::unique_ptr<ByteSink> sink);
// The FOURCC of the IVF header is the format block's biCompression (AV01, VP90).
std::unique_ptr<StreamWriter> MakeIvfWriter(const StreamFormat& format, std::unique_ptr<ByteSink> sink);

} // namespace host
