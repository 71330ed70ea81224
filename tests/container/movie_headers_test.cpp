// The movie open: track records from the trak boxes in file order, the header boxes
// (tkhd, mdhd, hdlr, mvex/mehd with mvhd), the open modes, failures and reopening.
#include "container/Mpeg4BoxDump.h"
#include "container/Mpeg4HeaderBoxes.h"
#include "container/Mpeg4Metadata.h"
#include "container/Mpeg4SampleWalk.h"
#include "container/Mpeg4Track.h"
#include "tests/support/BoxWriter.h"
#include "tests/support/MemoryByteSource.h"
#include "tests/support/ParsedMovie.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

using namespace boxes;

namespace {

// A track whose sample entry needs no configuration: only its headers matter here.
TrackSpec Track(const std::string& handler, uint32_t id, uint32_t timeScale = 1000)
{
    TrackSpec t;
    t.handler = handler;
    t.trackId = id;
    t.timeScale = timeScale;
    t.width = 320;
    t.height = 240;
    t.sampleEntry = box("jpeg", zeros(8));
    t.samples = {Bytes(10, 1), Bytes(20, 2), Bytes(30, 3)};
    t.sampleDuration = 40;
    return t;
}

Bytes TwoTracks()
{
    MovieSpec m;
    m.tracks = {Track("vide", 7, 90000), Track("soun", 9, 48000)};
    return buildMovie(m);
}

} // namespace

// Up to a thousand tracks open; one more and the movie is refused with a text that
// says why, before anything per track is made.
TEST(MovieHeaders, AThousandTracksAtMost)
{
    ParsedMovie most = ParseMovie(manyTrackMovie(MPEG4_MAX_TRACKS));
    ASSERT_EQ(most.hr, S_OK) << most.error;
    EXPECT_EQ(most.movie->GetTrackCount(), 1000u);
    ParsedMovie over = ParseMovie(manyTrackMovie(MPEG4_MAX_TRACKS + 1));
    EXPECT_EQ(over.hr, E_FAIL);
    EXPECT_EQ(over.error, "too many tracks: 1001 (at most 1000)");
    EXPECT_EQ(over.movie->GetTrackCount(), 0u);
}

TEST(MovieHeaders, TracksInFileOrder)
{
    ParsedMovie o = ParseMovie(TwoTracks());
    ASSERT_EQ(o.hr, S_OK) << o.error;
    // A plain movie has no fragments: that step's text stays, the open succeeds.
    EXPECT_EQ(o.error, "could not find moof atom");
    ASSERT_EQ(o.movie->GetTrackCount(), 2u);
    EXPECT_EQ(o.movie->bOpen, 1u);
    EXPECT_EQ(*o.movie->GetTrackArray(), o.movie->GetTrack(0));
    EXPECT_EQ(o.movie->GetTrack(2), nullptr);

    const TrackData* v = o.movie->GetTrack(0);
    EXPECT_EQ(v->dwTrackID, 7u);
    EXPECT_EQ(v->dwHandlerType, Mpeg4FourCC("vide"));
    EXPECT_EQ(v->dwStreamType, 4u);
    EXPECT_EQ(v->dwWidth, 320u); // the integer part of the 16.16 tkhd size
    EXPECT_EQ(v->dwHeight, 240u);
    EXPECT_EQ(v->dwTimeScale, 90000u);
    EXPECT_EQ(v->dwDuration, 120u);
    EXPECT_EQ(v->dwMediaDuration, 120u);
    EXPECT_EQ(v->wLanguage, 0x55C4);
    EXPECT_EQ(v->dwMovieTimeScale, 0u);
    // A cursor starts on the first sample: ftyp (24) and the mdat header come first.
    CMpeg4SampleWalk first(v);
    ASSERT_TRUE(first.Start());
    EXPECT_EQ(first.Fields().dwCurChunk, 0u);
    EXPECT_EQ(first.Fields().qwCurFilePos, 32u);

    const TrackData* a = o.movie->GetTrack(1);
    EXPECT_EQ(a->dwTrackID, 9u);
    EXPECT_EQ(a->dwStreamType, 5u);
    CMpeg4SampleWalk audio(a);
    ASSERT_TRUE(audio.Start());
    EXPECT_EQ(audio.Fields().qwCurFilePos, 32u + 60u);
}

