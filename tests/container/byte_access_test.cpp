// Byte access: CMpeg4File over a byte source, big-endian decoding, the descriptor
// size field and the error text writer.
#include "container/Mpeg4File.h"
#include "tests/support/MemoryByteSource.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

TEST(ByteAccess, WithoutSourceNothingIsRead)
{
    CMpeg4File file;
    BYTE b[4];
    EXPECT_EQ(file.SetReader(nullptr), E_FAIL);
    EXPECT_EQ(file.GetLength(), 0);
    file.Seek(10); // no source: nothing happens
    EXPECT_EQ(file.Read(b, 4), E_FAIL);
}

TEST(ByteAccess, ReadsPassTheSourceResultThrough)
{
    MemoryByteSource source({1, 2, 3, 4, 5, 6});
    CMpeg4File file;
    ASSERT_EQ(file.SetReader(&source), S_OK);
    EXPECT_EQ(file.GetLength(), 6);

    BYTE b[4] = {0};
    file.Seek(1);
    EXPECT_EQ(file.Read(b, 3), S_OK);
    EXPECT_EQ(std::vector<BYTE>(b, b + 3), (std::vector<BYTE>{2, 3, 4}));
    EXPECT_EQ(source.position(), 4);

    // Fewer bytes than asked for: S_FALSE, and the position stays.
    EXPECT_EQ(file.Read(b, 4), S_FALSE);
    EXPECT_EQ(source.position(), 4);

    source.failReadNumber(source.readCount(), E_OUTOFMEMORY);
    EXPECT_EQ(file.Read(b, 1), E_OUTOFMEMORY);
}

TEST(ByteAccess, BigEndianIntegers)
{
    const BYTE p[8] = {0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC, 0xDE, 0xF0};
    EXPECT_EQ(GetBE16(p), 0x1234u);
    EXPECT_EQ(GetBE24(p), 0x123456u);
    EXPECT_EQ(GetBE32(p), 0x12345678u);
    EXPECT_EQ(GetBE64(p), 0x123456789ABCDEF0ull);
    const BYTE type[4] = {'m', 'o', 'o', 'v'};
    EXPECT_EQ(GetFourCC(type), Mpeg4FourCC("moov"));
    EXPECT_EQ(Mpeg4FourCC("m4s "), 0x2073346Du); // equals the FOURCC subtype's first field
}

TEST(ByteAccess, DescriptorLength)
{
    struct Case
    {
        std::vector<BYTE> bytes;
        DWORD available;
        DWORD length;
        int result;
    };
    const Case cases[] = {
        {{0x05}, 5, 5, 0},
        {{0x80, 0x80, 0x80, 0x22}, 5, 0x22, 3},
        {{0x81, 0x01}, 5, 129, 1},
        // At most five bytes are read even when every top bit is set.
        {{0xFF, 0xFF, 0xFF, 0xFF, 0x7F, 0x01}, 6, 0xFFFFFFFFu, 4},
        // Never past the bytes that are there.
        {{0x80, 0x81}, 2, 1, 1},
        {{0x80}, 0, 0, 0},
    };
    for (const Case& c : cases) {
        std::vector<BYTE> exact(c.bytes.begin(), c.bytes.begin() + std::min<size_t>(c.available, c.bytes.size()));
        DWORD length = 1234;
        int result = ReadDescriptorLength(exact.data(), &length, c.available);
        EXPECT_EQ(length, c.length) << "case of " << c.bytes.size() << " bytes";
        EXPECT_EQ(result, c.result) << "case of " << c.bytes.size() << " bytes";
    }
}

TEST(ByteAccess, ErrorTextOverwritesAndTruncates)
{
    Mpeg4Status status;
    EXPECT_FALSE(status.Failed());
    EXPECT_STREQ(status.Text(), "");
    Mpeg4SetError(&status, MPEG4_ERROR_INVALID_DATA, "could not find %s atom", "moov");
    EXPECT_TRUE(status.Failed());
    EXPECT_EQ(status.kind, MPEG4_ERROR_INVALID_DATA);
    EXPECT_STREQ(status.Text(), "could not find moov atom");

    std::string longText(3000, 'a');
    Mpeg4SetError(&status, MPEG4_ERROR_TRUNCATED, "%s", longText.c_str());
    EXPECT_EQ(status.kind, MPEG4_ERROR_TRUNCATED);
    EXPECT_EQ(strlen(status.Text()), (size_t)MPEG4_ERROR_TEXT_SIZE - 1);

    status.Clear();
    EXPECT_FALSE(status.Failed());
    EXPECT_STREQ(status.Text(), "");

    Mpeg4SetError(nullptr, MPEG4_ERROR_IO, "ignored"); // a null status is allowed
}
