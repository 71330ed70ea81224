// Movie fragments: every track run of the top-level moof boxes is appended to the
// sample tables of one track, so that the rest of the system sees one long table.
// The reader is narrow on purpose: runs go to tracks by their trun layout, tfhd and
// trex are not read, and data offsets are absolute file positions.
#include <cstdlib>
#include <cstring>

#include "container/Mpeg4Track.h"

namespace {

// The three trun layouts (24-bit flags, matched exactly).
constexpr DWORD kRunVideo = 0x000305; // data offset, first sample flags, duration, size
constexpr DWORD kRunAudio = 0x000201; // data offset, size
constexpr DWORD kRunText = 0x000301;  // data offset, duration, size

constexpr DWORD kRunHeaderBytes = 20;      // size, type, version, flags, count, data offset
constexpr DWORD kVideoTableStart = 24;     // after the first sample flags
constexpr DWORD kAudioTableStart = 20;
constexpr DWORD kTextTableStart = 20;

// Entries added each time the sample-to-chunk and chunk tables are full.
constexpr DWORD kChunkGrowth = 10;

// Grows a malloc'd array to dwEntries elements; false (array untouched) when the
// size does not fit or memory runs out.
template <class T>
bool GrowArray(T** ppArray, ULONGLONG qwEntries)
{
    if (qwEntries == 0)
        return true;
    if (qwEntries > (ULONGLONG)SIZE_MAX / sizeof(T))
        return false;
    T* p = (T*)realloc(*ppArray, (size_t)qwEntries * sizeof(T));
    if (!p)
        return false;
    *ppArray = p;
    return true;
}

void ReleaseColumns(DWORD** lppdwColumns)
{
    for (int c = 0; c < 2; c++) {
        free(lppdwColumns[c]);
        lppdwColumns[c] = nullptr;
    }
}

} // namespace

HRESULT CMpeg4Track::ReadColumn(DWORD** lppdwColumn, DWORD dwCount, const char* pName,
                                char* pErrorText)
{
    *lppdwColumn = nullptr;
    if (dwCount == 0)
        return S_OK;
    if ((ULONGLONG)dwCount * 4 > 0xFFFFFFFFULL) {
        Mpeg4SetError(pErrorText, "failed to allocate %s", pName);
        return E_FAIL;
    }
    DWORD cb = dwCount * 4;
    DWORD* pColumn = (DWORD*)malloc(cb);
    if (!pColumn) {
        Mpeg4SetError(pErrorText, "failed to allocate %s", pName);
        return E_FAIL;
    }
    // Zero first: a short read is not an error here, and must not leave stale bytes.
    memset(pColumn, 0, cb);
    if (FAILED(Read((BYTE*)pColumn, cb))) {
        free(pColumn);
        Mpeg4SetError(pErrorText, "failed to read %s sample", pName);
        return E_FAIL;
    }
    for (DWORD i = 0; i < dwCount; i++)
        pColumn[i] = GetBE32((const BYTE*)&pColumn[i]);
    *lppdwColumn = pColumn;
    return S_OK;
}

