// Movie fragments: track runs of the top-level moof boxes appended to their tracks,
// the sample tables grown to hold them; the older three-layout runs read as they always
// were, standard runs placed by tfhd, trex and tfdt, and hostile runs dropped.
#include "container/Mpeg4SampleWalk.h"
#include "container/Mpeg4Track.h"
#include "tests/support/BoxWriter.h"
#include "tests/support/ParsedMovie.h"
#include "tests/support/SourceFiles.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

using namespace boxes;

namespace {

// A track of the given handler whose sample entry needs no configuration step.
TrackSpec EmptyTrack(const std::string& handler, uint32_t id)
{
    TrackSpec t;
    t.handler = handler;
    t.trackId = id;
    t.timeScale = 1000;
    t.sampleEntry = box("jpeg", zeros(8));
    return t;
}

struct Row
{
    uint32_t duration;
    uint32_t size;
};

Bytes VideoRun(uint32_t dataOffset, uint32_t firstFlags, const std::vector<Row>& rows)
{
    Bytes p = cat({be32((uint32_t)rows.size()), be32(dataOffset), be32(firstFlags)});
    for (const Row& r : rows)
        append(p, cat({be32(r.duration), be32(r.size)}));
    return fullBox("trun", 0, 0x000305, p);
}

Bytes AudioRun(uint32_t dataOffset, const std::vector<uint32_t>& sizes)
{
    Bytes p = cat({be32((uint32_t)sizes.size()), be32(dataOffset)});
    for (uint32_t s : sizes)
        append(p, be32(s));
    return fullBox("trun", 0, 0x000201, p);
}

Bytes TextRun(uint32_t dataOffset, const std::vector<Row>& rows)
{
    Bytes p = cat({be32((uint32_t)rows.size()), be32(dataOffset)});
    for (const Row& r : rows)
        append(p, cat({be32(r.duration), be32(r.size)}));
    return fullBox("trun", 0, 0x000301, p);
}

Bytes Tfhd(uint32_t trackId)
{
    return fullBox("tfhd", 0, 0, be32(trackId));
}

Bytes Moof(std::initializer_list<Bytes> trafs)
{
    Bytes children = fullBox("mfhd", 0, 0, be32(1));
    for (const Bytes& t : trafs)
        append(children, t);
    return box("moof", children);
}

// The parser up to and including the fragment step, so that the tables are seen as
// the fragment reader left them (before any configuration step looks at samples).
ParsedMovie ParseFragmentsOf(const Bytes& file)
{
    ParsedMovie p;
    p.source = std::make_unique<MemoryByteSource>(file);
    p.movie = std::make_unique<CMpeg4Track>();
    Mpeg4Status error;
    if (FAILED(p.movie->ParseFile(p.source.get(), &error)) || FAILED(p.movie->ParseMoov(&error))) {
        p.hr = E_FAIL;
        p.error = error;
        return p;
    }
    p.hr = p.movie->ParseFragments(p.movie->pTopAtom, &error);
    p.error = error;
    return p;
}

// The runs of these movies point at file positions from 4000 to 15000: an mdat
// before the moofs holds those bytes.
Bytes Movie(std::vector<TrackSpec> tracks, std::vector<Bytes> moofs)
{
    MovieSpec m;
    m.tracks = std::move(tracks);
    m.fragmentDuration = 6000;
    m.trailing.push_back(box("mdat", Bytes(15000, 0x5A)));
    for (Bytes& b : moofs)
        m.trailing.push_back(std::move(b));
    return buildMovie(m);
}

std::vector<DWORD> Column(const DWORD* p, DWORD n)
{
    return std::vector<DWORD>(p, p + n);
}

// The 64-bit time tables as 32-bit values (every time these tests use fits).
template <typename T>
std::vector<DWORD> Column(const T* p, DWORD n)
{
    std::vector<DWORD> v;
    for (DWORD i = 0; i < n; i++) {
        EXPECT_TRUE(p[i] >= 0 && (ULONGLONG)p[i] <= 0xFFFFFFFFULL) << i;
        v.push_back((DWORD)p[i]);
    }
    return v;
}

} // namespace

TEST(Fragments, VideoRunsAppendToEmptyTrack)
{
    std::vector<Row> rows(3, Row{1000, 500});
    ParsedMovie p = ParseFragmentsOf(Movie({EmptyTrack("vide", 1)},
                                      {Moof({box("traf", {Tfhd(1), VideoRun(4000, 0x00000000, rows)})}),
                                       Moof({box("traf", {Tfhd(1), VideoRun(9000, 0x02000000, rows)})})}));
    ASSERT_EQ(p.hr, S_OK) << p.error;
    const TrackData* t = p.movie->GetTrack(0);
    ASSERT_EQ(t->dwSampleCount, 6u);
    EXPECT_GE(t->dwSampleCapacity, 6u);
    EXPECT_EQ(Column(t->lpdwSampleSize, 6), std::vector<DWORD>(6, 500));
    EXPECT_EQ(t->dwTimeCount, 6u);
    EXPECT_EQ(Column(t->lpqwSampleTime, 7), (std::vector<DWORD>{0, 1000, 2000, 3000, 4000, 5000, 6000}));
    ASSERT_EQ(t->dwStscCount, 2u);
    EXPECT_EQ(Column(t->lpdwFirstChunk, 2), (std::vector<DWORD>{1, 2}));
    EXPECT_EQ(Column(t->lpdwSamplesPerChunk, 2), (std::vector<DWORD>{3, 3}));
    EXPECT_EQ(Column(t->lpdwSampleDescIndex, 2), (std::vector<DWORD>{1, 1}));
    ASSERT_EQ(t->dwChunkCount, 2u);
    EXPECT_EQ(Column(t->lpdwChunkOffset, 2), (std::vector<DWORD>{4000, 9000}));
    CMpeg4SampleWalk first(t);
    ASSERT_TRUE(first.Start());
    EXPECT_EQ(first.qwPosition, 4000u);
    // First sample flags of zero mark the run's first sample a key frame; 0x02000000
    // (depends on others) does not.
    ASSERT_EQ(t->dwKeyFrameCount, 1u);
    EXPECT_EQ(t->lpdwKeyFrame[0], 1u);

    // The appended samples are found by the ordinary lookups.
    CMpeg4SampleWalk cursor(t);
    ASSERT_EQ(CMpeg4Track::SeekSample(t, &cursor, 4), S_OK);
    EXPECT_EQ(cursor.Fields().dwCurChunk, 1u);
    EXPECT_EQ(cursor.Fields().qwCurFilePos, 9500u);
}

