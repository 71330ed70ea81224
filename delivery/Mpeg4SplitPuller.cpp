// The puller's worker: walks media time in 1 ms slices, reads each due sample
// straight into an input page, converts it and hands it to the splitter.
#include "delivery/Mpeg4SplitPuller.h"
#include "container/Mpeg4SampleEntries.h"

#include <algorithm>
#include <climits>
#include <cstring>

#include "delivery/Mpeg4SplitSettings.h"
#include "delivery/Mpeg4SplitStream.h"

namespace {

// Finished requests taken back from the upstream reader in one drain, at most: a
// reader that keeps answering with samples cannot hold the worker.
const int kMaxDrain = 4096;

// The in-page rewrite a stream's samples take (SliceStream::dwConvert).
const DWORD kConvertNone = 0;
const DWORD kConvertAvc = 1;
const DWORD kConvertHevc = 2;
const DWORD kConvertPcm = 3;
const DWORD kConvertText = 4;

// Decrypts the sample where it lies, then gives it the stream's rewrite, within
// capacity bytes (its size after that in *pSize). Decryption comes before every
// rewrite of the sample.
inline int RewriteSample(CMpeg4SplitStream* s, DWORD dwConvert, const Mpeg4SampleFetch& fetch, BYTE* data,
                         DWORD dwSize, DWORD capacity, DWORD* pSize)
{
    int converted = MPEG4_CONVERT_OK;
    if (s->IsDecrypting()) {
        converted = s->DecryptSample(data, dwSize, fetch.dwSample, fetch.dwSampleCount);
        if (converted != MPEG4_CONVERT_OK)
            return converted;
    }
    if (dwConvert == kConvertAvc)
        converted = s->ConvertAvcSample(data, pSize, capacity);
    else if (dwConvert == kConvertHevc)
        converted = s->ConvertHevcSample(data, pSize, capacity);
    else if (dwConvert == kConvertPcm)
        converted = s->ConvertPcmSample(data, pSize);
    else if (dwConvert == kConvertText)
        converted = s->ConvertTextSample(data, pSize, capacity);
    return converted;
}

// How far one read ahead reaches: at first, at most and at least. It stays within
// the second-level cache until its samples are delivered, and at its least it is
// still a read the source does by itself (no copy out of a buffer of its own).
const DWORD kReadAheadFirst = 128 * 1024;
const DWORD kReadAheadMax = 256 * 1024;
const DWORD kReadAheadMin = 32 * 1024;
// The pages held at a time for samples copied with a prefix in front.
const DWORD kCopyBytes = 64 * 1024;
// Windows of one stream that wait in their pin's batch at most: the per-sample cost
// of sending a batch and of the peer's receiving call is paid once for them all.
const DWORD kBatchSamples = 16;

}  // namespace

CMpeg4SplitPuller::CMpeg4SplitPuller(CMpeg4PullerCallbacks* callbacks, HRESULT* /*phr*/)
    : CAMThread(),
      pAsyncReader(nullptr),
      pAllocator(nullptr),
      rtRangeStart(0),
      rtRangeStop(0),
      rtMovieStop(0),
      rtSliceStep(MPEG4_SLICE_STEP),
      pSplitter(callbacks),
      dwState(TM_Exit),
      pCallbacks(callbacks),
      bInterrupt(false),
      pStreams(nullptr),
      bWindows(FALSE),
      bReadAhead(FALSE),
      lReadAheadPages(0),
      dwReadAheadBytes(kReadAheadFirst),
      llFileLength(0)
{
    for (ReadAhead* r : {&readAhead, &previousAhead}) {
        r->lPages = 0;
        r->pBase = nullptr;
        r->lPageSize = 0;
        r->qwStart = 0;
        r->dwLength = 0;
        r->dwRead = 0;
        r->qwServed = 0;
    }
    copyPages.lPages = 0;
    copyPages.pBase = nullptr;
    copyPages.dwCapacity = 0;
    copyPages.dwUsed = 0;
    dwUnsent = 0;
    hrUnsent = S_OK;
    dwBatched = 0;
    dwBatchedStream = 0;
}

CMpeg4SplitPuller::~CMpeg4SplitPuller()
{
    ClearSource();
}

HRESULT CMpeg4SplitPuller::SetSource(IAsyncReader* reader, IMemAllocator* allocator, BOOL /*sync*/)
{
    CAutoLock lock(&m_AccessLock);
    if (pAsyncReader)
        return VFW_E_ALREADY_CONNECTED;
    if (!reader || !allocator)
        return E_FAIL;
    pAsyncReader = reader;
    pAllocator = allocator;
    return S_OK;
}

HRESULT CMpeg4SplitPuller::Start()
{
    CAutoLock lock(&m_AccessLock);
    if (!pAsyncReader || !pAllocator || !pCallbacks)
        return E_UNEXPECTED;
    if (!ThreadExists()) {
        HRESULT hr = pAllocator->Commit();
        if (FAILED(hr))
            return hr;
        if (!Create()) {
            pAllocator->Decommit();
            return E_FAIL;
        }
    }
    dwState = TM_Start;
    return (HRESULT)CallWorker(TM_Start);
}

