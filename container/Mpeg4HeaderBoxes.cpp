#include "container/Mpeg4HeaderBoxes.h"

#include <cstring>

bool Mpeg4ReadFtyp(CMpeg4BoxReader& r, Mpeg4Ftyp* pFtyp)
{
    memset(pFtyp, 0, sizeof(*pFtyp));
    if (!r.ReadFourCC(&pFtyp->dwMajorBrand, "major brand") || !r.Read32(&pFtyp->dwMinorVersion, "minor version"))
        return false;
    pFtyp->bReached = MPEG4_READ_MAIN;
    while (r.Left() >= 4 && pFtyp->dwBrandCount < MPEG4_MAX_BRANDS &&
           r.ReadFourCC(&pFtyp->Brands[pFtyp->dwBrandCount], "brand"))
        pFtyp->dwBrandCount++;
    pFtyp->bReached = MPEG4_READ_ALL;
    return true;
}

namespace {

// The version and flags, the two times, the time scale and the duration that open
// mvhd and mdhd.
bool ReadMediaTimes(CMpeg4BoxReader& r, Mpeg4MediaHeader* p, BYTE bUpTo)
{
    memset(p, 0, sizeof(*p));
    if (!r.ReadFullHeader(&p->bVersion, &p->dwFlags))
        return false;
    p->bReached = MPEG4_READ_VERSION;
    if (bUpTo < MPEG4_READ_TIME_SCALE)
        return true;
    if (!r.ReadVersioned(p->bVersion, &p->qwCreationTime, "creation time") ||
        !r.ReadVersioned(p->bVersion, &p->qwModificationTime, "modification time") ||
        !r.Read32(&p->dwTimeScale, "time scale"))
        return false;
    p->bReached = MPEG4_READ_TIME_SCALE;
    if (bUpTo < MPEG4_READ_MAIN)
        return true;
    if (!r.ReadVersioned(p->bVersion, &p->qwDuration, "duration"))
        return false;
    p->bReached = MPEG4_READ_MAIN;
    return true;
}

} // namespace

bool Mpeg4ReadMvhd(CMpeg4BoxReader& r, Mpeg4MediaHeader* pMvhd, BYTE bUpTo)
{
    if (!ReadMediaTimes(r, pMvhd, bUpTo))
        return false;
    if (bUpTo < MPEG4_READ_ALL)
        return true;
    DWORD dwRate = 0;
    WORD wVolume = 0;
    // rate, volume, 10 reserved bytes, the matrix (36) and 24 pre-defined bytes.
    if (!r.Read32(&dwRate, "rate") || !r.Read16(&wVolume, "volume") || !r.Skip(70, "matrix") ||
        !r.Read32(&pMvhd->dwNextTrackID, "next track ID"))
        return false;
    pMvhd->bReached = MPEG4_READ_ALL;
    return true;
}

bool Mpeg4ReadMdhd(CMpeg4BoxReader& r, Mpeg4MediaHeader* pMdhd, BYTE bUpTo)
{
    if (!ReadMediaTimes(r, pMdhd, bUpTo))
        return false;
    if (bUpTo < MPEG4_READ_ALL)
        return true;
    if (!r.Read16(&pMdhd->wLanguage, "language"))
        return false;
    pMdhd->bReached = MPEG4_READ_ALL;
    return true;
}

bool Mpeg4ReadTkhd(CMpeg4BoxReader& r, Mpeg4Tkhd* pTkhd, BYTE bUpTo)
{
    memset(pTkhd, 0, sizeof(*pTkhd));
    if (!r.ReadFullHeader(&pTkhd->bVersion, &pTkhd->dwFlags))
        return false;
    pTkhd->bReached = MPEG4_READ_VERSION;
    if (bUpTo < MPEG4_READ_MAIN)
        return true;
    DWORD dwReserved = 0;
    if (!r.ReadVersioned(pTkhd->bVersion, &pTkhd->qwCreationTime, "creation time") ||
        !r.ReadVersioned(pTkhd->bVersion, &pTkhd->qwModificationTime, "modification time") ||
        !r.Read32(&pTkhd->dwTrackID, "track ID") || !r.Read32(&dwReserved, "reserved") ||
        !r.ReadVersioned(pTkhd->bVersion, &pTkhd->qwDuration, "duration"))
        return false;
    pTkhd->bReached = MPEG4_READ_MAIN;
    if (bUpTo < MPEG4_READ_ALL)
        return true;
    // 8 reserved, layer, alternate group, volume, reserved, then the matrix.
    if (!r.Skip(16, "matrix") || !r.Read32s(pTkhd->Matrix, 9, "matrix") || !r.Read32(&pTkhd->dwWidth, "width") ||
        !r.Read32(&pTkhd->dwHeight, "height"))
        return false;
    pTkhd->bReached = MPEG4_READ_ALL;
    return true;
}

