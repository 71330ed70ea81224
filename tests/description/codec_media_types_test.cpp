// The media types of the sample entries read through the codec table, from the small
// movies of tests/data: subtype, format block field by field, the configuration
// record behind it, and the PCM layouts as Windows defines them.
#include "tests/description/MovieFixtures.h"

#include "container/config/Mpeg4Config.h"

#include <gtest/gtest.h>

namespace {

std::vector<BYTE> Tail(const CMediaType& mt, size_t from)
{
    return mt.cbFormat > from ? std::vector<BYTE>(mt.pbFormat + from, mt.pbFormat + mt.cbFormat) : std::vector<BYTE>();
}

} // namespace

TEST(CodecMediaTypes, CompressedAudioCarriesItsConfiguration)
{
    struct Expect
    {
        const char* file;
        const wchar_t* pin;
        GUID subtype;
        WORD tag, channels, bits;
        DWORD rate;
        size_t skip; // bytes of the box content not carried (the version and flags)
        size_t length; // bytes carried; 0: the rest of the box
    };
    const Expect cases[] = {
        {"ac3.mp4", L"AC-3 Audio Output", MEDIASUBTYPE_DOLBY_AC3, WAVE_FORMAT_DVM, 1, 0, 48000, 0, 0},
        {"eac3.mp4", L"E-AC-3 Audio Output", MEDIASUBTYPE_DOLBY_DDPLUS, WAVE_FORMAT_UNKNOWN, 1, 0, 48000, 0, 0},
        {"opus.mp4", L"Opus Audio Output", MEDIASUBTYPE_OPUS, WAVE_FORMAT_OPUS, 2, 0, 48000, 0, 0},
        {"flac.mp4", L"FLAC Audio Output", MEDIASUBTYPE_FLAC, WAVE_FORMAT_FLAC, 1, 16, 8000, 4, 0},
        {"alac.mp4", L"ALAC Audio Output", MEDIASUBTYPE_ALAC, WAVE_FORMAT_ALAC, 1, 16, 8000, 4, 24},
    };
    for (const Expect& e : cases) {
        SCOPED_TRACE(e.file);
        OpenedMovie o = OpenMovie(ReadTestFile(e.file));
        ASSERT_EQ(o.hr, S_OK) << o.error;
        ASSERT_EQ(o.pins->pins.size(), 1u);
        RecordingOutput& pin = *o.pins->pins[0];
        EXPECT_EQ(pin.name, e.pin);
        ASSERT_EQ(pin.types.size(), 1u);
        const CMediaType& mt = pin.types[0];
        EXPECT_EQ(mt.majortype, MEDIATYPE_Audio);
        EXPECT_EQ(mt.subtype, e.subtype);
        EXPECT_EQ(mt.formattype, FORMAT_WaveFormatEx);
        EXPECT_FALSE(mt.bFixedSizeSamples);
        EXPECT_FALSE(mt.bTemporalCompression);
        WAVEFORMATEX w = FormatAs<WAVEFORMATEX>(mt);
        EXPECT_EQ(w.wFormatTag, e.tag);
        EXPECT_EQ(w.nChannels, e.channels);
        EXPECT_EQ(w.nSamplesPerSec, e.rate);
        EXPECT_EQ(w.wBitsPerSample, e.bits);
        EXPECT_EQ(w.nBlockAlign, 1);
        EXPECT_GT(w.nAvgBytesPerSec, 0u);
        const TrackData& t = o.movie->GetStream(0)->Track;
        std::vector<BYTE> config(t.lpEntryConfig + e.skip,
                                 t.lpEntryConfig + (e.length ? e.skip + e.length : t.dwEntryConfigSize));
        EXPECT_EQ(w.cbSize, config.size());
        EXPECT_EQ(mt.cbFormat, sizeof(WAVEFORMATEX) + config.size());
        EXPECT_EQ(Tail(mt, sizeof(WAVEFORMATEX)), config);
        // No prefix goes in front of these samples.
        EXPECT_EQ(o.movie->GetStream(0)->dwFormatBoxSize, 0u);
        EXPECT_EQ(o.movie->GetTrackFormat(0)->lpFormatBox, nullptr);
    }
}

