// The elementary-stream writers: ADTS headers from the AudioSpecificConfig fields, the
// esds prefix cut off AAC samples, WAV headers, the AMR magic and raw pass-through.
#include "host/Adts.h"
#include "host/StreamWriters.h"

#include <gtest/gtest.h>

using namespace host;

namespace {

std::vector<uint8_t> Bytes(std::initializer_list<int> list)
{
    std::vector<uint8_t> v;
    for (int b : list)
        v.push_back(uint8_t(b));
    return v;
}

// The esds box of an AAC LC track, 44100 Hz stereo: AudioSpecificConfig 12 10.
std::vector<uint8_t> EsdsBox()
{
    std::vector<uint8_t> content = Bytes({0, 0, 0, 0, 0x03, 0x19, 0x00, 0x01, 0x00, 0x04, 0x11, 0x40, 0x15, 0x00, 0x18,
                                          0x00, 0x00, 0x01, 0xF4, 0x00, 0x00, 0x01, 0xF4, 0x00, 0x05, 0x02, 0x12,
                                          0x10, 0x06, 0x01, 0x02});
    std::vector<uint8_t> box = Bytes({0, 0, 0, int(content.size() + 8), 'e', 's', 'd', 's'});
    box.insert(box.end(), content.begin(), content.end());
    return box;
}

// AAC LC, 44100 Hz, stereo (AudioSpecificConfig 12 10).
AudioConfig Lc44100()
{
    AudioConfig c;
    c.objectType = c.coreObjectType = 2;
    c.samplingIndex = 4;
    c.samplingRate = 44100;
    c.channelConfig = 2;
    return c;
}

std::unique_ptr<StreamWriter> Writer(Codec codec, std::vector<uint8_t>* out, const AudioConfig* config = nullptr,
                                     bool raw = false)
{
    StreamFormat f;
    f.codec = codec;
    f.sampleRate = 48000;
    f.channels = 2;
    if (config) {
        f.hasAudioConfig = true;
        f.audioConfig = *config;
    }
    return MakeStreamWriter(f, raw, std::make_unique<MemorySink>(out));
}

} // namespace

TEST(Adts, HeaderBytes)
{
    AudioConfig mono48000 = Lc44100();
    mono48000.samplingIndex = 3;
    mono48000.samplingRate = 48000;
    mono48000.channelConfig = 1;
    AudioConfig heAac; // SBR over LC, core 24000 Hz stereo
    heAac.objectType = 5;
    heAac.coreObjectType = 2;
    heAac.samplingIndex = 6;
    heAac.samplingRate = 24000;
    heAac.channelConfig = 2;
    struct Case {
        AudioConfig config;
        size_t payload;
        std::vector<uint8_t> header;
    } cases[] = {
        // LC, 44100 Hz, stereo, 100-byte frame: length 107.
        {Lc44100(), 100, Bytes({0xFF, 0xF1, 0x50, 0x80, 0x0D, 0x7F, 0xFC})},
        // LC, 48000 Hz, mono, 1 byte.
        {mono48000, 1, Bytes({0xFF, 0xF1, 0x4C, 0x40, 0x01, 0x1F, 0xFC})},
        // HE-AAC: the core profile and rate.
        {heAac, 200, Bytes({0xFF, 0xF1, 0x58, 0x80, 0x19, 0xFF, 0xFC})},
        // Largest frame ADTS can hold.
        {Lc44100(), 0x1FFF - 7, Bytes({0xFF, 0xF1, 0x50, 0x83, 0xFF, 0xFF, 0xFC})},
    };
    for (const auto& c : cases) {
        std::array<uint8_t, 7> header{};
        std::string reason;
        ASSERT_TRUE(MakeAdtsHeader(c.config, c.payload, &header, &reason)) << reason;
        EXPECT_EQ(std::vector<uint8_t>(header.begin(), header.end()), c.header) << c.payload;
    }
}

TEST(Adts, RefusesWhatAdtsCannotHold)
{
    std::array<uint8_t, 7> header{};
    std::string reason;
    EXPECT_FALSE(MakeAdtsHeader(Lc44100(), 0x1FFF - 6, &header, &reason));
    EXPECT_NE(reason.find("too long"), std::string::npos);

    AudioConfig celp = Lc44100(); // audio object type 8
    celp.objectType = celp.coreObjectType = 8;
    EXPECT_FALSE(MakeAdtsHeader(celp, 10, &header, &reason));

    // 7.1 is configuration 7, which ADTS holds; 11 to 14 it has no room for.
    AudioConfig layout = Lc44100();
    layout.channelConfig = 7;
    EXPECT_TRUE(MakeAdtsHeader(layout, 10, &header, &reason)) << reason;
    for (int config : {11, 12, 13, 14}) {
        layout.channelConfig = config;
        EXPECT_FALSE(MakeAdtsHeader(layout, 10, &header, &reason));
        EXPECT_EQ(reason, "channel configuration " + std::to_string(config) + " has no ADTS form (use --raw)");
    }
}

