// Subtitle samples to their cue's UTF-8 text: timed text and QuickTime text with their
// styles, WebVTT cues, TTML documents; lengths and boxes that run past the sample,
// bytes that are not UTF-8; which tracks are subtitle tracks.
#include "container/Mpeg4TextSample.h"
#include "tests/support/BoxWriter.h"
#include "tests/support/ParsedMovie.h"

#include <gtest/gtest.h>

#include <string>

using namespace boxes;

namespace {

// A tx3g sample: the 16-bit length and the text, then the boxes.
Bytes Tx3g(const std::string& s, std::initializer_list<Bytes> boxesAfter = {})
{
    Bytes b = cat({be16(uint32_t(s.size())), text(s)});
    for (const Bytes& x : boxesAfter)
        append(b, x);
    return b;
}

// A tx3g style record: characters [start, end), the face bits (1 bold, 2 italic, 4 underline).
Bytes StyleRecord(uint16_t start, uint16_t end, uint8_t face)
{
    return cat({be16(start), be16(end), be16(1), be8(face), be8(18), be32(0xFFFFFFFF)});
}

Bytes Styl(std::initializer_list<Bytes> records, uint16_t count = 0xFFFF)
{
    Bytes b = be16(count == 0xFFFF ? uint16_t(records.size()) : count);
    for (const Bytes& r : records)
        append(b, r);
    return box("styl", b);
}

// A QuickTime text style record: from character start, the face bits.
Bytes QtStyleRecord(uint32_t start, uint8_t face)
{
    return cat({be32(start), be16(16), be16(12), be16(0), be8(face), be8(0), be16(12), zeros(6)});
}

// The text (ASCII and U+00E9 as UTF-8) as UTF-16 big-endian behind its byte order mark.
Bytes Utf16(const std::string& s)
{
    Bytes b = {0xFE, 0xFF};
    for (size_t i = 0; i < s.size(); i++) {
        const unsigned char c = (unsigned char)s[i];
        if (c == 0xC3) {
            b.push_back(0);
            b.push_back(uint8_t(0xC0 | ((unsigned char)s[++i] & 0x3F)));
        } else {
            b.push_back(0);
            b.push_back(c);
        }
    }
    return b;
}

Mpeg4TextCue Decode(DWORD form, const Bytes& b)
{
    Mpeg4TextCue cue;
    Mpeg4DecodeTextSample(form, b.data(), b.size(), 0, 0, &cue);
    return cue;
}

} // namespace

