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
