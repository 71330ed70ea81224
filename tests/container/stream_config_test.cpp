// AMR and H.263 steps, the MPEG-4 Visual VOL header search and reader, and the
// MPEG audio sync search and tables.
#include "container/config/Mpeg4Config.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Bytes = std::vector<BYTE>;

TEST(AmrH263ConfigTest, ReadTheirBoxes)
{
    Bytes damr = {0x20, 0x20, 0x20, 0x20, 0x00, 0x81, 0xFF, 0x00, 0x01};
    BYTE esds[4] = {};
    TrackData amr{};
    amr.lpDamr = damr.data();
    amr.dwDamrSize = 17;
    amr.lpCodecFormat = esds; // cleared: AMR carries no configuration block
    amr.dwCodecFormatLength = 4;
    EXPECT_EQ(SetAmrConfig(&amr), 0);
    EXPECT_EQ(amr.wAmrModeSet, 0x81FF);
    EXPECT_EQ(amr.bAmrModeChangePeriod, 0);
    EXPECT_EQ(amr.bAmrFramesPerSample, 1);
    EXPECT_EQ(amr.dwObjectType, 66u);
    EXPECT_EQ(amr.dwAudioObjectType, 50u);
    EXPECT_EQ(amr.lpCodecFormat, nullptr);
    EXPECT_EQ(amr.dwCodecFormatLength, 0u);

    Bytes d263 = {0x20, 0x20, 0x20, 0x20, 0x00, 0x0A, 0x00};
    TrackData h263{};
    h263.lpD263 = d263.data();
    h263.dwD263Size = 15;
    EXPECT_EQ(SetH263Config(&h263), 0);
    EXPECT_EQ(h263.bH263Level, 10);
    EXPECT_EQ(h263.bH263Profile, 0);
    EXPECT_EQ(h263.dwObjectType, 32u);
    EXPECT_EQ(h263.lpCodecFormat, nullptr);
}

TEST(AmrH263ConfigTest, MissingOrShortBoxesAreLeftAlone)
{
    // Each buffer is exactly the content its size claims, one byte short of the fields.
    Bytes damr(8, 0xEE);
    Bytes d263(6, 0xEE);
    struct Case
    {
        BYTE* lpBox;
        DWORD dwSize;
    };
    for (Case c : {Case{nullptr, 17}, Case{damr.data(), 0}, Case{damr.data(), 16}, Case{damr.data(), 4}}) {
        TrackData t{};
        t.lpDamr = c.lpBox;
        t.dwDamrSize = c.dwSize;
        EXPECT_EQ(SetAmrConfig(&t), 0);
        EXPECT_EQ(t.dwObjectType, 0u);
        EXPECT_EQ(t.wAmrModeSet, 0);
    }
    for (Case c : {Case{nullptr, 15}, Case{d263.data(), 0}, Case{d263.data(), 14}}) {
        TrackData t{};
        t.lpD263 = c.lpBox;
        t.dwD263Size = c.dwSize;
        EXPECT_EQ(SetH263Config(&t), 0);
        EXPECT_EQ(t.dwObjectType, 0u);
        EXPECT_EQ(t.bH263Level, 0);
    }
}

// The decoder specific information ffmpeg writes for MPEG-4 Visual 352x288 at a
// 12:11 pixel aspect ratio, in the length-prefixed lpCodecFormat form.
const Bytes kFfmpegMp4vConfig = {
    0x2F, 0x00, 0x00, 0x01, 0xB0, 0x01, 0x00, 0x00, 0x01, 0xB5, 0x89, 0x13, 0x00, 0x00, 0x01, 0x00,
    0x00, 0x00, 0x01, 0x20, 0x00, 0xC4, 0x95, 0x88, 0x00, 0xCD, 0x0B, 0x04, 0x24, 0x14, 0x43, 0x00,
    0x00, 0x01, 0xB2, 0x4C, 0x61, 0x76, 0x63, 0x35, 0x39, 0x2E, 0x33, 0x37, 0x2E, 0x31, 0x30, 0x30};
const size_t kFfmpegVolOffset = 12; // the 00 00 01 00 video object start code
const DWORD kFfmpegVolLength = 19;

// The fields a VOL header test varies; the defaults make a plain 320x240 header.
struct Vol
{
    bool bStartWithVol = false; // the block starts with the VOL start code itself
    int verid = 0;              // 0: no object layer identifier
    int aspect = 1;
    bool bVbv = false;
    int shape = 0;
    int resolution = 25;
    bool bFixedRate = false;
    int width = 320;
    int height = 240;
    int sprite = 0;
    int not8Bit = 0;
    bool bMatrices = false;
    int complexityDisable = 1;
    int newpred = 0;
    int reduced = 0;
    int scalability = 0;
};

