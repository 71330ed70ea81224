// The sample tables of a track (stsz, stts, stsc, stco/co64, stss, ctts) and the
// lookups that place a sample in its chunk and in the file.
#include "container/Mpeg4SampleWalk.h"
#include "container/Mpeg4SampleEntries.h"
#include "container/Mpeg4CodecEntry.h"

#include "container/Mpeg4BoxReader.h"
#include "container/Mpeg4HeaderBoxes.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <map>
#include <string>
#include <vector>

namespace {

// Most samples one track may hold: their size and time tables alone take 8 bytes each.
const DWORD kMaxSamples = 0x3FFFFFFF;

// Media times are held below this (no real track comes near it at any time scale), so
// that a time plus a signed 32-bit composition offset is a valid signed 64-bit value.
const ULONGLONG kMaxTime = 1ULL << 62;

ULONGLONG MulSat(ULONGLONG a, ULONGLONG b)
{
    if (a && b > ~0ULL / a)
        return ~0ULL;
    return a * b;
}

// True when dwCount entries of cbEntry bytes follow the cbHeader bytes of the box,
// inside the box and inside the file.
bool TableFits(const AtomNode* pNode, LONGLONG llFileLength, DWORD cbHeader, DWORD dwCount,
               DWORD cbEntry)
{
    ULONGLONG qwBytes = Mpeg4BoxBytesInFile(pNode, llFileLength);
    const ULONGLONG qwHeader = (ULONGLONG)cbHeader + Mpeg4HeaderExtra(pNode);
    if (qwBytes < qwHeader)
        return false;
    return (ULONGLONG)dwCount * cbEntry <= qwBytes - qwHeader;
}

// TableFits for the entries that follow the 16-byte header of a full box with a count.
bool EntriesFit(const AtomNode* pNode, LONGLONG llFileLength, DWORD dwCount, DWORD cbEntry,
                const char* pName, Mpeg4Status* pStatus)
{
    if (TableFits(pNode, llFileLength, 16, dwCount, cbEntry))
        return true;
    Mpeg4SetError(pStatus, MPEG4_ERROR_TRUNCATED, "%s atom holds fewer entries than its count %u", pName, dwCount);
    return false;
}

} // namespace

// ---------------------------------------------------------------------------
// The sample-to-chunk mapping

ULONGLONG CMpeg4SampleWalk::EntryEnd() const
{
    if (dwEntry + 1 >= pTrack->dwStscCount)
        return ~0ULL;
    DWORD dwNextFirst = pTrack->lpdwFirstChunk[dwEntry + 1];
    ULONGLONG qwNext = dwNextFirst ? dwNextFirst - 1 : 0;
    return qwNext > qwEntryStart ? qwNext : qwEntryStart;
}

bool CMpeg4SampleWalk::Seek(DWORD dwTarget)
{
    // Locals only in the loop: the members would alias the tables it reads.
    const DWORD dwCount = pTrack->dwStscCount;
    const DWORD* pPerChunk = pTrack->lpdwSamplesPerChunk;
    const DWORD* pFirstChunk = pTrack->lpdwFirstChunk;
    ULONGLONG qwLeft = dwTarget;
    ULONGLONG qwStart = 0;
    for (DWORD k = 0; k < dwCount; k++) {
        const ULONGLONG qwPerChunk = pPerChunk[k];
        ULONGLONG qwEnd = ~0ULL;
        if (k + 1 < dwCount) {
            DWORD dwNextFirst = pFirstChunk[k + 1];
            ULONGLONG qwNext = dwNextFirst ? dwNextFirst - 1 : 0;
            qwEnd = qwNext > qwStart ? qwNext : qwStart;
            ULONGLONG qwSamples = MulSat(qwEnd - qwStart, qwPerChunk);
            if (qwLeft >= qwSamples) {
                qwLeft -= qwSamples;
                qwStart = qwEnd;
                continue;
            }
        } else if (!qwPerChunk) {
            return false;
        }
        dwSample = dwTarget;
        dwEntry = k;
        qwEntryStart = qwStart;
        qwEntryEnd = qwEnd;
        qwChunk = qwStart + qwLeft / qwPerChunk;
        dwInChunk = (DWORD)(qwLeft % qwPerChunk);
        qwPosition = 0;
        if (InTable()) {
            qwPosition = Mpeg4ChunkOffset(pTrack, qwChunk) + Mpeg4SampleBytes(pTrack, dwTarget - dwInChunk, dwInChunk);
        }
        return true;
    }
    return false;
}

// Moves forward over entries that hold no sample at the current chunk.
bool CMpeg4SampleWalk::Settle()
{
    while (!pTrack->lpdwSamplesPerChunk[dwEntry] || qwChunk >= qwEntryEnd) {
        if (dwEntry + 1 >= pTrack->dwStscCount)
            return false;
        qwEntryStart = qwEntryEnd;
        dwEntry++;
        qwEntryEnd = EntryEnd();
        qwChunk = qwEntryStart;
    }
    const ULONGLONG c = qwChunk;
    if (c < pTrack->dwChunkCount)
        qwPosition = pTrack->dwUse64BitOffsets ? pTrack->lpqwChunkOffset[c] : pTrack->lpdwChunkOffset[c];
    else
        qwPosition = 0;
    return true;
}

DWORD Mpeg4SamplesBeforeChunk(const TrackData* pTrack, ULONGLONG c)
{
    ULONGLONG qwTotal = 0;
    ULONGLONG qwStart = 0;
    for (DWORD k = 0; k < pTrack->dwStscCount; k++) {
        ULONGLONG qwPerChunk = pTrack->lpdwSamplesPerChunk[k];
        if (k + 1 < pTrack->dwStscCount) {
            DWORD dwNextFirst = pTrack->lpdwFirstChunk[k + 1];
            ULONGLONG qwNext = dwNextFirst ? dwNextFirst - 1 : 0;
            ULONGLONG qwChunks = qwNext > qwStart ? qwNext - qwStart : 0;
            if (c < qwStart + qwChunks) {
                qwTotal += MulSat(c - qwStart, qwPerChunk);
                break;
            }
            qwTotal += MulSat(qwChunks, qwPerChunk);
            qwStart += qwChunks;
        } else if (c >= qwStart) {
            qwTotal += MulSat(c - qwStart, qwPerChunk);
        }
        if (qwTotal >= 0xFFFFFFFFULL)
            break;
    }
    return qwTotal < 0xFFFFFFFFULL ? (DWORD)qwTotal : 0xFFFFFFFF;
}