TEST(CodecMediaTypes, VideoCarriesItsConfigurationRecord)
{
    struct Expect
    {
        const char* file;
        const wchar_t* pin;
        const char* fourcc;
    };
    for (const Expect& e : {Expect{"av1.mp4", L"AV1 Video Output", "AV01"}, Expect{"vp9.mp4", L"VP9 Video Output", "VP90"}}) {
        SCOPED_TRACE(e.file);
        OpenedMovie o = OpenMovie(ReadTestFile(e.file));
        ASSERT_EQ(o.hr, S_OK) << o.error;
        ASSERT_EQ(o.pins->pins.size(), 1u);
        RecordingOutput& pin = *o.pins->pins[0];
        EXPECT_EQ(pin.name, e.pin);
        ASSERT_EQ(pin.types.size(), 1u);
        const CMediaType& mt = pin.types[0];
        EXPECT_EQ(mt.majortype, MEDIATYPE_Video);
        EXPECT_EQ(mt.subtype, FourccSubtype(e.fourcc));
        EXPECT_EQ(mt.formattype, FORMAT_VideoInfo2);
        EXPECT_TRUE(mt.bTemporalCompression);
        VIDEOINFOHEADER2 v = FormatAs<VIDEOINFOHEADER2>(mt);
        EXPECT_EQ(v.bmiHeader.biWidth, 64);
        EXPECT_EQ(v.bmiHeader.biHeight, 64);
        EXPECT_EQ(v.bmiHeader.biCompression, MAKEFOURCC(e.fourcc[0], e.fourcc[1], e.fourcc[2], e.fourcc[3]));
        EXPECT_EQ(v.rcTarget.right, 64);
        EXPECT_EQ(v.rcTarget.bottom, 64);
        EXPECT_EQ(v.AvgTimePerFrame, 1000000); // 10 frames a second
        const TrackData& t = o.movie->GetStream(0)->Track;
        EXPECT_EQ(Tail(mt, sizeof(VIDEOINFOHEADER2)),
                  std::vector<BYTE>(t.lpEntryConfig, t.lpEntryConfig + t.dwEntryConfigSize));
        // Key frames come from stss: only the first of the ten.
        EXPECT_EQ(t.dwKeyFrameCount, 1u);
    }
}

