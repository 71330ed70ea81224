// The worker thread that reads every due sample into an input page and hands it to
// the splitter (CMpeg4SplitPuller), and the splitter callbacks it relies on.
#pragma once

#include <atomic>
#include <functional>
#include <vector>

#include "platform/dshow/streams.h"

class CMpeg4Splitter;
class CMpeg4SplitStream;
struct SampleRequest;
struct Mpeg4SampleFetch;

// What the worker needs of the splitter. The puller made over a CMpeg4Splitter uses
// the splitter's own callbacks; tests hand in their own.
class CMpeg4PullerCallbacks
{
public:
    virtual ~CMpeg4PullerCallbacks() {}
    virtual BOOL IsOutputConnected() = 0;
    virtual CMpeg4SplitStream* GetStream(DWORD i) = 0;
    virtual HRESULT ProcessSample(IMediaSample* pSample, const SampleRequest* pRequest) = 0;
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
    // Defined beside the adapter over the splitter's callbacks. phr is left alone.
    explicit CMpeg4SplitPuller(CMpeg4Splitter* pSplitter, HRESULT* phr = nullptr);
    // The callbacks object is not owned.
    explicit CMpeg4SplitPuller(CMpeg4PullerCallbacks* pCallbacks);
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
    CMpeg4Splitter* pSplitter;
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
    };

    void DeliveryLoop();
    void DrainReader();
    // One slice at time t over every stream (last: the slice on the end of the
    // range); false when the pass must end now (without end of stream). A stream with
    // nothing due by t is not asked (it would only answer so and change nothing).
    bool RunSlice(REFERENCE_TIME t, bool last, DWORD* pdwDropAudio, std::vector<SliceStream>& streams);
    // 1: the sample went out or was dropped, 0: skipped (lost), -1: the pass ends.
    int FetchAndDeliver(const SliceStream& stream, const Mpeg4SampleFetch& fetch, DWORD* pdwDropAudio);
    // A request waits, or a pause or stop is flushing the reader: the pass must end.
    bool Interrupted();

    CMpeg4PullerCallbacks* pCallbacks;   // not owned unless it is pOwnCallbacks
    CMpeg4PullerCallbacks* pOwnCallbacks; // the adapter over pSplitter; owned
    // Set by Pause and Stop while they flush the reader and wait for the worker, so
    // that the failures they cause on the worker end the pass quietly.
    std::atomic<bool> bInterrupt;
};