namespace {

// The samples per chunk of the entry that holds 0-based chunk c, by the entry ranges
// Mpeg4SamplesBeforeChunk and the walk's Seek use.
DWORD SamplesInChunk(const TrackData* pTrack, ULONGLONG c)
{
    ULONGLONG qwStart = 0;
    for (DWORD k = 0; k < pTrack->dwStscCount; k++) {
        if (k + 1 == pTrack->dwStscCount)
            return c >= qwStart ? pTrack->lpdwSamplesPerChunk[k] : 0;
        DWORD dwNextFirst = pTrack->lpdwFirstChunk[k + 1];
        ULONGLONG qwNext = dwNextFirst ? dwNextFirst - 1 : 0;
        ULONGLONG qwChunks = qwNext > qwStart ? qwNext - qwStart : 0;
        if (c < qwStart + qwChunks)
            return pTrack->lpdwSamplesPerChunk[k];
        qwStart += qwChunks;
    }
    return 0;
}

} // namespace

// ---------------------------------------------------------------------------
// Lookups on the cursor

HRESULT CMpeg4Track::SeekSample(const TrackData* pTrack, CMpeg4SampleWalk* pCursor, DWORD dwSample)
{
    if (!pTrack || !pCursor || pCursor->Track() != pTrack || dwSample >= pTrack->dwSampleCount)
        return E_FAIL;
    if (!pCursor->Seek(dwSample))
        return E_FAIL;
    // The position is only taken from a chunk that exists.
    return pCursor->InTable() ? S_OK : E_FAIL;
}

HRESULT CMpeg4Track::GetSampleNumber(const TrackData* pTrack, const CMpeg4SampleWalk* pCursor, DWORD* pdwNumber)
{
    if (!pTrack || !pCursor || pCursor->Track() != pTrack)
        return E_FAIL;
    ULONGLONG qwTotal = (ULONGLONG)Mpeg4SamplesBeforeChunk(pTrack, pCursor->qwChunk) + pCursor->dwInChunk;
    DWORD dwNumber = qwTotal < 0xFFFFFFFFULL ? (DWORD)qwTotal : 0xFFFFFFFF;
    if (pdwNumber)
        *pdwNumber = dwNumber;
    return dwNumber < pTrack->dwSampleCount ? S_OK : E_FAIL;
}

HRESULT CMpeg4Track::NextSample(const TrackData* pTrack, CMpeg4SampleWalk* pCursor, ULONGLONG* pqwPosition,
                                DWORD* pdwSize)
{
    DWORD n = 0;
    if (pTrack && pCursor && pCursor->Track() == pTrack && pCursor->InTable() &&
        SUCCEEDED(GetSampleNumber(pTrack, pCursor, &n))) {
        const DWORD cb = Mpeg4SampleSize(pTrack, n);
        if (pqwPosition)
            *pqwPosition = pCursor->qwPosition;
        if (pdwSize)
            *pdwSize = cb;
        // The next sample of the same chunk lies right behind this one: one step, where
        // placing it from scratch would sum the chunk's earlier sizes again (a walk
        // over a chunk of many PCM frames would grow with their square).
        if (n + 1 < pTrack->dwSampleCount && pCursor->dwInChunk + 1 < SamplesInChunk(pTrack, pCursor->qwChunk)) {
            pCursor->dwSample = n + 1;
            pCursor->dwInChunk++;
            pCursor->qwPosition += cb;
            return S_OK;
        }
        return SeekSample(pTrack, pCursor, n + 1);
    }
    if (pdwSize)
        *pdwSize = 0;
    return E_FAIL;
}

// ---------------------------------------------------------------------------
// One parse function per sample table box

