// Sample tables: sizes, times, sample-to-chunk runs, chunk offsets, key frames and
// composition offsets as read into the track record; the lookups that place a sample;
// and the bounds that keep hostile tables from driving allocations and loops.
#include "container/Mpeg4BoxReader.h"
#include "container/Mpeg4SampleWalk.h"
#include "container/Mpeg4Track.h"
#include "tests/support/BoxWriter.h"
#include "tests/support/ParsedMovie.h"
#include "tests/support/SourceFiles.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <set>
#include <string>

using namespace boxes;

namespace {

TrackSpec Track(const std::string& handler, std::vector<uint32_t> sizes)
{
    TrackSpec t;
    t.handler = handler;
    t.sampleEntry = box("jpeg", zeros(8));
    for (uint32_t i = 0; i < sizes.size(); i++)
        t.samples.push_back(Bytes(sizes[i], (uint8_t)i));
    return t;
}

Bytes Movie(const TrackSpec& t)
{
    MovieSpec m;
    m.tracks = {t};
    return buildMovie(m);
}

std::vector<DWORD> Array(const DWORD* p, DWORD n)
{
    return p ? std::vector<DWORD>(p, p + n) : std::vector<DWORD>();
}

// The 64-bit time tables as 32-bit values (every time these tests use fits).
template <typename T>
std::vector<DWORD> Array(const T* p, DWORD n)
{
    std::vector<DWORD> v;
    for (DWORD i = 0; p && i < n; i++) {
        EXPECT_TRUE(p[i] >= 0 && (ULONGLONG)p[i] <= 0xFFFFFFFFULL) << i;
        v.push_back((DWORD)p[i]);
    }
    return v;
}

// First byte of the sample data: ftyp (24 bytes) and the mdat header.
const DWORD kData = 32;

const char* const kStbl = "moov/trak/mdia/minf/stbl";

std::string Stbl(const char* child)
{
    return std::string(kStbl) + "/" + child;
}

// A movie of the one track t with the stbl boxes in replace put in, cut behind
// truncateTo bytes of sample data unless that is negative. Cut files have moov first,
// so that cutting loses sample bytes only; the others keep it last, where the
// replaced offsets (kData) point at the media data.
Bytes CutMovie(TrackSpec t, const std::vector<std::pair<std::string, Bytes>>& replace, LONGLONG truncateTo)
{
    t.replaceStbl = replace;
    MovieSpec m;
    m.tracks = {t};
    m.moovFirst = truncateTo >= 0;
    Bytes file = buildMovie(m);
    if (truncateTo >= 0)
        file.resize(findBox(file, "mdat") + 8 + (size_t)truncateTo);
    return file;
}

} // namespace

TEST(SampleTable, SizesTimesAndChunks)
{
    TrackSpec t = Track("vide", {1, 2, 3, 4, 5, 6, 7, 8, 9, 10});
    t.samplesPerChunk = 4; // stsc (1, 4, 1) (3, 2, 1)
    t.replaceStbl = {{"stts", stts({{3, 10}, {7, 20}})}};
    ParsedMovie o = ParseMovie(Movie(t));
    ASSERT_EQ(o.hr, S_OK) << o.error;
    TrackData* d = o.track();
    EXPECT_EQ(d->dwSampleCount, 10u);
    EXPECT_EQ(Array(d->lpdwSampleSize, 10), (std::vector<DWORD>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10}));
    EXPECT_EQ(Array(d->lpqwSampleTime, 11),
              (std::vector<DWORD>{0, 10, 20, 30, 50, 70, 90, 110, 130, 150, 170}));
    EXPECT_EQ(d->dwTimeCount, 10u);
    EXPECT_EQ(d->dwDefaultDuration, 10u);
    EXPECT_EQ(d->dwStscCount, 2u);
    EXPECT_EQ(d->dwChunkCount, 3u);
    EXPECT_EQ(d->dwUse64BitOffsets, 0u);
    EXPECT_EQ(Array(d->lpdwChunkOffset, 3), (std::vector<DWORD>{kData, kData + 10, kData + 36}));

    // Sample 9 lies in chunk 2 at index 1, in the second run.
    CMpeg4SampleWalk cursor(d);
    ASSERT_EQ(CMpeg4Track::SeekSample(d, &cursor, 9), S_OK);
    EXPECT_EQ(cursor.Fields().dwCurStscIndex, 1u);
    EXPECT_EQ(cursor.Fields().dwCurChunk, 2u);
    EXPECT_EQ(cursor.Fields().dwCurSampleInChunk, 1u);
    EXPECT_EQ(cursor.Fields().qwCurFilePos, kData + 36 + 9);
    EXPECT_EQ(cursor.Fields().dwCurSamplesPerChunk, 2u);
    DWORD number = 0;
    EXPECT_EQ(CMpeg4Track::GetSampleNumber(d, &cursor, &number), S_OK);
    EXPECT_EQ(number, 9u);

    // Sample 8 opens the first chunk of the second run.
    ASSERT_EQ(CMpeg4Track::SeekSample(d, &cursor, 8), S_OK);
    EXPECT_EQ(cursor.Fields().dwCurChunk, 2u);
    EXPECT_EQ(cursor.Fields().dwCurSampleInChunk, 0u);

    // NextSample hands out the sample at the cursor and moves on; the last one comes
    // with E_FAIL because nothing follows.
    ASSERT_EQ(CMpeg4Track::SeekSample(d, &cursor, 3), S_OK);
    ULONGLONG position = 0;
    DWORD size = 0;
    EXPECT_EQ(CMpeg4Track::NextSample(d, &cursor, &position, &size), S_OK);
    EXPECT_EQ(position, kData + 6);
    EXPECT_EQ(size, 4u);
    EXPECT_EQ(cursor.Fields().dwCurChunk, 1u);
    ASSERT_EQ(CMpeg4Track::SeekSample(d, &cursor, 9), S_OK);
    EXPECT_EQ(CMpeg4Track::NextSample(d, &cursor, &position, &size), E_FAIL);
    EXPECT_EQ(position, kData + 45);
    EXPECT_EQ(size, 10u);
    EXPECT_EQ(CMpeg4Track::SeekSample(d, &cursor, 10), E_FAIL);
    // A cursor over another record is refused, not read through.
    TrackData other = *d;
    EXPECT_EQ(CMpeg4Track::SeekSample(&other, &cursor, 0), E_FAIL);
}

