// Process-wide state of the Win32 stand-in: the handle table of events,
// semaphores and threads; critical sections; text helpers.
#include "platform/win32/Win32.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <memory>
#include <unordered_map>
#include <vector>

#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

// Builds Win32 events, semaphores, threads, waits, critical sections and text calls on the C++
// library and Linux futexes. A handle is a number looked up in one table; the table, the objects'
// state and their waiter lists share one lock. Signalling calls change an object under that lock
// and notify its waiters, while WaitForMultipleObjects looks, sleeps with the lock released and
// looks again. CCritSec does without that lock and sleeps on its own state word. The last error is
// kept per thread, so a failure on one thread does not disturb another.
thread_local DWORD t_dwLastError = 0;

// ---------------------------------------------------------------------------
// Waitable objects. One kernel lock guards every object's state and the
// handle table; each waiting thread has a condition of its own that the
// objects it waits on notify, so a signal wakes only its own waiters.

struct Waiter {
    std::condition_variable cv;
};

// The base of whatever a handle can name. A wait first asks Signalled and then calls Acquire under
// the same hold of the kernel lock, so no other thread can take the signal in between.
class KernelObject {
public:
    virtual ~KernelObject() = default;
    // Under the kernel lock.
    virtual bool Signalled() const = 0;
    // Under the kernel lock, after Signalled(): the effect of a satisfied wait.
    virtual void Acquire() {}

    void AddWaiter(Waiter* w) { m_Waiters.push_back(w); }
    void RemoveWaiter(Waiter* w)
    {
        // Takes out one entry per call. A wait that names the same object twice adds its waiter
        // twice and removes it twice, so the counts match.
        for (size_t i = 0; i < m_Waiters.size(); i++) {
            if (m_Waiters[i] == w) {
                m_Waiters.erase(m_Waiters.begin() + long(i));
                return;
            }
        }
    }
    void NotifyWaiters()
    {
        // One notification each is enough, since only the thread that owns a waiter sleeps on its
        // condition. Entries stay in the list; the woken thread removes its own.
        for (Waiter* w : m_Waiters)
            w->cv.notify_one();
    }

private:
    std::vector<Waiter*> m_Waiters;
};

class EventObject : public KernelObject {
public:
    EventObject(bool manual, bool initial) : m_bManual(manual), m_bSet(initial) {}
    bool Signalled() const override { return m_bSet; }
    void Acquire() override
    {
        // An auto-reset event lets one wait through: the first thread to get the kernel lock
        // clears it, and others woken by the same Set find it clear and sleep again.
        if (!m_bManual)
            m_bSet = false;
    }
    void Set()
    {
        // A flag and not a count: setting an event twice before anyone waits releases an
        // auto-reset wait only once.
        m_bSet = true;
        NotifyWaiters();
    }
    void Reset() { m_bSet = false; }

private:
    bool m_bManual;
    bool m_bSet;
};

class SemaphoreObject : public KernelObject {
public:
    SemaphoreObject(LONG initial, LONG maximum) : m_lCount(initial), m_lMax(maximum) {}
    bool Signalled() const override { return m_lCount > 0; }
    void Acquire() override { m_lCount--; }
    bool Release(LONG n, LONG* prev)
    {
        // Compares against the room left, as m_lCount + n could overflow. With a maximum of 5 and
        // a count of 3, releasing 2 succeeds; releasing 3 is refused and the count stays 3.
        if (n <= 0 || n > m_lMax - m_lCount)
            return false;
        // Stored before the addition and only on success; a refused release leaves the caller's
        // variable alone.
        if (prev)
            *prev = m_lCount;
        m_lCount += n;
        NotifyWaiters();
        return true;
    }

private:
    LONG m_lCount;
    LONG m_lMax;
};

