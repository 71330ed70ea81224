// The input allocator's page ring: pages handed out in ring order, unread bytes kept
// back to back, finished pages given back, and the tail moved at the ring's end.
#include <gtest/gtest.h>

#include <thread>

#include "delivery/Mpeg4SplitSettings.h"
#include "filter/Mpeg4SplitInputPin.h"
#include "filter/Mpeg4SplitOutputPin.h"

namespace {

constexpr LONG kPageSize = 4096;
constexpr LONG kPages = 4;

class Ring : public CMpeg4SplitInputAllocator
{
public:
    explicit Ring(HRESULT* phr) : CMpeg4SplitInputAllocator(NAME("test ring"), nullptr, phr) {}

    bool IsFree(IMediaSample* pSample)
    {
        CAutoLock lock(this);
        for (CMediaSample* p = m_lFree.Head(); p != nullptr; p = m_lFree.Next(p))
            if (p == pSample)
                return true;
        return false;
    }
};

class RingTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        HRESULT hr = S_OK;
        ring = new Ring(&hr);
        ASSERT_EQ(hr, S_OK);
        ring->NonDelegatingAddRef();
        ALLOCATOR_PROPERTIES request = {kPages, kPageSize, 1, 0}, actual = {};
        ASSERT_EQ(ring->SetProperties(&request, &actual), S_OK);
        ASSERT_EQ(ring->Commit(), S_OK);
        for (LONG i = 0; i < kPages; i++)
            pages.push_back(ring->pPages[i]);
    }
    void TearDown() override
    {
        for (IMediaSample* p : puller)
            p->Release();
        ring->ConsumeAll();
        ring->Decommit();
        ring->NonDelegatingRelease();
    }

    // The reference count of every page as digits, 0 meaning on the free list.
    std::string Refs()
    {
        std::string s;
        for (IMediaSample* p : pages) {
            if (ring->IsFree(p)) {
                s += '0';
                continue;
            }
            ULONG n = p->AddRef() - 1;
            p->Release();
            s += static_cast<char>('0' + n);
        }
        return s;
    }
    LONG Offset(const BYTE* p) { return static_cast<LONG>(p - ring->pBase); }
    int PageIndex(IMediaSample* p)
    {
        for (size_t i = 0; i < pages.size(); i++)
            if (pages[i] == p)
                return static_cast<int>(i);
        return -1;
    }
    static BYTE Pattern(int page, LONG offset) { return static_cast<BYTE>(page * 31 + offset); }
    // The first two pages, taken as the worker takes them; *ppData is the first one's.
    void TakeTwoPages(BYTE** ppData)
    {
        IMediaSample* p0 = nullptr;
        IMediaSample* p1 = nullptr;
        ASSERT_EQ(ring->GetBuffer(&p0, nullptr, nullptr, 0), S_OK);
        ASSERT_EQ(ring->GetBuffer(&p1, nullptr, nullptr, 0), S_OK);
        puller = {p0, p1};
        p0->GetPointer(ppData);
    }
    // An output allocator over the ring, holding the test's reference.
    void MakeOutputAllocator(CMpeg4SplitOutputAllocator** ppOut)
    {
        HRESULT hr = S_OK;
        *ppOut = new CMpeg4SplitOutputAllocator(nullptr, &hr, ring);
        ASSERT_EQ(hr, S_OK);
        (*ppOut)->NonDelegatingAddRef();
    }

    Ring* ring = nullptr;
    std::vector<IMediaSample*> pages;
    std::vector<IMediaSample*> puller; // pages the test holds as the worker would
};

enum class Op { Get, Fill, Add, Consume, ConsumeAll, Drop, DropPrevious };

struct Step
{
    Op op;
    LONG arg;         // Get: expected page; Fill: length; Consume: bytes
    LONG held;        // expected lHeld after the step
    LONG read;        // expected pReadPos offset from pBase
    LONG next;        // expected nextPage offset from pBase
    std::string refs; // expected page reference counts
};