TEST(CodecMediaTypes, PcmAsItsSampleEntrySays)
{
    const GUID kFloat = MEDIASUBTYPE_IEEE_FLOAT;
    struct Expect
    {
        const char* file;
        GUID subtype;
        WORD tag, channels, bits;
        DWORD rate, mask;
        GUID subFormat; // extensible layouts
    };
    const GUID none = GUID_NULL;
    const Expect cases[] = {
        {"pcm_twos_mono16.mov", MEDIASUBTYPE_PCM, WAVE_FORMAT_PCM, 1, 16, 8000, 0, none},
        {"pcm_sowt_s8.mov", MEDIASUBTYPE_PCM, WAVE_FORMAT_PCM, 1, 8, 8000, 0, none},
        {"pcm_raw_u8.mov", MEDIASUBTYPE_PCM, WAVE_FORMAT_PCM, 1, 8, 8000, 0, none},
        {"pcm_sowt_6ch.mov", MEDIASUBTYPE_PCM, WAVE_FORMAT_EXTENSIBLE, 6, 16, 8000, 0x3F, KSDATAFORMAT_SUBTYPE_PCM},
        {"pcm_in24_be.mov", MEDIASUBTYPE_PCM, WAVE_FORMAT_EXTENSIBLE, 2, 24, 8000, 0x3, KSDATAFORMAT_SUBTYPE_PCM},
        {"pcm_in24_le.mov", MEDIASUBTYPE_PCM, WAVE_FORMAT_EXTENSIBLE, 2, 24, 8000, 0x3, KSDATAFORMAT_SUBTYPE_PCM},
        {"pcm_in32_be.mov", MEDIASUBTYPE_PCM, WAVE_FORMAT_EXTENSIBLE, 2, 32, 8000, 0x3, KSDATAFORMAT_SUBTYPE_PCM},
        {"pcm_fl32_le.mov", kFloat, WAVE_FORMAT_EXTENSIBLE, 2, 32, 8000, 0x3, KSDATAFORMAT_SUBTYPE_IEEE_FLOAT},
        {"pcm_fl64_be.mov", kFloat, WAVE_FORMAT_EXTENSIBLE, 1, 64, 8000, 0x4, KSDATAFORMAT_SUBTYPE_IEEE_FLOAT},
        {"pcm_lpcm_3ch.mov", MEDIASUBTYPE_PCM, WAVE_FORMAT_EXTENSIBLE, 3, 24, 96000, 0x7, KSDATAFORMAT_SUBTYPE_PCM},
        // 16-bit stereo twos/sowt as always: the track's time scale, a plain WAVEFORMATEX.
        {"pcm_twos.mov", MEDIASUBTYPE_PCM, WAVE_FORMAT_PCM, 2, 16, 48000, 0, none},
    };
    for (const Expect& e : cases) {
        SCOPED_TRACE(e.file);
        OpenedMovie o = OpenMovie(ReadTestFile(e.file));
        ASSERT_EQ(o.hr, S_OK) << o.error;
        ASSERT_EQ(o.pins->pins.size(), 1u);
        RecordingOutput& pin = *o.pins->pins[0];
        EXPECT_EQ(pin.name, L"PCM Audio Output");
        ASSERT_EQ(pin.types.size(), 1u);
        const CMediaType& mt = pin.types[0];
        EXPECT_EQ(mt.subtype, e.subtype);
        WAVEFORMATEXTENSIBLE w = FormatAs<WAVEFORMATEXTENSIBLE>(mt);
        if (e.tag != WAVE_FORMAT_EXTENSIBLE)
            w.Format = FormatAs<WAVEFORMATEX>(mt);
        EXPECT_EQ(w.Format.wFormatTag, e.tag);
        EXPECT_EQ(w.Format.nChannels, e.channels);
        EXPECT_EQ(w.Format.wBitsPerSample, e.bits);
        EXPECT_EQ(w.Format.nSamplesPerSec, e.rate);
        EXPECT_EQ(w.Format.nBlockAlign, e.channels * e.bits / 8);
        EXPECT_EQ(w.Format.nAvgBytesPerSec, e.rate * w.Format.nBlockAlign);
        if (e.tag == WAVE_FORMAT_EXTENSIBLE) {
            EXPECT_EQ(mt.cbFormat, sizeof(WAVEFORMATEXTENSIBLE));
            EXPECT_EQ(w.Format.cbSize, 22);
            EXPECT_EQ(w.Samples.wValidBitsPerSample, e.bits);
            EXPECT_EQ(w.dwChannelMask, e.mask);
            EXPECT_EQ(w.SubFormat, e.subFormat);
        } else {
            EXPECT_EQ(mt.cbFormat, sizeof(WAVEFORMATEX));
            EXPECT_EQ(w.Format.cbSize, 0);
        }
        // Samples are frames.
        const TrackData& t = o.movie->GetStream(0)->Track;
        EXPECT_EQ(Mpeg4SampleSize(&t, 0), (DWORD)w.Format.nBlockAlign);
    }
}

