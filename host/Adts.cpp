// AudioSpecificConfig reading, esds descriptor walking and ADTS headers; every read is
// bounded by the block it is given.
#include "host/Adts.h"

namespace host {
namespace {

const uint32_t kRates[13] = {96000, 88200, 64000, 48000, 44100, 32000, 24000, 22050, 16000, 12000, 11025, 8000, 7350};

class BitReader {
public:
    BitReader(const uint8_t* data, size_t length) : data_(data), bits_(length * 8) {}
    bool read(int count, uint32_t* value)
    {
        if (size_t(count) > bits_ - pos_)
            return false;
        uint32_t v = 0;
        for (int i = 0; i < count; i++, pos_++)
            v = (v << 1) | ((data_[pos_ / 8] >> (7 - pos_ % 8)) & 1);
        *value = v;
        return true;
    }

private:
    const uint8_t* data_;
    size_t bits_;
    size_t pos_ = 0;
};

bool ReadObjectType(BitReader& bits, int* type)
{
    uint32_t v = 0;
    if (!bits.read(5, &v))
        return false;
    if (v == 31) {
        uint32_t ext = 0;
        if (!bits.read(6, &ext))
            return false;
        v = 32 + ext;
    }
    *type = int(v);
    return true;
}

bool ReadRate(BitReader& bits, int* index, uint32_t* rate)
{
    uint32_t v = 0;
    if (!bits.read(4, &v))
        return false;
    *index = int(v);
    if (v == 15)
        return bits.read(24, rate);
    *rate = v < 13 ? kRates[v] : 0;
    return true;
}

// Reads a descriptor header (tag, expandable length) at data[*pos]; the length is
// clipped by nothing: the caller checks it against what is left.
bool ReadDescriptor(const uint8_t* data, size_t length, size_t* pos, uint8_t* tag, size_t* size)
{
    if (*pos >= length)
        return false;
    *tag = data[(*pos)++];
    size_t value = 0;
    for (int i = 0; i < 4; i++) {
        if (*pos >= length)
            return false;
        uint8_t b = data[(*pos)++];
        value = (value << 7) | (b & 0x7F);
        if (!(b & 0x80))
            break;
    }
    *size = value;
    return value <= length - *pos;
}

} // namespace

bool ParseAudioConfig(const uint8_t* data, size_t length, AudioConfig* config)
{
    if (!data || !config)
        return false;
    BitReader bits(data, length);
    AudioConfig c;
    uint32_t channels = 0;
    if (!ReadObjectType(bits, &c.objectType) || !ReadRate(bits, &c.samplingIndex, &c.samplingRate) ||
        !bits.read(4, &channels))
        return false;
    c.channelConfig = int(channels);
    c.coreObjectType = c.objectType;
    if (c.objectType == 5 || c.objectType == 29) {
        int extIndex = 0;
        uint32_t extRate = 0;
        if (!ReadRate(bits, &extIndex, &extRate) || !ReadObjectType(bits, &c.coreObjectType))
            return false;
    }
    *config = c;
    return true;
}

bool FindEsdsAudioConfig(const uint8_t* esds, size_t length, bool withHeader, std::vector<uint8_t>* config)
{
    if (!esds || !config)
        return false;
    size_t pos = withHeader ? 8 : 0;
    pos += 4; // version and flags
    if (pos > length)
        return false;
    uint8_t tag = 0;
    size_t size = 0;
    if (!ReadDescriptor(esds, length, &pos, &tag, &size) || tag != 0x03)
        return false;
    size_t end = pos + size;
    if (end - pos < 3)
        return false;
    uint8_t flags = esds[pos + 2];
    pos += 3;
    if (flags & 0x80)
        pos += 2;
    if (flags & 0x40) {
        if (pos >= end)
            return false;
        pos += 1 + esds[pos];
    }
    if (flags & 0x20)
        pos += 2;
    if (pos > end)
        return false;
    if (!ReadDescriptor(esds, end, &pos, &tag, &size) || tag != 0x04 || size < 13)
        return false;
    size_t decoderEnd = pos + size;
    pos += 13;
    if (!ReadDescriptor(esds, decoderEnd, &pos, &tag, &size) || tag != 0x05)
        return false;
    config->assign(esds + pos, esds + pos + size);
    return true;
}

size_t EsdsPrefixLength(const uint8_t* data, size_t length)
{
    if (!data || length < 8 || data[4] != 'e' || data[5] != 's' || data[6] != 'd' || data[7] != 's')
        return 0;
    size_t size = (size_t(data[0]) << 24) | (size_t(data[1]) << 16) | (size_t(data[2]) << 8) | data[3];
    return size >= 8 && size <= length ? size : 0;
}

bool MakeAdtsHeader(const AudioConfig& config, size_t payloadLength, std::array<uint8_t, 7>* header,
                    std::string* reason)
{
    auto fail = [reason](const std::string& text) {
        if (reason)
            *reason = text;
        return false;
    };
    int type = config.coreObjectType;
    if (type < 1 || type > 4)
        return fail("audio object type " + std::to_string(config.objectType) + " has no ADTS profile");
    int index = config.samplingIndex;
    if (index == 15 || index >= 13) {
        // An explicit rate: ADTS only has the table, take the nearest entry.
        if (config.samplingRate == 0)
            return fail("no sampling rate");
        index = 0;
        for (int i = 1; i < 13; i++) {
            int64_t best = int64_t(kRates[index]) - config.samplingRate;
            int64_t here = int64_t(kRates[i]) - config.samplingRate;
            if ((here < 0 ? -here : here) < (best < 0 ? -best : best))
                index = i;
        }
    }
    if (config.channelConfig > 7)
        return fail("channel configuration " + std::to_string(config.channelConfig) + " has no ADTS form");
    size_t frameLength = payloadLength + 7;
    if (frameLength > 0x1FFF)
        return fail("frame of " + std::to_string(payloadLength) + " bytes is too long for ADTS");
    int profile = type - 1;
    int channels = config.channelConfig;
    auto& h = *header;
    h[0] = 0xFF;
    h[1] = 0xF1; // MPEG-4, layer 0, no CRC
    h[2] = uint8_t((profile << 6) | (index << 2) | ((channels >> 2) & 1));
    h[3] = uint8_t(((channels & 3) << 6) | ((frameLength >> 11) & 3));
    h[4] = uint8_t((frameLength >> 3) & 0xFF);
    h[5] = uint8_t(((frameLength & 7) << 5) | 0x1F);
    h[6] = 0xFC; // buffer fullness 0x7FF (variable rate), one raw data block
    return true;
}

} // namespace host
