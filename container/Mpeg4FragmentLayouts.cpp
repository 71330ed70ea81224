// The older writer's three trun layouts: data offset, first sample flags, duration and
// size (video); data offset and size (audio); data offset, duration and size (text). A
// run in one of them goes to the last track of its kind, its data offset is a file
// position, and its times continue from the track's end entry, one chunk per run.
#include <cstdlib>
#include <cstring>
#include <vector>

#include "container/Mpeg4FragmentReader.h"

namespace fragments {

// The layouts' 24-bit trun flags, matched exactly.
constexpr DWORD kRunVideo = 0x000305; // data offset, first sample flags, duration, size
constexpr DWORD kRunAudio = 0x000201; // data offset, size
constexpr DWORD kRunText = 0x000301;  // data offset, duration, size

bool IsKindLayout(DWORD dwTrunFlags)
{
    return dwTrunFlags == kRunVideo || dwTrunFlags == kRunAudio || dwTrunFlags == kRunText;
}

const char* KindRowsError(DWORD dwTrunFlags)
{
    return dwTrunFlags == kRunVideo   ? "Get data error in video trun atom"
           : dwTrunFlags == kRunAudio ? "Get data error in audio trun atom"
           : dwTrunFlags == kRunText  ? "Get data error in text trun atom"
                                      : nullptr;
}

// Whether the bytes of an older writer's run, its data offset taken as a file
// position, lie in one mdat. A run whose rows do not fit its box is let through, for
// ReadKindRun to refuse with its message.
static bool KindRunInMediaData(FragmentReader* fr, const Mpeg4Trun& run, const BYTE* pBoxEnd)
{
    DWORD cbRow = run.dwFlags == kRunAudio ? 4 : 8;
    if ((ULONGLONG)run.dwCount * cbRow > (ULONGLONG)(pBoxEnd - run.pRows))
        return true;
    ULONGLONG qwBytes = 0;
    for (DWORD j = 0; j < run.dwCount; j++)
        qwBytes += GetBE32(run.pRows + (ULONGLONG)j * cbRow + cbRow - 4);
    return WholeRunInMediaData(fr->mdat, (LONGLONG)(DWORD)run.lDataOffset, qwBytes);
}

// The older writer's run in one of its three layouts, as it has always been read.
static void ReadKindRun(FragmentReader* fr, const Mpeg4Trun& run, const BYTE* pBoxEnd)
{
    DWORD dwTrack, dwRowBytes;
    const char* pKindError;
    if (run.dwFlags == kRunVideo) {
        dwTrack = fr->dwVideo;
        dwRowBytes = 8;
        pKindError = "Get data error in video trun atom";
    } else if (run.dwFlags == kRunAudio) {
        dwTrack = fr->dwAudio;
        dwRowBytes = 4;
        pKindError = "Get data error in audio trun atom";
    } else {
        dwTrack = fr->dwText;
        dwRowBytes = 8;
        pKindError = "Get data error in text trun atom";
    }
    if (!fr->bKinds) {
        fr->hr = E_FAIL;
        return;
    }
    DWORD n = run.dwCount;
    if ((ULONGLONG)n * dwRowBytes > (ULONGLONG)(pBoxEnd - run.pRows)) {
        fr->Fail(pKindError);
        return;
    }
    std::vector<DWORD> durations(dwRowBytes == 8 ? n : 0), sizes(n);
    const BYTE* p = run.pRows;
    for (DWORD j = 0; j < n; j++) {
        if (dwRowBytes == 8) {
            durations[j] = GetBE32(p);
            p += 4;
        }
        sizes[j] = GetBE32(p);
        p += 4;
    }
    TrackData* t = fr->Track(dwTrack);
    if (run.dwFlags == kRunVideo && n != 0 && run.dwFirstFlags == 0 &&
        FAILED(AddKeyFrame(t, t->dwSampleCount + 1))) {
        fr->Fail("Update track data error");
        return;
    }
    Mpeg4TrackRun desc;
    desc.dwFlags = run.dwFlags;
    desc.dwSampleCount = n;
    desc.dwDataOffset = (DWORD)run.lDataOffset;
    DWORD* columns[2] = {dwRowBytes == 8 ? durations.data() : sizes.data(), sizes.data()};
    if (FAILED(fr->pMovie->AppendRun(dwTrack, &desc, columns)))
        fr->Fail("Update track data error");
}

void ReadKindLayoutRun(FragmentReader* fr, const Mpeg4Trun& run, const BYTE* pBoxEnd, DWORD dwRunTrack,
                       ULONGLONG qwMoof)
{
    // Its bytes must lie in an mdat read that way.
    if (KindRunInMediaData(fr, run, pBoxEnd)) {
        ReadKindRun(fr, run, pBoxEnd);
    } else if (SUCCEEDED(fr->hr)) {
        const DWORD dwKind =
            run.dwFlags == kRunVideo ? fr->dwVideo : run.dwFlags == kRunAudio ? fr->dwAudio : fr->dwText;
        LOSE_RUN(fr, dwRunTrack != MPEG4_WARNING_MOVIE ? dwRunTrack : fr->bKinds ? dwKind : MPEG4_WARNING_MOVIE,
                 "trun", run.dwCount, "a run of %u sample%s at byte %u (moof at byte %llu) lies in no mdat, dropped",
                 run.dwCount, Plural(run.dwCount), (DWORD)run.lDataOffset, (unsigned long long)qwMoof);
        if (fr->bKinds)
            fr->Track(dwKind)->dwDroppedRuns++;
    }
}

} // namespace fragments

using namespace fragments;

// The older writer's run: times continue from the track's end entry, one chunk per
// run, the data offset a file position.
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
    // record as it was (only with more room). The time count may run ahead of the
    // sample count (stts describing more samples than stsz), so the room is measured
    // from the larger of the two.
    ULONGLONG qwUsed = t->dwSampleCount > t->dwTimeCount ? t->dwSampleCount : t->dwTimeCount;
    if (FAILED(GrowSampleTables(t, qwUsed + n)) || FAILED(GrowChunkTables(t)))
        return E_OUTOFMEMORY;
    FragmentTrack scratch;
    scratch.dwOffsetCapacity = t->dwSampleCount;
    if (FAILED(AppendSampleOffsets(t, &scratch, pRun->dwDataOffset, pSizes, n)))
        return E_OUTOFMEMORY;

    memcpy(t->lpdwSampleSize + t->dwSampleCount, pSizes, (size_t)n * sizeof(DWORD));
    t->dwSampleCount += n;
    ULONGLONG* T = t->lpqwSampleTime + t->dwTimeCount;
    T[0] = Mpeg4ContinuationTime(t);
    for (DWORD j = 0; j < n; j++)
        T[j + 1] = T[j] + (pDurations ? pDurations[j] : t->dwDefaultDuration);
    t->dwTimeCount += n;
    t->qwDecodeEnd = T[n] - (T[n] >= t->qwCompositionShift ? t->qwCompositionShift : 0);
    if (FAILED(AppendChunk(t, pRun->dwDataOffset, n, 1, false)))
        return E_OUTOFMEMORY;
    return S_OK;
}