TEST(SampleTable, CommonSizesAndPcm)
{
    TrackSpec t = Track("soun", {1000, 1000, 1000, 1000, 1000});
    t.commonSize = true;
    ParsedMovie o = ParseMovie(Movie(t));
    ASSERT_EQ(o.hr, S_OK) << o.error;
    EXPECT_EQ(Array(o.track()->lpdwSampleSize, 5), std::vector<DWORD>(5, 1000));

    // PCM samples are frames. 16-bit stereo twos keeps its samples of at least 4
    // bytes, whether the common size is 1 or 0 (a size table); other layouts take
    // their frame size whatever the size box says.
    struct PcmCase {
        const char* type;
        WORD channels, bits;
        DWORD frame;
    };
    for (const PcmCase& k : {PcmCase{"twos", 2, 16, 4}, PcmCase{"twos", 1, 8, 1}, PcmCase{"twos", 1, 16, 2},
                             PcmCase{"sowt", 6, 16, 12}, PcmCase{"in24", 2, 16, 6}, PcmCase{"fl64", 1, 16, 8}}) {
        for (bool common : {true, false}) {
            TrackSpec pcm = Track("soun", {1, 1, 1, 1, 1, 1, 1, 1});
            pcm.sampleEntry = audioEntry(k.type, 0, {}, k.channels, k.bits, 8000);
            pcm.commonSize = common;
            ParsedMovie p = ParseMovie(Movie(pcm));
            ASSERT_EQ(p.hr, S_OK) << p.error;
            const TrackData* d = p.track();
            std::vector<DWORD> sizes;
            for (DWORD i = 0; i < 8; i++) // the table's sizes, also of samples the file lacks
                sizes.push_back(Mpeg4SampleSize(d, i));
            EXPECT_EQ(sizes, std::vector<DWORD>(8, k.frame))
                << k.type << " " << k.channels << "x" << k.bits << " common " << common;
            // Frames of one size need no table of a size per frame.
            EXPECT_EQ(d->lpdwSampleSize, nullptr) << k.type;
            EXPECT_EQ(d->dwCommonSampleSize, k.frame) << k.type;
            EXPECT_EQ(Mpeg4SampleBytes(d, 2, 5), 5ull * k.frame) << k.type;
            // Nor, lasting one duration each, a table of a time per frame.
            EXPECT_EQ(d->lpqwSampleTime, nullptr) << k.type;
            EXPECT_EQ(d->dwUniformTimes, 1u) << k.type;
            for (DWORD i = 0; i <= 8; i++)
                EXPECT_EQ(Mpeg4SampleTime(d, i), i) << k.type;
            EXPECT_EQ(Mpeg4TimeTableEnd(d), 8u) << k.type;
        }
    }
}

TEST(SampleTable, SixtyFourBitChunkOffsets)
{
    TrackSpec t = Track("soun", {100, 100});
    t.replaceStbl = {{"stsc", stsc({{1, 1, 1}})}, {"stco", co64({5000000000ULL, 5000000100ULL})}};
    ParsedMovie o = ParseMovie(Movie(t), MPEG4_OPEN_PARSE, 5000000200LL);
    ASSERT_EQ(o.hr, S_OK) << o.error;
    TrackData* d = o.track();
    EXPECT_EQ(d->dwUse64BitOffsets, 1u);
    EXPECT_EQ(d->lpdwChunkOffset, nullptr);
    CMpeg4SampleWalk cursor(d);
    ASSERT_EQ(CMpeg4Track::SeekSample(d, &cursor, 1), S_OK);
    EXPECT_EQ(cursor.Fields().qwCurFilePos, 5000000100ULL);
}

TEST(SampleTable, KeyFrames)
{
    // A video track without stss has every sample as a key frame, audio none.
    ParsedMovie video = ParseMovie(Movie(Track("vide", {5, 5, 5})));
    ASSERT_EQ(video.hr, S_OK) << video.error;
    EXPECT_EQ(Array(video.track()->lpdwKeyFrame, video.track()->dwKeyFrameCount), (std::vector<DWORD>{1, 2, 3}));
    ParsedMovie audio = ParseMovie(Movie(Track("soun", {5, 5, 5})));
    EXPECT_EQ(audio.track()->lpdwKeyFrame, nullptr);

    TrackSpec listed = Track("vide", {5, 5, 5, 5});
    listed.syncSamples = std::vector<uint32_t>{1, 3};
    ParsedMovie l = ParseMovie(Movie(listed));
    EXPECT_EQ(Array(l.track()->lpdwKeyFrame, l.track()->dwKeyFrameCount), (std::vector<DWORD>{1, 3}));

    // An stss of no entries leaves no table.
    listed.syncSamples = std::vector<uint32_t>{};
    ParsedMovie none = ParseMovie(Movie(listed));
    ASSERT_EQ(none.hr, S_OK) << none.error;
    EXPECT_EQ(none.track()->lpdwKeyFrame, nullptr);
    EXPECT_EQ(none.track()->dwKeyFrameCount, 0u);

    // Numbers that name no sample are dropped, so every entry can index the tables.
    listed.syncSamples = std::vector<uint32_t>{0, 1, 4, 5, 0xFFFFFFFF};
    ParsedMovie bad = ParseMovie(Movie(listed));
    ASSERT_EQ(bad.hr, S_OK) << bad.error;
    EXPECT_EQ(Array(bad.track()->lpdwKeyFrame, bad.track()->dwKeyFrameCount), (std::vector<DWORD>{1, 4}));
}