HRESULT CMpeg4SplitPuller::Pause()
{
    CAutoLock lock(&m_AccessLock);
    if (!ThreadExists())
        return E_UNEXPECTED;
    // From here on, a read or page that fails on the worker is the pause's doing.
    bInterrupt = true;
    HRESULT hr = pAsyncReader->BeginFlush();
    if (FAILED(hr)) {
        bInterrupt = false;
        return hr;
    }
    dwState = TM_Pause;
    HRESULT reply = (HRESULT)CallWorker(TM_Pause);
    pAsyncReader->EndFlush();
    bInterrupt = false;
    return reply;
}

HRESULT CMpeg4SplitPuller::Stop()
{
    CAutoLock lock(&m_AccessLock);
    if (!ThreadExists())
        return S_OK;
    bInterrupt = true;
    // The thread is ended even when the reader refuses to flush: a worker left
    // running would outlive the source it reads.
    HRESULT hrFlush = pAsyncReader->BeginFlush();
    dwState = TM_Exit;
    // A worker waiting for a page (downstream holds them all) gives up at once.
    pAllocator->Decommit();
    CallWorker(TM_Exit);
    if (SUCCEEDED(hrFlush))
        pAsyncReader->EndFlush();
    Close();
    pAllocator->Decommit();
    bInterrupt = false;
    return S_OK;
}

HRESULT CMpeg4SplitPuller::Seek(REFERENCE_TIME start, REFERENCE_TIME stop, REFERENCE_TIME movieStop,
                                const Mpeg4RepositionStep& reposition)
{
    CAutoLock lock(&m_AccessLock);
    if (dwState == TM_Start) {
        pCallbacks->BeginFlush();
        Pause();
        pCallbacks->EndFlush();
        rtRangeStart = start;
        rtRangeStop = stop;
        rtMovieStop = movieStop;
        if (reposition)
            reposition();
        return Start();
    }
    rtRangeStart = start;
    rtRangeStop = stop;
    rtMovieStop = movieStop;
    if (reposition)
        reposition();
    return S_OK;
}

HRESULT CMpeg4SplitPuller::ClearSource()
{
    CAutoLock lock(&m_AccessLock);
    Stop();
    pAsyncReader = nullptr;
    pAllocator = nullptr;
    return S_OK;
}

DWORD CMpeg4SplitPuller::ThreadProc()
{
    for (;;) {
        DWORD request = GetRequest();
        switch (request) {
        case TM_Exit:
            Reply((DWORD)S_OK);
            return 0;
        case TM_Pause:
            // Flushed before the reply, so that the reader is not flushing under
            // the repositioning that follows a pause (its key-frame search reads).
            DrainReader();
            Reply((DWORD)S_OK);
            break;
        case TM_Start:
            Reply((DWORD)S_OK);
            DeliveryLoop();
            SendBatches();
            ReleaseReadAhead();
            ReleaseCopyPages();
            DrainReader();
            break;
        default:
            Reply((DWORD)E_UNEXPECTED);
            break;
        }
    }
}

void CMpeg4SplitPuller::DrainReader()
{
    if (!pAsyncReader)
        return;
    pAsyncReader->BeginFlush();
    for (int i = 0; i < kMaxDrain; ++i) {
        IMediaSample* pSample = nullptr;
        DWORD_PTR user = 0;
        pAsyncReader->WaitForNext(0, &pSample, &user);
        if (!pSample)
            break;
        pSample->Release();
    }
    pAsyncReader->EndFlush();
}

bool CMpeg4SplitPuller::Interrupted()
{
    DWORD request = 0;
    return bInterrupt || CheckRequest(&request);
}

