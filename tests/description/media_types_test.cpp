// Media types from built track records: every codec's subtypes, format blocks and
// sample properties, the configuration prefixes, the refusals with their texts, and
// the frame header of MPEG audio read from the first sample.
#include "tests/description/MovieFixtures.h"
#include "container/Mpeg4SampleEntries.h"

#include "container/config/Mpeg4Config.h"

#include <gtest/gtest.h>

namespace {

const DWORD kBufferSize = 12288;
const BYTE kUnset = 0;

// A record and the buffers it points at, owned by the test.
struct Record
{
    TrackData t;
    std::vector<BYTE> esds, config, avcC, hvcC, damr, pcmEntry;
    std::vector<DWORD> sizes, offsets;

    explicit Record(DWORD streamType = 0, DWORD objectType = 0)
    {
        memset(&t, 0, sizeof(t));
        t.dwStreamType = streamType;
        t.dwObjectType = objectType;
        // The codec an esds of that object type stands for (tests of other codecs set theirs).
        Mpeg4SetCodec(&t, Mpeg4CodecOfObjectType(objectType));
    }
    void Samples(std::vector<DWORD> s, std::vector<DWORD> chunkOffsets)
    {
        sizes = std::move(s);
        offsets = std::move(chunkOffsets);
        t.lpdwSampleSize = sizes.data();
        t.dwSampleCount = (DWORD)sizes.size();
        t.lpdwChunkOffset = offsets.data();
        t.dwChunkCount = (DWORD)offsets.size();
    }
};

// Builds types the way the movie does, with a movie that supplies the buffer size
// and the byte source.
struct Built
{
    HRESULT hr;
    std::vector<CMediaType> types;
    std::wstring pin;
    std::string error;
    Mpeg4TrackFormat format;  // what the builder handed back beside the types
};

struct Harness
{
    MemoryByteSource source;
    CMpeg4SplitMovie movie{nullptr};

    explicit Harness(std::vector<uint8_t> bytes = {}) : source(std::move(bytes))
    {
        movie.pReader = &source;
        movie.llFileLength = source.GetLength();
        movie.dwBufferSize = kBufferSize;
    }

    Built Build(Record& r, bool video)
    {
        Built b;
        CMediaType* pTypes = nullptr;
        DWORD count = 0;
        WCHAR pin[MPEG4_PIN_NAME_SIZE] = {};
        Mpeg4Status error;
        b.format.lpFormatBox = &kUnset;  // cleared by every build
        b.format.dwFormatBoxSize = 1;
        b.hr = video ? GetVideoMediaTypes(&source, &movie, &r.t, &b.format, &pTypes, &count, pin, &error)
                     : GetAudioMediaTypes(&source, &movie, &r.t, &b.format, &pTypes, &count, pin, &error);
        if (b.hr == 0) {
            EXPECT_NE(pTypes, nullptr);
            for (DWORD i = 0; pTypes && i < count; i++)
                b.types.emplace_back(pTypes[i]);
        } else {
            EXPECT_EQ(pTypes, nullptr);
        }
        delete[] pTypes;
        b.pin = pin;
        b.error = error;
        return b;
    }
};

Record AacRecord(DWORD audioObjectType)
{
    Record r(5, 0x40);
    r.t.dwAudioObjectType = audioObjectType;
    r.esds = {0, 0, 0, 0, 0x03, 0x19, 0x00, 0x01, 0x00, 0x04, 0x11, 0x40, 0x15, 0x05, 0x02, 0x12, 0x10};
    r.t.lpEsds = r.esds.data();
    r.t.dwEsdsSize = (DWORD)r.esds.size() + 8;
    r.config = {2, 0x12, 0x10}; // length-prefixed AudioSpecificConfig: LC, 44100 Hz, 2 channels
    r.t.lpCodecFormat = r.config.data();
    r.t.dwCodecFormatLength = (DWORD)r.config.size();
    return r;
}

void ExpectVideoType(const CMediaType& mt, const GUID& subtype)
{
    EXPECT_EQ(mt.majortype, MEDIATYPE_Video);
    EXPECT_EQ(mt.subtype, subtype);
    EXPECT_EQ(mt.formattype, FORMAT_VideoInfo2);
    EXPECT_EQ(mt.cbFormat, 112u);
    EXPECT_FALSE(mt.bFixedSizeSamples);
    EXPECT_TRUE(mt.bTemporalCompression);
    EXPECT_EQ(mt.lSampleSize, 1u);
}

} // namespace