struct Scenario
{
    const char* name;
    std::vector<Step> steps;
};

// A page taken, filled and consumed, count times round; each page is let go of only
// once the next one is taken (as when downstream still holds the last sample), so
// the ring is never idle and goes round in order.
std::vector<Step> FullPages(int count)
{
    std::vector<Step> v;
    for (int i = 0; i < count; i++) {
        LONG at = i % kPages * kPageSize;
        LONG next = ((i + 1) % kPages) * kPageSize;
        // The last page read to the end of the ring sends the read position back to the start.
        LONG after = (i + 1) % kPages * kPageSize;
        std::string taken(kPages, '0'), added(kPages, '0'), alone(kPages, '0');
        taken[i % kPages] = added[i % kPages] = alone[i % kPages] = '1';
        added[i % kPages] = '2';
        if (i > 0)
            taken[(i - 1) % kPages] = added[(i - 1) % kPages] = '1';
        v.push_back({Op::Get, i % kPages, 0, at, next, taken});
        v.push_back({Op::Fill, kPageSize, 0, at, next, taken});
        v.push_back({Op::Add, 0, kPageSize, at, next, added});
        v.push_back({Op::Consume, kPageSize, 0, after, next, i > 0 ? taken : alone});
        if (i > 0)
            v.push_back({Op::DropPrevious, 0, 0, after, next, alone});
    }
    v.push_back({Op::Drop, 0, 0, count % kPages * kPageSize, count % kPages * kPageSize, std::string(kPages, '0')});
    return v;
}

TEST_F(RingTest, Sequences)
{
    std::vector<Scenario> scenarios = {
        {"full pages go round the ring", FullPages(kPages + 2)},
        {"a page read in parts",
         {{Op::Get, 0, 0, 0, 4096, "1000"},
          {Op::Fill, 4096, 0, 0, 4096, "1000"},
          {Op::Add, 0, 4096, 0, 4096, "2000"},
          {Op::Consume, 1000, 3096, 1000, 4096, "2000"},
          {Op::Consume, 3096, 0, 4096, 4096, "1000"},
          {Op::Drop, 0, 0, 4096, 4096, "0000"}}},
        {"an empty page is not taken into the ring",
         {{Op::Get, 0, 0, 0, 4096, "1000"},
          {Op::Fill, 0, 0, 0, 4096, "1000"},
          {Op::Add, 0, 0, 0, 4096, "1000"},
          {Op::ConsumeAll, 0, 0, 0, 4096, "1000"},
          {Op::Drop, 0, 0, 0, 4096, "0000"}}},
        {"consuming what ends mid-page gives the page back, and the idle ring starts again at its first page",
         {{Op::Get, 0, 0, 0, 4096, "1000"},
          {Op::Fill, 1000, 0, 0, 4096, "1000"},
          {Op::Add, 0, 1000, 0, 4096, "2000"},
          {Op::ConsumeAll, 0, 0, 4096, 4096, "1000"},
          {Op::Drop, 0, 0, 4096, 4096, "0000"},
          {Op::Get, 0, 0, 0, 4096, "1000"}}},
        {"consuming nothing changes nothing",
         {{Op::Consume, 0, 0, 0, 0, "0000"},
          {Op::ConsumeAll, 0, 0, 0, 0, "0000"},
          {Op::Consume, 5, 0, 0, 0, "0000"}}},
    };

    for (const Scenario& sc : scenarios) {
        SCOPED_TRACE(sc.name);
        TearDown();
        pages.clear();
        puller.clear();
        SetUp();
        for (size_t k = 0; k < sc.steps.size(); k++) {
            const Step& st = sc.steps[k];
            SCOPED_TRACE("step " + std::to_string(k));
            switch (st.op) {
            case Op::Get: {
                IMediaSample* p = nullptr;
                ASSERT_EQ(ring->GetBuffer(&p, nullptr, nullptr, 0), S_OK);
                EXPECT_EQ(PageIndex(p), st.arg);
                puller.push_back(p);
                break;
            }
            case Op::Fill:
                ASSERT_EQ(puller.back()->SetActualDataLength(st.arg), S_OK);
                break;
            case Op::Add:
                EXPECT_EQ(ring->AddSample(puller.back()), S_OK);
                break;
            case Op::Consume:
                EXPECT_EQ(ring->Consume(st.arg), S_OK);
                break;
            case Op::ConsumeAll:
                EXPECT_EQ(ring->ConsumeAll(), S_OK);
                break;
            case Op::Drop:
                puller.back()->Release();
                puller.pop_back();
                break;
            case Op::DropPrevious:
                puller[puller.size() - 2]->Release();
                puller.erase(puller.end() - 2);
                break;
            }
            LONG held = -1;
            BYTE* pRead = ring->GetUnread(&held);
            EXPECT_EQ(held, st.held);
            EXPECT_EQ(Offset(pRead), st.read);
            EXPECT_EQ(Offset(ring->nextPage), st.next);
            EXPECT_EQ(Refs(), st.refs);
        }
    }
}

