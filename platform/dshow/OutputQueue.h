// COutputQueue: delivers an output pin's samples and stream events to the
// connected input pin, either from a thread of its own (queued) or on the
// delivering thread in batches, always in the order they were given.
#pragma once

#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/com/ComBase.h"
#include "platform/dshow/Interfaces.h"
#include "platform/win32/Win32.h"

#define DEFAULTCACHE 10

// Samples given to Receive/ReceiveMultiple are taken over: the queue releases
// its reference once the sample went downstream or was thrown away.
//
// Once the peer answers anything but S_OK for a delivery, the queue keeps
// that answer, returns it from every later Receive and throws the later
// samples away, until EndFlush (or Reset). While flushing (BeginFlush to
// EndFlush) samples are thrown away and Receive answers S_FALSE.
//
// Calls come from one delivering thread at a time (the owner serialises
// them); the queue's own lock is taken last, after every lock of the caller,
// and is never held while the peer is called.
class COutputQueue {
public:
    // pInputPin: the connected input pin. bAuto: ask its ReceiveCanBlock
    // whether to queue (S_OK: it can block, so it gets a thread of its own);
    // otherwise bQueue decides. lBatchSize: samples per ReceiveMultiple.
    // bBatchExact: the thread sends only full batches (and at SendAnyway or
    // a stream event). lListSize and dwPriority are accepted for the
    // published form, and so is bFlushingOpt (dropping queued samples at
    // BeginFlush): they are dropped anyway, a flush discards them downstream.
    // *phr: VFW_E_NO_TRANSPORT without IMemInputPin, E_OUTOFMEMORY when the
    // thread cannot be made.
    COutputQueue(IPin* pInputPin, HRESULT* phr, BOOL bAuto = TRUE, BOOL bQueue = TRUE, LONG lBatchSize = 1,
                 BOOL bBatchExact = FALSE, LONG lListSize = DEFAULTCACHE, DWORD dwPriority = THREAD_PRIORITY_NORMAL,
                 bool bFlushingOpt = false);
    COutputQueue(const COutputQueue&) = delete;
    COutputQueue& operator=(const COutputQueue&) = delete;
    // Ends the thread (after the delivery it is in, if any) and releases
    // whatever is still queued.
    ~COutputQueue();

    // Throws away what is queued, then calls BeginFlush on the peer at once
    // (on the caller's thread: a peer blocked in Receive must be freed).
    void BeginFlush();
    // Waits until nothing from before the flush is still being delivered,
    // then calls EndFlush on the peer and forgets a kept refusal.
    void EndFlush();
    // End of stream after everything given so far.
    void EOS();
    // Whatever is batched goes downstream now.
    void SendAnyway();
    // ReceiveMultiple and then SendAnyway, under one hold of the queue's lock; the
    // answer is ReceiveMultiple's.
    HRESULT SendMultiple(IMediaSample** pSamples, LONG nSamples);
    // NewSegment after everything given so far.
    void NewSegment(REFERENCE_TIME tStart, REFERENCE_TIME tStop, double dRate);
    // Answers the kept result (S_OK, or the peer's refusal), S_FALSE while flushing.
    HRESULT Receive(IMediaSample* pSample);
    HRESULT ReceiveMultiple(IMediaSample** pSamples, LONG nSamples, LONG* nSamplesProcessed);
    // Forgets a kept refusal, in order with what is queued.
    void Reset();

    // Nothing queued or batched, and nothing being delivered.
    BOOL IsIdle();
    BOOL IsQueued() const { return m_bQueue; }

private:
    // The queue's lock: a critical section, whose uncontended lock and unlock are
    // inline (a batched delivery takes it twice a sample), in the form that the
    // standard lock holders and condition_variable_any take.
    class CQueueLock {
    public:
        void lock() { m_cs.Lock(); }
        void unlock() { m_cs.Unlock(); }

    private:
        CCritSec m_cs;
    };
    typedef std::unique_lock<CQueueLock> Lock;

    enum class Kind { Sample, NewSegment, EndOfStream, SendAnyway, Reset };
    struct Item {
        Kind kind;
        IMediaSample* pSample;
        REFERENCE_TIME tStart;
        REFERENCE_TIME tStop;
        double dRate;
    };

    void ThreadProc();
    // Delivers m_batch with the lock released. With bRelock it answers with the
    // lock held again; without, it leaves it released (the batched caller is done).
    void DeliverBatch(Lock& lock, bool bRelock = true);
    // The delivery has ended: wakes EndFlush if it waits for that.
    void EndDelivery();
    void DeliverEvent(Lock& lock, const Item& item);
    void ReleaseQueued();
    void Enqueue(const Item& item);
    // A new segment or the end of stream, after everything given so far.
    void SendEvent(const Item& item);

    IPin* m_pPin;
    IMemInputPin* m_pInputPin;
    BOOL m_bQueue;
    LONG m_lBatchSize;
    BOOL m_bBatchExact;

    CQueueLock m_lock;
    std::condition_variable_any m_wake; // the thread: something to do
    std::condition_variable_any m_idle; // EndFlush: the delivery under way ended
    std::deque<Item> m_queue;
    std::vector<IMediaSample*> m_batch; // batched mode: samples not yet sent
    // The batch being delivered, kept so that steady delivery allocates nothing;
    // only the one delivering thread uses it.
    std::vector<IMediaSample*> m_sending;
    HRESULT m_hr;
    bool m_bFlushing;
    bool m_bTerminate;
    bool m_bThreadAsleep; // the thread waits on m_wake (under the lock)
    // A thread is calling the peer. Set under the lock; cleared without it when
    // the delivery went well (the common case costs one atomic exchange instead
    // of taking the lock again), so the EndFlush that waits for it first counts
    // itself in m_lIdleWaiters, and the delivering thread that finds a waiter
    // after clearing the flag takes the lock to wake it. Both are sequentially
    // consistent: either the waiter sees the flag cleared or the deliverer sees
    // the waiter.
    std::atomic<bool> m_bDelivering;
    std::atomic<int> m_lIdleWaiters;
    std::thread m_thread;
};
