// The ES descriptor walk (esds) and the AudioSpecificConfig reader, on the layouts
// real encoders write, on hand-made boxes and on boxes cut short.
#include "container/config/Mpeg4Config.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

#include <cstring>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<BYTE>;

// A record whose lpEsds holds exactly the given content (a heap copy of its size).
struct EsdsTrack
{
    Bytes content;
    TrackData track{};
    explicit EsdsTrack(const Bytes& c, DWORD dwStreamType) : content(c)
    {
        track.lpEsds = content.empty() ? nullptr : content.data();
        track.dwEsdsSize = (DWORD)content.size() + 8;
        track.dwStreamType = dwStreamType;
    }
};

// esds content written by ffmpeg for AAC LC, 44100 Hz stereo (four-byte sizes).
const Bytes kFfmpegAacEsds = {
    0x00, 0x00, 0x00, 0x00, 0x03, 0x80, 0x80, 0x80, 0x25, 0x00, 0x01, 0x00, 0x04, 0x80, 0x80, 0x80,
    0x17, 0x40, 0x15, 0x00, 0x00, 0x00, 0x00, 0x01, 0xF4, 0x00, 0x00, 0x01, 0xF2, 0xE2, 0x05, 0x80,
    0x80, 0x80, 0x05, 0x12, 0x10, 0x56, 0xE5, 0x00, 0x06, 0x80, 0x80, 0x80, 0x01, 0x02};

// esds content written by ffmpeg for MPEG-4 Visual 352x288.
const Bytes kFfmpegMp4vEsds = {
    0x00, 0x00, 0x00, 0x00, 0x03, 0x80, 0x80, 0x80, 0x4F, 0x00, 0x01, 0x00, 0x04, 0x80, 0x80, 0x80,
    0x41, 0x20, 0x11, 0x00, 0x00, 0x00, 0x00, 0x06, 0xBE, 0x68, 0x00, 0x06, 0xBE, 0x68, 0x05, 0x80,
    0x80, 0x80, 0x2F, 0x00, 0x00, 0x01, 0xB0, 0x01, 0x00, 0x00, 0x01, 0xB5, 0x89, 0x13, 0x00, 0x00,
    0x01, 0x00, 0x00, 0x00, 0x01, 0x20, 0x00, 0xC4, 0x95, 0x88, 0x00, 0xCD, 0x0B, 0x04, 0x24, 0x14,
    0x43, 0x00, 0x00, 0x01, 0xB2, 0x4C, 0x61, 0x76, 0x63, 0x35, 0x39, 0x2E, 0x33, 0x37, 0x2E, 0x31,
    0x30, 0x30, 0x06, 0x80, 0x80, 0x80, 0x01, 0x02};

// The same AAC configuration with one-byte sizes.
const Bytes kShortSizeAacEsds = {0x00, 0x00, 0x00, 0x00, 0x03, 0x19, 0x00, 0x01, 0x00, 0x04, 0x11,
                                 0x40, 0x15, 0x00, 0x18, 0x00, 0x00, 0x01, 0xF4, 0x00, 0x00, 0x01,
                                 0xF4, 0x00, 0x05, 0x02, 0x12, 0x10, 0x06, 0x01, 0x02};

TEST(EsdsTest, FindsTheDecoderSpecificInfo)
{
    struct Case
    {
        const char* name;
        Bytes content;
        DWORD dwStreamType;
        DWORD dwObjectType;
        size_t codecOffset; // of the last size byte of the DecoderSpecificInfo
        DWORD dwCodecFormatLength;
        DWORD dwAudioObjectType;
    };
    const Case cases[] = {
        {"one-byte sizes", kShortSizeAacEsds, 5, 0x40, 25, 3, 2},
        {"four-byte sizes", kFfmpegAacEsds, 5, 0x40, 34, 6, 2},
        {"mpeg-4 visual", kFfmpegMp4vEsds, 4, 0x20, 34, 48, 0},
    };
    for (const Case& c : cases) {
        EsdsTrack t(c.content, c.dwStreamType);
        Mpeg4Status text;
        EXPECT_EQ(ParseEsds(&t.track, &text), 0) << c.name;
        EXPECT_EQ(t.track.dwObjectType, c.dwObjectType) << c.name;
        EXPECT_EQ(t.track.lpCodecFormat, t.content.data() + c.codecOffset) << c.name;
        EXPECT_EQ(t.track.dwCodecFormatLength, c.dwCodecFormatLength) << c.name;
        if (c.dwObjectType == 0x40) {
            EXPECT_EQ(t.track.dwAudioObjectType, c.dwAudioObjectType) << c.name;
        }
        EXPECT_STREQ(text, "") << c.name;
    }
}

