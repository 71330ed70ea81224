// The sample tables of a track (stsz, stts, stsc, stco/co64, stss, ctts) and the
// lookups that place a sample in its chunk and in the file.
#include "container/Mpeg4SampleWalk.h"
#include "container/Mpeg4CodecEntry.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

namespace {

// Most samples one track may hold: their size and time tables alone take 8 bytes each.
const DWORD kMaxSamples = 0x3FFFFFFF;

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
    if (qwBytes < cbHeader)
        return false;
    return (ULONGLONG)dwCount * cbEntry <= qwBytes - cbHeader;
}

// TableFits for the entries that follow the 16-byte header of a full box with a count.
bool EntriesFit(const AtomNode* pNode, LONGLONG llFileLength, DWORD dwCount, DWORD cbEntry,
                const char* pName, char* pErrorText)
{
    if (TableFits(pNode, llFileLength, 16, dwCount, cbEntry))
        return true;
    Mpeg4SetError(pErrorText, "%s atom holds fewer entries than its count %u", pName, dwCount);
    return false;
}

template <class T>
T* AllocTable(size_t count)
{
    return (T*)calloc(count ? count : 1, sizeof(T));
}

HRESULT ReadExact(CMpeg4File* pFile, BYTE* pBuffer, DWORD cb)
{
    if (!cb)
        return S_OK;
    memset(pBuffer, 0, cb);
    HRESULT hr = pFile->Read(pBuffer, cb);
    return FAILED(hr) ? hr : S_OK;
}

// Reads dwCount big-endian 32-bit values in place.
HRESULT ReadBE32Table(CMpeg4File* pFile, DWORD* pTable, DWORD dwCount)
{
    HRESULT hr = ReadExact(pFile, (BYTE*)pTable, dwCount * 4);
    if (FAILED(hr))
        return hr;
    for (DWORD i = 0; i < dwCount; i++)
        pTable[i] = GetBE32((const BYTE*)&pTable[i]);
    return S_OK;
}

} // namespace

// ---------------------------------------------------------------------------
// The sample-to-chunk mapping

bool Mpeg4LocateSample(const TrackData* pTrack, DWORD dwSample, DWORD* pdwEntry, ULONGLONG* pqwChunk,
                       DWORD* pdwInChunk)
{
    const DWORD dwCount = pTrack->dwStscCount;
    ULONGLONG qwLeft = dwSample;
    ULONGLONG qwStart = 0;
    for (DWORD k = 0; k < dwCount; k++) {
        ULONGLONG qwPerChunk = pTrack->lpdwSamplesPerChunk[k];
        if (k + 1 < dwCount) {
            DWORD dwNextFirst = pTrack->lpdwFirstChunk[k + 1];
            ULONGLONG qwNext = dwNextFirst ? dwNextFirst - 1 : 0;
            ULONGLONG qwChunks = qwNext > qwStart ? qwNext - qwStart : 0;
            ULONGLONG qwSamples = MulSat(qwChunks, qwPerChunk);
            if (qwLeft < qwSamples) {
                *pdwEntry = k;
                *pqwChunk = qwStart + qwLeft / qwPerChunk;
                *pdwInChunk = (DWORD)(qwLeft % qwPerChunk);
                return true;
            }
            qwLeft -= qwSamples;
            qwStart += qwChunks;
        } else {
            if (!qwPerChunk)
                return false;
            *pdwEntry = k;
            *pqwChunk = qwStart + qwLeft / qwPerChunk;
            *pdwInChunk = (DWORD)(qwLeft % qwPerChunk);
            return true;
        }
    }
    return false;
}

ULONGLONG CMpeg4SampleWalk::EntryEnd() const
{
    if (dwEntry + 1 >= pTrack->dwStscCount)
        return ~0ULL;
    DWORD dwNextFirst = pTrack->lpdwFirstChunk[dwEntry + 1];
    ULONGLONG qwNext = dwNextFirst ? dwNextFirst - 1 : 0;
    return qwNext > qwEntryStart ? qwNext : qwEntryStart;
}

