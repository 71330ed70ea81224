// Byte providers behind the file source: bounds at the end of the data and the
// injected faults of the hostile-input tests.
#include "host/ByteProvider.h"
#include "host/Crc32.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <cstring>
#include <numeric>
#include <string>

#include <unistd.h>

using namespace host;

namespace {

std::vector<uint8_t> Ramp(size_t n)
{
    std::vector<uint8_t> v(n);
    std::iota(v.begin(), v.end(), uint8_t(0));
    return v;
}

} // namespace

TEST(ByteProvider, MemoryReadsStopAtTheEnd)
{
    auto p = MakeMemoryProvider(Ramp(10));
    struct Case {
        int64_t pos;
        uint32_t len;
        HRESULT hr;
        uint32_t got;
    } cases[] = {
        {0, 10, S_OK, 10}, {4, 4, S_OK, 4}, {8, 4, S_FALSE, 2}, {10, 1, S_FALSE, 0},
        {1000, 1, S_FALSE, 0}, {-1, 1, E_INVALIDARG, 0}, {3, 0, S_OK, 0},
    };
    for (const auto& c : cases) {
        uint8_t buf[16] = {};
        uint32_t got = 99;
        EXPECT_EQ(p->read(c.pos, c.len, buf, &got), c.hr) << c.pos << "+" << c.len;
        EXPECT_EQ(got, c.got) << c.pos << "+" << c.len;
        for (uint32_t i = 0; i < got; i++)
            EXPECT_EQ(buf[i], uint8_t(c.pos + i));
    }
}

TEST(ByteProvider, FileMatchesMemory)
{
    std::string path = ::testing::TempDir() + "byte_provider_test.bin";
    std::vector<uint8_t> data = Ramp(300);
    {
        std::ofstream f(path, std::ios::binary);
        f.write(reinterpret_cast<const char*>(data.data()), std::streamsize(data.size()));
    }
    std::string error;
    auto file = OpenFileProvider(path, &error);
    ASSERT_TRUE(file) << error;
    EXPECT_EQ(file->size(), 300);
    std::vector<uint8_t> buf(400);
    uint32_t got = 0;
    EXPECT_EQ(file->read(250, 100, buf.data(), &got), S_FALSE);
    EXPECT_EQ(got, 50u);
    EXPECT_EQ(Crc32(buf.data(), got), Crc32(data.data() + 250, 50));
    std::remove(path.c_str());

    EXPECT_FALSE(OpenFileProvider(path, &error));
    EXPECT_FALSE(error.empty());
    EXPECT_FALSE(OpenFileProvider(::testing::TempDir(), &error)); // a directory
}

// A file large enough for several read-ahead windows, with bytes that tell their
// offset apart (a plain ramp repeats every 256 bytes).
std::vector<uint8_t> Pattern(size_t n)
{
    std::vector<uint8_t> v(n);
    for (size_t i = 0; i < n; i++)
        v[i] = uint8_t((i * 7 + (i >> 8) * 13 + (i >> 16)) & 0xFF);
    return v;
}