// Unread bytes that reach the end of the ring move to its start, so that they stay
// back to back with the next page handed out.
TEST_F(RingTest, TailAtTheEndMovesToTheStart)
{
    for (int i = 0; i < kPages; i++) {
        IMediaSample* p = nullptr;
        ASSERT_EQ(ring->GetBuffer(&p, nullptr, nullptr, 0), S_OK);
        BYTE* pData = nullptr;
        p->GetPointer(&pData);
        for (LONG j = 0; j < kPageSize; j++)
            pData[j] = Pattern(i, j);
        p->SetActualDataLength(kPageSize);
        ASSERT_EQ(ring->AddSample(p), S_OK);
        // Each page is let go of once the next is taken, so the ring never idles.
        if (!puller.empty()) {
            puller.back()->Release();
            puller.pop_back();
        }
        puller.push_back(p);
        if (i < kPages - 1) {
            ASSERT_EQ(ring->Consume(kPageSize), S_OK);
        }
    }
    // 100 bytes left unread in the last page.
    ASSERT_EQ(ring->Consume(kPageSize - 100), S_OK);

    LONG held = 0;
    BYTE* pRead = ring->GetUnread(&held);
    EXPECT_EQ(held, 100);
    EXPECT_EQ(Offset(pRead), kPageSize - 100);
    EXPECT_EQ(Refs(), "1001"); // first page taken again, last one only the worker's
    for (LONG j = 0; j < 100; j++)
        ASSERT_EQ(pRead[j], Pattern(kPages - 1, kPageSize - 100 + j)) << j;

    // The next page follows the moved bytes directly.
    puller.back()->Release();
    puller.pop_back();
    IMediaSample* p = nullptr;
    ASSERT_EQ(ring->GetBuffer(&p, nullptr, nullptr, 0), S_OK);
    EXPECT_EQ(PageIndex(p), 1);
    p->SetActualDataLength(kPageSize);
    ASSERT_EQ(ring->AddSample(p), S_OK);
    pRead = ring->GetUnread(&held);
    EXPECT_EQ(held, 100 + kPageSize);
    EXPECT_EQ(Offset(pRead), kPageSize - 100);
    EXPECT_EQ(Refs(), "1200");
    ASSERT_EQ(ring->ConsumeAll(), S_OK);
    EXPECT_EQ(Refs(), "0100");
    p->Release();
}

