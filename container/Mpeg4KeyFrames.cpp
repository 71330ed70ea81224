// Steps that look at the samples themselves: the picture check of AVC/HEVC tracks,
// the composition ordering of the time table, and the key-frame scan of MPEG-4
// Visual and H.263 tracks.
#include "container/Mpeg4SampleWalk.h"
#include "container/Mpeg4SampleEntries.h"
#include "container/config/Mpeg4Config.h"
#include "platform/win32/DebugApi.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

// Work allowed to the orderings before they give up on their in-place passes: valid
// streams move each time a few places, so only hostile tables come near it.
ULONGLONG OrderingBudget(DWORD dwCount)
{
    return 64ULL * ((ULONGLONG)dwCount + 1) + (1ULL << 20);
}

// One step of work; false once the budget is spent.
inline bool Spend(ULONGLONG* pBudget)
{
    if (!pBudget)
        return true;
    if (!*pBudget)
        return false;
    --*pBudget;
    return true;
}

void SwapPairs(ULONGLONG* T, LONGLONG j)
{
    std::swap(T[j], T[j + 2]);
    std::swap(T[j + 1], T[j + 3]);
}

bool SortTimesWithin(ULONGLONG* T, DWORD N, DWORD dwStart, DWORD dwEnd, int nMode, ULONGLONG* pBudget)
{
    if (dwStart >= N)
        return true;
    const bool bSingle = nMode == MPEG4_SORT_SINGLE;
    LONGLONG llLimit = dwEnd;
    for (;;) {
        LONGLONG hi = std::min<LONGLONG>(N, llLimit);
        LONGLONG len = hi - (LONGLONG)dwStart;
        LONGLONG c = bSingle ? len : len / 2;
        LONGLONG j = dwStart;
        for (LONGLONG m = 0; m < c; m++) {
            if (!Spend(pBudget))
                return false;
            if (bSingle) {
                if (T[j] > T[j + 1])
                    std::swap(T[j], T[j + 1]);
                j += 1;
            } else {
                // A pair whose partner would lie past the end entry is left alone.
                if (j + 3 <= (LONGLONG)N && T[j] > T[j + 2])
                    SwapPairs(T, j);
                j += 2;
            }
        }
        if (c < 2)
            return true;
        llLimit = bSingle ? hi - 1 : hi - 2;
    }
}

// Adjacent ordering; false when the budget ran out.
bool OrderAdjacent(ULONGLONG* T, DWORD N, ULONGLONG* pBudget)
{
    DWORD i = 0;
    while (i < N) {
        if (T[i] > T[i + 1]) {
            DWORD p = i, dwMoves = 0;
            while (p < N && T[p] > T[p + 1]) {
                if (!Spend(pBudget))
                    return false;
                std::swap(T[p], T[p + 1]);
                p++;
                dwMoves++;
            }
            if (dwMoves > 1 && !SortTimesWithin(T, N, i, p - 1, MPEG4_SORT_SINGLE, pBudget))
                return false;
            i = p;
        }
        i++;
    }
    return true;
}

// Pairwise ordering (field material); false when the budget ran out.
bool OrderPairs(ULONGLONG* T, DWORD N, ULONGLONG* pBudget)
{
    DWORD i = 0;
    while (i < N) {
        DWORD dwStart = i, dwMoves = 0;
        while ((ULONGLONG)i + 2 < N && T[i] > T[i + 2]) {
            if (!Spend(pBudget))
                return false;
            SwapPairs(T, i);
            i += 2;
            dwMoves++;
        }
        if (dwMoves > 1 && !SortTimesWithin(T, N, dwStart, i - 2, MPEG4_SORT_PAIRS, pBudget))
            return false;
        i += 2;
    }
    return true;
}

} // namespace

void CMpeg4Track::SortTimes(ULONGLONG* pqwTimes, DWORD dwCount, DWORD dwStart, DWORD dwEnd, int nMode)
{
    SortTimesWithin(pqwTimes, dwCount, dwStart, dwEnd, nMode, nullptr);
}