TEST(Fragments, RunsGoToTheLastTrackOfTheirKind)
{
    TrackSpec audio = EmptyTrack("soun", 2);
    audio.samples = {Bytes(4, 1), Bytes(4, 2)};
    audio.sampleDuration = 1024; // the default duration fragment audio samples get
    ParsedMovie p = ParseFragmentsOf(Movie(
        {EmptyTrack("vide", 1), audio, EmptyTrack("text", 3), EmptyTrack("soun", 4)},
        {Moof({box("traf", {Tfhd(2), AudioRun(7000, {10, 20, 30})}),
               box("traf", {Tfhd(3), TextRun(8000, {{500, 7}, {700, 9}})})})}));
    ASSERT_EQ(p.hr, S_OK) << p.error;

    // The audio run lands on the last soun track (record 3), whatever tfhd says;
    // that track has no stts entry, so every appended sample gets time 0.
    const TrackData* a = p.movie->GetTrack(3);
    ASSERT_EQ(a->dwSampleCount, 3u);
    EXPECT_EQ(Column(a->lpdwSampleSize, 3), (std::vector<DWORD>{10, 20, 30}));
    EXPECT_EQ(Column(a->lpqwSampleTime, 4), (std::vector<DWORD>{0, 0, 0, 0}));
    EXPECT_EQ(p.movie->GetTrack(1)->dwSampleCount, 2u);

    // The text run's table starts at byte 20 of the trun.
    const TrackData* t = p.movie->GetTrack(2);
    ASSERT_EQ(t->dwSampleCount, 2u);
    EXPECT_EQ(Column(t->lpdwSampleSize, 2), (std::vector<DWORD>{7, 9}));
    EXPECT_EQ(Column(t->lpqwSampleTime, 3), (std::vector<DWORD>{0, 500, 1200}));
    EXPECT_EQ(t->lpdwChunkOffset[0], 8000u);
}

TEST(Fragments, AudioRunAfterMoovSamplesUsesDefaultDuration)
{
    TrackSpec audio = EmptyTrack("soun", 1);
    audio.samples = {Bytes(4, 1), Bytes(4, 2)};
    audio.sampleDuration = 1024;
    ParsedMovie p = ParseFragmentsOf(Movie({audio}, {Moof({box("traf", {Tfhd(1), AudioRun(7000, {10, 20})})})}));
    ASSERT_EQ(p.hr, S_OK) << p.error;
    const TrackData* a = p.movie->GetTrack(0);
    ASSERT_EQ(a->dwSampleCount, 4u);
    EXPECT_EQ(Column(a->lpdwSampleSize, 4), (std::vector<DWORD>{4, 4, 10, 20}));
    EXPECT_EQ(Column(a->lpqwSampleTime, 5), (std::vector<DWORD>{0, 1024, 2048, 3072, 4096}));
    ASSERT_EQ(a->dwChunkCount, 2u);
    EXPECT_EQ(a->lpdwChunkOffset[1], 7000u);
    EXPECT_EQ(a->lpdwFirstChunk[a->dwStscCount - 1], 2u);
}

// PCM frames of one size and duration keep no size or time table; a run that follows
// in a fragment brings the tables back, the moov frames in them with their common
// size and times.
TEST(Fragments, RunAfterPcmOfOneFrameSizeGetsATable)
{
    TrackSpec pcm = EmptyTrack("soun", 1);
    pcm.sampleEntry = audioEntry("sowt", 0, {}, 2, 16, 8000);
    pcm.samples = {Bytes(4, 1), Bytes(4, 2), Bytes(4, 3)};
    pcm.samplesPerChunk = 3;
    pcm.commonSize = true;
    MovieSpec m;
    m.tracks = {pcm};
    m.trailing.push_back(box("mdat", Bytes(15000, 0x5A)));
    m.trailing.push_back(Moof({box("traf", {Tfhd(1), AudioRun(7000, {8, 12})})}));
    ParsedMovie p = ParseFragmentsOf(buildMovie(m));
    ASSERT_EQ(p.hr, S_OK) << p.error;
    const TrackData* a = p.movie->GetTrack(0);
    ASSERT_EQ(a->dwSampleCount, 5u);
    ASSERT_NE(a->lpdwSampleSize, nullptr);
    EXPECT_EQ(a->dwCommonSampleSize, 0u);
    EXPECT_EQ(Column(a->lpdwSampleSize, 5), (std::vector<DWORD>{4, 4, 4, 8, 12}));
    ASSERT_NE(a->lpqwSampleTime, nullptr);
    EXPECT_EQ(a->dwUniformTimes, 0u);
    EXPECT_EQ(Column(a->lpqwSampleTime, 6), (std::vector<DWORD>{0, 1, 2, 3, 4, 5}));
}