bool Mpeg4IsIdentityMatrix(const DWORD* m)
{
    return m[0] == 0x10000 && m[1] == 0 && m[3] == 0 && m[4] == 0x10000;
}

bool Mpeg4ReadHdlr(CMpeg4BoxReader& r, Mpeg4Hdlr* pHdlr, BYTE bUpTo)
{
    memset(pHdlr, 0, sizeof(*pHdlr));
    BYTE bVersion = 0;
    DWORD dwFlags = 0;
    if (!r.ReadFullHeader(&bVersion, &dwFlags))
        return false;
    pHdlr->bReached = MPEG4_READ_VERSION;
    if (bUpTo < MPEG4_READ_MAIN)
        return true;
    if (!r.Read32(&pHdlr->dwPredefined, "pre-defined") || !r.ReadFourCC(&pHdlr->dwHandlerType, "handler type"))
        return false;
    pHdlr->bReached = MPEG4_READ_MAIN;
    if (bUpTo < MPEG4_READ_ALL)
        return true;
    if (!r.Skip(12, "reserved"))
        return false;
    // A zero-terminated text; a QuickTime name starts with its length byte instead.
    const BYTE* p = r.Position();
    size_t n = 0;
    while (n < r.Left() && p[n])
        n++;
    if (pHdlr->dwPredefined != 0 && n > 0 && p[0] == n - 1) {
        p++;
        n--;
    }
    pHdlr->pName = p;
    pHdlr->cbName = n;
    pHdlr->bReached = MPEG4_READ_ALL;
    return true;
}

bool Mpeg4ReadMehd(CMpeg4BoxReader& r, Mpeg4Mehd* pMehd)
{
    memset(pMehd, 0, sizeof(*pMehd));
    DWORD dwFlags = 0;
    if (!r.ReadFullHeader(&pMehd->bVersion, &dwFlags))
        return false;
    pMehd->bReached = MPEG4_READ_VERSION;
    if (!r.ReadVersioned(pMehd->bVersion, &pMehd->qwFragmentDuration, "fragment duration"))
        return false;
    pMehd->bReached = MPEG4_READ_MAIN;
    return true;
}

bool Mpeg4ReadVisualEntry(CMpeg4BoxReader& r, Mpeg4VisualEntry* pEntry, BYTE bUpTo)
{
    memset(pEntry, 0, sizeof(*pEntry));
    if (!r.Skip(6, "reserved") || !r.Read16(&pEntry->wDataReferenceIndex, "data reference index") ||
        !r.Skip(16, "pre-defined") || !r.Read16(&pEntry->wWidth, "width") || !r.Read16(&pEntry->wHeight, "height"))
        return false;
    pEntry->bReached = MPEG4_READ_MAIN;
    if (bUpTo < MPEG4_READ_ALL)
        return true;
    // resolutions, reserved, frame count, then the 32-byte counted compressor name
    BYTE name[32];
    if (!r.Skip(14, "resolution") || !r.ReadBytes(name, sizeof(name), "compressor name"))
        return false;
    pEntry->cbCompressorName = name[0] < 32 ? name[0] : 31;
    memcpy(pEntry->CompressorName, name + 1, pEntry->cbCompressorName);
    pEntry->bReached = MPEG4_READ_ALL;
    return true;
}

