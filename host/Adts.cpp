// The esds prefix before AAC samples and ADTS headers; every read is bounded by the
// block it is given.
#include "host/Adts.h"

namespace host {
namespace {

const uint32_t kRates[13] = {96000, 88200, 64000, 48000, 44100, 32000, 24000, 22050, 16000, 12000, 11025, 8000, 7350};

} // namespace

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
    // ADTS has room for configurations 0 to 7 only: 6.1, the second 7.1, 22.2 and 7.1
    // with heights (11 to 14) are left to the raw form.
    if (config.channelConfig > 7)
        return fail("channel configuration " + std::to_string(config.channelConfig) + " has no ADTS form (use --raw)");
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
