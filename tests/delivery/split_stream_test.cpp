// The split stream without a graph: sample lookup, positioning with preroll, time
// stamps, PCM units, the configuration prefix, skipped samples and the cursor.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "tests/delivery/DeliveryFixtures.h"
#include "container/Mpeg4SampleEntries.h"
#include "delivery/Mpeg4SplitSettings.h"
#include "tests/support/BoxWriter.h"
#include "tests/support/MemoryByteSource.h"

namespace {

struct Bound
{
    RecordingOutput output;
    CMpeg4SplitStream stream;

    Bound(OwnedTrack& track, DWORD video = 0, DWORD maxSize = 1 << 20)
    {
        stream.SetOutput(&output);
        stream.dwVideo = video;
        stream.dwMaxSampleSize = maxSize;
        EXPECT_EQ(S_OK, stream.SetTrack(track.Record()));
        stream.SetPrefix(track.prefix, track.prefixSize);
    }
};

TEST(SplitStream, FindsTheSampleThatHoldsATime)
{
    // Times 0, 10, 20, 30 at a time scale of 10: samples of one second.
    OwnedTrack audio = OwnedTrack::Uniform(3, 100, 10, 10, 3);
    Bound a(audio);
    // A track whose video starts late: first sample at 200 ms, 40 ms per sample.
    OwnedTrack video = OwnedTrack::Uniform(4, 100, 40, 1000, 4);
    for (DWORD& t : video.times)
        t += 200;
    Bound v(video, 1);

    struct Case
    {
        CMpeg4SplitStream* stream;
        REFERENCE_TIME time;
        DWORD sample;
    } cases[] = {
        {&a.stream, 0, 0},
        {&a.stream, 15000000, 1},
        {&a.stream, 100000000, 2},
        {&a.stream, -5000000, 0},  // before the start: the first sample
        {&v.stream, 100000, 0},    // inside the first sample's duration
        {&v.stream, 1000000, 0},   // before the late first sample
        {&v.stream, 2500000, 1},
        {&v.stream, 3500000, 3},
        {&v.stream, 90000000, 3},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.sample, c.stream->FindSampleAtTime(c.time)) << c.time;
}

TEST(SplitStream, FirstUnitAfterARepositionLastsToTheNextBoundary)
{
    OwnedTrack audio = OwnedTrack::Uniform(3, 100, 10, 10, 3, 1000);
    Bound a(audio);
    ASSERT_EQ(S_OK, a.stream.SetPosition(15000000, 30000000, 1.0));
    ASSERT_EQ(1u, a.output.segments.size());
    EXPECT_EQ(std::make_tuple(REFERENCE_TIME(15000000), REFERENCE_TIME(30000000), 1.0), a.output.segments[0]);

    EXPECT_EQ(S_FALSE, FetchAt(a.stream, 9999999).hr);  // sample 1 is due at 1 s
    Fetch f = FetchAt(a.stream, 15000000);
    ASSERT_EQ(S_OK, f.hr);
    EXPECT_EQ(0, f.request.rtStart);
    EXPECT_EQ(5000000, f.request.rtStop);
    EXPECT_EQ(1100u, f.position);
    EXPECT_EQ(100u, f.size);
    f = FetchAt(a.stream, 20000000);
    ASSERT_EQ(S_OK, f.hr);
    EXPECT_EQ(5000000, f.request.rtStart);
    EXPECT_EQ(15000000, f.request.rtStop);
    EXPECT_EQ(1200u, f.position);
    EXPECT_EQ(E_FAIL, FetchAt(a.stream, 30000000).hr);
}

TEST(SplitStream, VideoStartsAtTheKeyFrameBeforeTheTargetWithPreroll)
{
    // 50 samples of 40 ms; key frames 1 and 31 (1-based).
    OwnedTrack video = OwnedTrack::Uniform(50, 10, 1, 25, 50, 0);
    video.keyFrames = {1, 31};
    Bound v(video, 1);
    const REFERENCE_TIME target = 40 * 400000;
    ASSERT_EQ(S_OK, v.stream.SetPosition(target, 50 * 400000, 1.0));
    for (DWORD sample = 30; sample < 40; ++sample) {
        Fetch f = FetchAt(v.stream, target);
        ASSERT_EQ(S_OK, f.hr);
        EXPECT_EQ(sample * 10u, f.position);
        EXPECT_EQ((REFERENCE_TIME)sample * 400000 - target, f.request.rtStart);
        EXPECT_EQ((REFERENCE_TIME)(sample + 1) * 400000 - target, f.request.rtStop);
    }
    Fetch f = FetchAt(v.stream, target);
    ASSERT_EQ(S_OK, f.hr);
    EXPECT_EQ(400u, f.position);
    EXPECT_EQ(0, f.request.rtStart);
    EXPECT_EQ(400000, f.request.rtStop);
}

TEST(SplitStream, VideoStartingSampleWithoutAKeyFrameBeforeTheTarget)
{
    struct Case
    {
        std::vector<DWORD> keyFrames;
        DWORD target;
        DWORD first;
    } cases[] = {
        {{20, 40}, 10, 0},   // no key frame at or before: from the start of the track
        {{}, 10, 10},        // no key-frame information: the target itself
        {{0, 5, 99}, 10, 4}, // entries naming no sample are ignored
        {{11}, 10, 10},      // the target is itself a key frame
        {{12}, 10, 0},
    };
    for (const Case& c : cases) {
        OwnedTrack video = OwnedTrack::Uniform(20, 10, 1, 25, 20, 0);
        video.keyFrames = c.keyFrames;
        Bound v(video, 1);
        ASSERT_EQ(S_OK, v.stream.SetPosition((REFERENCE_TIME)c.target * 400000, 8000000, 1.0));
        Fetch f = FetchAt(v.stream, (REFERENCE_TIME)c.target * 400000);
        ASSERT_EQ(S_OK, f.hr);
        EXPECT_EQ(c.first * 10u, f.position) << c.target;
    }
}

TEST(SplitStream, CompositionTimesStampDecodeOrderSamples)
{
    // I P B B in decode order, presented at 2, 5, 3, 4 s; the rate halves the stamps.
    OwnedTrack video = OwnedTrack::Uniform(4, 10, 10, 10, 4, 0);
    Mpeg4SetCodec(&video.t, MPEG4_CODEC_H264);
    video.t.dwAvcNalLengthSize = 4;
    video.keyFrames = {1};
    video.compositionTimes = {20, 50, 30, 40};
    Bound v(video, 1);
    ASSERT_EQ(S_OK, v.stream.SetPosition(0, 40000000, 2.0));
    const REFERENCE_TIME expected[] = {10000000, 25000000, 15000000, 20000000};
    for (REFERENCE_TIME start : expected) {
        Fetch f = FetchAt(v.stream, 50000000);
        ASSERT_EQ(S_OK, f.hr);
        EXPECT_EQ(start, f.request.rtStart);
        EXPECT_EQ(start + 1, f.request.rtStop);
    }
}

TEST(SplitStream, PcmIsFetchedInUnitsOfAtMost2400Samples)
{
    // One chunk of 5000 four-byte samples, then chunks of 3.
    OwnedTrack pcm = OwnedTrack::Uniform(5003, 4, 1, 44100, 5000, 0);
    pcm.firstChunk = {1, 2};
    pcm.perChunk = {5000, 3};
    pcm.descIndex = {1, 1};
    pcm.chunkOffsets = {0, 50000};
    Mpeg4SetCodec(&pcm.t, MPEG4_CODEC_PCM);
    Bound p(pcm, 0, 9600);
    ASSERT_EQ(S_OK, p.stream.SetPosition(0, 10000000, 1.0));
    struct Unit
    {
        ULONGLONG position;
        DWORD size;
    } units[] = {{0, 9600}, {9600, 9600}, {19200, 800}, {50000, 12}};
    REFERENCE_TIME previousStop = 0;
    for (const Unit& u : units) {
        Fetch f = FetchAt(p.stream, 10000000);
        ASSERT_EQ(S_OK, f.hr);
        EXPECT_EQ(u.position, f.position);
        EXPECT_EQ(u.size, f.size);
        EXPECT_EQ(previousStop, f.request.rtStart);
        EXPECT_GT(f.request.rtStop, f.request.rtStart);
        previousStop = f.request.rtStop;
    }
    EXPECT_EQ(E_FAIL, FetchAt(p.stream, 10000000).hr);

    // Samples of 6 bytes: a unit is cut at what the 9600-byte buffer holds, whether
    // the record has a size table or one size for all.
    for (bool common : {false, true}) {
        OwnedTrack wide = OwnedTrack::Uniform(3000, 6, 1, 48000, 3000, 0);
        Mpeg4SetCodec(&wide.t, MPEG4_CODEC_PCM);
        wide.commonSize = common;
        Bound w(wide, 0, 9600);
        ASSERT_EQ(S_OK, w.stream.SetPosition(0, 10000000, 1.0));
        ULONGLONG position = 0;
        for (DWORD size : {9600u, 8400u}) {
            Fetch f = FetchAt(w.stream, 10000000);
            ASSERT_EQ(S_OK, f.hr);
            EXPECT_EQ(size, f.size) << common;
            EXPECT_EQ(position, f.position) << common;
            position += size;
        }
        EXPECT_EQ(E_FAIL, FetchAt(w.stream, 10000000).hr) << common;
    }
}

TEST(SplitStream, ConfigurationPrefixGoesWhereItBelongs)
{
    static const BYTE box[] = {1, 2, 3, 4, 5};
    struct Case
    {
        const char* what;
        DWORD avc, audioObjectType, video;
        std::vector<DWORD> keyFrames;
        std::vector<bool> prefixed;  // for samples 0..4
    } cases[] = {
        {"AAC LC", 0, 2, 0, {}, {true, true, true, true, true}},
        {"HE-AAC", 0, 5, 0, {}, {true, false, false, false, false}},
        {"H.264", 1, 0, 1, {1, 4}, {true, false, false, true, false}},
    };
    for (const Case& c : cases) {
        OwnedTrack track = OwnedTrack::Uniform(5, 10, 1, 10, 5, 0);
        Mpeg4SetCodec(&track.t, c.avc ? MPEG4_CODEC_H264 : MPEG4_CODEC_NONE);
        track.t.dwAvcNalLengthSize = 4;
        track.t.dwAudioObjectType = c.audioObjectType;
        track.prefix = box;
        track.prefixSize = sizeof(box);
        track.keyFrames = c.keyFrames;
        Bound b(track, c.video);
        b.stream.dwPrefixOnStart = 1;
        ASSERT_EQ(S_OK, b.stream.StartSegment(0, 5000000, 1.0));
        for (size_t i = 0; i < c.prefixed.size(); ++i) {
            Fetch f = FetchAt(b.stream, 10000000);
            ASSERT_EQ(S_OK, f.hr);
            EXPECT_EQ(c.prefixed[i] ? box : nullptr, f.prefix) << c.what << " sample " << i;
            EXPECT_EQ(c.prefixed[i] ? sizeof(box) : 0u, f.prefixSize) << c.what << " sample " << i;
        }
    }
}

TEST(SplitStream, SampleTooLargeForTheBufferIsSkippedWithoutShiftingLaterStamps)
{
    static const BYTE box[] = {9, 9, 9, 9};
    OwnedTrack video = OwnedTrack::Uniform(4, 100, 1, 10, 4, 0);
    video.sizes = {100, 5000, 4094, 100};  // 4094 + the 4-byte prefix does not fit 4096
    Mpeg4SetCodec(&video.t, MPEG4_CODEC_H264);
    video.t.dwAvcNalLengthSize = 4;
    video.prefix = box;
    video.prefixSize = sizeof(box);
    video.keyFrames = {1, 3};
    Bound v(video, 1, 4096);
    v.stream.dwStreamIndex = 3;
    ASSERT_EQ(S_OK, v.stream.SetPosition(0, 4000000, 1.0));

    std::vector<std::string> lines;
    DebugOutputHandler previous = SetDebugOutputHandler([&](const char* text) { lines.push_back(text); });
    Fetch f = FetchAt(v.stream, 4000000);
    ASSERT_EQ(S_OK, f.hr);
    EXPECT_EQ(box, f.prefix);
    f = FetchAt(v.stream, 4000000);
    EXPECT_EQ(S_FALSE, f.hr);
    EXPECT_EQ(0u, f.size);
    f = FetchAt(v.stream, 4000000);  // the key frame that does not fit with its prefix
    EXPECT_EQ(S_FALSE, f.hr);
    SetDebugOutputHandler(previous);
    // Each skipped sample is named, with its size.
    EXPECT_EQ(lines, (std::vector<std::string>{
                         "track 3: sample 2 of 5000 bytes skipped: larger than the 4096-byte delivery buffer\n",
                         "track 3: sample 3 of 4098 bytes skipped: larger than the 4096-byte delivery buffer\n"}));
    f = FetchAt(v.stream, 4000000);
    ASSERT_EQ(S_OK, f.hr);
    EXPECT_EQ(3000000, f.request.rtStart);  // still stamped as the fourth sample
    EXPECT_EQ(4000000, f.request.rtStop);
    EXPECT_EQ(box, f.prefix);               // the skipped key frame's prefix moves on
    EXPECT_EQ(100u, f.size);
}

TEST(SplitStream, TrackWithoutSamplesStaysAtItsEnd)
{
    OwnedTrack empty;
    empty.t.dwTimeScale = 1000;
    Bound e(empty, 1);
    ASSERT_EQ(S_OK, e.stream.SetPosition(5000000, 10000000, 1.0));
    EXPECT_EQ(1u, e.output.segments.size());
    EXPECT_EQ(E_FAIL, FetchAt(e.stream, 10000000).hr);
    EXPECT_FALSE(e.stream.GetDue(nullptr));

    // Samples without a chunk offset table cannot be read either.
    OwnedTrack noChunks = OwnedTrack::Uniform(3, 10, 1, 10, 3);
    noChunks.chunkOffsets.clear();
    Bound n(noChunks);
    ASSERT_EQ(S_OK, n.stream.SetPosition(0, 10000000, 1.0));
    EXPECT_EQ(E_FAIL, FetchAt(n.stream, 10000000).hr);
}

TEST(SplitStream, SamplesBeyondTheChunkTableEndTheStream)
{
    OwnedTrack track = OwnedTrack::Uniform(6, 10, 1, 10, 2, 0);
    track.chunkOffsets.resize(2);  // samples 4 and 5 lie in a chunk the file lacks
    Bound b(track);
    ASSERT_EQ(S_OK, b.stream.SetPosition(0, 10000000, 1.0));
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(S_OK, FetchAt(b.stream, 10000000).hr);
    EXPECT_EQ(E_FAIL, FetchAt(b.stream, 10000000).hr);
    // Ended: nothing falls due any more, or the worker would walk slices to the end
    // of the range waiting for it.
    EXPECT_FALSE(b.stream.GetDue(nullptr));
}

TEST(SplitStream, NothingIsFetchedWithoutAConnectedOutput)
{
    OwnedTrack track = OwnedTrack::Uniform(3, 10, 1, 10, 3);
    Bound b(track);
    b.output.connected = FALSE;
    ASSERT_EQ(S_OK, b.stream.SetPosition(0, 10000000, 1.0));
    EXPECT_EQ(S_FALSE, FetchAt(b.stream, 10000000).hr);
    EXPECT_FALSE(b.stream.GetDue(nullptr));

    CMpeg4SplitStream unbound;
    ASSERT_EQ(S_OK, unbound.SetTrack(track.Record()));
    EXPECT_EQ(S_OK, unbound.SetPosition(0, 10000000, 1.0));
    EXPECT_EQ(S_FALSE, FetchAt(unbound, 10000000).hr);
    BYTE byte = 0;
    SampleRequest request{};
    EXPECT_EQ(E_FAIL, unbound.Deliver(&byte, 1, &request));
    EXPECT_EQ(E_FAIL, unbound.AddMediaType(nullptr));
    EXPECT_EQ(E_FAIL, unbound.SetTrack(nullptr));
}

TEST(SplitStream, RateThatCannotDivideStampsCountsAsOne)
{
    OwnedTrack track = OwnedTrack::Uniform(2, 10, 1, 10, 2);
    for (double rate : {0.0, -1.0, std::numeric_limits<double>::infinity()}) {
        Bound b(track);
        ASSERT_EQ(S_OK, b.stream.SetPosition(0, 2000000, rate));
        EXPECT_EQ(1.0, std::get<2>(b.output.segments.back()));
        FetchAt(b.stream, 0);
        Fetch f = FetchAt(b.stream, 2000000);
        EXPECT_EQ(1000000, f.request.rtStart);
    }
}

// The puller's fetch (out values in one record, the due time with it) against the
// plain fetch and GetDue on a twin stream, over layouts that take every way through
// GetNextSample: in-order steps across chunks and runs, PCM units, a sample skipped as
// too large, chunks the table lacks, unit lengths that change, a rate other than 1 and
// stamps past the range a double holds exactly.
TEST(SplitStream, PullerFetchAnswersAsThePlainFetchAndGetDue)
{
    static const BYTE box[] = {7, 7, 7, 7};
    struct Case
    {
        const char* name;
        OwnedTrack track;
        DWORD maxSize;
        double rate;
    };
    std::vector<Case> cases;
    {
        OwnedTrack t = OwnedTrack::Uniform(40, 10, 3, 30, 1, 0);
        t.firstChunk = {1, 4, 9};
        t.perChunk = {2, 3, 1};
        t.descIndex = {1, 1, 1};
        t.chunkOffsets.clear();
        for (DWORD c = 0; c < 30; ++c)
            t.chunkOffsets.push_back(100 * c);
        cases.push_back({"runs", t, 1 << 20, 1.0});
    }
    {
        OwnedTrack t = OwnedTrack::Uniform(6003, 4, 1, 44100, 5000, 0);
        t.firstChunk = {1, 2};
        t.perChunk = {5000, 3};
        t.descIndex = {1, 1};
        t.chunkOffsets = {0, 50000, 50012, 50024, 50036};
        t.sizes.resize(5012, 4);
        t.times.resize(5013);
        Mpeg4SetCodec(&t.t, MPEG4_CODEC_PCM);
        cases.push_back({"pcm", t, 9600, 1.0});
    }
    {
        OwnedTrack t = OwnedTrack::Uniform(6, 100, 1, 10, 6, 0);
        t.sizes = {100, 5000, 4094, 100, 100, 100};
        t.prefix = box;
        t.prefixSize = sizeof(box);
        t.t.dwAudioObjectType = 5;
        cases.push_back({"skipped", t, 4096, 1.0});
    }
    {
        OwnedTrack t = OwnedTrack::Uniform(8, 10, 1, 10, 2, 0);
        t.chunkOffsets.resize(3);
        cases.push_back({"chunks missing", t, 1 << 20, 1.0});
    }
    {
        OwnedTrack t = OwnedTrack::Uniform(12, 10, 1, 1000, 4, 0);
        for (DWORD i = 1; i < t.times.size(); ++i)
            t.times[i] = t.times[i - 1] + (i % 3 ? 1024 : 1023);
        cases.push_back({"changing lengths", t, 1 << 20, 2.0});
    }
    {
        // Samples of 2^30 + 1 units at a time scale of 3: the running time passes 2^53
        // 100-ns units at the fourth sample, and odd sums there do not fit a double.
        OwnedTrack t = OwnedTrack::Uniform(12, 10, (1u << 30) + 1, 3, 12, 0);
        cases.push_back({"huge stamps", t, 1 << 20, 1.0});
    }

    for (Case& c : cases) {
        SCOPED_TRACE(c.name);
        OwnedTrack twin = c.track;
        Bound plain(c.track, 0, c.maxSize);
        Bound puller(twin, 0, c.maxSize);
        for (Bound* b : {&plain, &puller}) {
            b->stream.dwPrefixOnStart = b->stream.lpFormatBox ? 1 : 0;
            ASSERT_EQ(S_OK, b->stream.StartSegment(0, LLONG_MAX, c.rate));
        }
        REFERENCE_TIME time = 0;
        REFERENCE_TIME running = 0;
        for (int step = 0; step < 10000; ++step) {
            Fetch f = FetchAt(plain.stream, time);
            Mpeg4SampleFetch g;
            memset(&g, 0, sizeof(g));
            BOOL due = TRUE;
            REFERENCE_TIME rtDue = -1;
            HRESULT hr = puller.stream.GetNextSample(time, &g, &due, &rtDue);
            ASSERT_EQ(f.hr, hr) << "step " << step;
            REFERENCE_TIME plainDue = -1;
            const BOOL plainHasDue = plain.stream.GetDue(&plainDue);
            ASSERT_EQ(plainHasDue, due) << "step " << step;
            if (due) {
                EXPECT_EQ(plainDue, rtDue) << "step " << step;
            }
            if (hr == S_OK) {
                EXPECT_EQ(f.request.rtStart, g.request.rtStart) << "step " << step;
                EXPECT_EQ(f.request.rtStop, g.request.rtStop) << "step " << step;
                EXPECT_EQ(f.position, g.qwPosition) << "step " << step;
                EXPECT_EQ(f.prefix, g.pPrefix) << "step " << step;
                EXPECT_EQ(f.prefixSize, g.dwPrefixSize) << "step " << step;
                // Stamps are the running time through a double divided by the rate.
                EXPECT_EQ((REFERENCE_TIME)((double)running / c.rate), g.request.rtStart) << "step " << step;
            }
            if (hr == S_OK || (hr == S_FALSE && f.size == 0))
                running = plain.stream.rtRunning;
            EXPECT_EQ(f.size, g.dwSize) << "step " << step;
            if (!due)
                break;
            time = rtDue;
        }
        EXPECT_FALSE(puller.stream.GetDue(nullptr));
    }
}

// Cursor fields after positioning, read back through a fetch's position.
struct CursorState
{
    DWORD entry, chunk, inChunk, perChunk;
    ULONGLONG position;
    bool operator==(const CursorState& o) const
    {
        return entry == o.entry && chunk == o.chunk && inChunk == o.inChunk && perChunk == o.perChunk &&
               position == o.position;
    }
};

CursorState CursorOf(const CMpeg4SplitStream& s)
{
    const Mpeg4CursorFields c = s.GetCursor();
    return {c.dwCurStscIndex, c.dwCurChunk, c.dwCurSampleInChunk, c.dwCurSamplesPerChunk, c.qwCurFilePos};
}

TEST(SplitStream, CursorStepsToTheSamePlaceAsAFreshLookup)
{
    // Runs of 4, 2, an empty run, 0 per chunk, then 3; one run starting where the
    // previous one does; sample sizes that differ.
    OwnedTrack track;
    track.t.dwTimeScale = 10;
    track.firstChunk = {1, 3, 4, 4, 6, 7};
    track.perChunk = {4, 2, 5, 0, 1, 3};
    track.descIndex.assign(6, 1);
    for (DWORD c = 0; c < 20; ++c)
        track.chunkOffsets.push_back(100000 + c * 1000);
    for (DWORD i = 0; i < 40; ++i) {
        track.sizes.push_back(7 + i);
        track.times.push_back(i);
    }
    track.times.push_back(40);
    CMpeg4SplitStream walker, jumper;
    ASSERT_EQ(S_OK, walker.SetTrack(track.Record()));
    ASSERT_EQ(S_OK, jumper.SetTrack(track.Record()));

    // The documented layout: sample 9 lies in chunk 2 at index 1 of the second run.
    jumper.PositionCursor(39);
    jumper.PositionCursor(9);
    EXPECT_EQ(1u, jumper.GetCursor().dwCurStscIndex);
    EXPECT_EQ(2u, jumper.GetCursor().dwCurChunk);
    EXPECT_EQ(1u, jumper.GetCursor().dwCurSampleInChunk);
    EXPECT_EQ(2u, jumper.GetCursor().dwCurSamplesPerChunk);
    EXPECT_EQ(100000u + 2 * 1000 + 15, jumper.GetCursor().qwCurFilePos);

    for (DWORD i = 0; i < 40; ++i) {
        walker.PositionCursor(i);
        jumper.PositionCursor(39);
        jumper.PositionCursor(i);  // backwards: looked up from the first run
        EXPECT_EQ(CursorOf(jumper), CursorOf(walker)) << "sample " << i;
        // And where the parser's own lookup puts it.
        CMpeg4SampleWalk parsed(track.Record());
        ASSERT_EQ(S_OK, CMpeg4Track::SeekSample(track.Record(), &parsed, i)) << "sample " << i;
        EXPECT_EQ(parsed.Fields().dwCurStscIndex, walker.GetCursor().dwCurStscIndex) << "sample " << i;
        EXPECT_EQ(parsed.Fields().dwCurChunk, walker.GetCursor().dwCurChunk) << "sample " << i;
        EXPECT_EQ(parsed.Fields().dwCurSampleInChunk, walker.GetCursor().dwCurSampleInChunk) << "sample " << i;
        EXPECT_EQ(parsed.Fields().qwCurFilePos, walker.GetCursor().qwCurFilePos) << "sample " << i;
    }
}

// A peer pin whose filter reports a class ID and records property sets.
class HintFilter : public IBaseFilter, public IKsPropertySet
{
public:
    CLSID clsid{};
    std::vector<std::tuple<GUID, DWORD, DWORD>> sets;
    LONG refs = 1;

    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override
    {
        if (IsEqualGUID(riid, IID_IKsPropertySet)) {
            *ppv = static_cast<IKsPropertySet*>(this);
            AddRef();
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return ++refs; }
    STDMETHODIMP_(ULONG) Release() override { return --refs; }
    STDMETHODIMP GetClassID(CLSID* p) override
    {
        *p = clsid;
        return S_OK;
    }
    STDMETHODIMP Stop() override { return E_NOTIMPL; }
    STDMETHODIMP Pause() override { return E_NOTIMPL; }
    STDMETHODIMP Run(REFERENCE_TIME) override { return E_NOTIMPL; }
    STDMETHODIMP GetState(DWORD, FILTER_STATE*) override { return E_NOTIMPL; }
    STDMETHODIMP SetSyncSource(IReferenceClock*) override { return E_NOTIMPL; }
    STDMETHODIMP GetSyncSource(IReferenceClock**) override { return E_NOTIMPL; }
    STDMETHODIMP EnumPins(IEnumPins**) override { return E_NOTIMPL; }
    STDMETHODIMP FindPin(LPCWSTR, IPin**) override { return E_NOTIMPL; }
    STDMETHODIMP QueryFilterInfo(FILTER_INFO*) override { return E_NOTIMPL; }
    STDMETHODIMP JoinFilterGraph(IFilterGraph*, LPCWSTR) override { return E_NOTIMPL; }
    STDMETHODIMP QueryVendorInfo(LPWSTR*) override { return E_NOTIMPL; }
    STDMETHODIMP Set(REFGUID set, DWORD id, LPVOID, DWORD, LPVOID data, DWORD cb) override
    {
        DWORD value = 0;
        if (cb == sizeof(value))
            memcpy(&value, data, sizeof(value));
        sets.emplace_back(set, id, value);
        return S_OK;
    }
    STDMETHODIMP Get(REFGUID, DWORD, LPVOID, DWORD, LPVOID, DWORD, DWORD*) override { return E_NOTIMPL; }
    STDMETHODIMP QuerySupported(REFGUID, DWORD, DWORD*) override { return E_NOTIMPL; }
};

class HintPin : public IPin
{
public:
    HintFilter* filter = nullptr;
    LONG refs = 1;