namespace {

// What the table parse functions share: the stbl children, the record and the room
// that the tables get for fragments still to come.
struct TableContext
{
    CMpeg4Track* pParser;
    AtomNode* pFirst;
    TrackData* t;
    Mpeg4Status* pStatus;
    DWORD dwCapacity;   // entries of the size table (fragments' room included)
    bool bFragmented;   // the tables are sized beyond the moov samples
};

// The header of a full box with an entry count (16 bytes): the count, and the entries
// checked against the bytes that the box really has in the file.
HRESULT ReadCountedHeader(TableContext& c, AtomNode* pBox, const char* pName, DWORD cbEntry, DWORD* pdwCount)
{
    BYTE header[16];
    CMpeg4BoxReader body;
    if (FAILED(c.pParser->ReadAtomBody(pBox, header, 16, 16, pName, c.pStatus, &body)))
        return E_FAIL;
    Mpeg4TableHeader h;
    if (!Mpeg4ReadTableHeader(body, &h))
        return E_FAIL;
    *pdwCount = h.dwEntryCount;
    return EntriesFit(pBox, c.pParser->qwFileLength, *pdwCount, cbEntry, pName, c.pStatus) ? S_OK : E_FAIL;
}

HRESULT AllocFailed(const char* pName, Mpeg4Status* pStatus)
{
    Mpeg4SetError(pStatus, MPEG4_ERROR_OUT_OF_MEMORY, "failed to allocate %s", pName);
    return E_FAIL;
}

// The room the tables get in a movie with mvex/mehd: the sample rate of the moov
// samples times the fragment duration plus 5 seconds, bounded by what the file can
// describe (a trun row takes at least 4 bytes).
DWORD FragmentCapacity(const TrackData* t, DWORD dwCount, LONGLONG llFileLength)
{
    DWORD dwCapacity = dwCount;
    if (!t->dwMovieTimeScale)
        return dwCapacity;
    double dScale = (double)t->dwTimeScale;
    double dEstimate =
        (double)dwCount / ((double)t->qwMediaDuration / dScale) * ((double)t->qwDuration / dScale + 5.0);
    double dLimit = (double)dwCount + (double)llFileLength / 4.0;
    if (dLimit > kMaxSamples)
        dLimit = kMaxSamples;
    if (!std::isfinite(dEstimate) || dEstimate < 0)
        dEstimate = 0;
    if (dEstimate > dLimit)
        dEstimate = dLimit;
    if ((DWORD)dEstimate > dwCapacity)
        dwCapacity = (DWORD)dEstimate;
    return dwCapacity;
}

// stsz (a common size or one 32-bit size per sample) or stz2 (4-, 8- or 16-bit sizes).
HRESULT ParseSampleSizes(TableContext& c)
{
    TrackData* t = c.t;
    const LONGLONG llFileLength = c.pParser->qwFileLength;
    AtomNode* pStsz = CMpeg4Atom::FindAtom(c.pFirst, Mpeg4FourCC("stsz"));
    AtomNode* pStz2 = pStsz ? nullptr : CMpeg4Atom::FindAtom(c.pFirst, Mpeg4FourCC("stz2"));
    if (!pStsz && !pStz2) {
        Mpeg4SetError(c.pStatus, MPEG4_ERROR_INVALID_DATA, "could not find stsz atom");
        return E_FAIL;
    }
    AtomNode* pBox = pStsz ? pStsz : pStz2;
    const char* pName = pStsz ? "stsz" : "stz2";
    BYTE header[20];
    CMpeg4BoxReader body;
    if (FAILED(c.pParser->ReadAtomBody(pBox, header, 20, 20, pName, c.pStatus, &body)))
        return E_FAIL;
    Mpeg4SampleSizeHeader h;
    if (!Mpeg4ReadSampleSizeHeader(body, !pStsz, &h))
        return E_FAIL;
    const DWORD dwStoredSize = h.dwSampleSize, dwFieldBits = pStsz ? 32 : h.dwFieldSize, dwCount = h.dwSampleCount;
    if (!pStsz && dwFieldBits != 4 && dwFieldBits != 8 && dwFieldBits != 16) {
        body.Refuse("field size is not 4, 8 or 16");
        return E_FAIL;
    }
    DWORD dwCommonSize = dwStoredSize;
    // PCM samples are frames. 16-bit stereo twos/sowt (and an entry whose layout is
    // refused) keep the old rule of at least 4 bytes; every other layout takes its
    // frame size, whatever the size box says.
    if (Mpeg4IsPcmTrack(t)) {
        if (Mpeg4IsLegacyPcm(t) || t->dwPcmBytesPerFrame == 0) {
            if (pStsz && dwCommonSize < 4)
                dwCommonSize = 4;
        } else {
            dwCommonSize = t->dwPcmBytesPerFrame;
        }
    }
    // The samples must be there: a table in the box, or at most one sample of the
    // common size per byte of the file. Their data itself is not asked for, so that a
    // download cut short in its media data still plays the samples it holds.
    const ULONGLONG qwTableBytes = ((ULONGLONG)dwCount * dwFieldBits + 7) / 8;
    const ULONGLONG qwInBox = Mpeg4BoxBytesInFile(pBox, llFileLength);
    bool bFits = dwStoredSize ? dwCount <= (ULONGLONG)llFileLength : qwInBox >= 20 && qwTableBytes <= qwInBox - 20;
    if (!bFits || dwCount > kMaxSamples) {
        Mpeg4SetError(c.pStatus, MPEG4_ERROR_TRUNCATED, "%s atom holds fewer samples than its count %u", pName, dwCount);
        return E_FAIL;
    }
    t->dwSampleCount = dwCount;
    c.dwCapacity = FragmentCapacity(t, dwCount, llFileLength);
    c.bFragmented = c.dwCapacity != dwCount;
    t->dwSampleCapacity = c.dwCapacity;

    // PCM of one frame size keeps that size alone: a table of it would cost 4 bytes a
    // frame. (Fragments that follow bring a table back, GrowSampleTables.)
    if (dwCommonSize && Mpeg4IsPcmTrack(t) && !c.bFragmented) {
        t->dwCommonSampleSize = dwCommonSize;
        return S_OK;
    }
    t->lpdwSampleSize = Mpeg4AllocTable<DWORD>(c.dwCapacity);
    if (!t->lpdwSampleSize)
        return AllocFailed(pName, c.pStatus);
    DWORD* pSizes = t->lpdwSampleSize;
    const LONGLONG llTable = Mpeg4BoxBytePos(pBox, 20);
    if (dwCommonSize) {
        for (DWORD i = 0; i < dwCount; i++)
            pSizes[i] = dwCommonSize;
        return S_OK;
    }
    if (dwFieldBits == 32)
        return Mpeg4ReadEntries(c.pParser, llTable, dwCount, 4, pName, c.pStatus,
                                [&](CMpeg4BoxReader& r, DWORD dwFirst, DWORD n) {
                                    r.Read32s(pSizes + dwFirst, n, "sample sizes");
                                });
    if (dwFieldBits == 16)
        return Mpeg4ReadEntries(c.pParser, llTable, dwCount, 2, pName, c.pStatus,
                                [&](CMpeg4BoxReader& r, DWORD dwFirst, DWORD n) {
                                    for (DWORD i = 0; i < n; i++) {
                                        WORD w = 0;
                                        r.Read16(&w, "sample size");
                                        pSizes[dwFirst + i] = w;
                                    }
                                });
    // 8 bits a size, or 4 (two sizes a byte, the first in the high half).
    const DWORD dwPerByte = dwFieldBits == 4 ? 2 : 1;
    const DWORD dwBytes = (DWORD)qwTableBytes;
    return Mpeg4ReadEntries(c.pParser, llTable, dwBytes, 1, pName, c.pStatus,
                            [&](CMpeg4BoxReader& r, DWORD dwFirst, DWORD n) {
                                for (DWORD i = 0; i < n; i++) {
                                    BYTE b = 0;
                                    r.Read8(&b, "sample size");
                                    ULONGLONG s = (ULONGLONG)(dwFirst + i) * dwPerByte;
                                    if (dwPerByte == 1) {
                                        pSizes[s] = b;
                                    } else {
                                        pSizes[s] = b >> 4;
                                        if (s + 1 < dwCount)
                                            pSizes[s + 1] = b & 0x0F;
                                    }
                                }
                            });
}

// stts: the time table, entry 0 being 0 and each entry the end of the sample before.
HRESULT ParseStts(TableContext& c)
{
    TrackData* t = c.t;
    AtomNode* pStts = CMpeg4Atom::FindRequiredAtom(c.pFirst, "stts", c.pStatus);
    BYTE header[16];
    CMpeg4BoxReader body;
    // A box of 12 to 15 bytes has no count: it reads as 0, and the table check below
    // refuses the box.
    if (!pStts || FAILED(c.pParser->ReadAtomBody(pStts, header, 12, 16, "stts", c.pStatus, &body)))
        return E_FAIL;
    BYTE bVersion = 0;
    DWORD dwFlags = 0, dwEntries = 0;
    body.ReadFullHeader(&bVersion, &dwFlags);
    if (body.Left() >= 4)
        body.Read32(&dwEntries, "entry count");
    if (FAILED(body.Result()) ||
        !EntriesFit(pStts, c.pParser->qwFileLength, dwEntries, 8, "stts", c.pStatus))
        return E_FAIL;
    // PCM whose frames all last the same keeps that duration alone: a table of 64-bit
    // times would cost 8 bytes a frame. (Fragments that follow bring a table back.)
    if (Mpeg4IsPcmTrack(t) && !c.bFragmented && dwEntries == 1 && !CMpeg4Atom::FindAtom(c.pFirst, Mpeg4FourCC("ctts"))) {
        DWORD dwSamples = 0, dwDelta = 0;
        HRESULT hrEntry = Mpeg4ReadEntries(c.pParser, Mpeg4BoxBytePos(pStts, 16), 1, 8, "stts", c.pStatus,
                                           [&](CMpeg4BoxReader& r, DWORD, DWORD) {
                                               r.Read32(&dwSamples, "sample count");
                                               r.Read32(&dwDelta, "sample delta");
                                           });
        if (FAILED(hrEntry))
            return E_FAIL;
        if (dwSamples == t->dwSampleCount && (ULONGLONG)dwSamples * dwDelta <= kMaxTime) {
            t->dwUniformTimes = 1;
            t->dwDefaultDuration = dwDelta;
            t->dwTimeCount = dwSamples;
            t->qwDecodeEnd = (ULONGLONG)dwSamples * dwDelta;
            return S_OK;
        }
    }
    t->lpqwSampleTime = Mpeg4AllocTable<ULONGLONG>((ULONGLONG)c.dwCapacity + 1);
    if (!t->lpqwSampleTime)
        return AllocFailed("stts", c.pStatus);
    const DWORD dwCapacity = c.dwCapacity;
    ULONGLONG* pTimes = t->lpqwSampleTime;
    ULONGLONG qwTime = 0;
    ULONGLONG qwTotal = 0;
    HRESULT hr = Mpeg4ReadEntries(
        c.pParser, Mpeg4BoxBytePos(pStts, 16), dwEntries, 8, "stts", c.pStatus,
        [&](CMpeg4BoxReader& r, DWORD dwFirst, DWORD n) {
            for (DWORD e = 0; e < n; e++) {
                DWORD dwSamples = 0, dwDelta = 0;
                r.Read32(&dwSamples, "sample count");
                r.Read32(&dwDelta, "sample delta");
                if (dwFirst + e == 0)
                    t->dwDefaultDuration = dwDelta;
                // Only the entries that fit the table are stored; the time still
                // advances over the rest.
                ULONGLONG qwRoom = qwTotal < dwCapacity ? dwCapacity - qwTotal : 0;
                DWORD dwStored = (ULONGLONG)dwSamples < qwRoom ? dwSamples : (DWORD)qwRoom;
                ULONGLONG* pNext = pTimes + qwTotal + 1;
                for (DWORD j = 0; j < dwStored; j++) {
                    qwTime += dwDelta;
                    if (qwTime > kMaxTime)
                        qwTime = kMaxTime;
                    pNext[j] = qwTime;
                }
                const ULONGLONG qwRest = (ULONGLONG)(dwSamples - dwStored) * dwDelta;
                qwTime = qwRest > kMaxTime - qwTime ? kMaxTime : qwTime + qwRest;
                qwTotal += dwSamples;
            }
        });
    if (FAILED(hr))
        return E_FAIL;
    if (!dwEntries)
        t->dwDefaultDuration = 0;
    // The count never runs past the stored table, so that its end entry exists.
    t->dwTimeCount = qwTotal < dwCapacity ? (DWORD)qwTotal : dwCapacity;
    t->qwDecodeEnd = pTimes[t->dwTimeCount];
    return S_OK;
}

// stsc: the sample-to-chunk runs as the file gives them.
HRESULT ParseStsc(TableContext& c)
{
    TrackData* t = c.t;
    AtomNode* pStsc = CMpeg4Atom::FindRequiredAtom(c.pFirst, "stsc", c.pStatus);
    DWORD dwEntries = 0;
    if (!pStsc || FAILED(ReadCountedHeader(c, pStsc, "stsc", 12, &dwEntries)))
        return E_FAIL;
    t->lpdwFirstChunk = Mpeg4AllocTable<DWORD>(dwEntries);
    t->lpdwSamplesPerChunk = Mpeg4AllocTable<DWORD>(dwEntries);
    t->lpdwSampleDescIndex = Mpeg4AllocTable<DWORD>(dwEntries);
    if (!t->lpdwFirstChunk || !t->lpdwSamplesPerChunk || !t->lpdwSampleDescIndex)
        return AllocFailed("stsc", c.pStatus);
    DWORD dwSmallest = 0;
    HRESULT hr = Mpeg4ReadEntries(c.pParser, Mpeg4BoxBytePos(pStsc, 16), dwEntries, 12, "stsc", c.pStatus,
                                  [&](CMpeg4BoxReader& r, DWORD dwFirst, DWORD n) {
                                      for (DWORD i = dwFirst; i < dwFirst + n; i++) {
                                          r.Read32(&t->lpdwFirstChunk[i], "first chunk");
                                          r.Read32(&t->lpdwSamplesPerChunk[i], "samples per chunk");
                                          r.Read32(&t->lpdwSampleDescIndex[i], "sample description index");
                                          if (i == 0 || t->lpdwSamplesPerChunk[i] < dwSmallest)
                                              dwSmallest = t->lpdwSamplesPerChunk[i];
                                      }
                                  });
    if (FAILED(hr))
        return E_FAIL;
    DWORD dwStscCapacity = dwEntries;
    if (c.bFragmented) {
        // Room for a run per chunk of the fragments to come; an entry of 0 samples per
        // chunk cannot size anything: count one.
        ULONGLONG qwEstimate = c.dwCapacity / (dwSmallest ? dwSmallest : 1) + 5ULL;
        if (qwEstimate > dwStscCapacity)
            dwStscCapacity = (DWORD)(qwEstimate < kMaxSamples ? qwEstimate : kMaxSamples);
        if (dwStscCapacity != dwEntries &&
            (FAILED(Mpeg4ResizeTable(&t->lpdwFirstChunk, dwEntries, dwStscCapacity)) ||
             FAILED(Mpeg4ResizeTable(&t->lpdwSamplesPerChunk, dwEntries, dwStscCapacity)) ||
             FAILED(Mpeg4ResizeTable(&t->lpdwSampleDescIndex, dwEntries, dwStscCapacity))))
            return AllocFailed("stsc", c.pStatus);
    }
    t->dwStscCount = dwEntries;
    t->dwStscCapacity = dwStscCapacity;
    return S_OK;
}

// stco (32-bit) or co64 (64-bit) chunk offsets.
HRESULT ParseChunkOffsets(TableContext& c)
{
    TrackData* t = c.t;
    AtomNode* pStco = CMpeg4Atom::FindAtom(c.pFirst, Mpeg4FourCC("stco"));
    AtomNode* pCo64 = pStco ? nullptr : CMpeg4Atom::FindAtom(c.pFirst, Mpeg4FourCC("co64"));
    if (!pStco && !pCo64) {
        Mpeg4SetError(c.pStatus, MPEG4_ERROR_INVALID_DATA, "could not find co64 atom");
        return E_FAIL;
    }
    AtomNode* pBox = pStco ? pStco : pCo64;
    const char* pName = pStco ? "stco" : "co64";
    const DWORD cbEntry = pStco ? 4 : 8;
    DWORD dwChunks = 0;
    if (FAILED(ReadCountedHeader(c, pBox, pName, cbEntry, &dwChunks)))
        return E_FAIL;
    DWORD dwChunkCapacity = dwChunks;
    if (c.bFragmented && t->dwStscCapacity > dwChunkCapacity)
        dwChunkCapacity = t->dwStscCapacity;
    const LONGLONG llTable = Mpeg4BoxBytePos(pBox, 16);
    HRESULT hr;
    if (pStco) {
        DWORD* pOffsets = t->lpdwChunkOffset = Mpeg4AllocTable<DWORD>(dwChunkCapacity);
        if (!pOffsets)
            return AllocFailed(pName, c.pStatus);
        hr = Mpeg4ReadEntries(c.pParser, llTable, dwChunks, 4, pName, c.pStatus,
                              [&](CMpeg4BoxReader& r, DWORD dwFirst, DWORD n) {
                                  r.Read32s(pOffsets + dwFirst, n, "chunk offsets");
                              });
    } else {
        ULONGLONG* pOffsets = t->lpqwChunkOffset = Mpeg4AllocTable<ULONGLONG>(dwChunkCapacity);
        if (!pOffsets)
            return AllocFailed(pName, c.pStatus);
        hr = Mpeg4ReadEntries(c.pParser, llTable, dwChunks, 8, pName, c.pStatus,
                              [&](CMpeg4BoxReader& r, DWORD dwFirst, DWORD n) {
                                  r.Read64s(pOffsets + dwFirst, n, "chunk offsets");
                              });
    }
    if (FAILED(hr))
        return E_FAIL;
    t->dwUse64BitOffsets = pStco ? 0 : 1;
    t->dwChunkCount = dwChunks;
    t->dwChunkCapacity = dwChunkCapacity;
    return S_OK;
}

// "sample 3" or "samples 3 to 9", 1-based, for the loss reports.
void SampleSpan(char* pText, size_t cb, DWORD dwFirst, DWORD dwLast)
{
    if (dwFirst == dwLast)
        snprintf(pText, cb, "sample %u", dwFirst);
    else
        snprintf(pText, cb, "samples %u to %u", dwFirst, dwLast);
}

// Why the bytes of a sample cannot be its data.
enum class Unreadable { No, PastEnd, InMoov };

// Only the samples whose bytes can be read are kept. A sample the tables cannot place
// (a run past the chunk table, an entry of 0 samples per chunk) ends the track; a
// sample whose bytes lie past the end of the file or inside the moov box is dropped
// and the samples after it stay: trailing ones shorten the track (a download cut
// short plays what it holds), the others are kept as dropped ranges that delivery
// passes over. Every loss is reported once per run of samples.
HRESULT KeepPlacedSamples(TableContext& c)
{
    TrackData* t = c.t;
    CMpeg4Track* pParser = c.pParser;
    const DWORD dwTrack = pParser->TrackIndex(t);
    const ULONGLONG qwFileEnd = (ULONGLONG)pParser->qwFileLength;
    ULONGLONG qwMoovBegin = 0, qwMoovEnd = 0;
    if (const AtomNode* pMoov = CMpeg4Atom::FindAtom(pParser->pTopAtom, Mpeg4FourCC("moov"))) {
        qwMoovBegin = (ULONGLONG)pMoov->qwOffset;
        qwMoovEnd = qwMoovBegin + Mpeg4BoxBytesInFile(pMoov, pParser->qwFileLength);
    }
    std::vector<DWORD> ranges;  // [first, end) pairs of dropped samples
    DWORD dwPlaced = 0, dwPlayable = 0;
    // The run of unreadable samples being gathered for its report.
    Unreadable eRun = Unreadable::No;
    DWORD dwRunFirst = 0;
    ULONGLONG qwRunChunk = 0, qwRunPosition = 0;
    auto closeRun = [&](DWORD dwEnd) {
        if (eRun == Unreadable::No)
            return;
        ranges.push_back(dwRunFirst);
        ranges.push_back(dwEnd);
        const DWORD n = dwEnd - dwRunFirst;
        char szWhich[64];
        SampleSpan(szWhich, sizeof(szWhich), dwRunFirst + 1, dwEnd);
        char szWhy[96];
        if (eRun == Unreadable::PastEnd)
            snprintf(szWhy, sizeof(szWhy), "past the end of the file (%llu bytes)", (unsigned long long)qwFileEnd);
        else
            snprintf(szWhy, sizeof(szWhy), "inside the moov box");
        pParser->Warnings.Add(dwTrack, t->dwUse64BitOffsets ? "co64" : "stco", n,
                              "%s (chunk %llu, from byte %llu) %s %s: %u %s dropped", szWhich,
                              (unsigned long long)qwRunChunk + 1, (unsigned long long)qwRunPosition,
                              n == 1 ? "lies" : "lie", szWhy, n, n == 1 ? "sample" : "samples");
        eRun = Unreadable::No;
    };
    CMpeg4SampleWalk walk(t);
    for (bool bOn = walk.Start(); bOn; bOn = walk.Next()) {
        const ULONGLONG qwBegin = walk.qwPosition, qwSize = Mpeg4SampleSize(t, walk.dwSample);
        const ULONGLONG qwEnd = qwBegin + qwSize;
        Unreadable e = Unreadable::No;
        if (qwEnd < qwBegin || qwEnd > qwFileEnd)
            e = Unreadable::PastEnd;
        else if (qwSize && qwBegin < qwMoovEnd && qwEnd > qwMoovBegin)
            e = Unreadable::InMoov;
        dwPlaced = walk.dwSample + 1;
        if (e != eRun)
            closeRun(walk.dwSample);
        if (e == Unreadable::No) {
            dwPlayable = walk.dwSample + 1;
        } else if (eRun == Unreadable::No) {
            eRun = e;
            dwRunFirst = walk.dwSample;
            qwRunChunk = walk.qwChunk;
            qwRunPosition = qwBegin;
        }
    }
    // Trailing unreadable samples shorten the track instead.
    if (eRun != Unreadable::No) {
        if (eRun == Unreadable::PastEnd && dwRunFirst == dwPlayable && qwRunPosition <= qwFileEnd) {
            const DWORD n = dwPlaced - dwRunFirst;
            pParser->Warnings.Add(dwTrack, "mdat", n,
                                  "the file ends at byte %llu inside sample %u: %u %s missing (a partial file)",
                                  (unsigned long long)qwFileEnd, dwRunFirst + 1, n, n == 1 ? "sample is" : "samples are");
        } else {
            closeRun(dwPlaced);
        }
    }
    while (!ranges.empty() && ranges.back() > dwPlayable) {
        // A report made above for a run that turned out to be the tail stays; the
        // range itself is not needed past the last sample kept.
        ranges.pop_back();
        ranges.pop_back();
    }
    if (dwPlaced < t->dwSampleCount) {
        const DWORD n = t->dwSampleCount - dwPlaced;
        char szWhich[64];
        SampleSpan(szWhich, sizeof(szWhich), dwPlaced + 1, t->dwSampleCount);
        DWORD dwEmpty = ~0u;
        for (DWORD k = 0; k < t->dwStscCount && dwEmpty == ~0u; k++)
            if (!t->lpdwSamplesPerChunk[k])
                dwEmpty = k;
        if (!t->dwStscCount)
            pParser->Warnings.Add(dwTrack, "stsc", n, "has no entry: %s in no chunk, dropped", szWhich);
        else if (dwEmpty != ~0u)
            pParser->Warnings.Add(dwTrack, "stsc", n, "entry %u gives 0 samples per chunk: %s in no chunk, dropped",
                                  dwEmpty + 1, szWhich);
        else
            pParser->Warnings.Add(dwTrack, t->dwUse64BitOffsets ? "co64" : "stco", n,
                                  "holds %u chunks, too few for the sample-to-chunk runs: %s in no chunk, dropped",
                                  t->dwChunkCount, szWhich);
    } else {
        for (DWORD k = 0; k < t->dwStscCount; k++)
            if (!t->lpdwSamplesPerChunk[k] && (k + 1 >= t->dwStscCount || t->lpdwFirstChunk[k + 1] > t->lpdwFirstChunk[k])) {
                pParser->Warnings.Add(dwTrack, "stsc", 0, "entry %u gives 0 samples per chunk: its chunks are passed over",
                                      k + 1);
                break;
            }
    }
    t->dwSampleCount = dwPlayable;
    if (!ranges.empty()) {
        t->lpdwDroppedRange = Mpeg4AllocTable<DWORD>(ranges.size());
        if (!t->lpdwDroppedRange)
            return AllocFailed("the dropped samples", c.pStatus);
        memcpy(t->lpdwDroppedRange, ranges.data(), ranges.size() * sizeof(DWORD));
        t->dwDroppedRanges = (DWORD)(ranges.size() / 2);
    }
    return S_OK;
}

// stss: the key frames; without it every sample of a video track is one. The last key
// frame goes to the composition ordering.
HRESULT ParseStss(TableContext& c, DWORD* pdwLastKeyFrame)
{
    TrackData* t = c.t;
    const DWORD N = t->dwSampleCount;
    AtomNode* pStss = CMpeg4Atom::FindAtom(c.pFirst, Mpeg4FourCC("stss"));
    if (!pStss) {
        if (Mpeg4TrackStreamKind(t) != MPEG4_STREAM_VIDEO)
            return S_OK;
        t->lpdwKeyFrame = Mpeg4AllocTable<DWORD>(N);
        if (!t->lpdwKeyFrame)
            return AllocFailed("stss", c.pStatus);
        for (DWORD i = 0; i < N; i++)
            t->lpdwKeyFrame[i] = i + 1;
        t->dwKeyFrameCount = t->dwKeyFrameCapacity = N;
        return S_OK;
    }
    DWORD dwEntries = 0;
    if (FAILED(ReadCountedHeader(c, pStss, "stss", 4, &dwEntries)))
        return E_FAIL;
    if (!dwEntries)
        return S_OK;
    DWORD dwKeyCapacity = dwEntries;
    if (c.bFragmented && c.dwCapacity / 3 > dwKeyCapacity)
        dwKeyCapacity = c.dwCapacity / 3;
    DWORD* pKeys = t->lpdwKeyFrame = Mpeg4AllocTable<DWORD>(dwKeyCapacity);
    if (!pKeys)
        return AllocFailed("stss", c.pStatus);
    // Numbers that name no sample of the track are dropped, so that every entry can
    // index the sample tables.
    DWORD dwKept = 0;
    HRESULT hr = Mpeg4ReadEntries(c.pParser, Mpeg4BoxBytePos(pStss, 16), dwEntries, 4, "stss", c.pStatus,
                                  [&](CMpeg4BoxReader& r, DWORD, DWORD n) {
                                      // Read behind the entries kept so far (never
                                      // beyond the table: dwKept is at most the entries
                                      // before this piece), then compacted.
                                      DWORD* pPiece = pKeys + dwKept;
                                      if (!r.Read32s(pPiece, n, "sample numbers"))
                                          return;
                                      for (DWORD i = 0; i < n; i++)
                                          if (pPiece[i] >= 1 && pPiece[i] <= N)
                                              pKeys[dwKept++] = pPiece[i];
                                  });
    if (FAILED(hr))
        return E_FAIL;
    t->dwKeyFrameCount = dwKept;
    t->dwKeyFrameCapacity = dwKeyCapacity;
    *pdwLastKeyFrame = dwKept ? pKeys[dwKept - 1] : 0;
    if (!dwKept) {
        free(t->lpdwKeyFrame);
        t->lpdwKeyFrame = nullptr;
        t->dwKeyFrameCapacity = 0;
        return S_OK;
    }
    if (Mpeg4TrackStreamKind(t) == MPEG4_STREAM_VIDEO && Mpeg4TrackCodec(t)->bPictureCheck && FAILED(c.pParser->CheckPictures(t))) {
        Mpeg4SetError(c.pStatus, MPEG4_ERROR_IO, "failed to check the pictures of the stss key frames");
        return E_FAIL;
    }
    return S_OK;
}

// ctts: each sample's composition offset added to its time, then the time table put
// in presentation order. Offsets are signed (version 1 says so, and writers put
// negative ones in version 0 boxes too); when one would present a sample before the
// track's start, every time of the track moves later by the same amount.
HRESULT ParseCtts(TableContext& c, DWORD dwLastKeyFrame, DWORD dwFieldCoded, DWORD dwFrameRate)
{
    TrackData* t = c.t;
    const DWORD N = t->dwSampleCount;
    AtomNode* pCtts = CMpeg4Atom::FindAtom(c.pFirst, Mpeg4FourCC("ctts"));
    if (!pCtts)
        return S_OK;
    DWORD dwEntries = 0;
    if (FAILED(ReadCountedHeader(c, pCtts, "ctts", 8, &dwEntries)))
        return E_FAIL;
    ULONGLONG* pTimes = t->lpqwSampleTime;
    const ULONGLONG qwLastDuration = N && pTimes[N] > pTimes[N - 1] ? pTimes[N] - pTimes[N - 1] : 0;
    DWORD i = 0;
    LONGLONG llEarliest = 0;
    HRESULT hr = Mpeg4ReadEntries(c.pParser, Mpeg4BoxBytePos(pCtts, 16), dwEntries, 8, "ctts", c.pStatus,
                                  [&](CMpeg4BoxReader& r, DWORD, DWORD n) {
                                      for (DWORD e = 0; e < n; e++) {
                                          DWORD dwSamples = 0, dwOffset = 0;
                                          r.Read32(&dwSamples, "sample count");
                                          r.Read32(&dwOffset, "sample offset");
                                          const LONGLONG llOffset = (LONG)dwOffset;
                                          for (DWORD j = 0; j < dwSamples && i < N; j++, i++) {
                                              LONGLONG llTime = (LONGLONG)pTimes[i] + llOffset;
                                              if (llTime < llEarliest)
                                                  llEarliest = llTime;
                                              pTimes[i] = (ULONGLONG)llTime;
                                          }
                                      }
                                  });
    if (FAILED(hr))
        return E_FAIL;
    if (llEarliest < 0) {
        const ULONGLONG qwShift = (ULONGLONG)-llEarliest;
        const DWORD dwLast = t->dwTimeCount > N ? t->dwTimeCount : N;
        for (DWORD j = 0; j <= dwLast; j++)
            pTimes[j] += qwShift;
        t->qwCompositionShift = qwShift;
    }
    if (t->dwCodecId == MPEG4_CODEC_H264) {
        t->lpllCompositionTime = Mpeg4AllocTable<LONGLONG>(N);
        if (!t->lpllCompositionTime)
            return AllocFailed("ctts", c.pStatus);
        for (DWORD j = 0; j < N; j++)
            t->lpllCompositionTime[j] = (LONGLONG)pTimes[j];
    }
    c.pParser->OrderCompositionTimes(t, dwLastKeyFrame, dwFieldCoded, dwFrameRate, qwLastDuration);
    return S_OK;
}

} // namespace

