// Chapters, tags, cover and timecodes as the open reads them: the ffmpeg movies of
// tests/data (values as ffprobe shows them) and hand-built boxes that lie.
#include "container/Mpeg4BoxDump.h"
#include "container/Mpeg4Metadata.h"
#include "tests/support/BoxWriter.h"
#include "tests/support/ParsedMovie.h"
#include "tests/support/SourceFiles.h"

#include <gtest/gtest.h>

using namespace boxes;

namespace {

Bytes PcmMovieWith(std::vector<Bytes> extraMoov)
{
    MovieSpec m;
    TrackSpec t;
    t.handler = "soun";
    t.timeScale = 8000;
    t.sampleEntry = audioEntry("sowt", 0, {}, 1, 16, 8000);
    t.samples = {Bytes(64, 0), Bytes(64, 0)};
    t.sampleDuration = 32;
    m.tracks = {t};
    m.extraMoov = std::move(extraMoov);
    return buildMovie(m);
}

Bytes Item(const std::string& type, uint32_t kind, const Bytes& value)
{
    return box(type, fullBox("data", 0, kind, cat({be32(0), value})));
}

std::string Tags(const Mpeg4Metadata& m)
{
    std::string s;
    for (const Mpeg4Tag& t : m.tags)
        s += t.name + "=" + t.value + ";";
    return s;
}

bool HasNote(const Mpeg4Metadata& m, const std::string& part)
{
    for (const std::string& n : m.notes)
        if (n.find(part) != std::string::npos)
            return true;
    return false;
}

} // namespace

