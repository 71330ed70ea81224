// Output pins: media type offer and check, allocator negotiation, the output queue
// of a run, and delivery of samples that are windows onto the input pages.
#include "filter/Mpeg4SplitOutputPin.h"

#include <cstring>
#include <new>

#include "delivery/Mpeg4SplitSeeking.h"
#include "delivery/Mpeg4SplitStream.h"
#include "filter/Mpeg4SplitInputPin.h"
#include "filter/Mpeg4Splitter.h"

// ---------------------------------------------------------------------------
// CMpeg4SplitOutputAllocator

CMpeg4SplitOutputAllocator::CMpeg4SplitOutputAllocator(LPUNKNOWN pUnk, HRESULT* phr,
                                                       CMpeg4SplitInputAllocator* pInput, CCritSec* pTaker)
    : CBaseAllocator(nullptr, pUnk, phr, TRUE, FALSE), pInputAllocator(pInput), pTakerLock(pTaker)
{
    // The samples point into the input pages, so the pages' allocator must outlive
    // every sample still held downstream, also past the input's disconnection.
    if (pInputAllocator)
        pInputAllocator->NonDelegatingAddRef();
}

CMpeg4SplitOutputAllocator::~CMpeg4SplitOutputAllocator()
{
    while (CMediaSample* pSample = TakeSpare())
        delete pSample;
    if (pInputAllocator)
        pInputAllocator->NonDelegatingRelease();
}

void CMpeg4SplitOutputAllocator::Free() {}

void CMpeg4SplitOutputAllocator::GiveBack(CMediaSample* pSample)
{
    CMediaSample* pHead = pReturned.load(std::memory_order_relaxed);
    do
        LinkOf(pSample) = pHead;
    while (!pReturned.compare_exchange_weak(pHead, pSample, std::memory_order_release, std::memory_order_relaxed));
}

CMediaSample* CMpeg4SplitOutputAllocator::TakeSpare()
{
    if (pSpare == nullptr && pReturned.load(std::memory_order_relaxed) != nullptr)
        pSpare = pReturned.exchange(nullptr, std::memory_order_acquire);
    CMediaSample* pSample = pSpare;
    if (pSample != nullptr)
        pSpare = LinkOf(pSample);
    return pSample;
}

STDMETHODIMP CMpeg4SplitOutputAllocator::GetBuffer(IMediaSample** ppBuffer, REFERENCE_TIME* pStartTime,
                                                   REFERENCE_TIME* pEndTime, DWORD dwFlags)
{
    // Samples of this allocator are made only by WrapBuffer; a downstream filter
    // that asks for an empty one is refused instead of waiting on a list that
    // never fills.
    UNREFERENCED_PARAMETER(pStartTime);
    UNREFERENCED_PARAMETER(pEndTime);
    UNREFERENCED_PARAMETER(dwFlags);
    CheckPointer(ppBuffer, E_POINTER);
    *ppBuffer = nullptr;
    return E_UNEXPECTED;
}

STDMETHODIMP CMpeg4SplitSample::QueryInterface(REFIID riid, void** ppv)
{
    CheckPointer(ppv, E_POINTER);
    if (riid == IID_IMpeg4SplitSampleReport)
        return GetInterface(static_cast<IMpeg4SplitSampleReport*>(this), ppv);
    return CMediaSample::QueryInterface(riid, ppv);
}

CMpeg4SplitSample* CMpeg4SplitOutputAllocator::WrapBuffer(BYTE* pData, LONG cbData)
{
    if (pInputAllocator == nullptr || pData == nullptr || cbData < 0)
        return nullptr;
    const bool bTakeAhead = pTakerLock != nullptr;
    // Every page the window touches stays out of the ring while the sample lives. A
    // credit taken here goes back at Settle, also when no sample comes of it.
    if (bTakeAhead)
        bAhead = true;
    HRESULT hr = bTakeAhead ? pInputAllocator->HoldPages(pData, cbData, &pageCredit)
                            : pInputAllocator->HoldPages(pData, cbData);
    if (FAILED(hr))
        return nullptr;
    CMpeg4SplitSample* pSample = static_cast<CMpeg4SplitSample*>(TakeSpare());
    if (pSample != nullptr) {
        // A sample comes back with its flags, times and type cleared by Release.
        pSample->Point(pData, cbData);
    } else {
        pSample = new (std::nothrow) CMpeg4SplitSample(this, &hr, pData, cbData);
        if (pSample == nullptr || FAILED(hr)) {
            delete pSample;
            pInputAllocator->ReleasePages(pData, cbData);
            return nullptr;
        }
    }
    LendSample(pSample);
    // The sample's reference on this allocator.
    if (!bTakeAhead) {
        NonDelegatingAddRef();
    } else {
        if (lOwnAhead == 0) {
            NonDelegatingAddRefs(CMpeg4SplitInputAllocator::PageCredit::kAhead);
            lOwnAhead = CMpeg4SplitInputAllocator::PageCredit::kAhead;
        }
        lOwnAhead--;
    }
    return pSample;
}

