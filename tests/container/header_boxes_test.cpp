// The header box readers the open, the metadata pass and the box dump share: each box
// cut at every group of fields says how far it held them and names the field it ran
// short of; whole boxes give their fields.
#include "container/Mpeg4HeaderBoxes.h"
#include "tests/support/BoxWriter.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

using namespace boxes;

namespace {

struct Outcome
{
    BYTE bReached;
    std::string error;
};

// Runs read over the first n bytes of content (a box's body, after its header).
Outcome Read(const Bytes& content, size_t n, const char* name, const std::function<BYTE(CMpeg4BoxReader&)>& read)
{
    Mpeg4Status status;
    CMpeg4BoxReader r(content.data(), n, name, &status);
    Outcome o;
    o.bReached = read(r);
    o.error = status.Text();
    return o;
}

} // namespace

TEST(HeaderBoxes, EachBoxCutAtEachGroupSaysHowFarItHeldItsFields)
{
    const Bytes mvhd1 = cat({be32(0x01000000), be64(1), be64(2), be32(600), be64(7), be32(0x10000), be16(0x100),
                             zeros(70), be32(3)});
    const Bytes mdhd0 = cat({be32(0), be32(1), be32(2), be32(48000), be32(9), be16(0x15C7), be16(0)});
    const Bytes tkhd0 = cat({be32(7), be32(1), be32(2), be32(5), be32(0), be32(8), zeros(16),
                             cat({be32(0), be32(0x10000), be32(0), be32(0xFFFF0000), be32(0), be32(0), be32(0), be32(0),
                                  be32(0x40000000)}),
                             be32(640u << 16), be32(360u << 16)});
    const Bytes hdlrQt = cat({be32(0), text("mhlr"), text("vide"), zeros(12), Bytes{5}, text("Video")});
    const Bytes visual = cat({zeros(6), be16(1), zeros(16), be16(320), be16(240), zeros(14), Bytes{4}, text("x264"),
                              zeros(27), be16(24), be16(0xFFFF)});
    const Bytes audio2 = cat({zeros(6), be16(1), be16(2), zeros(6), be16(3), be16(16), zeros(4), be32(1u << 16),
                              be32(72), be64(0x40E7700000000000ull), be32(6), be32(0x7F000000), be32(24), be32(12),
                              be32(18), be32(1)});
    const Bytes avcC = {1, 100, 0, 40, 0xFF, 0xE0, 0};
    Bytes hvcC = cat({Bytes{1, 0x22}, zeros(10), Bytes{120}, zeros(8), Bytes{0xF3}, Bytes{0}});
    const Bytes table = cat({be32(0x01000000), be32(2)});
    const Bytes stz2 = cat({be32(0), be32(8), be32(3)});

    auto mvhd = [](CMpeg4BoxReader& r) { Mpeg4MediaHeader h; Mpeg4ReadMvhd(r, &h); return h.bReached; };
    auto mdhd = [](CMpeg4BoxReader& r) { Mpeg4MediaHeader h; Mpeg4ReadMdhd(r, &h); return h.bReached; };
    auto tkhd = [](CMpeg4BoxReader& r) { Mpeg4Tkhd h; Mpeg4ReadTkhd(r, &h); return h.bReached; };
    auto hdlr = [](CMpeg4BoxReader& r) { Mpeg4Hdlr h; Mpeg4ReadHdlr(r, &h); return h.bReached; };
    auto vis = [](CMpeg4BoxReader& r) { Mpeg4VisualEntry e; Mpeg4ReadVisualEntry(r, &e); return e.bReached; };
    auto aud = [](CMpeg4BoxReader& r) { Mpeg4AudioEntry e; Mpeg4ReadAudioEntry(r, &e); return e.bReached; };
    auto avc = [](CMpeg4BoxReader& r) { Mpeg4AvcConfigHeader h; Mpeg4ReadAvcConfigHeader(r, &h); return h.bReached; };
    auto hevc = [](CMpeg4BoxReader& r) { Mpeg4HevcConfigHeader h; Mpeg4ReadHevcConfigHeader(r, &h); return h.bReached; };
    auto counted = [](CMpeg4BoxReader& r) { Mpeg4TableHeader h; Mpeg4ReadTableHeader(r, &h); return h.bReached; };
    auto sizes = [](CMpeg4BoxReader& r) { Mpeg4SampleSizeHeader h; Mpeg4ReadSampleSizeHeader(r, true, &h); return h.bReached; };
    struct Case
    {
        const char* name;
        const Bytes* content;
        size_t n;
        std::function<BYTE(CMpeg4BoxReader&)> read;
        BYTE bReached;
        const char* error;
    };
    const Case cases[] = {
        {"mvhd", &mvhd1, 3, mvhd, MPEG4_READ_NOTHING, "mvhd atom is too short for its version and flags"},
        {"mvhd", &mvhd1, 20, mvhd, MPEG4_READ_VERSION, "mvhd atom is too short for its time scale"},
        {"mvhd", &mvhd1, 24, mvhd, MPEG4_READ_TIME_SCALE, "mvhd atom is too short for its duration"},
        {"mvhd", &mvhd1, 32, mvhd, MPEG4_READ_MAIN, "mvhd atom is too short for its rate"},
        {"mvhd", &mvhd1, mvhd1.size(), mvhd, MPEG4_READ_ALL, ""},
        {"mdhd", &mdhd0, 21, mdhd, MPEG4_READ_MAIN, "mdhd atom is too short for its language"},
        {"mdhd", &mdhd0, mdhd0.size(), mdhd, MPEG4_READ_ALL, ""},
        {"tkhd", &tkhd0, 8, tkhd, MPEG4_READ_VERSION, "tkhd atom is too short for its modification time"},
        {"tkhd", &tkhd0, 40, tkhd, MPEG4_READ_MAIN, "tkhd atom is too short for its matrix"},
        {"tkhd", &tkhd0, 80, tkhd, MPEG4_READ_MAIN, "tkhd atom is too short for its height"},
        {"tkhd", &tkhd0, tkhd0.size(), tkhd, MPEG4_READ_ALL, ""},
        {"hdlr", &hdlrQt, 10, hdlr, MPEG4_READ_VERSION, "hdlr atom is too short for its handler type"},
        {"hdlr", &hdlrQt, 20, hdlr, MPEG4_READ_MAIN, "hdlr atom is too short for its reserved"},
        {"hdlr", &hdlrQt, hdlrQt.size(), hdlr, MPEG4_READ_ALL, ""},
        {"avc1", &visual, 27, vis, MPEG4_READ_NOTHING, "avc1 atom is too short for its height"},
        {"avc1", &visual, 60, vis, MPEG4_READ_MAIN, "avc1 atom is too short for its compressor name"},
        {"avc1", &visual, visual.size(), vis, MPEG4_READ_ALL, ""},
        {"lpcm", &audio2, 27, aud, MPEG4_READ_NOTHING, "lpcm atom is too short for its sample rate"},
        {"lpcm", &audio2, 36, aud, MPEG4_READ_MAIN, "lpcm atom is too short for its version 2 sample rate"},
        {"lpcm", &audio2, audio2.size(), aud, MPEG4_READ_ALL, ""},
        {"avcC", &avcC, 3, avc, MPEG4_READ_NOTHING, "avcC atom is too short for its level"},
        {"avcC", &avcC, 4, avc, MPEG4_READ_MAIN, "avcC atom is too short for its length size"},
        {"avcC", &avcC, avcC.size(), avc, MPEG4_READ_ALL, ""},
        {"hvcC", &hvcC, 13, hevc, MPEG4_READ_MAIN, "hvcC atom is too short for its segmentation, parallelism, formats and frame rate"},
        {"hvcC", &hvcC, hvcC.size(), hevc, MPEG4_READ_ALL, ""},
        {"elst", &table, 6, counted, MPEG4_READ_VERSION, "elst atom is too short for its entry count"},
        {"elst", &table, table.size(), counted, MPEG4_READ_MAIN, ""},
        {"stz2", &stz2, 6, sizes, MPEG4_READ_VERSION, "stz2 atom is too short for its field size"},
        {"stz2", &stz2, 10, sizes, MPEG4_READ_VERSION, "stz2 atom is too short for its sample count"},
        {"stz2", &stz2, stz2.size(), sizes, MPEG4_READ_MAIN, ""},
    };
    for (const Case& c : cases) {
        Outcome o = Read(*c.content, c.n, c.name, c.read);
        EXPECT_EQ(o.bReached, c.bReached) << c.name << " cut to " << c.n;
        EXPECT_EQ(o.error, c.error) << c.name << " cut to " << c.n;
    }

    // The fields of the whole boxes.
    Mpeg4MediaHeader h;
    CMpeg4BoxReader r(mvhd1.data(), mvhd1.size(), "mvhd", nullptr);
    ASSERT_TRUE(Mpeg4ReadMvhd(r, &h));
    EXPECT_EQ(h.qwCreationTime, 1u);
    EXPECT_EQ(h.qwModificationTime, 2u);
    EXPECT_EQ(h.dwTimeScale, 600u);
    EXPECT_EQ(h.qwDuration, 7u);
    EXPECT_EQ(h.dwNextTrackID, 3u);
    Mpeg4Tkhd t;
    CMpeg4BoxReader rt(tkhd0.data(), tkhd0.size(), "tkhd", nullptr);
    ASSERT_TRUE(Mpeg4ReadTkhd(rt, &t));
    EXPECT_EQ(t.dwFlags, 7u);
    EXPECT_EQ(t.dwTrackID, 5u);
    EXPECT_EQ(t.dwWidth >> 16, 640u);
    EXPECT_FALSE(Mpeg4IsIdentityMatrix(t.Matrix));
    Mpeg4Hdlr d;
    CMpeg4BoxReader rd(hdlrQt.data(), hdlrQt.size(), "hdlr", nullptr);
    ASSERT_TRUE(Mpeg4ReadHdlr(rd, &d));
    EXPECT_EQ(d.dwHandlerType, Mpeg4FourCC("vide"));
    EXPECT_EQ(std::string((const char*)d.pName, d.cbName), "Video"); // the QuickTime length byte left out
    Mpeg4VisualEntry v;
    CMpeg4BoxReader rv(visual.data(), visual.size(), "avc1", nullptr);
    ASSERT_TRUE(Mpeg4ReadVisualEntry(rv, &v));
    EXPECT_EQ(v.wWidth, 320);
    EXPECT_EQ(std::string(v.CompressorName, v.cbCompressorName), "x264");
    EXPECT_EQ(rv.Left(), 4u); // the depth and pre-defined fields are the caller's
    Mpeg4AudioEntry a;
    CMpeg4BoxReader ra(audio2.data(), audio2.size(), "lpcm", nullptr);
    ASSERT_TRUE(Mpeg4ReadAudioEntry(ra, &a));
    EXPECT_EQ(a.wVersion, MPEG4_SOUND_VERSION_WIDE);
    EXPECT_EQ(a.dwChannelCount, 6u);
    EXPECT_EQ(a.dwBitsPerChannel, 24u);
    Mpeg4AvcConfigHeader ah;
    CMpeg4BoxReader rc(avcC.data(), avcC.size(), "avcC", nullptr);
    ASSERT_TRUE(Mpeg4ReadAvcConfigHeader(rc, &ah));
    EXPECT_EQ(ah.bProfile, 100);
    EXPECT_EQ(ah.bLevel, 40);
    EXPECT_EQ(ah.bNalLengthSize, 4);
    Mpeg4HevcConfigHeader hh;
    CMpeg4BoxReader rh(hvcC.data(), hvcC.size(), "hvcC", nullptr);
    ASSERT_TRUE(Mpeg4ReadHevcConfigHeader(rh, &hh));
    EXPECT_EQ(hh.bTier, 1);
    EXPECT_EQ(hh.bProfile, 2);
    EXPECT_EQ(hh.bLevel, 120);
    EXPECT_EQ(hh.bNalLengthSize, 4);
}