TEST(Adts, TheEsdsPrefixIsTheWholeBoxOrNothing)
{
    std::vector<uint8_t> box = EsdsBox();
    EXPECT_EQ(EsdsPrefixLength(box.data(), box.size()), box.size());
    // A box size larger than the sample is no prefix.
    box[3] = uint8_t(box.size() + 1);
    EXPECT_EQ(EsdsPrefixLength(box.data(), box.size()), 0u);
}

TEST(StreamWriters, AacSamplesLoseTheirEsdsPrefixAndGainAdtsHeaders)
{
    std::vector<uint8_t> out;
    AudioConfig lc = Lc44100();
    auto writer = Writer(Codec::Aac, &out, &lc);
    std::vector<uint8_t> first = EsdsBox();
    std::vector<uint8_t> frame = Bytes({0x21, 0x10, 0x05});
    first.insert(first.end(), frame.begin(), frame.end());
    ASSERT_TRUE(writer->write(first.data(), first.size())) << writer->error();
    ASSERT_TRUE(writer->write(frame.data(), frame.size())) << writer->error();
    ASSERT_TRUE(writer->finish());

    std::vector<uint8_t> expected = Bytes({0xFF, 0xF1, 0x50, 0x80, 0x01, 0x5F, 0xFC, 0x21, 0x10, 0x05});
    std::vector<uint8_t> twice = expected;
    twice.insert(twice.end(), expected.begin(), expected.end());
    EXPECT_EQ(out, twice);
}

TEST(StreamWriters, AacWithoutAnyConfigurationFailsClearly)
{
    std::vector<uint8_t> out;
    auto writer = Writer(Codec::Aac, &out);
    std::vector<uint8_t> frame = Bytes({0x21, 0x10, 0x05});
    EXPECT_FALSE(writer->write(frame.data(), frame.size()));
    EXPECT_NE(writer->error().find("--raw"), std::string::npos);
}

TEST(StreamWriters, WavHeaderCarriesTheFinalSizes)
{
    std::vector<uint8_t> out;
    auto writer = Writer(Codec::Pcm, &out);
    std::vector<uint8_t> pcm = Bytes({1, 2, 3, 4, 5, 6, 7, 8});
    ASSERT_TRUE(writer->write(pcm.data(), pcm.size()));
    ASSERT_TRUE(writer->write(pcm.data(), 4));
    ASSERT_TRUE(writer->finish());
    ASSERT_EQ(out.size(), 44u + 12);
    auto le32 = [&out](size_t at) { return uint32_t(out[at] | out[at + 1] << 8 | out[at + 2] << 16 | out[at + 3] << 24); };
    EXPECT_EQ(std::string(out.begin(), out.begin() + 4), "RIFF");
    EXPECT_EQ(le32(4), 36u + 12);
    EXPECT_EQ(std::string(out.begin() + 8, out.begin() + 16), "WAVEfmt ");
    EXPECT_EQ(le32(24), 48000u);     // rate
    EXPECT_EQ(le32(28), 48000u * 4); // byte rate
    EXPECT_EQ(out[22], 2);           // channels
    EXPECT_EQ(out[34], 16);          // bits
    EXPECT_EQ(std::string(out.begin() + 36, out.begin() + 40), "data");
    EXPECT_EQ(le32(40), 12u);
    EXPECT_EQ(std::vector<uint8_t>(out.begin() + 44, out.end()), Bytes({1, 2, 3, 4, 5, 6, 7, 8, 1, 2, 3, 4}));
}

TEST(StreamWriters, PassThroughForms)
{
    struct Case {
        Codec codec;
        bool raw;
        std::string prefix;
    } cases[] = {
        {Codec::Amr, false, "#!AMR\n"}, {Codec::H264, false, ""}, {Codec::Mp3, false, ""},
        {Codec::Aac, true, ""},         {Codec::Pcm, true, ""},   {Codec::Unknown, false, ""},
    };
    std::vector<uint8_t> sample = Bytes({0, 0, 0, 1, 0x65, 0x88});
    for (const auto& c : cases) {
        std::vector<uint8_t> out;
        auto writer = Writer(c.codec, &out, nullptr, c.raw);
        ASSERT_TRUE(writer->write(sample.data(), sample.size()));
        ASSERT_TRUE(writer->finish());
        std::vector<uint8_t> expected(c.prefix.begin(), c.prefix.end());
        expected.insert(expected.end(), sample.begin(), sample.end());
        EXPECT_EQ(out, expected) << int(c.codec) << " raw=" << c.raw;
    }
}
