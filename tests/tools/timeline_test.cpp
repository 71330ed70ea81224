// Long timelines and exact time stamps through the program: movies built at run time
// (tiny H.264 samples, so that thousands of them stay small) whose times pass 32 bits
// of ticks or do not divide into 100-ns units, played with `packets` and described
// with `info`.
#include "tests/tools/ToolRun.h"
#include "tests/support/BoxWriter.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cctype>
#include <fstream>
#include <sstream>

using namespace boxes;
using toolrun::Program;
using toolrun::Result;
using toolrun::Temp;
using toolrun::WriteMovie;
using Json = nlohmann::json;

namespace {

Bytes AvcEntry()
{
    return visualEntry("avc1", 16, 16, {avcC({avcSps(1, 1)}, {avcPps()})});
}

Bytes Picture()
{
    return lengthPrefixed({avcSlice(5, 2)});
}

// mdhd and mvhd of version 1: 64-bit durations.
Bytes Mdhd64(uint32_t timeScale, uint64_t duration)
{
    return fullBox("mdhd", 1, 0, cat({be64(0), be64(0), be32(timeScale), be64(duration), be16(0x55C4), be16(0)}));
}

Bytes Mvhd64(uint32_t timeScale, uint64_t duration)
{
    return fullBox("mvhd", 1, 0,
                   cat({be64(0), be64(0), be32(timeScale), be64(duration), be32(0x00010000), be16(0x0100), zeros(10),
                        be32(0x00010000), zeros(12), be32(0x00010000), zeros(12), be32(0x40000000), zeros(24),
                        be32(2)}));
}

// A plain movie of n pictures of the given duration, its headers in version 1.
Bytes PlainMovie(uint32_t timeScale, uint32_t count, uint32_t delta)
{
    TrackSpec t;
    t.timeScale = timeScale;
    t.width = t.height = 16;
    t.sampleEntry = AvcEntry();
    t.samples.assign(count, Picture());
    t.sampleDuration = delta;
    t.samplesPerChunk = 1000;
    MovieSpec m;
    m.tracks = {t};
    const uint64_t duration = (uint64_t)count * delta;
    Bytes file = replaceBox(buildMovie(m), "moov/trak/mdia/mdhd", Mdhd64(timeScale, duration));
    return replaceBox(file, "moov/mvhd", Mvhd64(timeScale, duration));
}

// The same pictures in one fragment after an empty moov (trex, tfhd with the moof as
// its base, tfdt 0, one run with a duration and a size per sample).
Bytes FragmentedMovie(uint32_t timeScale, uint32_t count, uint32_t delta)
{
    TrackSpec t;
    t.timeScale = timeScale;
    t.width = t.height = 16;
    t.sampleEntry = AvcEntry();
    MovieSpec m;
    m.tracks = {t};
    const Bytes trex = fullBox("trex", 0, 0, cat({be32(1), be32(1), be32(0), be32(0), be32(0)}));
    m.extraMoov = {box("mvex", trex)};
    Bytes head = buildMovie(m);
    const Bytes picture = Picture();
    auto moof = [&](uint32_t dataOffset) {
        Bytes rows;
        for (uint32_t i = 0; i < count; i++)
            append(rows, cat({be32(delta), be32((uint32_t)picture.size())}));
        Bytes trun = fullBox("trun", 0, 0x000301, cat({be32(count), be32(dataOffset), rows}));
        Bytes traf = box("traf", {fullBox("tfhd", 0, 0x020000, be32(1)), fullBox("tfdt", 1, 0, be64(0)), trun});
        return box("moof", {fullBox("mfhd", 0, 0, be32(1)), traf});
    };
    const uint32_t moofSize = (uint32_t)moof(0).size();
    Bytes mdat;
    for (uint32_t i = 0; i < count; i++)
        append(mdat, picture);
    return cat({head, moof(moofSize + 8), box("mdat", mdat)});
}

struct Stamp
{
    long long start, stop;
};

// The stamps of every sample on pin 0 of `packets --json`.
std::vector<Stamp> VideoStamps(const std::string& path)
{
    Result r = Program("packets --json " + path);
    EXPECT_EQ(r.status, 0) << r.err;
    std::vector<Stamp> stamps;
    std::istringstream in(r.out);
    for (std::string line; std::getline(in, line);) {
        Json e = Json::parse(line);
        if (e.value("event", "") == "sample" && e["pin"] == 0)
            stamps.push_back({e["start"].get<long long>(), e["stop"].get<long long>()});
    }
    return stamps;
}

} // namespace