// Moves forward over entries that hold no sample at the current chunk.
bool CMpeg4SampleWalk::Settle()
{
    for (;;) {
        if (pTrack->lpdwSamplesPerChunk[dwEntry] && qwChunk < qwEntryEnd)
            break;
        if (dwEntry + 1 >= pTrack->dwStscCount)
            return false;
        qwEntryStart = qwEntryEnd;
        dwEntry++;
        qwEntryEnd = EntryEnd();
        qwChunk = qwEntryStart;
    }
    if (qwChunk >= pTrack->dwChunkCount)
        return false;
    qwPosition = Mpeg4ChunkOffset(pTrack, qwChunk);
    return true;
}

bool CMpeg4SampleWalk::Start()
{
    dwSample = 0;
    dwEntry = 0;
    dwInChunk = 0;
    qwChunk = 0;
    qwEntryStart = 0;
    if (!pTrack->dwSampleCount || !pTrack->dwStscCount)
        return false;
    qwEntryEnd = EntryEnd();
    return Settle();
}

bool CMpeg4SampleWalk::Next()
{
    if (dwSample + 1 >= pTrack->dwSampleCount)
        return false;
    DWORD dwPrevious = dwSample++;
    if (++dwInChunk < pTrack->lpdwSamplesPerChunk[dwEntry]) {
        qwPosition += pTrack->lpdwSampleSize[dwPrevious];
        return true;
    }
    dwInChunk = 0;
    qwChunk++;
    return Settle();
}

// ---------------------------------------------------------------------------
// Lookups on the cursor

HRESULT CMpeg4Track::SeekSample(TrackData* pTrack, DWORD dwSample)
{
    if (!pTrack || dwSample >= pTrack->dwSampleCount)
        return E_FAIL;
    DWORD k = 0, r = 0;
    ULONGLONG c = 0;
    if (!Mpeg4LocateSample(pTrack, dwSample, &k, &c, &r))
        return E_FAIL;
    pTrack->dwCurStscIndex = k;
    pTrack->dwCurChunk = c < 0xFFFFFFFFULL ? (DWORD)c : 0xFFFFFFFF;
    pTrack->dwCurSampleInChunk = r;
    // The position is only taken from a chunk that exists.
    if (c >= pTrack->dwChunkCount)
        return E_FAIL;
    ULONGLONG qwPosition = Mpeg4ChunkOffset(pTrack, c);
    for (DWORD j = dwSample - r; j < dwSample; j++)
        qwPosition += pTrack->lpdwSampleSize[j];
    pTrack->qwCurFilePos = qwPosition;
    return S_OK;
}

HRESULT CMpeg4Track::GetSampleNumber(const TrackData* pTrack, DWORD* pdwNumber)
{
    if (!pTrack)
        return E_FAIL;
    const ULONGLONG c = pTrack->dwCurChunk;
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
    qwTotal += pTrack->dwCurSampleInChunk;
    DWORD dwNumber = qwTotal < 0xFFFFFFFFULL ? (DWORD)qwTotal : 0xFFFFFFFF;
    if (pdwNumber)
        *pdwNumber = dwNumber;
    return dwNumber < pTrack->dwSampleCount ? S_OK : E_FAIL;
}

HRESULT CMpeg4Track::NextSample(TrackData* pTrack, ULONGLONG* pqwPosition, DWORD* pdwSize)
{
    DWORD n = 0;
    if (pTrack && pTrack->dwCurChunk < pTrack->dwChunkCount &&
        SUCCEEDED(GetSampleNumber(pTrack, &n))) {
        if (pqwPosition)
            *pqwPosition = pTrack->qwCurFilePos;
        if (pdwSize)
            *pdwSize = pTrack->lpdwSampleSize[n];
        return SeekSample(pTrack, n + 1);
    }
    if (pdwSize)
        *pdwSize = 0;
    return E_FAIL;
}

// ---------------------------------------------------------------------------
// Reading the tables

