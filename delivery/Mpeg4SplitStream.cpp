// The split stream: per-track sample cursor, time stamps, repositioning with video
// preroll, the configuration prefix, and the AVC/HEVC/PCM sample rewrites.
#include "delivery/Mpeg4SplitStream.h"
#include "container/Mpeg4SampleEntries.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <cstdio>

#include "delivery/Mpeg4SplitSettings.h"
#include "container/Mpeg4TextSample.h"
#include "container/config/Mpeg4Config.h"

namespace {

const DWORD kNoSample = 0xFFFFFFFF;

// A double time to 100-ns units, truncated toward zero; values outside the 64-bit
// range (huge tables, a zero rate) are held at its ends instead of overflowing.
REFERENCE_TIME ClampTime(double v)
{
    if (std::isnan(v))
        return 0;
    if (v >= 9.2e18)
        return LLONG_MAX;
    if (v <= -9.2e18)
        return LLONG_MIN;
    return (REFERENCE_TIME)v;
}

// Below this magnitude a 64-bit time goes through a double and back unchanged, so
// ClampTime((double)v) == v and the conversion can be left out.
const REFERENCE_TIME kExactInDouble = 1LL << 53;

REFERENCE_TIME SaturatingAdd(REFERENCE_TIME a, REFERENCE_TIME b)
{
    REFERENCE_TIME r;
    if (__builtin_add_overflow(a, b, &r))
        return b > 0 ? LLONG_MAX : LLONG_MIN;
    return r;
}

REFERENCE_TIME SaturatingSub(REFERENCE_TIME a, REFERENCE_TIME b)
{
    REFERENCE_TIME r;
    if (__builtin_sub_overflow(a, b, &r))
        return b < 0 ? LLONG_MAX : LLONG_MIN;
    return r;
}

// Start-code prefix of every unit in the delivered form.
const BYTE kStartCode[4] = {0, 0, 0, 1};

}  // namespace

CMpeg4SplitStream::CMpeg4SplitStream()
    : pPin(nullptr),
      dwStreamIndex(0),
      dwMaxSampleSize(0),
      dwPrerollIndex(MPEG4_NO_PREROLL),
      dwReadIndex(0),
      dwTimeIndex(0),
      rtRunning(0),
      rtSegmentStart(0),
      rtDue(0),
      rtFirstBoundary(0),
      rtDuration(0),
      rtLastDuration(0),
      dwVideo(0),
      dwPrefixOnStart(0),
      dwFirstAfterSeek(0),
      dRate(1.0),
      pReader(nullptr),
      dwPrefixArmed(0),
      pOutput(nullptr),
      dwCursorSample(kNoSample),
      bCursorValid(false),
      Cursor(&Track),
      lpdwKeys(nullptr),
      dwKeyCount(0),
      lpdwOwnKeys(nullptr),
      dwKeyCursor(0),
      bTablesUsable(false),
      lpWork(nullptr),
      dwWorkSize(0)
{
    memset(&Track, 0, sizeof(Track));
}

CMpeg4SplitStream::~CMpeg4SplitStream()
{
    free(lpdwOwnKeys);
    free(lpqwOwnTimes);
    free(lpllOwnComposition);
    free(lpWork);
}

void CMpeg4SplitStream::SetPin(CMpeg4StreamOutput* pin)
{
    CAutoLock lock(&csLock);
    pPin = pin;
    pOutput = pin;
}

CMpeg4StreamOutput* CMpeg4SplitStream::GetPin()
{
    return pPin;
}

void CMpeg4SplitStream::SetOutput(CMpeg4StreamOutput* output)
{
    CAutoLock lock(&csLock);
    pOutput = output;
}