TEST(SampleTable, CompositionOffsetsAreAddedAndOrdered)
{
    TrackSpec t = Track("vide", {5, 5, 5});
    t.compositionOffsets = {2, 0, 0};
    ParsedMovie o = ParseMovie(Movie(t));
    ASSERT_EQ(o.hr, S_OK) << o.error;
    // Decode times 0, 1, 2 (end 3) plus the offsets give 2, 1, 2, put in order.
    EXPECT_EQ(Array(o.track()->lpqwSampleTime, 4), (std::vector<DWORD>{1, 2, 2, 3}));
    EXPECT_EQ(o.track()->lpllCompositionTime, nullptr); // kept for AVC tracks only

    // Offsets past the samples are ignored; samples past the offsets keep their time.
    t.compositionOffsets.clear();
    t.replaceStbl = {{"ctts", ctts({{1, 1}, {0xFFFFFFFF, 0}})}};
    t.extraStbl = {ctts({{1, 1}, {0xFFFFFFFF, 0}})};
    ParsedMovie big = ParseMovie(Movie(t));
    ASSERT_EQ(big.hr, S_OK) << big.error;
    EXPECT_EQ(Array(big.track()->lpqwSampleTime, 4), (std::vector<DWORD>{1, 1, 2, 3}));
}

TEST(SampleTable, FragmentedMoviesGetRoomForTheRuns)
{
    // 10 samples over 1 s of media, and a whole movie of 10 s: room for 10 / 1 x (10 + 5).
    TrackSpec t = Track("vide", std::vector<uint32_t>(10, 3));
    t.samplesPerChunk = 2;
    t.sampleDuration = 100;
    t.syncSamples = std::vector<uint32_t>{1, 6};
    MovieSpec m;
    m.tracks = {t};
    m.fragmentDuration = 10000;
    ParsedMovie o = ParseMovie(buildMovie(m));
    ASSERT_EQ(o.hr, S_OK) << o.error;
    TrackData* d = o.track();
    EXPECT_EQ(d->dwSampleCount, 10u);
    EXPECT_EQ(d->dwSampleCapacity, 150u);
    EXPECT_EQ(d->dwStscCapacity, 150u / 2 + 5);
    EXPECT_EQ(d->dwChunkCapacity, d->dwStscCapacity);
    EXPECT_EQ(d->dwKeyFrameCapacity, 50u);

    // A media duration of 0 gives no estimate: the capacity is the sample count.
    ParsedMovie zero = ParseMovie(replaceBox(buildMovie(m), "moov/trak/mdia/mdhd", mdhd(1000, 0)));
    ASSERT_EQ(zero.hr, S_OK) << zero.error;
    EXPECT_EQ(zero.track()->dwSampleCapacity, 10u);

    // A hostile whole-movie duration cannot ask for more than the file could hold.
    m.fragmentDuration = 0xFFFFFFFF;
    m.movieTimeScale = 1;
    Bytes file = buildMovie(m);
    ParsedMovie huge = ParseMovie(file);
    ASSERT_EQ(huge.hr, S_OK) << huge.error;
    EXPECT_LE(huge.track()->dwSampleCapacity, 10u + file.size() / 4);
}

TEST(SampleTable, TablesThatAreNotThere)
{
    const Bytes good = Movie(Track("vide", {5, 5, 5}));
    struct Case
    {
        const char* name;
        Bytes file;
        const char* error;
    };
    const Case cases[] = {
        {"no_stsz", removeBox(good, Stbl("stsz")), "could not find stsz atom"},
        {"short_stsz", truncateBox(good, Stbl("stsz"), 19), "failed get stsz atom data"},
        {"no_stts", removeBox(good, Stbl("stts")), "could not find stts atom"},
        {"short_stts", truncateBox(good, Stbl("stts"), 11), "failed get stts atom data"},
        {"no_stsc", removeBox(good, Stbl("stsc")), "could not find stsc atom"},
        {"short_stsc", truncateBox(good, Stbl("stsc"), 15), "failed get stsc atom data"},
        {"no_chunk_offsets", removeBox(good, Stbl("stco")), "could not find co64 atom"},
        {"short_stco", truncateBox(good, Stbl("stco"), 15), "failed get stco atom data"},
        {"short_co64", replaceBox(good, Stbl("stco"), box("co64", zeros(6))), "failed get co64 atom data"},
        {"short_stss", replaceBox(good, Stbl("stsz"), cat({box("stss", zeros(4)), stsz(5, 3)})),
         "failed get stss atom data"},
        {"short_ctts", replaceBox(good, Stbl("stsz"), cat({box("ctts", zeros(4)), stsz(5, 3)})),
         "failed get ctts atom data"},
        // Counts larger than their box: refused before anything is allocated.
        {"stsz_count_past_box", replaceBox(good, Stbl("stsz"), stsz(0, 1000000, {5, 5, 5})),
         "stsz atom holds fewer samples than its count 1000000"},
        {"stsz_common_size_past_file", replaceBox(good, Stbl("stsz"), stsz(5, 0x3FFFFFFF)),
         "stsz atom holds fewer samples than its count 1073741823"},
        {"stts_count_past_box", replaceBox(good, Stbl("stts"), fullBox("stts", 0, 0, cat({be32(0x20000000), be32(3), be32(1)}))),
         "stts atom holds fewer entries than its count 536870912"},
        {"stsc_count_past_box", replaceBox(good, Stbl("stsc"), fullBox("stsc", 0, 0, cat({be32(0xFFFFFFFF), be32(1), be32(3), be32(1)}))),
         "stsc atom holds fewer entries than its count 4294967295"},
        {"stco_count_past_box", replaceBox(good, Stbl("stco"), fullBox("stco", 0, 0, cat({be32(0x40000000), be32(32)}))),
         "stco atom holds fewer entries than its count 1073741824"},
        {"stss_count_past_box", replaceBox(good, Stbl("stsz"), cat({fullBox("stss", 0, 0, be32(70000)), stsz(5, 3)})),
         "stss atom holds fewer entries than its count 70000"},
        {"ctts_count_past_box", replaceBox(good, Stbl("stsz"), cat({fullBox("ctts", 0, 0, be32(70000)), stsz(5, 3)})),
         "ctts atom holds fewer entries than its count 70000"},
    };
    for (const Case& c : cases) {
        ParsedMovie o = ParseMovie(c.file);
        EXPECT_EQ(o.hr, E_FAIL) << c.name;
        EXPECT_EQ(o.error, c.error) << c.name;
    }
}