// Pages go out strictly in ring order: with every page but the next one free, the
// next caller gets the next page once it comes back, never another.
TEST_F(RingTest, GetBufferWaitsForTheNextPage)
{
    for (int i = 0; i < kPages; i++) {
        IMediaSample* p = nullptr;
        ASSERT_EQ(ring->GetBuffer(&p, nullptr, nullptr, 0), S_OK);
        puller.push_back(p);
    }
    for (int i = 1; i < kPages; i++)
        puller[i]->Release();
    IMediaSample* pFirst = puller[0];
    puller.clear();
    ASSERT_EQ(Refs(), "1000");

    IMediaSample* pGot = nullptr;
    HRESULT hrGot = E_FAIL;
    std::thread worker([&] { hrGot = ring->GetBuffer(&pGot, nullptr, nullptr, 0); });
    pFirst->Release();
    worker.join();
    ASSERT_EQ(hrGot, S_OK);
    EXPECT_EQ(pGot, pages[0]);
    pGot->Release();
}

// The worker holds pages it read ahead into: asked not to wait, the ring answers
// VFW_E_TIMEOUT for a next page that is out, and with nothing unread any free page
// may do instead: the one handed out last, else the first free one (and the ring
// goes on from there), never one that is out.
TEST_F(RingTest, GetBufferWithoutWaitingAndAnyFreePage)
{
    for (int i = 0; i < kPages; i++) {
        IMediaSample* p = nullptr;
        ASSERT_EQ(ring->GetBuffer(&p, nullptr, nullptr, 0), S_OK);
        puller.push_back(p);
    }
    IMediaSample* p = reinterpret_cast<IMediaSample*>(1);
    EXPECT_EQ(ring->GetBuffer(&p, nullptr, nullptr, AM_GBF_NOWAIT), VFW_E_TIMEOUT);
    EXPECT_EQ(p, nullptr);
    EXPECT_EQ(ring->GetBuffer(&p, nullptr, nullptr, AM_GBF_NOWAIT | MPEG4_GBF_ANY_FREE), VFW_E_TIMEOUT);
    // Pages 2 and 3 come back; page 0 is next and still out.
    puller[2]->Release();
    puller[3]->Release();
    puller.resize(2);
    ASSERT_EQ(Refs(), "1100");
    EXPECT_EQ(ring->GetBuffer(&p, nullptr, nullptr, AM_GBF_NOWAIT), VFW_E_TIMEOUT);
    // Page 3 went out last.
    ASSERT_EQ(ring->GetBuffer(&p, nullptr, nullptr, AM_GBF_NOWAIT | MPEG4_GBF_ANY_FREE), S_OK);
    EXPECT_EQ(PageIndex(p), 3);
    puller.push_back(p);
    // It is out again and so is the next (page 0): the first free one.
    ASSERT_EQ(ring->GetBuffer(&p, nullptr, nullptr, AM_GBF_NOWAIT | MPEG4_GBF_ANY_FREE), S_OK);
    EXPECT_EQ(PageIndex(p), 2);
    puller.push_back(p);
    EXPECT_EQ(Refs(), "1111");
    // The ring goes on after the page it gave: page 3 is next, and out.
    EXPECT_EQ(ring->GetBuffer(&p, nullptr, nullptr, AM_GBF_NOWAIT), VFW_E_TIMEOUT);
    ASSERT_EQ(PageIndex(puller[2]), 3);
    puller[2]->Release();
    puller.erase(puller.begin() + 2);
    ASSERT_EQ(ring->GetBuffer(&p, nullptr, nullptr, AM_GBF_NOWAIT), S_OK);
    EXPECT_EQ(PageIndex(p), 3);
    puller.push_back(p);
}

TEST_F(RingTest, DecommitReleasesAWaiterAndRefusesLaterCalls)
{
    for (int i = 0; i < kPages; i++) {
        IMediaSample* p = nullptr;
        ASSERT_EQ(ring->GetBuffer(&p, nullptr, nullptr, 0), S_OK);
        puller.push_back(p);
    }
    IMediaSample* pGot = nullptr;
    HRESULT hrGot = S_OK;
    std::thread worker([&] { hrGot = ring->GetBuffer(&pGot, nullptr, nullptr, 0); });
    ring->Decommit();
    worker.join();
    EXPECT_EQ(hrGot, VFW_E_NOT_COMMITTED);
    EXPECT_EQ(pGot, nullptr);
    IMediaSample* p = reinterpret_cast<IMediaSample*>(1);
    EXPECT_EQ(ring->GetBuffer(&p, nullptr, nullptr, 0), VFW_E_NOT_COMMITTED);
    EXPECT_EQ(p, nullptr);
}

