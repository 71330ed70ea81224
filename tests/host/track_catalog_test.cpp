// Track descriptions from track records, the splitter's report and output pins:
// which track each pin belongs to (pins come in track order, one per track the
// report says got one), the reasons for the tracks without one, and the JSON form.
#include "container/Mpeg4Track.h"
#include "filter/IMpeg4Splitter.h"
#include "host/TrackCatalog.h"

#include <cstdio>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

using namespace host;

namespace {

uint8_t kAacLc44100[] = {0, 0, 0, 0, 0x03, 0x19, 0x00, 0x01, 0x00, 0x04, 0x11, 0x40, 0x15, 0x00, 0x18, 0x00,
                         0x00, 0x01, 0xF4, 0x00, 0x00, 0x01, 0xF4, 0x00, 0x05, 0x02, 0x12, 0x10, 0x06, 0x01, 0x02};

// The same with AudioSpecificConfig 11 90: 48000 Hz stereo.
uint8_t kAacLc48000[] = {0, 0, 0, 0, 0x03, 0x19, 0x00, 0x01, 0x00, 0x04, 0x11, 0x40, 0x15, 0x00, 0x18, 0x00,
                         0x00, 0x01, 0xF4, 0x00, 0x00, 0x01, 0xF4, 0x00, 0x05, 0x02, 0x11, 0x90, 0x06, 0x01, 0x02};

TrackData Video(DWORD width, DWORD height)
{
    TrackData t{};
    t.dwHandlerType = 'v' | 'i' << 8 | 'd' << 16 | 'e' << 24;
    t.dwStreamType = 4;
    t.dwObjectType = 69;
    t.dwAvc = 1;
    t.dwWidth = width;
    t.dwHeight = height;
    t.dwTimeScale = 1000;
    t.dwDuration = 2000;
    t.dwSampleCount = 50;
    return t;
}

TrackData Aac(DWORD audioObjectType, DWORD timeScale)
{
    TrackData t{};
    t.dwHandlerType = 's' | 'o' << 8 | 'u' << 16 | 'n' << 24;
    t.dwStreamType = 5;
    t.dwObjectType = 64;
    t.dwAudioObjectType = audioObjectType;
    t.lpEsds = timeScale == 48000 ? kAacLc48000 : kAacLc44100;
    t.dwEsdsSize = sizeof kAacLc44100 + 8;
    t.dwTimeScale = timeScale;
    t.dwDuration = timeScale;
    t.dwSampleCount = 10;
    return t;
}

TrackData Text()
{
    TrackData t{};
    t.dwHandlerType = 't' | 'e' << 8 | 'x' << 16 | 't' << 24;
    t.dwStreamType = 65;
    t.dwObjectType = 67;
    t.bText = 1;
    return t;
}

OutputPin Pin(const std::string& name, DWORD rate = 0, LONG width = 0, LONG height = 0)
{
    OutputPin p;
    p.name = name;
    MediaTypeInfo type;
    if (rate) {
        type.majortype = MEDIATYPE_Audio;
        type.formattype = FORMAT_WaveFormatEx;
        type.format.resize(18);
        type.format[2] = 2; // channels
        for (int i = 0; i < 4; i++)
            type.format[4 + i] = uint8_t(rate >> (8 * i));
    } else {
        type.majortype = MEDIATYPE_Video;
        type.formattype = FORMAT_VideoInfo2;
        type.format.resize(112);
        for (int i = 0; i < 4; i++) {
            type.format[76 + i] = uint8_t(uint32_t(width) >> (8 * i));
            type.format[80 + i] = uint8_t(uint32_t(height) >> (8 * i));
        }
    }
    p.types.push_back(type);
    return p;
}

Mpeg4TrackReport Report(const char* codec, const char* kind, bool pin, const char* reason = "",
                        const char* writer = "es")
{
    Mpeg4TrackReport r{};
    snprintf(r.szCodec, sizeof r.szCodec, "%s", codec);
    snprintf(r.szKind, sizeof r.szKind, "%s", kind);
    snprintf(r.szWriter, sizeof r.szWriter, "%s", writer);
    snprintf(r.szExtension, sizeof r.szExtension, "%s", codec);
    snprintf(r.szReason, sizeof r.szReason, "%s", reason);
    r.bPin = pin;
    return r;
}

// Reports that give the tracks whose expected pin is not -1 a pin.
std::vector<int> PinsOf(std::vector<TrackData> records, const std::vector<OutputPin>& pins,
                        const std::vector<int>& expected)
{
    TrackData* array = records.data();
    TrackListInfo info{DWORD(records.size()), &array};
    std::vector<Mpeg4TrackReport> reports;
    for (int pin : expected)
        reports.push_back(Report("h264", "video", pin >= 0, pin >= 0 ? "" : "refused"));
    std::vector<int> out;
    for (const auto& t : DescribeTracks(info, pins, reports))
        out.push_back(t.pin);
    return out;
}

} // namespace