TEST(MediaTypes, PrivateSubtypesAreOwnAndDistinct)
{
    const GUID standard[] = {MEDIASUBTYPE_H264, MEDIASUBTYPE_AVC1, MEDIASUBTYPE_RAW_AAC1,
                             MEDIASUBTYPE_MPEG_HEAAC, MEDIASUBTYPE_M4A, GUID_NULL};
    for (const GUID& g : standard) {
        EXPECT_NE(MEDIASUBTYPE_AVC_PRIVATE, g);
        EXPECT_NE(MEDIASUBTYPE_AAC_PRIVATE, g);
    }
    EXPECT_NE(MEDIASUBTYPE_AVC_PRIVATE, MEDIASUBTYPE_AAC_PRIVATE);
    EXPECT_FALSE(IsFourccGuid(MEDIASUBTYPE_AVC_PRIVATE));
    EXPECT_FALSE(IsFourccGuid(MEDIASUBTYPE_AAC_PRIVATE));
    EXPECT_EQ(MEDIASUBTYPE_M4A.Data1, 0x2061346Du);
}

// Layouts past 5.1 carry their speaker positions (WAVEFORMATEXTENSIBLE); 5.1 and
// below keep the plain format.
TEST(MediaTypes, AacChannelLayouts)
{
    struct Case {
        BYTE config;  // the second AudioSpecificConfig byte: channelConfiguration << 3
        WORD channels;
        DWORD mask;   // 0: the plain 18-byte format
    } cases[] = {
        {0x30, 6, 0},
        {0x38, 8, 0x0FF},  // FL FR FC LFE BL BR FLC FRC
        {0x58, 7, 0x70F},  // FL FR FC LFE BC SL SR
        {0x60, 8, 0x63F},  // FL FR FC LFE BL BR SL SR
        {0x68, 24, 0},
        {0x70, 8, 0x503F}, // FL FR FC LFE BL BR TFL TFR
    };
    for (const Case& c : cases) {
        Harness h;
        Record r = AacRecord(2);
        r.config = {2, 0x12, c.config};
        r.t.lpCodecFormat = r.config.data();
        Built b = h.Build(r, false);
        ASSERT_EQ(b.hr, 0) << b.error;
        ASSERT_EQ(b.types.size(), 2u);
        const bool extensible = c.config != 0x30;
        for (const CMediaType& mt : b.types) {
            ASSERT_EQ(mt.cbFormat, extensible ? sizeof(WAVEFORMATEXTENSIBLE) : 18u) << int(c.config);
            WAVEFORMATEX w = FormatAs<WAVEFORMATEX>(mt);
            EXPECT_EQ(w.nChannels, c.channels);
            EXPECT_EQ(w.nBlockAlign, c.channels * 2u);
            if (!extensible) {
                EXPECT_EQ(w.wFormatTag, WAVE_FORMAT_PCM);
                continue;
            }
            WAVEFORMATEXTENSIBLE x = FormatAs<WAVEFORMATEXTENSIBLE>(mt);
            EXPECT_EQ(x.Format.wFormatTag, WAVE_FORMAT_EXTENSIBLE);
            EXPECT_EQ(x.Format.cbSize, 22u);
            EXPECT_EQ(x.dwChannelMask, c.mask) << int(c.config);
            EXPECT_EQ(x.SubFormat, KSDATAFORMAT_SUBTYPE_PCM);
        }
    }
}

