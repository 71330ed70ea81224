// The descriptor and audio configuration bit reader: never touches a byte outside
// its buffer; missing bits read as zeros and raise the overrun flag.
#include "container/Mpeg4BitStream.h"

CMpeg4BitStream::CMpeg4BitStream(const BYTE* pData, LONG cbLength)
    : lpData(pData), nLength(pData && cbLength > 0 ? cbLength : 0), nBytePos(0), nCachedBits(0),
      qwCache(0)
{
}

DWORD CMpeg4BitStream::GetBits(DWORD nBits, int* pOverrun)
{
    int overrun = 0;
    if (nBits > 32) {
        if (pOverrun)
            *pOverrun = 1;
        return 0;
    }
    while (nCachedBits < (LONG)nBits) {
        BYTE b = 0;
        if (nBytePos < nLength)
            b = lpData[nBytePos++];
        else
            overrun = 1;
        qwCache = (qwCache << 8) | b;
        nCachedBits += 8;
    }
    nCachedBits -= (LONG)nBits;
    DWORD value = (DWORD)((qwCache >> nCachedBits) & ((1ull << nBits) - 1));
    // Keep only the bits not yet returned so the next shift cannot lose any.
    qwCache &= (1ull << nCachedBits) - 1;
    if (pOverrun)
        *pOverrun = overrun;
    return value;
}