TEST(EsdsTest, LargeDecoderSpecificInfoSizeIsDecoded)
{
    // A 3-byte DecoderSpecificInfo behind a four-byte size field, and one of 130
    // bytes whose size needs two significant bytes.
    Bytes content = {0x00, 0x00, 0x00, 0x00, 0x04, 0x80, 0x80, 0x80, 0x0D, 0x40, 0x15, 0, 0, 0,
                     0,    0,    0,    0,    0,    0,    0,    0,    0x05, 0x80, 0x81, 0x02};
    Bytes info(130, 0x11);
    content.insert(content.end(), info.begin(), info.end());
    EsdsTrack t(content, 5);
    EXPECT_EQ(ParseEsds(&t.track, nullptr), 0);
    EXPECT_EQ(t.track.lpCodecFormat, t.content.data() + 25);
    EXPECT_EQ(t.track.dwCodecFormatLength, 131u);
    EXPECT_EQ(t.track.dwAudioObjectType, 2u);
}

TEST(EsdsTest, StreamTypeMismatchStopsTheWalk)
{
    Bytes content = kShortSizeAacEsds;
    content[12] = 0x11; // streamType 4 (visual) in a sound track
    EsdsTrack t(content, 5);
    Mpeg4Status text;
    EXPECT_EQ(ParseEsds(&t.track, &text), 1);
    EXPECT_STREQ(text, "not correct stream type (hdlr=0x05, esds=0x04)");
    EXPECT_EQ(t.track.dwObjectType, 0x40u);
    EXPECT_EQ(t.track.lpCodecFormat, nullptr);
    EXPECT_EQ(t.track.dwCodecFormatLength, 0u);
    EXPECT_EQ(t.track.dwAudioObjectType, 0u);
}

TEST(EsdsTest, OtherObjectTypesKeepNoDecoderSpecificInfo)
{
    Bytes content = kShortSizeAacEsds;
    content[11] = 0x6B; // MPEG-1 audio
    EsdsTrack t(content, 5);
    EXPECT_EQ(ParseEsds(&t.track, nullptr), 0);
    EXPECT_EQ(t.track.dwObjectType, 0x6Bu);
    EXPECT_EQ(t.track.lpCodecFormat, nullptr);
    EXPECT_EQ(t.track.dwAudioObjectType, 0u);
}

TEST(EsdsTest, TruncatedBoxesNeverReachPastTheContent)
{
    // Every prefix of real boxes: the walk stays inside the content (each prefix is
    // a heap copy of exactly its length) and any block it hands on lies inside it.
    for (const Bytes* full : {&kFfmpegAacEsds, &kFfmpegMp4vEsds, &kShortSizeAacEsds}) {
        for (size_t n = 0; n < full->size(); ++n) {
            EsdsTrack t(Bytes(full->begin(), full->begin() + n), full == &kFfmpegMp4vEsds ? 4 : 5);
            EXPECT_EQ(ParseEsds(&t.track, nullptr), 0) << n;
            if (t.track.lpCodecFormat) {
                EXPECT_GE(t.track.lpCodecFormat, t.content.data());
                EXPECT_LE(t.track.lpCodecFormat + t.track.dwCodecFormatLength, t.content.data() + n)
                    << n;
            } else {
                EXPECT_EQ(t.track.dwCodecFormatLength, 0u) << n;
            }
        }
    }
}