// Held by the handle table and by the running thread itself, so closing the handle does not end or
// block the thread. Once finished it stays signalled, and since Acquire is not overridden any
// number of waits succeed.
class ThreadObject : public KernelObject {
public:
    ~ThreadObject() override
    {
        // The last reference may be dropped by the thread itself as it ends.
        if (m_Thread.joinable()) {
            // A thread cannot join itself, and destroying a std::thread that is still joinable
            // ends the program, so it detaches here. In the join branch the thread has already let
            // go of its own reference, so it is about to end.
            if (m_Thread.get_id() == std::this_thread::get_id())
                m_Thread.detach();
            else
                m_Thread.join();
        }
    }
    bool Signalled() const override { return m_bFinished; }
    void Finish(DWORD code)
    {
        // The flag and the exit code change under one hold of the kernel lock, so whoever sees the
        // thread finished also reads its final code.
        m_bFinished = true;
        m_dwExitCode = code;
        NotifyWaiters();
    }

    std::thread m_Thread;
    bool m_bFinished = false;
    // What GetExitCodeThread reports until Finish stores the real code.
    DWORD m_dwExitCode = STILL_ACTIVE;
    // Kept only so that GetThreadPriority can return it; the running thread's scheduling is not
    // changed.
    int m_nPriority = THREAD_PRIORITY_NORMAL;
};

struct Kernel {
    std::mutex lock;
    std::unordered_map<uintptr_t, std::shared_ptr<KernelObject>> handles;
    uintptr_t nextHandle = 0x1000;
};

// Never destroyed: threads and late static destructors may still use it.
Kernel& K()
{
    // Initialization of a function's static variable happens once even when several threads arrive
    // first together.
    static Kernel* k = new Kernel;
    return *k;
}

HANDLE AddHandle(std::shared_ptr<KernelObject> obj)
{
    Kernel& k = K();
    std::lock_guard<std::mutex> g(k.lock);
    // Handles go 0x1000, 0x1004, 0x1008 and so on. None is null, and a closed number is not handed
    // out again, so a stale handle fails its lookup instead of naming a newer object.
    uintptr_t h = k.nextHandle;
    k.nextHandle += 4;
    k.handles.emplace(h, std::move(obj));
    return reinterpret_cast<HANDLE>(h);
}

// Under the kernel lock.
std::shared_ptr<KernelObject> Lookup(HANDLE h)
{
    auto it = K().handles.find(reinterpret_cast<uintptr_t>(h));
    if (it == K().handles.end())
        return nullptr;
    return it->second;
}

// A null result covers both an unknown handle and an object of another type. The pointer is good
// only while keep holds its reference.
template <class T>
T* LookupAs(HANDLE h, std::shared_ptr<KernelObject>& keep)
{
    keep = Lookup(h);
    return dynamic_cast<T*>(keep.get());
}

// Calls f on the object of type T behind h, under the kernel lock, and answers what f
// answers; ERROR_INVALID_HANDLE and FALSE when h names no such object.
template <class T, class F>
BOOL WithObject(HANDLE h, F f)
{
    // Declared before keep so that it is released after it: the reference goes while the lock is
    // held and the table still owns the object, so no destructor runs here.
    std::lock_guard<std::mutex> g(K().lock);
    std::shared_ptr<KernelObject> keep;
    T* pObject = LookupAs<T>(h, keep);
    if (pObject == nullptr) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    return f(*pObject);
}

// Starts at 1 because 0 in t_dwThreadId means that the thread has no number yet.
std::atomic<DWORD> g_dwNextThreadId{1};
thread_local DWORD t_dwThreadId = 0;

} // namespace

DWORD GetLastError() { return t_dwLastError; }
void SetLastError(DWORD dwErrCode) { t_dwLastError = dwErrCode; }

// ---------------------------------------------------------------------------

namespace {

void FutexWait(std::atomic<int>* pWord, int nExpected)
{
    // Returns at once when the word no longer holds nExpected, and may wake for no
    // reason: the caller looks at the word again either way.
    syscall(SYS_futex, reinterpret_cast<int*>(pWord), FUTEX_WAIT_PRIVATE, nExpected, nullptr, nullptr, 0);
}

void FutexWakeOne(std::atomic<int>* pWord)
{
    // At most one sleeper is woken, as only one thread can take the lock next.
    syscall(SYS_futex, reinterpret_cast<int*>(pWord), FUTEX_WAKE_PRIVATE, 1, nullptr, nullptr, 0);
}

} // namespace