TEST(MediaTypes, AacLowComplexity)
{
    Harness h;
    Record r = AacRecord(2);
    Built b = h.Build(r, false);
    ASSERT_EQ(b.hr, 0) << b.error;
    EXPECT_EQ(b.pin, L"MPEG-4 Audio Output");
    ASSERT_EQ(b.types.size(), 2u);
    EXPECT_EQ(b.types[0].subtype, MEDIASUBTYPE_M4A);
    EXPECT_EQ(b.types[1].subtype, MEDIASUBTYPE_AAC_PRIVATE);
    for (const CMediaType& mt : b.types) {
        EXPECT_EQ(mt.majortype, MEDIATYPE_Audio);
        EXPECT_EQ(mt.formattype, FORMAT_WaveFormatEx);
        ASSERT_EQ(mt.cbFormat, 18u);
        EXPECT_TRUE(mt.bFixedSizeSamples);
        EXPECT_EQ(mt.lSampleSize, 1u);
        EXPECT_FALSE(mt.bTemporalCompression);
        WAVEFORMATEX w = FormatAs<WAVEFORMATEX>(mt);
        EXPECT_EQ(w.wFormatTag, WAVE_FORMAT_PCM);
        EXPECT_EQ(w.nSamplesPerSec, 44100u);
        EXPECT_EQ(w.nChannels, 2u);
        EXPECT_EQ(w.wBitsPerSample, 16u);
        EXPECT_EQ(w.nBlockAlign, 4u);
        EXPECT_EQ(w.nAvgBytesPerSec, 176400u);
        EXPECT_EQ(w.cbSize, 0u);
    }
    // The prefix is the whole esds box again, starting with its big-endian size.
    ASSERT_NE(b.format.lpFormatBox, nullptr);
    ASSERT_EQ(b.format.dwFormatBoxSize, r.t.dwEsdsSize);
    std::vector<BYTE> expected = {0, 0, 0, (BYTE)r.t.dwEsdsSize, 'e', 's', 'd', 's'};
    expected.insert(expected.end(), r.esds.begin(), r.esds.end());
    EXPECT_EQ(std::vector<BYTE>(b.format.lpFormatBox, b.format.lpFormatBox + b.format.dwFormatBoxSize), expected);
}