// G.711 and Motion JPEG, from the conformance movies: the wave format of the code
// words and the 'MJPG' picture, whose size comes from the first picture itself.
TEST(CodecMediaTypes, G711AndMotionJpegFromTheirMovies)
{
    struct Audio
    {
        const char* file;
        const wchar_t* pin;
        GUID subtype;
        WORD tag, channels;
    };
    const Audio audio[] = {
        {"conformance/alaw.mov", L"G.711 A-law Audio Output", KSDATAFORMAT_SUBTYPE_ALAW, WAVE_FORMAT_ALAW, 2},
        {"conformance/ulaw.mov", L"G.711 mu-law Audio Output", KSDATAFORMAT_SUBTYPE_MULAW, WAVE_FORMAT_MULAW, 1},
    };
    for (const Audio& e : audio) {
        SCOPED_TRACE(e.file);
        OpenedMovie o = OpenMovie(ReadTestFile(e.file));
        ASSERT_EQ(o.hr, S_OK) << o.error;
        ASSERT_EQ(o.pins->pins.size(), 1u);
        EXPECT_EQ(o.pins->pins[0]->name, e.pin);
        ASSERT_EQ(o.pins->pins[0]->types.size(), 1u);
        const CMediaType& mt = o.pins->pins[0]->types[0];
        EXPECT_EQ(mt.subtype, e.subtype);
        // {0000000T-0000-0010-8000-00AA00389B71}, T the format tag.
        const GUID tagSubtype = {e.tag, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}};
        EXPECT_EQ(mt.subtype, tagSubtype);
        EXPECT_EQ(mt.cbFormat, sizeof(WAVEFORMATEX));
        WAVEFORMATEX w = FormatAs<WAVEFORMATEX>(mt);
        EXPECT_EQ(w.wFormatTag, e.tag);
        EXPECT_EQ(w.nChannels, e.channels);
        EXPECT_EQ(w.nSamplesPerSec, 8000u);
        EXPECT_EQ(w.wBitsPerSample, 8);
        EXPECT_EQ(w.nBlockAlign, e.channels);
        EXPECT_EQ(w.nAvgBytesPerSec, 8000u * e.channels);
        EXPECT_EQ(w.cbSize, 0);
        // One byte a channel per sample, which the delivery leaves as stored.
        const TrackData& t = o.movie->GetStream(0)->Track;
        EXPECT_EQ(Mpeg4SampleSize(&t, 0), DWORD(e.channels));
        EXPECT_EQ(t.dwPcmCompanding, e.tag);
    }
    for (const char* file : {"conformance/mjpeg_jpeg.mov", "conformance/mjpeg_mjpa.mov", "conformance/mjpeg_mp4v.mp4"}) {
        SCOPED_TRACE(file);
        OpenedMovie o = OpenMovie(ReadTestFile(file));
        ASSERT_EQ(o.hr, S_OK) << o.error;
        ASSERT_EQ(o.pins->pins.size(), 1u);
        EXPECT_EQ(o.pins->pins[0]->name, L"Motion JPEG Video Output");
        ASSERT_EQ(o.pins->pins[0]->types.size(), 1u);
        const CMediaType& mt = o.pins->pins[0]->types[0];
        EXPECT_EQ(mt.majortype, MEDIATYPE_Video);
        EXPECT_EQ(mt.subtype, MEDIASUBTYPE_MJPG);
        const GUID mjpg = {0x47504A4D, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}};
        EXPECT_EQ(mt.subtype, mjpg);
        EXPECT_EQ(mt.formattype, FORMAT_VideoInfo2);
        EXPECT_FALSE(mt.bTemporalCompression); // every picture stands alone
        VIDEOINFOHEADER2 v = FormatAs<VIDEOINFOHEADER2>(mt);
        EXPECT_EQ(v.bmiHeader.biCompression, MAKEFOURCC('M', 'J', 'P', 'G'));
        EXPECT_EQ(v.bmiHeader.biWidth, 64);
        EXPECT_EQ(v.bmiHeader.biHeight, 48);
        EXPECT_EQ(v.rcTarget.right, 64);
        EXPECT_EQ(v.rcTarget.bottom, 48);
        EXPECT_EQ(v.AvgTimePerFrame, 400000); // 25 frames a second
        EXPECT_EQ(o.movie->GetStream(0)->dwFormatBoxSize, 0u);
    }
}