void CMpeg4SplitPuller::DeliveryLoop()
{
    const REFERENCE_TIME step = rtSliceStep > 0 ? rtSliceStep : MPEG4_SLICE_STEP;
    // A failure kept from the pass before (its last windows handed over after it was
    // interrupted) is not this pass's.
    hrUnsent = S_OK;
    if (rtRangeStop >= rtRangeStart && pCallbacks->IsOutputConnected()) {
        REFERENCE_TIME t = rtRangeStart;
        const REFERENCE_TIME tEnd = rtRangeStop < rtMovieStop ? rtRangeStop : rtMovieStop;

        // The streams of the pass, asked for once (a virtual call each) with their due
        // times and the rewrite their samples take, instead of on every slice.
        std::vector<SliceStream> streams;
        // Reading ahead needs callbacks that deliver windows and a source that knows
        // its length (no read ahead goes past it). At most half the ring is read
        // ahead: the pages after it serve the samples read by themselves meanwhile.
        LONGLONG llAvailable = 0;
        ALLOCATOR_PROPERTIES ring = {};
        llFileLength = 0;
        bWindows = pCallbacks->DeliversWindows();
        bReadAhead = bWindows && pAsyncReader && SUCCEEDED(pAllocator->GetProperties(&ring)) &&
                     ring.cBuffers >= 4 && SUCCEEDED(pAsyncReader->Length(&llFileLength, &llAvailable)) &&
                     llFileLength > 0;
        lReadAheadPages = std::min<LONG>(ring.cBuffers / 2, ReadAhead::kMaxPages);
        dwReadAheadBytes = kReadAheadFirst;
        {
            CMpeg4SplitStream* s;
            for (DWORD i = 0; (s = pCallbacks->GetStream(i)) != nullptr; ++i) {
                SliceStream e;
                e.pStream = s;
                e.rtDue = 0;
                e.bDue = s->GetDue(&e.rtDue);
                e.qwEnd = 0;
                const TrackData& track = s->Track;
                const Mpeg4Delivery dwDelivery = Mpeg4TrackDelivery(&track);
                e.dwConvert = dwDelivery == MPEG4_DELIVER_AVC_START_CODES    ? kConvertAvc
                              : dwDelivery == MPEG4_DELIVER_HEVC_START_CODES ? kConvertHevc
                              : s->PcmNeedsConversion()                      ? kConvertPcm
                              : s->dwTextForm                                ? kConvertText
                                                                             : kConvertNone;
                // Four-byte length fields become start codes where they stand; shorter
                // ones grow the sample, which needs the room behind it in its own page.
                // A cue may grow too (replaced bytes, style tags).
                e.bInPlace = e.dwConvert == kConvertAvc    ? track.dwAvcNalLengthSize == 4
                             : e.dwConvert == kConvertHevc ? track.dwHevcNalLengthSize == 4
                             : e.dwConvert == kConvertText ? FALSE
                                                           : TRUE;
                streams.push_back(e);
            }
        }
        pStreams = &streams;

        // Audio gate: when the video's first sample comes later than one frame length,
        // audio before the first delivered video sample is dropped. Only streams that
        // will deliver count: a video track nobody receives must not silence the audio,
        // and a video whose edit list is followed starts where its edit puts it.
        DWORD dwDropAudio = 0;
        {
            bool video = false, audio = false;
            ULONGLONG firstTime = 0, average = 0;
            for (const SliceStream& e : streams) {
                if (!e.bDue)
                    continue;
                const TrackData& track = e.pStream->Track;
                if (Mpeg4TrackStreamKind(&track) == MPEG4_STREAM_VIDEO && track.dwSampleCount && Mpeg4HasSampleTimes(&track) &&
                    !e.pStream->dwFollowsEdit) {
                    video = true;
                    firstTime = Mpeg4SampleTime(&track, 0);
                    average = (ULONGLONG)((double)Mpeg4TrackDuration(&track) / track.dwSampleCount + 0.5);
                } else if (Mpeg4TrackStreamKind(&track) == MPEG4_STREAM_AUDIO) {
                    audio = true;
                }
            }
            dwDropAudio = video && audio && firstTime > average ? 1 : 0;
        }

        if (t <= tEnd) {
            // The slices from the last jump: a stream of evenly spaced samples jumps by
            // the same number every time, which saves the division that finds it.
            ULONGLONG lastSlices = 1;
            for (;;) {
                if (Interrupted())
                    return;
                if (!RunSlice(t, t >= tEnd, &dwDropAudio, streams))
                    return;
                if (t >= tEnd)
                    break;
                // The next slice: one step on, or straight to the first slice at which
                // some stream has a sample due (the slices between would fetch
                // nothing). The last slice lies on the end of the range itself, so
                // that every sample due at or before it is delivered.
                const ULONGLONG toEnd = (ULONGLONG)tEnd - (ULONGLONG)t;
                ULONGLONG advance = (ULONGLONG)step;
                REFERENCE_TIME earliest = 0;
                bool any = false;
                for (const SliceStream& e : streams) {
                    if (e.bDue && (!any || e.rtDue < earliest)) {
                        earliest = e.rtDue;
                        any = true;
                    }
                }
                if (!any || earliest > tEnd)
                    break;  // nothing more can fall due in this range
                if (earliest > t) {
                    const ULONGLONG toDue = (ULONGLONG)earliest - (ULONGLONG)t;
                    if (toDue >= toEnd) {
                        advance = toEnd;
                    } else {
                        // The fewest whole steps that reach toDue (toDue / step rounded
                        // up): the last jump's count, or one more or less (samples off
                        // the slice grid), else the division.
                        const ULONGLONG ustep = (ULONGLONG)step;
                        ULONGLONG slices = lastSlices;
                        if (slices * ustep < toDue)
                            ++slices;
                        else if ((slices - 1) * ustep >= toDue)
                            --slices;
                        if (slices * ustep < toDue || (slices - 1) * ustep >= toDue)
                            slices = toDue / ustep + (toDue % ustep ? 1 : 0);
                        lastSlices = slices;
                        advance = slices * ustep;
                    }
                }
                t = advance >= toEnd ? tEnd : (REFERENCE_TIME)((ULONGLONG)t + advance);
            }
        }
    }
    pStreams = nullptr;
    SendBatches();
    ReleaseReadAhead();
    ReleaseCopyPages();
    // The last windows did not all go out: the pass ends as at any failed delivery.
    if (hrUnsent != S_OK) {
        if (FAILED(hrUnsent))
            pCallbacks->StreamingError(hrUnsent);
        return;
    }
    pCallbacks->EndOfStream();
}