HRESULT CMpeg4Track::CheckPictures(TrackData* t)
{
    const DWORD N = t->dwSampleCount;
    free(t->lpqwSampleOffset);
    t->lpqwSampleOffset = (ULONGLONG*)calloc(N ? N : 1, sizeof(ULONGLONG));
    if (!t->lpqwSampleOffset)
        return E_FAIL;
    CMpeg4SampleWalk walk(t);
    for (bool bOn = walk.Start(); bOn; bOn = walk.Next())
        t->lpqwSampleOffset[walk.dwSample] = walk.qwPosition;

    const DWORD L = Mpeg4NalLengthSize(t);
    // Without a usable length size (its configuration was refused) the units cannot
    // be walked.
    if (L < 1 || L > 4)
        return S_OK;
    std::vector<BYTE> buffer(MPEG4_PICTURE_CHECK_BYTES, 0);
    BYTE* pBuffer = buffer.data();
    for (DWORD n = 1; n < N; n++) {
        // A sample whose bytes are not in the file says nothing.
        if (t->dwDroppedRanges && Mpeg4IsDroppedSample(t, n))
            continue;
        Seek((LONGLONG)t->lpqwSampleOffset[n]);
        Read(pBuffer, MPEG4_PICTURE_CHECK_BYTES);
        // Nor does one whose bytes hold no slice the walk can reach (a damaged
        // sample, a hole of zeros in a partial download): it costs the check that
        // sample, not the open its movie.
        DWORD dwKind = 0;
        if (!GetFirstSliceKind(t, pBuffer, MPEG4_PICTURE_CHECK_BYTES, L, &dwKind)) {
            char line[96];
            snprintf(line, sizeof(line), "track ID %u: sample %u holds no slice the picture check can read\n",
                     t->dwTrackID, n + 1);
            OutputDebugStringA(line);
            continue;
        }
        if (dwKind == MPEG4_SLICE_INTRA) {
            if (t->dwKeyFrameCount < 2)
                t->dwKeyFrameTableIncomplete = 1;
            else
                t->dwKeyFrameTableIncomplete = n + 1 != t->lpdwKeyFrame[1] ? 1 : 0;
            return S_OK;
        }
    }
    return S_OK;
}

DWORD CMpeg4Track::DecideFieldSamples(TrackData* t, DWORD dwFieldCoded, DWORD dwFrameRate)
{
    if (!Mpeg4TrackCodec(t)->bFieldDecision || Mpeg4TrackStreamKind(t) != MPEG4_STREAM_VIDEO || !dwFieldCoded)
        return 0;
    const DWORD N = t->dwSampleCount;
    if (dwFrameRate) {
        double dExpected = (double)Mpeg4TrackDuration(t) / (double)t->dwTimeScale *
                           ((double)dwFrameRate / 1000.0) + 0.5;
        // A count that no 32-bit number matches (no time scale, say) always differs.
        if (!(dExpected >= 0 && dExpected < 4294967296.0))
            return 1;
        return N != (DWORD)dExpected ? 1 : 0;
    }
    const DWORD L = t->dwAvcNalLengthSize;
    if (!N || !t->dwChunkCount || L < 1 || L > 4)
        return 0;
    // A first sample whose bytes are not in the file says nothing, and its size (which
    // may be anything) is no buffer to take.
    if (t->dwDroppedRanges && Mpeg4IsDroppedSample(t, 0))
        return 0;
    const DWORD cbSample = Mpeg4SampleSize(t, 0);
    BYTE* pSample = (BYTE*)malloc(cbSample ? cbSample : 1);
    if (!pSample)
        return 0;
    memset(pSample, 0, cbSample);
    Seek((LONGLONG)Mpeg4ChunkOffset(t, 0));
    Read(pSample, cbSample);
    DWORD dwSlices = 0;
    ULONGLONG p = 0;
    while (cbSample - p >= L) {
        DWORD dwLength = GetNalLength(pSample + p, L);
        p += L;
        if (p < cbSample && IsAvcSliceNal(pSample[p]))
            dwSlices++;
        p += dwLength;
        if (p > cbSample)
            break;
    }
    free(pSample);
    return dwSlices == 1 ? 1 : 0;
}