TEST(MovieHeaders, HandlerTypes)
{
    struct Case
    {
        const char* handler;
        DWORD streamType;
        DWORD objectType;
    };
    const Case cases[] = {{"odsm", 1, 0}, {"sdsm", 3, 0}, {"vide", 4, 0}, {"soun", 5, 0}, {"mjsm", 9, 0},
                          {"hint", 16, 0}, {"text", 65, 67}, {"subt", 0, 0}};
    MovieSpec m;
    uint32_t id = 1;
    for (const Case& c : cases)
        m.tracks.push_back(Track(c.handler, id++));
    ParsedMovie o = ParseMovie(buildMovie(m));
    ASSERT_EQ(o.hr, S_OK) << o.error;
    ASSERT_EQ(o.movie->GetTrackCount(), (DWORD)(sizeof(cases) / sizeof(cases[0])));
    for (DWORD i = 0; i < o.movie->GetTrackCount(); i++) {
        EXPECT_EQ(o.movie->GetTrack(i)->dwStreamType, cases[i].streamType) << cases[i].handler;
        EXPECT_EQ(o.movie->GetTrack(i)->dwObjectType, cases[i].objectType) << cases[i].handler;
    }
}

TEST(MovieHeaders, FragmentDurationFromMehd)
{
    MovieSpec m;
    m.tracks = {Track("vide", 1, 90000)};
    m.tracks[0].duration = 1234;
    m.fragmentDuration = 60000; // in the mvhd time scale of 1000
    ParsedMovie o = ParseMovie(buildMovie(m));
    ASSERT_EQ(o.hr, S_OK) << o.error;
    const TrackData* t = o.movie->GetTrack(0);
    EXPECT_EQ(t->dwMovieTimeScale, 1000u);
    EXPECT_EQ(t->dwDuration, 5400000u);
    EXPECT_EQ(t->dwMediaDuration, 1234u);

    // An mvex placed before the trak boxes is not looked for.
    Bytes trak = buildTrak(m.tracks[0], 32);
    Bytes early = cat({ftyp(), box("mdat", zeros(60)),
                       box("moov", {mvhd(1000, 0), box("mvex", mehd(60000)), trak})});
    ParsedMovie e = ParseMovie(early);
    ASSERT_EQ(e.hr, S_OK) << e.error;
    EXPECT_EQ(e.movie->GetTrack(0)->dwMovieTimeScale, 0u);
    EXPECT_EQ(e.movie->GetTrack(0)->dwDuration, 1234u);
}

