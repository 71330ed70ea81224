// The worker thread that reads every due sample into an input page and hands it to
// the splitter (CMpeg4SplitPuller), and the splitter callbacks it relies on.
#pragma once

#include <atomic>
#include <functional>
#include <utility>
#include <vector>

#include "platform/dshow/streams.h"
#include "delivery/Mpeg4SplitStream.h"

// The bytes of one sample inside pages the worker holds (read there with the samples
// around it, or copied there behind the samples copied before it), and its request.
struct Mpeg4Window
{
    BYTE* pData;
    LONG cbData;
    SampleRequest request;
    DWORD dwSend;  // MPEG4_SEND_...: the pins' batches go out before it, after it, both or neither
};

// When the pins' batches go out around a window: a window left in its pin's batch
// goes out with the next send, or with SendBatches.
#define MPEG4_SEND_FIRST 1
#define MPEG4_SEND_AFTER 2

// What the worker needs of the splitter: the splitter implements it, tests hand in
// their own, so the worker never names the filter's classes.
class CMpeg4PullerCallbacks
{
public:
    virtual ~CMpeg4PullerCallbacks() {}
    virtual BOOL IsOutputConnected() = 0;
    virtual CMpeg4SplitStream* GetStream(DWORD i) = 0;
    virtual HRESULT ProcessSample(IMediaSample* pSample, const SampleRequest* pRequest) = 0;
    // Windows delivered as they lie, in the order given, each with the sends its
    // dwSend asks for; only called when DeliversWindows answers TRUE. The worker
    // holds the pages until the call returns. The answer is the first failure, which
    // ends the delivery there, else S_OK.
    virtual BOOL DeliversWindows() { return FALSE; }
    virtual HRESULT ProcessWindows(const Mpeg4Window* pWindows, DWORD dwCount)
    {
        (void)pWindows;
        (void)dwCount;
        return E_NOTIMPL;
    }
    virtual void SendBatches() {}
    virtual HRESULT BeginFlush() = 0;
    virtual HRESULT EndFlush() = 0;
    virtual HRESULT EndOfStream() = 0;
    virtual void StreamingError(HRESULT hr) = 0;
};

// Requests to the worker.
#define TM_Pause 0
#define TM_Start 1
#define TM_Exit 2

// The step that repositions the split streams while the worker is paused; empty for none.
typedef std::function<HRESULT()> Mpeg4RepositionStep;

class CMpeg4SplitPuller : public CAMThread
{
public:
    // The splitter (or any other callbacks object) is not owned; phr is left alone.
    explicit CMpeg4SplitPuller(CMpeg4PullerCallbacks* pSplitter, HRESULT* phr = nullptr);
    ~CMpeg4SplitPuller() override;

    HRESULT SetSource(IAsyncReader* reader, IMemAllocator* allocator, BOOL sync);
    HRESULT Start();
    HRESULT Pause();
    HRESULT Stop();
    HRESULT Seek(REFERENCE_TIME start, REFERENCE_TIME stop, REFERENCE_TIME movieStop,
                 const Mpeg4RepositionStep& reposition = Mpeg4RepositionStep());
    HRESULT ClearSource();

    // The last request given to the worker (TM_Pause, TM_Start or TM_Exit).
    DWORD GetState() const { return dwState; }

    IAsyncReader* pAsyncReader;
    IMemAllocator* pAllocator;
    REFERENCE_TIME rtRangeStart;
    REFERENCE_TIME rtRangeStop;
    REFERENCE_TIME rtMovieStop;
    REFERENCE_TIME rtSliceStep;
    CMpeg4PullerCallbacks* pSplitter;
    DWORD dwState;

protected:
    DWORD ThreadProc() override;

private:
    // A stream of the pass as the slice loop keeps it: asked for once when the pass
    // starts, its due time (GetDue's answer) then taken from its own GetNextSample
    // answers. Only the worker moves the streams while it delivers (they are
    // repositioned while it waits for a request), so the answer stays true until the
    // worker asks the stream again.
    struct SliceStream
    {
        CMpeg4SplitStream* pStream;
        REFERENCE_TIME rtDue;  // when bDue
        BOOL bDue;             // FALSE: nothing more to deliver in this pass
        DWORD dwConvert;       // the in-page rewrite its samples take (kConvert...)
        BOOL bInPlace;         // the rewrite never grows a sample: it may be read with others
        ULONGLONG qwEnd;       // file position after its last fetched sample; 0 before one
    };

