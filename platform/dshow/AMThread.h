// CAMThread: a worker thread driven by synchronous requests. The caller's
// CallWorker hands a request over and waits for the worker's Reply.
#pragma once

#include <atomic>
#include <thread>

#include "platform/com/ComBase.h"
#include "platform/win32/Win32.h"

class CAMThread {
public:
    explicit CAMThread(HRESULT* phr = nullptr);
    CAMThread(const CAMThread&) = delete;
    CAMThread& operator=(const CAMThread&) = delete;
    // Waits for the thread (Close). A derived class must end its thread
    // before its own members go: ThreadProc is a virtual of the derived class.
    virtual ~CAMThread();

    // Held by CallWorker while a request is in flight, so that requests from
    // several threads are served one at a time; derived classes take it
    // around their own request sequences.
    CCritSec m_AccessLock;
    // For the worker's own use.
    CCritSec m_WorkerLock;

    // Starts the thread running ThreadProc; FALSE when it exists already or
    // cannot be made.
    BOOL Create();
    // Sends dwParam to the worker and waits for its Reply, whose value it
    // answers; E_FAIL (as a DWORD) when there is no thread.
    DWORD CallWorker(DWORD dwParam);
    // Waits for the thread to end and forgets it; nothing when there is none.
    void Close();
    // TRUE from Create until Close, also after ThreadProc has returned.
    BOOL ThreadExists() const;

    // The worker's side: wait for a request and take its parameter; look
    // for one without waiting (the request stays pending); answer it.
    DWORD GetRequest();
    BOOL CheckRequest(DWORD* pParam);
    void Reply(DWORD dw);
    DWORD GetRequestParam() const { return m_dwParam; }
    // The event that is set while a request is pending.
    HANDLE GetRequestHandle() const { return m_EventSend; }

    virtual DWORD ThreadProc() = 0;

    // Kept for the published form; there is no COM apartment here.
    static HRESULT CoInitializeHelper() { return S_OK; }

protected:
    CAMEvent m_EventSend;     // manual reset: set while a request is pending
    CAMEvent m_EventComplete; // auto reset: the reply is there
    DWORD m_dwParam;
    DWORD m_dwReturnVal;
    // Set by CallWorker before the request event and cleared by Reply before it:
    // the worker polls for requests once per time slice, and a load is all a
    // poll without a pending request costs.
    std::atomic<bool> m_bPending{false};

private:
    std::thread m_thread;
    std::atomic<bool> m_bExists;
};