TEST(TextSample, EachFormGivesItsCue)
{
    const Bytes vttc2 = cat({box("vttc", {box("iden", text("one")), box("sttg", text("line:0")),
                                          box("payl", text("first"))}),
                             box("vttc", {box("payl", text("second <i>cue</i>"))})});
    struct Case {
        const char* what;
        DWORD form;
        Bytes sample;
        std::string text;
        bool clipped, replaced;
    } cases[] = {
        {"plain timed text", MPEG4_SUBTITLE_TX3G, Tx3g("hi there"), "hi there", false, false},
        {"an empty sample ends the cue before it", MPEG4_SUBTITLE_TX3G, Tx3g(""), "", false, false},
        {"a sample of no bytes", MPEG4_SUBTITLE_TX3G, Bytes{}, "", false, false},
        {"italic word", MPEG4_SUBTITLE_TX3G, Tx3g("Hello world", {Styl({StyleRecord(6, 11, 2)})}),
         "Hello <i>world</i>", false, false},
        {"overlapping bold and underline nest", MPEG4_SUBTITLE_TX3G,
         Tx3g("abcd", {Styl({StyleRecord(0, 2, 1), StyleRecord(1, 3, 4)})}), "<b>a</b><b><u>b</u></b><u>c</u>d", false,
         false},
        {"style offsets count characters, not bytes", MPEG4_SUBTITLE_TX3G,
         Tx3g("caf\xC3\xA9 bar", {Styl({StyleRecord(5, 8, 2)})}), "caf\xC3\xA9 <i>bar</i>", false, false},
        {"a style past the text stops at its end", MPEG4_SUBTITLE_TX3G, Tx3g("ab", {Styl({StyleRecord(1, 900, 1)})}),
         "a<b>b</b>", false, false},
        {"other boxes are passed over", MPEG4_SUBTITLE_TX3G, Tx3g("x", {box("hlit", be32(0)), Styl({StyleRecord(0, 1, 2)})}),
         "<i>x</i>", false, false},
        {"a length past the sample is cut at its end", MPEG4_SUBTITLE_TX3G, cat({be16(40), text("short")}), "short", true,
         false},
        {"the largest length in a small sample", MPEG4_SUBTITLE_TX3G, cat({be16(0xFFFF), text("abc")}), "abc", true, false},
        {"a one-byte sample", MPEG4_SUBTITLE_TX3G, Bytes{0x05}, "", false, false},
        {"a box past the sample keeps the text", MPEG4_SUBTITLE_TX3G, cat({Tx3g("keep"), be32(500), text("styl"), be16(1)}),
         "keep", true, false},
        {"more style records than the box holds", MPEG4_SUBTITLE_TX3G, Tx3g("ab", {Styl({StyleRecord(0, 1, 1)}, 50)}),
         "<b>a</b>b", true, false},
        {"bytes that are not UTF-8", MPEG4_SUBTITLE_TX3G, Tx3g("a\xFF" "b\xC3"), "a\xEF\xBF\xBD" "b\xEF\xBF\xBD", false,
         true},
        {"UTF-16 text with its byte order mark", MPEG4_SUBTITLE_TX3G, Tx3g(std::string("\xFE\xFF\x00h\x00\xE9", 6)),
         "h\xC3\xA9", false, false},
        {"QuickTime text runs to the next record", MPEG4_SUBTITLE_QTTEXT,
         Tx3g("boldplain", {box("styl", cat({be16(2), QtStyleRecord(0, 1), QtStyleRecord(4, 0)}))}), "<b>bold</b>plain",
         false, false},
        {"QuickTime text with timed text's records", MPEG4_SUBTITLE_QTTEXT,
         Tx3g("Hello world", {Styl({StyleRecord(6, 11, 2)})}), "Hello <i>world</i>", false, false},
        {"WebVTT cues one a line", MPEG4_SUBTITLE_WVTT, vttc2, "first\nsecond <i>cue</i>", false, false},
        {"WebVTT without a cue", MPEG4_SUBTITLE_WVTT, box("vtte"), "", false, false},
        {"a WebVTT box past its cue", MPEG4_SUBTITLE_WVTT,
         box("vttc", {box("payl", text("ok")), be32(99), text("payl")}), "ok", true, false},
        {"a WebVTT cue past the sample", MPEG4_SUBTITLE_WVTT, cat({be32(64), text("vttc"), box("payl", text("x"))}), "",
         true, false},
        {"a TTML document as it stands", MPEG4_SUBTITLE_STPP, text("<tt><body><p>x</p></body></tt>"),
         "<tt><body><p>x</p></body></tt>", false, false},
        {"a TTML document that is not UTF-8", MPEG4_SUBTITLE_STPP, text("<p>\xE9</p>"), "<p>\xEF\xBF\xBD</p>", false,
         true},
        {"a UTF-16 TTML document, delivered as UTF-8, says so", MPEG4_SUBTITLE_STPP,
         Utf16("<?xml version=\"1.0\" encoding = 'UTF-16'?><tt>\xC3\xA9</tt>"),
         "<?xml version=\"1.0\" encoding = 'UTF-8'?><tt>\xC3\xA9</tt>", false, false},
        {"a TTML document declaring UTF-8 stays as it is", MPEG4_SUBTITLE_STPP,
         text("<?xml version=\"1.0\" encoding=\"utf-8\"?><tt/>"), "<?xml version=\"1.0\" encoding=\"utf-8\"?><tt/>",
         false, false},
    };
    for (const auto& c : cases) {
        Mpeg4TextCue cue = Decode(c.form, c.sample);
        EXPECT_EQ(cue.text, c.text) << c.what;
        EXPECT_EQ(cue.bClipped, c.clipped) << c.what;
        EXPECT_EQ(cue.bReplaced, c.replaced) << c.what;
        EXPECT_LE(cue.text.size(), Mpeg4TextOutputBound(c.sample.size())) << c.what;
    }
    Mpeg4TextCue cue = Decode(MPEG4_SUBTITLE_WVTT, vttc2);
    ASSERT_EQ(cue.vtt.size(), 2u);
    EXPECT_EQ(cue.vtt[0].id, "one");
    EXPECT_EQ(cue.vtt[0].settings, "line:0");
    EXPECT_EQ(cue.vtt[1].id, "");
}

// The page of a cue is sized by the bound: no sample, however its styles are laid out,
// decodes to more.
TEST(TextSample, NoSampleGrowsPastTheBound)
{
    uint32_t seed = 12345;
    auto next = [&]() { return seed = seed * 1103515245u + 12345u; };
    for (int round = 0; round < 500; round++) {
        std::string s;
        const size_t chars = next() % 40;
        for (size_t i = 0; i < chars; i++)
            s += char(next() % 3 == 0 ? 0x80 + next() % 0x80 : 'a' + next() % 26);
        Bytes styl = be16(0);
        const uint16_t records = uint16_t(next() % 30);
        styl = be16(records);
        for (uint16_t r = 0; r < records; r++) {
            const uint16_t a = uint16_t(next() % 45);
            append(styl, StyleRecord(a, uint16_t(a + next() % 4), uint8_t(next() % 8)));
        }
        const Bytes sample = Tx3g(s, {box("styl", styl)});
        for (DWORD form : {MPEG4_SUBTITLE_TX3G, MPEG4_SUBTITLE_QTTEXT}) {
            Mpeg4TextCue cue = Decode(form, sample);
            ASSERT_LE(cue.text.size(), Mpeg4TextOutputBound(sample.size())) << round;
        }
    }
}

