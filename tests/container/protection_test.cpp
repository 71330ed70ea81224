// The protection boxes: sinf with frma, schm and tenc (both versions, constant IV),
// pssh, senc and saiz with the information they place, and boxes too short for what
// they count.
#include <gtest/gtest.h>

#include <cstring>

#include "container/Mpeg4Protection.h"
#include "tests/support/BoxWriter.h"

namespace {

using namespace boxes;

const Bytes kKid = {0x01, 0x23, 0x45, 0x67, 0x89, 0xab, 0xcd, 0xef, 0x01, 0x23, 0x45, 0x67, 0x89, 0xab, 0xcd, 0xef};

Bytes Body(const Bytes& box)
{
    return Bytes(box.begin() + 8, box.end());
}

Bytes Tenc(uint8_t version, uint8_t pattern, uint8_t protectedFlag, uint8_t ivSize, const Bytes& constantIv = {})
{
    Bytes payload = cat({be8(0), be8(pattern), be8(protectedFlag), be8(ivSize), kKid});
    if (!constantIv.empty())
        payload = cat({payload, be8((uint32_t)constantIv.size()), constantIv});
    return fullBox("tenc", version, 0, payload);
}

Bytes Sinf(const std::string& format, const std::string& scheme, const Bytes& tenc)
{
    return box("sinf", {box("frma", text(format)), fullBox("schm", 0, 0, cat({text(scheme), be32(0x10000)})),
                        box("schi", {tenc})});
}

TEST(Protection, SinfGivesFormatSchemeAndDefaults)
{
    const Bytes sinf = Body(Sinf("avc1", "cbcs", Tenc(1, 0x19, 1, 0, Bytes(16, 0x5a))));
    Mpeg4Protection p = {};
    CMpeg4BoxReader r(sinf.data(), sinf.size(), "sinf", nullptr);
    ASSERT_TRUE(Mpeg4ReadSinf(r, &p));
    EXPECT_EQ(p.dwOriginalFormat, Mpeg4FourCC("avc1"));
    EXPECT_EQ(p.dwScheme, MPEG4_SCHEME_CBCS);
    EXPECT_EQ(p.bCryptBlocks, 1);
    EXPECT_EQ(p.bSkipBlocks, 9);
    EXPECT_EQ(p.bIvSize, 0);
    EXPECT_EQ(p.bConstantIvSize, 16);
    EXPECT_EQ(p.ConstantIv[15], 0x5a);
    char kid[33];
    Mpeg4KidText(p.Kid, kid);
    EXPECT_STREQ(kid, "0123456789abcdef0123456789abcdef");
    char why[96];
    EXPECT_FALSE(Mpeg4ProtectionProblem(&p, why, sizeof(why)));
}

TEST(Protection, ProblemsAreNamed)
{
    struct Case
    {
        const char* what;
        Bytes sinf;
        bool reads;
        const char* problem;  // with reads
    };
    const Case cases[] = {
        {"IV size 12", Sinf("mp4a", "cenc", Tenc(0, 0, 1, 12)), true, "IV size 12 is not 0, 8 or 16"},
        {"IV size 0 without a constant IV", Sinf("mp4a", "cenc", Tenc(0, 0, 1, 0)), false, nullptr},
        {"unknown scheme", Sinf("mp4a", "abcd", Tenc(0, 0, 1, 8)), true,
         "protection scheme 'abcd' is not one the splitter decrypts"},
        {"no tenc", box("sinf", {box("frma", text("mp4a")), fullBox("schm", 0, 0, cat({text("cenc"), be32(0)}))}),
         true, "no tenc atom gives the cenc track defaults"},
        {"no frma", box("sinf", {fullBox("schm", 0, 0, cat({text("cenc"), be32(0)}))}), false, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Bytes body = Body(c.sinf);
        Mpeg4Protection p = {};
        Mpeg4Status status;
        CMpeg4BoxReader r(body.data(), body.size(), "sinf", &status);
        EXPECT_EQ(Mpeg4ReadSinf(r, &p), c.reads) << status.szText;
        char why[96] = {};
        if (c.reads && c.problem) {
            EXPECT_TRUE(Mpeg4ProtectionProblem(&p, why, sizeof(why)));
            EXPECT_STREQ(why, c.problem);
        }
    }
    // A tenc box cut inside its KID.
    Bytes tenc = Tenc(0, 0, 1, 8);
    tenc.resize(20);
    tenc[3] = 20;
    const Bytes body = Body(Sinf("mp4a", "cenc", tenc));
    Mpeg4Protection p = {};
    CMpeg4BoxReader r(body.data(), body.size(), "sinf", nullptr);
    EXPECT_FALSE(Mpeg4ReadSinf(r, &p));
}

TEST(Protection, PsshNamesItsSystem)
{
    const Bytes widevine = {0xED, 0xEF, 0x8B, 0xA9, 0x79, 0xD6, 0x4A, 0xCE,
                            0xA3, 0xC8, 0x27, 0xDC, 0xD5, 0x1D, 0x21, 0xED};
    const Bytes body = Body(fullBox("pssh", 1, 0, cat({widevine, be32(1), kKid, be32(3), Bytes{1, 2, 3}})));
    Mpeg4Pssh pssh;
    CMpeg4BoxReader r(body.data(), body.size(), "pssh", nullptr);
    ASSERT_TRUE(Mpeg4ReadPssh(r, &pssh));
    EXPECT_STREQ(Mpeg4DrmSystemName(pssh.SystemId), "Widevine");
    EXPECT_EQ(pssh.dwKidCount, 1u);
    EXPECT_EQ(pssh.dwDataSize, 3u);
    // A KID count past the box.
    const Bytes bad = Body(fullBox("pssh", 1, 0, cat({widevine, be32(1000), kKid, be32(0)})));
    CMpeg4BoxReader rb(bad.data(), bad.size(), "pssh", nullptr);
    EXPECT_FALSE(Mpeg4ReadPssh(rb, &pssh));
}

TEST(Protection, SencAndSaizPlaceEverySample)
{
    const Bytes iv1 = {1, 1, 1, 1, 1, 1, 1, 1}, iv2 = {2, 2, 2, 2, 2, 2, 2, 2};
    const Bytes entries = cat({iv1, be16(2), be16(5), be32(100), be16(3), be32(0), iv2, be16(0)});
    const Bytes senc = Body(fullBox("senc", 0, 2, cat({be32(2), entries})));
    Mpeg4AuxTable table = {};
    CMpeg4BoxReader r(senc.data(), senc.size(), "senc", nullptr);
    ASSERT_TRUE(Mpeg4ReadSenc(r, 8, &table));
    Mpeg4SampleAux aux;
    ASSERT_TRUE(Mpeg4GetSampleAux(&table, 0, 8, &aux));
    EXPECT_TRUE(aux.bPresent);
    EXPECT_EQ(aux.dwSubsamples, 2u);
    EXPECT_EQ(aux.pIv[0], 1);
    EXPECT_EQ(GetBE32(aux.pSubsamples + 2), 100u);
    ASSERT_TRUE(Mpeg4GetSampleAux(&table, 1, 8, &aux));
    EXPECT_EQ(aux.pIv[0], 2);
    EXPECT_EQ(aux.dwSubsamples, 0u);
    EXPECT_FALSE(Mpeg4GetSampleAux(&table, 2, 8, &aux));

    // The same information placed by saiz: sizes 22 and 10.
    const Bytes saiz = Body(fullBox("saiz", 0, 0, cat({be8(0), be32(2), be8(22), be8(10)})));
    Mpeg4Saiz sizes;
    CMpeg4BoxReader rs(saiz.data(), saiz.size(), "saiz", nullptr);
    ASSERT_TRUE(Mpeg4ReadSaiz(rs, &sizes));
    Mpeg4AuxTable placed = {};
    CMpeg4BoxReader info(entries.data(), entries.size(), "saio", nullptr);
    ASSERT_TRUE(Mpeg4ReadAuxBytes(info, &sizes, 8, &placed));
    ASSERT_EQ(placed.dwCount, 2u);
    EXPECT_EQ(placed.dwBytes, table.dwBytes);
    EXPECT_EQ(memcmp(placed.pBytes, table.pBytes, table.dwBytes), 0);
    Mpeg4FreeAuxTable(&placed);
    Mpeg4FreeAuxTable(&table);

    // Counts the boxes cannot hold: refused before anything is allocated.
    const Bytes many = Body(fullBox("senc", 0, 2, cat({be32(0x40000000), entries})));
    CMpeg4BoxReader rm(many.data(), many.size(), "senc", nullptr);
    EXPECT_FALSE(Mpeg4ReadSenc(rm, 8, &table));
    EXPECT_EQ(table.dwCount, 0u);
    const Bytes longMap = Body(fullBox("senc", 0, 2, cat({be32(1), iv1, be16(900), be16(1), be32(1)})));
    CMpeg4BoxReader rl(longMap.data(), longMap.size(), "senc", nullptr);
    EXPECT_FALSE(Mpeg4ReadSenc(rl, 8, &table));
    Mpeg4FreeAuxTable(&table);
    const Bytes bigSaiz = Body(fullBox("saiz", 0, 0, cat({be8(0), be32(5000), be8(10)})));
    CMpeg4BoxReader rz(bigSaiz.data(), bigSaiz.size(), "saiz", nullptr);
    EXPECT_FALSE(Mpeg4ReadSaiz(rz, &sizes));
}

} // namespace
