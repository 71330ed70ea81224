// The worker thread with synchronous request and reply.
#include "platform/dshow/AMThread.h"

#include <system_error>

CAMThread::CAMThread(HRESULT* phr)
    : m_EventSend(TRUE, phr), m_EventComplete(FALSE, phr), m_dwParam(0), m_dwReturnVal(0), m_bExists(false)
{
}

CAMThread::~CAMThread() { Close(); }

BOOL CAMThread::Create()
{
    CAutoLock lock(&m_AccessLock);
    if (m_bExists.load())
        return FALSE;
    try {
        m_thread = std::thread([this] { ThreadProc(); });
    } catch (const std::system_error&) {
        return FALSE;
    }
    m_bExists.store(true);
    return TRUE;
}

DWORD CAMThread::CallWorker(DWORD dwParam)
{
    CAutoLock lock(&m_AccessLock);
    if (!m_bExists.load())
        return DWORD(E_FAIL);
    // The events order these fields between the two threads.
    m_dwParam = dwParam;
    m_bPending.store(true, std::memory_order_release);
    m_EventSend.Set();
    m_EventComplete.Wait();
    return m_dwReturnVal;
}

void CAMThread::Close()
{
    // Not under m_AccessLock: a derived class may call this while holding it.
    if (!m_bExists.load())
        return;
    if (m_thread.joinable() && m_thread.get_id() != std::this_thread::get_id())
        m_thread.join();
    else if (m_thread.joinable())
        m_thread.detach();
    m_bExists.store(false);
}

BOOL CAMThread::ThreadExists() const { return m_bExists.load() ? TRUE : FALSE; }

DWORD CAMThread::GetRequest()
{
    m_EventSend.Wait();
    return m_dwParam;
}

BOOL CAMThread::CheckRequest(DWORD* pParam)
{
    if (!m_bPending.load(std::memory_order_acquire))
        return FALSE;
    // The event is manual reset, so looking does not take the request.
    if (!m_EventSend.Check())
        return FALSE;
    if (pParam != nullptr)
        *pParam = m_dwParam;
    return TRUE;
}

void CAMThread::Reply(DWORD dw)
{
    m_dwReturnVal = dw;
    m_bPending.store(false, std::memory_order_relaxed);
    // Cleared before the caller wakes, so the worker's next GetRequest waits
    // for a new request.
    m_EventSend.Reset();
    m_EventComplete.Set();
}