TEST(TrackCatalog, PinsFindTheirTracks)
{
    const std::string h264 = "H.264 Video Output", aac = "MPEG-4 Audio Output";
    struct Case {
        const char* what;
        std::vector<TrackData> records;
        std::vector<OutputPin> pins;
        std::vector<int> expected;
    } cases[] = {
        {"video, text, audio", {Video(320, 240), Text(), Aac(2, 44100)}, {Pin(h264, 0, 320, 240), Pin(aac, 44100)}, {0, -1, 1}},
        {"a refused AAC type before a good one", {Aac(8, 44100), Aac(2, 44100)}, {Pin(aac, 44100)}, {-1, 0}},
        {"two AAC tracks, the first without types", {Aac(2, 48000), Aac(2, 44100)}, {Pin(aac, 44100)}, {-1, 0}},
        {"two AAC tracks, both with types", {Aac(2, 44100), Aac(2, 44100)}, {Pin(aac, 44100), Pin(aac, 44100)}, {0, 1}},
        {"two videos, the second with types", {Video(64, 48), Video(320, 240)}, {Pin(h264, 0, 320, 240)}, {-1, 0}},
        {"no pins at all", {Video(64, 48), Aac(2, 44100)}, {}, {-1, -1}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(PinsOf(c.records, c.pins, c.expected), c.expected) << c.what;
}

// A report that claims more pins than the splitter has leaves the rest without one,
// and a movie without reports (another splitter) pairs nothing.
TEST(TrackCatalog, PinsBeyondTheReportStayUnpaired)
{
    std::vector<TrackData> records = {Aac(2, 44100), Aac(2, 44100)};
    TrackData* array = records.data();
    TrackListInfo info{DWORD(records.size()), &array};
    auto tracks = DescribeTracks(info, {Pin("MPEG-4 Audio Output", 44100)},
                                 {Report("aac", "audio", true), Report("aac", "audio", true)});
    EXPECT_EQ(tracks[0].pin, 0);
    EXPECT_EQ(tracks[1].pin, -1);
    EXPECT_EQ(tracks[1].reason, "no pin");
    tracks = DescribeTracks(info, {Pin("MPEG-4 Audio Output", 44100)}, {});
    EXPECT_EQ(tracks[0].pin, -1);
    EXPECT_EQ(tracks[0].codecName, "unknown");
}

TEST(TrackCatalog, ReasonsAndJson)
{
    TrackData odd = Aac(2, 44100);
    odd.dwObjectType = 0x66; // MPEG-2 AAC Main: no media types
    TrackData noEsds = Aac(2, 44100);
    noEsds.lpEsds = nullptr;
    noEsds.dwEsdsSize = 0;
    std::vector<TrackData> records = {Video(320, 240), Text(), odd, Aac(7, 44100), noEsds};
    TrackData* array = records.data();
    TrackListInfo info{DWORD(records.size()), &array};
    std::vector<Mpeg4TrackReport> reports = {
        Report("h264", "video", true),
        Report("text", "text", false, "text tracks get no pin"),
        Report("aac", "audio", false, "unsupported object type 0x66", "adts"),
        Report("aac", "audio", false, "unsupported audio object type 7", "adts"),
        Report("aac", "audio", false, "no esds configuration", "adts"),
    };
    reports[3].bAudioConfig = TRUE;
    reports[3].dwAudioObjectType = reports[3].dwCoreObjectType = 7;
    reports[3].dwSamplingIndex = 4;
    reports[3].dwSamplingRate = 44100;
    reports[3].dwChannelConfig = 2;
    auto tracks = DescribeTracks(info, {Pin("H.264 Video Output", 0, 320, 240)}, reports);
    ASSERT_EQ(tracks.size(), 5u);
    EXPECT_EQ(tracks[1].reason, "text tracks get no pin");
    EXPECT_EQ(tracks[2].reason, "unsupported object type 0x66");
    EXPECT_EQ(tracks[3].reason, "unsupported audio object type 7");
    EXPECT_EQ(tracks[4].reason, "no esds configuration");
    EXPECT_EQ(tracks[3].codec, Codec::Aac); // the ADTS writer
    EXPECT_EQ(tracks[3].extension, "aac");
    // The AudioSpecificConfig the splitter read goes to the ADTS writer and gives a
    // track without a pin its format.
    EXPECT_FALSE(tracks[2].hasAudioConfig);
    ASSERT_TRUE(tracks[3].hasAudioConfig);
    EXPECT_EQ(tracks[3].audioConfig.samplingIndex, 4);
    EXPECT_EQ(tracks[3].sampleRate, 44100u);
    EXPECT_EQ(tracks[3].channels, 2u);
    EXPECT_TRUE(FormatOf(tracks[3]).hasAudioConfig);

    std::string json = TracksJson("movie.mp4", 20000000, tracks);
    EXPECT_EQ(json.rfind(R"({"file":"movie.mp4","duration":20000000,"tracks":[{"index":0,"handler":"vide",)"
                         R"("stream_type":4,"object_type":69,"codec":"h264","pin":"H.264 Video Output",)"
                         R"("subtypes":["{00000000-0000-0000-0000-000000000000}"],"samples":50,"key_frames":null,)"
                         R"("duration":20000000,"width":320,"height":240},{"index":1,"handler":"text",)"
                         R"("stream_type":65,"object_type":67,"codec":"text","pin":null,)"
                         R"("reason":"text tracks get no pin","subtypes":[],"samples":0,"key_frames":null,)"
                         R"("duration":0},)",
                         0),
              0u)
        << json;
}

// A file name need not be UTF-8 and may hold control characters; the line still
// parses, with U+FFFD for the bytes that are not UTF-8.
TEST(TrackCatalog, JsonOfAnOddFileNameParses)
{
    std::vector<TrackData> records = {Video(320, 240)};
    TrackData* array = records.data();
    TrackListInfo info{DWORD(records.size()), &array};
    auto tracks = DescribeTracks(info, {Pin("H.264 Video Output", 0, 320, 240)}, {Report("h264", "video", true)});
    std::string json = TracksJson("clip\xFF\x01\n\"\xC3\xA9.mp4", 0, tracks);
    EXPECT_EQ(json.find('\n'), std::string::npos);
    nlohmann::json j = nlohmann::json::parse(json, nullptr, false);
    ASSERT_FALSE(j.is_discarded()) << json;
    EXPECT_EQ(j["file"], "clip\xEF\xBF\xBD\x01\n\"\xC3\xA9.mp4");
    EXPECT_EQ(j["tracks"][0]["pin"], "H.264 Video Output");
}

// A PCM writer is told how many bytes are coming (a frame of the pin's block
// alignment a sample), so that a WAV file that will pass 4 GiB keeps room for RF64.
TEST(TrackCatalog, PcmFormatTellsTheBytesToCome)
{
    TrackDescription d;
    d.codec = Codec::Pcm;
    d.samples = 1200000000;
    d.format.assign(18, 0);
    d.format[12] = 4; // nBlockAlign
    EXPECT_EQ(FormatOf(d).expectedBytes, 4800000000ull);
    d.codec = Codec::Aac;
    EXPECT_EQ(FormatOf(d).expectedBytes, 0u);
}
