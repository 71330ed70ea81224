// The NAL unit bit reader: reads H.264/H.265 payloads most significant bit first,
// dropping emulation prevention bytes on the way, and decodes Exp-Golomb codes.
#pragma once

#include "platform/com/ComBase.h"

// Reader state; a plain record so that parsers can keep it on the stack.
struct BitsOperState
{
    const BYTE* lpSource; // next payload byte to load; not owned
    LONG nRemaining;      // payload bytes not yet loaded
    BYTE bWindow[5];      // loaded bytes; the valid ones are the last nBuffered
    LONG nBuffered;       // valid bytes in the window (0 to 5)
    LONG nIndex;          // window index of the current byte (5 - nBuffered)
    LONG nBitOffset;      // bits already taken from the current byte (0 to 7)
    LONG nGuard;          // keeps the first and the reused bytes out of the 00 00 03 test
};

// Starts reading a payload of cbLength bytes. Past its end the reader delivers zero bits.
void InitBits(BitsOperState* pState, const BYTE* pPayload, DWORD cbLength);
// The next bit, 0 or 1.
DWORD GetBit(BitsOperState* pState);
// The next nBits bits, most significant first; exact for 1 to 32 at any bit offset.
// Wider reads only skip: any width is accepted and the answer is then 0.
DWORD GetBits(BitsOperState* pState, DWORD nBits);
// ue(v); 0xFFFFFFFF after 32 leading zero bits.
DWORD GetUE(BitsOperState* pState);
// se(v): 1, 2, 3, 4 -> 1, -1, 2, -2.
LONG GetSE(BitsOperState* pState);
