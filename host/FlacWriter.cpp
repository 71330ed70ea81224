// Native FLAC: the fLaC marker, the metadata blocks the splitter carries behind the
// WAVEFORMATEX (those of the dfLa box), then the frames as delivered.
#include "host/CodecWriters.h"

namespace host {

std::vector<uint8_t> WaveFormatExtra(const std::vector<uint8_t>& format)
{
    if (format.size() < 18)
        return {};
    size_t cb = FormatLe16(format, 16);
    if (cb > format.size() - 18)
        cb = format.size() - 18;
    return std::vector<uint8_t>(format.begin() + 18, format.begin() + 18 + cb);
}

namespace {

class FlacWriter : public SinkWriter {
public:
    FlacWriter(const StreamFormat& format, std::unique_ptr<ByteSink> sink)
        : SinkWriter(std::move(sink)), blocks_(WaveFormatExtra(format.format))
    {
    }
    bool write(const uint8_t* data, size_t length) override { return header() && put(data, length); }
    bool finish() override { return header() && close(); }
    bool restart() override
    {
        headerDone_ = false;
        return SinkWriter::restart();
    }

private:
    bool header()
    {
        if (headerDone_)
            return true;
        headerDone_ = true;
        if (blocks_.size() < 4 + 34) {
            error_ = "no FLAC stream information in the media type";
            return false;
        }
        static const uint8_t kMarker[4] = {'f', 'L', 'a', 'C'};
        return put(kMarker, 4) && put(blocks_);
    }

    std::vector<uint8_t> blocks_;
    bool headerDone_ = false;
};

} // namespace

std::unique_ptr<StreamWriter> MakeFlacWriter(const StreamFormat& format, std::unique_ptr<ByteSink> sink)
{
    return std::make_unique<FlacWriter>(format, std::move(sink));
}

} // namespace host