HRESULT CMpeg4SplitStream::SetTrack(const TrackData* record)
{
    if (!record)
        return E_FAIL;
    CAutoLock lock(&csLock);
    Track = *record;
    const DWORD n = Track.dwSampleCount;
    rtDuration = Mpeg4UnitsToTime(Mpeg4TrackDuration(&Track), Track.dwTimeScale);
    rtLastDuration = n ? rtDuration / n : 0;

    // Times are read in 64 bits: a record made by hand with the 32-bit tables only
    // gets a widened copy of its own.
    free(lpqwOwnTimes);
    free(lpllOwnComposition);
    lpqwOwnTimes = nullptr;
    lpllOwnComposition = nullptr;
    lpqwTimes = Track.lpqwSampleTime;
    lpllComposition = Track.lpllCompositionTime;
    if (!lpqwTimes && Track.lpdwSampleTime && n) {
        lpqwOwnTimes = (ULONGLONG*)malloc(((size_t)n + 1) * sizeof(ULONGLONG));
        if (!lpqwOwnTimes) {
            bTablesUsable = false;
            return E_OUTOFMEMORY;
        }
        for (DWORD i = 0; i <= n; ++i)
            lpqwOwnTimes[i] = Track.lpdwSampleTime[i];
        lpqwTimes = lpqwOwnTimes;
    }
    if (!lpllComposition && Track.lpdwCompositionTime && n) {
        lpllOwnComposition = (LONGLONG*)malloc((size_t)n * sizeof(LONGLONG));
        if (!lpllOwnComposition) {
            bTablesUsable = false;
            return E_OUTOFMEMORY;
        }
        for (DWORD i = 0; i < n; ++i)
            lpllOwnComposition[i] = (LONG)Track.lpdwCompositionTime[i];
        lpllComposition = lpllOwnComposition;
    }
    // A sample presented after the decode end of its track (composition offsets move
    // the last pictures out) falls due at that end, so that the last slice of a range
    // that ends there still takes it.
    rtDueLimit = Track.qwDecodeEnd ? Mpeg4UnitsToTime(Track.qwDecodeEnd + Track.qwCompositionShift, Track.dwTimeScale)
                                   : LLONG_MAX;

    // The tables the stream walks must all be there; a record without them is a
    // stream that has nothing to deliver.
    bTablesUsable = n != 0 && Mpeg4HasSampleSizes(&Track) && (lpqwTimes || Track.dwUniformTimes) &&
                    Track.dwStscCount != 0 &&
                    Track.lpdwSamplesPerChunk && (Track.dwStscCount == 1 || Track.lpdwFirstChunk) &&
                    Mpeg4HasChunkOffsets(&Track);

    // Key frames are looked up in ascending order; a table that is not (or that names
    // samples the track does not have) is replaced by a sorted copy of its valid entries.
    free(lpdwOwnKeys);
    lpdwOwnKeys = nullptr;
    lpdwKeys = nullptr;
    dwKeyCount = 0;
    dwKeyCursor = kNoSample;  // the next key-frame test looks its place up afresh
    if (Track.lpdwKeyFrame && Track.dwKeyFrameCount) {
        bool ascending = true;
        for (DWORD i = 0; i < Track.dwKeyFrameCount && ascending; ++i) {
            DWORD e = Track.lpdwKeyFrame[i];
            if (e == 0 || e > n || (i && e <= Track.lpdwKeyFrame[i - 1]))
                ascending = false;
        }
        if (ascending) {
            lpdwKeys = Track.lpdwKeyFrame;
            dwKeyCount = Track.dwKeyFrameCount;
        } else {
            lpdwOwnKeys = (DWORD*)malloc((size_t)Track.dwKeyFrameCount * sizeof(DWORD));
            if (!lpdwOwnKeys) {
                bTablesUsable = false;
                return E_OUTOFMEMORY;
            }
            DWORD count = 0;
            for (DWORD i = 0; i < Track.dwKeyFrameCount; ++i) {
                DWORD e = Track.lpdwKeyFrame[i];
                if (e != 0 && e <= n)
                    lpdwOwnKeys[count++] = e;
            }
            std::sort(lpdwOwnKeys, lpdwOwnKeys + count);
            count = (DWORD)(std::unique(lpdwOwnKeys, lpdwOwnKeys + count) - lpdwOwnKeys);
            lpdwKeys = lpdwOwnKeys;
            dwKeyCount = count;
        }
    }

    dwCursorSample = kNoSample;
    bCursorValid = false;
    dwKnownEnd = kNoSample;
    if (bTablesUsable)
        LocateCursor(0);
    return S_OK;
}

HRESULT CMpeg4SplitStream::AddMediaType(const CMediaType* pmt)
{
    return pOutput ? pOutput->AddMediaType(pmt) : E_FAIL;
}

HRESULT CMpeg4SplitStream::Deliver(BYTE* data, LONG length, const SampleRequest* request)
{
    if (!pOutput)
        return E_FAIL;
    if (rtEditShift == 0 || !request)
        return pOutput->DeliverData(data, length, request);
    SampleRequest shifted = *request;
    shifted.rtStart = SaturatingAdd(shifted.rtStart, rtEditShift);
    shifted.rtStop = SaturatingAdd(shifted.rtStop, rtEditShift);
    return pOutput->DeliverData(data, length, &shifted);
}

BOOL CMpeg4SplitStream::GetDue(REFERENCE_TIME* prtDue)
{
    CAutoLock lock(&csLock);
    if (!pOutput || !pOutput->IsConnected())
        return FALSE;
    if (!bTablesUsable || dwTimeIndex >= Track.dwSampleCount || dwReadIndex >= Track.dwSampleCount || bKeyFailed)
        return FALSE;
    if (prtDue)
        *prtDue = rtDue;
    return TRUE;
}

REFERENCE_TIME CMpeg4SplitStream::DueAt(DWORD i) const
{
    REFERENCE_TIME t = TimeAt(i);
    return t < rtDueLimit ? t : rtDueLimit;
}

// ---------------------------------------------------------------------------
// The cursor: which sample-to-chunk run, chunk and place in the chunk a sample has,
// kept by the parser's one sample-to-chunk mapping (CMpeg4SampleWalk), the stream's
// own; the record's tables are only read.

inline void CMpeg4SplitStream::SetCursor()
{
    dwCursorSample = Cursor.dwSample;
    // A sample in a chunk the table lacks has no position.
    bCursorValid = Cursor.InTable();
}

bool CMpeg4SplitStream::LocateCursor(DWORD sample)
{
    if (!Cursor.Seek(sample)) {
        // No run holds the sample: the next positioning starts from scratch.
        dwCursorSample = kNoSample;
        bCursorValid = false;
        return false;
    }
    SetCursor();
    return bCursorValid;
}

bool CMpeg4SplitStream::StepCursor()
{
    if (dwCursorSample == kNoSample || dwCursorSample + 1 >= Track.dwSampleCount)
        return false;
    if (!Cursor.Step()) {
        dwCursorSample = kNoSample;
        bCursorValid = false;
        return false;
    }
    SetCursor();
    return bCursorValid;
}

