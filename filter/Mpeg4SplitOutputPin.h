// An output pin per delivered track, and its allocator whose samples are windows onto
// the input pages (no copy): each keeps its page referenced until downstream lets go.
#pragma once

#include <atomic>
#include <vector>

#include "platform/dshow/streams.h"
#include "delivery/Mpeg4SplitStream.h"
#include "filter/IMpeg4Splitter.h"
#include "filter/Mpeg4SplitInputPin.h"

class CMpeg4Splitter;
class CMpeg4SplitInputAllocator;
class COutputQueue;
struct SampleRequest;

// A delivered sample: a window onto input pages that also tells whether it is a key
// frame of its track (IMpeg4SplitSampleReport).
class CMpeg4SplitSample final : public CMediaSample, public IMpeg4SplitSampleReport
{
public:
    CMpeg4SplitSample(CBaseAllocator* pAllocator, HRESULT* phr, BYTE* pData, LONG cbData)
        : CMediaSample(NAME("MPEG-4 Split Sample"), pAllocator, phr, pData, cbData)
    {
    }

    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override;
    STDMETHODIMP_(ULONG) AddRef() override { return CMediaSample::AddRef(); }
    STDMETHODIMP_(ULONG) Release() override { return CMediaSample::Release(); }
    STDMETHODIMP IsKeyFrame() override { return dwKeyFrame ? S_OK : S_FALSE; }

    // The request's flag as it comes (0: not a key frame).
    void SetKeyFrame(DWORD key) { dwKeyFrame = key; }
    // What SetKeyFrame, SetTime with both times and SetSyncPoint(TRUE) do, inline:
    // every window is stamped so.
    void Stamp(DWORD key, REFERENCE_TIME rtStart, REFERENCE_TIME rtStop)
    {
        dwKeyFrame = key;
        m_Start = rtStart;
        m_End = rtStop;
        m_dwFlags |= Sample_TimeValid | Sample_StopValid | Sample_SyncPoint;
    }
    // SetPointer for a buffer known to be there (cb >= 0), inline.
    void Point(BYTE* p, LONG cb)
    {
        m_pBuffer = p;
        m_cbBuffer = cb;
        m_lActual = cb;
    }
    // GetPointer's and GetSize's answers, without the calls.
    BYTE* Buffer() const { return m_pBuffer; }
    LONG BufferSize() const { return m_cbBuffer; }

private:
    DWORD dwKeyFrame = 1;
};

class CMpeg4SplitOutputAllocator : public CBaseAllocator
{
public:
    // pTakerLock: the lock that every WrapBuffer runs under (the splitter's stream
    // lock), or null.
    CMpeg4SplitOutputAllocator(LPUNKNOWN pUnk, HRESULT* phr, CMpeg4SplitInputAllocator* pInput,
                               CCritSec* pTakerLock = nullptr);
    ~CMpeg4SplitOutputAllocator() override;

    // A new sample over cbData bytes at pData inside an input page, with one
    // reference (the caller's); null when none can be had. Called under the taker's
    // lock, or by one thread only when there is none.
    // With a taker, the sample's references on its page and on this allocator come
    // out of ones taken ahead for many windows, and a sample given back on the
    // taker's thread meanwhile leaves its reference for the next window. Settle,
    // which every delivery that wrapped a window ends with under the same hold of
    // the lock, gives back what is left: until then the counts are higher than the
    // samples out. Without a taker every count moves one by one.
    CMpeg4SplitSample* WrapBuffer(BYTE* pData, LONG cbData);
    void Settle();
    STDMETHODIMP ReleaseBuffer(IMediaSample* pSample) override;
    STDMETHODIMP GetBuffer(IMediaSample** ppBuffer, REFERENCE_TIME* pStartTime,
                           REFERENCE_TIME* pEndTime, DWORD dwFlags) override;

    CMpeg4SplitInputAllocator* pInputAllocator;

protected:
    void Free() override;

private:
    // Samples downstream gave back, kept for the next windows: one per delivered
    // sample would otherwise be made and freed. Any thread may give one back
    // (pushed onto pReturned with one compare-and-swap); only the delivering thread
    // takes them (WrapBuffer runs under the splitter's stream lock), so it moves
    // the whole returned list to its own pSpare with one exchange and takes from
    // there with no atomic operation. With a single taker no sample can leave
    // pReturned and come back while a push looks at it, so the push is sound.
    // A sample given back by the thread that holds the taker's lock (downstream
    // called on the delivering thread, as in a batched connection) goes straight
    // onto pSpare. Samples are made only when both lists are empty: there are never
    // more than were out at once.
    // Every sample on the lists is a CMpeg4SplitSample (WrapBuffer makes them all).
    void GiveBack(CMediaSample* pSample);
    CMediaSample* TakeSpare();
    CCritSec* pTakerLock;
    std::atomic<CMediaSample*> pReturned{nullptr};
    CMediaSample* pSpare = nullptr;
    // What WrapBuffer took ahead, until Settle (the taker's only).
    bool bAhead = false;
    LONG lOwnAhead = 0;  // references on this allocator
    CMpeg4SplitInputAllocator::PageCredit pageCredit;
};

class CMpeg4SplitOutputPin;