HRESULT CMpeg4Track::ReadTable(DWORD** lppdwColumns, DWORD dwColumns, DWORD dwCount,
                               const char* pName, char* pErrorText)
{
    for (DWORD c = 0; c < dwColumns; c++)
        lppdwColumns[c] = nullptr;
    if (!dwCount)
        return S_OK;
    ULONGLONG qwBytes = (ULONGLONG)dwColumns * dwCount * 4;
    if (!dwColumns || qwBytes > 0xFFFFFFFFULL - 1) {
        Mpeg4SetError(pErrorText, "failed to allocate %s temp buffer", pName);
        return E_FAIL;
    }
    BYTE* pTemp = (BYTE*)malloc((size_t)qwBytes + 1);
    if (!pTemp) {
        Mpeg4SetError(pErrorText, "failed to allocate %s temp buffer", pName);
        return E_FAIL;
    }
    HRESULT hr = S_OK;
    for (DWORD c = 0; c < dwColumns && SUCCEEDED(hr); c++) {
        lppdwColumns[c] = (DWORD*)malloc((size_t)dwCount * 4);
        if (!lppdwColumns[c]) {
            Mpeg4SetError(pErrorText, "failed to allocate %s", pName);
            hr = E_FAIL;
        }
    }
    if (SUCCEEDED(hr) && FAILED(ReadExact(this, pTemp, (DWORD)qwBytes))) {
        Mpeg4SetError(pErrorText, "failed to read %s sample", pName);
        hr = E_FAIL;
    }
    if (SUCCEEDED(hr)) {
        const BYTE* p = pTemp;
        for (DWORD r = 0; r < dwCount; r++)
            for (DWORD c = 0; c < dwColumns; c++, p += 4)
                lppdwColumns[c][r] = GetBE32(p);
    } else {
        for (DWORD c = 0; c < dwColumns; c++) {
            free(lppdwColumns[c]);
            lppdwColumns[c] = nullptr;
        }
    }
    free(pTemp);
    return hr;
}