void CMpeg4Track::OrderCompositionTimes(TrackData* t, DWORD dwLastKeyFrame, DWORD dwFieldCoded,
                                        DWORD dwFrameRate, ULONGLONG qwLastDuration)
{
    const DWORD N = t->dwSampleCount;
    ULONGLONG* T = t->lpqwSampleTime;
    if (!T)
        return;
    t->dwFieldSamples = DecideFieldSamples(t, dwFieldCoded, dwFrameRate);
    ULONGLONG qwBudget = OrderingBudget(N);
    bool bDone;
    if (t->dwFieldSamples) {
        const DWORD K = dwLastKeyFrame;
        const ULONGLONG a = N ? Mpeg4TrackDuration(t) / N : 0;
        if (K && K <= N && a) {
            ULONGLONG M = 0;
            for (DWORD i = K - 1; i < N; i++)
                M = std::max(M, T[i]);
            ULONGLONG B = M / a + 1;
            if (B > 1) {
                // Regrid: the k-th sample in decode order gets the k-th smallest bucket
                // start. Times past the last bucket fall into the last one.
                for (DWORD i = 0; i < N; i++)
                    T[i] = std::min<ULONGLONG>(T[i] / a, B - 1) * a;
                std::sort(T, T + N);
                return;
            }
        }
        bDone = OrderPairs(T, N, &qwBudget);
    } else {
        // The samples' times are ordered among themselves; the end entry is not one of
        // them: the presentation ends when the last presented sample does, which a
        // composition time past the decode end moves out.
        if (!N)
            return;
        const ULONGLONG qwDecodeEnd = T[N];
        bDone = OrderAdjacent(T, N - 1, &qwBudget);
        if (!bDone)
            std::sort(T, T + N);
        const ULONGLONG qwLast = T[N - 1] + qwLastDuration;
        T[N] = std::max(qwDecodeEnd, qwLast < T[N - 1] ? T[N - 1] : qwLast);
        return;
    }
    // A table that would take the in-place passes too long is put in order at once.
    if (!bDone)
        std::sort(T, T + (size_t)N + 1);
}

HRESULT CMpeg4Track::ScanKeyFrames(TrackData* t, Mpeg4Status* pStatus)
{
    // H.263 and MPEG-4 Visual, once configured, are scanned for intra pictures.
    const bool bVisual = t->dwCodecId == MPEG4_CODEC_H263 || t->dwCodecId == MPEG4_CODEC_MPEG4_VISUAL;
    if (!bVisual || !Mpeg4CodecConfigured(t) || t->lpdwKeyFrame)
        return S_OK;
    const DWORD N = t->dwSampleCount;
    DWORD* pTemp = (DWORD*)malloc((size_t)(N ? N : 1) * sizeof(DWORD));
    if (!pTemp) {
        Mpeg4SetError(pStatus, MPEG4_ERROR_OUT_OF_MEMORY, "failed to allocate key-frame temp");
        return E_FAIL;
    }
    DWORD dwFound = 0;
    CMpeg4SampleWalk walk(t);
    for (bool bOn = walk.Start(); bOn; bOn = walk.Next()) {
        BYTE head[8] = {0};
        if (t->dwDroppedRanges && Mpeg4IsDroppedSample(t, walk.dwSample))
            continue;
        Seek((LONGLONG)walk.qwPosition);
        if (Read(head, 8) != S_OK)
            continue;
        bool bIntra = t->dwCodecId == MPEG4_CODEC_H263 ? (head[4] & 0x02) == 0 : (head[4] & 0xC0) == 0;
        if (bIntra)
            pTemp[dwFound++] = walk.dwSample + 1;
    }
    if (dwFound) {
        t->lpdwKeyFrame = (DWORD*)malloc((size_t)dwFound * sizeof(DWORD));
        if (!t->lpdwKeyFrame) {
            free(pTemp);
            Mpeg4SetError(pStatus, MPEG4_ERROR_OUT_OF_MEMORY, "failed to allocate lpdwKeyFrame");
            return E_FAIL;
        }
        memcpy(t->lpdwKeyFrame, pTemp, (size_t)dwFound * sizeof(DWORD));
        t->dwKeyFrameCount = t->dwKeyFrameCapacity = dwFound;
    }
    free(pTemp);
    if (!dwFound)
        OutputDebugStringA("no key frame info\n");
    return S_OK;
}