bool CMpeg4SplitPuller::RunSlice(REFERENCE_TIME t, bool last, DWORD* pdwDropAudio, std::vector<SliceStream>& streams)
{
    Mpeg4SampleFetch fetch;
    memset(&fetch, 0, sizeof(fetch));
    const DWORD count = (DWORD)streams.size();
    for (DWORD i = 0; i < count; ++i) {
        SliceStream& e = streams[i];
        // Nothing due (or nothing left): GetNextSample would answer so and change
        // nothing.
        if (!e.bDue || e.rtDue > t)
            continue;
        CMpeg4SplitStream* s = e.pStream;
        fetch.qwPosition = 0;
        fetch.dwSize = 0;
        fetch.request.dwStreamIndex = i;
        if (last) {
            // No slice follows the one on the end of the range: everything due by
            // then goes now. A sample lost or skipped as too large does not stop
            // the ones after it (each answer moves the stream on, so this ends).
            for (;;) {
                fetch.pPrefix = nullptr;
                fetch.dwPrefixSize = 0;
                HRESULT r = s->GetNextSampleInPass(t, &fetch, &e.bDue, &e.rtDue);
                if (r == S_OK) {
                    if (FetchAndDeliver(e, fetch, pdwDropAudio) < 0)
                        return false;
                } else if (!(r == S_FALSE && fetch.dwSize == 0 && e.bDue && e.rtDue <= t)) {
                    break;
                }
            }
            continue;
        }
        fetch.pPrefix = nullptr;
        fetch.dwPrefixSize = 0;
        HRESULT r = s->GetNextSampleInPass(t, &fetch, &e.bDue, &e.rtDue);
        while (r == S_OK) {
            int outcome = FetchAndDeliver(e, fetch, pdwDropAudio);
            if (outcome < 0)
                return false;
            if (outcome == 0)
                break;  // the sample was lost; the stream waits for the next slice
            if (fetch.request.rtStart > t)
                break;
            // Not due yet at the sample's start (or nothing left): GetNextSample would
            // only say so.
            if (!e.bDue || fetch.request.rtStart < e.rtDue)
                break;
            fetch.pPrefix = nullptr;
            fetch.dwPrefixSize = 0;
            r = s->GetNextSampleInPass(fetch.request.rtStart, &fetch, &e.bDue, &e.rtDue);
        }
    }
    return true;
}

inline HRESULT CMpeg4SplitPuller::CopySample(const BYTE* pAhead, ULONGLONG qwPosition, DWORD dwSize, BYTE* pData)
{
    if (pAhead) {
        memcpy(pData, pAhead, dwSize);
        TakeReadAhead(pAhead, qwPosition, dwSize, false);
        return S_OK;
    }
    return ReadSample(qwPosition, dwSize, pData);
}