// Ten minutes of 40 ms pictures at 10 000 000 ticks a second run past 2^32 ticks
// after 7 min 9 s: every picture plays, stamped at its own time, and info gives the
// whole duration, in a plain and in a fragmented movie.
TEST(Timeline, TicksPast32BitsKeepEveryPicture)
{
    const uint32_t kScale = 10000000, kDelta = 400000, kCount = 15000;
    struct Case
    {
        const char* name;
        Bytes file;
    } cases[] = {
        {"plain", PlainMovie(kScale, kCount, kDelta)},
        {"fragmented", FragmentedMovie(kScale, kCount, kDelta)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string path = WriteMovie(std::string(c.name) + ".mp4", c.file);
        Result info = Program("info --json " + path);
        ASSERT_EQ(info.status, 0) << info.err;
        Json j = Json::parse(info.out);
        EXPECT_EQ(j["duration"], 6000000000LL);
        EXPECT_EQ(j["tracks"][0]["samples"], kCount);
        EXPECT_EQ(j["tracks"][0]["duration"], 6000000000LL);
        EXPECT_NEAR(j["tracks"][0]["frame_rate"].get<double>(), 25.0, 1e-9);

        std::vector<Stamp> stamps = VideoStamps(path);
        ASSERT_EQ(stamps.size(), kCount);
        for (uint32_t i = 0; i < kCount; i++) {
            ASSERT_EQ(stamps[i].start, (long long)i * kDelta) << i;
            ASSERT_EQ(stamps[i].stop, (long long)(i + 1) * kDelta) << i;
        }
        std::remove(path.c_str());
    }
}

// Durations that are no whole number of 100-ns units: each picture is stamped from
// its exact media time, rounded once, so that nothing adds up over the track (a
// running sum of rounded durations was 0.6 ms late after 5 minutes of 30000/1001
// pictures at 90 kHz, 1.4 ms after 10 minutes of 1024-tick units at 44.1 kHz).
TEST(Timeline, StampsDoNotDrift)
{
    struct Case
    {
        uint32_t scale, delta, count;
    } cases[] = {{90000, 3003, 8991}, {44100, 1024, 25840}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.scale);
        std::string path = WriteMovie("drift.mp4", PlainMovie(c.scale, c.count, c.delta));
        std::vector<Stamp> stamps = VideoStamps(path);
        ASSERT_EQ(stamps.size(), c.count);
        auto exact = [&](uint64_t i) { return (long long)(i * c.delta * 10000000ULL / c.scale); };
        for (uint32_t i = 0; i < c.count; i++) {
            ASSERT_EQ(stamps[i].start, exact(i)) << i;
            ASSERT_EQ(stamps[i].stop, exact(i + 1)) << i;
        }
        std::remove(path.c_str());
    }
}

namespace {

// Presentation order of 50 pictures coded I P B B, P B B, ...: the picture each
// sample in decode order shows.
std::vector<uint32_t> PyramidOrder()
{
    std::vector<uint32_t> order = {0};
    for (uint32_t p = 3; p < 50; p += 3)
        order.insert(order.end(), {p, p - 2, p - 1});
    order.push_back(49);
    return order;
}

// 50 H.264 pictures at 25 fps (12 800 ticks a second) with the composition offsets
// of a version 1 ctts, and 2 s of PCM beside them.
Bytes SignedOffsetMovie(const std::vector<int32_t>& offsets)
{
    TrackSpec v;
    v.timeScale = 12800;
    v.width = v.height = 16;
    v.sampleEntry = AvcEntry();
    v.samples.assign(50, Picture());
    v.sampleDuration = 512;
    v.syncSamples = std::vector<uint32_t>{1};
    for (int32_t o : offsets)
        v.compositionOffsets.push_back((uint32_t)o);
    TrackSpec a;
    a.handler = "soun";
    a.trackId = 2;
    a.timeScale = 8000;
    a.sampleEntry = audioEntry("sowt", 0, {}, 2, 16, 8000);
    a.samples.assign(16000, Bytes(4, 0));
    a.samplesPerChunk = 800;
    MovieSpec m;
    m.tracks = {v, a};
    return editBox(buildMovie(m), "moov/trak[0]/mdia/minf/stbl/ctts", [](const Bytes& b) {
        Bytes c = b;
        c[8] = 1;  // version 1: signed offsets
        return c;
    });
}

} // namespace