TEST(MovieHeaders, VersionOneHeadersHaveWideTimes)
{
    // Version 1 of tkhd, mdhd, mvhd and mehd widens the times and durations to 64 bits;
    // the fields behind them move, and a duration beyond 32 bits saturates.
    MovieSpec m;
    m.tracks = {Track("vide", 7, 90000)};
    m.fragmentDuration = 60000;
    Bytes file = buildMovie(m);
    file = replaceBox(file, "moov/trak/tkhd",
                      fullBox("tkhd", 1, 7,
                              cat({be64(1), be64(2), be32(7), be32(0), be64(3), zeros(16), zeros(36),
                                   be32(640u << 16), be32(360u << 16)})));
    file = replaceBox(file, "moov/trak/mdia/mdhd",
                      fullBox("mdhd", 1, 0, cat({be64(1), be64(2), be32(90000), be64(0x100000005ULL), be16(0x15C7), be16(0)})));
    file = replaceBox(file, "moov/mvhd",
                      fullBox("mvhd", 1, 0, cat({be64(1), be64(2), be32(1000), be64(60000), be32(0x00010000),
                                                  be16(0x0100), zeros(10), zeros(36), zeros(24), be32(2)})));
    file = replaceBox(file, "moov/mvex/mehd", fullBox("mehd", 1, 0, be64(60000)));
    ParsedMovie o = ParseMovie(file);
    ASSERT_EQ(o.hr, S_OK) << o.error;
    const TrackData* t = o.movie->GetTrack(0);
    EXPECT_EQ(t->dwTrackID, 7u);
    EXPECT_EQ(t->dwWidth, 640u);
    EXPECT_EQ(t->dwHeight, 360u);
    EXPECT_EQ(t->dwTimeScale, 90000u);
    EXPECT_EQ(t->dwMediaDuration, 0xFFFFFFFFu);
    EXPECT_EQ(t->wLanguage, 0x15C7);
    EXPECT_EQ(t->dwMovieTimeScale, 1000u);
    EXPECT_EQ(t->dwDuration, 5400000u);

    // A version 1 box too short for its wider fields names the field it lacks.
    ParsedMovie shortMdhd = ParseMovie(truncateBox(file, "moov/trak/mdia/mdhd", 40));
    EXPECT_EQ(shortMdhd.hr, E_FAIL);
    EXPECT_EQ(shortMdhd.error, "mdhd atom is too short for its language");
    ParsedMovie shortTkhd = ParseMovie(truncateBox(file, "moov/trak/tkhd", 100));
    EXPECT_EQ(shortTkhd.hr, E_FAIL);
    EXPECT_EQ(shortTkhd.error, "tkhd atom is too short for its height");
}

TEST(MovieHeaders, EachMissingOrShortHeaderFailsTheOpen)
{
    MovieSpec m;
    m.tracks = {Track("vide", 1), Track("soun", 2), Track("vide", 3)};
    m.fragmentDuration = 5000;
    const Bytes good = buildMovie(m);
    struct Case
    {
        const char* name;
        Bytes file;
        const char* error;
        Mpeg4ErrorKind kind;
    };
    const Case cases[] = {
        {"no_moov", cat({ftyp(), box("free")}), "could not find moov atom", MPEG4_ERROR_INVALID_DATA},
        {"no_trak", cat({ftyp(), box("moov", mvhd(1000, 0))}), "could not find trak atom", MPEG4_ERROR_INVALID_DATA},
        {"no_tkhd", removeBox(good, "moov/trak[1]/tkhd"), "could not find tkhd atom", MPEG4_ERROR_INVALID_DATA},
        {"short_tkhd", truncateBox(good, "moov/trak/tkhd", 91), "failed get tkhd atom data", MPEG4_ERROR_TRUNCATED},
        {"no_mdia", removeBox(good, "moov/trak/mdia"), "could not find mdia atom", MPEG4_ERROR_INVALID_DATA},
        {"third_trak_no_mdhd", removeBox(good, "moov/trak[2]/mdia/mdhd"), "could not find mdhd atom", MPEG4_ERROR_INVALID_DATA},
        {"short_mdhd", truncateBox(good, "moov/trak/mdia/mdhd", 31), "failed get mdhd atom data", MPEG4_ERROR_TRUNCATED},
        {"short_mehd", truncateBox(good, "moov/mvex/mehd", 15), "failed get mehd atom data", MPEG4_ERROR_TRUNCATED},
        {"no_mvhd_with_mehd", removeBox(good, "moov/mvhd"), "failed get mvhd atom data", MPEG4_ERROR_INVALID_DATA},
        {"short_mvhd_with_mehd", truncateBox(good, "moov/mvhd", 100), "failed get mvhd atom data", MPEG4_ERROR_TRUNCATED},
        {"no_hdlr", removeBox(good, "moov/trak/mdia/hdlr"), "could not find hdlr atom", MPEG4_ERROR_INVALID_DATA},
        {"short_hdlr", truncateBox(good, "moov/trak/mdia/hdlr", 24), "failed get hdlr atom data", MPEG4_ERROR_TRUNCATED},
        {"no_minf", removeBox(good, "moov/trak/mdia/minf"), "could not find minf atom", MPEG4_ERROR_INVALID_DATA},
        {"no_stbl", removeBox(good, "moov/trak/mdia/minf/stbl"), "could not find stbl atom", MPEG4_ERROR_INVALID_DATA},
        {"not_a_movie", Bytes(), "file length = 0", MPEG4_ERROR_INVALID_DATA},
    };
    for (const Case& c : cases) {
        ParsedMovie o = ParseMovie(c.file);
        EXPECT_EQ(o.hr, E_FAIL) << c.name;
        EXPECT_EQ(o.error, c.error) << c.name;
        EXPECT_EQ(o.status.kind, c.kind) << c.name;
        EXPECT_EQ(o.status.hr, E_FAIL) << c.name;
        EXPECT_EQ(o.movie->bOpen, 0u) << c.name;
        o.movie->Close(); // frees what the failed open left
        EXPECT_EQ(o.movie->GetTrackCount(), 0u) << c.name;
    }
    EXPECT_EQ(ParseMovie(good).hr, S_OK);
}