int CMpeg4SplitPuller::FetchAndDeliver(SliceStream& stream, const Mpeg4SampleFetch& fetch, DWORD* pdwDropAudio)
{
    CMpeg4SplitStream* s = stream.pStream;
    // Audio before the first video sample of a late-starting video is thrown away.
    if (*pdwDropAudio && Mpeg4TrackStreamKind(&s->Track) == MPEG4_STREAM_AUDIO)
        return 1;
    const ULONGLONG qwPosition = fetch.qwPosition;
    const DWORD dwSize = fetch.dwSize;
    const BYTE* pPrefix = fetch.pPrefix;
    DWORD dwPrefixSize = fetch.dwPrefixSize;
    HRESULT hr = S_OK;

    // The bytes read ahead hold the sample, or it lies past them and starts the next
    // read ahead (one before them was passed over by it and is read by itself). A
    // sample with nothing in front of it whose rewrite stays inside it goes out as a
    // window onto them; any other is copied from them into a page of its own.
    const BYTE* pAhead = nullptr;
    if (bReadAhead && dwSize != 0) {
        pAhead = FindReadAhead(qwPosition, dwSize);
        if (!pAhead && (ULONGLONG)dwSize * 4 <= dwReadAheadBytes &&
            (readAhead.lPages == 0 || qwPosition >= readAhead.qwStart)) {
            // The copy pages go back too: with nothing held, an idle ring starts
            // the read ahead again at its first page, still in the cache.
            ULONGLONG qwBack = ReadAheadBack(stream, qwPosition);
            // Where those bytes lie in the read ahead, it is kept for them and the
            // next one reads on from its end; else the next starts back at them.
            if (qwBack != 0 && KeepReadAhead(qwPosition - qwBack)) {
                const ULONGLONG qwEnd = previousAhead.qwStart + previousAhead.dwLength;
                qwBack = qwEnd < qwPosition ? qwPosition - qwEnd : 0;
            } else {
                ReleaseReadAhead();
            }
            ReleaseCopyPages();
            if (FillReadAhead(qwPosition, dwSize, qwBack))
                pAhead = FindReadAhead(qwPosition, dwSize);
        }
        stream.qwEnd = qwPosition + dwSize;
        if (pAhead && stream.bInPlace && (!pPrefix || dwPrefixSize == 0) && dwSize <= (DWORD)readAhead.lPageSize) {
            BYTE* data = const_cast<BYTE*>(pAhead);
            TakeReadAhead(pAhead, qwPosition, dwSize, stream.dwConvert != kConvertNone || s->IsDecrypting());
            DWORD size = dwSize;
            if (RewriteSample(s, stream.dwConvert, fetch, data, dwSize, dwSize, &size) != MPEG4_CONVERT_OK)
                return 0;
            *pdwDropAudio = 0;
            hr = DeliverWindow(data, (LONG)size, &fetch.request);
            if (hr != S_OK) {
                if (FAILED(hr))
                    ReportError(hr);
                return -1;
            }
            return 1;
        }
        // With a prefix in front, the sample is copied behind the one copied before
        // it, into pages the worker holds for that: no page of its own to take from
        // the ring and give back for every such sample.
        const DWORD dwFront = pPrefix ? dwPrefixSize : 0;
        bool bSplit = !pAhead && SplitReadAhead(qwPosition, dwSize);
        if ((pAhead || bSplit) && stream.bInPlace && (ULONGLONG)dwFront + dwSize <= (ULONGLONG)readAhead.lPageSize) {
            const LONG lReadAheadHeld = ReadAheadPagesHeld();
            BYTE* out = CopySpace(dwFront + dwSize);
            if (out) {
                // Taking pages may have given the read-ahead pages back.
                if (ReadAheadPagesHeld() != lReadAheadHeld) {
                    pAhead = FindReadAhead(qwPosition, dwSize);
                    bSplit = !pAhead && SplitReadAhead(qwPosition, dwSize);
                }
                BYTE* data = out + dwFront;
                if (bSplit) {
                    CopySplit(qwPosition, dwSize, data);
                    hr = S_OK;
                } else
                    hr = CopySample(pAhead, qwPosition, dwSize, data);
                if (hr != S_OK) {
                    if (Interrupted())
                        return -1;
                    ReportError(hr);
                    return -1;
                }
                DWORD size = dwSize;
                if (RewriteSample(s, stream.dwConvert, fetch, data, dwSize, dwSize, &size) != MPEG4_CONVERT_OK)
                    return 0;
                if (dwFront)
                    memcpy(out, pPrefix, dwFront);
                *pdwDropAudio = 0;
                hr = DeliverWindow(out, (LONG)(dwFront + size), &fetch.request);
                if (hr != S_OK) {
                    if (FAILED(hr))
                        ReportError(hr);
                    return -1;
                }
                return 1;
            }
        }
    }

    IMediaSample* pPage = nullptr;
    hr = TakePage(&pPage);
    // Taking a page may have given the read-ahead pages back.
    if (pAhead)
        pAhead = FindReadAhead(qwPosition, dwSize);
    if (FAILED(hr) || !pPage) {
        if (Interrupted())
            return -1;  // the allocator was decommitted by a stop under way
        ReportError(FAILED(hr) ? hr : E_UNEXPECTED);
        OutputDebugStringA("GetBuffer error\n");
        return -1;
    }

    BYTE* p = nullptr;
    pPage->GetPointer(&p);
    const LONG lPage = pPage->GetSize();
    if (!pPrefix)
        dwPrefixSize = 0;
    // Never read or convert past the end of the page.
    if (!p || lPage < 0 || (ULONGLONG)dwPrefixSize + dwSize > (ULONGLONG)lPage) {
        pPage->Release();
        return 0;
    }
    const DWORD capacity = (DWORD)lPage - dwPrefixSize;
    BYTE* data = p + dwPrefixSize;

    hr = CopySample(pAhead, qwPosition, dwSize, data);
    if (hr != S_OK) {
        pPage->Release();
        if (Interrupted())
            return -1;  // the reader is being flushed for a pause or stop
        ReportError(hr);
        return -1;
    }

    DWORD size = dwSize;
    if (RewriteSample(s, stream.dwConvert, fetch, data, dwSize, capacity, &size) != MPEG4_CONVERT_OK) {
        pPage->Release();
        return 0;
    }

    const DWORD length = size + dwPrefixSize;
    if (dwPrefixSize)
        memcpy(p, pPrefix, dwPrefixSize);
    pPage->SetActualDataLength((LONG)length);

    *pdwDropAudio = 0;
    // The page goes out as a window onto it, which holds it by itself: nothing is
    // left unread in the ring, so taking it through the ring's unread bytes would
    // only add and drop one more hold on it.
    // Sent at once, after what waits in a batch: a page of its own is not held back.
    if (bWindows && length != 0) {
        FlushKept();
        const DWORD dwSend = dwBatched ? MPEG4_SEND_FIRST | MPEG4_SEND_AFTER : MPEG4_SEND_AFTER;
        Mpeg4Window own = {p, (LONG)length, fetch.request, dwSend};
        dwBatched = 0;
        hr = pCallbacks->ProcessWindows(&own, 1);
    } else {
        SendBatches();
        hr = pCallbacks->ProcessSample(pPage, &fetch.request);
    }
    if (hr == S_OK)
        hr = hrUnsent;
    pPage->Release();
    if (hr != S_OK) {
        if (FAILED(hr))
            ReportError(hr);
        return -1;
    }
    return 1;
}