void CMpeg4SplitOutputAllocator::Settle()
{
    if (!bAhead)
        return;
    bAhead = false;
    if (pInputAllocator)
        pInputAllocator->ReturnCredit(&pageCredit);
    const LONG lLeft = lOwnAhead;
    lOwnAhead = 0;
    // The pin still holds this allocator: these are never its last references.
    if (lLeft != 0)
        NonDelegatingReleases(lLeft);
}

STDMETHODIMP CMpeg4SplitOutputAllocator::ReleaseBuffer(IMediaSample* pSample)
{
    CheckPointer(pSample, E_POINTER);
    // Samples of this allocator are only made by WrapBuffer.
    CMpeg4SplitSample* pOwn = static_cast<CMpeg4SplitSample*>(pSample);
    if (pInputAllocator)
        pInputAllocator->ReleasePages(pOwn->Buffer(), pOwn->BufferSize());
    if (pTakerLock != nullptr && pTakerLock->IsLockedByMe()) {
        // Downstream let go on the delivering thread (a batched connection): the
        // sample is the next window's, and within a delivery so is its reference.
        LinkOf(pOwn) = pSpare;
        pSpare = pOwn;
        if (bAhead) {
            lOwnAhead++;
            return S_OK;
        }
    } else {
        GiveBack(pOwn);
    }
    // The sample's reference on this allocator; it may be the last.
    NonDelegatingRelease();
    return S_OK;
}

// ---------------------------------------------------------------------------
// CMpeg4SplitPinOutput

BOOL CMpeg4SplitPinOutput::IsConnected() { return pPin->IsConnected(); }

HRESULT CMpeg4SplitPinOutput::AddMediaType(const CMediaType* pmt) { return pPin->AddMediaType(pmt); }

HRESULT CMpeg4SplitPinOutput::DeliverData(BYTE* pData, LONG cbData, const SampleRequest* pRequest)
{
    return pPin->DeliverData(pData, cbData, pRequest);
}

HRESULT CMpeg4SplitPinOutput::DeliverSegment(REFERENCE_TIME tStart, REFERENCE_TIME tStop, double dRate)
{
    return pPin->DeliverSegment(tStart, tStop, dRate);
}

HRESULT CMpeg4SplitPinOutput::ConnectedTo(IPin** ppPin)
{
    if (!ppPin)
        return E_POINTER;
    *ppPin = pPin->GetConnected();
    if (!*ppPin)
        return VFW_E_NOT_CONNECTED;
    (*ppPin)->AddRef();
    return S_OK;
}

// ---------------------------------------------------------------------------
// CMpeg4SplitOutputPin

CMpeg4SplitOutputPin::CMpeg4SplitOutputPin(LPCTSTR pObjectName, CMpeg4Splitter* pOwner,
                                           CBaseFilter* pFilter, CCritSec* pLock, HRESULT* phr,
                                           LPCWSTR pName)
    : CBaseOutputPin(pObjectName, pFilter, pLock, phr, pName), dwPendingSegment(0), dwBufferSize(0),
      rtSegStart(0), rtSegStop(0x7F00000000000000LL), dSegRate(1.0), pQueue(nullptr),
      pSplitter(pOwner)
{
}

CMpeg4SplitOutputPin::~CMpeg4SplitOutputPin()
{
    delete pQueue;
    pQueue = nullptr;
    for (CMediaType* pmt : MediaTypes)
        delete pmt;
}

STDMETHODIMP CMpeg4SplitOutputPin::NonDelegatingQueryInterface(REFIID riid, void** ppv)
{
    CheckPointer(ppv, E_POINTER);
    if (riid == IID_IMediaSeeking || riid == IID_IMediaPosition)
        return QueryPartInterface(pSplitter ? pSplitter->GetSeeking() : nullptr, riid, ppv);
    if (riid == IID_IQualityControl)
        return QueryPartInterface(pSplitter ? pSplitter->GetQualityControl() : nullptr, riid, ppv);
    return CBasePin::NonDelegatingQueryInterface(riid, ppv);
}

// Unlike the base class's pins, an output pin counts its own references: it can
// outlive its place in the splitter's list.
STDMETHODIMP_(ULONG) CMpeg4SplitOutputPin::NonDelegatingAddRef()
{
    return CUnknown::NonDelegatingAddRef();
}

STDMETHODIMP_(ULONG) CMpeg4SplitOutputPin::NonDelegatingRelease()
{
    return CUnknown::NonDelegatingRelease();
}

