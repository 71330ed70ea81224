// Key frames and presentation order: the composition orderings and their sort, the
// field decision and regrid of interlaced AVC, the picture check of AVC/HEVC tracks
// with a sync sample box, and the key-frame scan of MPEG-4 Visual and H.263 tracks.
#include "container/Mpeg4SampleWalk.h"
#include "container/Mpeg4Track.h"
#include "platform/win32/Win32.h"
#include "tests/support/BoxWriter.h"
#include "tests/support/ParsedMovie.h"
#include "tests/support/SourceFiles.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>

using namespace boxes;

namespace {

ParsedMovie OpenTrack(const TrackSpec& t)
{
    MovieSpec m;
    m.tracks = {t};
    return ParseMovie(buildMovie(m));
}

std::vector<ULONGLONG> Times(const TrackData* t)
{
    return std::vector<ULONGLONG>(t->lpqwSampleTime, t->lpqwSampleTime + t->dwSampleCount + 1);
}

// Orders a table of N times plus its end entry as a track without field material,
// the last sample lasting qwLastDuration.
std::vector<ULONGLONG> Ordered(std::vector<ULONGLONG> times, ULONGLONG qwLastDuration = 0)
{
    TrackData t{};
    t.dwSampleCount = (DWORD)times.size() - 1;
    t.lpqwSampleTime = times.data();
    CMpeg4Track movie;
    movie.OrderCompositionTimes(&t, 0, 0, 0, qwLastDuration);
    return times;
}

// An AVC video track of one slice per sample; kinds[i] is the slice_type of sample i.
TrackSpec AvcTrack(const std::vector<int>& kinds, const Bytes& sps)
{
    TrackSpec t;
    t.sampleEntry = visualEntry("avc1", 176, 144, {avcC({sps}, {avcPps()})});
    for (size_t i = 0; i < kinds.size(); i++) {
        Bytes sei = {0x06, 0x05, 0x01, 0x00, 0x80};
        t.samples.push_back(lengthPrefixed({sei, avcSlice(i == 0 ? 5 : 1, kinds[i])}));
    }
    return t;
}

class DebugLines
{
public:
    DebugLines()
    {
        previous_ = SetDebugOutputHandler([this](const char* text) { lines_ += text; });
    }
    ~DebugLines() { SetDebugOutputHandler(previous_); }
    const std::string& text() const { return lines_; }

private:
    std::string lines_;
    DebugOutputHandler previous_;
};

} // namespace

