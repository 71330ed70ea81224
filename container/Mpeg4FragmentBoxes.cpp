// The readers of trex, mfhd, tfhd, tfdt and trun.
#include "container/Mpeg4FragmentBoxes.h"

bool Mpeg4ReadTrex(CMpeg4BoxReader& r, Mpeg4Trex* p)
{
    BYTE bVersion = 0;
    DWORD dwFlags = 0;
    r.ReadFullHeader(&bVersion, &dwFlags);
    r.Read32(&p->dwTrackID, "track ID");
    r.Read32(&p->dwDescIndex, "sample description index");
    r.Read32(&p->dwDefaultDuration, "default duration");
    r.Read32(&p->dwDefaultSize, "default size");
    r.Read32(&p->dwDefaultFlags, "default flags");
    return !r.Failed();
}

bool Mpeg4ReadMfhd(CMpeg4BoxReader& r, Mpeg4Mfhd* p)
{
    BYTE bVersion = 0;
    DWORD dwFlags = 0;
    return r.ReadFullHeader(&bVersion, &dwFlags) && r.Read32(&p->dwSequence, "sequence number");
}

bool Mpeg4ReadTfhd(CMpeg4BoxReader& r, Mpeg4Tfhd* p)
{
    if (!r.ReadFullHeader(&p->bVersion, &p->dwFlags) || !r.Read32(&p->dwTrackID, "track ID"))
        return false;
    p->bHeader = true;
    // Each optional field in its order; the first one cut short ends the reading.
    const struct
    {
        DWORD dwFlag;
        const char* pWhat;
    } kFields[] = {{MPEG4_TFHD_BASE_DATA_OFFSET, "base data offset"},
                   {MPEG4_TFHD_DESCRIPTION_INDEX, "sample description index"},
                   {MPEG4_TFHD_DEFAULT_DURATION, "default sample duration"},
                   {MPEG4_TFHD_DEFAULT_SIZE, "default sample size"},
                   {MPEG4_TFHD_DEFAULT_FLAGS, "default sample flags"}};
    DWORD* const pValues[] = {nullptr, &p->dwDescIndex, &p->dwDefaultDuration, &p->dwDefaultSize,
                              &p->dwDefaultFlags};
    for (size_t k = 0; k < sizeof(kFields) / sizeof(kFields[0]); k++) {
        if (!(p->dwFlags & kFields[k].dwFlag))
            continue;
        if (!(pValues[k] ? r.Read32(pValues[k], kFields[k].pWhat) : r.Read64(&p->qwBaseDataOffset, kFields[k].pWhat)))
            return false;
        p->dwRead |= kFields[k].dwFlag;
    }
    return true;
}

bool Mpeg4ReadTfdt(CMpeg4BoxReader& r, Mpeg4Tfdt* p)
{
    DWORD dwFlags = 0;
    return r.ReadFullHeader(&p->bVersion, &dwFlags) &&
           r.ReadVersioned(p->bVersion, &p->qwDecodeTime, "base media decode time");
}

bool Mpeg4ReadTrun(CMpeg4BoxReader& r, Mpeg4Trun* p)
{
    if (!r.ReadFullHeader(&p->bVersion, &p->dwFlags) || !r.Read32(&p->dwCount, "sample count"))
        return false;
    p->bHeader = true;
    if (p->dwFlags & MPEG4_TRUN_DATA_OFFSET) {
        DWORD dw = 0;
        if (!r.Read32(&dw, "data offset"))
            return false;
        p->lDataOffset = (LONG)dw;
        p->dwRead |= MPEG4_TRUN_DATA_OFFSET;
    }
    if (p->dwFlags & MPEG4_TRUN_FIRST_FLAGS) {
        if (!r.Read32(&p->dwFirstFlags, "first sample flags"))
            return false;
        p->dwRead |= MPEG4_TRUN_FIRST_FLAGS;
    }
    p->cbRow = Mpeg4TrunRowBytes(p->dwFlags);
    p->pRows = r.Position();
    return true;
}
