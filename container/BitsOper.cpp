// The NAL unit bit reader. Bytes enter a 5-byte window one at a time; an 0x03 that
// follows two zero bytes of the payload is dropped as it enters, so every read sees
// the raw byte sequence payload. Past the payload the window fills with zeros.
#include "container/BitsOper.h"

namespace {

const LONG kWindow = 5;

void ShiftIn(BitsOperState* s, BYTE b)
{
    for (LONG i = 0; i < kWindow - 1; ++i)
        s->bWindow[i] = s->bWindow[i + 1];
    s->bWindow[kWindow - 1] = b;
}

// Makes at least nBytesNeeded bytes valid in the window (never more than it holds).
void LoadBits(BitsOperState* s, LONG nBytesNeeded)
{
    if (nBytesNeeded > kWindow)
        nBytesNeeded = kWindow; // GetBits splits wide reads, so this cannot happen
    while (s->nRemaining > 0 && s->nBuffered < nBytesNeeded) {
        BYTE prev1 = s->bWindow[kWindow - 2];
        BYTE prev2 = s->bWindow[kWindow - 1];
        BYTE b = *s->lpSource++;
        --s->nRemaining;
        ShiftIn(s, b);
        if (s->nGuard > 0)
            --s->nGuard;
        if (s->nGuard == 0 && prev1 == 0 && prev2 == 0 && b == 0x03) {
            // emulation_prevention_three_byte: the next payload byte takes its place
            b = 0;
            if (s->nRemaining > 0) {
                b = *s->lpSource++;
                --s->nRemaining;
            }
            s->bWindow[kWindow - 1] = b;
            s->nGuard = 2;
        }
        ++s->nBuffered;
    }
    while (s->nBuffered < nBytesNeeded) {
        ShiftIn(s, 0);
        ++s->nBuffered;
    }
    s->nIndex = kWindow - s->nBuffered;
}

void Advance(BitsOperState* s, DWORD nBits)
{
    s->nBitOffset += (LONG)nBits;
    while (s->nBitOffset >= 8) {
        --s->nBuffered;
        ++s->nIndex;
        s->nBitOffset -= 8;
    }
}

// A read of at most 32 bits: needs at most (32 + 7 + 7) / 8 = 5 window bytes.
DWORD ReadNarrow(BitsOperState* s, DWORD nBits)
{
    if (nBits == 0)
        return 0;
    LONG nBytesNeeded = (LONG)(nBits + 7 + (DWORD)s->nBitOffset) / 8;
    if (s->nBuffered < nBytesNeeded)
        LoadBits(s, nBytesNeeded);
    ULONGLONG acc = 0;
    for (LONG i = 0; i < nBytesNeeded; ++i)
        acc = (acc << 8) | s->bWindow[s->nIndex + i];
    DWORD shift = (DWORD)(nBytesNeeded * 8 - s->nBitOffset) - nBits;
    DWORD value = (DWORD)((acc >> shift) & ((1ull << nBits) - 1));
    Advance(s, nBits);
    return value;
}

} // namespace

void InitBits(BitsOperState* pState, const BYTE* pPayload, DWORD cbLength)
{
    pState->lpSource = pPayload;
    // A payload longer than the signed count can say is read only up to that count.
    pState->nRemaining = pPayload ? (LONG)(cbLength > 0x7FFFFFFFu ? 0x7FFFFFFFu : cbLength) : 0;
    for (LONG i = 0; i < kWindow; ++i)
        pState->bWindow[i] = 0;
    pState->nBuffered = 0;
    pState->nIndex = 0;
    pState->nBitOffset = 0;
    pState->nGuard = 3;
}

DWORD GetBit(BitsOperState* pState)
{
    if (pState->nBuffered == 0)
        LoadBits(pState, 1);
    DWORD bit = (pState->bWindow[pState->nIndex] >> (7 - pState->nBitOffset)) & 1;
    Advance(pState, 1);
    return bit;
}

DWORD GetBits(BitsOperState* pState, DWORD nBits)
{
    if (nBits <= 32)
        return ReadNarrow(pState, nBits);
    // Wide reads only skip (the 34-bit skip of the HEVC profile syntax); in 32-bit
    // steps the window is never asked for more than it holds.
    while (nBits > 0) {
        DWORD n = nBits > 32 ? 32 : nBits;
        ReadNarrow(pState, n);
        nBits -= n;
    }
    return 0;
}

DWORD GetUE(BitsOperState* pState)
{
    DWORD nZeros = 0;
    while (GetBit(pState) == 0) {
        if (++nZeros == 32)
            return 0xFFFFFFFFu;
    }
    if (nZeros == 0)
        return 0;
    return GetBits(pState, nZeros) - 1 + (1u << nZeros);
}

LONG GetSE(BitsOperState* pState)
{
    DWORD k = GetUE(pState);
    if (k == 0)
        return 0;
    LONGLONG magnitude = ((LONGLONG)k + 1) / 2;
    return (LONG)((k & 1) ? magnitude : -magnitude);
}