void CMpeg4SplitStream::PositionCursor(DWORD sample)
{
    if (!bTablesUsable || sample >= Track.dwSampleCount)
        return;
    if (dwCursorSample != kNoSample && sample == dwCursorSample + 1) {
        // In-order delivery, the cursor on the sample before: the walk's
        // constant-time step.
        if (Cursor.Step())
            SetCursor();
        else
            LocateCursor(sample);
        return;
    }
    if (dwCursorSample != kNoSample && sample >= dwCursorSample && sample - dwCursorSample <= MPEG4_PCM_UNIT_SAMPLES) {
        // Delivery moves forward a unit at a time: step from where the cursor is.
        while (dwCursorSample < sample) {
            if (!StepCursor() && dwCursorSample != sample) {
                LocateCursor(sample);
                return;
            }
        }
        return;
    }
    LocateCursor(sample);
}

// ---------------------------------------------------------------------------
// Key frames

bool CMpeg4SplitStream::IsKeyFrame(DWORD sample)
{
    DWORD number = sample + 1;
    if (dwKeyCursor > dwKeyCount || (dwKeyCursor > 0 && lpdwKeys[dwKeyCursor - 1] >= number))
        dwKeyCursor = (DWORD)(std::lower_bound(lpdwKeys, lpdwKeys + dwKeyCount, number) - lpdwKeys);
    while (dwKeyCursor < dwKeyCount && lpdwKeys[dwKeyCursor] < number)
        ++dwKeyCursor;
    return dwKeyCursor < dwKeyCount && lpdwKeys[dwKeyCursor] == number;
}

DWORD CMpeg4SplitStream::LastKeyFrameAtOrBefore(DWORD target)
{
    // Without key-frame information every sample counts as a starting point.
    if (dwKeyCount == 0)
        return target;
    const DWORD* end = lpdwKeys + dwKeyCount;
    const DWORD* after = std::upper_bound(lpdwKeys, end, target + 1);
    // No key frame at or before the target: start at the first sample of the track.
    if (after == lpdwKeys)
        return 0;
    return after[-1] - 1;
}

HRESULT CMpeg4SplitStream::FindIntraStart(DWORD target, DWORD* pStart)
{
    const DWORD lengthSize = Mpeg4NalLengthSize(&Track);
    BYTE buffer[MPEG4_KEYFRAME_SEARCH_BYTES];
    memset(buffer, 0, sizeof(buffer));
    if (lengthSize < 1 || lengthSize > 4) {
        *pStart = LastKeyFrameAtOrBefore(target);
        return S_OK;
    }
    for (DWORD j = target;; --j) {
        pReader->Seek((LONGLONG)Track.lpqwSampleOffset[j]);
        pReader->Read(buffer, sizeof(buffer));
        // A candidate whose window holds no slice is passed over like a non-intra one.
        DWORD kind = 0;
        if (GetFirstSliceKind(&Track, buffer, sizeof(buffer), lengthSize, &kind) && kind == MPEG4_SLICE_INTRA) {
            *pStart = j;
            return S_OK;
        }
        if (j == 0)
            break;
    }
    // Reached the first sample without an intra slice: start there.
    *pStart = 0;
    return S_OK;
}

void CMpeg4SplitStream::GetAvcSliceType(const BYTE* nal, DWORD length, DWORD* pKind)
{
    ::GetAvcSliceType(nal, length, pKind);
}

// ---------------------------------------------------------------------------
// Positioning

DWORD CMpeg4SplitStream::FindSampleAtTime(REFERENCE_TIME time)
{
    const DWORD n = Track.dwSampleCount;
    // Nothing before the start: a negative time is the first sample too.
    if (time <= 0 || n == 0 || !(lpqwTimes || Track.dwUniformTimes))
        return 0;
    if (dwVideo) {
        REFERENCE_TIME lo = TimeAt(0);
        const ULONGLONG qwFirst = UnitsAt(0), qwSecond = UnitsAt(1);
        if (qwFirst != 0) {
            // The first sample is presented late: a time inside its duration means it.
            if (qwSecond >= qwFirst && time < Mpeg4UnitsToTime(qwSecond - qwFirst, Track.dwTimeScale))
                time = SaturatingAdd(time, lo);
        }
        if (time < lo)
            return 0;
        for (DWORD i = 1; i <= n; ++i) {
            REFERENCE_TIME hi = TimeAt(i);
            if (time >= lo && time < hi)
                return i - 1;
            lo = hi;
        }
        return n - 1;
    }
    // The first sample whose end lies after the time, compared exactly (not after
    // rounding the end to 100 ns).
    const unsigned __int128 target = (unsigned __int128)(ULONGLONG)time * Track.dwTimeScale;
    for (DWORD i = 1; i <= n; ++i) {
        if (Track.dwTimeScale && (unsigned __int128)UnitsAt(i) * 10000000ULL > target)
            return i - 1;
    }
    return n - 1;
}

HRESULT CMpeg4SplitStream::StartSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate)
{
    CAutoLock lock(&csLock);
    if (!pOutput)
        return S_OK;
    if (dwPrefixOnStart)
        dwPrefixArmed = 1;
    SetPosition(start, stop, rate);
    return S_OK;
}