TEST(ByteProvider, FileReadsAgreeWithMemoryAcrossWindows)
{
    const size_t n = 300000;
    std::string path = ::testing::TempDir() + "byte_provider_windows_" + std::to_string(::getpid()) + ".bin";
    std::vector<uint8_t> data = Pattern(n);
    {
        std::ofstream f(path, std::ios::binary);
        f.write(reinterpret_cast<const char*>(data.data()), std::streamsize(data.size()));
    }
    std::string error;
    auto file = OpenFileProvider(path, &error);
    ASSERT_TRUE(file) << error;
    auto memory = MakeMemoryProvider(data);
    struct Read {
        int64_t pos;
        uint32_t len;
    } reads[] = {
        {0, 8}, {8, 300}, {65530, 12},                  // across the edge of the first window
        {200000, 100}, {70000, 50}, {200100, 100},      // two places in turn, as two tracks read
        {100000, 40}, {250000, 40}, {150000, 40},       // more places than windows
        {70050, 50}, {200200, 100},                     // back to earlier places
        {int64_t(n) - 10, 100}, {int64_t(n) - 10, 10},  // the end of the file inside a request
        {int64_t(n), 1}, {int64_t(n) + 5, 16},          // at and past the end
        {1000, 40000}, {299990, 40000},                 // large requests go to the file directly
        {5, 0}, {-1, 4},
    };
    for (const Read& r : reads) {
        std::vector<uint8_t> a(r.len + 1, 0xEE), b(r.len + 1, 0xEE);
        uint32_t gotA = 99, gotB = 77;
        EXPECT_EQ(file->read(r.pos, r.len, a.data(), &gotA), memory->read(r.pos, r.len, b.data(), &gotB))
            << r.pos << "+" << r.len;
        EXPECT_EQ(gotA, gotB) << r.pos << "+" << r.len;
        EXPECT_EQ(a, b) << r.pos << "+" << r.len; // nothing written past what was read
    }

    // A file that shrinks under the reader fails the reads of what it no longer holds
    // (where no window holds it yet), saying so, and never gives bytes it does not have.
    ASSERT_EQ(::truncate(path.c_str(), 120000), 0);
    std::vector<uint8_t> buf(40000);
    uint32_t got = 99;
    EXPECT_EQ(file->read(270000, 64, buf.data(), &got), HRESULT_FROM_WIN32(ERROR_HANDLE_EOF));
    EXPECT_EQ(got, 0u);
    EXPECT_EQ(file->lastFailure(), "the file became shorter during reading: 64 bytes at byte 270000");
    EXPECT_EQ(file->read(100000, 40000, buf.data(), &got), HRESULT_FROM_WIN32(ERROR_HANDLE_EOF));
    EXPECT_EQ(got, 20000u);
    EXPECT_EQ(std::memcmp(buf.data(), data.data() + 100000, 20000), 0);
    EXPECT_EQ(file->lastFailure(), "the file became shorter during reading: 20000 bytes at byte 120000");
    // Past the length it had when opened a read is short, as before.
    EXPECT_EQ(file->read(int64_t(n), 16, buf.data(), &got), S_FALSE);
    EXPECT_EQ(got, 0u);
    std::remove(path.c_str());
}

namespace {

// A scratch file of n pattern bytes; removed with the object.
struct PatternFile {
    explicit PatternFile(size_t n, const char* tag)
        : path(::testing::TempDir() + "byte_provider_" + tag + "_" + std::to_string(::getpid()) + ".bin"), data(Pattern(n))
    {
        std::ofstream f(path, std::ios::binary);
        f.write(reinterpret_cast<const char*>(data.data()), std::streamsize(data.size()));
    }
    ~PatternFile() { std::remove(path.c_str()); }
    std::string path;
    std::vector<uint8_t> data;
};

// Small steps of a fixed pseudo-random sequence.
struct Steps {
    uint32_t state;
    uint32_t Next(uint32_t below)
    {
        state = state * 1664525u + 1013904223u;
        return (state >> 8) % below;
    }
};

} // namespace

TEST(ByteProvider, FileReadsAgreeWithMemoryAsInterleavedTracksWalkOn)
{
    // Tracks that read on through the file in turn, one of them behind the other
    // by a stretch that changes as they go (within a window's kept end and beyond
    // it), now and then a large request, and a third place far off: every answer
    // is the one the bytes in memory give, whatever the windows hold.
    const size_t n = 3 * 1024 * 1024 + 777;
    PatternFile file(n, "walk");
    std::string error;
    auto reader = OpenFileProvider(file.path, &error);
    ASSERT_TRUE(reader) << error;
    auto memory = MakeMemoryProvider(file.data);
    struct Walk {
        uint32_t seed;
        uint32_t lag;     // how far the second track starts behind the first
        uint32_t maxSize; // largest request (under a window, or beyond the direct size)
    } walks[] = {{1, 0, 2000}, {2, 40000, 12000}, {3, 200000, 30000}, {4, 90000, 70000}, {5, 700000, 5000}};
    for (const Walk& walk : walks) {
        Steps steps{walk.seed};
        int64_t lead = walk.lag, behind = 0, far = int64_t(n) - 100000;
        while (lead < int64_t(n) + 1000) {
            int64_t* at = steps.Next(3) == 0 ? &behind : &lead;
            if (steps.Next(50) == 0)
                at = &far;
            const uint32_t len = 1 + steps.Next(steps.Next(8) == 0 ? walk.maxSize : 3000);
            std::vector<uint8_t> a(len + 1, 0xEE), b(len + 1, 0xEE);
            uint32_t gotA = 99, gotB = 77;
            const HRESULT hr = reader->read(*at, len, a.data(), &gotA);
            ASSERT_EQ(hr, memory->read(*at, len, b.data(), &gotB)) << walk.seed << ": " << *at << "+" << len;
            ASSERT_EQ(gotA, gotB) << walk.seed << ": " << *at << "+" << len;
            ASSERT_EQ(a, b) << walk.seed << ": " << *at << "+" << len;
            *at += len + steps.Next(4) * steps.Next(600);
            if (at == &far && far > int64_t(n) - 1000)
                far = int64_t(n) - 100000;
        }
    }
}

