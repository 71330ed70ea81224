// The codec table: which row a track record belongs to, whether it may get the
// row's pin, and the words for a track without one; and the shape every row keeps.
#include "description/Mpeg4Codecs.h"

#include "container/config/Mpeg4Config.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <cwchar>
#include <string>

namespace {

BYTE kEsds[32] = {};

TrackData Record(const char* handler, DWORD streamType, DWORD objectType, const char* entry = nullptr)
{
    TrackData t{};
    t.dwHandlerType = Mpeg4FourCC(handler[0], handler[1], handler[2], handler[3]);
    t.dwStreamType = streamType;
    t.dwObjectType = objectType;
    if (entry)
        t.dwSampleEntry = Mpeg4FourCC(entry[0], entry[1], entry[2], entry[3]);
    // The codec as the open decides it: the entry's row, or an esds's object type.
    if (const Mpeg4SampleEntryRow* row = Mpeg4FindSampleEntry(t.dwSampleEntry))
        Mpeg4SetCodec(&t, row->dwCodecId ? row->dwCodecId : Mpeg4CodecOfObjectType(objectType));
    return t;
}

TrackData Aac(DWORD audioObjectType)
{
    TrackData t = Record("soun", 5, MPEG4_OBJECT_AUDIO, "mp4a");
    t.dwAudioObjectType = audioObjectType;
    t.lpEsds = kEsds;
    t.dwEsdsSize = sizeof kEsds + 8;
    return t;
}

std::string Reason(const TrackData& t)
{
    char text[MPEG4_REASON_SIZE];
    Mpeg4RefusalReason(&t, text, sizeof text);
    return text;
}

} // namespace

TEST(CodecTable, RowsPinsAndReasons)
{
    TrackData noEsds = Aac(2);
    noEsds.lpEsds = nullptr;
    noEsds.dwEsdsSize = 0;
    TrackData amr = Record("soun", 5, MPEG4_OBJECT_AMR, "samr");
    amr.dwAudioObjectType = 3;
    TrackData pcm = Record("soun", 5, 70, "sowt");
    TrackData jpegEsds = Record("vide", 4, 0x6C, "mp4v");
    Mpeg4SetCodec(&jpegEsds, Mpeg4CodecOfObjectType(0x6C, jpegEsds.dwSampleEntry));
    TrackData mjpb = Record("vide", 4, 0, "mjpb");
    snprintf(mjpb.szConfigError, sizeof mjpb.szConfigError, "mjpb refused");
    struct Case {
        const char* what;
        TrackData record;
        const char* codec;    // null: no row
        const wchar_t* pin;   // null: no pin for this track
        std::string reason;   // when the track gets no pin (or its builder refuses)
    } cases[] = {
        {"H.264", Record("vide", 4, MPEG4_OBJECT_AVC, "avc1"), "h264", L"H.264 Video Output",
         "the splitter built no media type for it"},
        {"an avcC the configuration step did not take", Record("vide", 4, 0, "avc1"), "h264", nullptr,
         "sample entry 'avc1' without a configuration that can be read"},
        {"H.265", Record("vide", 4, MPEG4_OBJECT_HEVC, "hvc1"), "hevc", L"H.265 Video Output",
         "the splitter built no media type for it"},
        {"H.263 before MPEG-4 Visual", Record("vide", 4, MPEG4_OBJECT_VISUAL, "s263"), "h263",
         L"H.263 Video Output", "the splitter built no media type for it"},
        {"MPEG-4 Visual", Record("vide", 4, MPEG4_OBJECT_VISUAL, "mp4v"), "mpeg4v", L"MPEG-4 Video Output",
         "the splitter built no media type for it"},
        {"MPEG-4 Visual on a sound track", Record("soun", 5, MPEG4_OBJECT_VISUAL, "mp4v"), "mpeg4v", nullptr,
         "unsupported sample entry 'mp4v' (object type 0x20)"},
        {"AAC of object type 7", Aac(7), "aac", L"MPEG-4 Audio Output", "unsupported audio object type 7"},
        {"AAC without esds", noEsds, "aac", L"MPEG-4 Audio Output", "no esds configuration"},
        {"MPEG-2 AAC", Record("soun", 5, 0x66, "mp4a"), "aac", nullptr,
         "unsupported sample entry 'mp4a' (object type 0x66)"},
        {"MPEG-1 audio", Record("soun", 5, 0x6B, "mp4a"), "mp3", L"MPEG-1,2 Audio Output",
         "the splitter built no media type for it"},
        {"AMR of another object", amr, "amr", L"3GP AMR Output", "no AMR configuration"},
        {"PCM without its entry", pcm, "pcm", L"PCM Audio Output", "empty PCM sample entry"},
        {"G.711 A-law without its entry", Record("soun", 5, 70, "alaw"), "alaw", L"G.711 A-law Audio Output",
         "empty PCM sample entry"},
        {"mu-law before the PCM step", Record("soun", 5, 0, "ulaw"), "ulaw", nullptr, "empty PCM sample entry"},
        {"MP3 in a QuickTime movie", Record("soun", 5, 0x69, ".mp3"), "mp3", L"MPEG-1,2 Audio Output",
         "the splitter built no media type for it"},
        {"JPEG in mp4v", jpegEsds, "mjpeg", L"Motion JPEG Video Output",
         "the splitter built no media type for it"},
        {"QuickTime Motion JPEG", Record("vide", 4, 0, "mjpa"), "mjpeg", L"Motion JPEG Video Output",
         "the splitter built no media type for it"},
        {"Motion JPEG format B", mjpb, "mjpeg", L"Motion JPEG Video Output", "mjpb refused"},
        {"an object type nobody knows", Record("soun", 5, 0x6C, "mp4a"), nullptr, nullptr,
         "unsupported sample entry 'mp4a' (object type 0x6C)"},
        // An esds may claim the object type that the AC-3 step sets for its own entry.
        {"an esds claiming the AC-3 marker", Record("soun", 5, 72, "mp4a"), nullptr, nullptr,
         "unsupported sample entry 'mp4a' (object type 0x48)"},
        {"timed text", Record("text", 65, 67, "tx3g"), "text", nullptr, "text tracks get no pin"},
        {"a text entry on a video track", Record("vide", 4, 0, "tx3g"), "text", nullptr,
         "unsupported sample entry 'tx3g'"},
        {"a hint track", Record("hint", 16, 0), nullptr, nullptr, "hint tracks get no pin"},
        {"a systems track", Record("odsm", 1, 0), nullptr, nullptr, "system tracks get no pin"},
        {"an unknown handler", Record("ab\x01" "d", 0, 0), nullptr, nullptr, "handler 'ab.d' gets no pin"},
    };
    for (const auto& c : cases) {
        BOOL confirmed = FALSE;
        const Mpeg4Codec* row = Mpeg4FindCodec(&c.record, &confirmed);
        ASSERT_EQ(row != nullptr, c.codec != nullptr) << c.what;
        if (row) {
            EXPECT_STREQ(row->pName, c.codec) << c.what;
        }
        bool pin = row && confirmed && row->pfnBuild && row->dwPinKind == Mpeg4TrackStreamKind(&c.record);
        EXPECT_EQ(pin, c.pin != nullptr) << c.what;
        if (pin) {
            EXPECT_EQ(std::wstring(row->pPinName), std::wstring(c.pin)) << c.what;
        }
        EXPECT_EQ(Reason(c.record), c.reason) << c.what;
    }
}

