// Critical sections, events, semaphores, threads and waits of the Win32 stand-in.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "platform/win32/Win32.h"

namespace {

TEST(CCritSec, ReentrantAndExclusive)
{
    CCritSec cs;
    EXPECT_FALSE(CritCheckIn(&cs));
    cs.Lock();
    {
        CAutoLock again(&cs); // the owner may take it again
        EXPECT_TRUE(CritCheckIn(&cs));
        EXPECT_EQ(cs.LockCount(), 2u);
    }
    cs.Lock();

    // Another thread neither owns it nor gets it until every level is left.
    std::atomic<bool> entered{false};
    BOOL otherSawItHeld = TRUE;
    CAMEvent started;
    std::thread t([&] {
        otherSawItHeld = CritCheckIn(&cs);
        started.Set();
        CAutoLock c(&cs);
        entered = true;
    });
    started.Wait();
    EXPECT_FALSE(otherSawItHeld);
    cs.Unlock();
    EXPECT_FALSE(entered.load()) << "still held once";
    EXPECT_TRUE(CritCheckIn(&cs));
    cs.Unlock();
    t.join();
    EXPECT_TRUE(entered.load());
    EXPECT_FALSE(CritCheckIn(&cs));
    EXPECT_EQ(cs.LockCount(), 0u);
    cs.Unlock(); // not held: ignored
    CAutoLock after(&cs);
    EXPECT_EQ(cs.LockCount(), 1u);
}

TEST(CCritSec, ExcludesUnderContention)
{
    // Threads that fight for the lock (some holding it twice) never lose an update
    // and never see another holder inside.
    CCritSec cs;
    long counter = 0;
    int inside = 0;
    bool overlapped = false;
    const int kThreads = 4, kRounds = 20000;
    std::vector<std::thread> threads;
    for (int n = 0; n < kThreads; n++) {
        threads.emplace_back([&, n] {
            for (int i = 0; i < kRounds; i++) {
                CAutoLock outer(&cs);
                if (++inside != 1)
                    overlapped = true;
                if ((i + n) % 3 == 0) {
                    CAutoLock inner(&cs);
                    counter++;
                } else {
                    counter++;
                }
                if (i % 1000 == 0)
                    std::this_thread::yield(); // let the others queue up behind it
                --inside;
            }
        });
    }
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(counter, long(kThreads) * kRounds);
    EXPECT_FALSE(overlapped);
    EXPECT_EQ(cs.LockCount(), 0u);
}

TEST(Events, ManualAndAutoReset)
{
    CAMEvent manual(TRUE);
    EXPECT_FALSE(manual.Check());
    manual.Set();
    EXPECT_TRUE(manual.Check());
    EXPECT_TRUE(manual.Check()) << "a manual event stays set";
    manual.Reset();
    EXPECT_FALSE(manual.Check());

    CAMEvent automatic;
    automatic.Set();
    EXPECT_TRUE(automatic.Wait(0));
    EXPECT_FALSE(automatic.Wait(0)) << "the satisfied wait cleared it";
}

TEST(Events, SetWakesAWaitingThread)
{
    CAMEvent go, done;
    std::atomic<bool> woke{false};
    std::thread t([&] {
        done.Set();
        woke = go.Wait(INFINITE);
    });
    done.Wait();
    go.Set();
    t.join();
    EXPECT_TRUE(woke.load());
}

TEST(Semaphores, CountsAndMaximum)
{
    HANDLE s = CreateSemaphore(NULL, 1, 2, NULL); // null names are not ambiguous
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(WaitForSingleObject(s, 0), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(s, 0), WAIT_TIMEOUT);
    LONG prev = -1;
    EXPECT_TRUE(ReleaseSemaphore(s, 2, &prev));
    EXPECT_EQ(prev, 0);
    EXPECT_FALSE(ReleaseSemaphore(s, 1, nullptr)) << "past the maximum";
    EXPECT_EQ(WaitForSingleObject(s, 0), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(s, 0), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(s, 0), WAIT_TIMEOUT);
    EXPECT_TRUE(CloseHandle(s));
    EXPECT_EQ(CreateSemaphore(nullptr, 3, 2, nullptr), nullptr);
}

TEST(Waits, AnyAndAll)
{
    HANDLE a = CreateEvent(nullptr, TRUE, FALSE, nullptr);
    HANDLE b = CreateEvent(nullptr, FALSE, FALSE, nullptr);
    HANDLE both[2] = {a, b};
    EXPECT_EQ(WaitForMultipleObjects(2, both, FALSE, 0), WAIT_TIMEOUT);
    SetEvent(b);
    EXPECT_EQ(WaitForMultipleObjects(2, both, TRUE, 0), WAIT_TIMEOUT) << "wait-all takes nothing";
    EXPECT_EQ(WaitForMultipleObjects(2, both, FALSE, 0), WAIT_OBJECT_0 + 1);
    SetEvent(a);
    SetEvent(b);
    EXPECT_EQ(WaitForMultipleObjects(2, both, TRUE, 0), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(b, 0), WAIT_TIMEOUT) << "wait-all consumed the auto-reset event";
    EXPECT_EQ(WaitForSingleObject(a, 0), WAIT_OBJECT_0);
    CloseHandle(a);
    CloseHandle(b);
}

TEST(Waits, BadHandlesFailCleanly)
{
    HANDLE e = CreateEvent(nullptr, TRUE, TRUE, nullptr);
    ASSERT_TRUE(CloseHandle(e));
    EXPECT_FALSE(CloseHandle(e));
    EXPECT_FALSE(SetEvent(e));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_HANDLE));
    EXPECT_EQ(WaitForSingleObject(e, INFINITE), WAIT_FAILED);
    EXPECT_EQ(WaitForSingleObject(nullptr, 0), WAIT_FAILED);
    HANDLE none[1] = {nullptr};
    EXPECT_EQ(WaitForMultipleObjects(0, none, FALSE, 0), WAIT_FAILED);
    // A semaphore is not an event.
    HANDLE s = CreateSemaphore(nullptr, 0, 1, nullptr);
    EXPECT_FALSE(SetEvent(s));
    CloseHandle(s);
}