// A VOL header and the header length ParseVolHeader must report.
struct VolBytes
{
    Bytes bytes;
    DWORD dwLength;
};

VolBytes WriteVol(const Vol& v)
{
    std::vector<int> bits;
    auto put = [&](unsigned long long value, int n) {
        for (int i = n - 1; i >= 0; --i)
            bits.push_back((value >> i) & 1);
    };
    if (!v.bStartWithVol)
        put(0x00000100, 32);
    put(0x00000120, 32);
    put(0, 1);
    put(1, 8);
    put(v.verid ? 1 : 0, 1);
    if (v.verid)
        put(v.verid, 4), put(1, 3);
    put(v.aspect, 4);
    if (v.aspect == 15)
        put(0xFFFF, 16);
    put(v.bVbv ? 1 : 0, 1);
    if (v.bVbv)
        put(1, 3), put(1, 1), put(0x7FFFFFFFFFFFull, 47), put(0xFFFFFFFF, 32);
    put(v.shape, 2);
    put(1, 1);
    put(v.resolution, 16);
    put(1, 1);
    put(v.bFixedRate ? 1 : 0, 1);
    if (v.bFixedRate) {
        int n = 1;
        while ((1 << n) < v.resolution)
            ++n;
        put((1ull << n) - 1, n); // all ones: a wrong width shows in the size below
    }
    put(1, 1);
    put(v.width, 13);
    put(1, 1);
    put(v.height, 13);
    put(1, 1), put(0, 1), put(1, 1);
    put(v.sprite, v.verid > 1 ? 2 : 1);
    put(v.not8Bit, 1);
    put(v.bMatrices ? 1 : 0, 1);
    if (v.bMatrices) {
        put(1, 1);
        for (int i = 0; i < 64; ++i)
            put(0xFF, 8);
        put(1, 1);
        for (int i = 0; i < 64; ++i)
            put(0xFF, 8);
    }
    if (v.verid > 1)
        put(0, 1);
    put(v.complexityDisable, 1);
    put(1, 1), put(0, 1);
    if (v.verid > 1)
        put(v.newpred, 1), put(v.reduced, 1);
    put(v.scalability, 1);
    DWORD dwLength = (DWORD)(bits.size() + 7) / 8;
    put(0x1, 1); // what follows the header: a stuffing bit and the next start code
    while (bits.size() % 8)
        put(1, 1);
    put(0x000001B2, 32);
    Bytes out;
    for (size_t i = 0; i < bits.size(); i += 8) {
        BYTE b = 0;
        for (size_t j = 0; j < 8; ++j)
            b = (BYTE)(b << 1 | bits[i + j]);
        out.push_back(b);
    }
    return {out, dwLength};
}

// The media type builder's view of a VIDEOINFOHEADER2: only what the reader fills.
struct VideoFormat
{
    BITMAPINFOHEADER bmiHeader;
    DWORD dwPictAspectRatioX;
    DWORD dwPictAspectRatioY;
};

struct VideoInfo
{
    HRESULT hr;
    std::string text;
    VideoFormat format;
    BYTE* lpHeader;
    DWORD cbHeader;
};

VideoInfo GetInfo(Bytes& config)
{
    VideoInfo r{};
    Mpeg4Status text;
    r.format.dwPictAspectRatioX = 0xEEEE;
    r.lpHeader = (BYTE*)1;
    r.cbHeader = 0xEEEE;
    r.hr = GetMpeg4VideoInfo(config.data(), (DWORD)config.size(), &r.format, &r.lpHeader, &r.cbHeader, &text);
    r.text = text;
    return r;
}

Bytes Block(const Bytes& info)
{
    Bytes b(info.size() + 1);
    b[0] = (BYTE)info.size();
    for (size_t i = 0; i < info.size(); ++i)
        b[i + 1] = info[i];
    return b;
}

TEST(Mpeg4VideoInfoTest, ReadsTheFfmpegHeader)
{
    Bytes config = kFfmpegMp4vConfig;
    VideoInfo r = GetInfo(config);
    EXPECT_EQ(r.hr, S_OK);
    EXPECT_EQ(r.format.bmiHeader.biWidth, 352);
    EXPECT_EQ(r.format.bmiHeader.biHeight, 288);
    EXPECT_EQ(r.format.dwPictAspectRatioX, 4u);
    EXPECT_EQ(r.format.dwPictAspectRatioY, 3u);
    EXPECT_EQ(r.lpHeader, config.data() + kFfmpegVolOffset);
    EXPECT_EQ(r.cbHeader, kFfmpegVolLength);

    // Without a format block or without the header outputs it still answers.
    BYTE* pHeader = nullptr;
    EXPECT_EQ(GetMpeg4VideoInfo(config.data(), (DWORD)config.size(), nullptr, &pHeader, nullptr, nullptr), S_OK);
    EXPECT_EQ(pHeader, nullptr);
    DWORD cb = 0;
    EXPECT_EQ(GetMpeg4VideoInfo(config.data(), (DWORD)config.size(), nullptr, &pHeader, &cb, nullptr), S_OK);
    EXPECT_EQ(cb, kFfmpegVolLength);
}

