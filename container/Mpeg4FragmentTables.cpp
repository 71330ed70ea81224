// Where the samples of movie fragments go: the mdat boxes their runs point into, and
// the track's tables, grown and appended to so that a failure leaves a record as it was.
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "container/Mpeg4FragmentReader.h"
#include "platform/win32/Win32.h"

namespace fragments {

void DebugLine(const char* pFormat, ...)
{
    char line[256];
    va_list args;
    va_start(args, pFormat);
    vsnprintf(line, sizeof(line), pFormat, args);
    va_end(args);
    OutputDebugStringA(line);
}

std::vector<MediaData> FindMediaData(const AtomNode* pTop, LONGLONG llFileLength)
{
    std::vector<MediaData> list;
    for (const AtomNode* p = pTop; p; p = p->pNext) {
        bool bLarge = p->dwType == Mpeg4FourCC("md64");
        if (p->dwType != Mpeg4FourCC("mdat") && !bLarge)
            continue;
        ULONGLONG qwHeader = bLarge ? 16 : 8;
        ULONGLONG qwIn = Mpeg4BoxBytesInFile(p, llFileLength);
        // One that the end of the file cuts short stays, even without a byte of its
        // payload there: the runs that point into it belong to a partial file.
        if (qwIn <= qwHeader && !(qwIn == qwHeader && p->qwSize > qwIn))
            continue;
        list.push_back({(ULONGLONG)p->qwOffset + qwHeader, (ULONGLONG)p->qwOffset + qwIn,
                        (ULONGLONG)p->qwOffset + (p->qwSize > qwIn ? p->qwSize : qwIn)});
    }
    return list;
}

// Bytes of [qwStart, qwStart + qwBytes) that lie in one mdat from qwStart on: the whole
// length when the run fits, less when the mdat ends inside it; -1 when qwStart lies in
// no mdat.
LONGLONG BytesInMediaData(const std::vector<MediaData>& list, LONGLONG llStart, ULONGLONG qwBytes)
{
    if (llStart < 0)
        return -1;
    ULONGLONG qwStart = (ULONGLONG)llStart;
    size_t lo = 0, hi = list.size();
    while (lo < hi) {
        size_t mid = (lo + hi) / 2;
        if (list[mid].qwEnd <= qwStart)
            lo = mid + 1;
        else
            hi = mid;
    }
    if (lo == list.size() || qwStart < list[lo].qwBegin)
        return -1;
    ULONGLONG qwLeft = list[lo].qwEnd - qwStart;
    return (LONGLONG)(qwBytes < qwLeft ? qwBytes : qwLeft);
}

bool WholeRunInMediaData(const std::vector<MediaData>& list, LONGLONG llStart, ULONGLONG qwBytes)
{
    LONGLONG ll = BytesInMediaData(list, llStart, qwBytes);
    return ll >= 0 && (ULONGLONG)ll == qwBytes;
}

// True when llStart lies inside an mdat that the end of the file cuts short (in its
// bytes or past them): a run there is a partial file's run, read the standard way
// and kept as far as the file goes, never taken for one of the older layouts.
bool RunInCutMediaData(const std::vector<MediaData>& list, LONGLONG llStart)
{
    if (llStart < 0)
        return false;
    for (const MediaData& m : list)
        if (m.qwDeclaredEnd > m.qwEnd && (ULONGLONG)llStart >= m.qwBegin && (ULONGLONG)llStart < m.qwDeclaredEnd)
            return true;
    return false;
}

// Samples of one duration kept no time table; runs appended behind them need one.
HRESULT UniformTimesToTable(TrackData* t)
{
    if (!t->dwUniformTimes || t->lpqwSampleTime)
        return S_OK;
    const DWORD dwEntries = (t->dwSampleCapacity > t->dwTimeCount ? t->dwSampleCapacity : t->dwTimeCount) + 1;
    ULONGLONG* pTimes = Mpeg4AllocTable<ULONGLONG>(dwEntries);
    if (!pTimes)
        return E_OUTOFMEMORY;
    for (DWORD i = 0; i <= t->dwTimeCount; i++)
        pTimes[i] = (ULONGLONG)i * t->dwDefaultDuration;
    t->lpqwSampleTime = pTimes;
    t->dwUniformTimes = 0;
    return S_OK;
}

// Grows the size and time tables together so that dwSampleCapacity (+ 1 for times)
// holds qwNeeded samples.
HRESULT GrowSampleTables(TrackData* t, ULONGLONG qwNeeded)
{
    if (FAILED(UniformTimesToTable(t)))
        return E_OUTOFMEMORY;
    if (qwNeeded <= t->dwSampleCapacity && t->lpdwSampleSize && t->lpqwSampleTime)
        return S_OK;
    if (qwNeeded + 1 > 0xFFFFFFFFULL)
        return E_OUTOFMEMORY;
    if (!t->lpdwSampleSize && t->dwCommonSampleSize) {
        // Samples of one size kept no table; the runs bring sizes of their own.
        DWORD* pSizes = Mpeg4AllocTable<DWORD>(t->dwSampleCapacity);
        if (!pSizes)
            return E_OUTOFMEMORY;
        for (DWORD i = 0; i < t->dwSampleCount; i++)
            pSizes[i] = t->dwCommonSampleSize;
        t->lpdwSampleSize = pSizes;
        t->dwCommonSampleSize = 0;
        if (qwNeeded <= t->dwSampleCapacity && t->lpqwSampleTime)
            return S_OK;
    }
    bool bFreshTimes = t->lpqwSampleTime == nullptr;
    DWORD dwCapacity = t->dwSampleCapacity;
    if (FAILED(Mpeg4GrowTable(&t->lpdwSampleSize, &dwCapacity, qwNeeded)))
        return E_OUTOFMEMORY;
    DWORD dwTimeCapacity = bFreshTimes ? 0 : t->dwSampleCapacity + 1;
    if (FAILED(Mpeg4GrowTable(&t->lpqwSampleTime, &dwTimeCapacity, (ULONGLONG)dwCapacity + 1)))
        return E_OUTOFMEMORY;
    if (bFreshTimes) {
        t->lpqwSampleTime[0] = 0;
        t->dwTimeCount = 0;
        t->qwDecodeEnd = 0;
    }
    t->dwSampleCapacity = dwCapacity;
    return S_OK;
}

// Room for one more sample-to-chunk entry and one more chunk.
HRESULT GrowChunkTables(TrackData* t)
{
    ULONGLONG qwStsc = (ULONGLONG)t->dwStscCount + 1;
    if (qwStsc > t->dwStscCapacity || !t->lpdwFirstChunk || !t->lpdwSamplesPerChunk || !t->lpdwSampleDescIndex) {
        DWORD c1 = t->dwStscCapacity, c2 = t->dwStscCapacity, c3 = t->dwStscCapacity;
        if (FAILED(Mpeg4GrowTable(&t->lpdwFirstChunk, &c1, qwStsc)) ||
            FAILED(Mpeg4GrowTable(&t->lpdwSamplesPerChunk, &c2, qwStsc)) ||
            FAILED(Mpeg4GrowTable(&t->lpdwSampleDescIndex, &c3, qwStsc)) || c1 != c2 || c2 != c3)
            return E_OUTOFMEMORY;
        t->dwStscCapacity = c1;
    }
    ULONGLONG qwChunks = (ULONGLONG)t->dwChunkCount + 1;
    DWORD dwCapacity = t->dwChunkCapacity;
    HRESULT hr = t->dwUse64BitOffsets ? Mpeg4GrowTable(&t->lpqwChunkOffset, &dwCapacity, qwChunks)
                                      : Mpeg4GrowTable(&t->lpdwChunkOffset, &dwCapacity, qwChunks);
    if (FAILED(hr))
        return hr;
    t->dwChunkCapacity = dwCapacity;
    return S_OK;
}

// A chunk offset past 4 GB moves the track to the 64-bit table.
HRESULT UseWideOffsets(TrackData* t)
{
    if (t->dwUse64BitOffsets)
        return S_OK;
    ULONGLONG* p = Mpeg4AllocTable<ULONGLONG>(t->dwChunkCapacity);
    if (!p)
        return E_OUTOFMEMORY;
    for (DWORD c = 0; c < t->dwChunkCount; c++)
        p[c] = t->lpdwChunkOffset[c];
    free(t->lpdwChunkOffset);
    t->lpdwChunkOffset = nullptr;
    t->lpqwChunkOffset = p;
    t->dwUse64BitOffsets = 1;
    return S_OK;
}

HRESULT AddKeyFrame(TrackData* t, DWORD dwNumber)
{
    if (FAILED(Mpeg4GrowTable(&t->lpdwKeyFrame, &t->dwKeyFrameCapacity, (ULONGLONG)t->dwKeyFrameCount + 1)))
        return E_OUTOFMEMORY;
    t->lpdwKeyFrame[t->dwKeyFrameCount++] = dwNumber;
    return S_OK;
}

// Appends one chunk holding the samples [dwFirst, dwFirst + n) at qwPosition.
// bMerge lets a run of the same length share the previous sample-to-chunk entry.
HRESULT AppendChunk(TrackData* t, ULONGLONG qwPosition, DWORD n, DWORD dwDescIndex, bool bMerge)
{
    if (FAILED(GrowChunkTables(t)))
        return E_OUTOFMEMORY;
    if (qwPosition > 0xFFFFFFFFULL && FAILED(UseWideOffsets(t)))
        return E_OUTOFMEMORY;
    bool bShared = bMerge && t->dwStscCount && t->lpdwSamplesPerChunk[t->dwStscCount - 1] == n &&
                   t->lpdwSampleDescIndex[t->dwStscCount - 1] == dwDescIndex &&
                   (t->dwStscCount > 1 || t->lpdwFirstChunk[0] == 1);
    if (!bShared) {
        t->lpdwFirstChunk[t->dwStscCount] = t->dwChunkCount + 1;
        t->lpdwSamplesPerChunk[t->dwStscCount] = n;
        t->lpdwSampleDescIndex[t->dwStscCount] = dwDescIndex;
        t->dwStscCount++;
    }
    if (t->dwUse64BitOffsets)
        t->lpqwChunkOffset[t->dwChunkCount] = qwPosition;
    else
        t->lpdwChunkOffset[t->dwChunkCount] = (DWORD)qwPosition;
    t->dwChunkCount++;
    return S_OK;
}

// Room for the positions of n more samples, for the tracks whose picture check keeps
// one per sample (the others have no such table).
HRESULT GrowSampleOffsets(TrackData* t, FragmentTrack* f, DWORD n)
{
    if (!t->lpqwSampleOffset)
        return S_OK;
    if (f->dwOffsetCapacity < t->dwSampleCount)
        f->dwOffsetCapacity = t->dwSampleCount;
    return Mpeg4GrowTable(&t->lpqwSampleOffset, &f->dwOffsetCapacity, (ULONGLONG)t->dwSampleCount + n);
}

// The positions of the appended samples, where the track keeps them.
HRESULT AppendSampleOffsets(TrackData* t, FragmentTrack* f, ULONGLONG qwPosition, const DWORD* pSizes, DWORD n)
{
    if (FAILED(GrowSampleOffsets(t, f, n)))
        return E_OUTOFMEMORY;
    if (!t->lpqwSampleOffset)
        return S_OK;
    for (DWORD j = 0; j < n; j++) {
        t->lpqwSampleOffset[t->dwSampleCount + j] = qwPosition;
        qwPosition += pSizes[j];
    }
    return S_OK;
}

// Where samples appended behind the track's table start (composition shift
// included): its decode end, or its latest composition time when a moov ctts put that
// later (the ordered table's last sample), as this reader has always placed them.
ULONGLONG Mpeg4ContinuationTime(const TrackData* t)
{
    ULONGLONG qwEnd = t->qwDecodeEnd + t->qwCompositionShift;
    if (t->dwTimeCount && t->lpqwSampleTime[t->dwTimeCount - 1] > qwEnd)
        qwEnd = t->lpqwSampleTime[t->dwTimeCount - 1];
    return qwEnd;
}

} // namespace fragments