DWORD WINAPI ThreadBody(LPVOID p)
{
    auto* go = static_cast<CAMEvent*>(p);
    go->Wait();
    return 7;
}

TEST(Threads, HandleSignalsWhenTheRoutineReturns)
{
    CAMEvent go;
    DWORD tid = 0;
    HANDLE t = CreateThread(nullptr, 0, ThreadBody, &go, 0, &tid);
    ASSERT_NE(t, nullptr);
    EXPECT_NE(tid, 0u);
    EXPECT_NE(tid, GetCurrentThreadId());
    DWORD code = 0;
    EXPECT_TRUE(GetExitCodeThread(t, &code));
    EXPECT_EQ(code, DWORD(STILL_ACTIVE));
    EXPECT_EQ(WaitForSingleObject(t, 0), WAIT_TIMEOUT);
    go.Set();
    EXPECT_EQ(WaitForSingleObject(t, INFINITE), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(t, 0), WAIT_OBJECT_0) << "stays signalled";
    EXPECT_TRUE(GetExitCodeThread(t, &code));
    EXPECT_EQ(code, 7u);
    EXPECT_TRUE(CloseHandle(t));

    EXPECT_EQ(CreateThread(nullptr, 0, ThreadBody, &go, CREATE_SUSPENDED, nullptr), nullptr);
}

struct GoDone {
    CAMEvent go, done;
};

DWORD WINAPI SignalWhenLet(LPVOID p)
{
    auto* e = static_cast<GoDone*>(p);
    e->go.Wait();
    e->done.Set();
    return 0;
}

TEST(Threads, ClosingTheHandleLetsTheThreadRunToItsEnd)
{
    static GoDone events; // outlives the thread, whose handle is gone
    HANDLE t = CreateThread(nullptr, 0, SignalWhenLet, &events, 0, nullptr);
    ASSERT_NE(t, nullptr);
    EXPECT_TRUE(CloseHandle(t));
    EXPECT_EQ(WaitForSingleObject(t, 0), WAIT_FAILED);
    events.go.Set();
    EXPECT_TRUE(events.done.Wait());
}

TEST(Text, Conversions)
{
    EXPECT_EQ(WideToUtf8(L"MPEG-4 \u00e9"), "MPEG-4 \xc3\xa9");
    EXPECT_EQ(Utf8ToWide("MPEG-4 \xc3\xa9"), L"MPEG-4 \u00e9");
    EXPECT_EQ(Utf8ToWide("a\xc3"), L"a\ufffd") << "a cut sequence";

    char buf[8];
    EXPECT_EQ(StringCchCopyA(buf, sizeof buf, "1234567"), S_OK);
    EXPECT_EQ(StringCchCatA(buf, sizeof buf, "89"), STRSAFE_E_INSUFFICIENT_BUFFER);
    EXPECT_STREQ(buf, "1234567");
    EXPECT_EQ(StringCchPrintfA(buf, sizeof buf, "%d-%s", 12, "abcdef"), STRSAFE_E_INSUFFICIENT_BUFFER);
    EXPECT_STREQ(buf, "12-abcd");
    WCHAR w[4];
    lstrcpynW(w, L"abcdef", 4);
    EXPECT_STREQ(w, L"abc");
}

} // namespace
