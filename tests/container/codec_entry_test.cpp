// The sample entries read whole through the box cursor and their configuration step:
// the PCM sound descriptions (versions 0 to 2, enda), the entries of one configuration
// box (dac3, dec3, dOps, dfLa, alac, av1C, vpcC) with what they give, every damaged
// or impossible configuration refused with its reason, and avc3/hev1.
#include "container/Mpeg4CodecEntry.h"
#include "container/Mpeg4Track.h"
#include "container/config/Mpeg4Config.h"
#include "tests/support/BoxWriter.h"
#include "tests/support/ParsedMovie.h"

#include <gtest/gtest.h>

#include <string>

using namespace boxes;

namespace {

ParsedMovie OpenEntry(const std::string& handler, const Bytes& entry)
{
    TrackSpec t;
    t.handler = handler;
    t.width = 64;
    t.height = 48;
    t.timeScale = 48000;
    t.sampleEntry = entry;
    t.samples = {Bytes(12, 0), Bytes(12, 0)};
    MovieSpec m;
    m.tracks = {t};
    return ParseMovie(buildMovie(m));
}

// A version 2 sound description: rate, channels, bits, flags, bytes per packet.
Bytes SoundV2(const std::string& type, double rate, uint32_t channels, uint32_t bits, uint32_t flags,
              uint32_t bytesPerPacket, std::initializer_list<Bytes> children = {})
{
    uint64_t qwRate;
    memcpy(&qwRate, &rate, 8);
    Bytes fields = cat({zeros(6), be16(1), be16(2), be16(0), be32(0), be16(3), be16(16), be16(0xFFFE), be16(0),
                        be32(1 << 16), be32(72), be32((uint32_t)(qwRate >> 32)), be32((uint32_t)qwRate),
                        be32(channels), be32(0x7F000000), be32(bits), be32(flags), be32(bytesPerPacket), be32(1)});
    for (const Bytes& c : children)
        append(fields, c);
    return box(type, fields);
}

// A version 1 entry of in24/in32/fl32/fl64 with the wave { frma, enda } of QuickTime.
Bytes SoundV1(const std::string& type, uint16_t channels, bool littleEndian)
{
    Bytes wave = box("wave", {box("frma", text(type)), box("enda", be16(littleEndian ? 1 : 0)), zeros(8)});
    return audioEntry(type, 1, {wave}, channels, 16, 48000);
}

const Bytes kDac3 = {0x10, 0x14, 0x00}; // 48 kHz, acmod 2 (2/0), lfe 1
const Bytes kDec3 = {0x02, 0x00, 0x20, 0x0F, 0x00}; // 48 kHz, acmod 7 (3/2), lfe 1
const Bytes kDops = {0, 2, 0x01, 0x38, 0, 0, 0xBB, 0x80, 0, 0, 0};
Bytes Dfla(uint32_t rate, uint32_t channels, uint32_t bits, uint32_t length = 34)
{
    Bytes info = zeros(34);
    info[10] = (uint8_t)(rate >> 12);
    info[11] = (uint8_t)(rate >> 4);
    info[12] = (uint8_t)((rate << 4) | ((channels - 1) << 1) | ((bits - 1) >> 4));
    info[13] = (uint8_t)((bits - 1) << 4);
    return cat({be32(0), be32(0x80000000u | length), info});
}
Bytes AlacCookie(uint8_t channels, uint32_t rate, uint8_t depth = 16)
{
    return cat({be32(0), be32(4096), {0, depth, 40, 10, 14, channels}, be16(255), be32(0), be32(0), be32(rate)});
}
const Bytes kAv1c = {0x81, 0x00, 0x0C, 0x00};
const Bytes kVpcc = {1, 0, 0, 0, 0, 10, 0x82, 2, 2, 2, 0, 0};

} // namespace