inline const BYTE* CMpeg4SplitPuller::FindIn(const ReadAhead& r, ULONGLONG qwPosition, DWORD dwSize)
{
    if (r.lPages == 0 || qwPosition < r.qwStart || qwPosition - r.qwStart > r.dwLength ||
        dwSize > r.dwLength - (qwPosition - r.qwStart))
        return nullptr;
    // The first rewritten range that ends after the sample's start must begin at or
    // after its end. Mostly the sample lies after them all (the reads walk on).
    if (!r.rewritten.empty() && qwPosition < r.rewritten.back().second) {
        auto it = std::upper_bound(r.rewritten.begin(), r.rewritten.end(), qwPosition,
                                   [](ULONGLONG v, const std::pair<ULONGLONG, ULONGLONG>& e) { return v < e.second; });
        if (it != r.rewritten.end() && it->first < qwPosition + dwSize)
            return nullptr;
    }
    return r.pBase + (qwPosition - r.qwStart);
}

inline const BYTE* CMpeg4SplitPuller::FindReadAhead(ULONGLONG qwPosition, DWORD dwSize) const
{
    const BYTE* p = FindIn(readAhead, qwPosition, dwSize);
    return p || previousAhead.lPages == 0 ? p : FindIn(previousAhead, qwPosition, dwSize);
}

void CMpeg4SplitPuller::NoteRewrite(ReadAhead& r, ULONGLONG qwPosition, DWORD dwSize)
{
    if (r.rewritten.empty() || qwPosition >= r.rewritten.back().second) {
        r.rewritten.emplace_back(qwPosition, qwPosition + dwSize);
        return;
    }
    auto it = std::upper_bound(r.rewritten.begin(), r.rewritten.end(), qwPosition,
                               [](ULONGLONG v, const std::pair<ULONGLONG, ULONGLONG>& e) { return v < e.second; });
    r.rewritten.insert(it, std::make_pair(qwPosition, qwPosition + dwSize));
}

ULONGLONG CMpeg4SplitPuller::ReadAheadBack(const SliceStream& stream, ULONGLONG qwPosition) const
{
    if (!pStreams)
        return 0;
    // At most a quarter of the read ahead: more would read again what has gone out.
    const ULONGLONG qwMost = dwReadAheadBytes / 4;
    ULONGLONG qwFrom = qwPosition;
    for (const SliceStream& o : *pStreams) {
        if (&o != &stream && o.bDue && o.qwEnd != 0 && o.qwEnd < qwFrom && qwPosition - o.qwEnd <= qwMost)
            qwFrom = o.qwEnd;
    }
    return qwPosition - qwFrom;
}

bool CMpeg4SplitPuller::SplitReadAhead(ULONGLONG qwPosition, DWORD dwSize) const
{
    const ReadAhead& a = previousAhead;
    const ReadAhead& b = readAhead;
    if (a.lPages == 0 || b.lPages == 0 || a.qwStart + a.dwLength != b.qwStart || qwPosition < a.qwStart ||
        qwPosition >= b.qwStart || qwPosition + dwSize <= b.qwStart)
        return false;
    const DWORD dwFirst = (DWORD)(b.qwStart - qwPosition);
    return FindIn(a, qwPosition, dwFirst) && FindIn(b, b.qwStart, dwSize - dwFirst);
}

void CMpeg4SplitPuller::CopySplit(ULONGLONG qwPosition, DWORD dwSize, BYTE* pData)
{
    ReadAhead& a = previousAhead;
    ReadAhead& b = readAhead;
    const DWORD dwFirst = (DWORD)(b.qwStart - qwPosition);
    memcpy(pData, a.pBase + (qwPosition - a.qwStart), dwFirst);
    memcpy(pData + dwFirst, b.pBase, dwSize - dwFirst);
    a.qwServed += dwFirst;
    b.qwServed += dwSize - dwFirst;
}

bool CMpeg4SplitPuller::KeepReadAhead(ULONGLONG qwFrom)
{
    const ReadAhead& r = readAhead;
    if (r.lPages == 0 || r.dwLength == 0 || qwFrom < r.qwStart || qwFrom - r.qwStart >= r.dwLength)
        return false;
    // The pages of both stay within what one read ahead may hold.
    if (r.lPages >= lReadAheadPages)
        return false;
    FlushKept();
    ReleaseOne(previousAhead, &dwReadAheadBytes, &bReadAhead);
    std::swap(readAhead, previousAhead);
    // Its pages before the one of qwFrom are not needed again: they go back, and the
    // next read ahead may take them.
    ReadAhead& p = previousAhead;
    const LONG lDrop = (LONG)((qwFrom - p.qwStart) / (ULONGLONG)p.lPageSize);
    if (lDrop > 0) {
        for (LONG i = 0; i < lDrop; ++i)
            p.pPages[i]->Release();
        std::copy(p.pPages + lDrop, p.pPages + p.lPages, p.pPages);
        p.lPages -= lDrop;
        const DWORD dwDropped = (DWORD)lDrop * (DWORD)p.lPageSize;
        p.pBase += dwDropped;
        p.qwStart += dwDropped;
        p.dwLength -= dwDropped;
    }
    return true;
}

