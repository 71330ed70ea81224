// A plain most-significant-bit-first reader over a byte buffer, used for the MPEG-4
// systems descriptors and the audio configuration.
#pragma once

#include "platform/com/ComBase.h"

class CMpeg4BitStream
{
public:
    CMpeg4BitStream(const BYTE* pData, LONG cbLength);
    virtual ~CMpeg4BitStream() {}

    // The next nBits bits (1 to 32). *pOverrun (may be null) becomes 1 when more
    // than 32 bits are asked for (nothing is consumed, 0 is answered) or when the
    // read ran past the buffer (the missing bits read as zeros), else 0.
    DWORD GetBits(DWORD nBits, int* pOverrun = nullptr);

private:
    const BYTE* lpData;   // not owned
    LONG nLength;
    LONG nBytePos;        // next byte to load
    LONG nCachedBits;     // loaded bits not yet returned
    ULONGLONG qwCache;    // loaded bits, the oldest at the most significant end
};