// The frame header of a JPEG picture, found past the segments before it.
TEST(CodecMediaTypes, JpegPictureSize)
{
    using Bytes = std::vector<BYTE>;
    auto segment = [](BYTE marker, Bytes body) {
        Bytes s = {0xFF, marker, BYTE((body.size() + 2) >> 8), BYTE(body.size() + 2)};
        s.insert(s.end(), body.begin(), body.end());
        return s;
    };
    auto cat = [](std::initializer_list<Bytes> parts) {
        Bytes out;
        for (const Bytes& p : parts)
            out.insert(out.end(), p.begin(), p.end());
        return out;
    };
    const Bytes soi = {0xFF, 0xD8}, eoi = {0xFF, 0xD9};
    const Bytes app0 = segment(0xE0, {'J', 'F', 'I', 'F', 0, 1, 1, 0, 0, 1, 0, 1, 0, 0});
    const Bytes dht = segment(0xC4, Bytes(20, 0));
    auto sof = [&](BYTE marker, WORD w, WORD h) {
        return segment(marker, {8, BYTE(h >> 8), BYTE(h), BYTE(w >> 8), BYTE(w), 1, 1, 0x11, 0});
    };
    const Bytes scan = cat({segment(0xDA, {1, 1, 0, 0, 63, 0}), {0x12, 0xFF, 0x00, 0x34}, eoi});
    const Bytes field = cat({soi, app0, sof(0xC0, 720, 243), scan});
    const Bytes sof64x48 = sof(0xC0, 64, 48);
    struct Case
    {
        const char* what;
        Bytes bytes;
        HRESULT hr;
        DWORD width, height;
        const char* reason;
    } cases[] = {
        {"baseline after APP0 and DHT", cat({soi, app0, dht, sof(0xC0, 320, 240), scan}), MPEG4_TYPES_BUILT, 320, 240, ""},
        {"progressive, fill bytes before its marker", cat({soi, {0xFF, 0xFF}, sof(0xC2, 64, 48), scan}),
         MPEG4_TYPES_BUILT, 64, 48, ""},
        {"two fields: twice the lines", cat({field, {0, 0}, field}), MPEG4_TYPES_BUILT, 720, 486, ""},
        {"no start of image", cat({app0, sof(0xC0, 64, 48)}), MPEG4_TYPES_REFUSED, 0, 0,
         "first sample is no JPEG picture (no start of image)"},
        {"the scan before any frame header", cat({soi, app0, scan}), MPEG4_TYPES_REFUSED, 0, 0,
         "first sample is no JPEG picture (no frame header)"},
        {"a segment longer than the sample", cat({soi, {0xFF, 0xE1, 0x7F, 0xFF, 1, 2}}), MPEG4_TYPES_REFUSED, 0, 0,
         "first sample is no JPEG picture (no frame header)"},
        {"a frame header cut short", cat({soi, Bytes(sof64x48.begin(), sof64x48.begin() + 7)}),
         MPEG4_TYPES_REFUSED, 0, 0, "first sample is no JPEG picture (no frame header)"},
        {"bytes where a marker belongs", cat({soi, {0x12, 0x34}, sof(0xC0, 64, 48)}), MPEG4_TYPES_REFUSED, 0, 0,
         "JPEG picture without a marker at byte 2"},
        {"no lines", cat({soi, sof(0xC0, 64, 0), scan}), MPEG4_TYPES_REFUSED, 0, 0, "JPEG picture of 64x0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Mpeg4Status status;
        DWORD width = 0, height = 0;
        EXPECT_EQ(ParseJpegPicture(c.bytes.data(), DWORD(c.bytes.size()), &width, &height, &status), c.hr);
        EXPECT_EQ(width, c.width);
        EXPECT_EQ(height, c.height);
        EXPECT_STREQ(status.Text(), c.reason);
    }
}
