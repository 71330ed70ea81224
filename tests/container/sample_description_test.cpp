// Sample descriptions: which first sample entry decides the stream kind, the
// configuration boxes captured (esds, avcC, hvcC, damr, d263, PCM entries), the
// timed text check, the PCM step, their failures, and the name tables.
#include "container/Mpeg4Names.h"
#include "container/Mpeg4SampleEntries.h"
#include "container/Mpeg4Track.h"
#include "tests/support/BoxWriter.h"
#include "tests/support/ParsedMovie.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

using namespace boxes;

namespace {

MovieSpec OneTrack(const std::string& handler, const Bytes& entry, std::vector<Bytes> extraEntries = {})
{
    TrackSpec t;
    t.handler = handler;
    t.width = 320;
    t.height = 240;
    t.sampleEntry = entry;
    t.extraEntries = std::move(extraEntries);
    t.samples = {Bytes(4, 0), Bytes(4, 0)};
    MovieSpec m;
    m.tracks = {t};
    return m;
}

ParsedMovie OpenEntry(const std::string& handler, const Bytes& entry, std::vector<Bytes> extraEntries = {})
{
    return ParseMovie(buildMovie(OneTrack(handler, entry, std::move(extraEntries))));
}

Bytes Content(const BYTE* p, DWORD n)
{
    return Bytes(p, p + n);
}

// esds content of a 44.1 kHz stereo AAC LC track.
const Bytes kEsdsContent = {0, 0, 0, 0, 0x03, 0x19, 0x00, 0x01, 0x00, 0x04, 0x11, 0x40, 0x15, 0x00, 0x18,
                            0x00, 0x00, 0x01, 0xF4, 0x00, 0x00, 0x01, 0xF4, 0x00, 0x05, 0x02, 0x12, 0x10,
                            0x06, 0x01, 0x02};

} // namespace

TEST(SampleDescription, EsdsIsFoundWhereOlderToolsPutIt)
{
    const Bytes esds = box("esds", kEsdsContent);
    struct Case
    {
        const char* name;
        Bytes entry;
    };
    const Case cases[] = {
        {"esds_first", audioEntry("mp4a", 0, {esds})},
        {"inside_wave", audioEntry("mp4a", 0, {box("wave", {box("frma", text("mp4a")), esds})})},
        {"chan_then_wave", audioEntry("mp4a", 0, {box("chan", zeros(16)),
                                                   box("wave", {box("frma", text("mp4a")),
                                                                box("mp4a", zeros(4)), esds})})},
        {"version_1_entry", audioEntry("mp4a", 1, {esds})},
    };
    for (const Case& c : cases) {
        ParsedMovie o = OpenEntry("soun", c.entry);
        ASSERT_EQ(o.hr, S_OK) << c.name << ": " << o.error;
        const TrackData* t = o.track();
        EXPECT_EQ(t->dwEsdsSize, esds.size()) << c.name;
        EXPECT_EQ(Content(t->lpEsds, t->dwEsdsSize - 8), kEsdsContent) << c.name;
        EXPECT_EQ(t->dwObjectType, 0x40u) << c.name; // the ES descriptor step ran
        EXPECT_EQ(t->dwAudioObjectType, 2u) << c.name;
    }
}