// nState is the value the caller found in the word. With 2 the sleepers' mark is already there, so
// the first exchange is skipped and the thread goes straight to sleep.
void CCritSec::WaitToLock(int nState)
{
    // Held: mark the word as having sleepers and sleep until it is given back.
    if (nState != 2)
        nState = m_State.exchange(2, std::memory_order_acquire);
    // An old value of 0 means the lock was free and the exchange has just taken it. The word stays
    // at 2, not a lower value, because other threads may still be asleep and must be woken at
    // release.
    while (nState != 0) {
        FutexWait(&m_State, 2);
        nState = m_State.exchange(2, std::memory_order_acquire);
    }
}

void CCritSec::WakeWaiter()
{
    // The word must be freed before the wake: a thread woken earlier could find it still held,
    // sleep again and get no further wake.
    m_State.store(0, std::memory_order_release);
    FutexWakeOne(&m_State);
}

BOOL WINAPI CritCheckIn(const CCritSec* pcCrit) { return pcCrit != nullptr && pcCrit->IsLockedByMe(); }
// The exact opposite of CritCheckIn, also for null: a section that does not exist counts as not
// held.
BOOL WINAPI CritCheckOut(const CCritSec* pcCrit) { return pcCrit == nullptr || !pcCrit->IsLockedByMe(); }

// ---------------------------------------------------------------------------

HANDLE WINAPI CreateEventA(LPSECURITY_ATTRIBUTES, BOOL bManualReset, BOOL bInitialState, LPCSTR)
{
    // Security attributes and the name are ignored, so two calls with the same name give two
    // separate events.
    return AddHandle(std::make_shared<EventObject>(bManualReset != FALSE, bInitialState != FALSE));
}

HANDLE WINAPI CreateEventW(LPSECURITY_ATTRIBUTES a, BOOL bManualReset, BOOL bInitialState, LPCWSTR)
{
    return CreateEventA(a, bManualReset, bInitialState, nullptr);
}

BOOL WINAPI SetEvent(HANDLE hEvent)
{
    return WithObject<EventObject>(hEvent, [](EventObject& e) {
        e.Set();
        return TRUE;
    });
}

BOOL WINAPI ResetEvent(HANDLE hEvent)
{
    return WithObject<EventObject>(hEvent, [](EventObject& e) {
        e.Reset();
        return TRUE;
    });
}

HANDLE WINAPI CreateSemaphoreA(LPSECURITY_ATTRIBUTES, LONG lInitialCount, LONG lMaximumCount, LPCSTR)
{
    // Keeps the count between 0 and the maximum from the start, which the subtraction in
    // SemaphoreObject::Release relies on.
    if (lMaximumCount <= 0 || lInitialCount < 0 || lInitialCount > lMaximumCount) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    return AddHandle(std::make_shared<SemaphoreObject>(lInitialCount, lMaximumCount));
}

HANDLE WINAPI CreateSemaphoreW(LPSECURITY_ATTRIBUTES a, LONG lInitialCount, LONG lMaximumCount, LPCWSTR)
{
    return CreateSemaphoreA(a, lInitialCount, lMaximumCount, nullptr);
}

BOOL WINAPI ReleaseSemaphore(HANDLE hSemaphore, LONG lReleaseCount, LPLONG lpPreviousCount)
{
    return WithObject<SemaphoreObject>(hSemaphore, [&](SemaphoreObject& s) {
        if (!s.Release(lReleaseCount, lpPreviousCount)) {
            SetLastError(ERROR_INVALID_PARAMETER);
            return FALSE;
        }
        return TRUE;
    });
}