TEST(CodecEntry, PcmLayoutsFromTheSoundDescription)
{
    struct Case
    {
        const char* name;
        Bytes entry;
        DWORD bits, channels, rate, frame;
        bool little, isFloat, isUnsigned;
    };
    const Case cases[] = {
        {"twos mono 16", audioEntry("twos", 0, {}, 1, 16, 22050), 16, 1, 22050, 2, false, false, false},
        {"twos 8-bit is signed", audioEntry("twos", 0, {}, 1, 8, 8000), 8, 1, 8000, 1, true, false, false},
        {"raw is 8-bit unsigned", audioEntry("raw ", 0, {}, 2, 8, 8000), 8, 2, 8000, 2, true, false, true},
        {"sowt 6 channels", audioEntry("sowt", 0, {}, 6, 16, 48000), 16, 6, 48000, 12, true, false, false},
        {"in24 big-endian", SoundV1("in24", 2, false), 24, 2, 48000, 6, false, false, false},
        {"in32 with enda", SoundV1("in32", 2, true), 32, 2, 48000, 8, true, false, false},
        {"fl32", SoundV1("fl32", 1, false), 32, 1, 48000, 4, false, true, false},
        {"fl64 with enda", SoundV1("fl64", 2, true), 64, 2, 48000, 16, true, true, false},
        {"lpcm signed little-endian", SoundV2("lpcm", 96000, 3, 24, 0x0C, 9), 24, 3, 96000, 9, true, false, false},
        {"lpcm float big-endian", SoundV2("lpcm", 44100, 2, 32, 0x0B, 8), 32, 2, 44100, 8, false, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ParsedMovie o = OpenEntry("soun", c.entry);
        ASSERT_EQ(o.hr, S_OK) << o.error;
        const TrackData* t = o.track();
        EXPECT_STREQ(t->szConfigError, "");
        EXPECT_EQ(t->dwObjectType, 70u);
        EXPECT_EQ(t->dwPcmBits, c.bits);
        EXPECT_EQ(t->dwPcmChannels, c.channels);
        EXPECT_EQ(t->dwPcmSampleRate, c.rate);
        EXPECT_EQ(t->dwPcmBytesPerFrame, c.frame);
        EXPECT_EQ(t->dwPcmLittleEndian, c.little ? 1u : 0u);
        EXPECT_EQ(t->dwPcmFloat, c.isFloat ? 1u : 0u);
        EXPECT_EQ(t->dwPcmUnsigned, c.isUnsigned ? 1u : 0u);
        // Samples are frames, whatever the size box says.
        EXPECT_EQ(Mpeg4SampleSize(t, 0), c.frame);
    }
}

TEST(CodecEntry, ConfigurationBoxesGiveRateAndChannels)
{
    struct Case
    {
        const char* name;
        const char* handler;
        Bytes entry;
        Mpeg4CodecId codec;
        DWORD objectType, rate, channels, bits; // the object type the record shows
    };
    const Case cases[] = {
        {"ac-3", "soun", audioEntry("ac-3", 0, {box("dac3", kDac3)}), MPEG4_CODEC_AC3, 72u, 48000, 3, 0},
        {"ec-3", "soun", audioEntry("ec-3", 0, {box("dec3", kDec3)}), MPEG4_CODEC_EAC3, 73u, 48000, 6, 0},
        {"Opus", "soun", audioEntry("Opus", 0, {box("dOps", kDops)}), MPEG4_CODEC_OPUS, 74u, 48000, 2, 0},
        {"fLaC", "soun", audioEntry("fLaC", 0, {box("dfLa", Dfla(44100, 2, 24))}), MPEG4_CODEC_FLAC, 75u, 44100, 2, 24},
        {"alac", "soun", audioEntry("alac", 0, {box("alac", AlacCookie(2, 44100))}), MPEG4_CODEC_ALAC, 76u, 44100, 2, 16},
        // Older tools put the cookie inside wave.
        {"alac in wave", "soun", audioEntry("alac", 0, {box("wave", {box("frma", text("alac")), box("alac", AlacCookie(1, 8000))})}),
         MPEG4_CODEC_ALAC, 76u, 8000, 1, 16},
        {"av01", "vide", visualEntry("av01", 64, 48, {box("av1C", kAv1c)}), MPEG4_CODEC_AV1, 77u, 0, 0, 8},
        {"vp09", "vide", visualEntry("vp09", 64, 48, {box("vpcC", kVpcc)}), MPEG4_CODEC_VP9, 78u, 0, 0, 8},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ParsedMovie o = OpenEntry(c.handler, c.entry);
        ASSERT_EQ(o.hr, S_OK) << o.error;
        const TrackData* t = o.track();
        EXPECT_STREQ(t->szConfigError, "");
        EXPECT_EQ(t->dwCodecId, c.codec);
        EXPECT_EQ(t->dwObjectType, c.objectType);
        EXPECT_EQ(t->dwConfigSampleRate, c.rate);
        EXPECT_EQ(t->dwConfigChannels, c.channels);
        EXPECT_EQ(t->dwConfigBits, c.bits);
        ASSERT_NE(t->lpEntryConfig, nullptr);
        if (c.rate == 0) {
            EXPECT_EQ(t->dwWidth, 64u);
            EXPECT_EQ(t->dwHeight, 48u);
        }
    }
}

// Damaged and impossible configurations: the movie opens, the track keeps no codec
// and says why; nothing is read outside the box (the sanitizers watch).
TEST(CodecEntry, DamagedConfigurationsAreRefusedWithAReason)
{
    struct Case
    {
        const char* name;
        const char* handler;
        Bytes entry;
        const char* reason;
    };
    Bytes longDops = kDops;
    longDops[10] = 1; // a channel mapping that the box does not hold
    Bytes noChannels = kDops;
    noChannels[1] = 0;
    Bytes reservedRate = kDac3;
    reservedRate[0] |= 0xC0;
    Bytes dec3Counts = {0x02, 0x0E, 0x20, 0x0F, 0x00}; // 8 substreams in room for 1
    Bytes badAv1c = kAv1c;
    badAv1c[0] = 0x01;
    Bytes vpccInit = kVpcc;
    vpccInit[11] = 40; // initialization data past the box
    const Case cases[] = {
        {"dac3 truncated", "soun", audioEntry("ac-3", 0, {box("dac3", {0x10, 0x11})}), "dac3 atom is too short for its fields"},
        {"dac3 reserved rate", "soun", audioEntry("ac-3", 0, {box("dac3", reservedRate)}), "dac3 atom: reserved sample rate code"},
        {"dec3 truncated", "soun", audioEntry("ec-3", 0, {box("dec3", {0x02, 0x00})}), "dec3 atom is too short for its fields"},
        {"dec3 counts past its end", "soun", audioEntry("ec-3", 0, {box("dec3", dec3Counts)}), "dec3 atom holds fewer substreams than its count"},
        {"dOps truncated", "soun", audioEntry("Opus", 0, {box("dOps", {0, 2, 1})}), "dOps atom is too short for its pre-skip"},
        {"dOps 0 channels", "soun", audioEntry("Opus", 0, {box("dOps", noChannels)}), "dOps atom: 0 channels"},
        {"dOps mapping past its end", "soun", audioEntry("Opus", 0, {box("dOps", longDops)}), "dOps atom is too short for its stream count"},
        {"Opus without dOps", "soun", audioEntry("Opus", 0, {}), "could not find dOps atom"},
        {"dfLa truncated", "soun", audioEntry("fLaC", 0, {box("dfLa", {0, 0})}), "dfLa atom is too short for its version and flags"},
        {"dfLa block past its end", "soun", audioEntry("fLaC", 0, {box("dfLa", Dfla(44100, 2, 16, 200))}), "dfLa atom is too short for its metadata block"},
        {"dfLa rate 0", "soun", audioEntry("fLaC", 0, {box("dfLa", Dfla(0, 2, 16))}), "dfLa atom: a rate of 0"},
        {"alac cookie truncated", "soun", audioEntry("alac", 0, {box("alac", Bytes(12, 0))}), "alac atom is too short for its rice limit"},
        {"alac 0 channels", "soun", audioEntry("alac", 0, {box("alac", AlacCookie(0, 44100))}), "alac atom: 0 channels"},
        {"alac rate 0", "soun", audioEntry("alac", 0, {box("alac", AlacCookie(2, 0))}), "alac atom: a rate of 0"},
        {"av1C truncated", "vide", visualEntry("av01", 64, 48, {box("av1C", {0x81, 0})}), "av1C atom is too short for its fields"},
        {"av1C marker", "vide", visualEntry("av01", 64, 48, {box("av1C", badAv1c)}), "av1C atom: unknown marker or version"},
        {"vpcC initialization past its end", "vide", visualEntry("vp09", 64, 48, {box("vpcC", vpccInit)}), "vpcC atom is too short for its initialization data"},
        {"vp09 without a picture", "vide", visualEntry("vp09", 0, 0, {box("vpcC", kVpcc)}), "sample entry with no picture size"},
        {"child box past the entry", "soun", audioEntry("ac-3", 0, {cat({be32(64), text("dac3"), kDac3})}), "ac-3 atom is too short for its child box"},
        {"twos 0 channels", "soun", audioEntry("twos", 0, {}, 0, 16, 8000), "PCM sample entry with 0 channels"},
        {"sowt 65535 channels", "soun", audioEntry("sowt", 0, {}, 65535, 16, 8000), "PCM sample entry with 65535 channels (at most 64)"},
        {"lpcm 65 channels", "soun", SoundV2("lpcm", 48000, 65, 16, 0x0C, 130), "PCM sample entry with 65 channels (at most 64)"},
        {"in24 rate 0", "soun", audioEntry("in24", 0, {}, 2, 16, 0), "PCM sample entry with a rate of 0"},
        {"twos 12-bit", "soun", audioEntry("twos", 0, {}, 2, 12, 8000), "PCM sample entry with 12-bit samples"},
        {"lpcm without flags", "soun", audioEntry("lpcm", 0, {}, 2, 16, 8000), "PCM sample entry with 16-bit unsigned samples"},
        {"lpcm version 2 fields truncated", "soun", box("lpcm", cat({zeros(6), be16(1), be16(2), zeros(20), be32(0)})), "lpcm atom is too short for its version 2 sample rate"},
        {"lpcm frame size that does not fit", "soun", SoundV2("lpcm", 48000, 2, 16, 0x0C, 6), "PCM sample entry with 6 bytes per frame for 2 channels of 16 bits"},
        {"lpcm rate not a number", "soun", SoundV2("lpcm", 0.0 / 0.0, 2, 16, 0x0C, 4), "PCM sample entry with a rate of 0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ParsedMovie o = OpenEntry(c.handler, c.entry);
        ASSERT_EQ(o.hr, S_OK) << o.error;
        const TrackData* t = o.track();
        EXPECT_STREQ(t->szConfigError, c.reason);
        if (!t->dwPcm)
            EXPECT_EQ(t->dwObjectType, 0u);
        else
            EXPECT_EQ(t->dwPcmBytesPerFrame, 0u);
    }
}

// avc3 and hev1 are read as avc1 and hvc1; their record may hold no parameter sets.
TEST(CodecEntry, Avc3AndHev1WithoutParameterSets)
{
    ParsedMovie avc = OpenEntry("vide", visualEntry("avc3", 64, 48, {box("avcC", {1, 0x42, 0, 0x1E, 0xFF, 0xE0, 0x00})}));
    ASSERT_EQ(avc.hr, S_OK) << avc.error;
    EXPECT_EQ(avc.track()->dwAvc, 1u);
    EXPECT_EQ(avc.track()->dwObjectType, 69u);
    EXPECT_EQ(avc.track()->dwAvcNalLengthSize, 4u);
    EXPECT_EQ(avc.track()->dwWidth, 64u);
    Bytes hvcC = zeros(23);
    hvcC[0] = 1;
    hvcC[21] = 3; // 4-byte lengths; no arrays
    ParsedMovie hevc = OpenEntry("vide", visualEntry("hev1", 64, 48, {box("hvcC", hvcC)}));
    ASSERT_EQ(hevc.hr, S_OK) << hevc.error;
    EXPECT_EQ(hevc.track()->dwHevc, 1u);
    EXPECT_EQ(hevc.track()->dwObjectType, 71u);
    EXPECT_EQ(hevc.track()->dwHevcNalLengthSize, 4u);
}