// Composition offsets below zero (ctts version 1, as ffmpeg's negative_cts_offsets
// writes them): every picture and all the audio play, each picture stamped with its
// composition time, the track moved later by one amount so that none lies before 0.
TEST(Timeline, NegativeCompositionOffsetsPlayEverySample)
{
    const std::vector<uint32_t> order = PyramidOrder();
    std::vector<int32_t> allEarly(50, -1024), lessDelay;
    for (uint32_t i = 0; i < 50; i++)
        lessDelay.push_back(int32_t(order[i] + 2 - i) * 512 - 2048);
    struct Case
    {
        const char* name;
        std::vector<int32_t> offsets;
        std::vector<uint32_t> pictures;  // the picture of each sample in decode order
    } cases[] = {
        {"every offset -80 ms", allEarly, {}},
        {"B-frame offsets less 2048", lessDelay, order},
    };
    for (Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.pictures.empty()) {
            for (uint32_t i = 0; i < 50; i++)
                c.pictures.push_back(i);
        }
        std::string path = WriteMovie("negative.mp4", SignedOffsetMovie(c.offsets));
        Result r = Program("packets --json " + path);
        ASSERT_EQ(r.status, 0) << r.err;
        std::vector<long long> starts;
        size_t audio = 0;
        std::istringstream in(r.out);
        for (std::string line; std::getline(in, line);) {
            Json e = Json::parse(line);
            if (e.value("event", "") != "sample")
                continue;
            if (e["pin"] == 0)
                starts.push_back(e["start"].get<long long>());
            else
                audio++;
        }
        ASSERT_EQ(starts.size(), 50u);
        for (uint32_t i = 0; i < 50; i++)
            EXPECT_EQ(starts[i], (long long)c.pictures[i] * 400000) << i;
        EXPECT_EQ(audio, 20u);  // 20 chunks of 800 frames
        std::remove(path.c_str());
    }
}

// HEVC with B-frames (stamped from the ordered time table): every picture lasts its
// 40 ms and the next starts where it stops, the last two too, in a plain and a
// fragmented movie, with and without the edit lists; with the edit followed, each
// picture starts where ffprobe presents it.
TEST(Timeline, ReorderedPicturesEachLastTheirFrame)
{
    const std::string data = std::string(MP4SPLIT_SOURCE_DIR) + "/tests/data/";
    const bool ffprobe = std::system("ffprobe -version > /dev/null 2>&1") == 0;
    for (const std::string& file : {data + "hevc_gop10_bframes.mp4", data + "conformance/frag_hevc.mp4"}) {
        for (const char* options : {"", " --edit-lists"}) {
            SCOPED_TRACE(file + options);
            std::vector<Stamp> stamps = VideoStamps(file + options);
            ASSERT_GT(stamps.size(), 2u);
            for (size_t i = 0; i < stamps.size(); i++) {
                EXPECT_EQ(stamps[i].stop - stamps[i].start, 400000) << i;
                if (i + 1 < stamps.size()) {
                    EXPECT_EQ(stamps[i + 1].start, stamps[i].stop) << i;
                }
            }
        }
    }
    if (!ffprobe)
        GTEST_SKIP() << "ffprobe is not installed";
    const std::string file = data + "hevc_gop10_bframes.mp4";
    Result probe = toolrun::Run("", "ffprobe", "-v error -select_streams v -show_entries frame=pts -of csv=p=0 " + file);
    ASSERT_EQ(probe.status, 0) << probe.err;
    std::vector<long long> presented;
    std::istringstream in(probe.out);
    for (std::string line; std::getline(in, line);) {
        if (!line.empty() && std::isdigit((unsigned char)line[0]))
            presented.push_back(std::stoll(line) * 10000000LL / 12800);
    }
    std::vector<Stamp> stamps = VideoStamps(file + " --edit-lists");
    ASSERT_EQ(stamps.size(), presented.size());
    for (size_t i = 0; i < stamps.size(); i++)
        EXPECT_EQ(stamps[i].start, presented[i]) << i;
}