bool CMpeg4SplitPuller::FillReadAhead(ULONGLONG qwPosition, DWORD dwSize, ULONGLONG qwBack)
{
    ReadAhead& r = readAhead;
    if (llFileLength <= 0 || qwPosition >= (ULONGLONG)llFileLength)
        return false;
    IMediaSample* pFirst = nullptr;
    if (FAILED(TakePage(&pFirst)) || !pFirst)
        return false;
    BYTE* p = nullptr;
    pFirst->GetPointer(&p);
    const LONG lPage = pFirst->GetSize();
    if (!p || lPage <= 0 || dwSize > (DWORD)lPage) {
        pFirst->Release();
        return false;
    }
    ULONGLONG want = std::min<ULONGLONG>(dwReadAheadBytes, (ULONGLONG)llFileLength - qwPosition);
    want = std::max<ULONGLONG>(want, dwSize);
    if (qwBack > qwPosition)
        qwBack = qwPosition;
    // The pages after the first, while each is free now and lies right behind the last.
    const ULONGLONG pages = (qwBack + want + (ULONGLONG)lPage - 1) / (ULONGLONG)lPage;
    const LONG lMost = std::max<LONG>(lReadAheadPages - previousAhead.lPages, 1);
    r.lPages = TakeRun(pFirst, r.pPages, (LONG)std::min<ULONGLONG>(pages, (ULONGLONG)lMost));
    r.pBase = p;
    r.lPageSize = lPage;
    const ULONGLONG capacity = (ULONGLONG)r.lPages * (ULONGLONG)lPage;
    if (qwBack + dwSize > capacity)
        qwBack = 0;
    const ULONGLONG length = std::min<ULONGLONG>(qwBack + want, capacity);
    qwPosition -= qwBack;
    dwSize += (DWORD)qwBack;
    r.qwStart = qwPosition;
    r.dwLength = 0;
    r.dwRead = 0;
    r.qwServed = 0;
    if (length < dwSize || length > (ULONGLONG)LONG_MAX) {
        ReleaseReadAhead();
        return false;
    }
    HRESULT hr = pAsyncReader->SyncRead((LONGLONG)qwPosition, (LONG)length, p);
    if (hr != S_OK) {
        // Whatever the source answered, the sample meets it again by itself, as it
        // would have without the read ahead; the rest of the pass reads no more ahead.
        ReleaseReadAhead();
        bReadAhead = FALSE;
        return false;
    }
    r.dwLength = (DWORD)length;
    r.dwRead = (DWORD)length;
    return true;
}

void CMpeg4SplitPuller::ReleaseReadAhead()
{
    // The windows that wait point into these pages.
    FlushKept();
    ReleaseOne(readAhead, &dwReadAheadBytes, &bReadAhead);
    ReleaseOne(previousAhead, &dwReadAheadBytes, &bReadAhead);
}

void CMpeg4SplitPuller::ReleaseOne(ReadAhead& r, DWORD* pdwBytes, BOOL* pbReadAhead)
{
    if (r.lPages == 0)
        return;
    DWORD& dwReadAheadBytes = *pdwBytes;
    // Where most of what was read went out, the next read reaches further; where half
    // of it was not (the samples lie apart, or other tracks' bytes lie between), less
    // far, and at the least no more read ahead in this pass.
    if (r.dwRead != 0) {
        if (r.qwServed * 4 >= (ULONGLONG)r.dwRead * 3)
            dwReadAheadBytes = std::min(dwReadAheadBytes * 2, kReadAheadMax);
        else if (r.qwServed * 2 < r.dwRead) {
            if (dwReadAheadBytes <= kReadAheadMin)
                *pbReadAhead = FALSE;
            dwReadAheadBytes = std::max(dwReadAheadBytes / 2, kReadAheadMin);
        }
    }
    for (LONG i = 0; i < r.lPages; ++i)
        r.pPages[i]->Release();
    r.lPages = 0;
    r.dwLength = 0;
    r.dwRead = 0;
    r.qwServed = 0;
    r.rewritten.clear();
}

HRESULT CMpeg4SplitPuller::ReadSample(ULONGLONG qwPosition, DWORD dwSize, BYTE* pData)
{
    HRESULT hr = pAsyncReader->SyncRead((LONGLONG)qwPosition, (LONG)dwSize, pData);
    // A source may answer short once for bytes it holds; a second short answer means
    // the file now ends inside the sample. The open kept only samples inside the file,
    // so the file became shorter while it was read: that ends the playback as a failed
    // read does, rather than skipping every sample from here on without a word.
    if (hr == S_FALSE)
        hr = pAsyncReader->SyncRead((LONGLONG)qwPosition, (LONG)dwSize, pData);
    if (hr == S_FALSE)
        hr = HRESULT_FROM_WIN32(ERROR_HANDLE_EOF);
    return hr;
}