DWORD WINAPI GetCurrentThreadId()
{
    // Threads not started by CreateThread, such as the main one, get their number at the first
    // question and keep it.
    if (t_dwThreadId == 0)
        t_dwThreadId = g_dwNextThreadId.fetch_add(1);
    return t_dwThreadId;
}

HANDLE WINAPI CreateThread(LPSECURITY_ATTRIBUTES, SIZE_T, LPTHREAD_START_ROUTINE lpStartAddress,
                           LPVOID lpParameter, DWORD dwCreationFlags, LPDWORD lpThreadId)
{
    // A suspended start is refused; starting the thread anyway would run it before its creator is
    // ready. The stack size and the other flags are ignored.
    if (lpStartAddress == nullptr || (dwCreationFlags & CREATE_SUSPENDED) != 0) {
        SetLastError(lpStartAddress == nullptr ? ERROR_INVALID_PARAMETER : ERROR_NOT_SUPPORTED);
        return nullptr;
    }
    auto obj = std::make_shared<ThreadObject>();
    // Drawn here and not in the new thread, so that it can be returned through lpThreadId. The
    // thread stores the same number before its routine runs, so GetCurrentThreadId agrees with it.
    DWORD tid = g_dwNextThreadId.fetch_add(1);
    // The handle first, so that the new thread's object is in the table even
    // if the thread ends at once.
    HANDLE h = AddHandle(obj);
    try {
        // The thread's own reference, captured by the lambda, keeps the object alive for Finish
        // even when the caller closes the handle at once.
        std::shared_ptr<ThreadObject> self = obj;
        obj->m_Thread = std::thread([self, lpStartAddress, lpParameter, tid]() mutable {
            t_dwThreadId = tid;
            DWORD code = lpStartAddress(lpParameter);
            {
                // Finish needs the kernel lock because waiting threads read the flag and change
                // the waiter list under it.
                std::lock_guard<std::mutex> g(K().lock);
                self->Finish(code);
            }
            // Dropped after the kernel lock is released and still on this thread. If the handle is
            // closed already, the destructor runs here and takes its detach branch.
            self.reset();
        });
    } catch (...) {
        // No thread was started, so the handle entered above is taken out again. The error is set
        // last so that the cleanup cannot replace it.
        CloseHandle(h);
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    if (lpThreadId)
        *lpThreadId = tid;
    return h;
}

BOOL WINAPI GetExitCodeThread(HANDLE hThread, LPDWORD lpExitCode)
{
    if (lpExitCode == nullptr) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    return WithObject<ThreadObject>(hThread, [&](ThreadObject& t) {
        *lpExitCode = t.m_dwExitCode;
        return TRUE;
    });
}

BOOL WINAPI SetThreadPriority(HANDLE hThread, int nPriority)
{
    // A handle that names an event or a semaphore fails like an unknown one, since WithObject
    // checks the type.
    return WithObject<ThreadObject>(hThread, [&](ThreadObject& t) {
        t.m_nPriority = nPriority;
        return TRUE;
    });
}

int WINAPI GetThreadPriority(HANDLE hThread)
{
    std::lock_guard<std::mutex> g(K().lock);
    std::shared_ptr<KernelObject> keep;
    ThreadObject* t = LookupAs<ThreadObject>(hThread, keep);
    // There is no last error here; the special return value is the only sign of a bad handle.
    return t != nullptr ? t->m_nPriority : THREAD_PRIORITY_ERROR_RETURN;
}

BOOL WINAPI CloseHandle(HANDLE hObject)
{
    std::shared_ptr<KernelObject> last;
    {
        std::lock_guard<std::mutex> g(K().lock);
        auto it = K().handles.find(reinterpret_cast<uintptr_t>(hObject));
        if (it == K().handles.end()) {
            SetLastError(ERROR_INVALID_HANDLE);
            return FALSE;
        }
        // Moved out so that the entry can be erased under the lock while the object outlives the
        // block. A thread still waiting on it holds a reference of its own.
        last = std::move(it->second);
        K().handles.erase(it);
    }
    // Destroyed outside the kernel lock: a thread object's destructor joins.
    last.reset();
    return TRUE;
}

DWORD WINAPI WaitForMultipleObjects(DWORD nCount, const HANDLE* lpHandles, BOOL bWaitAll, DWORD dwMilliseconds)
{
    // The upper limit also protects raw, which has exactly MAXIMUM_WAIT_OBJECTS places.
    if (nCount == 0 || nCount > MAXIMUM_WAIT_OBJECTS || lpHandles == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return WAIT_FAILED;
    }
    std::unique_lock<std::mutex> g(K().lock);
    // While the kernel lock is held the handle table keeps every object alive, so
    // a wait that is satisfied at once (or a poll) needs no references of its own.
    KernelObject* raw[MAXIMUM_WAIT_OBJECTS];
    for (DWORD i = 0; i < nCount; i++) {
        auto it = K().handles.find(reinterpret_cast<uintptr_t>(lpHandles[i]));
        if (it == K().handles.end()) {
            SetLastError(ERROR_INVALID_HANDLE);
            return WAIT_FAILED;
        }
        raw[i] = it->second.get();
    }
    // Under the kernel lock: the index of the satisfied wait (nCount for all of
    // them), or -1 while it is not satisfied.
    auto satisfied = [&]() -> long {
        if (bWaitAll) {
            // Nothing is acquired until every object is signalled. Taking them one at a time would
            // use up events and semaphore counts for a wait that may still time out.
            for (DWORD i = 0; i < nCount; i++)
                if (!raw[i]->Signalled())
                    return -1;
            for (DWORD i = 0; i < nCount; i++)
                raw[i]->Acquire();
            return long(nCount);
        }
        // With several objects signalled the lowest index wins, and only that object is acquired;
        // the others keep their signal.
        for (DWORD i = 0; i < nCount; i++) {
            if (raw[i]->Signalled()) {
                raw[i]->Acquire();
                return long(i);
            }
        }
        return -1;
    };
    // A wait for all answers WAIT_OBJECT_0 whatever the count. A wait for any adds the index, so a
    // signal on the third handle gives WAIT_OBJECT_0 + 2.
    auto result = [&](long i) { return bWaitAll ? WAIT_OBJECT_0 : WAIT_OBJECT_0 + DWORD(i); };

    long done = satisfied();
    if (done >= 0)
        return result(done);
    // A timeout of 0 only polls, and returns before any waiter or reference is set up.
    if (dwMilliseconds == 0)
        return WAIT_TIMEOUT;

    // A real wait: the lock is given up while waiting, so the objects are kept
    // alive by references even if their handles close meanwhile.
    std::vector<std::shared_ptr<KernelObject>> objs(nCount);
    // These lookups cannot fail: the lock has been held since the handles were checked above.
    for (DWORD i = 0; i < nCount; i++)
        objs[i] = Lookup(lpHandles[i]);
    // A fixed end point, so early wake-ups do not lengthen the wait. With INFINITE it is computed
    // but not used.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(dwMilliseconds);
    Waiter waiter;
    for (;;) {
        // The lock is not released between the last look and the wait, which gives it up and
        // sleeps in one step, so a signal cannot slip through unnoticed.
        for (auto& o : objs)
            o->AddWaiter(&waiter);
        bool timedOut = false;
        if (dwMilliseconds == INFINITE)
            waiter.cv.wait(g);
        else
            timedOut = waiter.cv.wait_until(g, deadline) == std::cv_status::timeout;
        // The waiter lives on this stack frame and must leave every list before the function can
        // return; otherwise a later notification would reach a dead object.
        for (auto& o : objs)
            o->RemoveWaiter(&waiter);
        // A wake-up proves nothing by itself: another thread may have taken the signal first, or a
        // wait for all may still lack an object.
        done = satisfied();
        if (done >= 0)
            return result(done);
        // One last look came with the timeout.
        if (timedOut)
            return WAIT_TIMEOUT;
    }
}

DWORD WINAPI WaitForSingleObject(HANDLE hHandle, DWORD dwMilliseconds)
{
    return WaitForMultipleObjects(1, &hHandle, FALSE, dwMilliseconds);
}

void WINAPI Sleep(DWORD dwMilliseconds)
{
    // Zero gives up the rest of the time slice without a set pause.
    if (dwMilliseconds == 0)
        std::this_thread::yield();
    else
        std::this_thread::sleep_for(std::chrono::milliseconds(dwMilliseconds));
}

// The event starts unset. phr is written only on failure, so an error already stored there by an
// earlier member survives.
CAMEvent::CAMEvent(BOOL fManualReset, HRESULT* phr) : m_hEvent(CreateEventA(nullptr, fManualReset, FALSE, nullptr))
{
    if (m_hEvent == nullptr && phr != nullptr)
        *phr = E_OUTOFMEMORY;
}

CAMEvent::~CAMEvent()
{
    if (m_hEvent != nullptr)
        CloseHandle(m_hEvent);
}

// ---------------------------------------------------------------------------
// Text

namespace {

// Appends the UTF-8 form of one code point.
void AppendUtf8(std::string& out, uint32_t cp)
{
    // Surrogates and values beyond the last code point have no UTF-8 form and become U+FFFD.
    if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
        cp = 0xFFFD;
    if (cp < 0x80) {
        out += char(cp);
    } else if (cp < 0x800) {
        // U+00E9 gives 0xC0 | 3 = C3, then 0x80 | 0x29 = A9.
        out += char(0xC0 | (cp >> 6));
        out += char(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        // U+20AC gives 0xE0 | 2 = E2, then 82 and AC: 4, 6 and 6 bits from the top down.
        out += char(0xE0 | (cp >> 12));
        out += char(0x80 | ((cp >> 6) & 0x3F));
        out += char(0x80 | (cp & 0x3F));
    } else {
        out += char(0xF0 | (cp >> 18));
        out += char(0x80 | ((cp >> 12) & 0x3F));
        out += char(0x80 | ((cp >> 6) & 0x3F));
        out += char(0x80 | (cp & 0x3F));
    }
}

// Each wchar_t is taken as a whole code point, as it has 32 bits on Linux; two halves of a
// surrogate pair are not joined. Null characters within n are converted like others.
std::string ToUtf8(const wchar_t* s, size_t n)
{
    std::string out;
    out.reserve(n);
    for (size_t i = 0; i < n; i++)
        AppendUtf8(out, uint32_t(s[i]));
    return out;
}

// Malformed sequences become U+FFFD, one per offending byte.
std::wstring FromUtf8(const char* s, size_t n)
{
    std::wstring out;
    out.reserve(n);
    size_t i = 0;
    while (i < n) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        uint32_t cp;
        size_t extra;
        if (c < 0x80) {
            cp = c;
            extra = 0;
        } else if ((c & 0xE0) == 0xC0) {
            // The lead byte supplies the top bits and extra tells how many bytes follow. C3 A9
            // gives 3, then 3 * 64 + 0x29 = 0xE9.
            cp = c & 0x1F;
            extra = 1;
        } else if ((c & 0xF0) == 0xE0) {
            cp = c & 0x0F;
            extra = 2;
        } else if ((c & 0xF8) == 0xF0) {
            cp = c & 0x07;
            extra = 3;
        } else {
            // Continuation bytes without a lead (80 to BF) and F8 to FF end up here.
            out += wchar_t(0xFFFD);
            i++;
            continue;
        }
        // A sequence cut off by the end of the text.
        bool ok = i + extra < n;
        for (size_t k = 1; ok && k <= extra; k++) {
            unsigned char cc = static_cast<unsigned char>(s[i + k]);
            if ((cc & 0xC0) != 0x80)
                ok = false;
            else
                cp = (cp << 6) | (cc & 0x3F);
        }
        if (!ok) {
            // Only the lead byte is skipped and reading resumes at the next one, so a good
            // character after a broken sequence is kept: E2 82 41 gives U+FFFD twice and then A.
            out += wchar_t(0xFFFD);
            i++;
            continue;
        }
        out += wchar_t(cp);
        i += extra + 1;
    }
    return out;
}

// The converted text into the caller's buffer of cchOut characters, as the two
// conversion calls answer: with cchOut 0 only the length is asked for.
template <class Char>
int CopyConverted(const std::basic_string<Char>& text, Char* pOut, int cchOut)
{
    if (cchOut == 0)
        return int(text.size());
    // Text that does not fit is refused whole and nothing is written. No terminator is added: the
    // result has one only if the converted input did.
    if (pOut == nullptr || text.size() > size_t(cchOut)) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    std::copy(text.begin(), text.end(), pOut);
    return int(text.size());
}

template <class Char>
Char* CopyTruncated(Char* pDest, const Char* pSrc, int iMaxLength)
{
    // Without room for even a terminator the buffer is left untouched.
    if (pDest == nullptr || iMaxLength <= 0)
        return pDest;
    int i = 0;
    // One place is kept for the terminator: with iMaxLength 4, hello becomes hel. A null source
    // gives an empty string.
    for (; pSrc != nullptr && i < iMaxLength - 1 && pSrc[i] != 0; i++)
        pDest[i] = pSrc[i];
    pDest[i] = 0;
    return pDest;
}

} // namespace

// Null is treated as empty text here and in Utf8ToWide, so callers can pass optional names
// straight in.
std::string WideToUtf8(const wchar_t* text) { return text ? ToUtf8(text, std::wcslen(text)) : std::string(); }
std::wstring Utf8ToWide(const char* text) { return text ? FromUtf8(text, std::strlen(text)) : std::wstring(); }

int WINAPI MultiByteToWideChar(UINT, DWORD, LPCSTR lpMultiByteStr, int cbMultiByte, LPWSTR lpWideCharStr,
                               int cchWideChar)
{
    // The code page and flags are ignored and the input is read as UTF-8. With a length of -1, abc
    // counts as 4 characters; with a length of 3 the result has no terminator.
    if (lpMultiByteStr == nullptr || cbMultiByte == 0 || cchWideChar < 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    // -1: the terminated string, terminator included.
    size_t n = cbMultiByte < 0 ? std::strlen(lpMultiByteStr) + 1 : size_t(cbMultiByte);
    return CopyConverted(FromUtf8(lpMultiByteStr, n), lpWideCharStr, cchWideChar);
}

int WINAPI WideCharToMultiByte(UINT, DWORD, LPCWSTR lpWideCharStr, int cchWideChar, LPSTR lpMultiByteStr,
                               int cbMultiByte, LPCSTR, LPBOOL lpUsedDefaultChar)
{
    // Cleared before the checks, so it is set even when the call fails. Characters replaced by
    // U+FFFD are not reported through it.
    if (lpUsedDefaultChar)
        *lpUsedDefaultChar = FALSE;
    if (lpWideCharStr == nullptr || cchWideChar == 0 || cbMultiByte < 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    // A negative length means a terminated string and includes the terminator in the count.
    size_t n = cchWideChar < 0 ? std::wcslen(lpWideCharStr) + 1 : size_t(cchWideChar);
    return CopyConverted(ToUtf8(lpWideCharStr, n), lpMultiByteStr, cbMultiByte);
}

LPWSTR WINAPI lstrcpynW(LPWSTR lpString1, LPCWSTR lpString2, int iMaxLength)
{
    return CopyTruncated(lpString1, lpString2, iMaxLength);
}

LPSTR WINAPI lstrcpynA(LPSTR lpString1, LPCSTR lpString2, int iMaxLength)
{
    return CopyTruncated(lpString1, lpString2, iMaxLength);
}

namespace {

// Writes from position start on, so copying (start 0) and appending share it. Whenever start lies
// inside the buffer the result is terminated, even when text is cut off.
template <class Char>
HRESULT CopyBounded(Char* dest, size_t cchDest, const Char* src, size_t start)
{
    if (dest == nullptr || cchDest == 0 || start >= cchDest)
        return STRSAFE_E_INVALID_PARAMETER;
    size_t i = start;
    for (; src != nullptr && *src != 0; src++) {
        // The last place is kept for the terminator: in a buffer of 4, abc fits exactly, while
        // abcd stores abc and reports the cut.
        if (i + 1 >= cchDest) {
            dest[i] = 0;
            return STRSAFE_E_INSUFFICIENT_BUFFER;
        }
        dest[i++] = *src;
    }
    dest[i] = 0;
    return S_OK;
}

template <class Char>
size_t BoundedLength(const Char* s, size_t cchMax)
{
    size_t n = 0;
    // The limit is tested before the character is read, so nothing past cchMax is touched. A
    // result equal to cchMax means that no terminator was found.
    while (n < cchMax && s[n] != 0)
        n++;
    return n;
}

template <class Char>
HRESULT AppendBounded(Char* dest, size_t cchDest, const Char* src)
{
    if (dest == nullptr)
        return STRSAFE_E_INVALID_PARAMETER;
    size_t len = BoundedLength(dest, cchDest);
    // A destination with no terminator within its size has no end to append to and is refused
    // unchanged. Otherwise ab in a buffer of 6 plus cdef becomes abcde, with the
    // insufficient-buffer code.
    return len >= cchDest ? STRSAFE_E_INVALID_PARAMETER : CopyBounded(dest, cchDest, src, len);
}

} // namespace

HRESULT StringCchCopyA(LPSTR d, size_t n, LPCSTR s) { return CopyBounded(d, n, s, 0); }
HRESULT StringCchCopyW(LPWSTR d, size_t n, LPCWSTR s) { return CopyBounded(d, n, s, 0); }

HRESULT StringCchCatA(LPSTR d, size_t n, LPCSTR s) { return AppendBounded(d, n, s); }
HRESULT StringCchCatW(LPWSTR d, size_t n, LPCWSTR s) { return AppendBounded(d, n, s); }

HRESULT StringCchVPrintfA(LPSTR pszDest, size_t cchDest, LPCSTR pszFormat, va_list args)
{
    if (pszDest == nullptr || cchDest == 0 || pszFormat == nullptr)
        return STRSAFE_E_INVALID_PARAMETER;
    int n = std::vsnprintf(pszDest, cchDest, pszFormat, args);
    if (n < 0) {
        // After a formatting error the buffer's contents are not defined, so it is made an empty
        // string.
        pszDest[0] = 0;
        return STRSAFE_E_INVALID_PARAMETER;
    }
    // vsnprintf returns the length the full text needs. For 8 characters and a buffer of 8, the
    // buffer holds the first 7 and a terminator, and the cut is reported.
    return size_t(n) >= cchDest ? STRSAFE_E_INSUFFICIENT_BUFFER : S_OK;
}

HRESULT StringCchPrintfA(LPSTR pszDest, size_t cchDest, LPCSTR pszFormat, ...)
{
    va_list args;
    va_start(args, pszFormat);
    // The result is kept in a variable so that va_end runs before the return, as every va_start
    // requires.
    HRESULT hr = StringCchVPrintfA(pszDest, cchDest, pszFormat, args);
    va_end(args);
    return hr;
}

HRESULT StringCchLengthA(LPCSTR psz, size_t cchMax, size_t* pcchLength)
{
    if (psz == nullptr) {
        if (pcchLength)
            *pcchLength = 0;
        return STRSAFE_E_INVALID_PARAMETER;
    }
    size_t n = BoundedLength(psz, cchMax);
    // The limit includes the terminator: abc has length 3 with cchMax 4, but with cchMax 3 the
    // call fails and the length is set to 0.
    if (pcchLength)
        *pcchLength = n < cchMax ? n : 0;
    return n < cchMax ? S_OK : STRSAFE_E_INVALID_PARAMETER;
}