TEST(SampleTable, CompactSampleSizes)
{
    // stz2 in place of stsz: the same five sizes in 16-, 8- and 4-bit fields (two to a
    // byte, the first in the high half; the last half byte is padding).
    struct Case
    {
        const char* name;
        uint8_t bits;
        Bytes table;
    };
    const Case cases[] = {
        {"16_bit", 16, cat({be16(1), be16(2), be16(3), be16(4), be16(5)})},
        {"8_bit", 8, cat({be8(1), be8(2), be8(3), be8(4), be8(5)})},
        {"4_bit", 4, cat({be8(0x12), be8(0x34), be8(0x50)})},
    };
    for (const Case& c : cases) {
        TrackSpec t = Track("vide", {1, 2, 3, 4, 5});
        t.replaceStbl = {{"stsz", fullBox("stz2", 0, 0, cat({be24(0), be8(c.bits), be32(5), c.table}))}};
        ParsedMovie o = ParseMovie(Movie(t));
        ASSERT_EQ(o.hr, S_OK) << c.name << ": " << o.error;
        EXPECT_EQ(Array(o.track()->lpdwSampleSize, 5), (std::vector<DWORD>{1, 2, 3, 4, 5})) << c.name;
        CMpeg4SampleWalk cursor(o.track());
        ASSERT_EQ(CMpeg4Track::SeekSample(o.track(), &cursor, 4), S_OK) << c.name;
        EXPECT_EQ(cursor.qwPosition, kData + 10) << c.name;
    }

    const Bytes good = Movie(Track("vide", {5, 5, 5}));
    struct Refusal
    {
        const char* name;
        Bytes stz2;
        const char* error;
    };
    const Refusal refusals[] = {
        {"field_size_12", fullBox("stz2", 0, 0, cat({be24(0), be8(12), be32(3), zeros(6)})),
         "stz2 atom: field size is not 4, 8 or 16"},
        {"field_size_32", fullBox("stz2", 0, 0, cat({be24(0), be8(32), be32(3), zeros(12)})),
         "stz2 atom: field size is not 4, 8 or 16"},
        {"count_past_box", fullBox("stz2", 0, 0, cat({be24(0), be8(8), be32(1000), zeros(3)})),
         "stz2 atom holds fewer samples than its count 1000"},
        {"short", box("stz2", zeros(8)), "failed get stz2 atom data"},
    };
    for (const Refusal& r : refusals) {
        ParsedMovie o = ParseMovie(replaceBox(good, Stbl("stsz"), r.stz2));
        EXPECT_EQ(o.hr, E_FAIL) << r.name;
        EXPECT_EQ(o.error, r.error) << r.name;
    }
}

TEST(SampleTable, ATableThatCannotBeReadNamesItsBox)
{
    // Each read of the open fails in turn: the read of every table gives a text that
    // names its box.
    TrackSpec t = Track("vide", {5, 6, 7, 8});
    t.samplesPerChunk = 2;
    t.syncSamples = std::vector<uint32_t>{1, 3};
    t.compositionOffsets = {0, 2, 0, 2};
    const Bytes file = Movie(t);
    size_t reads = 0;
    {
        ParsedMovie o = ParseMovie(file);
        ASSERT_EQ(o.hr, S_OK) << o.error;
        reads = o.source->readCount();
    }
    std::set<std::string> errors;
    for (size_t i = 0; i < reads; i++) {
        ParsedMovie o;
        o.source = std::make_unique<MemoryByteSource>(file);
        o.source->failReadNumber(i);
        o.movie = std::make_unique<CMpeg4Track>();
        Mpeg4Status error;
        EXPECT_EQ(o.movie->Open(o.source.get(), MPEG4_OPEN_PARSE, &error), E_FAIL) << i;
        EXPECT_STRNE(error, "") << i;
        // The status says what failed: the source, whatever the step was reading.
        EXPECT_EQ(error.kind, MPEG4_ERROR_IO) << i << ": " << error.Text();
        EXPECT_EQ(error.hr, E_FAIL) << i;
        errors.insert(error.Text());
    }
    for (const char* name : {"stsz", "stts", "stsc", "stco", "stss", "ctts"})
        EXPECT_EQ(errors.count(std::string("failed to read ") + name + " sample"), 1u) << name;
}