TEST(Metadata, FfmpegMoviesAsFfprobeShowsThem)
{
    struct Case {
        const char* file;
        std::vector<std::pair<double, std::string>> chapters;
        std::vector<std::pair<std::string, std::string>> tags;
        std::string cover;
        std::string timecode;
    } cases[] = {
        {"tests/data/meta_chapters_tags.mp4",
         {{0, "Intro"}, {1, "Middle part"}, {2, "Ende \xE2\x80\x93 fin"}},
         {{"title", "My Movie"}, {"artist", "Some Artist"}, {"album", "The Album"}, {"date", "2024"},
          {"comment", "Nice one"}, {"genre", "Rock"}, {"copyright", "(c) Us"},
          {"description", "A short description"}, {"track", "3/12"}},
         "", ""},
        {"tests/data/meta_cover_timecode.mp4", {}, {{"title", "Cover Test"}, {"artist", "\xC3\x84rtist"}}, "jpeg",
         "01:00:00:00"},
        {"tests/data/meta_quicktime_dropframe.mov", {},
         {{"title", "QT Title"}, {"artist", "QT Author"}, {"comment", "QT comment"}, {"copyright", "QT (c)"}}, "",
         "00:59:59;28"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        ParsedMovie p = ParseMovie(ReadSourceFile(c.file));
        ASSERT_EQ(S_OK, p.hr) << p.error;
        const Mpeg4Metadata& m = p.movie->Metadata;
        ASSERT_EQ(c.chapters.size(), m.chapters.size());
        for (size_t i = 0; i < c.chapters.size(); i++) {
            EXPECT_EQ(LONGLONG(c.chapters[i].first * 10000000), m.chapters[i].llStart);
            EXPECT_EQ(c.chapters[i].second, m.chapters[i].title);
        }
        for (const auto& tag : c.tags) {
            ASSERT_NE(nullptr, m.Find(tag.first.c_str())) << tag.first << " in " << Tags(m);
            EXPECT_EQ(tag.second, m.Find(tag.first.c_str()));
        }
        EXPECT_EQ(c.cover, m.coverFormat);
        if (!c.timecode.empty()) {
            ASSERT_FALSE(m.timecodes.empty());
            EXPECT_EQ(c.timecode, m.timecodes[0].text);
        } else {
            EXPECT_TRUE(m.timecodes.empty());
        }
        EXPECT_TRUE(m.notes.empty()) << m.notes[0];
    }
    ParsedMovie cover = ParseMovie(ReadSourceFile("tests/data/meta_cover_timecode.mp4"));
    EXPECT_EQ(ReadSourceFile("tests/data/meta_cover.jpg"), cover.movie->Metadata.cover);
    // The QuickTime chapter track wins over chpl, as in ffprobe.
    EXPECT_TRUE(ParseMovie(ReadSourceFile("tests/data/meta_chapters_tags.mp4")).movie->Metadata.bChapterTrack);
}

TEST(Metadata, HandBuiltBoxesOfEveryKind)
{
    const Bytes keys = fullBox("keys", 0, 0,
                               cat({be32(2), be32(8 + 24), text("mdtacom.apple.quicktime.make"), be32(8 + 25),
                                    text("mdtacom.apple.quicktime.model")}));
    const Bytes udta = box("udta", {
        fullBox("chpl", 1, 0, cat({be32(0), be8(2), be64(0), be8(1), text("A"), be64(15000000), be8(2), text("Bb")})),
        box("\xA9" "day", cat({be16(4), be16(0x55C4), text("1999")})),
        fullBox("titl", 0, 0, cat({be16(0x15C7), text("Asset title"), be8(0)})),
        fullBox("yrrc", 0, 0, be16(2001)),
        fullBox("cprt", 0, 0, cat({be16(0x15C7), Bytes{0xFE, 0xFF, 0, 'C', 0, 'p'}, be16(0)})),
        box("meta", cat({be32(0), hdlr("mdir"),
                         box("ilst", {Item("\xA9" "nam", 1, text("Name")), Item("\xA9" "too", 1, text("Tool")),
                                      Item("disk", 0, cat({be16(0), be16(1), be16(2)})),
                                      Item("tmpo", 21, be16(120)),
                                      box("----", {fullBox("mean", 0, 0, text("com.apple.iTunes")),
                                                   fullBox("name", 0, 0, text("MOOD")),
                                                   fullBox("data", 0, 1, cat({be32(0), text("calm")}))}),
                                      Item("covr", 14, cat({Bytes{0x89, 'P', 'N', 'G'}, zeros(8)}))})})),
    });
    const Bytes meta = box("meta", cat({hdlr("mdta"), keys,
                                        box("ilst", {box(std::string("\0\0\0\2", 4), {fullBox("data", 0, 1,
                                                          cat({be32(0), text("Phone")}))})})}));
    ParsedMovie p = ParseMovie(PcmMovieWith({udta, meta}));
    ASSERT_EQ(S_OK, p.hr) << p.error;
    const Mpeg4Metadata& m = p.movie->Metadata;
    ASSERT_EQ(2u, m.chapters.size());
    EXPECT_EQ(15000000, m.chapters[1].llStart);
    EXPECT_EQ("Bb", m.chapters[1].title);
    EXPECT_EQ("date=2001;title=Name;copyright=Cp;encoder=Tool;disc=1/2;tmpo=120;MOOD=calm;"
              "com.apple.quicktime.model=Phone;",
              Tags(m));
    EXPECT_EQ("png", m.coverFormat);
    EXPECT_EQ(12u, m.cover.size());
    EXPECT_TRUE(m.notes.empty()) << m.notes[0];
}

TEST(Metadata, BadBoxesCostThemselvesWithANote)
{
    struct Case {
        const char* what;
        Bytes udta;
        const char* note;
        size_t chapters;
        std::string tags;
    } cases[] = {
        {"chpl count past the box",
         box("udta", {fullBox("chpl", 1, 0, cat({be32(0), be8(200), be64(0), be8(1), text("A")}))}),
         "chpl: count 200 larger than the box, 1 chapters read", 1, ""},
        {"chpl title past the box",
         box("udta", {fullBox("chpl", 0, 0, cat({be8(1), be64(0), be8(90), text("A")}))}), "chpl: count 1", 0, ""},
        {"ilst item of absurd size",
         box("udta", {box("meta", cat({be32(0), box("ilst", cat({Item("\xA9" "nam", 1, text("Kept")),
                                                                be32(0x7FFFFFF0), text("\xA9" "ART"),
                                                                zeros(16)}))}))}),
         "ilst: an item runs past the box", 0, "title=Kept;"},
        {"text that is not UTF-8",
         box("udta", {box("meta", cat({be32(0), box("ilst", {Item("\xA9" "nam", 1, Bytes{'A', 0xFF, 'B', 0xC3})})}))}),
         "text that is not UTF-8 was replaced", 0, "title=A\xEF\xBF\xBD" "B\xEF\xBF\xBD;"},
        {"QuickTime text past its box", box("udta", {box("\xA9" "cmt", cat({be16(50), be16(0), text("short")}))}),
         "runs past the box", 0, "comment=short;"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ParsedMovie p = ParseMovie(PcmMovieWith({c.udta}));
        ASSERT_EQ(S_OK, p.hr) << p.error;
        const Mpeg4Metadata& m = p.movie->Metadata;
        EXPECT_TRUE(HasNote(m, c.note)) << (m.notes.empty() ? "no note" : m.notes[0]);
        EXPECT_EQ(c.chapters, m.chapters.size());
        EXPECT_EQ(c.tags, Tags(m));
        EXPECT_EQ(1u, p.movie->GetTrackCount());
    }
}

TEST(Metadata, TimecodeOfAZeroRateIsNotedAndTheMoviePlays)
{
    auto tmcdEntry = [](uint32_t scale, uint32_t duration, uint8_t frames, uint32_t flags) {
        return box("tmcd", cat({zeros(6), be16(1), be32(0), be32(flags), be32(scale), be32(duration), be8(frames),
                                be8(0)}));
    };
    struct Case {
        Bytes entry;
        uint32_t frame;
        std::string text;
    } cases[] = {
        {tmcdEntry(25, 1, 25, 0), 90000, "01:00:00:00"},
        {tmcdEntry(30000, 1001, 30, 1), 107890, "00:59:59;28"},
        {tmcdEntry(30000, 1001, 30, 1), 1800, "00:01:00;02"},
        {tmcdEntry(0, 1001, 30, 1), 0, ""},
        {tmcdEntry(25, 1, 0, 0), 0, ""},
    };
    for (const Case& c : cases) {
        MovieSpec m;
        TrackSpec a;
        a.handler = "soun";
        a.timeScale = 8000;
        a.sampleEntry = audioEntry("sowt", 0, {}, 1, 16, 8000);
        a.samples = {Bytes(64, 0)};
        a.sampleDuration = 32;
        TrackSpec t;
        t.handler = "tmcd";
        t.trackId = 2;
        t.timeScale = 25;
        t.sampleEntry = c.entry;
        t.samples = {be32(c.frame)};
        m.tracks = {a, t};
        ParsedMovie p = ParseMovie(buildMovie(m));
        ASSERT_EQ(S_OK, p.hr) << p.error;
        const Mpeg4Metadata& md = p.movie->Metadata;
        if (c.text.empty()) {
            EXPECT_TRUE(md.timecodes.empty());
            EXPECT_TRUE(HasNote(md, "tmcd track 1: a zero frame rate"));
        } else {
            ASSERT_EQ(1u, md.timecodes.size());
            EXPECT_EQ(c.text, md.timecodes[0].text);
            EXPECT_EQ(1u, md.timecodes[0].dwTrack);
        }
    }
}

TEST(Metadata, TextToUtf8)
{
    struct Case {
        Bytes in;
        std::string out;
        bool replaced;
    } cases[] = {
        {text("plain"), "plain", false},
        {Bytes{0xC3, 0xA4}, "\xC3\xA4", false},
        {Bytes{0xFE, 0xFF, 0x00, 0xE4, 0xD8, 0x3D, 0xDE, 0x00}, "\xC3\xA4\xF0\x9F\x98\x80", false},
        {Bytes{0xFF, 0xFE, 0x41, 0x00}, "A", false},
        {Bytes{0xC0, 0x80}, "\xEF\xBF\xBD\xEF\xBF\xBD", true},
        {Bytes{0xED, 0xA0, 0x80}, "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD", true},
        {Bytes{'a', 0x00, 'b'}, "a", false},
    };
    for (const Case& c : cases) {
        bool replaced = false;
        EXPECT_EQ(c.out, Mpeg4TextToUtf8(c.in.data(), c.in.size(), &replaced));
        EXPECT_EQ(c.replaced, replaced);
    }
}

TEST(Metadata, PictureFactsOfTheTrackHeaderAndTheSampleEntry)
{
    struct Case {
        int32_t a, b, c, d; // tkhd matrix, 16.16
        double rotation;
        bool mirrored;
    } cases[] = {
        {0x10000, 0, 0, 0x10000, 0, false},
        {0, 0x10000, -0x10000, 0, -90, false},
        {0, -0x10000, 0x10000, 0, 90, false},
        {-0x10000, 0, 0, -0x10000, -180, false},
        {-0x10000, 0, 0, 0x10000, -180, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rotation);
        MovieSpec m;
        TrackSpec v;
        v.width = 64;
        v.height = 48;
        v.sampleEntry = visualEntry("avc1", 64, 48,
                                    {avcC({avcSps(4, 3)}, {avcPps()}), box("pasp", {be32(4), be32(3)}),
                                     box("colr", {text("nclx"), be16(9), be16(16), be16(9), be8(0x80)}),
                                     box("mdcv", {be16(13250), be16(34500), be16(7500), be16(3000), be16(34000),
                                                  be16(16000), be16(15635), be16(16450), be32(10000000), be32(50)}),
                                     box("clli", {be16(1000), be16(400)}), box("fiel", {be8(2), be8(9)})});
        v.samples = {lengthPrefixed({avcSlice(5, 2)})};
        v.syncSamples = std::vector<uint32_t>{1};
        m.tracks = {v};
        Bytes file = editBox(buildMovie(m), "moov/trak/tkhd", [&](const Bytes& tkhd) {
            Bytes out = tkhd;
            const uint32_t values[4] = {uint32_t(c.a), uint32_t(c.b), uint32_t(c.c), uint32_t(c.d)};
            const size_t at[4] = {48, 52, 60, 64};
            for (int i = 0; i < 4; i++)
                for (int k = 0; k < 4; k++)
                    out[at[i] + k] = uint8_t(values[i] >> (24 - 8 * k));
            return out;
        });
        ParsedMovie p = ParseMovie(file);
        ASSERT_EQ(S_OK, p.hr) << p.error;
        const Mpeg4Metadata& md = p.movie->Metadata;
        ASSERT_EQ(1u, md.pictures.size());
        const Mpeg4TrackPicture& pic = md.pictures[0];
        EXPECT_EQ(c.rotation != 0 || c.mirrored, pic.bMatrix);
        EXPECT_DOUBLE_EQ(c.rotation, pic.dRotation);
        EXPECT_EQ(c.mirrored, pic.bMirrored);
        EXPECT_EQ(4u, pic.dwSarNum);
        EXPECT_EQ(3u, pic.dwSarDen);
        EXPECT_EQ(64, pic.wWidth);
        EXPECT_EQ("nclx", pic.colourType);
        EXPECT_STREQ("bt2020", Mpeg4ColourPrimariesName(pic.wPrimaries));
        EXPECT_STREQ("smpte2084", Mpeg4ColourTransferName(pic.wTransfer));
        EXPECT_STREQ("bt2020nc", Mpeg4ColourMatrixName(pic.wMatrix));
        EXPECT_TRUE(pic.bFullRange);
        EXPECT_TRUE(pic.bMdcv);
        EXPECT_EQ(10000000u, pic.dwMaxLuminance);
        EXPECT_TRUE(pic.bClli);
        EXPECT_EQ(1000, pic.wMaxCll);
        EXPECT_EQ(400, pic.wMaxFall);
        EXPECT_EQ("tb", pic.fieldOrder);
    }
}

TEST(Metadata, TheBoxDumpShowsWhatTheOpenReads)
{
    auto dump = [](const Bytes& file) {
        MemoryByteSource source(file);
        CMpeg4BoxDumper dumper;
        Mpeg4BoxDump d;
        EXPECT_EQ(S_OK, dumper.Dump(&source, &d));
        return d;
    };
    auto field = [](const Mpeg4BoxDump& d, const std::string& type, const std::string& name) -> const Mpeg4BoxField* {
        for (const Mpeg4BoxEntry& e : d.entries)
            if (e.type == type)
                for (const Mpeg4BoxField& f : e.fields)
                    if (f.name == name)
                        return &f;
        return nullptr;
    };
    const Mpeg4BoxDump tags = dump(ReadSourceFile("tests/data/meta_chapters_tags.mp4"));
    ASSERT_NE(nullptr, field(tags, "chpl", "chapter_count"));
    EXPECT_EQ(3u, field(tags, "chpl", "chapter_count")->qwValue);
    ASSERT_NE(nullptr, field(tags, "chpl", "chapters"));
    EXPECT_EQ("Middle part", field(tags, "chpl", "chapters")->records[1][1].text);
    ASSERT_NE(nullptr, field(tags, "meta", "tags"));
    EXPECT_EQ(9u, field(tags, "meta", "tags")->records.size());
    const Mpeg4BoxDump picture = dump(ReadSourceFile("tests/data/meta_rotated_colour.mp4"));
    ASSERT_NE(nullptr, field(picture, "pasp", "h_spacing"));
    EXPECT_EQ(4u, field(picture, "pasp", "h_spacing")->qwValue);
    ASSERT_NE(nullptr, field(picture, "colr", "full_range"));
    EXPECT_EQ(1u, field(picture, "colr", "full_range")->qwValue);
    // A count past its box: the dump says what the open notes.
    const Mpeg4BoxDump bad =
        dump(PcmMovieWith({box("udta", {fullBox("chpl", 1, 0, cat({be32(0), be8(200), be64(0), be8(1), text("A")}))})}));
    ASSERT_NE(nullptr, field(bad, "chpl", "notes"));
    EXPECT_EQ("chpl: count 200 larger than the box, 1 chapters read", field(bad, "chpl", "notes")->texts[0]);
}