TEST(SampleDescription, VisualEntriesOverrideTheTrackSize)
{
    const Bytes sps = avcSps(120, 68);
    const Bytes config = avcC({sps}, {avcPps()});
    ParsedMovie avc = OpenEntry("vide", visualEntry("avc1", 1920, 1080, {config}));
    ASSERT_EQ(avc.hr, S_OK) << avc.error;
    const TrackData* t = avc.track();
    EXPECT_EQ(t->dwAvc, 1u);
    EXPECT_EQ(t->dwWidth, 1920u);
    EXPECT_EQ(t->dwHeight, 1080u);
    EXPECT_EQ(t->dwAvcCSize, config.size() - 8);
    EXPECT_EQ(Content(t->lpAvcC, t->dwAvcCSize), Bytes(config.begin() + 8, config.end()));
    EXPECT_EQ(t->dwObjectType, 69u);
    EXPECT_EQ(t->dwAvcNalLengthSize, 4u);

    ParsedMovie hevc = OpenEntry("vide", visualEntry("hvc1", 1280, 720, {hvcC(2)}));
    ASSERT_EQ(hevc.hr, S_OK) << hevc.error;
    EXPECT_EQ(hevc.track()->dwHevc, 1u);
    EXPECT_EQ(hevc.track()->dwWidth, 1280u);
    EXPECT_EQ(hevc.track()->dwHvcCSize, 23u);
    EXPECT_EQ(hevc.track()->dwHevcNalLengthSize, 2u);

    const Bytes d263 = box("d263", {text("    "), be8(0), be8(10), be8(0)});
    ParsedMovie h263 = OpenEntry("vide", visualEntry("s263", 176, 144, {d263}));
    ASSERT_EQ(h263.hr, S_OK) << h263.error;
    EXPECT_EQ(h263.track()->bH263, 1);
    EXPECT_EQ(h263.track()->dwWidth, 176u);
    EXPECT_EQ(h263.track()->dwHeight, 144u);
    EXPECT_EQ(h263.track()->dwD263Size, 15u);
    EXPECT_EQ(h263.track()->bH263Level, 10);

    // An entry the parser does not know leaves the tkhd size and still gets its tables.
    ParsedMovie jpeg = OpenEntry("vide", visualEntry("jpeg", 64, 64));
    ASSERT_EQ(jpeg.hr, S_OK) << jpeg.error;
    EXPECT_EQ(jpeg.track()->dwWidth, 320u);
    EXPECT_EQ(jpeg.track()->dwSampleCount, 2u);
    EXPECT_EQ(jpeg.track()->dwAvc | jpeg.track()->dwHevc | jpeg.track()->dwPcm, 0u);
}