    // File bytes read ahead in one call into pages back to back in the ring, which the
    // worker holds: the samples that lie inside are delivered as windows onto them, so
    // that a run of small samples costs one read and no copy out of a buffer between.
    // Bytes a rewrite changed are not handed out again (a damaged file may give two
    // samples the same bytes): the sample then takes the way of its own page.
    struct ReadAhead
    {
        static constexpr LONG kMaxPages = 64;
        IMediaSample* pPages[kMaxPages];
        LONG lPages;           // pages held, from pBase on at the stride lPageSize
        BYTE* pBase;
        LONG lPageSize;
        ULONGLONG qwStart;     // file position of pBase[0]
        DWORD dwLength;        // bytes read there (and still held)
        DWORD dwRead;          // bytes the read gave
        ULONGLONG qwServed;    // bytes delivered from it
        // Rewritten ranges [first, second), ordered and apart.
        std::vector<std::pair<ULONGLONG, ULONGLONG>> rewritten;
    };

    // The bytes of a sample inside the read-ahead pages (the last read ahead's, else
    // the one's before it), or null (also where a rewrite changed some of them);
    // TakeReadAhead counts the bytes FindReadAhead gave out of the read ahead that
    // holds them, with bRewrites as bytes that are rewritten where they lie.
    static const BYTE* FindIn(const ReadAhead& r, ULONGLONG qwPosition, DWORD dwSize);
    const BYTE* FindReadAhead(ULONGLONG qwPosition, DWORD dwSize) const;
    void TakeReadAhead(const BYTE* pAhead, ULONGLONG qwPosition, DWORD dwSize, bool bRewrites)
    {
        const ReadAhead& p = previousAhead;
        ReadAhead& r = p.lPages != 0 && pAhead >= p.pBase && pAhead < p.pBase + p.dwLength ? previousAhead : readAhead;
        r.qwServed += dwSize;
        if (bRewrites)
            NoteRewrite(r, qwPosition, dwSize);
    }
    static void NoteRewrite(ReadAhead& r, ULONGLONG qwPosition, DWORD dwSize);
    // The sample starts in the read ahead before the last and ends in the last, which
    // reads on from the other's end: it is copied out of the two.
    bool SplitReadAhead(ULONGLONG qwPosition, DWORD dwSize) const;
    void CopySplit(ULONGLONG qwPosition, DWORD dwSize, BYTE* pData);
    // The read ahead becomes the one before the next (which then reads on from its
    // end), where the bytes at qwFrom that another stream still needs lie in it.
    bool KeepReadAhead(ULONGLONG qwFrom);
    // Reads ahead from qwBack bytes before qwPosition into pages taken now (the first
    // may wait like any page, the others only when free at once and next in the
    // ring); false when that did not give the dwSize bytes at qwPosition. The bytes
    // before it are left out when the pages cannot hold them too.
    bool FillReadAhead(ULONGLONG qwPosition, DWORD dwSize, ULONGLONG qwBack);
    // How far before qwPosition a read ahead for it starts: back to where another
    // stream's last sample ended, when that is close behind (its next samples lie
    // there: a video whose pictures fall due later than they are stored).
    ULONGLONG ReadAheadBack(const SliceStream& stream, ULONGLONG qwPosition) const;
    // Gives the read-ahead pages back (of both read aheads); what each served sets
    // how far the next reads.
    void ReleaseReadAhead();
    static void ReleaseOne(ReadAhead& r, DWORD* pdwBytes, BOOL* pbReadAhead);
    LONG ReadAheadPagesHeld() const { return readAhead.lPages + previousAhead.lPages; }