TEST(Mpeg4VideoInfoTest, ReadsTheFieldsOfTheHeader)
{
    struct Case
    {
        const char* name;
        Vol vol;
        DWORD aspectX, aspectY;
    };
    auto with = [](auto change) {
        Vol v;
        change(v);
        return v;
    };
    const Case cases[] = {
        {"square pixels", Vol{}, 320, 240},
        {"aspect 3 is 4:3", with([](Vol& v) { v.aspect = 3; }), 4, 3},
        {"aspect 4 is 16:9", with([](Vol& v) { v.aspect = 5; }), 16, 9},
        {"extended aspect skipped", with([](Vol& v) { v.aspect = 15; }), 320, 240},
        {"object layer identifier", with([](Vol& v) { v.verid = 2; v.aspect = 2; }), 4, 3},
        {"vbv parameters", with([](Vol& v) { v.bVbv = true; }), 320, 240},
        {"fixed rate, resolution 30000: 15 bits", with([](Vol& v) { v.bFixedRate = true; v.resolution = 30000; }), 320, 240},
        {"fixed rate, resolution 1: 1 bit", with([](Vol& v) { v.bFixedRate = true; v.resolution = 1; }), 320, 240},
        {"both quantiser matrices", with([](Vol& v) { v.bMatrices = true; }), 320, 240},
        {"block starting at the VOL start code", with([](Vol& v) { v.bStartWithVol = true; }), 320, 240},
    };
    for (const Case& c : cases) {
        VolBytes vol = WriteVol(c.vol);
        Bytes config = Block(vol.bytes);
        VideoInfo r = GetInfo(config);
        EXPECT_EQ(r.hr, S_OK) << c.name;
        EXPECT_EQ(r.format.bmiHeader.biWidth, 320) << c.name;
        EXPECT_EQ(r.format.bmiHeader.biHeight, 240) << c.name;
        EXPECT_EQ(r.format.dwPictAspectRatioX, c.aspectX) << c.name;
        EXPECT_EQ(r.format.dwPictAspectRatioY, c.aspectY) << c.name;
        EXPECT_EQ(r.lpHeader, config.data() + 1) << c.name;
        EXPECT_EQ(r.cbHeader, vol.dwLength) << c.name;
    }
}

TEST(Mpeg4VideoInfoTest, RefusesWhatTheDecoderCannotTake)
{
    struct Case
    {
        const char* name;
        Vol vol;
        int answer;
    };
    auto with = [](auto change) {
        Vol v;
        change(v);
        return v;
    };
    const Case cases[] = {
        {"binary shape", with([](Vol& v) { v.shape = 2; }), -1},
        {"sprites", with([](Vol& v) { v.sprite = 1; }), -2},
        {"sprites (2 bits when verid is 2)", with([](Vol& v) { v.verid = 2; v.sprite = 2; }), -2},
        {"not 8 bit", with([](Vol& v) { v.not8Bit = 1; }), -3},
        {"complexity estimation", with([](Vol& v) { v.complexityDisable = 0; }), -5},
        {"newpred", with([](Vol& v) { v.verid = 2; v.newpred = 1; }), -6},
        {"reduced resolution", with([](Vol& v) { v.verid = 2; v.reduced = 1; }), -7},
        {"scalability", with([](Vol& v) { v.scalability = 1; }), -8},
    };
    for (const Case& c : cases) {
        VolBytes vol = WriteVol(c.vol);
        DWORD w = 0, h = 0, a = 0, cb = 0;
        EXPECT_EQ(ParseVolHeader(vol.bytes.data(), (DWORD)vol.bytes.size(), &w, &h, &a, &cb), c.answer) << c.name;
        Bytes config = Block(vol.bytes);
        VideoInfo r = GetInfo(config);
        EXPECT_EQ(r.hr, E_FAIL) << c.name;
        EXPECT_EQ(r.text, "failed to get video info.") << c.name;
        EXPECT_EQ(r.format.dwPictAspectRatioX, 0xEEEEu) << c.name; // nothing filled in
    }
}