HRESULT CMpeg4Track::ParseSampleTables(AtomNode* pStbl, TrackData* t, DWORD dwFrameRate,
                                       DWORD dwFieldCoded, Mpeg4Status* pStatus)
{
    TableContext c = {this, pStbl->pFirstChild, t, pStatus, 0, false};
    DWORD dwLastKeyFrame = 0;
    if (FAILED(ParseSampleSizes(c)) || FAILED(ParseStts(c)) || FAILED(ParseStsc(c)) ||
        FAILED(ParseChunkOffsets(c)))
        return E_FAIL;
    if (FAILED(KeepPlacedSamples(c)))
        return E_FAIL;
    if (FAILED(ParseStss(c, &dwLastKeyFrame)))
        return E_FAIL;
    return ParseCtts(c, dwLastKeyFrame, dwFieldCoded, dwFrameRate);
}

// ---------------------------------------------------------------------------
// Samples of other sample descriptions

namespace {

// Adds [first, end) pairs to the record's dropped ranges, kept sorted and merged.
HRESULT AddDroppedRanges(TrackData* t, const std::vector<DWORD>& more)
{
    if (more.empty())
        return S_OK;
    std::vector<std::pair<DWORD, DWORD>> all;
    for (DWORD i = 0; i < t->dwDroppedRanges; i++)
        all.push_back({t->lpdwDroppedRange[2 * i], t->lpdwDroppedRange[2 * i + 1]});
    for (size_t i = 0; i + 1 < more.size(); i += 2)
        all.push_back({more[i], more[i + 1]});
    std::sort(all.begin(), all.end());
    std::vector<DWORD> merged;
    for (const auto& r : all) {
        if (!merged.empty() && r.first <= merged.back()) {
            if (r.second > merged.back())
                merged.back() = r.second;
            continue;
        }
        merged.push_back(r.first);
        merged.push_back(r.second);
    }
    DWORD* p = Mpeg4AllocTable<DWORD>(merged.size());
    if (!p)
        return E_OUTOFMEMORY;
    memcpy(p, merged.data(), merged.size() * sizeof(DWORD));
    free(t->lpdwDroppedRange);
    t->lpdwDroppedRange = p;
    t->dwDroppedRanges = (DWORD)(merged.size() / 2);
    return S_OK;
}

// Most bytes of two sample entries compared to tell a copy from another configuration.
const DWORD kEntryCompareBytes = 1 << 16;

std::vector<BYTE> EntryBytes(CMpeg4Track* pParser, const AtomNode* pEntry)
{
    ULONGLONG cb = Mpeg4CompactSize(pEntry);
    if (cb > Mpeg4BoxBytesInFile(pEntry, pParser->qwFileLength))
        cb = Mpeg4BoxBytesInFile(pEntry, pParser->qwFileLength);
    if (cb > kEntryCompareBytes)
        cb = kEntryCompareBytes;
    std::vector<BYTE> bytes((size_t)cb, 0);
    if (cb && FAILED(pParser->ReadAtom(pEntry, bytes.data(), (DWORD)cb)))
        bytes.clear();
    return bytes;
}

std::string EntryName(DWORD dwType)
{
    char s[5] = {(char)(dwType & 0xFF), (char)((dwType >> 8) & 0xFF), (char)((dwType >> 16) & 0xFF),
                 (char)(dwType >> 24), 0};
    for (int i = 0; i < 4; i++)
        if (s[i] < 0x20 || s[i] > 0x7E)
            s[i] = '?';
    return s;
}

// What the samples of one sample description index came to.
struct DescriptionUse
{
    ULONGLONG qwSamples = 0;
    DWORD dwFirst = 0;
    DWORD dwLast = 0;
};

} // namespace