HRESULT CMpeg4Track::AppendRun(DWORD dwTrackIndex, const Mpeg4TrackRun* pRun, DWORD** lppdwColumns)
{
    if (dwTrackIndex >= dwTrackCount || !pTracks)
        return E_FAIL;
    TrackData* t = &pTracks[dwTrackIndex];
    DWORD n = pRun->dwSampleCount;
    bool bSizesOnly = pRun->dwFlags == kRunAudio;
    const DWORD* pSizes = bSizesOnly ? lppdwColumns[0] : lppdwColumns[1];
    const DWORD* pDurations = bSizesOnly ? nullptr : lppdwColumns[0];
    if (n == 0)
        return S_OK;
    if (!pSizes || (!bSizesOnly && !pDurations))
        return E_FAIL;

    // Every table is grown before anything is written, so that a failure leaves the
    // record as it was (only with more room).
    // The time table holds dwSampleCapacity + 1 entries and its count may run ahead
    // of the sample count, so the room is measured from the larger of the two.
    ULONGLONG qwUsed = t->dwSampleCount > t->dwTimeCount ? t->dwSampleCount : t->dwTimeCount;
    ULONGLONG qwNeeded = qwUsed + n;
    if (qwNeeded + 1 > 0xFFFFFFFFULL)
        return E_OUTOFMEMORY;
    if (qwNeeded > t->dwSampleCapacity || !t->lpdwSampleSize || !t->lpdwSampleTime) {
        ULONGLONG qwCap = qwNeeded > t->dwSampleCapacity ? qwNeeded : t->dwSampleCapacity;
        bool bFreshTimes = t->lpdwSampleTime == nullptr;
        if (!GrowArray(&t->lpdwSampleSize, qwCap) || !GrowArray(&t->lpdwSampleTime, qwCap + 1))
            return E_OUTOFMEMORY;
        if (bFreshTimes) {
            t->lpdwSampleTime[0] = 0;
            t->dwTimeCount = 0;
        }
        t->dwSampleCapacity = (DWORD)qwCap;
    }
    if (t->dwStscCount >= t->dwStscCapacity) {
        ULONGLONG qwCap = (ULONGLONG)t->dwStscCount + kChunkGrowth;
        if (qwCap > 0xFFFFFFFFULL || !GrowArray(&t->lpdwFirstChunk, qwCap) ||
            !GrowArray(&t->lpdwSamplesPerChunk, qwCap) || !GrowArray(&t->lpdwSampleDescIndex, qwCap))
            return E_OUTOFMEMORY;
        t->dwStscCapacity = (DWORD)qwCap;
    }
    if (t->dwChunkCount >= t->dwChunkCapacity) {
        ULONGLONG qwCap = (ULONGLONG)t->dwChunkCount + kChunkGrowth;
        bool bGrown = qwCap <= 0xFFFFFFFFULL && (t->dwUse64BitOffsets ? GrowArray(&t->lpqwChunkOffset, qwCap)
                                                                      : GrowArray(&t->lpdwChunkOffset, qwCap));
        if (!bGrown)
            return E_OUTOFMEMORY;
        t->dwChunkCapacity = (DWORD)qwCap;
    }
    // The picture check recorded the position of every sample; the appended ones
    // need theirs as well, or a seek's search for an intra picture reads past them.
    if (t->lpqwSampleOffset && !GrowArray(&t->lpqwSampleOffset, (ULONGLONG)t->dwSampleCount + n))
        return E_OUTOFMEMORY;

    if (t->lpqwSampleOffset) {
        ULONGLONG qwPosition = pRun->dwDataOffset;
        for (DWORD j = 0; j < n; j++) {
            t->lpqwSampleOffset[t->dwSampleCount + j] = qwPosition;
            qwPosition += pSizes[j];
        }
    }
    memcpy(t->lpdwSampleSize + t->dwSampleCount, pSizes, (size_t)n * sizeof(DWORD));
    t->dwSampleCount += n;

    DWORD* T = t->lpdwSampleTime + t->dwTimeCount;
    for (DWORD j = 0; j < n; j++)
        T[j + 1] = T[j] + (pDurations ? pDurations[j] : t->dwDefaultDuration);
    t->dwTimeCount += n;

    t->lpdwFirstChunk[t->dwStscCount] = t->dwChunkCount + 1;
    t->lpdwSamplesPerChunk[t->dwStscCount] = n;
    t->lpdwSampleDescIndex[t->dwStscCount] = 1;
    t->dwStscCount++;

    if (t->dwUse64BitOffsets)
        t->lpqwChunkOffset[t->dwChunkCount] = pRun->dwDataOffset;
    else
        t->lpdwChunkOffset[t->dwChunkCount] = pRun->dwDataOffset;
    t->dwChunkCount++;

    t->qwCurFilePos = Mpeg4ChunkOffset(t, 0);
    return S_OK;
}