HRESULT CMpeg4SplitPuller::TakePage(IMediaSample** ppPage)
{
    *ppPage = nullptr;
    // What waits in a batch holds pages: it goes out before this thread may wait.
    SendBatches();
    if (ReadAheadPagesHeld() != 0 || copyPages.lPages != 0) {
        // The next page of the ring may be one this thread holds: it would wait for
        // itself. Any free page will do instead, and only when there is none are the
        // held pages given back.
        HRESULT hr = pAllocator->GetBuffer(ppPage, nullptr, nullptr, AM_GBF_NOWAIT | MPEG4_GBF_ANY_FREE);
        if (hr != VFW_E_TIMEOUT)
            return hr;
        ReleaseReadAhead();
        ReleaseCopyPages();
    }
    return pAllocator->GetBuffer(ppPage, nullptr, nullptr, 0);
}

LONG CMpeg4SplitPuller::TakeRun(IMediaSample* pFirst, IMediaSample** ppPages, LONG lMost)
{
    BYTE* p = nullptr;
    pFirst->GetPointer(&p);
    const LONG lPage = pFirst->GetSize();
    ppPages[0] = pFirst;
    LONG n = 1;
    while (n < lMost) {
        IMediaSample* pNext = nullptr;
        if (FAILED(pAllocator->GetBuffer(&pNext, nullptr, nullptr, AM_GBF_NOWAIT)) || !pNext)
            break;
        BYTE* q = nullptr;
        pNext->GetPointer(&q);
        if (q != p + (ptrdiff_t)n * lPage || pNext->GetSize() != lPage) {
            pNext->Release();
            break;
        }
        ppPages[n++] = pNext;
    }
    return n;
}

inline BYTE* CMpeg4SplitPuller::CopySpace(DWORD dwBytes)
{
    CopyPages& c = copyPages;
    // Copies start on 16-byte boundaries, as pages do.
    const DWORD dwTaken = (dwBytes + 15) & ~15u;
    if (c.lPages != 0 && dwTaken <= c.dwCapacity - c.dwUsed) {
        BYTE* p = c.pBase + c.dwUsed;
        c.dwUsed += dwTaken;
        return p;
    }
    return NewCopyPages(dwTaken);
}

BYTE* CMpeg4SplitPuller::NewCopyPages(DWORD dwTaken)
{
    CopyPages& c = copyPages;
    ReleaseCopyPages();
    IMediaSample* pFirst = nullptr;
    if (FAILED(TakePage(&pFirst)) || !pFirst)
        return nullptr;
    BYTE* p = nullptr;
    pFirst->GetPointer(&p);
    const LONG lPage = pFirst->GetSize();
    if (!p || lPage <= 0 || dwTaken > (DWORD)lPage) {
        pFirst->Release();
        return nullptr;
    }
    const LONG lWant = std::max<LONG>(1, std::min<LONG>((LONG)(kCopyBytes / (DWORD)lPage), lReadAheadPages / 2));
    c.lPages = TakeRun(pFirst, c.pPages, std::min<LONG>(lWant, CopyPages::kMaxPages));
    c.pBase = p;
    c.dwCapacity = (DWORD)std::min<ULONGLONG>((ULONGLONG)c.lPages * (ULONGLONG)lPage, 0xFFFFFFF0ull);
    c.dwUsed = dwTaken;
    return p;
}

void CMpeg4SplitPuller::ReleaseCopyPages()
{
    FlushKept();
    CopyPages& c = copyPages;
    for (LONG i = 0; i < c.lPages; ++i)
        c.pPages[i]->Release();
    c.lPages = 0;
    c.dwUsed = 0;
    c.dwCapacity = 0;
}

inline HRESULT CMpeg4SplitPuller::DeliverWindow(BYTE* pData, LONG cbData, const SampleRequest* pRequest)
{
    // Another stream's windows wait in their pin's batch: it goes out first.
    DWORD dwSend = 0;
    if (dwBatched != 0 && pRequest->dwStreamIndex != dwBatchedStream) {
        dwSend |= MPEG4_SEND_FIRST;
        dwBatched = 0;
    }
    if (dwBatched + 1 >= kBatchSamples) {
        dwSend |= MPEG4_SEND_AFTER;
        dwBatched = 0;
    } else {
        dwBatched++;
        dwBatchedStream = pRequest->dwStreamIndex;
    }
    Mpeg4Window& w = unsent[dwUnsent++];
    w.pData = pData;
    w.cbData = cbData;
    w.request = *pRequest;
    w.dwSend = dwSend;
    return dwUnsent == kMaxUnsent ? FlushWindows() : hrUnsent;
}

HRESULT CMpeg4SplitPuller::FlushWindows()
{
    const DWORD dwCount = dwUnsent;
    dwUnsent = 0;
    HRESULT hr = pCallbacks->ProcessWindows(unsent, dwCount);
    return hr == S_OK ? hrUnsent : hr;
}

void CMpeg4SplitPuller::FlushKept()
{
    if (dwUnsent == 0)
        return;
    HRESULT hr = FlushWindows();
    if (hr != S_OK && hrUnsent == S_OK)
        hrUnsent = hr;
}

void CMpeg4SplitPuller::ReportError(HRESULT hr)
{
    // What was delivered before the failure reaches downstream before the news of it.
    SendBatches();
    pCallbacks->StreamingError(hr);
}

void CMpeg4SplitPuller::SendBatches()
{
    FlushKept();
    if (dwBatched == 0)
        return;
    dwBatched = 0;
    pCallbacks->SendBatches();
}
