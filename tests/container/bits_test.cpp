// The two bit readers: emulation prevention removal, Exp-Golomb codes, wide reads
// and reads past the end of the buffer.
#include "container/BitsOper.h"
#include "container/Mpeg4BitStream.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using Bytes = std::vector<BYTE>;

// The bytes BitsOper delivers for a payload (reads n whole bytes).
Bytes ReadBytes(const Bytes& payload, size_t n)
{
    // n may be larger than the payload holds after the 03 bytes are removed; the reader then fills
    // up with zeros, which the callers count on.
    BitsOperState s;
    InitBits(&s, payload.data(), (DWORD)payload.size());
    Bytes out;
    for (size_t i = 0; i < n; ++i)
        out.push_back((BYTE)GetBits(&s, 8));
    return out;
}

TEST(BitsOperTest, RemovesEmulationPreventionBytes)
{
    struct Case
    {
        const char* name;
        Bytes payload;
        Bytes expected; // then zeros past the end
    };
    // Dropping an 03 restarts the count of zeros. In 00 00 03 00 03 07 one zero stands between the
    // two 03 bytes, so the second is data. A dropped 03 at the very end leaves nothing behind it,
    // and the next read gives zero.
    const Case cases[] = {
        {"one 03 dropped", {0x00, 0x00, 0x03, 0x01}, {0x00, 0x00, 0x01}},
        {"two 03 dropped", {0x00, 0x00, 0x03, 0x00, 0x00, 0x03, 0x01}, {0x00, 0x00, 0x00, 0x00, 0x01}},
        {"03 after a dropped 03 kept", {0x00, 0x00, 0x03, 0x03}, {0x00, 0x00, 0x03}},
        {"03 at the start kept", {0x03, 0x00, 0x00}, {0x03, 0x00, 0x00}},
        {"00 03 kept", {0x00, 0x03, 0x01}, {0x00, 0x03, 0x01}},
        {"last byte 03 becomes zero", {0xAB, 0x00, 0x00, 0x03}, {0xAB, 0x00, 0x00, 0x00}},
        {"zeros before a dropped 03 not reused", {0x00, 0x00, 0x03, 0x00, 0x03, 0x07},
         {0x00, 0x00, 0x00, 0x03, 0x07}},
        {"empty payload", {}, {}},
    };
    for (const Case& c : cases) {
        Bytes expected = c.expected;
        // Three more zero bytes are expected after each payload, so every case, the empty one too,
        // also reads past its end.
        expected.resize(expected.size() + 3, 0x00);
        EXPECT_EQ(ReadBytes(c.payload, expected.size()), expected) << c.name;
    }
}

TEST(BitsOperTest, DecodesExpGolombCodes)
{
    struct Case
    {
        Bytes bits; // most significant first
        DWORD ue;
    };
    // n leading zeros, a 1 and n more bits give 2^n - 1 plus those bits: 00111 is 3 + 3 = 6, and
    // 15 zeros with 15 ones give 32767 + 32767 = 0xFFFE. A run of 32 zeros has no such value and
    // returns all ones.
    const Case cases[] = {
        {{0x80}, 0},             // 1
        {{0x40}, 1},             // 010
        {{0x60}, 2},             // 011
        {{0x20}, 3},             // 00100
        {{0x38}, 6},             // 00111
        {{0x00, 0x01, 0xFF, 0xFE}, 0xFFFE}, // 15 zeros, 1, then 15 ones
        {{0x00, 0x00, 0x00, 0x00, 0xFF}, 0xFFFFFFFFu}, // 32 zero bits
    };
    for (const Case& c : cases) {
        BitsOperState s;
        InitBits(&s, c.bits.data(), (DWORD)c.bits.size());
        EXPECT_EQ(GetUE(&s), c.ue);
    }

    // se(v) for k = 1, 2, 3, 4, 0 is 1, -1, 2, -2, 0: the codes 010 011 00100 00101 1.
    const Bytes se = {0x4C, 0x85, 0x80};
    BitsOperState s;
    InitBits(&s, se.data(), (DWORD)se.size());
    // Odd codes map to (k + 1) / 2 and even ones to -k / 2, so 3 gives 2 and 4 gives -2.
    EXPECT_EQ(GetSE(&s), 1);
    EXPECT_EQ(GetSE(&s), -1);
    EXPECT_EQ(GetSE(&s), 2);
    EXPECT_EQ(GetSE(&s), -2);
    EXPECT_EQ(GetSE(&s), 0);
}

TEST(BitsOperTest, ThirtyTwoLeadingZerosConsumeNoMore)
{
    const Bytes payload = {0x00, 0x00, 0x00, 0x00, 0xA5};
    BitsOperState s;
    InitBits(&s, payload.data(), (DWORD)payload.size());
    EXPECT_EQ(GetUE(&s), 0xFFFFFFFFu);
    // The reader stops after the 32 zeros and does not go on to a marker bit or suffix, so the
    // next byte is still whole.
    EXPECT_EQ(GetBits(&s, 8), 0xA5u);
}

