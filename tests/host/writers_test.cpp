// The elementary-stream writers: ADTS headers from the AudioSpecificConfig fields, the
// esds prefix cut off AAC samples, WAV headers, the AMR magic and raw pass-through.
#include "host/Adts.h"
#include "host/StreamWriters.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

using namespace host;

namespace {

// Checks by exact byte comparison how encoded audio and video samples are turned into elementary
// streams. Small builders supply an esds box, an AAC configuration and a writer over an in-memory
// sink. Some tests call the ADTS and esds functions directly, while the others push samples
// through a writer. Those that expect a stream call write, then finish, and only then compare the
// collected vector, since a WAV header depends on the total payload.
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
    // The box size is big-endian and counts its own 8-byte header: 31 content bytes give 39. Only
    // the lowest size byte is filled, so the content must stay below 248 bytes.
    std::vector<uint8_t> box = Bytes({0, 0, 0, int(content.size() + 8), 'e', 's', 'd', 's'});
    box.insert(box.end(), content.begin(), content.end());
    return box;
}

// AAC LC, 44100 Hz, stereo (AudioSpecificConfig 12 10).
AudioConfig Lc44100()
{
    AudioConfig c;
    // The two bytes 12 10 split into 5 bits of object type (00010 = 2), 4 bits of sampling index
    // (0100 = 4) and 4 bits of channel configuration (0010 = 2).
    c.objectType = c.coreObjectType = 2;
    c.samplingIndex = 4;
    c.samplingRate = 44100;
    c.channelConfig = 2;
    return c;
}

// The bytes land in the caller's vector, which has to outlive the writer. The 48000 Hz set here
// deliberately differs from Lc44100, so an AAC header showing index 4 proves that the rate came
// from the configuration.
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
    // Object type 5 does not fit the 2-bit profile field, which stores the type minus one. The
    // expected third byte 0x58 is therefore built from core type 2 and index 6: 1 << 6 | 6 << 2.
    heAac.objectType = 5;
    heAac.coreObjectType = 2;
    heAac.samplingIndex = 6;
    heAac.samplingRate = 24000;
    heAac.channelConfig = 2;
    // The 13-bit frame length includes the 7 header bytes and is spread over three of them. For
    // 107, the top two bits are 0, 107 >> 3 gives 0x0D, and the low bits 3 << 5 joined with 0x1F
    // give 0x7F.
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
    // This sample has no esds box, so the configuration must still apply and nothing may be cut.
    // Each write yields the same 10 bytes, a length whose low bits give 0x5F: 2 << 5 | 0x1F.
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
    // No configuration is passed and the frame carries no esds box, so there is nothing to build
    // an ADTS header from.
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
    // A second, shorter write makes the total of 12 differ from either write alone, so a header
    // sized from one sample would fail.
    ASSERT_TRUE(writer->write(pcm.data(), 4));
    ASSERT_TRUE(writer->finish());
    ASSERT_EQ(out.size(), 44u + 12);
    auto le32 = [&out](size_t at) { return uint32_t(out[at] | out[at + 1] << 8 | out[at + 2] << 16 | out[at + 3] << 24); };
    EXPECT_EQ(std::string(out.begin(), out.begin() + 4), "RIFF");
    // The RIFF size leaves out its own first 8 bytes: 44 - 8 + 12 = 48.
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

namespace {

// A sink that keeps only the head of the file (where the WAV header goes) and counts
// the rest, so that a stream of more than 4 GiB costs no memory and no disk.
class HeadSink : public ByteSink {
public:
    HeadSink(std::vector<uint8_t>* head, uint64_t* size) : head_(head), size_(size) {}
    bool append(const uint8_t* data, size_t length) override
    {
        for (size_t i = 0; i < length && *size_ + i < kHead; i++)
            head_->push_back(data[i]);
        *size_ += length;
        return true;
    }
    bool overwrite(uint64_t offset, const uint8_t* data, size_t length) override
    {
        for (size_t i = 0; i < length && offset + i < head_->size(); i++)
            (*head_)[offset + i] = data[i];
        return offset + length <= *size_;
    }
    bool truncate() override
    {
        head_->clear();
        *size_ = 0;
        return true;
    }
    bool close() override { return true; }

    static constexpr uint64_t kHead = 256;

private:
    std::vector<uint8_t>* head_;
    uint64_t* size_;
};

struct WavRun {
    std::vector<uint8_t> head;
    uint64_t size = 0;
    uint32_t le32(size_t at) const
    {
        return uint32_t(head[at] | head[at + 1] << 8 | head[at + 2] << 16 | uint32_t(head[at + 3]) << 24);
    }
    uint64_t le64(size_t at) const { return le32(at) | uint64_t(le32(at + 4)) << 32; }
    std::string text(size_t at, size_t n) const { return std::string(head.begin() + long(at), head.begin() + long(at + n)); }
};

// 48 kHz 16-bit stereo PCM of `bytes` bytes, written a MiB at a time.
WavRun WriteWav(uint64_t bytes, uint64_t expected)
{
    WavRun run;
    StreamFormat f;
    f.codec = Codec::Pcm;
    f.sampleRate = 48000;
    f.channels = 2;
    f.expectedBytes = expected;
    auto writer = MakeStreamWriter(f, false, std::make_unique<HeadSink>(&run.head, &run.size));
    std::vector<uint8_t> block(1 << 20, 0x11);
    for (uint64_t left = bytes; left > 0;) {
        size_t n = size_t(std::min<uint64_t>(left, block.size()));
        EXPECT_TRUE(writer->write(block.data(), n));
        left -= n;
    }
    EXPECT_TRUE(writer->finish()) << writer->error();
    return run;
}

} // namespace