TEST(EsdsTest, DecoderSpecificInfoRunningPastTheBoxIsRefused)
{
    struct Case
    {
        const char* name;
        Bytes tail; // after the DecoderConfigDescriptor
    };
    const Case cases[] = {
        {"one-byte size past the end", {0x05, 0x09, 0x12, 0x10}},
        {"four-byte size past the end", {0x05, 0x80, 0x80, 0x80, 0x7F, 0x12, 0x10}},
        {"huge four-byte size", {0x05, 0xFF, 0xFF, 0xFF, 0x7F, 0x12}},
    };
    for (const Case& c : cases) {
        Bytes content(kShortSizeAacEsds.begin(), kShortSizeAacEsds.begin() + 24);
        content.insert(content.end(), c.tail.begin(), c.tail.end());
        EsdsTrack t(content, 5);
        Mpeg4Status text;
        EXPECT_EQ(ParseEsds(&t.track, &text), 0) << c.name;
        EXPECT_EQ(t.track.lpCodecFormat, nullptr) << c.name;
        EXPECT_EQ(t.track.dwCodecFormatLength, 0u) << c.name;
        EXPECT_EQ(t.track.dwAudioObjectType, 0u) << c.name;
    }
}

TEST(EsdsTest, EmptyBoxesAreLeftAlone)
{
    TrackData track{};
    EXPECT_EQ(ParseEsds(&track, nullptr), 0);
    BYTE content[4] = {};
    track.lpEsds = content;
    track.dwEsdsSize = 3; // smaller than a box header
    EXPECT_EQ(ParseEsds(&track, nullptr), 0);
    EXPECT_EQ(track.dwObjectType, 0u);
}

TEST(EsdsTest, SkipDescriptorCountsItsSizeByte)
{
    const BYTE sl[] = {0x01, 0x02};
    DWORD dwLength = 0;
    EXPECT_EQ(SkipDescriptor(sl, &dwLength), 0);
    EXPECT_EQ(dwLength, 2u);
}

// The length-prefixed form of an AudioSpecificConfig as lpCodecFormat holds it.
Bytes Block(const Bytes& config)
{
    Bytes b;
    b.push_back((BYTE)config.size());
    b.insert(b.end(), config.begin(), config.end());
    return b;
}

TEST(AudioSpecificConfigTest, GivesRateAndChannels)
{
    struct Case
    {
        const char* name;
        Bytes config;
        DWORD rate;
        WORD channels;
    };
    const Case cases[] = {
        {"ffmpeg AAC LC 44100 stereo", {0x12, 0x10, 0x56, 0xE5, 0x00}, 44100, 2},
        {"ffmpeg AAC LC 48000 mono", {0x11, 0x88, 0x56, 0xE5, 0x00}, 48000, 1},
        {"SBR output rate replaces the core", {0x2B, 0x11, 0x88, 0x00}, 48000, 2},
        {"escaped rate", {0x17, 0x80, 0x56, 0x22, 0x20}, 44100, 4}, // index 15, 0x00AC44
        {"reserved index", {0x16, 0x88}, 0, 1},
        // channelConfiguration 0: a program_config_element with one front CPE, one
        // front SCE and one LFE
        {"program config element", {0x12, 0x00, 0x05, 0x08, 0x01, 0x00, 0x20, 0x10}, 44100, 4},
        // The channel configurations whose count is not their number, and a reserved one.
        {"7.1, configuration 7", {0x12, 0x38}, 44100, 8},
        {"6.1, configuration 11", {0x12, 0x58}, 44100, 7},
        {"7.1, configuration 12", {0x12, 0x60}, 44100, 8},
        {"22.2, configuration 13", {0x12, 0x68}, 44100, 24},
        {"7.1 with heights, configuration 14", {0x12, 0x70}, 44100, 8},
        {"reserved configuration 8", {0x12, 0x40}, 44100, 0},
    };
    for (const Case& c : cases) {
        Bytes block = Block(c.config);
        WAVEFORMATEX wfx;
        memset(&wfx, 0xCD, sizeof(wfx));
        EXPECT_EQ(ParseAudioSpecificConfig(block.data(), (DWORD)block.size(), &wfx, nullptr), S_OK)
            << c.name;
        EXPECT_EQ(wfx.nSamplesPerSec, c.rate) << c.name;
        EXPECT_EQ(wfx.nChannels, c.channels) << c.name;
        EXPECT_EQ(wfx.wFormatTag, 0xCDCD) << c.name; // the rest is the caller's
    }
}