HRESULT CMpeg4Track::ParseFragments(AtomNode* pFirstTopAtom, char* pErrorText)
{
    AtomNode* pMoof = FindRequiredAtom(pFirstTopAtom, "moof", pErrorText);
    if (!pMoof)
        return E_FAIL;
    DWORD** lppdwBuffer = (DWORD**)calloc(2, sizeof(DWORD*));
    if (!lppdwBuffer) {
        Mpeg4SetError(pErrorText, "failed to allocate lppdwBuffer");
        return E_FAIL;
    }

    // Runs go to the last track of their kind, or to the first track.
    DWORD dwVideo = 0, dwAudio = 0, dwText = 0;
    if (dwTrackCount == 0 || !pTracks) {
        free(lppdwBuffer);
        return E_FAIL;
    }
    for (DWORD i = 0; i < dwTrackCount; i++) {
        DWORD dwHandler = pTracks[i].dwHandlerType;
        if (dwHandler == Mpeg4FourCC("vide")) {
            dwVideo = i;
        } else if (dwHandler == Mpeg4FourCC("soun")) {
            dwAudio = i;
        } else if (dwHandler == Mpeg4FourCC("text")) {
            dwText = i;
        } else {
            free(lppdwBuffer);
            return E_FAIL;
        }
    }

    LONGLONG llFileLength = GetLength();
    HRESULT hr = S_OK;
    for (; pMoof && SUCCEEDED(hr); pMoof = FindAtom(pMoof->pNext, Mpeg4FourCC("moof"))) {
        for (AtomNode* pSearch = pMoof->pFirstChild; pSearch && SUCCEEDED(hr);) {
            AtomNode* pTraf = FindRequiredAtom(pSearch, "traf", pErrorText);
            if (!pTraf) {
                hr = E_FAIL;
                break;
            }
            for (AtomNode* pRunSearch = pTraf->pFirstChild; pRunSearch && SUCCEEDED(hr);) {
                AtomNode* pTrun = FindRequiredAtom(pRunSearch, "trun", pErrorText);
                if (!pTrun) {
                    hr = E_FAIL;
                    break;
                }
                pRunSearch = pTrun->pNext;

                BYTE header[kRunHeaderBytes];
                if (FAILED(ReadAtomData(pTrun, header, kRunHeaderBytes, "trun", pErrorText))) {
                    hr = E_FAIL;
                    break;
                }
                Mpeg4TrackRun run;
                run.dwFlags = GetBE24(header + 9);
                run.dwSampleCount = GetBE32(header + 12);
                run.dwDataOffset = GetBE32(header + 16);

                DWORD dwTrack, dwTableStart, dwRowBytes;
                const char* pKindError;
                if (run.dwFlags == kRunVideo) {
                    dwTrack = dwVideo;
                    dwTableStart = kVideoTableStart;
                    dwRowBytes = 8;
                    pKindError = "Get data error in video trun atom";
                } else if (run.dwFlags == kRunAudio) {
                    dwTrack = dwAudio;
                    dwTableStart = kAudioTableStart;
                    dwRowBytes = 4;
                    pKindError = "Get data error in audio trun atom";
                } else if (run.dwFlags == kRunText) {
                    dwTrack = dwText;
                    dwTableStart = kTextTableStart;
                    dwRowBytes = 8;
                    pKindError = "Get data error in text trun atom";
                } else {
                    Mpeg4SetError(pErrorText, "Unknow madia type in trun atom");
                    hr = E_FAIL;
                    break;
                }

                // The sample count must fit the box, and the box the file, before
                // any column is allocated for it.
                ULONGLONG qwTableBytes = (ULONGLONG)run.dwSampleCount * dwRowBytes;
                ULONGLONG qwAvailable = Mpeg4BoxBytesInFile(pTrun, llFileLength);
                if (qwAvailable < dwTableStart || qwTableBytes > qwAvailable - dwTableStart) {
                    Mpeg4SetError(pErrorText, "%s", pKindError);
                    hr = E_FAIL;
                    break;
                }

                Seek(pTrun->qwOffset + dwTableStart);
                HRESULT hrTable = run.dwFlags == kRunAudio
                                      ? ReadColumn(&lppdwBuffer[0], run.dwSampleCount, "trun", pErrorText)
                                      : ReadTable(lppdwBuffer, 2, run.dwSampleCount, "trun", pErrorText);
                if (FAILED(hrTable)) {
                    Mpeg4SetError(pErrorText, "%s", pKindError);
                    ReleaseColumns(lppdwBuffer);
                    hr = E_FAIL;
                    break;
                }

                if (run.dwFlags == kRunVideo && run.dwSampleCount != 0) {
                    BYTE flags[4] = {0, 0, 0, 0};
                    Seek(pTrun->qwOffset + 20);
                    if (FAILED(Read(flags, 4))) {
                        Mpeg4SetError(pErrorText, "failed to read sample flag");
                        ReleaseColumns(lppdwBuffer);
                        hr = E_FAIL;
                        break;
                    }
                    if (GetBE32(flags) == 0) {
                        // The run's first sample is a key frame: the number it is
                        // about to get.
                        TrackData* v = &pTracks[dwTrack];
                        if (v->dwKeyFrameCount >= v->dwKeyFrameCapacity) {
                            ULONGLONG qwCap = (ULONGLONG)v->dwKeyFrameCount +
                                              (v->dwKeyFrameCount > 16 ? v->dwKeyFrameCount / 2 : 16);
                            if (qwCap > 0xFFFFFFFFULL || !GrowArray(&v->lpdwKeyFrame, qwCap)) {
                                Mpeg4SetError(pErrorText, "Update track data error");
                                ReleaseColumns(lppdwBuffer);
                                hr = E_FAIL;
                                break;
                            }
                            v->dwKeyFrameCapacity = (DWORD)qwCap;
                        }
                        v->lpdwKeyFrame[v->dwKeyFrameCount++] = v->dwSampleCount + 1;
                    }
                }

                if (FAILED(AppendRun(dwTrack, &run, lppdwBuffer))) {
                    Mpeg4SetError(pErrorText, "Update track data error");
                    hr = E_FAIL;
                }
                ReleaseColumns(lppdwBuffer);
            }
            pSearch = pTraf->pNext;
        }
    }
    free(lppdwBuffer);
    return hr;
}