// Past 4 GiB the WAV file is RF64: "RF64" and the data size -1, the 64-bit sizes in
// the ds64 chunk that comes first, where a stream expected to be that large kept room
// (a JUNK chunk, which stays when the stream ends smaller). Without that room the
// 32-bit sizes declare whole frames. ffprobe reads the RF64 file's whole duration.
TEST(StreamWriters, WavPast4GiBIsRf64)
{
    const uint64_t big = (4ull << 30) + (1 << 20); // 4 GiB and 1 MiB
    WavRun rf64 = WriteWav(big, big);
    ASSERT_GE(rf64.head.size(), 80u);
    EXPECT_EQ(rf64.size, 80 + big);
    EXPECT_EQ(rf64.text(0, 4), "RF64");
    EXPECT_EQ(rf64.le32(4), 0xFFFFFFFFu);
    EXPECT_EQ(rf64.text(8, 8), "WAVEds64");
    EXPECT_EQ(rf64.le32(16), 28u);
    EXPECT_EQ(rf64.le64(20), rf64.size - 8); // the RF64 chunk
    EXPECT_EQ(rf64.le64(28), big);           // the data chunk
    EXPECT_EQ(rf64.le64(36), big / 4);       // sample frames
    EXPECT_EQ(rf64.le32(44), 0u);            // no table
    EXPECT_EQ(rf64.text(48, 4), "fmt ");
    EXPECT_EQ(rf64.le32(52), 16u);
    EXPECT_EQ(rf64.text(72, 4), "data");
    EXPECT_EQ(rf64.le32(76), 0xFFFFFFFFu);

    // Room kept, but the stream ended small: a RIFF file with the JUNK chunk.
    WavRun junk = WriteWav(12, big);
    ASSERT_EQ(junk.size, 92u);
    EXPECT_EQ(junk.text(0, 4), "RIFF");
    EXPECT_EQ(junk.le32(4), 84u);
    EXPECT_EQ(junk.text(8, 8), "WAVEJUNK");
    EXPECT_EQ(junk.le32(16), 28u);
    EXPECT_EQ(junk.text(48, 4), "fmt ");
    EXPECT_EQ(junk.text(72, 4), "data");
    EXPECT_EQ(junk.le32(76), 12u);

    // No room: as many whole frames as the sizes hold, and the sizes agree.
    WavRun clamped = WriteWav(big, 0);
    EXPECT_EQ(clamped.text(0, 4), "RIFF");
    EXPECT_EQ(clamped.le32(40), 4294967256u);
    EXPECT_EQ(clamped.le32(40) % 4, 0u);
    EXPECT_EQ(clamped.le32(4), 36u + clamped.le32(40));

    // A stream expected below the limit keeps the plain 44-byte header.
    WavRun plain = WriteWav(12, 1u << 30);
    EXPECT_EQ(plain.size, 56u);
    EXPECT_EQ(plain.text(36, 4), "data");

    if (std::system("ffprobe -version > /dev/null 2>&1") != 0)
        GTEST_SKIP() << "no ffprobe";
    // The header over a sparse file of the full length: nothing of the data is written.
    char path[] = "/tmp/mp4split_rf64_XXXXXX";
    int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(write(fd, rf64.head.data(), 80), 80);
    ASSERT_EQ(ftruncate(fd, off_t(rf64.size)), 0);
    close(fd);
    std::string out = std::string(path) + ".txt";
    std::system(("ffprobe -v error -show_entries stream=duration -of csv=p=0 " + std::string(path) + " > " + out).c_str());
    std::ifstream in(out);
    double seconds = 0;
    in >> seconds;
    EXPECT_NEAR(seconds, double(big / 4) / 48000, 0.01);
    std::remove(path);
    std::remove(out.c_str());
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
    // The same bytes go to every codec, since these forms copy samples without parsing them. Raw
    // AAC thus works with no configuration, and raw PCM gets no WAV header.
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

// A file written in large pieces, cut back to nothing and written again, holds exactly
// what was written after the cut, and takes no room past its end once closed (the
// sink reserves room ahead of its writes).
TEST(StreamWriters, AFileSinkEndsAtWhatWasWritten)
{
    char dir[] = "/tmp/mp4split-filesink-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    const std::string path = std::string(dir) + "/out.bin";
    std::string error;
    std::unique_ptr<ByteSink> sink = CreateFileSink(path, &error);
    ASSERT_TRUE(sink) << error;
    std::vector<uint8_t> piece(300 * 1024);
    for (int i = 0; i < 12; i++)
        ASSERT_TRUE(sink->append(piece.data(), piece.size()));
    ASSERT_TRUE(sink->truncate());
    std::vector<uint8_t> expected;
    for (int i = 0; i < 9; i++) {
        piece.assign(piece.size() + 7, uint8_t(i + 1));
        ASSERT_TRUE(sink->append(piece.data(), piece.size()));
        expected.insert(expected.end(), piece.begin(), piece.end());
    }
    ASSERT_TRUE(sink->close());
    std::ifstream in(path, std::ios::binary);
    std::vector<uint8_t> got((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_TRUE(got == expected);
    struct stat st {};
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(uint64_t(st.st_size), expected.size());
    // Whole blocks, and never a reservation's worth past the end.
    EXPECT_LT(uint64_t(st.st_blocks) * 512, expected.size() + 256 * 1024);
    std::remove(path.c_str());
    rmdir(dir);
}