TEST(AudioSpecificConfigTest, WithoutBytesFails)
{
    WAVEFORMATEX wfx = {};
    wfx.nSamplesPerSec = 7;
    Mpeg4Status text;
    const BYTE one[] = {0x02};
    EXPECT_EQ(ParseAudioSpecificConfig(nullptr, 3, &wfx, &text), E_FAIL);
    EXPECT_STREQ(text, "lpCodecFormat = NULL or dwCodecFormatLength = 0");
    text.Clear();
    EXPECT_EQ(ParseAudioSpecificConfig(one, 0, &wfx, &text), E_FAIL);
    EXPECT_STREQ(text, "lpCodecFormat = NULL or dwCodecFormatLength = 0");
    EXPECT_EQ(wfx.nSamplesPerSec, 7u);
}

TEST(AudioSpecificConfigTest, LengthByteBeyondTheBlockIsNotFollowed)
{
    // The length byte claims 64 bytes but the block holds one after it: only that byte
    // is read (a heap copy of exactly the block) and the missing bits are zeros, so
    // the index 010|0 gives 44100 Hz and the channel configuration 0 an empty element.
    const Bytes block = {0x40, 0x12};
    WAVEFORMATEX wfx = {};
    EXPECT_EQ(ParseAudioSpecificConfig(block.data(), (DWORD)block.size(), &wfx, nullptr), S_OK);
    EXPECT_EQ(wfx.nSamplesPerSec, 44100u);
    EXPECT_EQ(wfx.nChannels, 0u);
}

// The fields a writer of the stream needs: the object type through its escape, the
// core rate and object type under SBR and PS, and a refusal of every block shorter
// than its fields (read from a heap copy of exactly the block).
TEST(AudioSpecificConfigTest, FieldsForAWriter)
{
    struct Case {
        Bytes config;
        HRESULT hr;
        DWORD objectType, coreObjectType, samplingIndex, samplingRate, channelConfig;
    } cases[] = {
        {{0x12, 0x10}, S_OK, 2, 2, 4, 44100, 2},             // LC, 44100 Hz, stereo
        {{0x2B, 0x11, 0x88, 0x00}, S_OK, 5, 2, 6, 24000, 2}, // SBR over LC, core 24000 Hz
        {{0xEB, 0x09, 0x88}, S_OK, 29, 2, 6, 24000, 1}, // PS over LC, mono core
        {{0xF8, 0x48, 0x40}, S_OK, 34, 34, 4, 44100, 2},     // the escape: object type 32 + 2
        {{0x16, 0x10}, S_OK, 2, 2, 12, 7350, 2},             // the lowest table rate
        {{0x17, 0x80, 0x01, 0xF4, 0x10}, S_OK, 2, 2, 15, 1000, 2}, // an explicit rate
        {{0x12}, E_FAIL, 0, 0, 0, 0, 0},
        {{0x2B, 0x11}, E_FAIL, 0, 0, 0, 0, 0},
        {{0xF8, 0x48}, E_FAIL, 0, 0, 0, 0, 0},
        {{}, E_FAIL, 0, 0, 0, 0, 0},
    };
    for (const auto& c : cases) {
        std::unique_ptr<BYTE[]> copy(new BYTE[c.config.size() + 1]);
        std::copy(c.config.begin(), c.config.end(), copy.get());
        Mpeg4AudioConfig ac = {};
        ASSERT_EQ(ReadAudioSpecificConfig(copy.get(), (DWORD)c.config.size(), &ac), c.hr) << c.config.size();
        if (c.hr != S_OK)
            continue;
        EXPECT_EQ(ac.dwObjectType, c.objectType);
        EXPECT_EQ(ac.dwCoreObjectType, c.coreObjectType);
        EXPECT_EQ(ac.dwSamplingIndex, c.samplingIndex);
        EXPECT_EQ(ac.dwSamplingRate, c.samplingRate);
        EXPECT_EQ(ac.dwChannelConfig, c.channelConfig);
    }
    Mpeg4AudioConfig ac = {};
    EXPECT_EQ(ReadAudioSpecificConfig(nullptr, 2, &ac), E_FAIL);
}

} // namespace