TEST(SampleTable, OnlySamplesThatAreThereArePlayed)
{
    struct Case
    {
        const char* name;
        std::vector<std::pair<std::string, Bytes>> replace;
        LONGLONG truncateTo;
        DWORD samples;
    };
    const Case cases[] = {
        // No sample-to-chunk entry places any sample.
        {"zero_empty_stsc", {{"stsc", stsc({})}}, -1, 0},
        // The runs describe 4 chunks of 1 sample, the offset table holds 2.
        {"chunk_out_of_range", {{"stsc", stsc({{1, 1, 1}})}, {"stco", stco({(uint32_t)kData, (uint32_t)kData + 5})}}, -1, 2},
        // A last run of 0 samples per chunk places nothing after the runs before it.
        {"last_run_without_samples", {{"stsc", stsc({{1, 3, 1}, {2, 0, 1}})}}, -1, 3},
        // A truncated file: the samples whose bytes are missing go.
        {"sample_past_end_of_file", {}, 12, 2},
        // A chunk offset past the end of the file.
        {"chunk_past_end_of_file", {{"stsc", stsc({{1, 2, 1}})}, {"stco", stco({(uint32_t)kData, 0xFFFFFF00u})}}, -1, 2},
    };
    for (const Case& c : cases) {
        ParsedMovie o = ParseMovie(CutMovie(Track("vide", {5, 5, 5, 5}), c.replace, c.truncateTo));
        ASSERT_EQ(o.hr, S_OK) << c.name << ": " << o.error;
        EXPECT_EQ(o.track()->dwSampleCount, c.samples) << c.name;
        EXPECT_EQ(o.track()->dwKeyFrameCount, c.samples) << c.name;
    }
}

TEST(SampleTable, HugeRunCountsNeitherHangNorOverrun)
{
    // 4 samples, but stts claims 2^32 - 1 of them in one entry and ctts as many again.
    TrackSpec t = Track("vide", {5, 5, 5, 5});
    t.replaceStbl = {{"stts", stts({{0xFFFFFFFF, 7}, {0xFFFFFFFF, 1}})}};
    t.extraStbl = {ctts({{0xFFFFFFFF, 0}})};
    ParsedMovie o = ParseMovie(Movie(t));
    ASSERT_EQ(o.hr, S_OK) << o.error;
    TrackData* d = o.track();
    // The count stops at the table, whose end entry exists.
    EXPECT_EQ(d->dwTimeCount, d->dwSampleCapacity);
    EXPECT_EQ(Array(d->lpqwSampleTime, 5), (std::vector<DWORD>{0, 7, 14, 21, 28}));
}

TEST(SampleTable, WalkAndSeekPlaceSamplesAlike)
{
    // Odd but readable runs: one without chunks, one with 0 samples per chunk, first
    // chunks that go backwards, a first entry that does not start at chunk 1.
    const std::vector<std::vector<std::array<uint32_t, 3>>> layouts = {
        {{1, 3, 1}},
        {{1, 2, 1}, {2, 1, 1}, {4, 3, 1}},
        {{1, 2, 1}, {3, 2, 1}, {3, 1, 1}, {5, 4, 1}},
        {{1, 2, 1}, {2, 0, 1}, {4, 1, 1}},
        {{5, 2, 1}, {3, 1, 1}, {6, 2, 1}},
        {{0, 1, 1}, {2, 3, 1}},
    };
    for (size_t l = 0; l < layouts.size(); l++) {
        TrackData d{};
        std::vector<DWORD> first, per, desc, sizes(40), offsets(40);
        for (auto& e : layouts[l]) {
            first.push_back(e[0]);
            per.push_back(e[1]);
            desc.push_back(e[2]);
        }
        for (DWORD i = 0; i < 40; i++) {
            sizes[i] = i + 1;
            offsets[i] = 1000 * (i + 1);
        }
        d.dwSampleCount = 40;
        d.lpdwSampleSize = sizes.data();
        d.dwStscCount = (DWORD)first.size();
        d.lpdwFirstChunk = first.data();
        d.lpdwSamplesPerChunk = per.data();
        d.lpdwSampleDescIndex = desc.data();
        d.dwChunkCount = 30;
        d.lpdwChunkOffset = offsets.data();

        CMpeg4SampleWalk walk(&d);
        CMpeg4SampleWalk seeker(&d);
        DWORD visited = 0;
        for (bool on = walk.Start(); on; on = walk.Next(), visited++) {
            ASSERT_EQ(walk.dwSample, visited) << "layout " << l;
            ASSERT_EQ(CMpeg4Track::SeekSample(&d, &seeker, visited), S_OK) << "layout " << l << " sample " << visited;
            EXPECT_EQ(seeker.Fields().dwCurStscIndex, walk.dwEntry) << "layout " << l << " sample " << visited;
            EXPECT_EQ(seeker.Fields().dwCurChunk, walk.qwChunk) << "layout " << l << " sample " << visited;
            EXPECT_EQ(seeker.Fields().dwCurSampleInChunk, walk.dwInChunk) << "layout " << l << " sample " << visited;
            EXPECT_EQ(seeker.Fields().qwCurFilePos, walk.qwPosition) << "layout " << l << " sample " << visited;
            DWORD number = 0;
            EXPECT_EQ(CMpeg4Track::GetSampleNumber(&d, &seeker, &number), S_OK);
            EXPECT_EQ(number, visited) << "layout " << l;
        }
        // The walk ends where seeking fails: past the chunk table or the samples.
        if (visited < 40) {
            EXPECT_EQ(CMpeg4Track::SeekSample(&d, &seeker, visited), E_FAIL) << "layout " << l;
        }

        // NextSample hands out the walk's positions and sizes in turn, from a seek to
        // the first sample on a new cursor and on the cursor the seeks above left
        // (after a failed seek, when the walk ended early).
        for (int reused = 0; reused < 2; reused++) {
            CMpeg4SampleWalk fresh(&d);
            CMpeg4SampleWalk* cursor = reused ? &seeker : &fresh;
            ASSERT_EQ(CMpeg4Track::SeekSample(&d, cursor, 0), S_OK) << "layout " << l;
            CMpeg4SampleWalk again(&d);
            DWORD n = 0;
            for (bool on = again.Start(); on; on = again.Next(), n++) {
                ULONGLONG position = 0;
                DWORD size = 0;
                HRESULT hr = CMpeg4Track::NextSample(&d, cursor, &position, &size);
                EXPECT_EQ(position, again.qwPosition) << "layout " << l << " sample " << n;
                EXPECT_EQ(size, sizes[n]) << "layout " << l << " sample " << n;
                if (hr != S_OK) {
                    n++;
                    break;
                }
            }
            EXPECT_EQ(n, visited) << "layout " << l << (reused ? " reused" : "");
        }
    }
}