HRESULT CMpeg4SplitStream::SetPosition(REFERENCE_TIME start, REFERENCE_TIME stop, double rate)
{
    CAutoLock lock(&csLock);
    if (!pOutput)
        return S_OK;
    // Time stamps are divided by the rate: only a positive, finite one makes sense.
    if (!(rate > 0.0) || !std::isfinite(rate))
        rate = 1.0;

    const DWORD n = Track.dwSampleCount;
    DWORD i = 0, k = 0;
    if (bTablesUsable) {
        i = FindSampleAtTime(start);
        if (i >= n)
            i = n - 1;
        if (Track.dwKeyFrameTableIncomplete && Mpeg4HasNalLengths(&Track) && Track.lpqwSampleOffset && pReader) {
            HRESULT hr = FindIntraStart(i, &k);
            if (FAILED(hr))
                return hr;
            dwPrerollIndex = k;
        } else if (dwVideo) {
            k = LastKeyFrameAtOrBefore(i);
            if (k > i)
                k = i;
            dwPrerollIndex = k;
        } else {
            k = i;
        }
        dwReadIndex = k;
        dwTimeIndex = i;
        PositionCursor(k);
        rtDue = DueAt(k);
    } else {
        // An empty track (or one without usable tables) stays at its end.
        dwReadIndex = dwTimeIndex = n;
        dwPrerollIndex = MPEG4_NO_PREROLL;
        rtDue = 0;
    }
    dwKeyCursor = kNoSample;  // the next key-frame test looks its place up afresh
    rtSegmentStart = start;
    rtRunning = 0;
    if (dwVideo && Mpeg4HasNalLengths(&Track))
        dwPrefixArmed = 1;
    dRate = rate;
    pOutput->DeliverSegment(start, stop, rate);
    dwFirstAfterSeek = 1;
    if (Track.dwFieldSamples == 1)
        SendFieldHint();
    return S_OK;
}

void CMpeg4SplitStream::SendFieldHint()
{
    IPin* pPeer = nullptr;
    if (FAILED(pOutput->ConnectedTo(&pPeer)) || !pPeer)
        return;
    PIN_INFO info;
    memset(&info, 0, sizeof(info));
    HRESULT hr = pPeer->QueryPinInfo(&info);
    pPeer->Release();
    if (FAILED(hr) || !info.pFilter)
        return;
    CLSID clsid;
    memset(&clsid, 0, sizeof(clsid));
    if (SUCCEEDED(info.pFilter->GetClassID(&clsid)) && IsEqualGUID(clsid, CLSID_Mpeg4FieldHintDecoder)) {
        IKsPropertySet* pProps = nullptr;
        if (SUCCEEDED(info.pFilter->QueryInterface(IID_IKsPropertySet, (void**)&pProps)) && pProps) {
            DWORD value = MPEG4_FIELD_HINT_VALUE;
            pProps->Set(MPEG4_FIELD_HINT_PROPSET, MPEG4_FIELD_HINT_PROPID, nullptr, 0, &value, sizeof(value));
            pProps->Release();
        }
    }
    info.pFilter->Release();
}

// ---------------------------------------------------------------------------
// Fetching

HRESULT CMpeg4SplitStream::GetNextSample(REFERENCE_TIME time, SampleRequest* request, ULONGLONG* position,
                                         DWORD* size, const BYTE** prefix, DWORD* prefixSize)
{
    // The caller's values go in, so that what the fetch leaves alone comes back as it was.
    Mpeg4SampleFetch fetch;
    fetch.request = *request;
    fetch.qwPosition = *position;
    fetch.dwSize = *size;
    fetch.pPrefix = *prefix;
    fetch.dwPrefixSize = *prefixSize;
    BOOL due = FALSE;
    REFERENCE_TIME rtNext = 0;
    HRESULT hr = GetNextSample(time, &fetch, &due, &rtNext);
    *request = fetch.request;
    *position = fetch.qwPosition;
    *size = fetch.dwSize;
    *prefix = fetch.pPrefix;
    *prefixSize = fetch.dwPrefixSize;
    return hr;
}

HRESULT CMpeg4SplitStream::GetNextSample(REFERENCE_TIME time, Mpeg4SampleFetch* pFetch, BOOL* pbDue,
                                         REFERENCE_TIME* prtDue)
{
    CAutoLock lock(&csLock);
    return GetNextSampleInPass(time, pFetch, pbDue, prtDue);
}

HRESULT CMpeg4SplitStream::GetNextSampleInPass(REFERENCE_TIME time, Mpeg4SampleFetch* pFetch, BOOL* pbDue,
                                               REFERENCE_TIME* prtDue)
{
    if (!pOutput || !pOutput->IsConnected()) {
        *pbDue = FALSE;
        return S_FALSE;
    }
    HRESULT hr = NextSampleLocked(time, pFetch);
    // GetDue's answer, with the connection as this call found it.
    const DWORD n = Track.dwSampleCount;
    *pbDue = bTablesUsable && dwTimeIndex < n && dwReadIndex < n ? TRUE : FALSE;
    if (*pbDue)
        *prtDue = rtDue;
    return hr;
}