HRESULT CMpeg4Track::ParseSampleTables(AtomNode* pStbl, TrackData* t, DWORD dwFrameRate,
                                       DWORD dwFieldCoded, char* pErrorText)
{
    BYTE header[20];
    AtomNode* pFirst = pStbl->pFirstChild;

    // Sample sizes.
    AtomNode* pStsz = FindRequiredAtom(pFirst, "stsz", pErrorText);
    if (!pStsz || FAILED(ReadAtomData(pStsz, header, 20, "stsz", pErrorText)))
        return E_FAIL;
    const DWORD dwStoredSize = GetBE32(header + 12);
    DWORD dwCommonSize = dwStoredSize;
    const DWORD dwCount = GetBE32(header + 16);
    // PCM samples are frames. 16-bit stereo twos/sowt (and an entry whose layout is
    // refused) keep the old rule of at least 4 bytes; every other layout takes its
    // frame size, whatever stsz says.
    if (t->dwPcm) {
        if (Mpeg4IsLegacyPcm(t) || t->dwPcmBytesPerFrame == 0) {
            if (dwCommonSize < 4)
                dwCommonSize = 4;
        } else {
            dwCommonSize = t->dwPcmBytesPerFrame;
        }
    }
    // The samples must be there: a table in the box, or at most one sample of the
    // common size per byte of the file. Their data itself is not asked for, so that a
    // download cut short in its media data still plays the samples it holds.
    bool bFits = dwStoredSize ? dwCount <= (ULONGLONG)qwFileLength
                            : TableFits(pStsz, qwFileLength, 20, dwCount, 4);
    if (!bFits || dwCount > kMaxSamples) {
        Mpeg4SetError(pErrorText, "stsz atom holds fewer samples than its count %u", dwCount);
        return E_FAIL;
    }
    t->dwSampleCount = dwCount;

    // Room for the samples of fragments still to come.
    DWORD dwCapacity = dwCount;
    if (t->dwMovieTimeScale) {
        double dScale = (double)t->dwTimeScale;
        double dEstimate = (double)dwCount / ((double)t->dwMediaDuration / dScale) *
                           ((double)t->dwDuration / dScale + 5.0);
        // Fragment samples need trun rows in the file: never more than one per 4 bytes.
        double dLimit = (double)dwCount + (double)qwFileLength / 4.0;
        if (dLimit > kMaxSamples)
            dLimit = kMaxSamples;
        if (!std::isfinite(dEstimate) || dEstimate < 0)
            dEstimate = 0;
        if (dEstimate > dLimit)
            dEstimate = dLimit;
        if ((DWORD)dEstimate > dwCapacity)
            dwCapacity = (DWORD)dEstimate;
    }
    t->dwSampleCapacity = dwCapacity;
    const bool bFragmented = dwCapacity != dwCount;

    t->lpdwSampleSize = AllocTable<DWORD>(dwCapacity);
    if (!t->lpdwSampleSize)
        return E_FAIL;
    if (dwCommonSize == 0) {
        Seek(pStsz->qwOffset + 20);
        if (FAILED(ReadBE32Table(this, t->lpdwSampleSize, dwCount)))
            return E_FAIL;
    } else {
        for (DWORD i = 0; i < dwCount; i++)
            t->lpdwSampleSize[i] = dwCommonSize;
    }

    // Sample times.
    AtomNode* pStts = FindRequiredAtom(pFirst, "stts", pErrorText);
    if (!pStts || FAILED(ReadAtomData(pStts, header, 12, "stts", pErrorText)))
        return E_FAIL;
    t->lpdwSampleTime = AllocTable<DWORD>((size_t)dwCapacity + 1);
    if (!t->lpdwSampleTime)
        return E_FAIL;
    {
        BYTE count[4] = {0, 0, 0, 0};
        if (pStts->qwSize >= 16 && FAILED(ReadExact(this, count, 4)))
            return E_FAIL;
        DWORD dwEntries = GetBE32(count);
        if (!EntriesFit(pStts, qwFileLength, dwEntries, 8, "stts", pErrorText))
            return E_FAIL;
        DWORD* pEntries[2] = {nullptr, nullptr};
        if (FAILED(ReadTable(pEntries, 2, dwEntries, "stts", pErrorText)))
            return E_FAIL;
        DWORD dwTime = 0;
        ULONGLONG qwTotal = 0;
        t->dwDefaultDuration = dwEntries ? pEntries[1][0] : 0;
        for (DWORD e = 0; e < dwEntries; e++) {
            DWORD n = pEntries[0][e], d = pEntries[1][e];
            // Only the entries that fit the table are stored; the time still advances
            // over the rest (modulo 2^32, as the sum of n deltas would).
            ULONGLONG qwRoom = qwTotal < dwCapacity ? dwCapacity - qwTotal : 0;
            DWORD dwStored = (ULONGLONG)n < qwRoom ? n : (DWORD)qwRoom;
            for (DWORD j = 0; j < dwStored; j++) {
                dwTime += d;
                t->lpdwSampleTime[qwTotal + j + 1] = dwTime;
            }
            dwTime += (DWORD)((ULONGLONG)(n - dwStored) * d);
            qwTotal += n;
        }
        free(pEntries[0]);
        free(pEntries[1]);
        // The count never runs past the stored table, so that its end entry exists.
        t->dwTimeCount = qwTotal < dwCapacity ? (DWORD)qwTotal : dwCapacity;
    }

    // Sample-to-chunk.
    AtomNode* pStsc = FindRequiredAtom(pFirst, "stsc", pErrorText);
    if (!pStsc || FAILED(ReadAtomData(pStsc, header, 16, "stsc", pErrorText)))
        return E_FAIL;
    {
        DWORD dwEntries = GetBE32(header + 12);
        if (!EntriesFit(pStsc, qwFileLength, dwEntries, 12, "stsc", pErrorText))
            return E_FAIL;
        DWORD* pEntries[3] = {nullptr, nullptr, nullptr};
        if (FAILED(ReadTable(pEntries, 3, dwEntries, "stsc", pErrorText)))
            return E_FAIL;
        DWORD dwStscCapacity = dwEntries;
        if (bFragmented) {
            DWORD dwSmallest = 0;
            for (DWORD e = 0; e < dwEntries; e++)
                if (e == 0 || pEntries[1][e] < dwSmallest)
                    dwSmallest = pEntries[1][e];
            // An entry of 0 samples per chunk cannot size anything: count one.
            ULONGLONG qwEstimate = dwCapacity / (dwSmallest ? dwSmallest : 1) + 5ULL;
            if (qwEstimate > dwStscCapacity)
                dwStscCapacity = (DWORD)(qwEstimate < kMaxSamples ? qwEstimate : kMaxSamples);
        }
        t->lpdwFirstChunk = AllocTable<DWORD>(dwStscCapacity);
        t->lpdwSamplesPerChunk = AllocTable<DWORD>(dwStscCapacity);
        t->lpdwSampleDescIndex = AllocTable<DWORD>(dwStscCapacity);
        bool bAllocated = t->lpdwFirstChunk && t->lpdwSamplesPerChunk && t->lpdwSampleDescIndex;
        if (bAllocated && dwEntries) {
            memcpy(t->lpdwFirstChunk, pEntries[0], (size_t)dwEntries * 4);
            memcpy(t->lpdwSamplesPerChunk, pEntries[1], (size_t)dwEntries * 4);
            memcpy(t->lpdwSampleDescIndex, pEntries[2], (size_t)dwEntries * 4);
        }
        for (DWORD*& p : pEntries)
            free(p);
        if (!bAllocated)
            return E_FAIL;
        t->dwStscCount = dwEntries;
        t->dwStscCapacity = dwStscCapacity;
    }

    // Chunk offsets.
    AtomNode* pStco = FindAtom(pFirst, Mpeg4FourCC("stco"));
    AtomNode* pCo64 = pStco ? nullptr : FindAtom(pFirst, Mpeg4FourCC("co64"));
    if (!pStco && !pCo64) {
        Mpeg4SetError(pErrorText, "could not find co64 atom");
        return E_FAIL;
    }
    {
        AtomNode* pBox = pStco ? pStco : pCo64;
        const char* pName = pStco ? "stco" : "co64";
        const DWORD cbEntry = pStco ? 4 : 8;
        if (FAILED(ReadAtomData(pBox, header, 16, pName, pErrorText)))
            return E_FAIL;
        DWORD dwChunks = GetBE32(header + 12);
        if (!EntriesFit(pBox, qwFileLength, dwChunks, cbEntry, pName, pErrorText))
            return E_FAIL;
        DWORD dwChunkCapacity = dwChunks;
        if (bFragmented && t->dwStscCapacity > dwChunkCapacity)
            dwChunkCapacity = t->dwStscCapacity;
        if (pStco) {
            t->lpdwChunkOffset = AllocTable<DWORD>(dwChunkCapacity);
            if (!t->lpdwChunkOffset || FAILED(ReadBE32Table(this, t->lpdwChunkOffset, dwChunks)))
                return E_FAIL;
            t->dwUse64BitOffsets = 0;
        } else {
            t->lpqwChunkOffset = AllocTable<ULONGLONG>(dwChunkCapacity);
            if (!t->lpqwChunkOffset ||
                FAILED(ReadExact(this, (BYTE*)t->lpqwChunkOffset, dwChunks * 8)))
                return E_FAIL;
            for (DWORD i = 0; i < dwChunks; i++)
                t->lpqwChunkOffset[i] = GetBE64((const BYTE*)&t->lpqwChunkOffset[i]);
            t->dwUse64BitOffsets = 1;
        }
        t->dwChunkCount = dwChunks;
        t->dwChunkCapacity = dwChunkCapacity;
    }

    // Only the samples that the chunk table places, and whose bytes lie in the file,
    // are kept: a table that runs past its chunks or a truncated file plays up to the
    // first sample that is not there.
    {
        DWORD dwPlayable = 0;
        CMpeg4SampleWalk walk(t);
        for (bool bOn = walk.Start(); bOn; bOn = walk.Next()) {
            ULONGLONG qwEnd = walk.qwPosition + t->lpdwSampleSize[walk.dwSample];
            if (qwEnd < walk.qwPosition || qwEnd > (ULONGLONG)qwFileLength)
                break;
            dwPlayable = walk.dwSample + 1;
        }
        t->dwSampleCount = dwPlayable;
    }
    const DWORD N = t->dwSampleCount;

    // Key frames.
    DWORD dwLastKeyFrame = 0;
    AtomNode* pStss = FindAtom(pFirst, Mpeg4FourCC("stss"));
    if (!pStss) {
        if (t->dwStreamType == 4) {
            t->lpdwKeyFrame = AllocTable<DWORD>(N);
            if (!t->lpdwKeyFrame)
                return E_FAIL;
            for (DWORD i = 0; i < N; i++)
                t->lpdwKeyFrame[i] = i + 1;
            t->dwKeyFrameCount = t->dwKeyFrameCapacity = N;
        }
    } else {
        if (FAILED(ReadAtomData(pStss, header, 16, "stss", pErrorText)))
            return E_FAIL;
        DWORD dwEntries = GetBE32(header + 12);
        if (!EntriesFit(pStss, qwFileLength, dwEntries, 4, "stss", pErrorText))
            return E_FAIL;
        if (dwEntries) {
            DWORD dwKeyCapacity = dwEntries;
            if (bFragmented && dwCapacity / 3 > dwKeyCapacity)
                dwKeyCapacity = dwCapacity / 3;
            t->lpdwKeyFrame = AllocTable<DWORD>(dwKeyCapacity);
            if (!t->lpdwKeyFrame || FAILED(ReadBE32Table(this, t->lpdwKeyFrame, dwEntries)))
                return E_FAIL;
            // Numbers that name no sample of the track are dropped, so that every entry
            // can index the sample tables.
            DWORD dwKept = 0;
            for (DWORD e = 0; e < dwEntries; e++)
                if (t->lpdwKeyFrame[e] >= 1 && t->lpdwKeyFrame[e] <= N)
                    t->lpdwKeyFrame[dwKept++] = t->lpdwKeyFrame[e];
            t->dwKeyFrameCount = dwKept;
            t->dwKeyFrameCapacity = dwKeyCapacity;
            dwLastKeyFrame = dwKept ? t->lpdwKeyFrame[dwKept - 1] : 0;
            if (!dwKept) {
                free(t->lpdwKeyFrame);
                t->lpdwKeyFrame = nullptr;
                t->dwKeyFrameCapacity = 0;
            }
            if (dwKept && t->dwStreamType == 4 && (t->dwAvc || t->dwHevc) &&
                FAILED(CheckPictures(t)))
                return E_FAIL;
        }
    }

    // Composition offsets.
    AtomNode* pCtts = FindAtom(pFirst, Mpeg4FourCC("ctts"));
    if (!pCtts)
        return S_OK;
    if (FAILED(ReadAtomData(pCtts, header, 16, "ctts", pErrorText)))
        return E_FAIL;
    DWORD dwEntries = GetBE32(header + 12);
    if (!EntriesFit(pCtts, qwFileLength, dwEntries, 8, "ctts", pErrorText))
        return E_FAIL;
    DWORD* pEntries[2] = {nullptr, nullptr};
    if (FAILED(ReadTable(pEntries, 2, dwEntries, "ctts", pErrorText)))
        return E_FAIL;
    DWORD i = 0;
    for (DWORD e = 0; e < dwEntries && i < N; e++) {
        DWORD n = pEntries[0][e];
        for (DWORD j = 0; j < n && i < N; j++, i++)
            t->lpdwSampleTime[i] += pEntries[1][e];
    }
    free(pEntries[0]);
    free(pEntries[1]);
    if (t->dwAvc) {
        t->lpdwCompositionTime = AllocTable<DWORD>(N);
        if (!t->lpdwCompositionTime)
            return E_FAIL;
        if (N)
            memcpy(t->lpdwCompositionTime, t->lpdwSampleTime, (size_t)N * 4);
    }
    OrderCompositionTimes(t, dwLastKeyFrame, dwFieldCoded, dwFrameRate);
    return S_OK;
}