TEST(SampleTable, EntriesAreReadPieceByPieceAndAFailedReadNamesTheTable)
{
    // Rows of two columns, more of them than one piece holds, so that rows are read
    // across the pieces' edges.
    const DWORD kRows = MPEG4_TABLE_PIECE_BYTES / 8 * 2 + 3;
    Bytes rows;
    for (DWORD r = 0; r < kRows; r++)
        for (const Bytes& value : {be32(2 * r + 1), be32(2 * r + 2)})
            rows.insert(rows.end(), value.begin(), value.end());
    MemoryByteSource source(cat({be32(0xDEADBEEF), rows}));
    CMpeg4Track movie;
    ASSERT_EQ(movie.SetReader(&source), S_OK);
    Mpeg4Status error;
    std::vector<DWORD> first(kRows), second(kRows);
    std::vector<bool> seen(kRows);
    auto decode = [&](CMpeg4BoxReader& piece, DWORD dwFirst, DWORD n) {
        for (DWORD r = dwFirst; r < dwFirst + n; r++) {
            piece.Read32(&first[r], "first");
            piece.Read32(&second[r], "second");
            seen[r] = true;
        }
    };
    ASSERT_EQ(Mpeg4ReadEntries(&movie, 4, kRows, 8, "ctts", &error, decode), S_OK);
    for (DWORD r = 0; r < kRows; r++) {
        ASSERT_TRUE(seen[r]) << r;
        EXPECT_EQ(first[r], 2 * r + 1) << r;
        EXPECT_EQ(second[r], 2 * r + 2) << r;
    }

    bool bCalled = false;
    EXPECT_EQ(Mpeg4ReadEntries(&movie, 4, 0, 8, "stsc", &error,
                               [&](CMpeg4BoxReader&, DWORD, DWORD) { bCalled = true; }),
              S_OK);
    EXPECT_FALSE(bCalled);

    source.failReadNumber(source.readCount() + 1); // the second piece
    EXPECT_EQ(Mpeg4ReadEntries(&movie, 4, kRows, 8, "ctts", &error, decode), E_FAIL);
    EXPECT_STREQ(error, "failed to read ctts sample");
}

TEST(SampleTable, SampleMovieMatchesWhatFfprobeReports)
{
    // samples/sample.mp4: 2 s of H.264 High (B-frames) at 320x240 and AAC LC at 44.1 kHz.
    Bytes file = ReadSourceFile("samples/sample.mp4");
    ASSERT_FALSE(file.empty());
    ParsedMovie o = ParseMovie(file);
    ASSERT_EQ(o.hr, S_OK) << o.error;
    ASSERT_EQ(o.movie->GetTrackCount(), 2u);

    TrackData* v = o.movie->GetTrack(0);
    EXPECT_EQ(v->dwAvc, 1u);
    EXPECT_EQ(v->dwWidth, 320u);
    EXPECT_EQ(v->dwHeight, 240u);
    EXPECT_EQ(v->dwTimeScale, 12800u);
    ASSERT_EQ(v->dwSampleCount, 50u);
    EXPECT_EQ(Array(v->lpdwKeyFrame, v->dwKeyFrameCount), (std::vector<DWORD>{1, 26}));
    EXPECT_EQ(v->dwKeyFrameTableIncomplete, 0u);
    const DWORD sizes[] = {4680, 1912, 959, 850, 2182, 1116, 782, 1618, 802, 1804, 867, 800};
    const ULONGLONG positions[] = {2998, 7678, 9870, 11282, 12508, 15067, 16319, 17529, 19541, 20691, 22689, 23925};
    for (DWORD i = 0; i < 12; i++) {
        EXPECT_EQ(v->lpdwSampleSize[i], sizes[i]) << i;
        CMpeg4SampleWalk cursor(v);
        ASSERT_EQ(CMpeg4Track::SeekSample(v, &cursor, i), S_OK);
        EXPECT_EQ(cursor.qwPosition, positions[i]) << i;
        EXPECT_EQ(v->lpqwSampleOffset[i], positions[i]) << i;
    }
    ULONGLONG total = 0;
    for (DWORD i = 0; i < 50; i++)
        total += v->lpdwSampleSize[i];
    EXPECT_EQ(total, 69566u);
    // Presentation times are the pts of ffprobe (multiples of 512) shifted by the
    // 1024 of the edit list the parser does not apply, handed out in order; the end
    // entry is one frame after the last of them (past the decode end 25600).
    std::vector<DWORD> expected;
    for (DWORD k = 0; k <= 50; k++)
        expected.push_back(1024 + 512 * k);
    EXPECT_EQ(Array(v->lpqwSampleTime, 51), expected);

    TrackData* a = o.movie->GetTrack(1);
    EXPECT_EQ(a->dwStreamType, 5u);
    EXPECT_EQ(a->dwTimeScale, 44100u);
    EXPECT_EQ(a->dwSampleCount, 88u);
    EXPECT_EQ(a->dwObjectType, 0x40u);
    EXPECT_EQ(a->dwAudioObjectType, 2u);
    EXPECT_EQ(a->lpdwSampleSize[0], 280u);
    CMpeg4SampleWalk cursor(a);
    ASSERT_EQ(CMpeg4Track::SeekSample(a, &cursor, 1), S_OK);
    EXPECT_EQ(cursor.qwPosition, 10829u);
    EXPECT_EQ(a->lpdwKeyFrame, nullptr);
}