TEST(MovieHeaders, OpenModes)
{
    const Bytes file = TwoTracks();
    MemoryByteSource source(file);
    CMpeg4Track movie;
    Mpeg4Status error;
    ASSERT_EQ(movie.Open(&source, MPEG4_OPEN_PARSE, &error), S_OK);
    ASSERT_EQ(movie.GetTrackCount(), 2u);

    // Mode 5 closes what was open and fails without reading.
    size_t reads = source.readCount();
    EXPECT_EQ(movie.Open(&source, MPEG4_OPEN_REFUSE, &error), E_FAIL);
    EXPECT_EQ(source.readCount(), reads);
    EXPECT_EQ(movie.GetTrackCount(), 0u);
    EXPECT_EQ(movie.bOpen, 0u);

    // Any other mode opens with no tracks, also without a byte source.
    EXPECT_EQ(movie.Open(nullptr, 2, &error), S_OK);
    EXPECT_EQ(movie.bOpen, 1u);
    EXPECT_EQ(movie.GetTrackCount(), 0u);
    EXPECT_EQ(movie.pTopAtom, nullptr);
}

TEST(MovieHeaders, ReopeningFreesTheFirstMovie)
{
    MovieSpec one;
    one.tracks = {Track("soun", 5)};
    MemoryByteSource first(TwoTracks()), second(buildMovie(one));
    CMpeg4Track movie;
    Mpeg4Status error;
    ASSERT_EQ(movie.Open(&first, MPEG4_OPEN_PARSE, &error), S_OK);
    ASSERT_EQ(movie.Open(&second, MPEG4_OPEN_PARSE, &error), S_OK);
    ASSERT_EQ(movie.GetTrackCount(), 1u);
    EXPECT_EQ(movie.GetTrack(0)->dwTrackID, 5u);
    movie.Close();
    EXPECT_EQ(movie.GetTrackCount(), 0u);
    EXPECT_EQ(movie.pTracks, nullptr);
    EXPECT_EQ(movie.pTopAtom, nullptr);
}