HRESULT CMpeg4SplitStream::NextSampleLocked(REFERENCE_TIME time, Mpeg4SampleFetch* pFetch)
{
    SampleRequest* request = &pFetch->request;
    if (time < rtDue)
        return S_FALSE;
    const DWORD n = Track.dwSampleCount;
    if (!bTablesUsable || dwTimeIndex >= n || dwReadIndex >= n)
        return E_FAIL;
    if (bKeyFailed) {
        // The key does not decrypt the track: it has ended (GetDue says so from here).
        dwReadIndex = n;
        return E_FAIL;
    }
    if (dwCursorSample != dwReadIndex || !bCursorValid) {
        PositionCursor(dwReadIndex);
        // A sample that lies in no chunk of the file: nothing from here on can be read,
        // so the stream has ended (GetDue must not keep the worker walking slices
        // towards a sample that never comes).
        if (dwCursorSample != dwReadIndex || !bCursorValid) {
            dwReadIndex = n;
            return E_FAIL;
        }
    }
    DWORD count = 1;
    const DWORD dwSamplesPerChunk = Track.lpdwSamplesPerChunk[Cursor.dwEntry];
    if (Mpeg4IsPcmTrack(&Track) && dwSamplesPerChunk > Cursor.dwInChunk) {
        count = std::min<DWORD>(dwSamplesPerChunk - Cursor.dwInChunk, MPEG4_PCM_UNIT_SAMPLES);
        count = std::min<DWORD>(count, n - dwReadIndex);
        // A unit is all dropped samples or none: it ends where a dropped range begins
        // or ends.
        if (Track.dwDroppedRanges) {
            const bool dropped = Mpeg4IsDroppedSample(&Track, dwReadIndex);
            for (DWORD j = 1; j < count; ++j)
                if (Mpeg4IsDroppedSample(&Track, dwReadIndex + j) != dropped) {
                    count = j;
                    break;
                }
        }
        // A unit of wide samples is cut short so that it fits one delivery buffer.
        const DWORD reserve = dwPrefixArmed && lpFormatBox ? dwFormatBoxSize : 0;
        const ULONGLONG room = dwMaxSampleSize > reserve ? dwMaxSampleSize - reserve : 0;
        ULONGLONG bytes = Mpeg4SampleSize(&Track, dwReadIndex);
        DWORD fit = 1;
        if (!Track.lpdwSampleSize) {
            // Samples of one size: as many as the room holds, at once.
            const DWORD cb = Track.dwCommonSampleSize;
            const ULONGLONG qwMore = bytes < room ? (room - bytes) / cb : 0;
            fit = (DWORD)std::min<ULONGLONG>(count, 1 + qwMore);
        } else {
            while (fit < count && bytes + Track.lpdwSampleSize[dwReadIndex + fit] <= room)
                bytes += Track.lpdwSampleSize[dwReadIndex + fit++];
        }
        count = fit;
    }

    // The unit's length in 100-ns units; the time stamps below need the same value
    // whenever the time cursor stands where the read cursor does (outside preroll).
    // Every time comes from the sample's exact media time, rounded once, so that no
    // error adds up over the track.
    // In order, a unit starts where the one before ended: that conversion is known.
    const DWORD dwUnitStart = dwReadIndex;
    dwFetchedUnit = dwUnitStart;
    const REFERENCE_TIME rtUnitStart = dwReadIndex == dwKnownEnd ? rtKnownEnd : TimeAt(dwReadIndex);
    const REFERENCE_TIME rtUnitEnd = TimeAt(dwReadIndex + count);
    dwKnownEnd = dwReadIndex + count;
    rtKnownEnd = rtUnitEnd;
    const REFERENCE_TIME rtUnitLength = SaturatingSub(rtUnitEnd, rtUnitStart);
    rtLastDuration = rtUnitLength;
    rtDue = rtUnitEnd < rtDueLimit ? rtUnitEnd : rtDueLimit;

    // The track's own key-frame flag of the unit; without a table every sample is one.
    const bool keyFrame = !Track.lpdwKeyFrame || (dwKeyCount && IsKeyFrame(dwReadIndex));
    request->dwKeyFrame = keyFrame ? 1 : 0;
    if (Mpeg4HasNalLengths(&Track) && dwKeyCount && keyFrame)
        dwPrefixArmed = 1;

    // The configuration prefix, when one is due and there is one.
    const BYTE* pPrefix = nullptr;
    DWORD cbPrefix = 0;
    bool disarmed = false;
    if (dwPrefixArmed && lpFormatBox && dwFormatBoxSize) {
        pPrefix = lpFormatBox;
        cbPrefix = dwFormatBoxSize;
        if (Mpeg4HasNalLengths(&Track) || Track.dwAudioObjectType == 5) {
            dwPrefixArmed = 0;
            disarmed = true;
        }
    }

    // One sample (all but PCM units): its size, without the sum's loop.
    ULONGLONG bytes = count == 1 ? Mpeg4SampleSize(&Track, dwReadIndex) : Mpeg4SampleBytes(&Track, dwReadIndex, count);
    pFetch->qwPosition = Cursor.qwPosition;
    pFetch->dwSample = dwReadIndex;
    pFetch->dwSampleCount = count;

    dwReadIndex += count;
    // In order, PositionCursor's step to the next sample, without the call.
    if (dwCursorSample != kNoSample && dwReadIndex == dwCursorSample + 1 && dwReadIndex < n) {
        if (Cursor.Step())
            SetCursor();
        else
            LocateCursor(dwReadIndex);
    } else {
        PositionCursor(dwReadIndex);
    }

    // A sample that cannot go out whole in one delivery buffer (with its prefix) is
    // skipped; the prefix then waits for the next sample.
    // A sample whose bytes are not in the file (the parser's dropped ranges) is passed
    // over the same way.
    const bool dropped = Track.dwDroppedRanges && Mpeg4IsDroppedSample(&Track, dwUnitStart);
    const bool fits = bytes + cbPrefix <= dwMaxSampleSize && !dropped;
    auto handOut = [&]() -> HRESULT {
        if (!fits && !dropped) {
            char line[160];
            snprintf(line, sizeof(line), "track %u: sample %u of %llu bytes skipped: larger than the %u-byte delivery buffer\n",
                     (unsigned)dwStreamIndex, (unsigned)dwUnitStart + 1, (unsigned long long)(bytes + cbPrefix),
                     (unsigned)dwMaxSampleSize);
            OutputDebugStringA(line);
        }
        if (!fits) {
            if (disarmed)
                dwPrefixArmed = 1;
            pFetch->dwSize = 0;
            return S_FALSE;
        }
        pFetch->dwSize = (DWORD)bytes;
        if (pPrefix) {
            pFetch->pPrefix = pPrefix;
            pFetch->dwPrefixSize = cbPrefix;
        }
        return S_OK;
    };
    // The composition time of sample i in 100-ns units.
    auto compositionTime = [&](DWORD i) { return Mpeg4SignedUnitsToTime(lpllComposition[i], Track.dwTimeScale); };

    if (dwVideo && dwPrerollIndex < dwTimeIndex) {
        DWORD p = dwPrerollIndex;
        if (lpllComposition) {
            request->rtStart = SaturatingSub(compositionTime(p), rtSegmentStart);
            request->rtStop = SaturatingAdd(request->rtStart, 1);
        } else {
            request->rtStart = SaturatingSub(TimeAt(p), rtSegmentStart);
            request->rtStop = SaturatingSub(TimeAt(p + 1), rtSegmentStart);
        }
        dwPrerollIndex = p + 1;
        return handOut();
    }
    if (dwVideo)
        dwPrerollIndex = MPEG4_NO_PREROLL;

    // The unit's own duration; the first unit after a repositioning lasts from the
    // time the puller stands at to the next sample boundary instead.
    REFERENCE_TIME duration;
    if (dwTimeIndex == dwUnitStart && !dwFirstAfterSeek) {
        // The in-order case: the unit's length.
        duration = rtUnitLength;
    } else if (dwFirstAfterSeek && dwFollowsEdit && !lpllComposition &&
               TimeAt(dwTimeIndex) > rtSegmentStart) {
        // A track whose edit is followed and whose first sample is presented after
        // the segment start (pictures reordered behind a composition delay): the
        // stamps run from the sample's own time, so that the edit's shift puts it
        // where the file presents it, not from the moment the puller took it.
        rtRunning = SaturatingSub(TimeAt(dwTimeIndex), rtSegmentStart);
        duration = SaturatingSub(TimeAt(dwTimeIndex + count), TimeAt(dwTimeIndex));
        dwFirstAfterSeek = 0;
    } else {
        double d = dwTimeIndex == dwUnitStart
                       ? (double)rtUnitLength
                       : (double)SaturatingSub(TimeAt(dwTimeIndex + count), TimeAt(dwTimeIndex));
        if (dwFirstAfterSeek) {
            // With no boundary after that time (a position past the last sample) the
            // unit keeps its own duration.
            for (DWORD i = 0; i <= n; ++i) {
                REFERENCE_TIME boundary = TimeAt(i);
                if (boundary > time) {
                    rtFirstBoundary = boundary;
                    d = ((double)boundary - (double)time) * count;
                    break;
                }
            }
            dwFirstAfterSeek = 0;
        }
        duration = ClampTime(d);
    }
    rtLastDuration = duration;

    // At the normal rate a running time stamps the sample as it is (dividing by 1.0
    // changes no double, and one below 2^53 converts back to itself).
    const bool unscaled = dRate == 1.0;
    auto scaled = [&](REFERENCE_TIME v) {
        return unscaled && v > -kExactInDouble && v < kExactInDouble ? v : ClampTime((double)v / dRate);
    };
    if (lpllComposition) {
        request->rtStart = scaled(SaturatingSub(compositionTime(dwTimeIndex), rtSegmentStart));
        request->rtStop = SaturatingAdd(request->rtStart, 1);
        rtRunning = SaturatingAdd(rtRunning, duration);
    } else {
        request->rtStart = scaled(rtRunning);
        rtRunning = SaturatingAdd(rtRunning, duration);
        request->rtStop = scaled(rtRunning);
    }

    // A skipped unit still uses up its time, so that later samples keep their stamps.
    dwTimeIndex += count;
    return handOut();
}

