// The configuration step of the codecs that keep their setup in one box of the sample
// entry: dac3, dec3, dOps, dfLa, the ALAC cookie, av1C and vpcC, each read through the
// box cursor into the rate, channels and bit depth the media types need.
#include "container/config/Mpeg4Config.h"

#include "container/Mpeg4BoxReader.h"
#include "container/Mpeg4CodecEntry.h"
#include "container/Mpeg4SampleEntries.h"

#include <cstring>

namespace {

// Most significant bit first over bytes the cursor has checked are there.
class CBitFields
{
public:
    CBitFields(const BYTE* p, size_t cb) : p(p), cbBits(cb * 8), dwPos(0) {}
    bool Has(size_t n) const { return dwPos + n <= cbBits; }
    DWORD Get(unsigned n)
    {
        DWORD v = 0;
        for (unsigned i = 0; i < n; i++, dwPos++)
            v = (v << 1) | (dwPos < cbBits ? (p[dwPos / 8] >> (7 - dwPos % 8)) & 1 : 0);
        return v;
    }

private:
    const BYTE* p;
    size_t cbBits;
    size_t dwPos;
};

const DWORD kAc3Rates[3] = {48000, 44100, 32000};
// Full-bandwidth channels by audio coding mode.
const DWORD kAc3Channels[8] = {2, 1, 2, 3, 3, 4, 4, 5};
// Channels that each chan_loc bit of a dependent substream adds, most significant first.
const DWORD kEac3LocationChannels[9] = {2, 2, 1, 1, 2, 2, 2, 1, 1};

int Refuse(TrackData* t, const char* pText)
{
    Mpeg4SetConfigError(t, "%s", pText);
    return 0;
}

} // namespace

int Mpeg4ReadDac3(TrackData* t, CMpeg4BoxReader* r)
{
    BYTE b[3];
    if (!r->ReadBytes(b, 3, "fields"))
        return 0;
    CBitFields bits(b, 3);
    DWORD dwFscod = bits.Get(2);
    bits.Get(5 + 3); // bsid, bsmod
    DWORD dwAcmod = bits.Get(3);
    DWORD dwLfe = bits.Get(1);
    if (dwFscod == 3)
        return Refuse(t, "dac3 atom: reserved sample rate code");
    t->dwConfigSampleRate = kAc3Rates[dwFscod];
    t->dwConfigChannels = kAc3Channels[dwAcmod] + dwLfe;
    return 0;
}

int Mpeg4ReadDec3(TrackData* t, CMpeg4BoxReader* r)
{
    const size_t cb = r->Left();
    BYTE b[64];
    if (cb < 5)
        return Refuse(t, "dec3 atom is too short for its fields");
    size_t cbRead = cb < sizeof(b) ? cb : sizeof(b);
    r->ReadBytes(b, cbRead, "fields");
    CBitFields bits(b, cbRead);
    bits.Get(13); // data_rate
    DWORD dwSubstreams = bits.Get(3) + 1;
    if (!bits.Has(dwSubstreams * 24))
        return Refuse(t, "dec3 atom holds fewer substreams than its count");
    // The first independent substream carries the program; its dependent substreams
    // add the channels their locations name.
    DWORD dwFscod = bits.Get(2);
    bits.Get(5 + 1 + 1 + 3); // bsid, reserved, asvc, bsmod
    DWORD dwAcmod = bits.Get(3);
    DWORD dwLfe = bits.Get(1);
    bits.Get(3);
    DWORD dwDependent = bits.Get(4);
    DWORD dwChannels = kAc3Channels[dwAcmod] + dwLfe;
    if (dwDependent) {
        DWORD dwLocations = bits.Get(9);
        for (int i = 0; i < 9; i++)
            if (dwLocations & (0x100u >> i))
                dwChannels += kEac3LocationChannels[i];
    }
    if (dwFscod == 3)
        return Refuse(t, "dec3 atom: reserved sample rate code");
    t->dwConfigSampleRate = kAc3Rates[dwFscod];
    t->dwConfigChannels = dwChannels;
    return 0;
}

int Mpeg4ReadDops(TrackData* t, CMpeg4BoxReader* r)
{
    BYTE bVersion = 0, bChannels = 0, bFamily = 0;
    WORD wPreSkip = 0, wGain = 0;
    DWORD dwInputRate = 0;
    r->Read8(&bVersion, "version");
    r->Read8(&bChannels, "channel count");
    r->Read16(&wPreSkip, "pre-skip");
    r->Read32(&dwInputRate, "input sample rate");
    r->Read16(&wGain, "output gain");
    r->Read8(&bFamily, "channel mapping family");
    if (r->Failed())
        return 0;
    if (bVersion != 0)
        return Refuse(t, "dOps atom: unknown version");
    if (bChannels == 0)
        return Refuse(t, "dOps atom: 0 channels");
    if (bFamily != 0) {
        BYTE bStreams = 0, bCoupled = 0;
        r->Read8(&bStreams, "stream count");
        r->Read8(&bCoupled, "coupled count");
        r->Skip(bChannels, "channel mapping");
        if (r->Failed())
            return 0;
        if (bStreams == 0 || bCoupled > bStreams)
            return Refuse(t, "dOps atom: impossible stream counts");
    } else if (bChannels > 2) {
        return Refuse(t, "dOps atom: more than 2 channels without a channel mapping");
    }
    // Opus always decodes at 48 kHz; the input rate is only what the source had.
    t->dwConfigSampleRate = 48000;
    t->dwConfigChannels = bChannels;
    return 0;
}

