// The allocators and their samples: buffer layout, the properties protocol,
// commit and decommit with samples out, waiting for a sample, and the
// sample's reference count and fields.
#include <gtest/gtest.h>

#include <algorithm>
#include <thread>
#include <vector>

#include "platform/dshow/streams.h"

namespace {

// Exposes what a waiting GetBuffer is visible by, so tests release or
// decommit only once the other thread really waits.
class ProbeAllocator : public CMemAllocator {
public:
    explicit ProbeAllocator(HRESULT* phr) : CMemAllocator(NAME("probe allocator"), nullptr, phr) {}
    LONG Waiting()
    {
        CAutoLock lock(this);
        return m_lWaiting;
    }
    void WaitUntilSomeoneWaits()
    {
        while (Waiting() == 0)
            std::this_thread::yield();
    }
};

struct Allocator {
    Allocator()
    {
        HRESULT hr = S_OK;
        p = new ProbeAllocator(&hr);
        EXPECT_EQ(hr, S_OK);
        p->AddRef();
    }
    ~Allocator()
    {
        if (p != nullptr)
            p->Release();
    }
    HRESULT Set(LONG count, LONG size, LONG align = 1, LONG prefix = 0)
    {
        ALLOCATOR_PROPERTIES req = {count, size, align, prefix};
        return p->SetProperties(&req, &actual);
    }
    ProbeAllocator* p;
    ALLOCATOR_PROPERTIES actual = {};
};

TEST(MemAllocator, LaysBuffersBackToBackRoundedToTheAlignment)
{
    struct Case {
        LONG count, size, align, prefix;
        LONG actualSize, actualAlign;
    } cases[] = {
        {3, 100, 1, 0, 100, 1},
        {4, 4096, 0, 0, 4096, 1}, // no alignment asked: byte aligned
        {2, 100, 16, 0, 112, 16},
        {2, 100, 16, 4, 108, 16}, // buffer plus prefix is whole units
        {5, 1, 64, 0, 64, 64},
        // Blocks of several MiB are laid out the same on their huge-page alignment.
        {64, 120000, 1, 0, 120000, 1},
        {3, 2097152, 16, 4, 2097164, 16},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.count << "x" << c.size << " align " << c.align << " prefix " << c.prefix);
        Allocator a;
        ASSERT_EQ(a.Set(c.count, c.size, c.align, c.prefix), S_OK);
        EXPECT_EQ(a.actual.cBuffers, c.count);
        EXPECT_EQ(a.actual.cbBuffer, c.actualSize);
        EXPECT_EQ(a.actual.cbAlign, c.actualAlign);
        EXPECT_EQ(a.actual.cbPrefix, c.prefix);
        ASSERT_EQ(a.p->Commit(), S_OK);

        std::vector<IMediaSample*> samples;
        std::vector<BYTE*> pointers;
        for (LONG i = 0; i < c.count; i++) {
            IMediaSample* s = nullptr;
            ASSERT_EQ(a.p->GetBuffer(&s, nullptr, nullptr, 0), S_OK);
            BYTE* ptr = nullptr;
            s->GetPointer(&ptr);
            EXPECT_EQ(s->GetSize(), c.actualSize);
            EXPECT_EQ(reinterpret_cast<uintptr_t>(ptr) % uintptr_t(c.actualAlign), 0u);
            samples.push_back(s);
            pointers.push_back(ptr);
        }
        std::sort(pointers.begin(), pointers.end());
        for (size_t i = 1; i < pointers.size(); i++)
            EXPECT_EQ(pointers[i] - pointers[i - 1], c.actualSize + c.prefix);
        for (IMediaSample* s : samples)
            s->Release();
        a.p->Decommit();
    }
}

// The free list gives up any entry, first, middle or last, and knows its own.
TEST(BaseAllocator, FreeListTakesAnyEntryOut)
{
    struct List : CBaseAllocator::CSampleList {};
    std::vector<CMediaSample*> s;
    for (int i = 0; i < 4; i++)
        s.push_back(new CMediaSample(NAME("list entry"), nullptr, nullptr));
    List list, other;
    for (CMediaSample* p : s)
        list.Add(p); // the head is the last added: 3 2 1 0
    EXPECT_EQ(list.GetCount(), 4);
    EXPECT_TRUE(list.Contains(s[2]));
    EXPECT_FALSE(other.Contains(s[2]));
    EXPECT_FALSE(other.Remove(s[2])) << "not on that list";

    EXPECT_TRUE(list.Remove(s[1])); // middle
    EXPECT_TRUE(list.Remove(s[0])); // last
    EXPECT_FALSE(list.Remove(s[0])) << "already off";
    EXPECT_FALSE(list.Contains(s[0]));
    EXPECT_EQ(list.GetCount(), 2);
    std::vector<CMediaSample*> order;
    for (CMediaSample* p = list.Head(); p != nullptr; p = list.Next(p))
        order.push_back(p);
    EXPECT_EQ(order, (std::vector<CMediaSample*>{s[3], s[2]}));

    EXPECT_TRUE(list.Remove(s[3])); // head
    EXPECT_EQ(list.Head(), s[2]);
    list.Add(s[0]);
    EXPECT_EQ(list.RemoveHead(), s[0]);
    EXPECT_EQ(list.RemoveHead(), s[2]);
    EXPECT_EQ(list.RemoveHead(), nullptr);
    EXPECT_EQ(list.GetCount(), 0);
    for (CMediaSample* p : s)
        delete p;
}