// ---------------------------------------------------------------------------
// Sample rewrites

int CMpeg4SplitStream::ConvertNalSample(BYTE* data, DWORD* size, DWORD capacity, DWORD lengthSize,
                                        bool dropExtensions)
{
    if (!data || !size || lengthSize < 1 || lengthSize > 4)
        return MPEG4_CONVERT_FAILED;
    const DWORD total = *size;
    if (total > capacity)
        return MPEG4_CONVERT_FAILED;

    // Units of type 20 (AVC slice extensions) go when dropExtensions asks for it.
    auto kept = [&](DWORD pos) { return !(dropExtensions && (data[pos + lengthSize] & 31) == 20); };

    // First pass: every unit must lie inside the sample; work out the result size.
    ULONGLONG result = 0;
    for (DWORD pos = 0; pos < total;) {
        if (total - pos < lengthSize)
            return MPEG4_CONVERT_FAILED;
        DWORD n = GetNalLength(data + pos, lengthSize);
        if (n == 0 || n > total - pos - lengthSize)
            return MPEG4_CONVERT_FAILED;
        if (kept(pos))
            result += 4ULL + n;
        pos += lengthSize + n;
    }
    if (result > capacity)
        return MPEG4_CONVERT_FAILED;

    if (lengthSize == 4) {
        // In place: start codes over the length fields; removed units close up.
        DWORD out = 0;
        for (DWORD pos = 0; pos < total;) {
            DWORD n = GetNalLength(data + pos, 4);
            if (kept(pos)) {
                if (out != pos)
                    memmove(data + out + 4, data + pos + 4, n);
                memcpy(data + out, kStartCode, 4);
                out += 4 + n;
            }
            pos += 4 + n;
        }
        *size = out;
        return MPEG4_CONVERT_OK;
    }

    // Shorter length fields grow: build the result in the work area, then copy back.
    if (result > dwWorkSize) {
        BYTE* grown = (BYTE*)realloc(lpWork, (size_t)result);
        if (!grown)
            return MPEG4_CONVERT_FAILED;
        lpWork = grown;
        dwWorkSize = (DWORD)result;
    }
    DWORD out = 0;
    for (DWORD pos = 0; pos < total;) {
        DWORD n = GetNalLength(data + pos, lengthSize);
        if (kept(pos)) {
            memcpy(lpWork + out, kStartCode, 4);
            memcpy(lpWork + out + 4, data + pos + lengthSize, n);
            out += 4 + n;
        }
        pos += lengthSize + n;
    }
    // Every unit may have been dropped, and then no work area was ever needed.
    if (out)
        memcpy(data, lpWork, out);
    *size = out;
    return MPEG4_CONVERT_OK;
}