// An output sample over a window of a page holds every page it touches, until
// downstream lets go of it; addresses outside the ring are refused.
TEST_F(RingTest, OutputSamplesHoldTheirPages)
{
    BYTE* pData = nullptr;
    ASSERT_NO_FATAL_FAILURE(TakeTwoPages(&pData));
    CMpeg4SplitOutputAllocator* out = nullptr;
    ASSERT_NO_FATAL_FAILURE(MakeOutputAllocator(&out));
    ALLOCATOR_PROPERTIES request = {200, kPageSize, 1, 0}, actual = {};
    ASSERT_EQ(out->SetProperties(&request, &actual), S_OK);
    ASSERT_EQ(out->Commit(), S_OK);

    IMediaSample* inPage = out->WrapBuffer(pData + 100, 200);
    ASSERT_NE(inPage, nullptr);
    EXPECT_EQ(inPage->GetActualDataLength(), 200);
    EXPECT_EQ(Refs(), "2100");
    CMpeg4SplitSample* across = out->WrapBuffer(pData + kPageSize - 10, 20);
    ASSERT_NE(across, nullptr);
    EXPECT_EQ(Refs(), "3200");

    // The sample tells the host the key-frame flag it was delivered with.
    across->SetKeyFrame(0);
    IMpeg4SplitSampleReport* report = nullptr;
    ASSERT_EQ(across->QueryInterface(IID_IMpeg4SplitSampleReport, reinterpret_cast<void**>(&report)), S_OK);
    EXPECT_EQ(report->IsKeyFrame(), S_FALSE);
    across->SetKeyFrame(1);
    EXPECT_EQ(report->IsKeyFrame(), S_OK);
    report->Release();

    EXPECT_EQ(out->WrapBuffer(pData + kPages * kPageSize, 1), nullptr);
    EXPECT_EQ(out->WrapBuffer(pData - 1, 1), nullptr);
    EXPECT_EQ(ring->PageAt(pData + kPages * kPageSize), nullptr);
    EXPECT_EQ(ring->PageAt(pData + kPageSize + 5), pages[1]);
    EXPECT_EQ(Refs(), "3200");

    // Each sample holds one reference on its allocator.
    ULONG before = out->NonDelegatingAddRef() - 1;
    out->NonDelegatingRelease();
    inPage->Release();
    across->Release();
    EXPECT_EQ(Refs(), "1100");
    ULONG after = out->NonDelegatingAddRef() - 1;
    out->NonDelegatingRelease();
    EXPECT_EQ(before - after, 2u);

    out->Decommit();
    out->NonDelegatingRelease();
}

// A window made after another was given back starts clean: none of the earlier
// sample's flags, times or length shows through, and it holds its own page.
TEST_F(RingTest, OutputSamplesStartClean)
{
    BYTE* pData = nullptr;
    ASSERT_NO_FATAL_FAILURE(TakeTwoPages(&pData));
    CMpeg4SplitOutputAllocator* out = nullptr;
    ASSERT_NO_FATAL_FAILURE(MakeOutputAllocator(&out));

    IMediaSample* first = out->WrapBuffer(pData + 100, 200);
    ASSERT_NE(first, nullptr);
    REFERENCE_TIME start = 10, stop = 20;
    first->SetTime(&start, &stop);
    first->SetSyncPoint(TRUE);
    first->SetDiscontinuity(TRUE);
    first->SetPreroll(TRUE);
    first->SetActualDataLength(50);
    first->Release();
    EXPECT_EQ(Refs(), "1100");

    IMediaSample* second = out->WrapBuffer(pData + kPageSize + 8, 30);
    ASSERT_NE(second, nullptr);
    BYTE* pWindow = nullptr;
    second->GetPointer(&pWindow);
    EXPECT_EQ(pWindow, pData + kPageSize + 8);
    EXPECT_EQ(second->GetSize(), 30);
    EXPECT_EQ(second->GetActualDataLength(), 30);
    EXPECT_EQ(second->GetTime(&start, &stop), VFW_E_SAMPLE_TIME_NOT_SET);
    EXPECT_EQ(second->IsSyncPoint(), S_FALSE);
    EXPECT_EQ(second->IsDiscontinuity(), S_FALSE);
    EXPECT_EQ(second->IsPreroll(), S_FALSE);
    EXPECT_EQ(Refs(), "1200");
    second->Release();
    EXPECT_EQ(Refs(), "1100");

    out->NonDelegatingRelease();
}