TEST(MediaTypes, AacObjectTypes)
{
    struct Case
    {
        DWORD aot;
        HRESULT hr;
        size_t types;
        bool prefix;
        const char* error;
    } cases[] = {
        {1, 0, 2, true, ""},
        {5, 0, 2, true, ""},
        {9, 0, 1, false, ""},
        {8, 1, 0, false, ""},
        {0, 1, 0, false, ""},
        {49, 1, 0, false, ""},
        {60, 1, 0, false, "unsupport audio object: Unknown (ID=0x3C)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.aot);
        Harness h;
        Record r = AacRecord(c.aot);
        Built b = h.Build(r, false);
        EXPECT_EQ(b.hr, c.hr);
        EXPECT_EQ(b.types.size(), c.types);
        EXPECT_EQ(b.format.lpFormatBox != nullptr, c.prefix);
        EXPECT_EQ(b.error, c.error);
    }

    Harness h;
    Record noEsds = AacRecord(2);
    noEsds.t.lpEsds = nullptr;
    noEsds.t.dwEsdsSize = 0;
    Built b = h.Build(noEsds, false);
    EXPECT_EQ(b.hr, E_FAIL);
    EXPECT_EQ(b.error, "audio esds length = 0");
}

TEST(MediaTypes, UnsupportedObjectTypes)
{
    Harness h;
    Record audio(5, 0x66);
    Built a = h.Build(audio, false);
    EXPECT_EQ(a.hr, 1);
    EXPECT_EQ(a.error, "unsupport object type: MPEG-2 AAC Main Profile (ID=0x66)");
    EXPECT_TRUE(a.pin.empty());

    Record video(4, 0x6A);
    Built v = h.Build(video, true);
    EXPECT_EQ(v.hr, 1);
    ASSERT_FALSE(v.error.empty());
    EXPECT_EQ(v.error.back(), '\n');
    EXPECT_EQ(v.error.rfind("unsupport object type: ", 0), 0u);
    EXPECT_NE(v.error.find("(ID=0x6A)"), std::string::npos);
}

TEST(MediaTypes, Amr)
{
    Harness h;
    Record r(5, MPEG4_OBJECT_AMR);
    Mpeg4SetCodec(&r.t, MPEG4_CODEC_AMR);
    r.t.dwAudioObjectType = MPEG4_AUDIO_OBJECT_AMR;
    r.t.dwDamrSize = 17;
    r.t.dwTimeScale = 8000;
    r.t.dwDuration = 160000;
    r.Samples(std::vector<DWORD>(1000, 32), {0});
    Built b = h.Build(r, false);
    ASSERT_EQ(b.hr, 0) << b.error;
    EXPECT_EQ(b.pin, L"3GP AMR Output");
    ASSERT_EQ(b.types.size(), 1u);
    const CMediaType& mt = b.types[0];
    EXPECT_EQ(mt.subtype, FourccSubtype("m4b "));
    EXPECT_TRUE(mt.bFixedSizeSamples);
    EXPECT_EQ(mt.lSampleSize, kBufferSize);
    EXPECT_FALSE(mt.bTemporalCompression);
    WAVEFORMATEX w = FormatAs<WAVEFORMATEX>(mt);
    EXPECT_EQ(w.wFormatTag, 0xFFFFu);
    EXPECT_EQ(w.nChannels, 1u);
    EXPECT_EQ(w.nSamplesPerSec, 8000u);
    EXPECT_EQ(w.nAvgBytesPerSec, 1600u);
    EXPECT_EQ(w.nBlockAlign, 1u);
    EXPECT_EQ(w.wBitsPerSample, 16u);

    // No duration: no rate, and no division by zero.
    r.t.dwDuration = 0;
    Built zero = h.Build(r, false);
    ASSERT_EQ(zero.hr, 0);
    EXPECT_EQ(FormatAs<WAVEFORMATEX>(zero.types[0]).nAvgBytesPerSec, 0u);

    r.t.dwDamrSize = 0;
    Built noDamr = h.Build(r, false);
    EXPECT_EQ(noDamr.hr, E_FAIL);
    EXPECT_EQ(noDamr.error, "AMR damr length = 0");

    r.t.dwAudioObjectType = 2;
    Built wrong = h.Build(r, false);
    EXPECT_EQ(wrong.hr, 1);
    EXPECT_EQ(wrong.error.rfind("unsupport AMR object: ", 0), 0u);
    EXPECT_NE(wrong.error.find("(ID=0x02)"), std::string::npos);
}

TEST(MediaTypes, PcmTakesOnlyTheTimeScale)
{
    Harness h;
    Record r(5, 70);
    Mpeg4SetCodec(&r.t, MPEG4_CODEC_PCM);
    r.t.dwTimeScale = 48000;
    r.pcmEntry = std::vector<BYTE>(20, 0);
    r.t.lpPcmEntry = r.pcmEntry.data();
    r.t.dwPcmEntrySize = 20;
    Built b = h.Build(r, false);
    ASSERT_EQ(b.hr, 0) << b.error;
    EXPECT_EQ(b.pin, L"PCM Audio Output");
    ASSERT_EQ(b.types.size(), 1u);
    EXPECT_EQ(b.types[0].subtype, MEDIASUBTYPE_PCM);
    EXPECT_EQ(b.types[0].lSampleSize, kBufferSize);
    WAVEFORMATEX w = FormatAs<WAVEFORMATEX>(b.types[0]);
    EXPECT_EQ(w.wFormatTag, 1u);
    EXPECT_EQ(w.nChannels, 2u);
    EXPECT_EQ(w.nSamplesPerSec, 48000u);
    EXPECT_EQ(w.nAvgBytesPerSec, 192000u);
    EXPECT_EQ(w.nBlockAlign, 4u);
    EXPECT_EQ(w.wBitsPerSample, 16u);

    r.t.dwPcmEntrySize = 0;
    Built empty = h.Build(r, false);
    EXPECT_EQ(empty.hr, E_FAIL);
    EXPECT_EQ(empty.error, "PCM length = 0");
}

TEST(MediaTypes, MpegAudioHeaders)
{
    struct Case
    {
        const char* name;
        std::vector<uint8_t> sample;
        WORD channels;
        DWORD rate, avgBytes, headBitrate;
        WORD mode, modeExt, flags;
        DWORD padding;
    } cases[] = {
        // 128 kbit/s, 44100 Hz, joint stereo, mode extension 2, original, no CRC.
        {"mpeg1 joint stereo", {0xFF, 0xFB, 0x90, 0x64}, 2, 44100, 16000, 128000, 2, 2, 4 + 8 + 16, 2},
        {"sync at the fourth byte", {0x12, 0x34, 0xFF, 0xFB, 0x90, 0x64}, 2, 44100, 16000, 128000, 2, 2, 28, 2},
        // MPEG-2, 64 kbit/s, 24000 Hz, single channel, padded.
        {"mpeg2 mono", {0xFF, 0xF3, 0x86, 0xC0}, 1, 24000, 8000, 64000, 8, 0, 8, 1},
        // copyright and original set, private clear: 2 + 4 + 8 + 16.
        {"flags", {0xFF, 0xFB, 0x90, 0x4C}, 2, 44100, 16000, 128000, 2, 0, 30, 2},
        // bitrate_index 15 is forbidden: the rate reads as unknown.
        {"forbidden bit rate", {0xFF, 0xFB, 0xF0, 0x00}, 2, 44100, 0, 0, 1, 0, 24, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> file(100, 0xAA);
        std::copy(c.sample.begin(), c.sample.end(), file.begin() + 40);
        Harness h(file);
        Record r(5, 0x6B);
        r.Samples({(DWORD)c.sample.size(), 10}, {40});
        Built b = h.Build(r, false);
        ASSERT_EQ(b.hr, 0) << b.error;
        EXPECT_EQ(b.pin, L"MPEG-1,2 Audio Output");
        ASSERT_EQ(b.types.size(), 4u);
        const GUID subtypes[4] = {MEDIASUBTYPE_MPEG1Audio, MEDIASUBTYPE_MPEG1AudioPayload,
                                  MEDIASUBTYPE_MPEG1Payload, MEDIASUBTYPE_MP3};
        for (int i = 0; i < 4; i++) {
            const CMediaType& mt = b.types[i];
            EXPECT_EQ(mt.majortype, MEDIATYPE_Audio);
            EXPECT_EQ(mt.subtype, subtypes[i]);
            EXPECT_EQ(mt.formattype, FORMAT_WaveFormatEx);
            EXPECT_TRUE(mt.bFixedSizeSamples);
            EXPECT_EQ(mt.lSampleSize, kBufferSize);
            EXPECT_TRUE(mt.bTemporalCompression);
        }
        for (int i = 0; i < 3; i++) {
            ASSERT_EQ(b.types[i].cbFormat, 40u);
            MPEG1WAVEFORMAT m = FormatAs<MPEG1WAVEFORMAT>(b.types[i]);
            EXPECT_EQ(m.wfx.wFormatTag, WAVE_FORMAT_MPEG);
            EXPECT_EQ(m.wfx.nChannels, c.channels);
            EXPECT_EQ(m.wfx.nSamplesPerSec, c.rate);
            EXPECT_EQ(m.wfx.nAvgBytesPerSec, c.avgBytes);
            EXPECT_EQ(m.wfx.nBlockAlign, 1u);
            EXPECT_EQ(m.wfx.wBitsPerSample, 0u);
            EXPECT_EQ(m.wfx.cbSize, 22u);
            EXPECT_EQ(m.fwHeadLayer, ACM_MPEG_LAYER3);
            EXPECT_EQ(m.dwHeadBitrate, c.headBitrate);
            EXPECT_EQ(m.fwHeadMode, c.mode);
            EXPECT_EQ(m.fwHeadModeExt, c.modeExt);
            EXPECT_EQ(m.wHeadEmphasis, 0u);
            EXPECT_EQ(m.fwHeadFlags, c.flags);
            EXPECT_EQ(m.dwPTSLow, 0u);
            EXPECT_EQ(m.dwPTSHigh, 0u);
        }
        ASSERT_EQ(b.types[3].cbFormat, 30u);
        MPEGLAYER3WAVEFORMAT l3 = FormatAs<MPEGLAYER3WAVEFORMAT>(b.types[3]);
        EXPECT_EQ(l3.wfx.wFormatTag, WAVE_FORMAT_MPEGLAYER3);
        EXPECT_EQ(l3.wfx.nChannels, c.channels);
        EXPECT_EQ(l3.wfx.nSamplesPerSec, c.rate);
        EXPECT_EQ(l3.wfx.nAvgBytesPerSec, c.avgBytes);
        EXPECT_EQ(l3.wfx.cbSize, 12u);
        EXPECT_EQ(l3.wID, MPEGLAYER3_ID_MPEG);
        EXPECT_EQ(l3.fdwFlags, c.padding);
        EXPECT_EQ(l3.nBlockSize, 1u);
        EXPECT_EQ(l3.nFramesPerBlock, 1u);
        EXPECT_EQ(l3.nCodecDelay, 0u);
    }
}

TEST(MediaTypes, MpegAudioWithoutUsableHeaderGetsNoTypes)
{
    struct Case
    {
        const char* name;
        std::vector<uint8_t> sample;
        DWORD size;     // the size the table claims
        DWORD offset;   // the chunk offset
        const char* error;
    } cases[] = {
        {"layer II", {0xFF, 0xFD, 0x90, 0x64}, 4, 40, "Eror: not MPEG-1,2 layer 3 format"},
        {"no sync word", {0x12, 0x34, 0x56, 0x78, 0x9A}, 5, 40, "could not find MPEG audio sync word"},
        {"header cut at the sample end", {0x00, 0xFF, 0xFB, 0x90}, 4, 40, "could not find MPEG audio sync word"},
        {"sample past the file end", {0xFF, 0xFB, 0x90, 0x64}, 100, 40,
         "failed to read MPEG audio sample (100 bytes at 40)"},
        {"sample beyond any buffer", {0xFF, 0xFB, 0x90, 0x64}, 0xFFFFFFF0u, 40,
         "failed to read MPEG audio sample (4294967280 bytes at 40)"},
        {"chunk past the file end", {0xFF, 0xFB, 0x90, 0x64}, 4, 5000,
         "failed to read MPEG audio sample (4 bytes at 5000)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> file(100, 0);
        std::copy(c.sample.begin(), c.sample.end(), file.begin() + 40);
        Harness h(file);
        Record r(5, 0x69);
        r.Samples({c.size}, {c.offset});
        Built b = h.Build(r, false);
        EXPECT_EQ(b.hr, 1);
        EXPECT_EQ(b.error, c.error);
        EXPECT_TRUE(b.types.empty());
    }

    Harness h(std::vector<uint8_t>(100, 0));
    Record empty(5, 0x6B);
    Built b = h.Build(empty, false);
    EXPECT_EQ(b.hr, 1);
    EXPECT_EQ(b.error, "MPEG audio track has no sample");

    // A read error of the byte source is no header either.
    Harness failing(std::vector<uint8_t>(100, 0));
    failing.source.failReadsFrom(0);
    Record r(5, 0x6B);
    r.Samples({4}, {40});
    Built f = failing.Build(r, false);
    EXPECT_EQ(f.hr, 1);
    EXPECT_EQ(f.error, "failed to read MPEG audio sample (4 bytes at 40)");
}

TEST(MediaTypes, VideoFrameTime)
{
    struct Case
    {
        DWORD duration, timeScale, samples;
        REFERENCE_TIME expected;
    } cases[] = {
        {300300, 30000, 300, 333666},
        {15000, 600, 25, 9999999}, // single precision, not 10000000
        {5120, 10240, 5, 1000000},
        {1000, 0, 25, 0},          // no time scale
        {1000, 600, 0, 0},         // no samples
        {0, 600, 25, 0},
    };
    for (const Case& c : cases) {
        TrackData t;
        memset(&t, 0, sizeof(t));
        t.dwDuration = c.duration;
        t.dwTimeScale = c.timeScale;
        t.dwSampleCount = c.samples;
        EXPECT_EQ(GetVideoFrameTime(&t), c.expected) << c.duration << " " << c.timeScale << " " << c.samples;
    }
}

TEST(MediaTypes, H264)
{
    Harness h;
    Record r(4, MPEG4_OBJECT_AVC);
    Mpeg4SetCodec(&r.t, MPEG4_CODEC_H264);
    r.t.dwWidth = 1280;
    r.t.dwHeight = 720;
    r.t.dwDuration = 300300;
    r.t.dwTimeScale = 30000;
    r.t.dwSampleCount = 300;
    r.avcC = {0x01, 0x42, 0xC0, 0x1E, 0xFF, 0xE1, 0x00, 0x04, 0x67, 0x42, 0xC0, 0x1E,
              0x01, 0x00, 0x02, 0x68, 0xCE};
    r.t.lpAvcC = r.avcC.data();
    r.t.dwAvcCSize = (DWORD)r.avcC.size();
    ASSERT_EQ(SetAvcConfig(&r.t), 0);
    Built b = h.Build(r, true);
    ASSERT_EQ(b.hr, 0) << b.error;
    EXPECT_EQ(b.pin, L"H.264 Video Output");
    ASSERT_EQ(b.types.size(), 2u);
    ExpectVideoType(b.types[0], MEDIASUBTYPE_AVC_PRIVATE);
    ExpectVideoType(b.types[1], FourccSubtype("H264"));
    for (const CMediaType& mt : b.types) {
        VIDEOINFOHEADER2 v = FormatAs<VIDEOINFOHEADER2>(mt);
        EXPECT_EQ(v.rcSource.left | v.rcSource.top | v.rcSource.right | v.rcSource.bottom, 0);
        EXPECT_EQ(v.rcTarget.left, 0);
        EXPECT_EQ(v.rcTarget.top, 0);
        EXPECT_EQ(v.rcTarget.right, 1280);
        EXPECT_EQ(v.rcTarget.bottom, 720);
        EXPECT_EQ(v.dwBitRate, 0u);
        EXPECT_EQ(v.dwBitErrorRate, 0u);
        EXPECT_EQ(v.AvgTimePerFrame, 333666);
        EXPECT_EQ(v.dwInterlaceFlags, 0u);
        EXPECT_EQ(v.dwCopyProtectFlags, 0u);
        EXPECT_EQ(v.dwPictAspectRatioX, 1280u);
        EXPECT_EQ(v.dwPictAspectRatioY, 720u);
        EXPECT_EQ(v.dwControlFlags, 0u);
        EXPECT_EQ(v.bmiHeader.biSize, 40u);
        EXPECT_EQ(v.bmiHeader.biWidth, 1280);
        EXPECT_EQ(v.bmiHeader.biHeight, 720);
        EXPECT_EQ(v.bmiHeader.biPlanes, 1u);
        EXPECT_EQ(v.bmiHeader.biBitCount, 24u);
        EXPECT_EQ(v.bmiHeader.biCompression, MAKEFOURCC('H', '2', '6', '4'));
        EXPECT_EQ(v.bmiHeader.biSizeImage, 0u);
    }
    std::vector<BYTE> prefix = {0, 0, 0, 1, 0x67, 0x42, 0xC0, 0x1E, 0, 0, 0, 1, 0x68, 0xCE};
    ASSERT_NE(b.format.lpFormatBox, nullptr);
    EXPECT_EQ(std::vector<BYTE>(b.format.lpFormatBox, b.format.lpFormatBox + b.format.dwFormatBoxSize), prefix);
}

TEST(MediaTypes, H265OffersANullSubtypeWithTheSameFormat)
{
    Harness h;
    Record r(4, MPEG4_OBJECT_HEVC);
    Mpeg4SetCodec(&r.t, MPEG4_CODEC_HEVC);
    r.t.dwWidth = 176;
    r.t.dwHeight = 144;
    r.hvcC = std::vector<BYTE>(21, 0);
    r.hvcC.insert(r.hvcC.end(), {0x03, 0x02, 0x20, 0x00, 0x01, 0x00, 0x03, 0x40, 0x01, 0x0C,
                                 0x21, 0x00, 0x01, 0x00, 0x02, 0x42, 0x01});
    r.t.lpHvcC = r.hvcC.data();
    r.t.dwHvcCSize = (DWORD)r.hvcC.size();
    ASSERT_EQ(SetHevcConfig(&r.t), 0);
    Built b = h.Build(r, true);
    ASSERT_EQ(b.hr, 0) << b.error;
    EXPECT_EQ(b.pin, L"H.265 Video Output");
    ASSERT_EQ(b.types.size(), 2u);
    ExpectVideoType(b.types[0], FourccSubtype("HEVC"));
    ExpectVideoType(b.types[1], GUID_NULL);
    EXPECT_EQ(memcmp(b.types[0].pbFormat, b.types[1].pbFormat, 112), 0);
    VIDEOINFOHEADER2 v = FormatAs<VIDEOINFOHEADER2>(b.types[0]);
    EXPECT_EQ(v.rcTarget.right, 176);
    EXPECT_EQ(v.rcTarget.bottom, 144);
    EXPECT_EQ(v.bmiHeader.biCompression, MAKEFOURCC('H', 'E', 'V', 'C'));
    std::vector<BYTE> prefix = {0, 0, 0, 1, 0x40, 0x01, 0x0C, 0, 0, 0, 1, 0x42, 0x01};
    ASSERT_NE(b.format.lpFormatBox, nullptr);
    EXPECT_EQ(std::vector<BYTE>(b.format.lpFormatBox, b.format.lpFormatBox + b.format.dwFormatBoxSize), prefix);

    // A record whose arrays run past it keeps the whole units before the cut (the
    // VPS); one cut inside its first unit has nothing to offer: no types.
    r.t.dwCodecFormatLength = 33;
    r.t.dwHvcCSize = 33;
    Built cut = h.Build(r, true);
    ASSERT_EQ(cut.hr, 0) << cut.error;
    EXPECT_EQ(cut.types.size(), 2u);
    ASSERT_NE(cut.format.lpFormatBox, nullptr);
    EXPECT_EQ(std::vector<BYTE>(cut.format.lpFormatBox, cut.format.lpFormatBox + cut.format.dwFormatBoxSize),
              std::vector<BYTE>(prefix.begin(), prefix.begin() + 7));
    r.t.dwCodecFormatLength = 30;
    r.t.dwHvcCSize = 30;
    Built bad = h.Build(r, true);
    EXPECT_EQ(bad.hr, 1);
    EXPECT_TRUE(bad.types.empty());
}

TEST(MediaTypes, H263)
{
    Harness h;
    Record r(4, MPEG4_OBJECT_VISUAL);
    Mpeg4SetCodec(&r.t, MPEG4_CODEC_H263);
    r.t.dwWidth = 176;
    r.t.dwHeight = 144;
    Built b = h.Build(r, true);
    ASSERT_EQ(b.hr, 0) << b.error;
    EXPECT_EQ(b.pin, L"H.263 Video Output");
    ASSERT_EQ(b.types.size(), 1u);
    ExpectVideoType(b.types[0], FourccSubtype("M263"));
    VIDEOINFOHEADER2 v = FormatAs<VIDEOINFOHEADER2>(b.types[0]);
    EXPECT_EQ(v.rcTarget.right, 0);
    EXPECT_EQ(v.rcTarget.bottom, 0);
    EXPECT_EQ(v.bmiHeader.biWidth, 176);
    EXPECT_EQ(v.bmiHeader.biHeight, 144);
    EXPECT_EQ(v.dwPictAspectRatioX, 176u);
    EXPECT_EQ(v.dwPictAspectRatioY, 144u);
    EXPECT_EQ(v.bmiHeader.biCompression, MAKEFOURCC('M', '2', '6', '3'));
    EXPECT_EQ(v.AvgTimePerFrame, 0); // no time scale in this record
    EXPECT_EQ(b.format.lpFormatBox, nullptr);
}

TEST(MediaTypes, Mpeg4VisualWithoutStartCodeFails)
{
    Harness h;
    Record r(4, MPEG4_OBJECT_VISUAL);
    r.config = {5, 0x00, 0x00, 0x01, 0xB0, 0x01};
    r.t.lpCodecFormat = r.config.data();
    r.t.dwCodecFormatLength = (DWORD)r.config.size();
    Built b = h.Build(r, true);
    EXPECT_EQ(b.hr, E_FAIL);
    EXPECT_EQ(b.pin, L"MPEG-4 Video Output");
    EXPECT_EQ(b.error, "failed to find start code");
}