// One unreadable chunk costs its own samples, reported once: the samples after it
// stay (delivery passes over the dropped ones), trailing ones shorten the track.
TEST(SampleTable, DamagedChunksCostOnlyTheirSamplesAndAreReported)
{
    // 8 samples of 5 bytes in 4 chunks of 2: ftyp (24), mdat (8 + 40), then moov.
    const uint32_t kMoov = 72;
    struct Case
    {
        const char* name;
        std::vector<std::pair<std::string, Bytes>> replace;
        LONGLONG truncateTo; // bytes of sample data kept (moov first)
        DWORD samples;
        std::vector<DWORD> dropped;
        const char* box;
        ULONGLONG lost;
        const char* text;
    };
    const uint32_t d = kData;
    const Case cases[] = {
        {"first_chunk_past_end", {{"stco", stco({0xFFFFFF00u, d + 10, d + 20, d + 30})}}, -1, 8, {0, 2}, "stco", 2,
         "samples 1 to 2 (chunk 1, from byte 4294967040) lie past the end of the file (545 bytes): 2 samples dropped"},
        {"chunk_inside_moov", {{"stco", stco({d, kMoov + 8, d + 20, d + 30})}}, -1, 8, {2, 4}, "stco", 2,
         "samples 3 to 4 (chunk 2, from byte 80) lie inside the moov box: 2 samples dropped"},
        {"last_chunk_past_end", {{"stco", stco({d, d + 10, d + 20, 0xFFFFFF00u})}}, -1, 6, {}, "stco", 2,
         "samples 7 to 8 (chunk 4, from byte 4294967040) lie past the end of the file"},
        {"partial_file", {}, 23, 4, {}, "mdat", 4, "the file ends at byte 528 inside sample 5: 4 samples are missing (a partial file)"},
        {"stsc_zero_per_chunk", {{"stsc", stsc({{1, 2, 1}, {3, 0, 1}})}}, -1, 4, {}, "stsc", 4,
         "entry 2 gives 0 samples per chunk: samples 5 to 8 in no chunk, dropped"},
    };
    for (const Case& c : cases) {
        TrackSpec t = Track("vide", {5, 5, 5, 5, 5, 5, 5, 5});
        t.samplesPerChunk = 2;
        ParsedMovie o = ParseMovie(CutMovie(t, c.replace, c.truncateTo));
        ASSERT_EQ(o.hr, S_OK) << c.name << ": " << o.error;
        const TrackData* r = o.track();
        EXPECT_EQ(r->dwSampleCount, c.samples) << c.name;
        EXPECT_EQ(Array(r->lpdwDroppedRange, 2 * r->dwDroppedRanges), c.dropped) << c.name;
        for (DWORD i = 0; i < r->dwSampleCount; i++)
            EXPECT_EQ(Mpeg4IsDroppedSample(r, i), c.dropped.size() == 2 && i >= c.dropped[0] && i < c.dropped[1])
                << c.name << " sample " << i;
        ASSERT_EQ(o.movie->Warnings.Count(), 1u) << c.name;
        Mpeg4Warning w;
        ASSERT_TRUE(o.movie->Warnings.Get(0, &w));
        EXPECT_EQ(w.dwTrack, 0u) << c.name;
        EXPECT_STREQ(w.szBox, c.box) << c.name;
        EXPECT_EQ(w.qwSamplesLost, c.lost) << c.name;
        EXPECT_NE(std::string(w.szText).find(c.text), std::string::npos) << c.name << ": " << w.szText;
    }
    // A sound movie reports nothing, and Close forgets what an open reported.
    ParsedMovie sound = ParseMovie(Movie(Track("vide", {5, 5})));
    EXPECT_EQ(sound.movie->Warnings.Count(), 0u);
    ParsedMovie damaged = ParseMovie(Movie([] {
        TrackSpec t = Track("vide", {5, 5});
        t.replaceStbl = {{"stco", stco({0xFFFFFF00u})}};
        return t;
    }()));
    EXPECT_EQ(damaged.movie->Warnings.Count(), 1u);
    damaged.movie->Close();
    EXPECT_EQ(damaged.movie->Warnings.Count(), 0u);
}

// The list keeps each loss once and at most MPEG4_MAX_WARNINGS of them, counting the rest.
TEST(SampleTable, WarningsAreKeptOnceAndBounded)
{
    CMpeg4Warnings w;
    w.Add(1, "trun", 3, "run %u dropped", 7u);
    w.Add(1, "trun", 3, "run %u dropped", 7u);
    w.Add(2, "trun", 3, "run %u dropped", 7u);
    EXPECT_EQ(w.Count(), 2u);
    for (DWORD i = 0; i < 2 * MPEG4_MAX_WARNINGS; i++)
        w.Add(MPEG4_WARNING_MOVIE, "moof", 0, "fragment %u", i);
    EXPECT_EQ(w.Count(), (DWORD)MPEG4_MAX_WARNINGS);
    EXPECT_EQ(w.Suppressed(), 2 * MPEG4_MAX_WARNINGS - (MPEG4_MAX_WARNINGS - 2));
    Mpeg4Warning first;
    ASSERT_TRUE(w.Get(0, &first));
    EXPECT_EQ(first.dwTrack, 1u);
    EXPECT_STREQ(first.szText, "run 7 dropped");
    EXPECT_FALSE(w.Get(MPEG4_MAX_WARNINGS, &first));
}