TEST(Mpeg4VideoInfoTest, WithoutAStartCodeNothingIsFound)
{
    struct Case
    {
        const char* name;
        Bytes config;
    };
    const Case cases[] = {
        {"empty", {}},
        {"only a visual object sequence", {0x05, 0x00, 0x00, 0x01, 0xB0, 0x01}},
        {"start code cut before its last byte", {0x03, 0x00, 0x00, 0x01}},
    };
    for (const Case& c : cases) {
        Bytes config = c.config;
        VideoInfo r = GetInfo(config);
        EXPECT_EQ(r.hr, E_FAIL) << c.name;
        EXPECT_EQ(r.text, "failed to find start code") << c.name;
        EXPECT_EQ(r.format.bmiHeader.biWidth, 0) << c.name;
        EXPECT_EQ(r.format.dwPictAspectRatioX, 0u) << c.name;
        EXPECT_EQ(r.lpHeader, nullptr) << c.name;
        EXPECT_EQ(r.cbHeader, 0u) << c.name;
    }
}

TEST(Mpeg4VideoInfoTest, TruncatedBlocksAreReadOnlyToTheirEnd)
{
    // Every cut of the real block, each a heap copy of exactly its length: a header
    // that does not end inside the block is refused instead of read past it.
    const size_t volEnd = kFfmpegVolOffset + kFfmpegVolLength;
    for (size_t n = 0; n <= kFfmpegMp4vConfig.size(); ++n) {
        Bytes config(kFfmpegMp4vConfig.begin(), kFfmpegMp4vConfig.begin() + n);
        VideoInfo r = GetInfo(config);
        if (n >= volEnd) {
            EXPECT_EQ(r.hr, S_OK) << n;
        } else if (n >= kFfmpegVolOffset + 4) {
            EXPECT_EQ(r.text, "failed to get video info.") << n;
        } else {
            EXPECT_EQ(r.text, "failed to find start code") << n;
        }
    }
    DWORD w = 0, h = 0, a = 0, cb = 0;
    EXPECT_EQ(ParseVolHeader(kFfmpegMp4vConfig.data() + kFfmpegVolOffset, kFfmpegVolLength - 1, &w, &h, &a, &cb), -9);
    EXPECT_EQ(ParseVolHeader(kFfmpegMp4vConfig.data() + kFfmpegVolOffset, kFfmpegVolLength, &w, &h, &a, &cb), 1);
    EXPECT_EQ(cb, kFfmpegVolLength);
}

TEST(MpegAudioTest, FindsTheTwelveBitSync)
{
    struct Case
    {
        const char* name;
        Bytes bytes;
        int position; // -1: none
    };
    const Case cases[] = {
        {"at the start", {0xFF, 0xFB, 0x90, 0x64}, 1},
        {"after other bytes", {0x12, 0x34, 0xFF, 0xFB, 0x90}, 3},
        {"MPEG-2", {0xFF, 0xF3, 0x40}, 1},
        {"Layer II is still a sync", {0xFF, 0xFD, 0x40}, 1},
        {"MPEG-2.5 has an 11-bit sync", {0xFF, 0xE3, 0x40}, -1},
        {"FF as the last byte", {0x00, 0x00, 0xFF}, -1},
        {"FF FF F0", {0xFF, 0xFF, 0xF0}, 1},
        {"empty", {}, -1},
    };
    for (const Case& c : cases) {
        Bytes bytes = c.bytes;
        DWORD cbLeft = 99;
        const BYTE* p = FindMpegAudioSync(bytes.data(), bytes.data() + bytes.size(), &cbLeft);
        if (c.position < 0) {
            EXPECT_EQ(p, nullptr) << c.name;
            EXPECT_EQ(cbLeft, 0u) << c.name;
        } else {
            EXPECT_EQ(p, bytes.data() + c.position) << c.name;
            EXPECT_EQ(cbLeft, bytes.size() - c.position) << c.name;
        }
    }
}

TEST(MpegAudioTest, Tables)
{
    EXPECT_EQ(g_dwMpegAudioSampleRate[1][0], 44100u);
    EXPECT_EQ(g_dwMpegAudioSampleRate[1][1], 48000u);
    EXPECT_EQ(g_dwMpegAudioSampleRate[0][1], 24000u);
    EXPECT_EQ(g_dwMpegAudioSampleRate[0][3], 0u);
    const DWORD mpeg1Layer3[15] = {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320};
    const DWORD mpeg2Layer3[15] = {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160};
    for (int i = 0; i < 15; ++i) {
        EXPECT_EQ(g_dwMpegAudioBitrate[1][3][i], mpeg1Layer3[i]) << i;
        EXPECT_EQ(g_dwMpegAudioBitrate[0][3][i], mpeg2Layer3[i]) << i;
    }
    EXPECT_EQ(g_dwMpegAudioBitrate[1][1][14], 448u);
    EXPECT_EQ(g_dwMpegAudioBitrate[1][2][14], 384u);
    EXPECT_EQ(g_dwMpegAudioBitrate[1][3][15], 0u);
    EXPECT_EQ(g_dwMpegAudioBitrate[1][0][9], 0u);
}

} // namespace
