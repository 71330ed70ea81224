// The walk over one traf's runs: every sample with its fields resolved from its row,
// the tfhd and the trex, and the side information boxes met on the way.
#include "container/Mpeg4FragmentReader.h"
#include "tests/support/BoxWriter.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace boxes;
using namespace fragments;

namespace {

// The samples of every readable run of a traf body, as text: index@offset size/duration
// flags (or -) +composition offset, runs separated by "|".
std::string Walk(const Bytes& trafBody, const FragmentHeader& h, const SampleDefaults& trex, DWORD dwFallback = 7,
                 TrafSideInfo* pSide = nullptr)
{
    CMpeg4BoxReader traf(trafBody.data(), trafBody.size(), "traf", nullptr);
    CTrafWalk walk(traf, ResolveDefaults(h, trex, dwFallback));
    std::string text;
    DWORD dwIndex = 100;
    while (walk.NextRun()) {
        if (!text.empty())
            text += "|";
        if (walk.RunRead() != 0) {
            text += "unread" + std::to_string(walk.RunRead());
            continue;
        }
        walk.Rewind(1000, dwIndex);
        FragmentSample s;
        while (walk.NextSample(&s)) {
            text += std::to_string(s.dwIndex) + "@" + std::to_string(s.qwOffset) + " " + std::to_string(s.dwSize) + "/" +
                    std::to_string(s.dwDuration) + " " + (s.bFlags ? std::to_string(s.dwFlags) : "-") + " " +
                    std::to_string(s.llCompositionOffset) + " s" + std::to_string(s.Sync()) + ";";
            dwIndex = s.dwIndex + 1;
        }
    }
    if (pSide)
        *pSide = walk.Side();
    return text;
}

Bytes trun(uint8_t version, uint32_t flags, uint32_t count, const Bytes& rest)
{
    return fullBox("trun", version, flags, cat({be32(count), rest}));
}

} // namespace

TEST(FragmentWalk, EverySampleTakesItsFieldsFromItsRowThenTheTfhdThenTheTrex)
{
    SampleDefaults trex;
    trex.dwDuration = 40;
    trex.dwSize = 300;
    trex.dwFlags = 0x10000; // not sync
    trex.bDuration = trex.bSize = trex.bFlags = true;
    FragmentHeader tfhd; // gives a duration only
    tfhd.defaults.dwDuration = 20;
    tfhd.defaults.bDuration = true;
    FragmentHeader empty;
    empty.dwFlags = MPEG4_TFHD_DURATION_IS_EMPTY;
    const uint32_t neg = (uint32_t)-5;
    struct Case
    {
        const char* name;
        Bytes body;
        FragmentHeader h;
        SampleDefaults trex;
        const char* samples;
    } cases[] = {
        {"defaults only", trun(0, 0x1, 2, be32(0)), tfhd, trex, "100@1000 300/20 65536 0 s0;101@1300 300/20 65536 0 s0;"},
        {"rows of every field, version 1 offsets signed",
         trun(1, 0xF01, 2, cat({be32(0), be32(10), be32(50), be32(0), be32(neg), be32(11), be32(60), be32(0x10000), be32(3)})),
         tfhd, trex, "100@1000 50/10 0 -5 s1;101@1050 60/11 65536 3 s0;"},
        {"version 0 offsets unsigned", trun(0, 0x800, 1, be32(neg)), tfhd, trex,
         "100@1000 300/20 65536 4294967291 s0;"},
        {"first sample flags", trun(0, 0x205, 2, cat({be32(0), be32(0), be32(5), be32(6)})), tfhd, trex,
         "100@1000 5/20 0 0 s1;101@1005 6/20 65536 0 s0;"},
        {"no flags anywhere, the track's duration", trun(0, 0x200, 1, be32(9)), FragmentHeader(), SampleDefaults(),
         "100@1000 9/7 - 0 s-1;"},
        {"durations empty", trun(0, 0x300, 1, cat({be32(33), be32(9)})), empty, trex, "100@1000 9/0 65536 0 s0;"},
        {"runs in turn, other boxes passed over",
         cat({trun(0, 0x200, 1, be32(4)), fullBox("sdtp", 0, 0, be8(0)), trun(0, 0x200, 1, be32(8))}), tfhd, trex,
         "100@1000 4/20 65536 0 s0;|101@1000 8/20 65536 0 s0;"},
        {"header cut, rows cut", cat({fullBox("trun", 0, 0x1, be32(1)), trun(0, 0x300, 2, cat({be32(1), be32(2)}))}),
         tfhd, trex, "unread1|unread2"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Walk(c.body, c.h, c.trex), c.samples);
    }
}

TEST(FragmentWalk, KeepsTheSideInformationBoxesOfTheTraf)
{
    Bytes senc = fullBox("senc", 0, 0, be32(1));
    Bytes saiz = fullBox("saiz", 0, 0, cat({be8(8), be32(1)}));
    Bytes saio = fullBox("saio", 0, 0, cat({be32(1), be32(64)}));
    Bytes seig = fullBox("sgpd", 1, 0, cat({text("seig"), be32(20), be32(0)}));
    Bytes other = fullBox("sgpd", 1, 0, cat({text("roll"), be32(2), be32(0)}));
    Bytes body = cat({senc, trun(0, 0x200, 1, be32(4)), saiz, saio, other, seig});
    TrafSideInfo side;
    EXPECT_EQ(Walk(body, FragmentHeader(), SampleDefaults(), 1, &side), "100@1000 4/1 - 0 s-1;");
    // Each box's bytes behind its size and type.
    EXPECT_EQ(Bytes(side.senc.pBytes, side.senc.pBytes + side.senc.cb), Bytes(senc.begin() + 8, senc.end()));
    EXPECT_EQ(Bytes(side.saiz.pBytes, side.saiz.pBytes + side.saiz.cb), Bytes(saiz.begin() + 8, saiz.end()));
    EXPECT_EQ(Bytes(side.saio.pBytes, side.saio.pBytes + side.saio.cb), Bytes(saio.begin() + 8, saio.end()));
    EXPECT_EQ(Bytes(side.sgpd.pBytes, side.sgpd.pBytes + side.sgpd.cb), Bytes(seig.begin() + 8, seig.end()));
    EXPECT_EQ(side.sbgp.pBytes, nullptr);
}
