// The file source's IAsyncReader over memory with injected faults: lengths, reads at
// the edges, allocator agreement, queued requests and flushing, and the offered type.
#include "host/FileSource.h"

#include <gtest/gtest.h>

#include <numeric>

using namespace host;

namespace {

std::vector<uint8_t> Ramp(size_t n)
{
    std::vector<uint8_t> v(n);
    std::iota(v.begin(), v.end(), uint8_t(0));
    return v;
}

ComPtr<IAsyncReader> ReaderOf(FileSourceFilter* source)
{
    ComPtr<IAsyncReader> reader;
    EXPECT_EQ(source->OutputPin()->QueryInterface(IID_IAsyncReader, reader.putVoid()), S_OK);
    return reader;
}

ComPtr<FileSourceFilter> Source(std::vector<uint8_t> bytes, const FaultPlan* plan = nullptr,
                                const SourceOptions& options = {})
{
    auto provider = MakeMemoryProvider(std::move(bytes));
    if (plan)
        provider = WithFaults(std::move(provider), *plan);
    return FileSourceFilter::Create(std::move(provider), options);
}

} // namespace

TEST(FileSource, SyncReadAndLengthFollowTheData)
{
    FaultPlan plan;
    plan.extraLength = 100; // the source claims more than it has
    auto source = Source(Ramp(256), &plan);
    auto reader = ReaderOf(source.get());
    LONGLONG total = 0, available = 0;
    ASSERT_EQ(reader->Length(&total, &available), S_OK);
    EXPECT_EQ(total, 356);
    EXPECT_EQ(available, 356);

    struct Case {
        LONGLONG pos;
        LONG len;
        HRESULT hr;
    } cases[] = {
        {0, 16, S_OK}, {250, 6, S_OK}, {250, 10, S_FALSE}, {256, 1, S_FALSE},
        {300, 8, S_FALSE}, {-1, 4, E_INVALIDARG}, {0, -4, E_INVALIDARG}, {10, 0, S_OK},
    };
    for (const auto& c : cases) {
        uint8_t buf[32] = {};
        EXPECT_EQ(reader->SyncRead(c.pos, c.len, buf), c.hr) << c.pos << "+" << c.len;
        if (c.hr == S_OK && c.len > 0) {
            EXPECT_EQ(buf[0], uint8_t(c.pos));
        }
    }
    EXPECT_EQ(reader->SyncRead(0, 4, nullptr), E_POINTER);
}

TEST(FileSource, InjectedReadFailuresReachTheReader)
{
    FaultPlan plan;
    plan.failEvery = 2;
    plan.failCode = E_ABORT;
    SourceOptions options;
    options.subtype = kSubtypeMp4; // no probe read, so the call count starts here
    auto source = Source(Ramp(64), &plan, options);
    auto reader = ReaderOf(source.get());
    uint8_t buf[8];
    EXPECT_EQ(reader->SyncRead(0, 8, buf), S_OK);
    EXPECT_EQ(reader->SyncRead(0, 8, buf), E_ABORT);
    EXPECT_EQ(reader->SyncRead(0, 8, buf), S_OK);
}

TEST(FileSource, AllocatorAgreement)
{
    ALLOCATOR_PROPERTIES request{64, 4096, 0, 0};

    // The preferred allocator is taken with the requested properties.
    {
        auto source = Source(Ramp(16));
        auto reader = ReaderOf(source.get());
        ComPtr<IMemAllocator> preferred, actual;
        ASSERT_EQ(CreateMemoryAllocator(preferred.put()), S_OK);
        ALLOCATOR_PROPERTIES props = request;
        ASSERT_EQ(reader->RequestAllocator(preferred.get(), &props, actual.put()), S_OK);
        EXPECT_EQ(actual.get(), preferred.get());
        ALLOCATOR_PROPERTIES agreed{};
        preferred->GetProperties(&agreed);
        EXPECT_EQ(agreed.cBuffers, 64);
        EXPECT_EQ(agreed.cbBuffer, 4096);
        EXPECT_EQ(agreed.cbPrefix, 0);
    }
    // Faults: a refusal, an allocator of its own, a prefix.
    struct Case {
        SourceOptions options;
        HRESULT hr;
        bool samePreferred;
        LONG prefix;
    } cases[] = {
        {{GUID_NULL, true, false, 0}, E_FAIL, false, 0},
        {{GUID_NULL, false, true, 0}, S_OK, false, 0},
        {{GUID_NULL, false, false, 16}, S_OK, true, 16},
    };
    for (const auto& c : cases) {
        auto source = Source(Ramp(16), nullptr, c.options);
        auto reader = ReaderOf(source.get());
        ComPtr<IMemAllocator> preferred, actual;
        ASSERT_EQ(CreateMemoryAllocator(preferred.put()), S_OK);
        ALLOCATOR_PROPERTIES props = request;
        EXPECT_EQ(reader->RequestAllocator(preferred.get(), &props, actual.put()), c.hr);
        if (FAILED(c.hr)) {
            EXPECT_FALSE(actual);
            continue;
        }
        EXPECT_EQ(actual.get() == preferred.get(), c.samePreferred);
        ALLOCATOR_PROPERTIES agreed{};
        actual->GetProperties(&agreed);
        EXPECT_EQ(agreed.cbPrefix, c.prefix);
    }
}

