// The reader over the upstream IAsyncReader: what construction answers for each
// kind of upstream pin, and how reads move (or keep) the position.
#include <gtest/gtest.h>

#include "tests/filter/FilterFakes.h"

using namespace filtertest;

namespace {

// Constructs the reader over a fake upstream and a preferred page allocator, and checks what it
// answers and where its position ends up. The rig owns one reference on the source and one on the
// allocator, and each reader is declared after its rig, so it is destroyed while both are still
// held. The fake pin's fields steer the upstream and must be set before the call they affect:
// offerReader and answer before construction, readResult and lengthResult before a read or a
// length query.
struct ReaderRig
{
    explicit ReaderRig(std::vector<BYTE> bytes = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10})
    {
        source = new FakeSource(std::move(bytes));
        source->GetNonDelegatingUnknown()->AddRef();
        HRESULT hr = S_OK;
        preferred = new CMpeg4SplitInputAllocator(NAME("preferred"), nullptr, &hr);
        preferred->NonDelegatingAddRef();
    }
    ~ReaderRig()
    {
        preferred->NonDelegatingRelease();
        source->GetNonDelegatingUnknown()->Release();
    }
    FakeSource* source;
    CMpeg4SplitInputAllocator* preferred;
};

TEST(Reader, ConstructionByUpstreamAnswer)
{
    struct Case
    {
        const char* name;
        bool nullPin;
        bool offerReader;
        AllocatorAnswer answer;
        HRESULT expected;
    };
    const Case cases[] = {
        {"the upstream takes the preferred allocator", false, true, AllocatorAnswer::TakePreferred, S_OK},
        {"no pin", true, true, AllocatorAnswer::TakePreferred, E_FAIL},
        {"a pin without IAsyncReader", false, false, AllocatorAnswer::TakePreferred, E_NOINTERFACE},
        {"RequestAllocator fails", false, true, AllocatorAnswer::Refuse, VFW_E_NO_ALLOCATOR},
        {"the upstream insists on its own allocator", false, true, AllocatorAnswer::OwnAllocator,
         VFW_E_NO_ALLOCATOR},
        {"the upstream agrees a prefix", false, true, AllocatorAnswer::WithPrefix, VFW_E_BADALIGN},
    };
    // A new rig for each case keeps properties agreed on one allocator from leaking into the next.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ReaderRig rig;
        rig.source->pin->offerReader = c.offerReader;
        rig.source->pin->answer = c.answer;
        HRESULT hr = S_OK;
        CMpeg4SplitReader reader(c.nullPin ? nullptr : rig.source->pin, rig.preferred, &hr);
        EXPECT_EQ(hr, c.expected);
        if (c.expected == S_OK) {
            EXPECT_EQ(reader.GetAllocator(), static_cast<IMemAllocator*>(rig.preferred));
            EXPECT_NE(reader.GetAsyncReader(), nullptr);
            ALLOCATOR_PROPERTIES agreed = {};
            rig.preferred->GetProperties(&agreed);
            // The agreed ring is 64 pages of 4096 bytes, 262144 bytes in all, without a prefix
            // that would break the page stride.
            EXPECT_EQ(agreed.cBuffers, 64);
            EXPECT_EQ(agreed.cbBuffer, 4096);
            EXPECT_EQ(agreed.cbPrefix, 0);
        }
    }
}

// Only a complete read moves the position: a short read or a failure leaves it, so
// the next read starts at the same place.
TEST(Reader, ReadsMoveThePositionOnlyWhenComplete)
{
    ReaderRig rig;
    HRESULT hr = S_OK;
    CMpeg4SplitReader reader(rig.source->pin, rig.preferred, &hr);
    ASSERT_EQ(hr, S_OK);
    EXPECT_EQ(reader.GetLength(), 10);

    struct Step
    {
        const char* name;
        LONGLONG seek; // -1: no seek
        DWORD cb;
        HRESULT upstream;
        HRESULT expected;
        LONGLONG position;
        BYTE first;
    };
    // One reader runs all the steps, so each starts where the last one stopped. At position 4 of
    // 10, asking for 8 bytes finds only 6: byte 5 arrives, but the position stays at 4, and the
    // 6-byte read then starts at byte 5 again and ends at 10.
    const Step steps[] = {
        {"a full read", -1, 4, S_OK, S_OK, 4, 1},
        {"a short read", -1, 8, S_OK, S_FALSE, 4, 5},
        {"the rest", -1, 6, S_OK, S_OK, 10, 5},
        {"a failing read", 2, 2, E_FAIL, E_FAIL, 2, 0},
        {"again after the failure", -1, 2, S_OK, S_OK, 4, 3},
        {"a seek past the end", 100, 1, S_OK, S_FALSE, 100, 0},
    };
    for (const Step& st : steps) {
        SCOPED_TRACE(st.name);
        // Seek does not clamp: 100 is kept as the position although the length is 10, and only the
        // read answers S_FALSE.
        if (st.seek >= 0)
            reader.Seek(st.seek);
        rig.source->pin->readResult = st.upstream;
        // Zeroed for every step, so a first byte of 0 means that the read delivered nothing.
        BYTE buffer[16] = {};
        EXPECT_EQ(reader.Read(buffer, st.cb), st.expected);
        EXPECT_EQ(reader.llPosition, st.position);
        EXPECT_EQ(buffer[0], st.first);
    }
}

TEST(Reader, LengthFailureReadsAsEmpty)
{
    ReaderRig rig;
    HRESULT hr = S_OK;
    CMpeg4SplitReader reader(rig.source->pin, rig.preferred, &hr);
    ASSERT_EQ(hr, S_OK);
    rig.source->pin->lengthResult = E_FAIL;
    LONGLONG total = -1;
    EXPECT_EQ(reader.GetLength(&total), E_FAIL);
    // The overload without a pointer has no way to return the error, so a failure shows up as
    // length 0.
    EXPECT_EQ(reader.GetLength(), 0);
}

} // namespace