HRESULT CMpeg4Track::CheckSampleDescriptions(Mpeg4Status* pStatus)
{
    AtomNode* pMoov = FindAtom(pTopAtom, Mpeg4FourCC("moov"));
    DWORD i = 0;
    for (AtomNode* pTrak = pMoov ? FindAtom(pMoov->pFirstChild, Mpeg4FourCC("trak")) : nullptr;
         pTrak && i < dwTrackCount; pTrak = FindAtom(pTrak->pNext, Mpeg4FourCC("trak")), i++) {
        TrackData* t = &pTracks[i];
        const DWORD N = t->dwSampleCount;
        if (!N || !t->dwStscCount || !t->lpdwSampleDescIndex)
            continue;
        // Nothing to look at while every entry names the first description.
        bool bOthers = false;
        for (DWORD k = 0; k < t->dwStscCount && !bOthers; k++)
            bOthers = t->lpdwSampleDescIndex[k] != 1;
        if (!bOthers)
            continue;
        AtomNode* pNode = FindAtom(pTrak->pFirstChild, Mpeg4FourCC("mdia"));
        pNode = pNode ? FindAtom(pNode->pFirstChild, Mpeg4FourCC("minf")) : nullptr;
        pNode = pNode ? FindAtom(pNode->pFirstChild, Mpeg4FourCC("stbl")) : nullptr;
        AtomNode* pStsd = pNode ? FindAtom(pNode->pFirstChild, Mpeg4FourCC("stsd")) : nullptr;
        std::vector<const AtomNode*> entries;
        for (const AtomNode* e = pStsd ? pStsd->pFirstChild : nullptr; e; e = e->pNext)
            entries.push_back(e);
        if (entries.empty())
            continue;
        std::map<DWORD, DescriptionUse> uses;
        std::map<DWORD, int> kinds; // 0 a copy of the first, 1 another configuration, 2 another codec, 3 none such
        std::vector<DWORD> dropped;
        std::vector<BYTE> first;
        bool bFirstRead = false;
        // The samples of each entry, counted as the sample walk places them.
        ULONGLONG qwSample = 0, qwStart = 0;
        for (DWORD k = 0; k < t->dwStscCount && qwSample < N; k++) {
            ULONGLONG qwEnd = ~0ULL;
            if (k + 1 < t->dwStscCount) {
                DWORD dwNextFirst = t->lpdwFirstChunk[k + 1];
                ULONGLONG qwNext = dwNextFirst ? dwNextFirst - 1 : 0;
                qwEnd = qwNext > qwStart ? qwNext : qwStart;
            }
            ULONGLONG qwCount = qwEnd == ~0ULL ? N - qwSample : MulSat(qwEnd - qwStart, t->lpdwSamplesPerChunk[k]);
            if (qwCount > N - qwSample)
                qwCount = N - qwSample;
            const DWORD d = t->lpdwSampleDescIndex[k];
            if (qwCount && d != 1) {
                if (!kinds.count(d)) {
                    int kind = 3;
                    if (d >= 1 && d <= entries.size()) {
                        const AtomNode* e = entries[d - 1];
                        if (e->dwType != entries[0]->dwType) {
                            kind = 2;
                        } else {
                            if (!bFirstRead) {
                                first = EntryBytes(this, entries[0]);
                                bFirstRead = true;
                            }
                            kind = EntryBytes(this, e) == first && !first.empty() ? 0 : 1;
                        }
                    }
                    kinds[d] = kind;
                }
                DescriptionUse& u = uses[d];
                if (!u.qwSamples)
                    u.dwFirst = (DWORD)qwSample + 1;
                u.qwSamples += qwCount;
                u.dwLast = (DWORD)(qwSample + qwCount);
                if (kinds[d] == 2) {
                    dropped.push_back((DWORD)qwSample);
                    dropped.push_back((DWORD)(qwSample + qwCount));
                }
            }
            qwSample += qwCount;
            qwStart = qwEnd;
        }
        for (const auto& it : uses) {
            const DWORD d = it.first;
            const DescriptionUse& u = it.second;
            char szWhich[64];
            if (u.qwSamples == (ULONGLONG)u.dwLast - u.dwFirst + 1)
                SampleSpan(szWhich, sizeof(szWhich), u.dwFirst, u.dwLast);
            else
                snprintf(szWhich, sizeof(szWhich), "%llu samples from %u to %u", (unsigned long long)u.qwSamples,
                         u.dwFirst, u.dwLast);
            const std::string firstName = EntryName(entries[0]->dwType);
            switch (kinds[d]) {
            case 0:
                break;
            case 1:
                Warnings.Add(i, "stsc", 0,
                             "%s use sample description %u, another %s configuration than the first's: they are "
                             "delivered under the first one's media type",
                             szWhich, d, firstName.c_str());
                break;
            case 2:
                Warnings.Add(i, "stsc", u.qwSamples,
                             "%s use sample description %u (%s), another codec than the track's (%s): %llu %s dropped",
                             szWhich, d, EntryName(entries[d - 1]->dwType).c_str(), firstName.c_str(),
                             (unsigned long long)u.qwSamples, u.qwSamples == 1 ? "sample" : "samples");
                break;
            default:
                Warnings.Add(i, "stsc", 0,
                             "%s name sample description %u, which stsd does not have (it has %u): they are "
                             "delivered under the first one's media type",
                             szWhich, d, (DWORD)entries.size());
                break;
            }
        }
        if (FAILED(AddDroppedRanges(t, dropped))) {
            Mpeg4SetError(pStatus, MPEG4_ERROR_OUT_OF_MEMORY, "failed to allocate the dropped samples");
            return E_OUTOFMEMORY;
        }
    }
    return S_OK;
}