int CMpeg4SplitStream::ConvertTextSample(BYTE* data, DWORD* size, DWORD capacity)
{
    if (!data || !size)
        return MPEG4_CONVERT_FAILED;
    Mpeg4TextCue cue;
    Mpeg4DecodeTextSample(dwTextForm, data, *size, dwStreamIndex, dwFetchedUnit, &cue);
    if (cue.text.empty())
        return MPEG4_CONVERT_EMPTY;
    size_t cb = cue.text.size();
    if (cb > capacity) {
        cb = capacity;
        while (cb > 0 && ((BYTE)cue.text[cb] & 0xC0) == 0x80)
            cb--;
        char line[160];
        snprintf(line, sizeof(line), "track %u: the cue of sample %u is cut to the %u-byte delivery buffer\n",
                 (unsigned)dwStreamIndex, (unsigned)dwFetchedUnit + 1, (unsigned)capacity);
        OutputDebugStringA(line);
    }
    memcpy(data, cue.text.data(), cb);
    *size = (DWORD)cb;
    return cb ? MPEG4_CONVERT_OK : MPEG4_CONVERT_EMPTY;
}

void CMpeg4SplitStream::ReportUnconvertible(const DWORD* size) const
{
    if (pLossWarnings && size)
        pLossWarnings->Add(dwStreamIndex, "mdat", 1,
                           "sample %u of %u bytes: its NAL units cannot be rewritten with start codes (a length "
                           "past its end, or 0): not delivered",
                           dwFetchedUnit + 1, *size);
}

int CMpeg4SplitStream::ConvertAvcSample(BYTE* data, DWORD* size, DWORD capacity)
{
    const int converted = ConvertNalSample(data, size, capacity, Track.dwAvcNalLengthSize, true);
    if (converted != MPEG4_CONVERT_OK)
        ReportUnconvertible(size);
    return converted;
}

int CMpeg4SplitStream::ConvertHevcSample(BYTE* data, DWORD* size, DWORD capacity)
{
    const int converted = ConvertNalSample(data, size, capacity, Track.dwHevcNalLengthSize, false);
    if (converted != MPEG4_CONVERT_OK)
        ReportUnconvertible(size);
    return converted;
}

int CMpeg4SplitStream::SwapPcmSample(BYTE* data, const DWORD* size)
{
    if (!data || !size)
        return 0;
    // The count is read once: the bytes could alias it, and a count reloaded on every
    // step keeps the loop from being vectorised.
    const DWORD pairs = *size / 2;
    for (DWORD i = 0; i < pairs; ++i) {
        WORD w;
        memcpy(&w, data + 2 * i, sizeof(w));
        w = (WORD)((w >> 8) | (w << 8));
        memcpy(data + 2 * i, &w, sizeof(w));
    }
    return 0;
}

bool CMpeg4SplitStream::PcmNeedsConversion() const
{
    if (!Mpeg4IsPcmTrack(&Track) || Track.dwPcmCompanding)
        return false;
    if (Track.dwPcmBits == 8)
        return !Track.dwPcmUnsigned;
    return !Track.dwPcmLittleEndian;
}

int CMpeg4SplitStream::ConvertPcmSample(BYTE* data, const DWORD* size)
{
    if (!data || !size)
        return 0;
    const DWORD cb = *size;
    const DWORD width = Track.dwPcmBits / 8;
    if (width == 8 / 8) {
        // Signed 8-bit to the unsigned form of Windows 8-bit PCM.
        for (DWORD i = 0; i < cb; ++i)
            data[i] ^= 0x80;
        return 0;
    }
    if (width <= 2)
        return SwapPcmSample(data, size);
    const DWORD values = cb / width;
    for (DWORD v = 0; v < values; ++v) {
        BYTE* p = data + (size_t)v * width;
        for (DWORD i = 0; i < width / 2; ++i) {
            BYTE b = p[i];
            p[i] = p[width - 1 - i];
            p[width - 1 - i] = b;
        }
    }
    return 0;
}