int Mpeg4ReadDfla(TrackData* t, CMpeg4BoxReader* r)
{
    BYTE bVersion = 0;
    DWORD dwFlags = 0;
    if (!r->ReadFullHeader(&bVersion, &dwFlags))
        return 0;
    if (bVersion != 0)
        return Refuse(t, "dfLa atom: unknown version");
    bool bFirst = true;
    bool bLast = false;
    while (!bLast) {
        DWORD dwHeader = 0;
        if (!r->Read32(&dwHeader, "metadata block header"))
            return 0;
        bLast = (dwHeader >> 31) != 0;
        DWORD dwKind = (dwHeader >> 24) & 0x7F;
        DWORD dwLength = dwHeader & 0xFFFFFF;
        if (dwLength > r->Left())
            return Refuse(t, "dfLa atom is too short for its metadata block");
        if (bFirst) {
            if (dwKind != 0 || dwLength < 34)
                return Refuse(t, "dfLa atom does not start with its stream information");
            BYTE info[34];
            r->ReadBytes(info, 34, "stream information");
            CBitFields bits(info, 34);
            bits.Get(16 + 16 + 24 + 24);
            DWORD dwRate = bits.Get(20);
            DWORD dwChannels = bits.Get(3) + 1;
            DWORD dwBits = bits.Get(5) + 1;
            if (dwRate == 0)
                return Refuse(t, "dfLa atom: a rate of 0");
            t->dwConfigSampleRate = dwRate;
            t->dwConfigChannels = dwChannels;
            t->dwConfigBits = dwBits;
            r->Skip(dwLength - 34, "stream information");
            bFirst = false;
        } else {
            r->Skip(dwLength, "metadata block");
        }
    }
    if (r->Failed())
        return 0;
    return 0;
}

int Mpeg4ReadAlacCookie(TrackData* t, CMpeg4BoxReader* r)
{
    BYTE bVersion = 0;
    DWORD dwFlags = 0, dwFrameLength = 0, dwMaxFrame = 0, dwAvgRate = 0, dwRate = 0;
    BYTE bCompatible = 0, bDepth = 0, bPb = 0, bMb = 0, bKb = 0, bChannels = 0;
    WORD wMaxRun = 0;
    r->ReadFullHeader(&bVersion, &dwFlags);
    r->Read32(&dwFrameLength, "frame length");
    r->Read8(&bCompatible, "compatible version");
    r->Read8(&bDepth, "bit depth");
    r->Read8(&bPb, "rice history mult");
    r->Read8(&bMb, "rice initial history");
    r->Read8(&bKb, "rice limit");
    r->Read8(&bChannels, "channel count");
    r->Read16(&wMaxRun, "max run");
    r->Read32(&dwMaxFrame, "max frame bytes");
    r->Read32(&dwAvgRate, "average bit rate");
    r->Read32(&dwRate, "sample rate");
    if (r->Failed())
        return 0;
    if (bChannels == 0)
        return Refuse(t, "alac atom: 0 channels");
    if (dwRate == 0)
        return Refuse(t, "alac atom: a rate of 0");
    if (dwFrameLength == 0 || (bDepth != 16 && bDepth != 20 && bDepth != 24 && bDepth != 32))
        return Refuse(t, "alac atom: impossible frame length or bit depth");
    t->dwConfigSampleRate = dwRate;
    t->dwConfigChannels = bChannels;
    t->dwConfigBits = bDepth;
    return 0;
}

int Mpeg4ReadAv1c(TrackData* t, CMpeg4BoxReader* r)
{
    BYTE b[4];
    if (!r->ReadBytes(b, 4, "fields"))
        return 0;
    if (b[0] != 0x81)
        return Refuse(t, "av1C atom: unknown marker or version");
    t->dwConfigBits = (b[2] & 0x40) ? ((b[2] & 0x20) ? 12 : 10) : 8;
    return 0;
}

int Mpeg4ReadVpcc(TrackData* t, CMpeg4BoxReader* r)
{
    BYTE bVersion = 0, bProfile = 0, bLevel = 0, bDepth = 0;
    DWORD dwFlags = 0;
    WORD wInitSize = 0;
    r->ReadFullHeader(&bVersion, &dwFlags);
    r->Read8(&bProfile, "profile");
    r->Read8(&bLevel, "level");
    r->Read8(&bDepth, "bit depth");
    r->Skip(3, "colour fields");
    r->Read16(&wInitSize, "initialization data size");
    r->Skip(wInitSize, "initialization data");
    if (r->Failed())
        return 0;
    if (bVersion != 1)
        return Refuse(t, "vpcC atom: unknown version");
    t->dwConfigBits = bDepth >> 4;
    return 0;
}

HRESULT Mpeg4OneBoxStep(CMpeg4Track* /*pParser*/, TrackData* t, const Mpeg4SampleEntryRow* pRow, Mpeg4Status* /*pStatus*/)
{
    if (!pRow || !pRow->pfnReadConfig || t->szConfigError[0])
        return 0;
    if (!t->lpEntryConfig)
        return Refuse(t, "no configuration box");
    const bool bVisual = Mpeg4FindCodecTraits(pRow->dwCodecId)->dwKind == MPEG4_STREAM_VIDEO;
    if (bVisual && (t->dwWidth == 0 || t->dwHeight == 0))
        return Refuse(t, "sample entry with no picture size");
    if (!bVisual && t->dwTimeScale == 0)
        return Refuse(t, "track with a time scale of 0");
    Mpeg4Status text;
    CMpeg4BoxReader r(t->lpEntryConfig, t->dwEntryConfigSize, pRow->pConfigBox, &text);
    pRow->pfnReadConfig(t, &r);
    if (text[0])
        Mpeg4SetConfigError(t, "%s", text.Text());
    if (t->szConfigError[0])
        t->dwObjectType = 0;
    else
        Mpeg4MarkConfigured(t, pRow->dwCodecId);
    return 0;
}