// The ring needs pages at a stride of the page size: a prefix breaks that.
TEST(RingLayout, PagesWithAPrefixAreRefused)
{
    HRESULT hr = S_OK;
    CMpeg4SplitInputAllocator* ring = new CMpeg4SplitInputAllocator(NAME("ring"), nullptr, &hr);
    ring->NonDelegatingAddRef();
    ALLOCATOR_PROPERTIES request = {4, 4096, 1, 16}, actual = {};
    ASSERT_EQ(ring->SetProperties(&request, &actual), S_OK);
    EXPECT_EQ(ring->Commit(), VFW_E_BADALIGN);
    IMediaSample* p = nullptr;
    EXPECT_EQ(ring->GetBuffer(&p, nullptr, nullptr, 0), VFW_E_NOT_COMMITTED);
    ring->NonDelegatingRelease();
}

} // namespace

// Windows made by the delivering thread take their page's and the allocator's
// references out of ones taken ahead; a sample given back on that thread leaves its
// reference for the next window. Once the delivery settles, every count is the one
// the samples still out make, as with windows made one by one.
TEST_F(RingTest, WindowsOfADeliveryEndWithTheCountsOfTheSamplesOut)
{
    BYTE* pData = nullptr;
    ASSERT_NO_FATAL_FAILURE(TakeTwoPages(&pData));
    CCritSec taker;
    HRESULT hr = S_OK;
    CMpeg4SplitOutputAllocator* out = new CMpeg4SplitOutputAllocator(nullptr, &hr, ring, &taker);
    ASSERT_EQ(hr, S_OK);
    out->NonDelegatingAddRef();
    const ULONG base = out->NonDelegatingAddRef() - 1;
    out->NonDelegatingRelease();
    auto allocatorRefs = [&]() {
        ULONG n = out->NonDelegatingAddRef() - 1;
        out->NonDelegatingRelease();
        return n - base;
    };

    taker.Lock();
    std::vector<IMediaSample*> held;
    for (LONG i = 0; i < 18; i++)
        held.push_back(out->WrapBuffer(pData + i * 8, 8));  // page 0, more than one take ahead
    held.push_back(out->WrapBuffer(pData + kPageSize + 4, 8));  // page 1
    held.push_back(out->WrapBuffer(pData + kPageSize - 4, 8));  // across both: held one by one
    for (IMediaSample* p : held)
        ASSERT_NE(p, nullptr);
    // Given back within the delivery, on its thread.
    held[0]->Release();
    held[18]->Release();
    out->Settle();
    taker.Unlock();
    // Page 0: the test's hold, 17 windows and the one across; page 1: the test's and that one.
    EXPECT_EQ(Refs(), std::string({char('0' + 19), '2', '0', '0'}));
    EXPECT_EQ(allocatorRefs(), 18u);

    // Given back later on any thread, the counts fall one by one.
    for (size_t i = 1; i < held.size(); i++)
        if (i != 18)
            held[i]->Release();
    EXPECT_EQ(Refs(), "1100");
    EXPECT_EQ(allocatorRefs(), 0u);
    out->NonDelegatingRelease();
}