// What every row must keep so that the splitter's report and mp4split can carry it.
TEST(CodecTable, EveryRowFitsTheReport)
{
    for (size_t i = 0; i < g_dwMpeg4CodecCount; i++) {
        const Mpeg4Codec& c = g_Mpeg4Codecs[i];
        ASSERT_NE(c.pName, nullptr) << i;
        EXPECT_LT(strlen(c.pName), 16u) << c.pName;
        EXPECT_LT(strlen(c.pExtension), 8u) << c.pName;
        EXPECT_LT(strlen(c.pWriter), 8u) << c.pName;
        // One row per codec of the sample-entry registry.
        EXPECT_NE(c.dwCodecId, MPEG4_CODEC_NONE) << c.pName;
        for (size_t j = 0; j < i; j++)
            EXPECT_NE(g_Mpeg4Codecs[j].dwCodecId, c.dwCodecId) << c.pName;
        // A row that gives pins names them and builds their types, for the kind of
        // track the registry says the codec is.
        if (c.dwPinKind != MPEG4_STREAM_NONE) {
            EXPECT_EQ(c.dwPinKind, Mpeg4FindCodecTraits(c.dwCodecId)->dwKind) << c.pName;
            ASSERT_NE(c.pPinName, nullptr) << c.pName;
            EXPECT_NE(c.pfnBuild, nullptr) << c.pName;
            EXPECT_LT(wcslen(c.pPinName), size_t(MPEG4_PIN_NAME_SIZE)) << c.pName;
        }
    }
    // Every codec the registry decides has its row.
    for (DWORD id = MPEG4_CODEC_NONE + 1; id < MPEG4_CODEC_COUNT; id++) {
        bool found = false;
        for (size_t i = 0; i < g_dwMpeg4CodecCount; i++)
            found = found || g_Mpeg4Codecs[i].dwCodecId == (Mpeg4CodecId)id;
        EXPECT_TRUE(found) << id;
    }
    EXPECT_EQ(Mpeg4FindCodecByName("pcm")->pExtension, std::string("wav"));
    EXPECT_EQ(Mpeg4FindCodecByName("vorbis"), nullptr);
}