TEST(Fragments, RefusalsKeepWhatWasAppended)
{
    std::vector<Row> one = {{1000, 500}};
    Bytes good = Moof({box("traf", {Tfhd(1), VideoRun(4000, 0, one)})});
    struct Case
    {
        const char* name;
        Bytes moof;
        const char* error;
    } cases[] = {
        {"moof without traf", Moof({box("skip", zeros(4))}), "could not find traf atom"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ParsedMovie p = ParseFragmentsOf(Movie({EmptyTrack("vide", 1)}, {good, c.moof}));
        EXPECT_EQ(p.hr, E_FAIL);
        EXPECT_EQ(p.error, c.error);
        const TrackData* t = p.movie->GetTrack(0);
        // The run of the first moof stays; nothing of the refused one is appended.
        EXPECT_EQ(t->dwSampleCount, 1u);
        EXPECT_EQ(t->dwChunkCount, 1u);
    }
}

// A run whose box cannot hold what it claims costs that run only: the fragments after
// it are read, and the loss is reported once with the run's own message.
TEST(Fragments, UnreadableRunsCostThemselvesOnly)
{
    std::vector<Row> one = {{1000, 500}};
    Bytes good = Moof({box("traf", {Tfhd(1), VideoRun(4000, 0, one)})});
    struct Case
    {
        const char* name;
        Bytes moof;
        const char* error;
        ULONGLONG lost;
    } cases[] = {
        {"trun header cut short", Moof({box("traf", {box("trun", zeros(4))})}), "failed get trun atom data", 0},
        // A count far beyond what the box holds is refused before any column is made.
        {"video count larger than the box",
         Moof({box("traf", {fullBox("trun", 0, 0x000305, cat({be32(0x40000000), be32(5000), be32(0),
                                                              be32(1000), be32(500)}))})}),
         "Get data error in video trun atom", 0x40000000},
        {"audio count larger than the box",
         Moof({box("traf", {fullBox("trun", 0, 0x000201, cat({be32(3), be32(5000), be32(10), be32(20)}))})}),
         "Get data error in audio trun atom", 3},
        {"text count larger than the box",
         Moof({box("traf", {fullBox("trun", 0, 0x000301, cat({be32(0xFFFFFFFF), be32(5000)}))})}),
         "Get data error in text trun atom", 0xFFFFFFFF},
        {"standard run count larger than the box",
         Moof({box("traf", {Tfhd(1), fullBox("trun", 0, 0x000201, cat({be32(2), be32(5000), be32(10)}))})}),
         "Get data error in audio trun atom", 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ParsedMovie p = ParseFragmentsOf(Movie({EmptyTrack("vide", 1)}, {good, c.moof, good}));
        EXPECT_EQ(p.hr, S_OK) << p.error;
        const TrackData* t = p.movie->GetTrack(0);
        // The runs of the moof boxes around it are both there.
        EXPECT_EQ(t->dwSampleCount, 2u);
        EXPECT_EQ(t->dwChunkCount, 2u);
        ASSERT_EQ(p.movie->Warnings.Count(), 1u);
        Mpeg4Warning w;
        ASSERT_TRUE(p.movie->Warnings.Get(0, &w));
        EXPECT_STREQ(w.szBox, "trun");
        EXPECT_EQ(w.qwSamplesLost, c.lost);
        EXPECT_EQ(std::string(w.szText).rfind(c.error, 0), 0u) << w.szText;
    }
}

TEST(Fragments, NothingIsReadForOtherHandlersOrPlainMovies)
{
    std::vector<Row> one = {{1000, 500}};
    ParsedMovie hint = ParseFragmentsOf(
        Movie({EmptyTrack("vide", 1), EmptyTrack("hint", 2)}, {Moof({box("traf", {VideoRun(4000, 0, one)})})}));
    EXPECT_EQ(hint.hr, E_FAIL);
    EXPECT_EQ(hint.movie->GetTrack(0)->dwSampleCount, 0u);

    MovieSpec plain;
    TrackSpec v = EmptyTrack("vide", 1);
    v.samples = {Bytes(10, 1)};
    plain.tracks = {v};
    ParsedMovie p = ParseFragmentsOf(buildMovie(plain));
    EXPECT_EQ(p.hr, E_FAIL);
    EXPECT_EQ(p.error, "could not find moof atom");
}

TEST(Fragments, ManyRunsGrowEveryTable)
{
    // 40 runs of 2 samples each outgrow the sample, sample-to-chunk, chunk and
    // key-frame tables several times over.
    std::vector<Bytes> moofs;
    for (uint32_t i = 0; i < 40; i++)
        moofs.push_back(Moof({box("traf", {VideoRun(10000 + 100 * i, 0, {{10, 3}, {10, 4}})})}));
    ParsedMovie p = ParseFragmentsOf(Movie({EmptyTrack("vide", 1)}, moofs));
    ASSERT_EQ(p.hr, S_OK) << p.error;
    const TrackData* t = p.movie->GetTrack(0);
    ASSERT_EQ(t->dwSampleCount, 80u);
    EXPECT_EQ(t->lpdwSampleSize[79], 4u);
    EXPECT_EQ(t->lpqwSampleTime[80], 800u);
    ASSERT_EQ(t->dwChunkCount, 40u);
    EXPECT_EQ(t->lpdwChunkOffset[39], 13900u);
    EXPECT_EQ(t->lpdwFirstChunk[39], 40u);
    ASSERT_EQ(t->dwKeyFrameCount, 40u);
    EXPECT_EQ(t->lpdwKeyFrame[39], 79u);
}

// A movie written by ffmpeg with -movflags frag_keyframe+empty_moov: its data offsets
// count from the tfhd base (the moof), and its later runs carry no durations (0x205,
// trex gives them). Every sample of both tracks is found where the standard puts it.
TEST(Fragments, FfmpegFragmentedMovieIsReadAsWritten)
{
    Bytes file = ReadSourceFile("tests/data/h264_aac_frag.mp4");
    ASSERT_FALSE(file.empty());

    MemoryByteSource source(file);
    CMpeg4Track movie;
    Mpeg4Status error;
    ASSERT_EQ(movie.Open(&source, MPEG4_OPEN_PARSE, &error), S_OK) << error;
    ASSERT_EQ(movie.GetTrackCount(), 2u);

    // ffprobe -count_packets: 5 video and 23 audio packets, 3 of them key frames.
    const TrackData* v = movie.GetTrack(0);
    ASSERT_EQ(v->dwSampleCount, 5u);
    EXPECT_EQ(v->lpdwSampleSize[0], 0xA33u);
    EXPECT_EQ(v->lpdwChunkOffset[0], 1222u + 0x104u); // the moof at 1222 plus the run's offset
    EXPECT_EQ(v->dwKeyFrameCount, 3u);
    const TrackData* a = movie.GetTrack(1);
    ASSERT_EQ(a->dwSampleCount, 23u);
    EXPECT_EQ(a->lpdwChunkOffset[0], 1222u + 0xB83u);
    // Times run on over the moofs without a jump.
    for (const TrackData* t : {v, a})
        for (DWORD i = 0; i < t->dwSampleCount; i++)
            EXPECT_LT(t->lpqwSampleTime[i], t->lpqwSampleTime[i + 1]) << i;
}

// The same movie cut short by the end of the file, as a partial download is: every
// track keeps the samples whose bytes are there, with the positions, sizes and times
// the whole file gives them, and the loss is reported. ffmpeg's audio runs have the
// layouts of the older writer, whose offsets are file positions; read that way they
// would land in the first mdat and deliver its video bytes as audio.
TEST(Fragments, FileCutShortKeepsWhatItHolds)
{
    Bytes whole = ReadSourceFile("tests/data/h264_aac_frag.mp4");
    ASSERT_EQ(whole.size(), 11049u);
    struct Sample
    {
        ULONGLONG position;
        DWORD size;
        ULONGLONG time;
    };
    auto samplesOf = [](const Bytes& file, std::vector<Mpeg4Warning>* pWarnings) {
        MemoryByteSource source(file);
        CMpeg4Track movie;
        Mpeg4Status error;
        std::vector<std::vector<Sample>> tracks;
        EXPECT_EQ(movie.Open(&source, MPEG4_OPEN_PARSE, &error), S_OK) << error;
        for (DWORD k = 0; k < movie.GetTrackCount(); k++) {
            const TrackData* t = movie.GetTrack(k);
            std::vector<Sample> v;
            CMpeg4SampleWalk walk(t);
            for (bool bOn = walk.Start(); bOn; bOn = walk.Next())
                v.push_back({walk.qwPosition, Mpeg4SampleSize(t, walk.dwSample), t->lpqwSampleTime[walk.dwSample]});
            EXPECT_EQ(v.size(), t->dwSampleCount);
            tracks.push_back(v);
        }
        Mpeg4Warning w;
        for (DWORD i = 0; movie.Warnings.Get(i, &w); i++)
            pWarnings->push_back(w);
        return tracks;
    };
    std::vector<Mpeg4Warning> none;
    const auto full = samplesOf(whole, &none);
    ASSERT_EQ(full.size(), 2u);
    ASSERT_TRUE(none.empty());
    // Cut inside the second fragment's video (its audio run wholly past the end; the
    // third moof and its 5 samples gone with it), inside the third moof (before its
    // first run: said as a moof cut short; past it: that run there, the audio run's 4
    // samples not), after the third mdat's header, in
    // that mdat before its audio run, and inside that run.
    struct Cut
    {
        size_t bytes;
        size_t unknown; // samples of the moofs the cut removes: nothing can count them
    } cuts[] = {{6000, 5}, {8250, 5}, {8300, 4}, {8419, 0}, {10000, 0}, {10700, 0}};
    for (const Cut& c : cuts) {
        const size_t cut = c.bytes;
        SCOPED_TRACE(cut);
        std::vector<Mpeg4Warning> warnings;
        const auto part = samplesOf(Bytes(whole.begin(), whole.begin() + cut), &warnings);
        ASSERT_EQ(part.size(), 2u);
        size_t lost = 0;
        for (size_t k = 0; k < 2; k++) {
            size_t there = 0;
            for (const Sample& s : full[k])
                there += s.position + s.size <= cut;
            ASSERT_EQ(part[k].size(), there) << "track " << k;
            for (size_t i = 0; i < there; i++) {
                EXPECT_EQ(part[k][i].position, full[k][i].position) << k << " " << i;
                EXPECT_EQ(part[k][i].size, full[k][i].size) << k << " " << i;
                EXPECT_EQ(part[k][i].time, full[k][i].time) << k << " " << i;
            }
            lost += full[k].size() - there;
        }
        ASSERT_GT(lost, 0u);
        ULONGLONG reported = 0;
        EXPECT_FALSE(warnings.empty());
        for (const Mpeg4Warning& x : warnings) {
            EXPECT_TRUE(std::string(x.szBox) == "mdat" || std::string(x.szBox) == "moof") << x.szBox;
            EXPECT_NE(std::string(x.szText).find("(a partial file)"), std::string::npos) << x.szText;
            reported += x.qwSamplesLost;
        }
        EXPECT_EQ(reported, lost - c.unknown);
    }
}

TEST(Fragments, TimeTableAheadOfSampleCountStillHasRoom)
{
    // stts describes 5 samples while stsz holds 2: the time table runs ahead of the
    // sizes, and a run larger than the estimated capacity must grow both tables.
    TrackSpec v = EmptyTrack("vide", 1);
    v.samples = {Bytes(4, 1), Bytes(4, 2)};
    v.sampleDuration = 1000;
    v.replaceStbl = {{"stts", fullBox("stts", 0, 0, cat({be32(1), be32(5), be32(100)}))}};
    std::vector<Row> rows(12, Row{10, 7});
    ParsedMovie p = ParseFragmentsOf(Movie({v}, {Moof({box("traf", {VideoRun(9000, 0, rows)})})}));
    ASSERT_EQ(p.hr, S_OK) << p.error;
    const TrackData* t = p.movie->GetTrack(0);
    ASSERT_EQ(t->dwSampleCount, 14u);
    ASSERT_EQ(t->dwTimeCount, 17u);
    ASSERT_GE(t->dwSampleCapacity, 17u);
    EXPECT_EQ(t->lpqwSampleTime[5], 500u);
    EXPECT_EQ(t->lpqwSampleTime[17], 620u);
    EXPECT_EQ(t->lpdwSampleSize[13], 7u);
}

// The picture check of an AVC track with key frames records where every sample lies;
// the samples that fragments append get their positions too, for the seek's search
// for an intra picture reads them.
TEST(Fragments, SampleOffsetsCoverAppendedSamples)
{
    TrackSpec v;
    v.handler = "vide";
    v.timeScale = 1000;
    v.sampleEntry = visualEntry("avc1", 64, 48, {avcC({avcSps(4, 3)}, {avcPps()})});
    v.samples = {lengthPrefixed({avcSlice(5, 2)}), lengthPrefixed({avcSlice(1, 0)})};
    v.syncSamples = std::vector<uint32_t>{1};
    std::vector<Row> rows(3, Row{1, 50});
    ParsedMovie p = ParseFragmentsOf(Movie({v}, {Moof({box("traf", {Tfhd(1), VideoRun(7000, 0, rows)})})}));
    ASSERT_EQ(p.hr, S_OK) << p.error;
    const TrackData* t = p.movie->GetTrack(0);
    ASSERT_EQ(t->dwSampleCount, 5u);
    ASSERT_NE(t->lpqwSampleOffset, nullptr);
    for (DWORD i = 0; i < t->dwSampleCount; i++) {
        CMpeg4SampleWalk cursor(t);
        ASSERT_EQ(CMpeg4Track::SeekSample(t, &cursor, i), S_OK);
        EXPECT_EQ(t->lpqwSampleOffset[i], cursor.qwPosition) << i;
    }
    EXPECT_EQ(t->lpqwSampleOffset[4], 7100u);
}

// ---------------------------------------------------------------------------------
// Fragments as ISO/IEC 14496-12 has them: each moof followed by its mdat, runs placed
// from the moof (default-base-is-moof) and taken to their track by tfhd.

namespace {

struct Sample
{
    uint32_t duration;
    uint32_t size;
    uint32_t flags;
    int32_t offset; // composition offset
};

constexpr uint32_t kSync = 0x02000000;    // depends on no other sample
constexpr uint32_t kNonSync = 0x01010000; // depends on others, not a sync sample

Bytes Trex(uint32_t trackId, uint32_t duration, uint32_t size, uint32_t flags)
{
    return fullBox("trex", 0, 0, cat({be32(trackId), be32(1), be32(duration), be32(size), be32(flags)}));
}

// tfhd with default-base-is-moof and the given optional fields (in flag order).
Bytes TfhdMoof(uint32_t trackId, uint32_t fieldFlags = 0, const Bytes& fields = {})
{
    return fullBox("tfhd", 0, 0x020000 | fieldFlags, cat({be32(trackId), fields}));
}

Bytes Tfdt(uint64_t decodeTime)
{
    return fullBox("tfdt", 1, 0, be64(decodeTime));
}

// A trun with the fields its flags name; dataOffset is used when flag 0x1 is set.
Bytes Trun(uint8_t version, uint32_t flags, const std::vector<Sample>& samples, int32_t dataOffset = 0,
           uint32_t firstFlags = 0)
{
    Bytes p = be32((uint32_t)samples.size());
    if (flags & 0x1)
        append(p, be32((uint32_t)dataOffset));
    if (flags & 0x4)
        append(p, be32(firstFlags));
    for (const Sample& s : samples) {
        if (flags & 0x100)
            append(p, be32(s.duration));
        if (flags & 0x200)
            append(p, be32(s.size));
        if (flags & 0x400)
            append(p, be32(s.flags));
        if (flags & 0x800)
            append(p, be32((uint32_t)s.offset));
    }
    return fullBox("trun", version, flags, p);
}

// A moof of the given trafs and its mdat of dataBytes bytes.
std::vector<Bytes> Fragment(uint32_t sequence, const std::vector<Bytes>& trafs, uint32_t dataBytes)
{
    Bytes children = fullBox("mfhd", 0, 0, be32(sequence));
    for (const Bytes& t : trafs)
        append(children, t);
    return {box("moof", children), box("mdat", Bytes(dataBytes, 0x5A))};
}

// The size the moof of Fragment() gets, so that runs can point behind it: built
// once with the same boxes, since no field changes the size.
size_t MoofSize(const std::vector<Bytes>& trafs)
{
    return Fragment(1, trafs, 0)[0].size();
}

Bytes StandardMovie(std::vector<TrackSpec> tracks, std::vector<Bytes> trexes, std::vector<std::vector<Bytes>> fragments)
{
    MovieSpec m;
    m.tracks = std::move(tracks);
    Bytes mvex;
    for (const Bytes& t : trexes)
        append(mvex, t);
    m.extraMoov = {box("mvex", mvex)};
    for (auto& f : fragments)
        for (Bytes& b : f)
            m.trailing.push_back(std::move(b));
    return buildMovie(m);
}

} // namespace

// Runs go to the track tfhd names, missing fields come from tfhd and then trex, a run
// without a data offset starts where the one before it ended, boxes such as saiz and
// sdtp are passed over, and tfdt places a fragment (a gap lengthens the last sample).
TEST(Fragments, StandardRunsFollowTfhdAndTrex)
{
    std::vector<Sample> audio = {{0, 30, 0, 0}, {0, 31, 0, 0}};
    std::vector<Sample> video1 = {{0, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}};
    std::vector<Sample> video2 = {{50, 0, 0, 0}, {50, 0, 0, 0}};
    auto traf1 = [&](int32_t audioAt, int32_t videoAt) {
        return std::vector<Bytes>{
            box("traf", {TfhdMoof(3), Tfdt(0), Trun(0, 0x000201, audio, audioAt)}),
            box("traf", {TfhdMoof(7, 0x10, be32(100)), fullBox("saiz", 0, 0, zeros(5)), Tfdt(0),
                         Trun(0, 0x000005, video1, videoAt, kSync), fullBox("sdtp", 0, 0, zeros(5)),
                         Trun(0, 0x000100, video2)}),
        };
    };
    size_t moof1 = MoofSize(traf1(0, 0));
    int32_t audioAt = int32_t(moof1 + 8), videoAt = audioAt + 61;
    uint32_t data1 = 61 + 500;
    std::vector<Sample> video3 = {{40, 10, kSync, 0}, {40, 11, kNonSync, 0}};
    auto traf2 = [&](int32_t at) {
        return std::vector<Bytes>{box("traf", {TfhdMoof(7), Tfdt(1000), Trun(0, 0x000701, video3, at)})};
    };
    int32_t video3At = int32_t(MoofSize(traf2(0)) + 8);

    Bytes file = StandardMovie({EmptyTrack("vide", 7), EmptyTrack("soun", 3)},
                               {Trex(7, 40, 0, kNonSync), Trex(3, 1024, 0, 0)},
                               {Fragment(1, traf1(audioAt, videoAt), data1), Fragment(2, traf2(video3At), 21)});
    ParsedMovie p = ParseFragmentsOf(file);
    ASSERT_EQ(p.hr, S_OK) << p.error;
    const TrackData* v = p.movie->GetTrack(0);
    const TrackData* a = p.movie->GetTrack(1);

    ASSERT_EQ(a->dwSampleCount, 2u);
    EXPECT_EQ(Column(a->lpqwSampleTime, 3), (std::vector<DWORD>{0, 1024, 2048}));
    EXPECT_EQ(a->lpdwKeyFrame, nullptr); // audio keeps no key-frame table

    ASSERT_EQ(v->dwSampleCount, 7u);
    EXPECT_EQ(Column(v->lpdwSampleSize, 7), (std::vector<DWORD>{100, 100, 100, 100, 100, 10, 11}));
    // trex's 40, then the run's own 50; the second moof's tfdt of 1000 leaves a gap.
    EXPECT_EQ(Column(v->lpqwSampleTime, 8), (std::vector<DWORD>{0, 40, 80, 120, 170, 1000, 1040, 1080}));
    // First sample flags, then trex's non-sync default; the last run's own flags.
    EXPECT_EQ(Column(v->lpdwKeyFrame, v->dwKeyFrameCount), (std::vector<DWORD>{1, 6}));
    // The second run continues behind the first.
    ASSERT_EQ(v->dwChunkCount, 3u);
    ULONGLONG moof1At = file.size() - (MoofSize(traf2(0)) + 8 + 21) - (moof1 + 8 + data1);
    EXPECT_EQ(v->lpdwChunkOffset[0], moof1At + videoAt);
    EXPECT_EQ(v->lpdwChunkOffset[1], moof1At + videoAt + 300);
    CMpeg4SampleWalk cursor(v);
    ASSERT_EQ(CMpeg4Track::SeekSample(v, &cursor, 4), S_OK);
    EXPECT_EQ(cursor.qwPosition, moof1At + videoAt + 400);
}

// Composition offsets (unsigned in version 0, signed in version 1) give composition
// times as ctts does: an AVC track keeps them per sample and its time table is put in
// presentation order.
TEST(Fragments, CompositionOffsetsOrderTheTimes)
{
    TrackSpec v;
    v.handler = "vide";
    v.trackId = 1;
    v.timeScale = 1000;
    v.sampleEntry = visualEntry("avc1", 64, 48, {avcC({avcSps(4, 3)}, {avcPps()})});
    // I P B B in decode order at 0, 10, 20, 30; version 1 with one negative offset.
    std::vector<Sample> run = {{10, 5, kSync, 10}, {10, 5, kNonSync, 40}, {10, 5, kNonSync, 0}, {10, 5, kNonSync, -10}};
    auto trafs = [&](int32_t at) {
        return std::vector<Bytes>{box("traf", {TfhdMoof(1), Trun(1, 0x000F01, run, at)})};
    };
    Bytes file = StandardMovie({v}, {Trex(1, 10, 0, 0)}, {Fragment(1, trafs(int32_t(MoofSize(trafs(0)) + 8)), 20)});
    ParsedMovie p = ParseFragmentsOf(file);
    ASSERT_EQ(p.hr, S_OK) << p.error;
    const TrackData* t = p.movie->GetTrack(0);
    ASSERT_EQ(t->dwSampleCount, 4u);
    ASSERT_NE(t->lpllCompositionTime, nullptr);
    EXPECT_EQ(Column(t->lpllCompositionTime, 4), (std::vector<DWORD>{10, 50, 20, 20}));
    // The last presented picture (50) lasts its 10 like the others.
    EXPECT_EQ(Column(t->lpqwSampleTime, 5), (std::vector<DWORD>{10, 20, 20, 50, 60}));
    EXPECT_EQ(t->dwKeyFrameCount, 1u);

    // An offset that would present the first picture before the start moves the whole
    // track later by the same amount (never a time wrapped round, never two pictures
    // at one time).
    std::vector<Sample> early = {{10, 5, kSync, -5}, {10, 5, kNonSync, 0}};
    auto earlyTrafs = [&](int32_t at) {
        return std::vector<Bytes>{box("traf", {TfhdMoof(1), Trun(1, 0x000F01, early, at)})};
    };
    ParsedMovie q = ParseFragmentsOf(
        StandardMovie({v}, {Trex(1, 10, 0, 0)}, {Fragment(1, earlyTrafs(int32_t(MoofSize(earlyTrafs(0)) + 8)), 10)}));
    ASSERT_EQ(q.hr, S_OK) << q.error;
    EXPECT_EQ(Column(q.movie->GetTrack(0)->lpqwSampleTime, 3), (std::vector<DWORD>{0, 15, 25}));
    EXPECT_EQ(q.movie->GetTrack(0)->qwCompositionShift, 5u);
}

// A moov whose AVC samples have composition offsets (ctts), followed by runs of the
// older video layout: the composition table covers the appended samples, which are
// presented at their decode times.
TEST(Fragments, MoovCompositionTableGrowsWithTheRuns)
{
    TrackSpec v;
    v.handler = "vide";
    v.timeScale = 1000;
    v.sampleEntry = visualEntry("avc1", 64, 48, {avcC({avcSps(4, 3)}, {avcPps()})});
    v.samples = {lengthPrefixed({avcSlice(5, 2)}), lengthPrefixed({avcSlice(1, 0)})};
    v.sampleDuration = 10;
    v.compositionOffsets = {20, 0};
    std::vector<Row> rows(3, Row{10, 50});
    ParsedMovie p = ParseFragmentsOf(Movie({v}, {Moof({box("traf", {Tfhd(1), VideoRun(7000, 0, rows)})})}));
    ASSERT_EQ(p.hr, S_OK) << p.error;
    const TrackData* t = p.movie->GetTrack(0);
    ASSERT_EQ(t->dwSampleCount, 5u);
    ASSERT_NE(t->lpllCompositionTime, nullptr);
    // Read to the end: the sanitizer catches a table that was not grown.
    EXPECT_EQ(Column(t->lpllCompositionTime, 5), (std::vector<DWORD>{20, 10, 20, 30, 40}));
}

// Hostile fragments after a good one: each is passed over with nothing appended,
// nothing read outside the file and no size wrapping.
TEST(Fragments, HostileRunsAreDropped)
{
    std::vector<Sample> one = {{10, 4, kSync, 0}};
    auto good = [&](int32_t at) {
        return std::vector<Bytes>{box("traf", {TfhdMoof(1), Trun(0, 0x000701, one, at)})};
    };
    struct Case
    {
        const char* name;
        Bytes traf;
        DWORD samples;    // the track's samples afterwards
        const char* box;  // where the loss is reported
        const char* text; // part of what it says
    } cases[] = {
        {"track ID no trak has", box("traf", {TfhdMoof(9), Trun(0, 0x000701, one, 0)}), 1, "traf",
         "names track ID 9, which no trak has"},
        {"data offset past the file", box("traf", {TfhdMoof(1), Trun(0, 0x000701, one, 0x7FFFFFF0)}), 1, "trun",
         "a run of 1 sample at byte 2147484201"},
        {"negative data offset", box("traf", {TfhdMoof(1), Trun(1, 0x000701, one, -0x7FFFFFF0)}), 1, "trun",
         "lies in no mdat, dropped"},
        {"base offset that wraps 64 bits",
         box("traf", {fullBox("tfhd", 0, 0x000001, cat({be32(1), be64(0xFFFFFFFFFFFFFFF0ull)})),
                      Trun(0, 0x000701, one, 0x40)}),
         1, "trun", "lies in no mdat, dropped"},
        {"sizes that overflow 32 bits",
         box("traf", {TfhdMoof(1), Trun(0, 0x000701, {{10, 0xFFFFFFF0u, 0, 0}, {10, 0x20, 0, 0}}, 0)}), 1, "trun",
         "a run of 2 samples"},
        {"count larger than the box",
         box("traf", {TfhdMoof(1), fullBox("trun", 0, 0x000701, cat({be32(0x40000000), be32(0), be32(10)}))}), 1,
         "trun", "counts 1073741824 samples"},
        {"rowless count larger than the file",
         box("traf", {TfhdMoof(1, 0x10, be32(1)), fullBox("trun", 0, 0x000001, cat({be32(0x7FFFFFFF), be32(0)}))}),
         1, "trun", "claims 2147483647 samples without rows"},
        {"tfhd cut short", box("traf", {fullBox("tfhd", 0, 0x000001, be32(1)), Trun(0, 0x000701, one, 0)}), 1, "tfhd",
         "without a readable tfhd"},
        {"no tfhd", box("traf", {Trun(0, 0x000701, one, 0)}), 1, "tfhd", "without a readable tfhd"},
        {"older layout with its bytes in no mdat", box("traf", {TfhdMoof(1), VideoRun(0x100000, 0, {{10, 4}})}), 1,
         "trun", "at byte 1048576"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<Bytes> bad = {box("moof", cat({fullBox("mfhd", 0, 0, be32(2)), c.traf})), box("mdat", zeros(8))};
        Bytes file = StandardMovie({EmptyTrack("vide", 1)}, {Trex(1, 10, 0, 0)},
                                   {Fragment(1, good(int32_t(MoofSize(good(0)) + 8)), 4), bad});
        ParsedMovie p = ParseFragmentsOf(file);
        const TrackData* t = p.movie->GetTrack(0);
        EXPECT_EQ(t->dwSampleCount, c.samples);
        for (DWORD i = 0; i < t->dwSampleCount; i++)
            EXPECT_LE(t->lpdwChunkOffset[0] + t->lpdwSampleSize[i], file.size());
        // The dropped run is reported, once.
        ASSERT_EQ(p.movie->Warnings.Count(), 1u);
        Mpeg4Warning w;
        ASSERT_TRUE(p.movie->Warnings.Get(0, &w));
        EXPECT_STREQ(w.szBox, c.box);
        EXPECT_NE(std::string(w.szText).find(c.text), std::string::npos) << w.szText;
    }
}

// A run whose data offset the standard reading places outside every mdat but which,
// read as a file position, lies in one is read from that position.
TEST(Fragments, DataOffsetAsFilePositionWhereOnlyThatFindsTheBytes)
{
    std::vector<Sample> one = {{10, 4, kSync, 0}};
    auto trafs = [&](int32_t at) {
        return std::vector<Bytes>{box("traf", {TfhdMoof(1), Trun(0, 0x000701, one, at)})};
    };
    MovieSpec plain;
    plain.tracks = {EmptyTrack("vide", 1)};
    plain.extraMoov = {box("mvex", Trex(1, 10, 0, 0))};
    size_t head = buildMovie(plain).size();
    int32_t absolute = int32_t(head + MoofSize(trafs(0)) + 8);
    Bytes file = StandardMovie({EmptyTrack("vide", 1)}, {Trex(1, 10, 0, 0)}, {Fragment(1, trafs(absolute), 4)});
    ASSERT_EQ(file.size(), size_t(absolute) + 4);
    ParsedMovie p = ParseFragmentsOf(file);
    ASSERT_EQ(p.hr, S_OK) << p.error;
    const TrackData* t = p.movie->GetTrack(0);
    ASSERT_EQ(t->dwSampleCount, 1u);
    EXPECT_EQ(t->lpdwChunkOffset[0], DWORD(absolute));
}

// The movie extends duration in both versions of mehd and mvhd: 60000 movie units at
// a movie time scale of 1000 are 5400000 units of a 90000 track.
TEST(Fragments, MovieExtendsDurationInBothVersions)
{
    Bytes mvhd1 = fullBox("mvhd", 1, 0,
                          cat({be64(0), be64(0), be32(1000), be64(60000), be32(0x00010000), be16(0x0100), zeros(10),
                               zeros(36), zeros(24), be32(2)}));
    struct Case
    {
        const char* name;
        Bytes mehd;
        bool mvhdVersion1;
    } cases[] = {
        {"mehd 0, mvhd 0", fullBox("mehd", 0, 0, be32(60000)), false},
        {"mehd 1, mvhd 0", fullBox("mehd", 1, 0, be64(60000)), false},
        {"mehd 1, mvhd 1", fullBox("mehd", 1, 0, be64(60000)), true},
        {"mehd 0, mvhd 1", fullBox("mehd", 0, 0, be32(60000)), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TrackSpec v = EmptyTrack("vide", 1);
        v.timeScale = 90000;
        MovieSpec m;
        m.tracks = {v};
        m.extraMoov = {box("mvex", c.mehd)};
        Bytes file = buildMovie(m);
        if (c.mvhdVersion1)
            file = replaceBox(file, "moov/mvhd", mvhd1);
        ParsedMovie p = ParseMovie(file);
        ASSERT_EQ(p.hr, S_OK) << p.error;
        EXPECT_EQ(p.track()->dwMovieTimeScale, 1000u);
        EXPECT_EQ(p.track()->dwDuration, 5400000u);
    }
}

// Video runs that no flags describe (no trex, no tfhd or trun flags): an AVC sample is
// a key frame when its first slice is an IDR picture.
TEST(Fragments, PictureCheckWhereFlagsAreAbsent)
{
    TrackSpec v;
    v.handler = "vide";
    v.trackId = 1;
    v.timeScale = 1000;
    v.sampleEntry = visualEntry("avc1", 64, 48, {avcC({avcSps(4, 3)}, {avcPps()})});
    std::vector<Bytes> pictures = {lengthPrefixed({avcSlice(5, 2)}), lengthPrefixed({avcSlice(1, 0)}),
                                   lengthPrefixed({Bytes{0x06, 0x05, 0x01, 0x00}, avcSlice(5, 7)})};
    std::vector<Sample> rows;
    Bytes data;
    for (const Bytes& b : pictures) {
        rows.push_back({0, uint32_t(b.size()), 0, 0});
        append(data, b);
    }
    auto trafs = [&](int32_t at) {
        return std::vector<Bytes>{box("traf", {TfhdMoof(1, 0x08, be32(10)), Trun(0, 0x000201, rows, at)})};
    };
    std::vector<Bytes> fragment = Fragment(1, trafs(int32_t(MoofSize(trafs(0)) + 8)), 0);
    fragment[1] = box("mdat", data);
    Bytes file = StandardMovie({v}, {}, {fragment});
    ParsedMovie p = ParseFragmentsOf(file);
    ASSERT_EQ(p.hr, S_OK) << p.error;
    const TrackData* t = p.movie->GetTrack(0);
    ASSERT_EQ(t->dwSampleCount, 3u);
    EXPECT_EQ(Column(t->lpdwKeyFrame, t->dwKeyFrameCount), (std::vector<DWORD>{1, 3}));
    EXPECT_EQ(Column(t->lpqwSampleTime, 4), (std::vector<DWORD>{0, 10, 20, 30}));
}

namespace {

// One fragment of one track: tfdt, then a run of 4-byte sync samples of these
// durations, their bytes in the mdat behind the moof.
std::vector<Bytes> TimedFragment(uint32_t sequence, uint32_t trackId, uint64_t decodeTime,
                                 const std::vector<uint32_t>& durations)
{
    std::vector<Sample> run;
    for (uint32_t d : durations)
        run.push_back({d, 4, kSync, 0});
    auto trafs = [&](int32_t at) {
        return std::vector<Bytes>{box("traf", {TfhdMoof(trackId), Tfdt(decodeTime), Trun(0, 0x000301, run, at)})};
    };
    return Fragment(sequence, trafs(int32_t(MoofSize(trafs(0)) + 8)), uint32_t(4 * durations.size()));
}

TrackSpec ScaledTrack(const std::string& handler, uint32_t id, uint32_t timeScale)
{
    TrackSpec t = EmptyTrack(handler, id);
    t.timeScale = timeScale;
    return t;
}

constexpr uint64_t kEpochSeconds = 1700000000;

} // namespace

// A live recording's tfdt counted from an epoch, one moof per track: the movie is
// moved back by one amount of time, so that it starts near 0, the tracks keep their
// distance to each other exactly, and a gap between fragments still shows.
TEST(Fragments, EpochDecodeTimesStartNearZeroInStep)
{
    const uint64_t video = kEpochSeconds * 90000 + 1234; // 13.7 ms past the second
    const uint64_t audio = kEpochSeconds * 48000 - 960;  // 20 ms before it
    Bytes file = StandardMovie({ScaledTrack("vide", 1, 90000), ScaledTrack("soun", 2, 48000)}, {},
                               {TimedFragment(1, 1, video, {3000, 3000}), TimedFragment(2, 2, audio, {1024, 1024}),
                                TimedFragment(3, 1, video + 6000 + 600, {3000}),
                                TimedFragment(4, 2, audio + 2048, {1024})});
    ParsedMovie p = ParseFragmentsOf(file);
    ASSERT_EQ(p.hr, S_OK) << p.error;
    const TrackData* v = p.movie->GetTrack(0);
    const TrackData* a = p.movie->GetTrack(1);
    ASSERT_EQ(v->dwSampleCount, 3u);
    ASSERT_EQ(a->dwSampleCount, 3u);
    // The amount is whole 1/6000 s (the common divisor of 90000 and 48000): audio
    // starts at 0, video 33.7 ms later.
    EXPECT_EQ(Column(a->lpqwSampleTime, 4), (std::vector<DWORD>{0, 1024, 2048, 3072}));
    EXPECT_EQ(Column(v->lpqwSampleTime, 4), (std::vector<DWORD>{3034, 6034, 9634, 12634}));
    // In seconds the first times differ as the tfdts do: v/90000 - a/48000 alike.
    using Wide = __int128;
    EXPECT_TRUE(Wide(v->lpqwSampleTime[0]) * 48000 - Wide(a->lpqwSampleTime[0]) * 90000 ==
                Wide(video) * 48000 - Wide(audio) * 90000);
    EXPECT_EQ(v->dwDuration, 12634u);
    EXPECT_EQ(a->dwDuration, 3072u);
}

// One 90 kHz track: times stay exactly as the tfdts give them, up to the last tick of
// 32 bits and past it; an epoch moves the track to 0 unless it has moov samples.
TEST(Fragments, DecodeTimesPast32Bits)
{
    const uint64_t E = kEpochSeconds * 90000 + 77;
    struct Frag
    {
        uint64_t tfdt;
        std::vector<uint32_t> durations;
    };
    struct Case
    {
        const char* name;
        size_t moovSamples; // of duration 100
        std::vector<Frag> fragments;
        std::vector<ULONGLONG> times; // every sample and the end
    } cases[] = {
        {"small tfdts", 0, {{5000, {100, 100}}, {5300, {100}}}, {5000, 5100, 5300, 5400}},
        {"fits to the last tick", 0, {{0xFFFFFE00u, {0x100, 0xFF}}}, {0xFFFFFE00u, 0xFFFFFF00u, 0xFFFFFFFFu}},
        {"epoch", 0, {{E, {100, 100}}, {E + 200, {100}}}, {0, 100, 200, 300}},
        {"past 32 bits after the move",
         0,
         {{E, {100, 100}}, {E + 0xFFFFFF00u, {0x80, 0x80, 0x80}}, {E + 0xFFFFFF00u + 0x180, {10}}},
         {0, 100, 0xFFFFFF00u, 0xFFFFFF80u, 0x100000000u, 0x100000080u, 0x10000008Au}},
        // No move with moov samples: the fragment lies where its tfdt puts it.
        {"moov samples", 2, {{E, {100}}}, {0, 100, E, E + 100}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TrackSpec t = ScaledTrack("vide", 1, 90000);
        t.samples.assign(c.moovSamples, Bytes(4, 1));
        t.sampleDuration = 100;
        std::vector<std::vector<Bytes>> fragments;
        for (const Frag& f : c.fragments)
            fragments.push_back(TimedFragment(uint32_t(fragments.size() + 1), 1, f.tfdt, f.durations));
        ParsedMovie p = ParseFragmentsOf(StandardMovie({t}, {}, fragments));
        ASSERT_EQ(p.hr, S_OK) << p.error;
        const TrackData* v = p.movie->GetTrack(0);
        ASSERT_EQ(v->dwSampleCount + 1, c.times.size());
        EXPECT_EQ(std::vector<ULONGLONG>(v->lpqwSampleTime, v->lpqwSampleTime + v->dwSampleCount + 1), c.times);
        EXPECT_EQ(v->qwDuration, c.times.back());
        EXPECT_EQ(v->dwDuration, Mpeg4Saturate32(c.times.back()));
    }
}