// ---------------------------------------------------------------------------
// Decryption

HRESULT CMpeg4SplitStream::SetDecryption(const BYTE* pKey, const std::vector<Mpeg4DecryptionKey>& keys,
                                         CMpeg4Warnings* pWarnings)
{
    pDecryptor.reset(new (std::nothrow) CMpeg4Decryptor());
    if (!pDecryptor)
        return E_OUTOFMEMORY;
    try {
        GroupKeys = Track.lpdwSampleGroup ? keys : std::vector<Mpeg4DecryptionKey>();
    } catch (...) {
        pDecryptor.reset();
        return E_OUTOFMEMORY;
    }
    memcpy(Key, pKey, 16);
    pKeyWarnings = pWarnings;
    bKeyFailed = false;
    return S_OK;
}

namespace {

// True when the NAL length fields of a length-prefixed sample walk it exactly.
bool NalLengthsFit(const BYTE* p, DWORD cb, DWORD dwLengthSize)
{
    if (dwLengthSize < 1 || dwLengthSize > 4)
        return true;
    ULONGLONG pos = 0;
    while (pos < cb) {
        if (cb - pos < dwLengthSize)
            return false;
        DWORD n = 0;
        for (DWORD k = 0; k < dwLengthSize; k++)
            n = (n << 8) | p[pos + k];
        pos += dwLengthSize;
        if (n == 0 || n > cb - pos)
            return false;
        pos += n;
    }
    return true;
}

} // namespace

int CMpeg4SplitStream::DecryptSample(BYTE* data, DWORD size, DWORD dwSample, DWORD dwSampleCount)
{
    if (!pDecryptor)
        return MPEG4_CONVERT_OK;
    DWORD dwOffset = 0;
    for (DWORD k = 0; k < dwSampleCount; k++) {
        const DWORD i = dwSample + k;
        if (i >= Track.dwSampleCount)
            return MPEG4_CONVERT_FAILED;
        const DWORD cb = Mpeg4SampleSize(&Track, i);
        if (cb > size - dwOffset)
            return MPEG4_CONVERT_FAILED;
        BYTE* pSample = data + dwOffset;
        dwOffset += cb;
        const Mpeg4Protection& p = *Mpeg4SampleProtection(&Track, i);
        if (!p.bProtected)
            continue;
        // A seig group may name another KID than the track's.
        const BYTE* pKey = Key;
        if (&p != &Track.Protection && memcmp(p.Kid, Track.Protection.Kid, 16) != 0) {
            pKey = nullptr;
            for (const Mpeg4DecryptionKey& k : GroupKeys)
                if (k.bEveryKid ? !pKey : memcmp(k.Kid, p.Kid, 16) == 0)
                    pKey = k.Key;
            if (!pKey) {
                char kid[33];
                Mpeg4KidText(p.Kid, kid);
                if (pKeyWarnings)
                    pKeyWarnings->Add(dwStreamIndex, "sgpd", 1, "sample %u: no key for KID %s: not delivered", i + 1, kid);
                return MPEG4_CONVERT_FAILED;
            }
        }
        Mpeg4SampleAux aux;
        char line[160];
        if (!Mpeg4GetSampleAux(&Track.SampleAux, i, p.bIvSize, &aux) || !aux.bPresent) {
            snprintf(line, sizeof(line), "track %u: sample %u has no IV: not delivered\n", (unsigned)dwStreamIndex,
                     (unsigned)i + 1);
            OutputDebugStringA(line);
            if (pKeyWarnings)
                pKeyWarnings->Add(dwStreamIndex, "senc", 1, "sample %u has no IV and subsample map: not delivered", i + 1);
            return MPEG4_CONVERT_FAILED;
        }
        Mpeg4DecryptParams d = {Track.Protection.dwScheme, pKey, p.bIvSize ? aux.pIv : p.ConstantIv,
                                p.bIvSize ? p.bIvSize : p.bConstantIvSize, p.bCryptBlocks, p.bSkipBlocks,
                                aux.dwSubsamples, aux.pSubsamples};
        const int r = pDecryptor->Decrypt(d, pSample, cb);
        if (r != MPEG4_DECRYPT_OK) {
            if (pKeyWarnings)
                pKeyWarnings->Add(dwStreamIndex, "senc", 1,
                                  r == MPEG4_DECRYPT_BAD_MAP ? "sample %u: its subsample map does not add up to its %u bytes"
                                                             : "sample %u of %u bytes could not be decrypted",
                                  i + 1, cb);
            return MPEG4_CONVERT_FAILED;
        }
        const DWORD dwLengthSize = Mpeg4NalLengthSize(&Track);
        if (dwLengthSize && !NalLengthsFit(pSample, cb, dwLengthSize)) {
            bKeyFailed = true;
            if (pKeyWarnings)
                pKeyWarnings->Add(dwStreamIndex, "senc", Track.dwSampleCount - i, "the key does not decrypt track %u",
                                  (unsigned)dwStreamIndex);
            snprintf(line, sizeof(line), "the key does not decrypt track %u\n", (unsigned)dwStreamIndex);
            OutputDebugStringA(line);
            return MPEG4_CONVERT_FAILED;
        }
    }
    return MPEG4_CONVERT_OK;
}