namespace {

// The same box with size field 1 and its 64-bit size (8 bytes longer).
Bytes Large(const Bytes& compact)
{
    return largeBox(std::string(compact.begin() + 4, compact.begin() + 8), Bytes(compact.begin() + 8, compact.end()));
}

} // namespace

// A movie whose boxes use 64-bit sizes (moov, trak, the tables, and free, skip, wide
// and uuid in front of moov) opens with the very tables of its compact twin.
TEST(SampleTable, SixtyFourBitBoxSizesReadLikeCompactOnes)
{
    TrackSpec t = Track("vide", {1, 2, 3, 4, 5, 6});
    t.samplesPerChunk = 4;
    t.syncSamples = std::vector<uint32_t>{1, 4};
    t.compositionOffsets = {0, 2, 0, 0, 2, 0};
    const Bytes compact = Movie(t);
    Bytes large = compact;
    // Last box first: the path walk steps over compact siblings only.
    std::vector<std::pair<size_t, std::string>> tables;
    for (const char* table : {"stsz", "stts", "stsc", "stco", "stss", "ctts"})
        tables.push_back({findBox(large, Stbl(table)), Stbl(table)});
    std::sort(tables.rbegin(), tables.rend());
    for (const auto& table : tables)
        large = editBox(large, table.second, Large);
    large = editBox(large, "moov/trak", Large);
    const size_t moov = findBox(large, "moov");
    large = editBox(large, "moov", Large);
    Bytes front = cat({Large(box("free", zeros(3))), Large(box("skip")), Large(box("wide", zeros(1))),
                       Large(box("uuid", zeros(16)))});
    large.insert(large.begin() + (long)moov, front.begin(), front.end());

    ParsedMovie a = ParseMovie(compact), b = ParseMovie(large);
    ASSERT_EQ(a.hr, S_OK) << a.error;
    ASSERT_EQ(b.hr, S_OK) << b.error;
    const TrackData* x = a.track();
    const TrackData* y = b.track();
    ASSERT_EQ(y->dwSampleCount, 6u);
    EXPECT_EQ(Array(y->lpdwSampleSize, 6), Array(x->lpdwSampleSize, 6));
    EXPECT_EQ(Array(y->lpdwSampleTime, 7), Array(x->lpdwSampleTime, 7));
    EXPECT_EQ(Array(y->lpdwChunkOffset, 2), Array(x->lpdwChunkOffset, 2));
    EXPECT_EQ(Array(y->lpdwSamplesPerChunk, y->dwStscCount), Array(x->lpdwSamplesPerChunk, x->dwStscCount));
    EXPECT_EQ(Array(y->lpdwKeyFrame, y->dwKeyFrameCount), (std::vector<DWORD>{1, 4}));
    EXPECT_EQ(b.movie->Warnings.Count(), 0u);
}

// Samples whose sample-to-chunk entry names another sample description: a copy of the
// first passes silently, another configuration of the same codec goes out under the
// first one's type with a warning, another codec is dropped with one.
TEST(SampleTable, SamplesOfAnotherSampleDescription)
{
    struct Case
    {
        const char* name;
        Bytes second;        // the second stsd entry
        DWORD index;         // the description chunk 2 names
        std::vector<DWORD> dropped;
        ULONGLONG lost;
        const char* text;    // empty: no warning
    };
    const Case cases[] = {
        {"copy", box("jpeg", zeros(8)), 2, {}, 0, ""},
        {"other_configuration", box("jpeg", Bytes(8, 1)), 2, {}, 0,
         "samples 3 to 4 use sample description 2, another jpeg configuration than the first's: they are delivered "
         "under the first one's media type"},
        {"other_codec", box("png ", zeros(8)), 2, {2, 4}, 2,
         "samples 3 to 4 use sample description 2 (png ), another codec than the track's (jpeg): 2 samples dropped"},
        {"no_such_description", box("jpeg", zeros(8)), 3, {}, 0,
         "samples 3 to 4 name sample description 3, which stsd does not have (it has 2): they are delivered under "
         "the first one's media type"},
    };
    for (const Case& c : cases) {
        TrackSpec t = Track("vide", {5, 5, 5, 5, 5, 5});
        t.samplesPerChunk = 2;
        t.extraEntries = {c.second};
        t.replaceStbl = {{"stsc", stsc({{1, 2, 1}, {2, 2, c.index}, {3, 2, 1}})}};
        ParsedMovie o = ParseMovie(Movie(t));
        ASSERT_EQ(o.hr, S_OK) << c.name << ": " << o.error;
        const TrackData* r = o.track();
        EXPECT_EQ(r->dwSampleCount, 6u) << c.name;
        EXPECT_EQ(Array(r->lpdwDroppedRange, 2 * r->dwDroppedRanges), c.dropped) << c.name;
        if (!*c.text) {
            EXPECT_EQ(o.movie->Warnings.Count(), 0u) << c.name;
            continue;
        }
        ASSERT_EQ(o.movie->Warnings.Count(), 1u) << c.name;
        Mpeg4Warning w;
        ASSERT_TRUE(o.movie->Warnings.Get(0, &w));
        EXPECT_STREQ(w.szBox, "stsc") << c.name;
        EXPECT_EQ(w.qwSamplesLost, c.lost) << c.name;
        EXPECT_STREQ(w.szText, c.text) << c.name;
    }
}