// The movie's own headers as the open keeps them for info: the brands of ftyp (cut at
// the most kept), the times of a version 1 mvhd, and the DRM system of each pssh in
// file order; the box dump reads the same from the same
// boxes.
TEST(MovieHeaders, TheOpenKeepsTheBrandsTimesAndDrmSystemsTheDumpShows)
{
    Bytes brands;
    for (int i = 0; i < MPEG4_MAX_BRANDS + 3; i++)
        append(brands, text(i % 2 ? "iso6" : "mp41"));
    const Bytes widevine = {0xed, 0xef, 0x8b, 0xa9, 0x79, 0xd6, 0x4a, 0xce, 0xa3, 0xc8, 0x27, 0xdc, 0xd5, 0x1d, 0x21, 0xed};
    const Bytes other(16, 0x42);
    MovieSpec m;
    m.tracks = {Track("vide", 1)};
    m.extraMoov = {fullBox("pssh", 0, 0, cat({widevine, be32(0)})), box("udta", {fullBox("pssh", 0, 0, be32(0))}),
                   fullBox("pssh", 1, 0, cat({other, be32(0), be32(0)}))};
    Bytes file = buildMovie(m);
    file = replaceBox(file, "ftyp", box("ftyp", cat({text("iso5"), be32(512), brands})));
    file = replaceBox(file, "moov/mvhd",
                      fullBox("mvhd", 1, 0, cat({be64(3786825600ull), be64(3786825601ull), be32(1000), be64(120),
                                                  be32(0x00010000), be16(0x0100), zeros(10), zeros(36), zeros(24), be32(2)})));
    ParsedMovie o = ParseMovie(file);
    ASSERT_EQ(o.hr, S_OK) << o.error;
    const Mpeg4MovieHeader& h = o.movie->Metadata.movie;
    EXPECT_TRUE(h.bFtyp);
    EXPECT_EQ(h.dwMajorBrand, Mpeg4FourCC("iso5"));
    EXPECT_EQ(h.dwMinorVersion, 512u);
    ASSERT_EQ(h.compatibleBrands.size(), size_t(MPEG4_MAX_BRANDS));
    EXPECT_EQ(h.compatibleBrands[1], Mpeg4FourCC("iso6"));
    EXPECT_TRUE(h.bMvhd);
    EXPECT_EQ(h.qwCreationTime, 3786825600ull);
    EXPECT_EQ(h.qwModificationTime, 3786825601ull);
    // The pssh too short for its system ID is not one.
    ASSERT_EQ(h.psshSystems.size(), 2u);
    EXPECT_EQ(Bytes(h.psshSystems[0].begin(), h.psshSystems[0].end()), widevine);
    EXPECT_EQ(Bytes(h.psshSystems[1].begin(), h.psshSystems[1].end()), other);

    MemoryByteSource source(file);
    Mpeg4BoxDump dump;
    CMpeg4BoxDumper dumper;
    ASSERT_EQ(dumper.Dump(&source, &dump), S_OK);
    size_t pssh = 0;
    for (const Mpeg4BoxEntry& e : dump.entries)
        for (const Mpeg4BoxField& f : e.fields) {
            if (e.type == "ftyp" && f.name == "compatible_brands") {
                EXPECT_EQ(f.texts.size(), h.compatibleBrands.size());
            }
            if (e.type == "mvhd" && f.name == "creation_time") {
                EXPECT_EQ(f.qwValue, h.qwCreationTime);
            }
            if (e.type == "pssh" && f.name == "system_id")
                pssh++;
        }
    EXPECT_EQ(pssh, h.psshSystems.size());
}

// Without ftyp, and with an mvhd too short for its times, the record says neither was
// read; the movie still opens.
TEST(MovieHeaders, AMovieWithoutBrandsOrTimesKeepsNone)
{
    MovieSpec m;
    m.tracks = {Track("soun", 1)};
    Bytes file = buildMovie(m);
    file = replaceBox(file, "ftyp", box("free", zeros(8)));
    file = replaceBox(file, "moov/mvhd", fullBox("mvhd", 1, 0, zeros(12)));
    ParsedMovie o = ParseMovie(file);
    ASSERT_EQ(o.hr, S_OK) << o.error;
    const Mpeg4MovieHeader& h = o.movie->Metadata.movie;
    EXPECT_FALSE(h.bFtyp);
    EXPECT_TRUE(h.compatibleBrands.empty());
    EXPECT_FALSE(h.bMvhd);
    EXPECT_EQ(h.qwCreationTime, 0u);
}
