// Movie fragments: track runs of the top-level moof boxes appended to the tracks by
// their trun layout, the sample tables grown to hold them, and the narrow reader's
// refusals (unknown layouts, boxes after the last run, counts larger than the box).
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
    char error[MPEG4_ERROR_TEXT_SIZE] = "";
    if (FAILED(p.movie->ParseFile(p.source.get(), error)) || FAILED(p.movie->ParseMoov(error))) {
        p.hr = E_FAIL;
        p.error = error;
        return p;
    }
    p.hr = p.movie->ParseFragments(p.movie->pTopAtom, error);
    p.error = error;
    return p;
}

Bytes Movie(std::vector<TrackSpec> tracks, std::vector<Bytes> moofs)
{
    MovieSpec m;
    m.tracks = std::move(tracks);
    m.fragmentDuration = 6000;
    m.trailing = std::move(moofs);
    return buildMovie(m);
}

std::vector<DWORD> Column(const DWORD* p, DWORD n)
{
    return std::vector<DWORD>(p, p + n);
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
    EXPECT_EQ(Column(t->lpdwSampleTime, 7), (std::vector<DWORD>{0, 1000, 2000, 3000, 4000, 5000, 6000}));
    ASSERT_EQ(t->dwStscCount, 2u);
    EXPECT_EQ(Column(t->lpdwFirstChunk, 2), (std::vector<DWORD>{1, 2}));
    EXPECT_EQ(Column(t->lpdwSamplesPerChunk, 2), (std::vector<DWORD>{3, 3}));
    EXPECT_EQ(Column(t->lpdwSampleDescIndex, 2), (std::vector<DWORD>{1, 1}));
    ASSERT_EQ(t->dwChunkCount, 2u);
    EXPECT_EQ(Column(t->lpdwChunkOffset, 2), (std::vector<DWORD>{4000, 9000}));
    EXPECT_EQ(t->qwCurFilePos, 4000u);
    // First sample flags of zero mark the run's first sample a key frame; 0x02000000
    // (depends on others) does not.
    ASSERT_EQ(t->dwKeyFrameCount, 1u);
    EXPECT_EQ(t->lpdwKeyFrame[0], 1u);

    // The appended samples are found by the ordinary lookups.
    TrackData copy = *t;
    ASSERT_EQ(CMpeg4Track::SeekSample(&copy, 4), S_OK);
    EXPECT_EQ(copy.dwCurChunk, 1u);
    EXPECT_EQ(copy.qwCurFilePos, 9500u);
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
    EXPECT_EQ(Column(a->lpdwSampleTime, 4), (std::vector<DWORD>{0, 0, 0, 0}));
    EXPECT_EQ(p.movie->GetTrack(1)->dwSampleCount, 2u);

    // The text run's table starts at byte 20 of the trun.
    const TrackData* t = p.movie->GetTrack(2);
    ASSERT_EQ(t->dwSampleCount, 2u);
    EXPECT_EQ(Column(t->lpdwSampleSize, 2), (std::vector<DWORD>{7, 9}));
    EXPECT_EQ(Column(t->lpdwSampleTime, 3), (std::vector<DWORD>{0, 500, 1200}));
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
    EXPECT_EQ(Column(a->lpdwSampleTime, 5), (std::vector<DWORD>{0, 1024, 2048, 3072, 4096}));
    ASSERT_EQ(a->dwChunkCount, 2u);
    EXPECT_EQ(a->lpdwChunkOffset[1], 7000u);
    EXPECT_EQ(a->lpdwFirstChunk[a->dwStscCount - 1], 2u);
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
        {"sample dependency box after the run",
         Moof({box("traf", {Tfhd(1), VideoRun(5000, 0, one), fullBox("sdtp", 0, 0, zeros(1))})}),
         "could not find trun atom"},
        {"composition offsets present",
         Moof({box("traf", {Tfhd(1), fullBox("trun", 0, 0x000B05, cat({be32(1), be32(5000), be32(0),
                                                                       be32(1000), be32(500), be32(0)}))})}),
         "Unknow madia type in trun atom"},
        {"moof without traf", Moof({box("skip", zeros(4))}), "could not find traf atom"},
        {"trun header cut short", Moof({box("traf", {box("trun", zeros(4))})}), "failed get trun atom data"},
        // A count far beyond what the box holds is refused before any column is made.
        {"video count larger than the box",
         Moof({box("traf", {fullBox("trun", 0, 0x000305, cat({be32(0x40000000), be32(5000), be32(0),
                                                              be32(1000), be32(500)}))})}),
         "Get data error in video trun atom"},
        {"audio count larger than the box",
         Moof({box("traf", {fullBox("trun", 0, 0x000201, cat({be32(3), be32(5000), be32(10), be32(20)}))})}),
         "Get data error in audio trun atom"},
        {"text count larger than the box",
         Moof({box("traf", {fullBox("trun", 0, 0x000301, cat({be32(0xFFFFFFFF), be32(5000)}))})}),
         "Get data error in text trun atom"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ParsedMovie p = ParseFragmentsOf(Movie({EmptyTrack("vide", 1)}, {good, c.moof}));
        EXPECT_EQ(p.hr, E_FAIL);
        EXPECT_EQ(p.error, c.error);
        const TrackData* t = p.movie->GetTrack(0);
        // The run of the first moof stays; nothing of the refused one is appended,
        // except the run that came before the stray box in the first case.
        DWORD expected = std::string(c.name) == "sample dependency box after the run" ? 2u : 1u;
        EXPECT_EQ(t->dwSampleCount, expected);
        EXPECT_EQ(t->dwChunkCount, expected);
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
    EXPECT_EQ(t->lpdwSampleTime[80], 800u);
    ASSERT_EQ(t->dwChunkCount, 40u);
    EXPECT_EQ(t->lpdwChunkOffset[39], 13900u);
    EXPECT_EQ(t->lpdwFirstChunk[39], 40u);
    ASSERT_EQ(t->dwKeyFrameCount, 40u);
    EXPECT_EQ(t->lpdwKeyFrame[39], 79u);
}

// A movie written by ffmpeg with -movflags frag_keyframe+empty_moov: its data offsets
// count from the moof (tfhd base data offset), and its later runs use layouts the
// narrow reader does not take. The reader keeps to its contract: the first moof's
// runs are appended with their offsets taken as file positions, then the second
// moof's video run (flags 0x000205, no durations) stops the fragment reading.
TEST(Fragments, FfmpegFragmentedMovieIsReadNarrowly)
{
    Bytes file = ReadSourceFile("tests/data/h264_aac_frag.mp4");
    ASSERT_FALSE(file.empty());

    MemoryByteSource source(file);
    CMpeg4Track movie;
    char error[MPEG4_ERROR_TEXT_SIZE] = "";
    ASSERT_EQ(movie.Open(&source, MPEG4_OPEN_PARSE, error), S_OK) << error;
    EXPECT_STREQ(error, "Unknow madia type in trun atom");
    ASSERT_EQ(movie.GetTrackCount(), 2u);

    const TrackData* v = movie.GetTrack(0);
    ASSERT_EQ(v->dwSampleCount, 2u);
    EXPECT_EQ(Column(v->lpdwSampleSize, 2), (std::vector<DWORD>{0xA33, 0x4C}));
    ASSERT_EQ(v->dwChunkCount, 1u);
    EXPECT_EQ(v->lpdwChunkOffset[0], 0x104u); // relative to the moof at 1222, read as absolute

    const TrackData* a = movie.GetTrack(1);
    ASSERT_EQ(a->dwSampleCount, 10u);
    ASSERT_EQ(a->dwChunkCount, 1u);
    EXPECT_EQ(a->lpdwChunkOffset[0], 0xB83u);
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
    EXPECT_EQ(t->lpdwSampleTime[5], 500u);
    EXPECT_EQ(t->lpdwSampleTime[17], 620u);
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
        TrackData copy = *t;
        ASSERT_EQ(CMpeg4Track::SeekSample(&copy, i), S_OK);
        EXPECT_EQ(t->lpqwSampleOffset[i], copy.qwCurFilePos) << i;
    }
    EXPECT_EQ(t->lpqwSampleOffset[4], 7100u);
}
