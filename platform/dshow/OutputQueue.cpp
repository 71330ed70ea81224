// The output queue: ordered delivery of samples and stream events to a peer
// input pin, from a thread of its own or in batches on the caller's thread.
#include "platform/dshow/OutputQueue.h"

#include <system_error>

namespace {

void ReleaseAll(std::vector<IMediaSample*>& samples)
{
    for (IMediaSample* p : samples)
        if (p != nullptr)
            p->Release();
    samples.clear();
}

} // namespace

COutputQueue::COutputQueue(IPin* pInputPin, HRESULT* phr, BOOL bAuto, BOOL bQueue, LONG lBatchSize,
                           BOOL bBatchExact, LONG lListSize, DWORD dwPriority, bool bFlushingOpt)
    : m_pPin(pInputPin), m_pInputPin(nullptr), m_bQueue(bQueue), m_lBatchSize(lBatchSize < 1 ? 1 : lBatchSize),
      m_bBatchExact(bBatchExact), m_hr(S_OK), m_bFlushing(false),
      m_bTerminate(false), m_bThreadAsleep(false), m_bDelivering(false), m_lIdleWaiters(0)
{
    UNREFERENCED_PARAMETER(dwPriority);
    UNREFERENCED_PARAMETER(bFlushingOpt);
    HRESULT hrLocal = S_OK;
    if (phr == nullptr)
        phr = &hrLocal;
    if (m_pPin == nullptr) {
        m_hr = *phr = E_POINTER;
        m_bQueue = FALSE;
        return;
    }
    m_pPin->AddRef();
    if (FAILED(m_pPin->QueryInterface(IID_IMemInputPin, reinterpret_cast<void**>(&m_pInputPin))) ||
        m_pInputPin == nullptr) {
        m_pInputPin = nullptr;
        m_hr = *phr = VFW_E_NO_TRANSPORT;
        m_bQueue = FALSE;
        return;
    }
    if (bAuto)
        m_bQueue = m_pInputPin->ReceiveCanBlock() == S_OK ? TRUE : FALSE;
    if (lListSize > 0) {
        m_batch.reserve(size_t(m_lBatchSize));
        m_sending.reserve(size_t(m_lBatchSize));
    }
    if (m_bQueue) {
        try {
            m_thread = std::thread(&COutputQueue::ThreadProc, this);
        } catch (const std::system_error&) {
            m_hr = *phr = E_OUTOFMEMORY;
            m_bQueue = FALSE;
        }
    }
}

COutputQueue::~COutputQueue()
{
    {
        std::lock_guard<CQueueLock> lock(m_lock);
        m_bTerminate = true;
    }
    m_wake.notify_all();
    if (m_thread.joinable())
        m_thread.join();
    ReleaseQueued();
    ReleaseAll(m_batch);
    if (m_pInputPin != nullptr)
        m_pInputPin->Release();
    if (m_pPin != nullptr)
        m_pPin->Release();
}

void COutputQueue::ReleaseQueued()
{
    std::vector<IMediaSample*> samples;
    for (const Item& item : m_queue)
        if (item.kind == Kind::Sample)
            samples.push_back(item.pSample);
    m_queue.clear();
    ReleaseAll(samples);
}

void COutputQueue::EndDelivery()
{
    m_bDelivering.store(false);
    if (m_lIdleWaiters.load() != 0) {
        std::lock_guard<CQueueLock> lock(m_lock);
        m_idle.notify_all();
    }
}

void COutputQueue::DeliverBatch(Lock& lock, bool bRelock)
{
    if (m_batch.empty()) {
        if (!bRelock)
            lock.unlock();
        return;
    }
    // Two vectors that trade places: the samples go out of m_sending while the
    // callers may batch anew.
    m_sending.swap(m_batch);
    // The peer refused earlier: later samples are only thrown away.
    const bool bRefused = m_hr != S_OK;
    if (!bRefused)
        m_bDelivering.store(true, std::memory_order_relaxed); // published by the unlock
    lock.unlock();
    HRESULT hr = S_OK;
    if (!bRefused) {
        LONG nProcessed = 0;
        hr = m_pInputPin->ReceiveMultiple(m_sending.data(), LONG(m_sending.size()), &nProcessed);
    }
    ReleaseAll(m_sending);
    if (hr != S_OK) {
        lock.lock();
        if (m_hr == S_OK)
            m_hr = hr;
        lock.unlock();
    }
    if (!bRefused)
        EndDelivery();
    if (bRelock)
        lock.lock();
}

void COutputQueue::DeliverEvent(Lock& lock, const Item& item)
{
    m_bDelivering.store(true, std::memory_order_relaxed); // published by the unlock
    lock.unlock();
    if (item.kind == Kind::NewSegment)
        m_pPin->NewSegment(item.tStart, item.tStop, item.dRate);
    else if (item.kind == Kind::EndOfStream)
        m_pPin->EndOfStream();
    EndDelivery();
    lock.lock();
}

void COutputQueue::ThreadProc()
{
    Lock lock(m_lock);
    for (;;) {
        while (!m_bTerminate && m_queue.empty()) {
            m_bThreadAsleep = true;
            m_wake.wait(lock);
            m_bThreadAsleep = false;
        }
        if (m_bTerminate)
            return;
        Item item = m_queue.front();
        m_queue.pop_front();
        switch (item.kind) {
        case Kind::Sample:
            m_batch.push_back(item.pSample);
            if (LONG(m_batch.size()) >= m_lBatchSize || (!m_bBatchExact && m_queue.empty()))
                DeliverBatch(lock);
            break;
        case Kind::NewSegment:
        case Kind::EndOfStream:
            DeliverBatch(lock);
            DeliverEvent(lock, item);
            break;
        case Kind::SendAnyway:
            DeliverBatch(lock);
            break;
        case Kind::Reset:
            DeliverBatch(lock);
            m_hr = S_OK;
            break;
        }
    }
}