bool Mpeg4ReadAudioEntry(CMpeg4BoxReader& r, Mpeg4AudioEntry* p, BYTE bUpTo)
{
    memset(p, 0, sizeof(*p));
    if (!r.Skip(6, "reserved") || !r.Read16(&p->wDataReferenceIndex, "data reference index") ||
        !r.Read16(&p->wVersion, "version") || !r.Skip(6, "revision and vendor") ||
        !r.Read16(&p->wChannels, "channel count") || !r.Read16(&p->wSampleSize, "sample size") ||
        !r.Skip(4, "compression and packet size") || !r.Read32(&p->dwSampleRate, "sample rate"))
        return false;
    p->bReached = MPEG4_READ_MAIN;
    if (bUpTo < MPEG4_READ_ALL)
        return true;
    if (p->wVersion == MPEG4_SOUND_VERSION_PACKETS) {
        if (!r.Read32(&p->dwSamplesPerPacket, "samples per packet") || !r.Read32(&p->dwBytesPerPacket, "bytes per packet") ||
            !r.Read32(&p->dwBytesPerFrame, "bytes per frame") || !r.Read32(&p->dwBytesPerSample, "bytes per sample"))
            return false;
    } else if (p->wVersion == MPEG4_SOUND_VERSION_WIDE) {
        DWORD dwReserved = 0;
        if (!r.Read32(&p->dwStructSize, "structure size") || !r.Read64(&p->qwSampleRate, "version 2 sample rate") ||
            !r.Read32(&p->dwChannelCount, "version 2 channel count") || !r.Read32(&dwReserved, "reserved field") ||
            !r.Read32(&p->dwBitsPerChannel, "bits per channel") || !r.Read32(&p->dwFormatFlags, "format flags") ||
            !r.Read32(&p->dwPacketBytes, "bytes per packet") || !r.Read32(&p->dwPacketFrames, "frames per packet"))
            return false;
    }
    p->bReached = MPEG4_READ_ALL;
    return true;
}

bool Mpeg4ReadAvcConfigHeader(CMpeg4BoxReader& r, Mpeg4AvcConfigHeader* p)
{
    memset(p, 0, sizeof(*p));
    BYTE bLength = 0;
    if (!r.Read8(&p->bVersion, "configuration version") || !r.Read8(&p->bProfile, "profile") ||
        !r.Read8(&p->bCompatibility, "profile compatibility") || !r.Read8(&p->bLevel, "level"))
        return false;
    p->bReached = MPEG4_READ_MAIN;
    if (!r.Read8(&bLength, "length size"))
        return false;
    p->bNalLengthSize = (BYTE)((bLength & 3) + 1);
    p->bReached = MPEG4_READ_ALL;
    return true;
}

bool Mpeg4ReadHevcConfigHeader(CMpeg4BoxReader& r, Mpeg4HevcConfigHeader* p)
{
    memset(p, 0, sizeof(*p));
    BYTE bProfile = 0, bLength = 0;
    if (!r.Read8(&p->bVersion, "configuration version") || !r.Read8(&bProfile, "profile") ||
        !r.Skip(10, "profile compatibility and constraints") || !r.Read8(&p->bLevel, "level"))
        return false;
    p->bProfileSpace = (BYTE)(bProfile >> 6);
    p->bTier = (BYTE)((bProfile >> 5) & 1);
    p->bProfile = (BYTE)(bProfile & 0x1F);
    p->bReached = MPEG4_READ_MAIN;
    if (!r.Skip(8, "segmentation, parallelism, formats and frame rate") || !r.Read8(&bLength, "length size"))
        return false;
    p->bNalLengthSize = (BYTE)((bLength & 3) + 1);
    p->bReached = MPEG4_READ_ALL;
    return true;
}

bool Mpeg4ReadTableHeader(CMpeg4BoxReader& r, Mpeg4TableHeader* p)
{
    memset(p, 0, sizeof(*p));
    if (!r.ReadFullHeader(&p->bVersion, &p->dwFlags))
        return false;
    p->bReached = MPEG4_READ_VERSION;
    if (!r.Read32(&p->dwEntryCount, "entry count"))
        return false;
    p->bReached = MPEG4_READ_MAIN;
    return true;
}

bool Mpeg4ReadSampleSizeHeader(CMpeg4BoxReader& r, bool bCompact, Mpeg4SampleSizeHeader* p)
{
    memset(p, 0, sizeof(*p));
    DWORD dwFlags = 0, dwSize = 0;
    if (!r.ReadFullHeader(&p->bVersion, &dwFlags))
        return false;
    p->bReached = MPEG4_READ_VERSION;
    if (!r.Read32(&dwSize, bCompact ? "field size" : "sample size"))
        return false;
    if (bCompact)
        p->dwFieldSize = dwSize & 0xFF;
    else
        p->dwSampleSize = dwSize;
    if (!r.Read32(&p->dwSampleCount, "sample count"))
        return false;
    p->bReached = MPEG4_READ_MAIN;
    return true;
}
