// ALAC in a Core Audio Format file: the audio description, the magic cookie that the
// splitter carries behind the WAVEFORMATEX, the packet table and the packets. The
// packet table comes before the data, so the packets are kept until the end.
#include "host/CodecWriters.h"

namespace host {

namespace {

class CafWriter : public SinkWriter {
public:
    CafWriter(const StreamFormat& format, std::unique_ptr<ByteSink> sink)
        : SinkWriter(std::move(sink)), cookie_(WaveFormatExtra(format.format))
    {
    }
    bool write(const uint8_t* data, size_t length) override
    {
        sizes_.push_back(length);
        data_.insert(data_.end(), data, data + length);
        return true;
    }
    bool finish() override
    {
        if (cookie_.size() < 24) {
            error_ = "no ALAC magic cookie in the media type";
            return false;
        }
        const uint32_t frameLength = Be32(cookie_.data());
        const uint32_t depth = cookie_[5];
        const uint32_t channels = cookie_[9];
        const uint32_t rate = Be32(cookie_.data() + 20);
        std::vector<uint8_t> out;
        auto tag = [&out](const char* t) { out.insert(out.end(), t, t + 4); };
        auto be = [&out](uint64_t v, int bytes) {
            for (int i = bytes - 1; i >= 0; i--)
                out.push_back(uint8_t(v >> (8 * i)));
        };
        tag("caff");
        be(1, 2); // version
        be(0, 2); // flags
        // Audio description: rate (float64), format, flags (the source bit depth), 0 bytes
        // per packet (variable), frames per packet, channels, 0 bits per channel.
        tag("desc");
        be(32, 8);
        double dRate = double(rate);
        uint64_t qwRate;
        std::memcpy(&qwRate, &dRate, 8);
        be(qwRate, 8);
        tag("alac");
        be(depth == 16 ? 1 : depth == 20 ? 2 : depth == 24 ? 3 : depth == 32 ? 4 : 0, 4);
        be(0, 4);
        be(frameLength, 4);
        be(channels, 4);
        be(0, 4);
        tag("kuki");
        be(24, 8);
        out.insert(out.end(), cookie_.begin(), cookie_.begin() + 24);
        // Packet table: sizes as variable-length integers, 7 bits a byte, most
        // significant first.
        std::vector<uint8_t> table;
        for (size_t s : sizes_) {
            uint8_t b[10];
            int n = 0;
            uint64_t v = s;
            do {
                b[n++] = uint8_t(v & 0x7F);
                v >>= 7;
            } while (v);
            for (int i = n - 1; i >= 0; i--)
                table.push_back(uint8_t(b[i] | (i ? 0x80 : 0)));
        }
        tag("pakt");
        be(24 + table.size(), 8);
        be(sizes_.size(), 8);
        be(uint64_t(sizes_.size()) * frameLength, 8); // valid frames: whole packets
        be(0, 4);                                     // priming frames
        be(0, 4);                                     // remainder frames
        out.insert(out.end(), table.begin(), table.end());
        tag("data");
        be(4 + data_.size(), 8);
        be(0, 4); // edit count
        return put(out) && put(data_) && close();
    }
    bool restart() override
    {
        sizes_.clear();
        data_.clear();
        return SinkWriter::restart();
    }

private:
    static uint32_t Be32(const uint8_t* p) { return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]; }

    std::vector<uint8_t> cookie_;
    std::vector<size_t> sizes_;
    std::vector<uint8_t> data_;
};

} // namespace

std::unique_ptr<StreamWriter> MakeCafWriter(const StreamFormat& format, std::unique_ptr<ByteSink> sink)
{
    return std::make_unique<CafWriter>(format, std::move(sink));
}

} // namespace host