TEST(MemAllocator, RefusesAlignmentsThatAreNoPowerOfTwo)
{
    Allocator a;
    EXPECT_EQ(a.Set(2, 100, 3), VFW_E_BADALIGN);
    EXPECT_EQ(a.actual.cBuffers, 0);
    EXPECT_EQ(a.Set(-1, 100), E_INVALIDARG);
}

TEST(BaseAllocator, PropertiesAreRefusedWhileCommittedOrWithSamplesOut)
{
    Allocator a;
    ASSERT_EQ(a.Set(2, 64), S_OK);
    ASSERT_EQ(a.p->Commit(), S_OK);
    EXPECT_EQ(a.Set(4, 64), VFW_E_ALREADY_COMMITTED);
    EXPECT_EQ(a.actual.cBuffers, 0) << "a refusal reports all-zero properties";

    IMediaSample* s = nullptr;
    ASSERT_EQ(a.p->GetBuffer(&s, nullptr, nullptr, 0), S_OK);
    ASSERT_EQ(a.p->Decommit(), S_OK);
    EXPECT_EQ(a.Set(4, 64), VFW_E_BUFFERS_OUTSTANDING);
    s->Release();
    EXPECT_EQ(a.Set(4, 128), S_OK);

    ALLOCATOR_PROPERTIES props = {};
    a.p->GetProperties(&props);
    EXPECT_EQ(props.cBuffers, 4);
    EXPECT_EQ(props.cbBuffer, 128);
}

TEST(BaseAllocator, CommitNeedsCountAndSize)
{
    Allocator a;
    EXPECT_EQ(a.p->Commit(), VFW_E_SIZENOTSET);
    ASSERT_EQ(a.Set(2, 0), S_OK);
    EXPECT_EQ(a.p->Commit(), VFW_E_SIZENOTSET);
}

TEST(BaseAllocator, GetBufferAnswersAtOnceWhenItCannotWait)
{
    Allocator a;
    IMediaSample* s = nullptr;
    EXPECT_EQ(a.p->GetBuffer(&s, nullptr, nullptr, 0), VFW_E_NOT_COMMITTED);
    EXPECT_EQ(s, nullptr);

    ASSERT_EQ(a.Set(1, 16), S_OK);
    ASSERT_EQ(a.p->Commit(), S_OK);
    ASSERT_EQ(a.p->GetBuffer(&s, nullptr, nullptr, 0), S_OK);
    IMediaSample* t = nullptr;
    EXPECT_EQ(a.p->GetBuffer(&t, nullptr, nullptr, AM_GBF_NOWAIT), VFW_E_TIMEOUT);
    s->Release();
    a.p->Decommit();
    EXPECT_EQ(a.p->GetBuffer(&t, nullptr, nullptr, 0), VFW_E_NOT_COMMITTED);
}

TEST(BaseAllocator, AWaiterGetsTheSampleThatComesBack)
{
    Allocator a;
    ASSERT_EQ(a.Set(1, 16), S_OK);
    ASSERT_EQ(a.p->Commit(), S_OK);
    IMediaSample* held = nullptr;
    ASSERT_EQ(a.p->GetBuffer(&held, nullptr, nullptr, 0), S_OK);

    IMediaSample* got = nullptr;
    HRESULT hr = E_FAIL;
    std::thread waiter([&] { hr = a.p->GetBuffer(&got, nullptr, nullptr, 0); });
    a.p->WaitUntilSomeoneWaits();
    held->Release();
    waiter.join();

    EXPECT_EQ(hr, S_OK);
    EXPECT_EQ(got, held) << "the one sample of the allocator";
    got->Release();
    a.p->Decommit();
}

TEST(BaseAllocator, DecommitWakesAWaiterWithNotCommitted)
{
    Allocator a;
    ASSERT_EQ(a.Set(1, 16), S_OK);
    ASSERT_EQ(a.p->Commit(), S_OK);
    IMediaSample* held = nullptr;
    ASSERT_EQ(a.p->GetBuffer(&held, nullptr, nullptr, 0), S_OK);

    IMediaSample* got = nullptr;
    HRESULT hr = S_OK;
    std::thread waiter([&] { hr = a.p->GetBuffer(&got, nullptr, nullptr, 0); });
    a.p->WaitUntilSomeoneWaits();
    a.p->Decommit();
    waiter.join();

    EXPECT_EQ(hr, VFW_E_NOT_COMMITTED);
    EXPECT_EQ(got, nullptr);
    held->Release();
}

