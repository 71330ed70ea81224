// The sample rewrites of the split stream: NAL length fields to start codes (every
// length size, dropped extension units, malformed lengths, the buffer's end) and
// the PCM byte swap.
#include <gtest/gtest.h>

#include <vector>

#include "tests/delivery/DeliveryFixtures.h"

namespace {

using Bytes = std::vector<BYTE>;

// Checks the in-place rewrites of CMpeg4SplitStream on small byte buffers. A table of cases runs
// through one loop: a fresh stream gets a track with the wanted length size, the sample is
// converted inside a buffer of known capacity, and the result code, the new size and the bytes are
// compared. Guard bytes behind the capacity show whether a conversion wrote too far. The PCM swap
// has its own short test, which needs no track.
struct ConversionCase
{
    const char* what;
    bool hevc;
    DWORD lengthSize;
    Bytes input;
    DWORD spare;     // bytes of room after the sample
    bool ok;
    Bytes expected;  // when ok
};

TEST(SampleConversion, LengthFieldsBecomeStartCodes)
{
    // A kept unit grows by 4 minus the length size. With 1-byte lengths the units of 2 and 1 bytes
    // go from 5 to 4+2+4+1 = 11 bytes, so 6 spare bytes just suffice and 5 must fail. Dropped
    // units need no room: the sample with nothing but an extension unit converts with no spare at
    // all.
    const ConversionCase cases[] = {
        {"4-byte lengths in place", false, 4, {0, 0, 0, 2, 0x65, 0x88}, 0, true, {0, 0, 0, 1, 0x65, 0x88}},
        {"2-byte lengths grow", false, 2, {0, 2, 0x65, 0x88}, 2, true, {0, 0, 0, 1, 0x65, 0x88}},
        {"1-byte lengths grow", false, 1, {2, 0x65, 0x88, 1, 0x41}, 6, true,
         {0, 0, 0, 1, 0x65, 0x88, 0, 0, 0, 1, 0x41}},
        {"3-byte lengths grow", false, 3, {0, 0, 2, 0x65, 0x88}, 1, true, {0, 0, 0, 1, 0x65, 0x88}},
        {"AVC leaves out extension units", false, 2, {0, 2, 0x65, 0x88, 0, 2, 0x74, 0x11}, 4, true,
         {0, 0, 0, 1, 0x65, 0x88}},
        {"AVC closes up behind a removed unit", false, 4,
         {0, 0, 0, 2, 0x65, 0x88, 0, 0, 0, 1, 0x74, 0, 0, 0, 2, 0x41, 0x9A}, 0, true,
         {0, 0, 0, 1, 0x65, 0x88, 0, 0, 0, 1, 0x41, 0x9A}},
        {"HEVC keeps every unit", true, 2, {0, 2, 0x65, 0x88, 0, 2, 0x74, 0x11}, 4, true,
         {0, 0, 0, 1, 0x65, 0x88, 0, 0, 0, 1, 0x74, 0x11}},
        {"empty sample", false, 4, {}, 0, true, {}},
        {"AVC of extension units only, short lengths", false, 2, {0, 2, 0x74, 0x11}, 0, true, {}},
        {"zero length", false, 4, {0, 0, 0, 2, 0x65, 0x88, 0, 0, 0, 0}, 0, false, {}},
        {"length past the sample end", false, 4, {0, 0, 0, 3, 0x65, 0x88}, 8, false, {}},
        {"length field cut by the sample end", false, 2, {0, 1, 0x65, 0}, 8, false, {}},
        {"growth beyond the buffer", false, 1, {2, 0x65, 0x88, 1, 0x41}, 5, false, {}},
        {"no such length size", false, 0, {0, 2, 0x65, 0x88}, 2, false, {}},
    };
    for (const ConversionCase& c : cases) {
        OwnedTrack track;
        // Both length sizes are set, so one table can drive either converter.
        track.t.dwAvcNalLengthSize = c.lengthSize;
        track.t.dwHevcNalLengthSize = c.lengthSize;
        CMpeg4SplitStream stream;
        ASSERT_EQ(S_OK, stream.SetTrack(track.Record()));

        // The buffer ends after the spare room; guard bytes behind it must survive.
        const DWORD capacity = (DWORD)c.input.size() + c.spare;
        Bytes buffer(c.input);
        buffer.resize(capacity, 0xEE);
        // This second resize appends 16 guard bytes beyond the capacity that is passed on; the
        // spare room before them holds 0xEE.
        buffer.resize(capacity + 16, 0xCC);
        DWORD size = (DWORD)c.input.size();
        int result = c.hevc ? stream.ConvertHevcSample(buffer.data(), &size, capacity)
                            : stream.ConvertAvcSample(buffer.data(), &size, capacity);
        EXPECT_EQ(c.ok ? MPEG4_CONVERT_OK : MPEG4_CONVERT_FAILED, result) << c.what;
        if (c.ok) {
            ASSERT_EQ(c.expected.size(), size) << c.what;
            EXPECT_EQ(c.expected, Bytes(buffer.begin(), buffer.begin() + size)) << c.what;
        } else {
            // A failed conversion must leave the sample as it was, even when the bad length comes
            // after a good unit.
            EXPECT_EQ(c.input, Bytes(buffer.begin(), buffer.begin() + c.input.size())) << c.what << ": changed";
        }
        EXPECT_EQ(Bytes(16, 0xCC), Bytes(buffer.begin() + capacity, buffer.end())) << c.what << ": overrun";
    }
}

TEST(SampleConversion, PcmBytesAreSwappedInPairs)
{
    CMpeg4SplitStream stream;
    Bytes even = {0x12, 0x34, 0x56, 0x78};
    DWORD size = 4;
    EXPECT_EQ(0, stream.SwapPcmSample(even.data(), &size));
    EXPECT_EQ((Bytes{0x34, 0x12, 0x78, 0x56}), even);
    // The last byte of an odd-sized sample has no partner and stays where it is.
    Bytes odd = {0x12, 0x34, 0x56};
    size = 3;
    stream.SwapPcmSample(odd.data(), &size);
    EXPECT_EQ((Bytes{0x34, 0x12, 0x56}), odd);
}

}  // namespace