// The codec is decided once, by the first entry's row or, for an entry with an esds,
// by its object type; the flags are its views, exactly one set for the codecs that
// have one, and what the track's samples go through follows from the codec.
TEST(SampleDescription, EachEntryDecidesOneCodec)
{
    auto esds = [](BYTE objectType, BYTE streamType) {
        Bytes c = kEsdsContent;
        c[11] = objectType;
        c[12] = (BYTE)(streamType << 2 | 1);
        return box("esds", c);
    };
    const Bytes avc = avcC({avcSps(120, 68)}, {avcPps()});
    const Bytes damr = box("damr", {text("    "), be8(0), be16(0x81FF), be8(0), be8(1)});
    const Bytes d263 = box("d263", {text("    "), be8(0), be8(10), be8(0)});
    const Bytes ftab = box("ftab", {be16(1), be16(1), be8(5), text("Serif")});
    struct Case
    {
        const char* name;
        const char* handler;
        Bytes entry;
        Mpeg4CodecId codec;
        Mpeg4Delivery delivery;
        bool configured;
    };
    const Case cases[] = {
        {"avc1", "vide", visualEntry("avc1", 64, 64, {avc}), MPEG4_CODEC_H264, MPEG4_DELIVER_AVC_START_CODES, true},
        {"avc3", "vide", visualEntry("avc3", 64, 64, {avc}), MPEG4_CODEC_H264, MPEG4_DELIVER_AVC_START_CODES, true},
        {"hvc1", "vide", visualEntry("hvc1", 64, 64, {hvcC(4)}), MPEG4_CODEC_HEVC, MPEG4_DELIVER_HEVC_START_CODES, true},
        {"hev1", "vide", visualEntry("hev1", 64, 64, {hvcC(4)}), MPEG4_CODEC_HEVC, MPEG4_DELIVER_HEVC_START_CODES, true},
        {"s263", "vide", visualEntry("s263", 64, 64, {d263}), MPEG4_CODEC_H263, MPEG4_DELIVER_AS_IS, true},
        {"mp4v", "vide", visualEntry("mp4v", 64, 64, {esds(0x20, 4)}), MPEG4_CODEC_MPEG4_VISUAL, MPEG4_DELIVER_AS_IS, true},
        {"mp4a AAC", "soun", audioEntry("mp4a", 0, {esds(0x40, 5)}), MPEG4_CODEC_AAC, MPEG4_DELIVER_AS_IS, true},
        {"mp4a MPEG-1 audio", "soun", audioEntry("mp4a", 0, {esds(0x6B, 5)}), MPEG4_CODEC_MPEG_AUDIO, MPEG4_DELIVER_AS_IS, true},
        {"mp4a MPEG-2 AAC", "soun", audioEntry("mp4a", 0, {esds(0x67, 5)}), MPEG4_CODEC_MPEG2_AAC, MPEG4_DELIVER_AS_IS, true},
        // An object type that only an entry's own step writes stands for no codec in an esds.
        {"mp4a claiming the AC-3 value", "soun", audioEntry("mp4a", 0, {esds(72, 5)}), MPEG4_CODEC_NONE, MPEG4_DELIVER_AS_IS, false},
        {"mp4a claiming the AVC value", "soun", audioEntry("mp4a", 0, {esds(69, 5)}), MPEG4_CODEC_NONE, MPEG4_DELIVER_AS_IS, false},
        {"samr", "soun", audioEntry("samr", 0, {damr}), MPEG4_CODEC_AMR, MPEG4_DELIVER_AS_IS, true},
        {"samr with a short damr", "soun", audioEntry("samr", 0, {box("damr", zeros(4))}), MPEG4_CODEC_AMR, MPEG4_DELIVER_AS_IS, false},
        {"twos", "soun", audioEntry("twos", 0, {}, 2, 16, 44100), MPEG4_CODEC_PCM, MPEG4_DELIVER_PCM_FRAMES, true},
        {"in24", "soun", audioEntry("in24", 0, {}, 2, 24, 48000), MPEG4_CODEC_PCM, MPEG4_DELIVER_PCM_FRAMES, true},
        {"ac-3", "soun", audioEntry("ac-3", 0, {box("dac3", {be8(0x10), be8(0x14), be8(0)})}), MPEG4_CODEC_AC3, MPEG4_DELIVER_AS_IS, true},
        {"tx3g", "text", textEntry({ftab}), MPEG4_CODEC_TEXT, MPEG4_DELIVER_AS_IS, true},
        {"alaw", "soun", audioEntry("alaw", 0, {}, 2, 16, 8000), MPEG4_CODEC_ALAW, MPEG4_DELIVER_PCM_FRAMES, true},
        {"ulaw", "soun", audioEntry("ulaw", 0, {}, 1, 16, 8000), MPEG4_CODEC_MULAW, MPEG4_DELIVER_PCM_FRAMES, true},
        {".mp3", "soun", audioEntry(".mp3", 1, {}, 2, 16, 44100), MPEG4_CODEC_MPEG_AUDIO, MPEG4_DELIVER_AS_IS, true},
        {"jpeg", "vide", visualEntry("jpeg", 64, 64), MPEG4_CODEC_MJPEG, MPEG4_DELIVER_AS_IS, true},
        {"mjpa", "vide", visualEntry("mjpa", 64, 64), MPEG4_CODEC_MJPEG, MPEG4_DELIVER_AS_IS, true},
        {"mp4v JPEG", "vide", visualEntry("mp4v", 64, 64, {esds(0x6C, 4)}), MPEG4_CODEC_MJPEG, MPEG4_DELIVER_AS_IS, true},
        // JPEG's object type stands for pictures in a visual entry only.
        {"mp4a claiming JPEG", "soun", audioEntry("mp4a", 0, {esds(0x6C, 5)}), MPEG4_CODEC_NONE, MPEG4_DELIVER_AS_IS, false},
        {"an entry no row knows", "vide", visualEntry("cvid", 64, 64), MPEG4_CODEC_NONE, MPEG4_DELIVER_AS_IS, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ParsedMovie o = OpenEntry(c.handler, c.entry);
        ASSERT_EQ(o.hr, S_OK) << o.error;
        const TrackData* t = o.track();
        EXPECT_EQ(t->dwCodecId, c.codec);
        EXPECT_EQ(Mpeg4TrackDelivery(t), c.delivery);
        EXPECT_EQ(Mpeg4CodecConfigured(t), c.configured);
        EXPECT_EQ(t->dwAvc, c.codec == MPEG4_CODEC_H264 ? 1u : 0u);
        EXPECT_EQ(t->dwHevc, c.codec == MPEG4_CODEC_HEVC ? 1u : 0u);
        EXPECT_EQ(t->bH263, c.codec == MPEG4_CODEC_H263 ? 1 : 0);
        EXPECT_EQ(t->bAmr, c.codec == MPEG4_CODEC_AMR ? 1 : 0);
        EXPECT_EQ(t->dwPcm, c.codec == MPEG4_CODEC_PCM ? 1u : 0u);
        EXPECT_EQ(t->bText, c.codec == MPEG4_CODEC_TEXT ? 1 : 0);
    }
}

TEST(SampleDescription, UnparsableAvcConfigurationKeepsTheTrack)
{
    // The sequence parameter set claims more bytes than the record holds.
    Bytes broken = box("avcC", {be8(1), be8(66), be8(0xC0), be8(30), be8(0xFF), be8(0xE1), be16(200), zeros(4)});
    MemoryByteSource source(buildMovie(OneTrack("vide", visualEntry("avc1", 64, 64, {broken}))));
    CMpeg4Track movie;
    Mpeg4Status error;
    ASSERT_EQ(movie.ParseFile(&source, &error), S_OK);
    // Read up to the track records only: the fragment step that follows in the open
    // writes its own text.
    EXPECT_EQ(movie.ParseMoov(&error), S_OK);
    EXPECT_STREQ(error, "failed to Parse avcC data");
    EXPECT_EQ(movie.GetTrack(0)->dwAvc, 1u);
    EXPECT_EQ(movie.GetTrack(0)->dwSampleCount, 2u);
}

TEST(SampleDescription, AmrAndPcmEntries)
{
    const Bytes damr = box("damr", {text("    "), be8(0), be16(0x81FF), be8(0), be8(1)});
    // A second entry of another kind is not looked at.
    ParsedMovie amr = OpenEntry("soun", audioEntry("samr", 0, {damr}), {audioEntry("mp4a", 0, {box("esds", kEsdsContent)})});
    ASSERT_EQ(amr.hr, S_OK) << amr.error;
    EXPECT_EQ(amr.track()->bAmr, 1);
    EXPECT_EQ(amr.track()->dwDamrSize, 17u);
    EXPECT_EQ(amr.track()->lpEsds, nullptr);
    EXPECT_EQ(amr.track()->wAmrModeSet, 0x81FF);
    EXPECT_EQ(amr.track()->dwObjectType, 66u);

    for (const char* type : {"twos", "sowt"}) {
        const Bytes entry = audioEntry(type, 0, {}, 2, 16, 44100);
        ParsedMovie pcm = OpenEntry("soun", entry);
        ASSERT_EQ(pcm.hr, S_OK) << pcm.error;
        const TrackData* t = pcm.track();
        EXPECT_EQ(t->dwPcm, 1u) << type;
        EXPECT_EQ(t->dwPcmLittleEndian, std::string(type) == "sowt" ? 1u : 0u) << type;
        EXPECT_EQ(t->dwPcmEntrySize, entry.size() - 8) << type;
        EXPECT_EQ(Content(t->lpPcmEntry, t->dwPcmEntrySize), Bytes(entry.begin() + 8, entry.end())) << type;
        EXPECT_EQ(t->dwObjectType, 70u) << type; // the PCM step
        EXPECT_EQ(t->lpCodecFormat, nullptr) << type;
    }
}

TEST(SampleDescription, PcmStepNeedsTheEntry)
{
    TrackData t{};
    t.dwPcm = 1;
    t.dwObjectType = 5;
    EXPECT_EQ(SetPcmConfig(&t), 0);
    EXPECT_EQ(t.dwObjectType, 5u);
}

TEST(SampleDescription, TimedTextReadsEveryEntryWithItsFontTable)
{
    const Bytes ftab = box("ftab", {be16(1), be16(1), be8(5), text("Serif")});
    ParsedMovie good = OpenEntry("text", textEntry({ftab}), {textEntry({ftab})});
    ASSERT_EQ(good.hr, S_OK) << good.error;
    EXPECT_EQ(good.track()->bText, 1);
    EXPECT_EQ(good.track()->dwObjectType, 67u);

    ParsedMovie bad = OpenEntry("text", textEntry({ftab}), {textEntry({})});
    EXPECT_EQ(bad.hr, E_FAIL);
    EXPECT_EQ(bad.error, "failed get ftab atom data");
}

TEST(SampleDescription, Failures)
{
    const Bytes esds = box("esds", kEsdsContent);
    struct Case
    {
        const char* name;
        std::string handler;
        Bytes entry;
        const char* error;
    };
    const Case cases[] = {
        {"mp4a_without_children", "soun", audioEntry("mp4a"), "could not find esds atom"},
        {"chan_without_wave", "soun", audioEntry("mp4a", 0, {box("chan", zeros(16))}), "could not find esds atom"},
        {"wave_without_esds", "soun", audioEntry("mp4a", 0, {box("wave", box("frma", text("mp4a")))}),
         "could not find esds atom"},
        {"esds_past_end_of_file", "soun", audioEntry("mp4a", 0, {cat({be32(100000), text("esds"), zeros(8)})}),
         "failed to read esds data"},
        {"avc1_without_avcC", "vide", visualEntry("avc1", 16, 16, {box("free")}), "could not find avcC atom"},
        {"avc1_short", "vide", box("avc1", zeros(60)), "failed get avc1 atom data"},
        {"hvc1_without_hvcC", "vide", visualEntry("hvc1", 16, 16, {box("free")}), "could not find hvcC atom"},
        {"samr_without_damr", "soun", audioEntry("samr"), "could not find damr atom"},
        {"s263_without_d263", "vide", visualEntry("s263", 16, 16), "could not find d263 atom"},
        {"s263_short", "vide", box("s263", zeros(20)), "failed to read s263 data"},
        {"twos_short", "soun", box("twos", zeros(20)), "failed get twos atom data"},
        {"sowt_short", "soun", box("sowt", zeros(20)), "failed get sowt atom data"},
    };
    for (const Case& c : cases) {
        ParsedMovie o = OpenEntry(c.handler, c.entry);
        EXPECT_EQ(o.hr, E_FAIL) << c.name;
        EXPECT_EQ(o.error, c.error) << c.name;
    }
    // No stsd entry at all: nothing is recorded and the tables are read.
    ParsedMovie empty = ParseMovie(replaceBox(buildMovie(OneTrack("soun", esds)), "moov/trak/mdia/minf/stbl/stsd", stsd({})));
    ASSERT_EQ(empty.hr, S_OK) << empty.error;
    EXPECT_EQ(empty.track()->dwSampleCount, 2u);
    ParsedMovie noStsd = ParseMovie(removeBox(buildMovie(OneTrack("soun", esds)), "moov/trak/mdia/minf/stbl/stsd"));
    EXPECT_EQ(noStsd.error, "could not find stsd atom");
}

TEST(SampleDescription, NameTables)
{
    EXPECT_STREQ(GetAudioObjectTypeName(2), "AAC LC");
    EXPECT_STREQ(GetAudioObjectTypeName(16), "Algorithmic synthesis and Audio FX");
    EXPECT_STREQ(GetAudioObjectTypeName(18), "Unknown");
    EXPECT_STREQ(GetAudioObjectTypeName(31), "Unknown");
    EXPECT_STREQ(GetAudioObjectTypeName(40), "Unknown");
    struct Case
    {
        BYTE value;
        const char* objectType;
        const char* streamType;
    };
    const Case cases[] = {
        {0x00, "Forbidden", "Forbidden"},
        {0x05, "ISO reserved 01_1F", "Audio Stream"},
        {0x0C, "ISO reserved 01_1F", "MPEG-J Stream"},
        {0x10, "ISO reserved 01_1F", "Hint track"},
        {0x1F, "ISO reserved 01_1F", "0x11 ~ 0x1F ISO reserved"},
        {0x20, "MPEG-4 Visual", "0x20 ~ 0x3F User Private"},
        {0x21, "ISO reserved 21_3F", "0x20 ~ 0x3F User Private"},
        {0x40, "MPEG-4 Audio", "> 0x40 Undefine"},
        {0x45, "ISO reserved 41_5F", "> 0x40 Undefine"},
        {0x6B, "MPEG-1 Audio", "> 0x40 Undefine"},
        {0x6D, "ISO reserved 6D_BF", "> 0x40 Undefine"},
        {0xC0, "User private", "> 0x40 Undefine"},
        {0xFE, "User private", "> 0x40 Undefine"},
        {0xFF, "No profile specified", "> 0x40 Undefine"},
    };
    for (const Case& c : cases) {
        EXPECT_STREQ(GetObjectTypeName(c.value), c.objectType) << (int)c.value;
        EXPECT_STREQ(GetStreamTypeName(c.value), c.streamType) << (int)c.value;
    }
}