HRESULT CMpeg4SplitOutputPin::CheckMediaType(const CMediaType* pmt)
{
    if (pmt == nullptr)
        return E_POINTER;
    for (const CMediaType* pOffer : MediaTypes)
        if (*pOffer == *pmt)
            return S_OK;
    return S_FALSE;
}

HRESULT CMpeg4SplitOutputPin::GetMediaType(int iPosition, CMediaType* pmt)
{
    CheckPointer(pmt, E_POINTER);
    if (iPosition < 0)
        return E_INVALIDARG;
    if (static_cast<size_t>(iPosition) >= MediaTypes.size())
        return VFW_S_NO_MORE_ITEMS;
    return pmt->Set(*MediaTypes[static_cast<size_t>(iPosition)]);
}

HRESULT CMpeg4SplitOutputPin::AddMediaType(const CMediaType* pmt)
{
    CheckPointer(pmt, E_POINTER);
    CMediaType* pCopy = new (std::nothrow) CMediaType();
    if (pCopy == nullptr)
        return E_OUTOFMEMORY;
    if (FAILED(pCopy->Set(*pmt))) {
        delete pCopy;
        return E_OUTOFMEMORY;
    }
    try {
        MediaTypes.push_back(pCopy);
    } catch (...) {
        delete pCopy;
        return E_OUTOFMEMORY;
    }
    return S_OK;
}

HRESULT CMpeg4SplitOutputPin::InitAllocator(IMemAllocator** ppAlloc)
{
    CheckPointer(ppAlloc, E_POINTER);
    *ppAlloc = nullptr;
    CMpeg4SplitInputAllocator* pInput = pSplitter ? pSplitter->GetInputAllocator() : nullptr;
    if (pInput == nullptr)
        return VFW_E_NO_ALLOCATOR; // no input pages to wrap
    HRESULT hr = S_OK;
    CMpeg4SplitOutputAllocator* pAlloc = new (std::nothrow) CMpeg4SplitOutputAllocator(nullptr, &hr, pInput, &pSplitter->csStream);
    if (pAlloc == nullptr)
        return E_OUTOFMEMORY;
    if (FAILED(hr)) {
        delete pAlloc;
        return hr;
    }
    pAlloc->NonDelegatingAddRef();
    *ppAlloc = pAlloc;
    return S_OK;
}

HRESULT CMpeg4SplitOutputPin::DecideBufferSize(IMemAllocator* pAlloc, ALLOCATOR_PROPERTIES* pProps)
{
    CheckPointer(pAlloc, E_POINTER);
    CheckPointer(pProps, E_POINTER);
    if (dwBufferSize > 0x7FFFFFFFu)
        return E_INVALIDARG;
    pProps->cBuffers = 200;
    // The size is nominal (samples are windows onto input pages), but a size of 0
    // would make the commit fail and leave the pin without a queue for the run, so
    // downstream would never hear the end of the stream.
    pProps->cbBuffer = dwBufferSize != 0 ? static_cast<LONG>(dwBufferSize) : 1;
    pProps->cbAlign = 1;
    pProps->cbPrefix = 0;
    ALLOCATOR_PROPERTIES actual = {};
    return pAlloc->SetProperties(pProps, &actual);
}

HRESULT CMpeg4SplitOutputPin::DecideAllocator(IMemInputPin* pPin, IMemAllocator** ppAlloc)
{
    CheckPointer(pPin, E_POINTER);
    CheckPointer(ppAlloc, E_POINTER);
    *ppAlloc = nullptr;
    // The pin always uses its own allocator: its samples are windows onto the input
    // pages, so downstream must take them read-only.
    HRESULT hr = InitAllocator(ppAlloc);
    if (FAILED(hr))
        return hr;
    ALLOCATOR_PROPERTIES props = {};
    hr = DecideBufferSize(*ppAlloc, &props);
    if (SUCCEEDED(hr))
        hr = pPin->NotifyAllocator(*ppAlloc, TRUE);
    if (SUCCEEDED(hr))
        return S_OK;
    (*ppAlloc)->Release();
    *ppAlloc = nullptr;
    return hr;
}

HRESULT CMpeg4SplitOutputPin::Active()
{
    // The first sample of every run carries the current segment and a discontinuity.
    dwPendingSegment = 1;
    if (!IsConnected())
        return S_OK;
    HRESULT hr = CBaseOutputPin::Active();
    if (FAILED(hr))
        return hr;
    CAutoLock lock(&csQueue);
    if (pQueue != nullptr)
        return S_OK;
    hr = S_OK;
    pQueue = new (std::nothrow)
        COutputQueue(GetConnected(), &hr, TRUE, FALSE, 64, FALSE, 64, THREAD_PRIORITY_NORMAL, false);
    if (pQueue == nullptr)
        return E_OUTOFMEMORY;
    if (FAILED(hr)) {
        delete pQueue;
        pQueue = nullptr;
        return hr;
    }
    return S_OK;
}