    // Pages back to back that samples with a prefix are copied into one behind the
    // other, each going out as a window onto them.
    struct CopyPages
    {
        static constexpr LONG kMaxPages = 32;
        IMediaSample* pPages[kMaxPages];
        LONG lPages;
        BYTE* pBase;
        DWORD dwCapacity;      // bytes the pages hold
        DWORD dwUsed;          // bytes given out
    };
    // dwBytes of room in the copy pages, which are given back and taken anew when
    // the room is used up; null when no page could be had.
    BYTE* CopySpace(DWORD dwBytes);
    // CopySpace's refill: the copy pages go back and new ones are taken, the first
    // dwTaken bytes of them given out.
    BYTE* NewCopyPages(DWORD dwTaken);
    void ReleaseCopyPages();
    // A page of the ring for this thread, which never waits for pages it holds.
    HRESULT TakePage(IMediaSample** ppPage);
    // pFirst and the pages right behind it that are free now, at most lMost in all.
    LONG TakeRun(IMediaSample* pFirst, IMediaSample** ppPages, LONG lMost);
    // One sample's bytes straight from the source.
    HRESULT ReadSample(ULONGLONG qwPosition, DWORD dwSize, BYTE* pData);
    // The sample into pData: copied from the bytes read ahead at pAhead (and counted
    // out of them), or read by itself without them.
    HRESULT CopySample(const BYTE* pAhead, ULONGLONG qwPosition, DWORD dwSize, BYTE* pData);
    // A window onto pages this thread holds waits in unsent, and the windows there go
    // to the splitter in one ProcessWindows once kMaxUnsent wait, before this thread
    // gives back or waits for a page, before a sample in a page of its own, and when
    // the pass ends (FlushWindows). Each goes into its pin's batch, which is sent once
    // kBatchSamples wait in it, before a window of another stream, before this thread
    // may wait for a page, and when the pass ends (SendBatches): downstream sees every
    // sample in the order, and in the batches, it would have seen them given one by
    // one. The answer is that of the flush when this call made one, else a failure
    // of an earlier flush (hrUnsent), else S_OK.
    HRESULT DeliverWindow(BYTE* pData, LONG cbData, const SampleRequest* pRequest);
    HRESULT FlushWindows();
    // A flush whose failure is kept in hrUnsent, for the delivery that follows (the
    // pass ends there).
    void FlushKept();
    void SendBatches();
    // The graph is told of a failure, after what waits in a batch went out.
    void ReportError(HRESULT hr);

    void DeliveryLoop();
    void DrainReader();
    // One slice at time t over every stream (last: the slice on the end of the
    // range); false when the pass must end now (without end of stream). A stream with
    // nothing due by t is not asked (it would only answer so and change nothing).
    bool RunSlice(REFERENCE_TIME t, bool last, DWORD* pdwDropAudio, std::vector<SliceStream>& streams);
    // 1: the sample went out or was dropped, 0: skipped (lost), -1: the pass ends.
    int FetchAndDeliver(SliceStream& stream, const Mpeg4SampleFetch& fetch, DWORD* pdwDropAudio);
    // A request waits, or a pause or stop is flushing the reader: the pass must end.
    bool Interrupted();

    CMpeg4PullerCallbacks* pCallbacks;   // pSplitter; not owned
    // Set by Pause and Stop while they flush the reader and wait for the worker, so
    // that the failures they cause on the worker end the pass quietly.
    std::atomic<bool> bInterrupt;

    ReadAhead readAhead;
    // The read ahead before it, kept while another stream's samples that fall due
    // later than they are stored (a video's pictures beside the audio) lie in it.
    ReadAhead previousAhead;
    CopyPages copyPages;
    const std::vector<SliceStream>* pStreams;  // the streams of the pass under way
    static constexpr DWORD kMaxUnsent = 16;
    Mpeg4Window unsent[kMaxUnsent];
    DWORD dwUnsent;          // windows waiting in unsent
    HRESULT hrUnsent;        // the first failure of a flush made between deliveries
    DWORD dwBatched;         // windows waiting in their pin's batch (or in unsent for it)
    DWORD dwBatchedStream;   // the stream they belong to
    BOOL bWindows;            // the callbacks take windows (ProcessWindows)
    BOOL bReadAhead;          // the pass reads ahead
    LONG lReadAheadPages;     // pages one read ahead takes at most
    DWORD dwReadAheadBytes;   // what the next read ahead asks for
    LONGLONG llFileLength;    // the source's length as the pass began
};