    STDMETHODIMP QueryInterface(REFIID, void** ppv) override
    {
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return ++refs; }
    STDMETHODIMP_(ULONG) Release() override { return --refs; }
    STDMETHODIMP QueryPinInfo(PIN_INFO* info) override
    {
        memset(info, 0, sizeof(*info));
        info->pFilter = filter;
        filter->AddRef();
        info->dir = PINDIR_INPUT;
        return S_OK;
    }
    STDMETHODIMP Connect(IPin*, const AM_MEDIA_TYPE*) override { return E_NOTIMPL; }
    STDMETHODIMP ReceiveConnection(IPin*, const AM_MEDIA_TYPE*) override { return E_NOTIMPL; }
    STDMETHODIMP Disconnect() override { return E_NOTIMPL; }
    STDMETHODIMP ConnectedTo(IPin**) override { return E_NOTIMPL; }
    STDMETHODIMP ConnectionMediaType(AM_MEDIA_TYPE*) override { return E_NOTIMPL; }
    STDMETHODIMP QueryDirection(PIN_DIRECTION*) override { return E_NOTIMPL; }
    STDMETHODIMP QueryId(LPWSTR*) override { return E_NOTIMPL; }
    STDMETHODIMP QueryAccept(const AM_MEDIA_TYPE*) override { return E_NOTIMPL; }
    STDMETHODIMP EnumMediaTypes(IEnumMediaTypes**) override { return E_NOTIMPL; }
    STDMETHODIMP QueryInternalConnections(IPin**, ULONG*) override { return E_NOTIMPL; }
    STDMETHODIMP EndOfStream() override { return E_NOTIMPL; }
    STDMETHODIMP BeginFlush() override { return E_NOTIMPL; }
    STDMETHODIMP EndFlush() override { return E_NOTIMPL; }
    STDMETHODIMP NewSegment(REFERENCE_TIME, REFERENCE_TIME, double) override { return E_NOTIMPL; }
};

TEST(SplitStream, FieldCodedTrackHintsTheKnownDecoderOnly)
{
    const CLSID other = {0x12345678, 0x1234, 0x1234, {1, 2, 3, 4, 5, 6, 7, 8}};
    struct Case
    {
        DWORD fieldSamples;
        CLSID decoder;
        size_t sets;
    } cases[] = {
        {1, CLSID_Mpeg4FieldHintDecoder, 1},
        {1, other, 0},
        {0, CLSID_Mpeg4FieldHintDecoder, 0},
    };
    for (const Case& c : cases) {
        HintFilter filter;
        filter.clsid = c.decoder;
        HintPin pin;
        pin.filter = &filter;
        OwnedTrack track = OwnedTrack::Uniform(2, 10, 1, 10, 2);
        track.t.dwFieldSamples = c.fieldSamples;
        Bound b(track, 1);
        b.output.peer = &pin;
        ASSERT_EQ(S_OK, b.stream.SetPosition(0, 1000000, 1.0));
        ASSERT_EQ(c.sets, filter.sets.size());
        if (c.sets) {
            EXPECT_TRUE(IsEqualGUID(MPEG4_FIELD_HINT_PROPSET, std::get<0>(filter.sets[0])));
            EXPECT_EQ(3924u, std::get<1>(filter.sets[0]));
            EXPECT_EQ(1u, std::get<2>(filter.sets[0]));
        }
        EXPECT_EQ(1, filter.refs);  // every reference taken was given back
        EXPECT_EQ(1, pin.refs);
    }
}

TEST(SplitStream, IncompleteKeyFrameTableIsSearchedForAnIntraSlice)
{
    using namespace boxes;
    // Sample 0 an IDR picture, 5 an intra picture the table does not list, 3 a P slice
    // behind an SEI unit, 7 only an SEI larger than the search window; the rest P.
    std::vector<Bytes> samples;
    for (int i = 0; i < 10; ++i) {
        if (i == 0)
            samples.push_back(lengthPrefixed({avcSlice(5, 2)}));
        else if (i == 5)
            samples.push_back(lengthPrefixed({avcSlice(1, 7)}));
        else if (i == 3)
            samples.push_back(lengthPrefixed({Bytes{0x06, 1, 2, 3}, avcSlice(1, 0)}));
        else if (i == 7)
            samples.push_back(lengthPrefixed({cat({Bytes{0x06}, Bytes(2000, 0x11)}), avcSlice(1, 7)}));
        else
            samples.push_back(lengthPrefixed({avcSlice(1, 0)}));
    }
    OwnedTrack track;
    Bytes file(16, 0);
    for (const Bytes& s : samples) {
        track.sampleOffsets.push_back(file.size());
        track.chunkOffsets.push_back((DWORD)file.size());
        track.sizes.push_back((DWORD)s.size());
        append(file, s);
    }
    for (DWORD i = 0; i <= 10; ++i)
        track.times.push_back(i);
    track.firstChunk = {1};
    track.perChunk = {1};
    track.descIndex = {1};
    track.keyFrames = {1};
    track.t.dwTimeScale = 10;
    Mpeg4SetCodec(&track.t, MPEG4_CODEC_H264);
    track.t.dwAvcNalLengthSize = 4;
    track.t.dwKeyFrameTableIncomplete = 1;
    MemoryByteSource source(file);

    struct Case
    {
        DWORD target, first;
    } cases[] = {{9, 5}, {5, 5}, {4, 0}, {0, 0}};
    for (const Case& c : cases) {
        Bound b(track, 1);
        b.stream.pReader = &source;
        ASSERT_EQ(S_OK, b.stream.SetPosition((REFERENCE_TIME)c.target * 1000000, 10000000, 1.0));
        Fetch f = FetchAt(b.stream, (REFERENCE_TIME)c.target * 1000000);
        ASSERT_EQ(S_OK, f.hr);
        EXPECT_EQ(track.sampleOffsets[c.first], f.position) << "target " << c.target;
    }
}

}  // namespace

namespace {

// Random sample-to-chunk layouts, including runs without chunks or samples, first
// chunks that go backwards and chunk tables shorter than the samples need.
OwnedTrack RandomTrack(std::mt19937& rng)
{
    auto pick = [&](DWORD lo, DWORD hi) { return std::uniform_int_distribution<DWORD>(lo, hi)(rng); };
    OwnedTrack t;
    t.t.dwTimeScale = pick(0, 3) ? 1000 : 0;
    const DWORD n = pick(0, 60);
    for (DWORD i = 0; i < n; ++i) {
        t.sizes.push_back(pick(0, 3) ? pick(1, 50) : 0);
        t.times.push_back(i * pick(0, 40));
    }
    t.times.push_back(n * 40);
    const DWORD runs = pick(1, 5);
    DWORD first = 1;
    for (DWORD k = 0; k < runs; ++k) {
        t.firstChunk.push_back(first);
        t.perChunk.push_back(pick(0, 4));
        t.descIndex.push_back(1);
        first = pick(0, 3) ? first + pick(0, 4) : pick(0, first + 1);
    }
    for (DWORD c = 0, chunks = pick(1, 40); c < chunks; ++c)
        t.chunkOffsets.push_back(10000 * c);
    for (DWORD k = 0, keys = pick(0, 5); k < keys; ++k)
        t.keyFrames.push_back(pick(0, n + 2));
    return t;
}

TEST(SplitStream, RandomLayoutsAreWalkedSafelyAndConsistently)
{
    std::mt19937 rng(20241223);
    for (int round = 0; round < 300; ++round) {
        OwnedTrack track = RandomTrack(rng);
        const DWORD n = (DWORD)track.sizes.size();
        CMpeg4SplitStream walker, jumper;
        walker.SetTrack(track.Record());
        jumper.SetTrack(track.Record());
        for (DWORD i = 0; i < n; ++i) {
            walker.PositionCursor(i);
            jumper.PositionCursor(n - 1);
            jumper.PositionCursor(i);
            EXPECT_EQ(CursorOf(jumper), CursorOf(walker)) << "round " << round << " sample " << i;
            CMpeg4SampleWalk parsed(track.Record());
            if (CMpeg4Track::SeekSample(track.Record(), &parsed, i) == S_OK) {
                EXPECT_EQ(parsed.Fields().dwCurChunk, walker.GetCursor().dwCurChunk)
                    << "round " << round << " sample " << i;
                EXPECT_EQ(parsed.Fields().qwCurFilePos, walker.GetCursor().qwCurFilePos)
                    << "round " << round << " sample " << i;
            }
        }

        // Positioned anywhere, a video stream delivers at most every sample once
        // more (preroll) and then ends.
        Bound b(track, 1, 64);
        REFERENCE_TIME target = std::uniform_int_distribution<REFERENCE_TIME>(-1000000, 30000000)(rng);
        ASSERT_EQ(S_OK, b.stream.SetPosition(target, 40000000, 1.0));
        DWORD fetches = 0;
        HRESULT hr;
        while ((hr = FetchAt(b.stream, LLONG_MAX).hr) != E_FAIL && fetches <= 2 * n + 2) {
            ++fetches;
        }
        EXPECT_EQ(E_FAIL, hr) << "round " << round;
    }
}

}  // namespace

// Every fetched sample carries its track's key-frame flag, from wherever the stream
// starts: listed in the key-frame table, or every sample without one.
TEST(SplitStream, FetchesCarryTheTracksKeyFrameFlag)
{
    struct Case
    {
        std::vector<DWORD> keys;  // 1-based; empty: no table
        REFERENCE_TIME start;     // the position the stream starts from
        std::vector<DWORD> flags; // of the samples fetched from there
    } cases[] = {
        {{1, 4}, 0, {1, 0, 0, 1, 0}},
        {{1, 4}, 17000000, {1, 0}},       // video goes back to the key frame at 4
        {{2, 4}, 0, {0, 1, 0, 1, 0}},     // a first sample the table leaves out
        {{}, 0, {1, 1, 1, 1, 1}},
    };
    for (const Case& c : cases) {
        OwnedTrack video = OwnedTrack::Uniform(5, 100, 40, 100, 5);
        video.keyFrames = c.keys;
        Bound v(video, 1);
        ASSERT_EQ(S_OK, v.stream.SetPosition(c.start, 100000000, 1.0));
        std::vector<DWORD> flags;
        for (REFERENCE_TIME t = 0; flags.size() < 8; t += 1000000) {
            Fetch f = FetchAt(v.stream, t);
            if (f.hr == E_FAIL)
                break;
            if (f.hr == S_OK)
                flags.push_back(f.request.dwKeyFrame);
        }
        EXPECT_EQ(flags, c.flags) << c.start;
    }
}