// The pin as its split stream sees it (the stream reaches its pin only through the
// interface delivery owns). The peer is the one the pin holds, without
// IPin::ConnectedTo: that takes the filter lock, and the field hint asks for the peer
// under a stream lock and, in the end-of-stream rewind, under csStream, which the
// filter lock must come before (the graph's thread holds it while it waits for
// csStream, and the two deadlock).
class CMpeg4SplitPinOutput : public CMpeg4StreamOutput
{
public:
    explicit CMpeg4SplitPinOutput(CMpeg4SplitOutputPin* pin) : pPin(pin) {}

    BOOL IsConnected() override;
    HRESULT AddMediaType(const CMediaType* pmt) override;
    HRESULT DeliverData(BYTE* pData, LONG cbData, const SampleRequest* pRequest) override;
    HRESULT DeliverSegment(REFERENCE_TIME tStart, REFERENCE_TIME tStop, double dRate) override;
    HRESULT ConnectedTo(IPin** ppPin) override;

private:
    CMpeg4SplitOutputPin* pPin;
};

class CMpeg4SplitOutputPin : public CBaseOutputPin
{
public:
    CMpeg4SplitOutputPin(LPCTSTR pObjectName, CMpeg4Splitter* pSplitter, CBaseFilter* pFilter,
                         CCritSec* pLock, HRESULT* phr, LPCWSTR pName);
    ~CMpeg4SplitOutputPin() override;

    STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override;
    STDMETHODIMP_(ULONG) NonDelegatingAddRef() override;
    STDMETHODIMP_(ULONG) NonDelegatingRelease() override;

    HRESULT Active() override;
    HRESULT Inactive() override;
    HRESULT CheckMediaType(const CMediaType* pmt) override;
    HRESULT GetMediaType(int iPosition, CMediaType* pmt) override;
    HRESULT DecideAllocator(IMemInputPin* pPin, IMemAllocator** ppAlloc) override;
    HRESULT DecideBufferSize(IMemAllocator* pAlloc, ALLOCATOR_PROPERTIES* pProps) override;
    HRESULT InitAllocator(IMemAllocator** ppAlloc) override;
    HRESULT DeliverEndOfStream() override;
    HRESULT DeliverBeginFlush() override;
    HRESULT DeliverEndFlush() override;
    STDMETHODIMP QueryInternalConnections(IPin** apPin, ULONG* nPin) override;

    void SetBufferSize(DWORD cb) { dwBufferSize = cb; }
    HRESULT AddMediaType(const CMediaType* pmt);
    HRESULT DeliverData(BYTE* pData, LONG cbData, const SampleRequest* pRequest);
    // A pin that was given nothing since the last call has nothing batched: the
    // splitter asks every pin after each sample, most of them with nothing for them.
    void SendAnyway()
    {
        if (bBatched)
            SendBatch();
    }
    // Every call of the splitter that delivers ends with this for every pin, under
    // csStream: the samples made go to the queue (they wait in its batch until a
    // send), and what the allocator took ahead is settled.
    void EndCall()
    {
        if (lUnsent != 0 || bMade)
            EndMade();
    }
    void SetSegment(REFERENCE_TIME tStart, REFERENCE_TIME tStop, double dRate);
    HRESULT DeliverSegment(REFERENCE_TIME tStart, REFERENCE_TIME tStop, double dRate);

    // The splitter forgets the pin (it left the pin list); a pin that lives on after
    // that no longer reaches the splitter.
    void Detach() { pSplitter = nullptr; }

    // What the pin's split stream is bound to (CMpeg4SplitStream::SetPin); lives as
    // long as the pin.
    CMpeg4StreamOutput* GetStreamOutput() { return &StreamOutput; }

    DWORD dwPendingSegment;
    DWORD dwBufferSize;
    REFERENCE_TIME rtSegStart;
    REFERENCE_TIME rtSegStop;
    double dSegRate;
    COutputQueue* pQueue;
    std::vector<CMediaType*> MediaTypes;
    CMpeg4Splitter* pSplitter;

private:
    void SendBatch();
    void EndMade();

    CMpeg4SplitPinOutput StreamOutput{this};

    // The samples made since the last hand to the queue, which takes them in one
    // ReceiveMultiple (one hold of its lock for them all) when the array is full, before
    // a new segment, and when the pin's batch is sent. Its answer is the queue's: S_OK,
    // or a refusal of the peer that the queue keeps.
    HRESULT HandToQueue();
    static constexpr LONG kUnsentSamples = 16;
    IMediaSample* pUnsent[kUnsentSamples];
    LONG lUnsent = 0;

    // A sample was made since the last SendAnyway. DeliverData and SendAnyway (with
    // the array above) are used only by the thread that delivers a sample, under the
    // splitter's stream lock, which orders them; no other thread reads them. Every
    // call into the splitter that delivers ends with EndCall, so the array is empty
    // whenever that lock is free.
    bool bBatched = false;
    // A sample was wrapped (or tried) since the last EndCall (the same thread, under
    // the same lock).
    bool bMade = false;

    // Guards pQueue and the pending segment between the control thread (Active,
    // Inactive) and a seeking thread (DeliverSegment); taken last, after every other
    // lock. The worker's DeliverData and SendAnyway do without it: the queue is made
    // before the worker starts and destroyed under csStream, which they run under,
    // and a seek moves the streams (DeliverSegment) only while the worker is held
    // still between two passes, or on the worker itself.
    CCritSec csQueue;
};