TEST(TextSample, SubtitleTracksByHandlerEntryAndChapterReference)
{
    struct Case {
        const char* handler;
        const char* entry;
        DWORD chapterTrack;
        bool subtitle;
    } cases[] = {
        {"text", "tx3g", 0xFFFFFFFF, true},  {"sbtl", "tx3g", 0xFFFFFFFF, true}, {"subt", "stpp", 0xFFFFFFFF, true},
        {"text", "wvtt", 0xFFFFFFFF, true},  {"text", "text", 0xFFFFFFFF, true}, {"text", "tx3g", 0, false},
        {"vide", "tx3g", 0xFFFFFFFF, false}, {"sbtl", "mp4s", 0xFFFFFFFF, false},
    };
    for (const auto& c : cases) {
        TrackData t{};
        t.dwHandlerType = Mpeg4FourCC(c.handler[0], c.handler[1], c.handler[2], c.handler[3]);
        t.dwSampleEntry = Mpeg4FourCC(c.entry[0], c.entry[1], c.entry[2], c.entry[3]);
        Mpeg4Metadata meta;
        meta.dwChapterTrack = c.chapterTrack;
        EXPECT_EQ(Mpeg4IsSubtitleTrack(&t, 0, &meta), c.subtitle) << c.handler << " " << c.entry;
    }
}

// The WebVTT and TTML entries keep their headers; the name comes from the udta name
// box, else the hdlr; the chapter track a tref names is told.
TEST(TextSample, EntriesKeepTheirHeadersAndTracksTheirNames)
{
    const Bytes wvtt = box("wvtt", {zeros(6), be16(1), box("vttC", text("WEBVTT\n\nSTYLE x"))});
    const Bytes stpp = box("stpp", {zeros(6), be16(1), text("http://www.w3.org/ns/ttml"), be8(0), be8(0),
                                    text("application/ttml+xml"), be8(0)});
    TrackSpec a;
    a.handler = "text";
    a.trackId = 1;
    a.sampleEntry = wvtt;
    a.samples = {box("vtte")};
    TrackSpec b = a;
    b.handler = "subt";
    b.trackId = 2;
    b.sampleEntry = stpp;
    b.samples = {text("<tt/>")};
    MovieSpec m;
    m.tracks = {a, b};
    Bytes file = buildMovie(m);
    file = editBox(file, "moov/trak[0]", [](const Bytes& trak) {
        Bytes t = trak;
        append(t, box("udta", {box("name", text("Captions"))}));
        append(t, box("tref", {box("chap", be32(2))}));
        return box("trak", Bytes(t.begin() + 8, t.end()));
    });
    // A QuickTime handler's counted name, with a zero byte after it as some writers
    // leave, is read as `boxes` shows it.
    file = editBox(file, "moov/trak[1]/mdia/hdlr", [](const Bytes&) {
        return fullBox("hdlr", 0, 0, cat({text("mhlr"), text("subt"), zeros(12), be8(4), text("Subs"), be8(0)}));
    });
    ParsedMovie o = ParseMovie(file);
    ASSERT_EQ(o.hr, S_OK) << o.error;
    EXPECT_EQ(Mpeg4VttConfig(o.track(0)->lpEntryConfig, o.track(0)->dwEntryConfigSize), "WEBVTT\n\nSTYLE x");
    ASSERT_GE(o.track(1)->dwEntryConfigSize, 8u);
    EXPECT_EQ(std::string((const char*)o.track(1)->lpEntryConfig + 8, 25), "http://www.w3.org/ns/ttml");
    const Mpeg4Metadata& meta = o.movie->Metadata;
    ASSERT_EQ(meta.trackNames.size(), 2u);
    EXPECT_EQ(meta.trackNames[0], "Captions");
    EXPECT_EQ(meta.trackNames[1], "Subs");
    EXPECT_EQ(meta.dwChapterTrack, 1u);
    EXPECT_TRUE(Mpeg4IsSubtitleTrack(o.track(0), 0, &meta));
    EXPECT_FALSE(Mpeg4IsSubtitleTrack(o.track(1), 1, &meta));
}