TEST(BitsOperTest, ReadsAnyWidthAtAnyOffset)
{
    const Bytes payload = {0x9E, 0x37, 0x79, 0xB9, 0x7F, 0x4A, 0x7C, 0x15, 0xF3};
    ULONGLONG all = 0;
    for (int i = 0; i < 8; ++i)
        all = (all << 8) | payload[i];
    // The furthest read ends at bit 7 + 32 + 8 = 47, inside the 64 bits kept in all. The payload
    // has no zero bytes, so no 03 removal shifts the positions. Offset 0 also checks that a read
    // of no bits consumes nothing.
    for (DWORD offset = 0; offset < 8; ++offset) {
        for (DWORD n = 1; n <= 32; ++n) {
            BitsOperState s;
            InitBits(&s, payload.data(), (DWORD)payload.size());
            GetBits(&s, offset);
            // The mask is built in 64 bits because a width of 32 would overflow a 32-bit shift.
            DWORD expected = (DWORD)((all >> (64 - offset - n)) & ((1ull << n) - 1));
            ASSERT_EQ(GetBits(&s, n), expected) << "offset " << offset << " width " << n;
            // the reader carries on exactly after the bits taken
            DWORD next = (DWORD)((all >> (64 - offset - n - 8)) & 0xFF);
            ASSERT_EQ(GetBits(&s, 8), next) << "offset " << offset << " width " << n;
        }
    }
}

TEST(BitsOperTest, WideReadsSkip)
{
    const Bytes payload = {0xFF, 0x00, 0x00, 0x00, 0x00, 0x00, 0xC3, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};
    BitsOperState s;
    InitBits(&s, payload.data(), (DWORD)payload.size());
    GetBits(&s, 5);
    GetBits(&s, 34); // the profile syntax's skip: ends at bit 39
    EXPECT_EQ(GetBits(&s, 9), 0u);
    EXPECT_EQ(GetBits(&s, 2), 3u); // 0xC3 starts at bit 48
    // From bit 50 this goes to 120, past the 104 bits of the payload. Had it not moved, the next
    // eight bits would still include the low ones of 0xC3 and read as 0x0C.
    GetBits(&s, 70);               // far wider than the window, still only a skip
    EXPECT_EQ(GetBits(&s, 8), 0u);
}

TEST(BitsOperTest, ReadsZerosPastThePayload)
{
    // The payload is a heap copy of exactly its length, so a read past it shows.
    const Bytes payload = {0xFF};
    BitsOperState s;
    InitBits(&s, payload.data(), (DWORD)payload.size());
    EXPECT_EQ(GetBits(&s, 4), 0xFu);
    // The four ones left in the byte come first and 28 zeros follow, so a read that crosses the
    // end keeps its real bits at the top.
    EXPECT_EQ(GetBits(&s, 32), 0xF0000000u);
    EXPECT_EQ(GetUE(&s), 0xFFFFFFFFu);
    EXPECT_EQ(GetBit(&s), 0u);

    // A null payload is treated as empty whatever length comes with it. Calling InitBits again
    // also starts the same state afresh.
    InitBits(&s, nullptr, 100);
    EXPECT_EQ(GetBits(&s, 32), 0u);
}

TEST(Mpeg4BitStreamTest, ReadsMostSignificantFirst)
{
    const BYTE data[] = {0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC};
    CMpeg4BitStream reader(data, sizeof(data));
    int overrun = -1;
    EXPECT_EQ(reader.GetBits(4, &overrun), 0x1u);
    EXPECT_EQ(overrun, 0);
    // 4 + 32 + 1 + 11 bits use up the 48 exactly, so the final read must still report no overrun.
    // The overrun pointer may be left out, as in the one-bit read.
    EXPECT_EQ(reader.GetBits(32, &overrun), 0x23456789u); // exact with bits cached
    EXPECT_EQ(reader.GetBits(1), 1u);
    EXPECT_EQ(reader.GetBits(11, &overrun), 0x2BCu);
    EXPECT_EQ(overrun, 0);
}

TEST(Mpeg4BitStreamTest, MoreThan32BitsConsumeNothing)
{
    const BYTE data[] = {0xA5, 0x5A};
    CMpeg4BitStream reader(data, sizeof(data));
    int overrun = 0;
    // The refused read returns 0 and sets the flag but keeps its place, so the 16 bits that follow
    // are complete. The flag describes the latest call and goes back to 0.
    EXPECT_EQ(reader.GetBits(33, &overrun), 0u);
    EXPECT_EQ(overrun, 1);
    EXPECT_EQ(reader.GetBits(16, &overrun), 0xA55Au);
    EXPECT_EQ(overrun, 0);
}

TEST(Mpeg4BitStreamTest, PastTheEndReadsZerosAndFlags)
{
    const Bytes data = {0xFF, 0x81};
    CMpeg4BitStream reader(data.data(), (LONG)data.size());
    int overrun = 0;
    EXPECT_EQ(reader.GetBits(12, &overrun), 0xFF8u);
    EXPECT_EQ(overrun, 0);
    // Four bits, 0001, are left when eight are asked for. They stay on top and zeros fill the
    // rest, giving 0x10 with the flag set.
    EXPECT_EQ(reader.GetBits(8, &overrun), 0x10u);
    EXPECT_EQ(overrun, 1);
    EXPECT_EQ(reader.GetBits(32, &overrun), 0u);
    EXPECT_EQ(overrun, 1);

    CMpeg4BitStream empty(nullptr, 10);
    EXPECT_EQ(empty.GetBits(8, &overrun), 0u);
    EXPECT_EQ(overrun, 1);
}

} // namespace
