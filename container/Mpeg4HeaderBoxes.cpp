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