TEST(BaseAllocator, ADecommittedAllocatorLivesUntilItsLastSampleIsBack)
{
    const LONG before = CBaseObject::ObjectsActive();
    Allocator a;
    ASSERT_EQ(a.Set(2, 32), S_OK);
    ASSERT_EQ(a.p->Commit(), S_OK);
    IMediaSample* s = nullptr;
    ASSERT_EQ(a.p->GetBuffer(&s, nullptr, nullptr, 0), S_OK);
    a.p->Decommit();
    a.p->Release(); // the owner lets go while downstream still holds a sample
    a.p = nullptr;
    EXPECT_EQ(CBaseObject::ObjectsActive(), before + 1);

    BYTE* ptr = nullptr;
    s->GetPointer(&ptr);
    ptr[31] = 0x5A; // still the allocator's memory
    s->Release();
    EXPECT_EQ(CBaseObject::ObjectsActive(), before);
}

TEST(MediaSample, GoesBackAtTheLastReferenceWithItsFlagsCleared)
{
    Allocator a;
    ASSERT_EQ(a.Set(1, 8), S_OK);
    ASSERT_EQ(a.p->Commit(), S_OK);
    IMediaSample* s = nullptr;
    ASSERT_EQ(a.p->GetBuffer(&s, nullptr, nullptr, 0), S_OK);
    s->SetSyncPoint(TRUE);
    s->SetDiscontinuity(TRUE);
    CMediaType mt;
    mt.SetType(&MEDIATYPE_Audio);
    EXPECT_EQ(s->SetMediaType(&mt), S_OK);

    LONG free = -1;
    s->AddRef();
    s->Release();
    a.p->GetFreeCount(&free);
    EXPECT_EQ(free, 0) << "one reference is still out";
    s->Release();
    a.p->GetFreeCount(&free);
    EXPECT_EQ(free, 1);

    IMediaSample* again = nullptr;
    ASSERT_EQ(a.p->GetBuffer(&again, nullptr, nullptr, 0), S_OK);
    EXPECT_EQ(again->IsSyncPoint(), S_FALSE);
    EXPECT_EQ(again->IsDiscontinuity(), S_FALSE);
    AM_MEDIA_TYPE* pmt = reinterpret_cast<AM_MEDIA_TYPE*>(1);
    EXPECT_EQ(again->GetMediaType(&pmt), S_FALSE);
    EXPECT_EQ(pmt, nullptr);
    again->Release();
    a.p->Decommit();
}

TEST(MediaSample, TimesAndLengths)
{
    BYTE buffer[10];
    CMediaSample* s = new CMediaSample(NAME("sample"), nullptr, nullptr, buffer, sizeof buffer);
    s->AddRef();
    REFERENCE_TIME start = 0, stop = 0;
    EXPECT_EQ(s->GetTime(&start, &stop), VFW_E_SAMPLE_TIME_NOT_SET);

    REFERENCE_TIME t0 = 400000;
    s->SetTime(&t0, nullptr);
    EXPECT_EQ(s->GetTime(&start, &stop), VFW_S_NO_STOP_TIME);
    EXPECT_EQ(start, 400000);
    EXPECT_EQ(stop, 400001);

    REFERENCE_TIME t1 = 800000;
    s->SetTime(&t0, &t1);
    EXPECT_EQ(s->GetTime(&start, &stop), S_OK);
    EXPECT_EQ(stop, 800000);
    s->SetTime(nullptr, nullptr);
    EXPECT_EQ(s->GetTime(&start, &stop), VFW_E_SAMPLE_TIME_NOT_SET);

    LONGLONG m0 = 5, m1 = 6;
    EXPECT_EQ(s->GetMediaTime(&m0, &m1), VFW_E_MEDIA_TIME_NOT_SET);
    s->SetMediaTime(&m0, &m1);
    m0 = m1 = 0;
    EXPECT_EQ(s->GetMediaTime(&m0, &m1), S_OK);
    EXPECT_EQ(m1, 6);

    EXPECT_EQ(s->GetActualDataLength(), 10);
    EXPECT_EQ(s->SetActualDataLength(11), VFW_E_BUFFER_OVERFLOW);
    EXPECT_EQ(s->SetActualDataLength(-1), VFW_E_BUFFER_OVERFLOW);
    EXPECT_EQ(s->SetActualDataLength(4), S_OK);
    EXPECT_EQ(s->GetActualDataLength(), 4);
    s->Release(); // no allocator: the sample deletes itself
}

} // namespace