TEST(FileSource, RequestsComeBackInOrderAndFlushingRefusesThem)
{
    auto source = Source(Ramp(100));
    auto reader = ReaderOf(source.get());
    ComPtr<IMemAllocator> alloc, actual;
    ASSERT_EQ(CreateMemoryAllocator(alloc.put()), S_OK);
    ALLOCATOR_PROPERTIES props{2, 64, 1, 0};
    ASSERT_EQ(reader->RequestAllocator(alloc.get(), &props, actual.put()), S_OK);
    ASSERT_EQ(actual->Commit(), S_OK);

    IMediaSample* a = nullptr;
    IMediaSample* b = nullptr;
    ASSERT_EQ(actual->GetBuffer(&a, nullptr, nullptr, 0), S_OK);
    ASSERT_EQ(actual->GetBuffer(&b, nullptr, nullptr, 0), S_OK);
    REFERENCE_TIME s1 = 10 * 10000000LL, e1 = 20 * 10000000LL; // bytes 10..19
    REFERENCE_TIME s2 = 90 * 10000000LL, e2 = 150 * 10000000LL; // runs past the end
    a->SetTime(&s1, &e1);
    b->SetTime(&s2, &e2);
    EXPECT_EQ(reader->Request(a, 1), S_OK);
    EXPECT_EQ(reader->Request(b, 2), S_OK);

    IMediaSample* got = nullptr;
    DWORD_PTR user = 0;
    EXPECT_EQ(reader->WaitForNext(0, &got, &user), S_OK);
    EXPECT_EQ(got, a);
    EXPECT_EQ(user, 1u);
    EXPECT_EQ(got->GetActualDataLength(), 10);
    BYTE* p = nullptr;
    got->GetPointer(&p);
    EXPECT_EQ(p[0], 10);
    EXPECT_EQ(reader->WaitForNext(0, &got, &user), S_FALSE);
    EXPECT_EQ(got, b);
    EXPECT_EQ(got->GetActualDataLength(), 10); // only what exists
    EXPECT_EQ(reader->WaitForNext(0, &got, &user), VFW_E_TIMEOUT);

    // While flushing nothing is queued and a waiter returns at once.
    EXPECT_EQ(reader->BeginFlush(), S_OK);
    EXPECT_EQ(reader->Request(a, 3), VFW_E_WRONG_STATE);
    EXPECT_EQ(reader->WaitForNext(INFINITE, &got, &user), VFW_E_WRONG_STATE);
    EXPECT_EQ(got, nullptr);
    EXPECT_EQ(reader->EndFlush(), S_OK);
    EXPECT_EQ(reader->SyncReadAligned(a), S_OK);
    EXPECT_EQ(a->GetActualDataLength(), 10);

    a->Release();
    b->Release();
    actual->Decommit();
}

TEST(FileSource, OffersTheStreamTypeOfItsInputForm)
{
    struct Case {
        std::vector<uint8_t> bytes;
        GUID subtype;
    } cases[] = {
        {{'M', 'U', 'T', 'A', 1, 2, 3, 4}, kSubtypeMuta},
        {{0, 0, 0, 8, 'f', 't', 'y', 'p'}, kSubtypeMp4},
        {{}, kSubtypeMp4},
    };
    for (const auto& c : cases) {
        auto source = Source(c.bytes);
        ComPtr<IEnumMediaTypes> types;
        ASSERT_EQ(source->OutputPin()->EnumMediaTypes(types.put()), S_OK);
        AM_MEDIA_TYPE* mt = nullptr;
        ULONG fetched = 0;
        ASSERT_EQ(types->Next(1, &mt, &fetched), S_OK);
        EXPECT_EQ(mt->majortype, MEDIATYPE_Stream);
        EXPECT_EQ(mt->subtype, c.subtype);
        DeleteMediaType(mt);
        EXPECT_EQ(types->Next(1, &mt, &fetched), S_FALSE);

        CMediaType other;
        other.SetType(&MEDIATYPE_Stream);
        other.SetSubtype(&MEDIASUBTYPE_MPEG1Audio);
        EXPECT_EQ(source->OutputPin()->QueryAccept(&other), S_FALSE);
    }
}
