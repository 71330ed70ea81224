// Ogg Opus: the OpusHead packet made from the dOps box that the splitter carries
// behind the WAVEFORMATEX (its pre-skip included), an OpusTags packet, then every
// delivered packet with the granule position of the samples decoded up to its end.
// Pages are made by libogg.
#include "host/CodecWriters.h"

#include <ogg/ogg.h>

namespace host {

namespace {

// Samples at 48 kHz of one Opus packet, from its table of contents (RFC 6716 3.1);
// 0 for a packet that cannot be one.
uint32_t OpusPacketSamples(const uint8_t* p, size_t length)
{
    if (length == 0)
        return 0;
    static const uint32_t kSilk[4] = {480, 960, 1920, 2880};
    static const uint32_t kCelt[4] = {120, 240, 480, 960};
    uint32_t config = p[0] >> 3;
    uint32_t frame;
    if (config < 12)
        frame = kSilk[config & 3];
    else if (config < 16)
        frame = (config & 1) ? 960 : 480;
    else
        frame = kCelt[config & 3];
    uint32_t frames;
    switch (p[0] & 3) {
    case 0: frames = 1; break;
    case 1: case 2: frames = 2; break;
    default:
        if (length < 2)
            return 0;
        frames = p[1] & 0x3F;
        break;
    }
    return frame * frames;
}

class OggOpusWriter : public SinkWriter {
public:
    OggOpusWriter(const StreamFormat& format, std::unique_ptr<ByteSink> sink)
        : SinkWriter(std::move(sink)), dops_(WaveFormatExtra(format.format))
    {
        std::memset(&stream_, 0, sizeof stream_);
    }
    ~OggOpusWriter() override
    {
        if (open_)
            ogg_stream_clear(&stream_);
    }
    bool write(const uint8_t* data, size_t length) override
    {
        if (!headers())
            return false;
        if (havePending_ && !submit(false))
            return false;
        // Held back one packet, so that the last one can end the stream.
        pending_.assign(data, data + length);
        havePending_ = true;
        return true;
    }
    bool finish() override
    {
        if (!headers())
            return false;
        if (havePending_) {
            if (!submit(true))
                return false;
        } else if (!endEmpty()) {
            return false;
        }
        return close();
    }
    bool restart() override
    {
        if (open_)
            ogg_stream_clear(&stream_);
        open_ = false;
        havePending_ = false;
        granule_ = 0;
        packetNo_ = 0;
        return SinkWriter::restart();
    }

private:
    bool headers()
    {
        if (open_)
            return true;
        // dOps: version, channels, pre-skip, input rate, gain, family [, streams, coupled, mapping].
        if (dops_.size() < 11 || dops_[1] == 0) {
            error_ = "no Opus configuration in the media type";
            return false;
        }
        size_t mapping = dops_[10] != 0 ? 2u + dops_[1] : 0;
        if (dops_.size() < 11 + mapping) {
            error_ = "the Opus channel mapping is cut short";
            return false;
        }
        if (ogg_stream_init(&stream_, 0x4F707573) != 0) {
            error_ = "cannot start the Ogg stream";
            return false;
        }
        open_ = true;
        std::vector<uint8_t> head = {'O', 'p', 'u', 's', 'H', 'e', 'a', 'd', 1, dops_[1]};
        head.push_back(dops_[3]); // pre-skip, little-endian
        head.push_back(dops_[2]);
        head.push_back(dops_[7]); // input rate
        head.push_back(dops_[6]);
        head.push_back(dops_[5]);
        head.push_back(dops_[4]);
        head.push_back(dops_[9]); // output gain
        head.push_back(dops_[8]);
        head.push_back(dops_[10]);
        head.insert(head.end(), dops_.begin() + 11, dops_.begin() + 11 + mapping);
        static const char kVendor[] = "mp4split";
        std::vector<uint8_t> tags = {'O', 'p', 'u', 's', 'T', 'a', 'g', 's', uint8_t(sizeof kVendor - 1), 0, 0, 0};
        tags.insert(tags.end(), kVendor, kVendor + sizeof kVendor - 1);
        tags.insert(tags.end(), {0, 0, 0, 0});
        // Each header packet ends a page of its own.
        return packet(head.data(), head.size(), 0, true, false) && flush() &&
               packet(tags.data(), tags.size(), 0, false, false) && flush();
    }
    bool submit(bool last)
    {
        granule_ += OpusPacketSamples(pending_.data(), pending_.size());
        havePending_ = false;
        if (!packet(pending_.data(), pending_.size(), granule_, false, last))
            return false;
        return last ? flush() : pages();
    }
    // A stream with no audio packet still ends properly.
    bool endEmpty()
    {
        ogg_packet op;
        std::memset(&op, 0, sizeof op);
        op.e_o_s = 1;
        op.granulepos = 0;
        op.packetno = packetNo_++;
        return ogg_stream_packetin(&stream_, &op) == 0 && flush();
    }
    bool packet(const uint8_t* data, size_t length, int64_t granule, bool first, bool last)
    {
        ogg_packet op;
        std::memset(&op, 0, sizeof op);
        op.packet = const_cast<unsigned char*>(data);
        op.bytes = long(length);
        op.b_o_s = first ? 1 : 0;
        op.e_o_s = last ? 1 : 0;
        op.granulepos = granule;
        op.packetno = packetNo_++;
        if (ogg_stream_packetin(&stream_, &op) != 0) {
            error_ = "cannot add the packet to the Ogg stream";
            return false;
        }
        return true;
    }
    bool pages()
    {
        ogg_page page;
        while (ogg_stream_pageout(&stream_, &page) != 0)
            if (!put(page.header, size_t(page.header_len)) || !put(page.body, size_t(page.body_len)))
                return false;
        return true;
    }
    bool flush()
    {
        ogg_page page;
        while (ogg_stream_flush(&stream_, &page) != 0)
            if (!put(page.header, size_t(page.header_len)) || !put(page.body, size_t(page.body_len)))
                return false;
        return true;
    }

    std::vector<uint8_t> dops_;
    ogg_stream_state stream_;
    bool open_ = false;
    std::vector<uint8_t> pending_;
    bool havePending_ = false;
    int64_t granule_ = 0;
    int64_t packetNo_ = 0;
};

} // namespace

std::unique_ptr<StreamWriter> MakeOggOpusWriter(const StreamFormat& format, std::unique_ptr<ByteSink> sink)
{
    return std::make_unique<OggOpusWriter>(format, std::move(sink));
}

} // namespace host