void COutputQueue::Enqueue(const Item& item)
{
    m_queue.push_back(item);
    // A thread that is busy finds the item when it looks again.
    if (m_bThreadAsleep)
        m_wake.notify_one();
}

HRESULT COutputQueue::Receive(IMediaSample* pSample)
{
    LONG nProcessed = 0;
    return ReceiveMultiple(&pSample, 1, &nProcessed);
}

HRESULT COutputQueue::ReceiveMultiple(IMediaSample** pSamples, LONG nSamples, LONG* nSamplesProcessed)
{
    if (nSamplesProcessed != nullptr)
        *nSamplesProcessed = 0;
    if (pSamples == nullptr || nSamples < 0)
        return E_POINTER;
    // The caller's array stays valid for the call: it is read in place, also after
    // the lock is given up.
    Lock lock(m_lock);
    if (m_bFlushing || m_hr != S_OK) {
        HRESULT hr = m_bFlushing ? S_FALSE : m_hr;
        lock.unlock();
        for (LONG i = 0; i < nSamples; i++)
            if (pSamples[i] != nullptr)
                pSamples[i]->Release();
        return hr;
    }
    if (nSamplesProcessed != nullptr)
        *nSamplesProcessed = nSamples;
    if (m_bQueue) {
        for (LONG i = 0; i < nSamples; i++)
            if (pSamples[i] != nullptr)
                Enqueue(Item{Kind::Sample, pSamples[i], 0, 0, 0.0});
        return m_hr;
    }
    for (LONG i = 0; i < nSamples; i++) {
        IMediaSample* p = pSamples[i];
        if (p == nullptr)
            continue;
        m_batch.push_back(p);
        if (LONG(m_batch.size()) >= m_lBatchSize)
            DeliverBatch(lock);
    }
    return m_hr;
}

void COutputQueue::SendAnyway()
{
    Lock lock(m_lock);
    if (m_bQueue)
        Enqueue(Item{Kind::SendAnyway, nullptr, 0, 0, 0.0});
    else
        DeliverBatch(lock, false);
}

HRESULT COutputQueue::SendMultiple(IMediaSample** pSamples, LONG nSamples)
{
    if (pSamples == nullptr || nSamples < 0)
        return E_POINTER;
    Lock lock(m_lock);
    if (m_bQueue || m_bFlushing || m_hr != S_OK) {
        lock.unlock();
        LONG nProcessed = 0;
        HRESULT hr = ReceiveMultiple(pSamples, nSamples, &nProcessed);
        SendAnyway();
        return hr;
    }
    for (LONG i = 0; i < nSamples; i++) {
        if (pSamples[i] == nullptr)
            continue;
        m_batch.push_back(pSamples[i]);
        if (LONG(m_batch.size()) >= m_lBatchSize)
            DeliverBatch(lock);
    }
    const HRESULT hr = m_hr;
    DeliverBatch(lock, false);
    return hr;
}

void COutputQueue::SendEvent(const Item& item)
{
    Lock lock(m_lock);
    if (m_bFlushing || m_pInputPin == nullptr)
        return;
    if (m_bQueue) {
        Enqueue(item);
    } else {
        DeliverBatch(lock);
        DeliverEvent(lock, item);
    }
}

void COutputQueue::NewSegment(REFERENCE_TIME tStart, REFERENCE_TIME tStop, double dRate)
{
    SendEvent(Item{Kind::NewSegment, nullptr, tStart, tStop, dRate});
}

void COutputQueue::EOS() { SendEvent(Item{Kind::EndOfStream, nullptr, 0, 0, 0.0}); }

void COutputQueue::Reset()
{
    Lock lock(m_lock);
    if (m_bQueue)
        Enqueue(Item{Kind::Reset, nullptr, 0, 0, 0.0});
    else if (m_pInputPin != nullptr)
        m_hr = S_OK;
}

void COutputQueue::BeginFlush()
{
    std::vector<IMediaSample*> dropped;
    {
        std::lock_guard<CQueueLock> lock(m_lock);
        if (m_pInputPin == nullptr)
            return;
        m_bFlushing = true;
        // A flush discards everything pending downstream, stream events too.
        for (const Item& item : m_queue)
            if (item.kind == Kind::Sample)
                dropped.push_back(item.pSample);
        m_queue.clear();
        dropped.insert(dropped.end(), m_batch.begin(), m_batch.end());
        m_batch.clear();
    }
    ReleaseAll(dropped);
    m_pPin->BeginFlush();
}

void COutputQueue::EndFlush()
{
    {
        Lock lock(m_lock);
        if (m_pInputPin == nullptr)
            return;
        // Nothing from before the flush may reach the peer after its EndFlush.
        m_lIdleWaiters.fetch_add(1);
        m_idle.wait(lock, [this] { return !m_bDelivering.load(); });
        m_lIdleWaiters.fetch_sub(1);
    }
    m_pPin->EndFlush();
    std::lock_guard<CQueueLock> lock(m_lock);
    m_hr = S_OK;
    m_bFlushing = false;
}

BOOL COutputQueue::IsIdle()
{
    std::lock_guard<CQueueLock> lock(m_lock);
    return m_queue.empty() && m_batch.empty() && !m_bDelivering ? TRUE : FALSE;
}