TEST(ByteProvider, FileThatShrinksWhileTheWindowsWalkOnFailsTheReads)
{
    // Truncated in the middle of a forward walk: what the reads still get is the
    // file's own bytes (those the windows read before), then read errors that say the
    // file became shorter, never bytes it does not have; far beyond what was read
    // nothing comes.
    const size_t n = 2 * 1024 * 1024;
    PatternFile file(n, "shrink");
    std::string error;
    auto reader = OpenFileProvider(file.path, &error);
    ASSERT_TRUE(reader) << error;
    std::vector<uint8_t> buf(4096);
    int64_t at = 0;
    uint32_t got = 0;
    for (; at < 600000; at += 1500) {
        ASSERT_EQ(reader->read(at, 1000, buf.data(), &got), S_OK);
        ASSERT_EQ(std::memcmp(buf.data(), file.data.data() + at, 1000), 0);
    }
    const int64_t cut = at + 10000;
    ASSERT_EQ(::truncate(file.path.c_str(), cut), 0);
    bool failed = false;
    for (; at < 1800000; at += 1500) {
        got = 99;
        const HRESULT hr = reader->read(at, 1000, buf.data(), &got);
        ASSERT_TRUE(hr == S_OK || hr == HRESULT_FROM_WIN32(ERROR_HANDLE_EOF)) << at;
        ASSERT_EQ(hr == S_OK, got == 1000u) << at;
        ASSERT_EQ(std::memcmp(buf.data(), file.data.data() + at, got), 0) << at;
        if (failed) {
            ASSERT_EQ(got, 0u) << at; // once failed, nothing more past it
        }
        if (hr != S_OK && !failed) {
            // The first byte the read could not get, at or past the cut.
            EXPECT_EQ(reader->lastFailure(), "the file became shorter during reading: " + std::to_string(1000 - got) +
                                                 " bytes at byte " + std::to_string(at + got))
                << at;
            EXPECT_GE(at + int64_t(got), cut);
        }
        failed = failed || hr != S_OK;
    }
    EXPECT_TRUE(failed);
    EXPECT_EQ(reader->read(int64_t(n) - 5000, 1000, buf.data(), &got), HRESULT_FROM_WIN32(ERROR_HANDLE_EOF));
    EXPECT_EQ(got, 0u);
}

TEST(ByteProvider, FaultsAsPlanned)
{
    FaultPlan plan;
    plan.shortReadEvery = 2;
    plan.failEvery = 3;
    plan.failCode = E_ABORT;
    plan.extraLength = 1000;
    auto p = WithFaults(MakeMemoryProvider(Ramp(64)), plan);
    EXPECT_EQ(p->size(), 64);
    EXPECT_EQ(p->reportedLength(), 1064);

    // Calls 1..6: whole, short, fail, short, whole, fail (failures win over short reads).
    HRESULT expected[] = {S_OK, S_FALSE, E_ABORT, S_FALSE, S_OK, E_ABORT};
    uint32_t expectedGot[] = {8, 4, 0, 4, 8, 0};
    for (int i = 0; i < 6; i++) {
        uint8_t buf[8] = {};
        uint32_t got = 99;
        EXPECT_EQ(p->read(0, 8, buf, &got), expected[i]) << "call " << i + 1;
        EXPECT_EQ(got, expectedGot[i]) << "call " << i + 1;
    }
    // Past the real end a lying length still reads nothing.
    uint8_t buf[8];
    uint32_t got = 0;
    auto q = WithFaults(MakeMemoryProvider(Ramp(64)), FaultPlan{0, 0, E_FAIL, 32, 500});
    EXPECT_EQ(q->read(30, 8, buf, &got), E_FAIL);
    EXPECT_EQ(q->read(100, 8, buf, &got), E_FAIL);
    EXPECT_EQ(q->read(0, 8, buf, &got), S_OK);
}

TEST(Crc32, KnownValues)
{
    const char* text = "123456789";
    EXPECT_EQ(Crc32(reinterpret_cast<const uint8_t*>(text), 9), 0xCBF43926u);
    EXPECT_EQ(Crc32(nullptr, 0), 0u);
    // Continuing over two halves equals one pass.
    uint32_t half = Crc32(reinterpret_cast<const uint8_t*>(text), 4);
    EXPECT_EQ(Crc32(reinterpret_cast<const uint8_t*>(text) + 4, 5, half), 0xCBF43926u);
}