HRESULT CMpeg4SplitOutputPin::Inactive()
{
    HRESULT hr = CBaseOutputPin::Inactive();
    if (FAILED(hr))
        return hr;
    CAutoLock lock(&csQueue);
    // Nothing is left unsent here (see lUnsent); were it, the samples are let go.
    for (LONG i = 0; i < lUnsent; i++)
        pUnsent[i]->Release();
    lUnsent = 0;
    delete pQueue; // ends its thread, if it has one
    pQueue = nullptr;
    return S_OK;
}

HRESULT CMpeg4SplitOutputPin::DeliverEndOfStream()
{
    CAutoLock lock(&csQueue);
    if (pQueue) {
        pQueue->EOS();
        return S_OK;
    }
    // A connected pin whose Active failed delivered nothing this run; downstream
    // still learns that nothing more comes, instead of waiting for ever.
    IPin* pPeer = GetConnected();
    if (pPeer != nullptr)
        pPeer->EndOfStream();
    return S_OK;
}

HRESULT CMpeg4SplitOutputPin::DeliverBeginFlush()
{
    CAutoLock lock(&csQueue);
    if (pQueue)
        pQueue->BeginFlush();
    return S_OK;
}

HRESULT CMpeg4SplitOutputPin::DeliverEndFlush()
{
    CAutoLock lock(&csQueue);
    dwPendingSegment = 1;
    if (pQueue)
        pQueue->EndFlush();
    return S_OK;
}

STDMETHODIMP CMpeg4SplitOutputPin::QueryInternalConnections(IPin** apPin, ULONG* nPin)
{
    UNREFERENCED_PARAMETER(apPin);
    UNREFERENCED_PARAMETER(nPin);
    return E_NOTIMPL;
}

HRESULT CMpeg4SplitOutputPin::DeliverData(BYTE* pData, LONG cbData, const SampleRequest* pRequest)
{
    if (!IsConnected())
        return S_FALSE;
    CheckPointer(pRequest, E_POINTER);
    // No csQueue, as in SendBatch: this runs under csStream, and nothing else
    // uses the queue or the pending segment while the worker delivers.
    // A connected pin whose Active failed has no queue for this run: it makes no
    // sample (so it holds no page) and says so.
    if (pQueue == nullptr || m_pAllocator == nullptr)
        return VFW_E_NOT_COMMITTED;
    // From here on the call ends by settling what the allocator took ahead.
    bMade = true;
    CMpeg4SplitSample* pSample = static_cast<CMpeg4SplitOutputAllocator*>(m_pAllocator)->WrapBuffer(pData, cbData);
    if (pSample == nullptr)
        return E_OUTOFMEMORY;
    pSample->Stamp(pRequest->dwKeyFrame, pRequest->rtStart, pRequest->rtStop);
    if (dwPendingSegment) {
        pSample->SetDiscontinuity(TRUE);
        HandToQueue();
        pQueue->NewSegment(rtSegStart, rtSegStop, dSegRate);
        dwPendingSegment = 0;
    }
    // The array, and then the queue, take over the sample's reference.
    bBatched = true;
    pUnsent[lUnsent++] = pSample;
    return lUnsent == kUnsentSamples ? HandToQueue() : S_OK;
}

HRESULT CMpeg4SplitOutputPin::HandToQueue()
{
    if (lUnsent == 0)
        return S_OK;
    LONG lTaken = 0;
    const LONG lCount = lUnsent;
    lUnsent = 0;
    return pQueue->ReceiveMultiple(pUnsent, lCount, &lTaken);
}

void CMpeg4SplitOutputPin::SendBatch()
{
    bBatched = false;
    if (pQueue) {
        const LONG lCount = lUnsent;
        lUnsent = 0;
        pQueue->SendMultiple(pUnsent, lCount);
    }
}

void CMpeg4SplitOutputPin::EndMade()
{
    bMade = false;
    if (pQueue)
        HandToQueue();
    // What the allocator took ahead goes back, with what downstream gave back on this
    // thread meanwhile.
    if (m_pAllocator)
        static_cast<CMpeg4SplitOutputAllocator*>(m_pAllocator)->Settle();
}

void CMpeg4SplitOutputPin::SetSegment(REFERENCE_TIME tStart, REFERENCE_TIME tStop, double dRate)
{
    rtSegStart = tStart;
    rtSegStop = tStop;
    dSegRate = dRate;
}

HRESULT CMpeg4SplitOutputPin::DeliverSegment(REFERENCE_TIME tStart, REFERENCE_TIME tStop, double dRate)
{
    CAutoLock lock(&csQueue);
    rtSegStart = tStart;
    rtSegStop = tStop;
    dSegRate = dRate;
    dwPendingSegment = 1;
    if (pQueue)
        pQueue->NewSegment(tStart, tStop, dRate);
    return S_OK;
}
