// CAMThread: requests are synchronous, a pending request is visible to the
// worker without taking it, and the thread can be made again after Close.
#include <gtest/gtest.h>

#include <atomic>
#include <vector>

#include "platform/dshow/streams.h"

namespace {

enum { kEcho = 1, kBusy = 2, kExit = 3 };

// kEcho answers the number of requests served; kBusy loops until another
// request is pending, answers, and then serves that request.
class Worker : public CAMThread {
public:
    ~Worker() override { Close(); }
    DWORD ThreadProc() override
    {
        for (;;) {
            DWORD req = GetRequest();
            served++;
            if (req == kExit) {
                Reply(0);
                return 0;
            }
            if (req == kBusy) {
                Reply(100);
                DWORD next = 0;
                while (!CheckRequest(&next)) {
                }
                sawPending = next;
                continue; // the pending request is taken by GetRequest
            }
            Reply(DWORD(served.load()));
        }
    }
    std::atomic<int> served{0};
    std::atomic<DWORD> sawPending{0};
};

TEST(AMThread, CallWorkerWaitsForTheReply)
{
    Worker w;
    EXPECT_EQ(w.CallWorker(kEcho), DWORD(E_FAIL)) << "no thread yet";
    ASSERT_TRUE(w.Create());
    EXPECT_FALSE(w.Create()) << "one thread at a time";
    EXPECT_EQ(w.CallWorker(kEcho), 1u);
    EXPECT_EQ(w.CallWorker(kEcho), 2u);
    EXPECT_EQ(w.CallWorker(kBusy), 100u);
    EXPECT_EQ(w.CallWorker(kEcho), 4u) << "the worker saw it pending, then served it";
    EXPECT_EQ(w.sawPending.load(), DWORD(kEcho));

    EXPECT_EQ(w.CallWorker(kExit), 0u);
    EXPECT_TRUE(w.ThreadExists()) << "until Close";
    w.Close();
    EXPECT_FALSE(w.ThreadExists());
    w.Close();

    ASSERT_TRUE(w.Create());
    EXPECT_EQ(w.CallWorker(kEcho), 6u);
    w.CallWorker(kExit);
}

TEST(AMThread, RequestsFromSeveralThreadsAreServedOneAtATime)
{
    Worker w;
    ASSERT_TRUE(w.Create());
    std::vector<std::thread> callers;
    std::atomic<int> answered{0};
    for (int i = 0; i < 4; i++)
        callers.emplace_back([&] {
            for (int j = 0; j < 50; j++)
                if (w.CallWorker(kEcho) != 0)
                    answered++;
        });
    for (std::thread& t : callers)
        t.join();
    EXPECT_EQ(answered.load(), 200);
    EXPECT_EQ(w.CallWorker(kEcho), 201u);
    w.CallWorker(kExit);
}

} // namespace