TEST(KeyFrames, AdjacentOrdering)
{
    struct Case
    {
        std::vector<ULONGLONG> times, ordered;
    };
    const Case cases[] = {
        {{2, 1, 2, 3}, {1, 2, 2, 3}},
        {{0, 3, 1, 2, 6, 4, 5, 7}, {0, 1, 2, 3, 4, 5, 6, 7}},
        // A last composition time past the decode end: the samples keep their own
        // times and the presentation ends one last duration after it.
        {{0, 1, 2, 3, 4, 5, 8, 7}, {0, 1, 2, 3, 4, 5, 8, 9}},
        // Typical B-pyramid: I P B B, P B B with offsets of two and one frames. No
        // two samples share a time, and the last lasts a frame like the others.
        {{2, 5, 3, 4, 8, 6, 7, 7}, {2, 3, 4, 5, 6, 7, 8, 9}},
        {{0}, {0}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Ordered(c.times, 1), c.ordered);
}

TEST(KeyFrames, HostileOrderingFinishesSorted)
{
    // Composition times in reverse over many samples would cost the in-place passes
    // quadratic work; the table still ends in order.
    std::vector<ULONGLONG> times(200001);
    for (DWORD i = 0; i < 200000; i++)
        times[i] = 200000 - i;
    times[200000] = 300000;
    std::vector<ULONGLONG> ordered = Ordered(times);
    EXPECT_TRUE(std::is_sorted(ordered.begin(), ordered.end()));
    EXPECT_EQ(ordered.front(), 1u);
}

TEST(KeyFrames, SortTimes)
{
    std::vector<ULONGLONG> single = {9, 5, 3, 1, 7, 100};
    CMpeg4Track::SortTimes(single.data(), 5, 0, 4, MPEG4_SORT_SINGLE);
    EXPECT_EQ(single, (std::vector<ULONGLONG>{1, 3, 5, 7, 9, 100}));

    // Pairs move together; a pair whose partner would lie past the end entry stays.
    // The table is exactly N + 1 entries long, so an overrun would be caught.
    std::vector<ULONGLONG> pairs = {6, 7, 4, 5, 0, 1, 8};
    CMpeg4Track::SortTimes(pairs.data(), 6, 0, 6, MPEG4_SORT_PAIRS);
    EXPECT_EQ(pairs, (std::vector<ULONGLONG>{0, 1, 4, 5, 6, 7, 8}));

    std::vector<ULONGLONG> untouched = {3, 2, 1};
    CMpeg4Track::SortTimes(untouched.data(), 2, 2, 2, MPEG4_SORT_SINGLE); // start at N
    EXPECT_EQ(untouched, (std::vector<ULONGLONG>{3, 2, 1}));
}

TEST(KeyFrames, FieldMaterialIsRegridded)
{
    // 50 field samples in 1 s, coded as 25 frames per second: more samples than frames.
    std::vector<int> kinds(50, 0);
    kinds[0] = 2;
    TrackSpec t = AvcTrack(kinds, avcSps(11, 9, false, 50, 1));
    t.sampleDuration = 20;
    t.syncSamples = std::vector<uint32_t>{1, 26};
    for (uint32_t i = 0; i < 50; i++)
        t.compositionOffsets.push_back(i % 2 ? 3 : 37);
    ParsedMovie o = OpenTrack(t);
    ASSERT_EQ(o.hr, S_OK) << o.error;
    TrackData* d = o.track();
    EXPECT_EQ(d->dwFieldSamples, 1u);
    std::vector<ULONGLONG> times = Times(d);
    for (DWORD i = 0; i < 50; i++)
        EXPECT_EQ(times[i] % 20, 0u) << i;
    EXPECT_TRUE(std::is_sorted(times.begin(), times.end() - 1));
    EXPECT_EQ(times[50], 1000u); // the end entry is not regridded
    ASSERT_NE(d->lpllCompositionTime, nullptr); // AVC keeps the times before ordering
    EXPECT_EQ(d->lpllCompositionTime[0], 37);
    EXPECT_EQ(d->lpllCompositionTime[1], 23);

    // As many samples as frames: not field material, ordered sample by sample.
    TrackSpec frames = AvcTrack(std::vector<int>(25, 2), avcSps(11, 9, false, 50, 1));
    frames.sampleDuration = 40;
    frames.compositionOffsets = std::vector<uint32_t>(25, 40);
    ParsedMovie f = OpenTrack(frames);
    ASSERT_EQ(f.hr, S_OK) << f.error;
    EXPECT_EQ(f.track()->dwFieldSamples, 0u);

    // Progressive coding never counts as fields.
    TrackSpec progressive = t;
    progressive.sampleEntry = visualEntry("avc1", 176, 144, {avcC({avcSps(11, 9, true, 50, 1)}, {avcPps()})});
    ParsedMovie p = OpenTrack(progressive);
    ASSERT_EQ(p.hr, S_OK) << p.error;
    EXPECT_EQ(p.track()->dwFieldSamples, 0u);
}

TEST(KeyFrames, FieldDecisionWithoutFrameRateCountsSlices)
{
    // Without timing, field material is told by a first sample of exactly one slice.
    for (int slices : {1, 2}) {
        TrackSpec t = AvcTrack({2, 0, 0, 0}, avcSps(11, 9, false));
        if (slices == 2)
            t.samples[0] = lengthPrefixed({avcSlice(5, 2), avcSlice(5, 2)});
        t.compositionOffsets = {2, 2, 0xFFFFFFFE, 0xFFFFFFFE}; // times 2, 3, 0, 1
        // No stss: no usable last key frame, so field material is ordered in pairs.
        ParsedMovie o = OpenTrack(t);
        ASSERT_EQ(o.hr, S_OK) << o.error;
        EXPECT_EQ(o.track()->dwFieldSamples, slices == 1 ? 1u : 0u);
        EXPECT_EQ(Times(o.track()), slices == 1 ? (std::vector<ULONGLONG>{0, 1, 2, 3, 4})
                                                : (std::vector<ULONGLONG>{2, 0, 1, 3, 4}));
    }
}

TEST(KeyFrames, PictureCheck)
{
    struct Case
    {
        const char* name;
        std::vector<uint32_t> sync;
        DWORD incomplete;
    };
    const Case cases[] = {
        {"second_key_frame_listed", {1, 2}, 0},
        {"second_key_frame_missing", {1, 31}, 1},
        {"one_key_frame", {1}, 1},
    };
    std::vector<int> kinds(40, 0); // P slices
    kinds[0] = 2;
    kinds[1] = 2; // the second sample is the first intra picture after the start
    for (const Case& c : cases) {
        TrackSpec t = AvcTrack(kinds, avcSps(11, 9));
        t.samplesPerChunk = 7;
        t.syncSamples = c.sync;
        ParsedMovie o = OpenTrack(t);
        ASSERT_EQ(o.hr, S_OK) << c.name << ": " << o.error;
        TrackData* d = o.track();
        EXPECT_EQ(d->dwKeyFrameTableIncomplete, c.incomplete) << c.name;
        ASSERT_NE(d->lpqwSampleOffset, nullptr);
        CMpeg4SampleWalk cursor(d);
        for (DWORD i = 0; i < d->dwSampleCount; i++) {
            ASSERT_EQ(CMpeg4Track::SeekSample(d, &cursor, i), S_OK);
            EXPECT_EQ(d->lpqwSampleOffset[i], cursor.qwPosition) << c.name << " sample " << i;
        }
    }

    // HEVC the same way, with the slice reader given this track's record.
    TrackSpec h;
    h.sampleEntry = visualEntry("hvc1", 64, 64, {hvcC(4)});
    h.samples = {lengthPrefixed({hevcSlice(19, 2)}), lengthPrefixed({hevcSlice(1, 1)}),
                 lengthPrefixed({hevcSlice(1, 2)})};
    h.syncSamples = std::vector<uint32_t>{1, 3};
    ParsedMovie hevc = OpenTrack(h);
    ASSERT_EQ(hevc.hr, S_OK) << hevc.error;
    EXPECT_EQ(hevc.track()->dwKeyFrameTableIncomplete, 0u);

    // No slice in the 6000 bytes looked at (a damaged sample, a hole of zeros): that
    // sample says nothing and the check goes on to the next, instead of the open
    // failing for the whole movie; a later intra picture still decides.
    for (const Bytes& damaged : {lengthPrefixed({Bytes(7000, 0x06)}), Bytes(7000, 0)}) {
        for (uint32_t second : {3u, 31u}) {
            TrackSpec noSlice = AvcTrack({2, 0, 2, 0}, avcSps(11, 9));
            noSlice.samples[1] = damaged;
            noSlice.syncSamples = std::vector<uint32_t>{1, second};
            ParsedMovie o = OpenTrack(noSlice);
            ASSERT_EQ(o.hr, S_OK) << o.error;
            EXPECT_EQ(o.track()->dwSampleCount, 4u);
            EXPECT_EQ(o.track()->dwKeyFrameTableIncomplete, second == 3u ? 0u : 1u) << second;
        }
    }
}

TEST(KeyFrames, ScanOfMpeg4VisualAndH263)
{
    // Byte 4 of each sample: top two bits clear for an I-VOP (MPEG-4 Visual), bit 1
    // clear for an intra picture (H.263).
    auto sample = [](uint8_t byte4) { return Bytes{0, 0, 1, 0xB6, byte4, 0, 0, 0, 0, 0}; };
    const Bytes esds = box("esds", {be32(0), be8(0x03), be8(21), be16(1), be8(0), be8(0x04), be8(13), be8(0x20),
                                    be8(0x11), zeros(11), be8(0x06), be8(1), be8(2)});
    const Bytes d263 = box("d263", {text("    "), be8(0), be8(10), be8(0)});
    struct Case
    {
        const char* name;
        Bytes entry;
        std::vector<uint8_t> byte4;
        std::vector<DWORD> keyFrames;
    };
    const Case cases[] = {
        {"mpeg4_visual", visualEntry("mp4v", 176, 144, {esds}), {0x00, 0x40, 0x80, 0x3F}, {1, 4}},
        {"h263", visualEntry("s263", 176, 144, {d263}), {0x00, 0x02, 0xFD, 0x02, 0x00}, {1, 3, 5}},
    };
    for (const Case& c : cases) {
        TrackSpec t;
        t.sampleEntry = c.entry;
        for (uint8_t b : c.byte4)
            t.samples.push_back(sample(b));
        t.samplesPerChunk = 2;
        t.syncSamples = std::vector<uint32_t>{}; // a sync sample box of no entries
        ParsedMovie o = OpenTrack(t);
        ASSERT_EQ(o.hr, S_OK) << c.name << ": " << o.error;
        TrackData* d = o.track();
        EXPECT_EQ(d->dwObjectType, 32u) << c.name;
        ASSERT_NE(d->lpdwKeyFrame, nullptr) << c.name;
        EXPECT_EQ(std::vector<DWORD>(d->lpdwKeyFrame, d->lpdwKeyFrame + d->dwKeyFrameCount), c.keyFrames) << c.name;
        CMpeg4SampleWalk cursor(d); // the scan left the tables placing the first sample
        ASSERT_TRUE(cursor.Start()) << c.name;
        EXPECT_EQ(cursor.qwPosition, 32u) << c.name;
    }

    // No intra sample at all: no table, and one line for the debugger.
    DebugLines debug;
    TrackSpec none;
    none.sampleEntry = visualEntry("mp4v", 176, 144, {esds});
    none.samples = {sample(0x40), sample(0x80)};
    none.syncSamples = std::vector<uint32_t>{};
    ParsedMovie o = OpenTrack(none);
    ASSERT_EQ(o.hr, S_OK) << o.error;
    EXPECT_EQ(o.track()->lpdwKeyFrame, nullptr);
    EXPECT_EQ(debug.text(), "no key frame info\n");

    // A track that has its table from the sample tables is left alone.
    none.syncSamples.reset();
    DebugLines quiet;
    ParsedMovie all = OpenTrack(none);
    EXPECT_EQ(all.track()->dwKeyFrameCount, 2u);
    EXPECT_EQ(quiet.text(), "");
}

TEST(KeyFrames, RealHevcMovie)
{
    // tests/data/hevc_gop10_bframes.mp4 (ffmpeg, libx265 keyint=10 bframes=2, 25
    // frames at 64x64): ffprobe lists key frames at decode positions 1, 9 and 19.
    Bytes file = ReadSourceFile("tests/data/hevc_gop10_bframes.mp4");
    ASSERT_FALSE(file.empty());
    ParsedMovie o = ParseMovie(file);
    ASSERT_EQ(o.hr, S_OK) << o.error;
    TrackData* t = o.track();
    EXPECT_EQ(t->dwHevc, 1u);
    EXPECT_EQ(t->dwObjectType, 71u);
    EXPECT_EQ(t->dwHevcNalLengthSize, 4u);
    ASSERT_EQ(t->dwSampleCount, 25u);
    EXPECT_EQ(std::vector<DWORD>(t->lpdwKeyFrame, t->lpdwKeyFrame + t->dwKeyFrameCount),
              (std::vector<DWORD>{1, 9, 19}));
    // The first intra picture after the start is the second listed key frame.
    EXPECT_EQ(t->dwKeyFrameTableIncomplete, 0u);
    EXPECT_EQ(t->lpqwSampleOffset[8], 828u);
    ParsedMovie moved = ParseMovie(replaceBox(file, "moov/trak/mdia/minf/stbl/stss", stss({1, 10, 19})));
    ASSERT_EQ(moved.hr, S_OK) << moved.error;
    EXPECT_EQ(moved.track()->dwKeyFrameTableIncomplete, 1u);
    // Presentation order: the pts (multiples of 512) plus the unapplied 1024 edit.
    std::vector<ULONGLONG> times = Times(t);
    for (DWORD k = 0; k < 24; k++)
        EXPECT_EQ(times[k], 1024 + 512 * k) << k;
}
