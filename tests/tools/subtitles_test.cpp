// Subtitle tracks through the program: demux writes timed text as SubRip cue
// for cue as ffmpeg extracts it, WebVTT as a WebVTT file ffmpeg reads, TTML as one
// document; info names the track's kind, codec, language and name; without --text
// nothing changes; bad cues are cut or replaced with a debug line, and the rest plays.
#include "tests/support/BoxWriter.h"
#include "tests/tools/ToolRun.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <sstream>
#include <string>
#include <vector>

using namespace toolrun;
using namespace boxes;

namespace {

const std::string kData = std::string(MP4SPLIT_SOURCE_DIR) + "/tests/data/";

bool HaveFfmpeg()
{
    return std::system("ffmpeg -version > /dev/null 2>&1") == 0 && std::system("ffprobe -version > /dev/null 2>&1") == 0;
}

struct SrtCue {
    std::string start, stop, text;
    bool operator==(const SrtCue& o) const { return start == o.start && stop == o.stop && text == o.text; }
};

std::ostream& operator<<(std::ostream& os, const SrtCue& c)
{
    return os << c.start << " --> " << c.stop << " [" << c.text << "]";
}

// The cues of a SubRip file, line ends as LF.
std::vector<SrtCue> ParseSrt(std::string s)
{
    std::string lf;
    for (size_t i = 0; i < s.size(); i++)
        if (!(s[i] == '\r' && i + 1 < s.size() && s[i + 1] == '\n'))
            lf += s[i];
    std::vector<SrtCue> cues;
    std::istringstream in(lf);
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty())
            continue;
        std::string times;
        if (!std::getline(in, times))
            break;
        SrtCue c;
        c.start = times.substr(0, 12);
        c.stop = times.size() >= 29 ? times.substr(17, 12) : "";
        while (std::getline(in, line) && !line.empty())
            c.text += (c.text.empty() ? "" : "\n") + line;
        cues.push_back(c);
    }
    return cues;
}

std::string Dir(const std::string& name)
{
    std::string dir = Temp(name);
    std::system(("rm -rf '" + dir + "'").c_str());
    return dir;
}

std::string Shell(const std::string& command)
{
    std::string out = Temp("shell.txt");
    std::system(("( " + command + " ) > '" + out + "' 2>/dev/null < /dev/null").c_str());
    return ReadText(out);
}

TrackSpec SubtitleTrack(const std::string& handler, const Bytes& entry, std::vector<Bytes> samples)
{
    TrackSpec t;
    t.handler = handler;
    t.sampleEntry = entry;
    t.samples = std::move(samples);
    t.sampleDuration = 1000;
    return t;
}

std::string OneTrackMovie(const std::string& name, const TrackSpec& t)
{
    MovieSpec m;
    m.tracks = {t};
    return WriteMovie(name, buildMovie(m));
}

const Bytes kFtab = box("ftab", {be16(1), be16(1), be8(5), text("Serif")});

} // namespace

TEST(Subtitles, DemuxedTimedTextIsWhatFfmpegExtracts)
{
    if (!HaveFfmpeg())
        GTEST_SKIP() << "ffmpeg is not installed (.ci/run installs it)";
    const std::vector<SrtCue> ffmpeg = ParseSrt(
        Shell("ffmpeg -v error -i '" + kData + "tx3g_plain.mp4' -map 0:s:0 -c:s srt -f srt -"));
    ASSERT_EQ(ffmpeg.size(), 4u);
    // The fragmented movie has no empty samples between its cues: each lasts to the
    // next, as its runs say (ffmpeg gives those cues no duration at all); text and
    // starts are the same.
    const std::vector<std::string> fragStops = {"00:00:01,500", "00:00:02,300", "00:00:02,900", "00:00:03,000"};
    for (const char* file : {"tx3g_plain.mp4", "tx3g_frag.mp4"}) {
        SCOPED_TRACE(file);
        const std::string dir = Dir(std::string("out_") + file);
        Result r = Program("demux " + kData + file + " -o " + dir);
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_NE(r.out.find(dir + "/track1.srt"), std::string::npos) << r.out;
        std::vector<SrtCue> ours = ParseSrt(ReadText(dir + "/track1.srt"));
        std::vector<SrtCue> expected = ffmpeg;
        if (std::string(file) == "tx3g_frag.mp4")
            for (size_t i = 0; i < expected.size(); i++)
                expected[i].stop = fragStops[i];
        EXPECT_EQ(ours, expected);
        // SubRip numbers its cues from 1.
        EXPECT_EQ(ReadText(dir + "/track1.srt").substr(0, 2), "1\n");
    }
    // The same cues under a QuickTime text entry, as ffmpeg writes a QuickTime movie:
    // its samples keep timed text's style records.
    const std::string dir = Dir("out_qttext");
    Result r = Program("demux " + kData + "qttext.mov -o " + dir);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(ParseSrt(ReadText(dir + "/track0.srt")), ffmpeg);
}

// GStreamer's mp4mux writes a subtitle track alone, its default font and size in
// every sample (which ffmpeg shows as a <font> around each cue), its styles left out;
// plain or fragmented, the cues are ffmpeg's from the plain movie.
TEST(Subtitles, GStreamersTimedTextToo)
{
    if (!HaveFfmpeg())
        GTEST_SKIP() << "ffmpeg is not installed (.ci/run installs it)";
    std::vector<SrtCue> ffmpeg = ParseSrt(
        Shell("ffmpeg -v error -i '" + kData + "tx3g_gst_plain.mp4' -map 0:s:0 -c:s srt -f srt -"));
    ASSERT_EQ(ffmpeg.size(), 4u);
    const std::string open = "<font face=\"Serif\" size=\"0\">", close = "</font>";
    for (SrtCue& c : ffmpeg) {
        ASSERT_EQ(c.text.compare(0, open.size(), open), 0) << c.text;
        ASSERT_GE(c.text.size(), open.size() + close.size());
        c.text = c.text.substr(open.size(), c.text.size() - open.size() - close.size());
    }
    EXPECT_EQ(ffmpeg[2].text, "Bold caf\xC3\xA9 under");
    for (const char* file : {"tx3g_gst_plain.mp4", "tx3g_gst_frag.mp4"}) {
        SCOPED_TRACE(file);
        const std::string dir = Dir(std::string("out_") + file);
        Result r = Program("demux " + kData + file + " -o " + dir);
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(ParseSrt(ReadText(dir + "/track0.srt")), ffmpeg);
    }
}

TEST(Subtitles, InfoNamesTheTrackAndNothingChangesWithoutText)
{
    Result r = Program("info " + kData + "tx3g_plain.mp4 --json");
    ASSERT_EQ(r.status, 0) << r.err;
    nlohmann::json j = nlohmann::json::parse(r.out);
    const nlohmann::json& t = j["tracks"][1];
    EXPECT_EQ(t["kind"], "subtitle");
    EXPECT_EQ(t["codec"], "text");
    EXPECT_EQ(t["language"], "eng");
    EXPECT_EQ(t["name"], "English subs");
    EXPECT_FALSE(j["tracks"][0].contains("kind")) << "only subtitle tracks say their kind";
    r = Program("info " + kData + "tx3g_plain.mp4");
    EXPECT_NE(r.out.find("\n1     subtitle text    (none)"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("track 1: language eng, 0.3 kb/s, name \"English subs\"\n"), std::string::npos) << r.out;

    // Without --text the subtitle track has no pin in packets and play; demux asks
    // for it always, and --text is no option of its own.
    r = Program("packets " + kData + "tx3g_plain.mp4 --track 1");
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("track 1 has no output pin"), std::string::npos) << r.err;
    const std::string dir = Dir("no_text");
    r = Program("demux " + kData + "tx3g_plain.mp4 -o " + dir + " --track 1");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("track1.srt"), std::string::npos) << r.out;
    r = Program("demux " + kData + "tx3g_plain.mp4 -o " + dir + " --text");
    EXPECT_EQ(r.status, 1) << r.err;
    r = Program("packets " + kData + "tx3g_plain.mp4 --text --track 1");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("sample        pin=1 track=1 start=5000000 stop=12000000 size=18 "), std::string::npos)
        << r.out;
    r = Program("play " + kData + "tx3g_frag.mp4 --text");
    EXPECT_EQ(r.status, 0) << r.err;
}

TEST(Subtitles, WebVttAndTtmlTracksBecomeTheirFiles)
{
    const Bytes wvtt = box("wvtt", {zeros(6), be16(1), box("vttC", text("WEBVTT captions"))});
    const std::string vttMovie = OneTrackMovie(
        "wvtt.mp4", SubtitleTrack("text", wvtt,
                                  {box("vttc", {box("iden", text("c1")), box("payl", text("one"))}), box("vtte"),
                                   cat({box("vttc", box("payl", text("two"))), box("vttc", box("payl", text("three")))})}));
    const std::string ttmlNs = "http://www.w3.org/ns/ttml";
    const Bytes stpp = box("stpp", {zeros(6), be16(1), text(ttmlNs), be8(0), be8(0), be8(0)});
    auto doc = [&](const std::string& p) {
        return text("<?xml version=\"1.0\" encoding=\"UTF-8\"?><tt xmlns=\"" + ttmlNs +
                    "\" xml:lang=\"en\"><head/><body><div>" + p + "</div></body></tt>");
    };
    const std::string ttmlMovie = OneTrackMovie(
        "stpp.mp4", SubtitleTrack("subt", stpp,
                                  {doc("<p begin=\"00:00:00.000\" end=\"00:00:01.000\">one</p>"),
                                   doc("<p begin=\"00:00:01.000\" end=\"00:00:02.000\">two</p>")}));

    std::string dir = Dir("vtt");
    Result r = Program("demux " + vttMovie + " -o " + dir);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(ReadText(dir + "/track0.vtt"),
              "WEBVTT captions\n\n00:00:00.000 --> 00:00:01.000\none\n\n00:00:02.000 --> 00:00:03.000\ntwo\nthree\n\n");
    if (HaveFfmpeg()) {
        // A WebVTT file ffmpeg reads, with the same cues.
        std::vector<SrtCue> back =
            ParseSrt(Shell("ffmpeg -v error -i '" + dir + "/track0.vtt' -c:s srt -f srt -"));
        ASSERT_EQ(back.size(), 2u);
        EXPECT_EQ(back[1], (SrtCue{"00:00:02,000", "00:00:03,000", "two\nthree"}));
    }

    dir = Dir("ttml");
    r = Program("demux " + ttmlMovie + " -o " + dir);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(ReadText(dir + "/track0.ttml"),
              "<?xml version=\"1.0\" encoding=\"UTF-8\"?><tt xmlns=\"" + ttmlNs +
                  "\" xml:lang=\"en\"><head/><body><div><p begin=\"00:00:00.000\" end=\"00:00:01.000\">one</p></div>"
                  "<div><p begin=\"00:00:01.000\" end=\"00:00:02.000\">two</p></div></body></tt>");
    // One well-formed XML document.
    EXPECT_EQ(Shell("python3 -c \"import sys, xml.dom.minidom; "
                    "print(len(xml.dom.minidom.parse(sys.argv[1]).getElementsByTagName('p')))\" '" +
                    dir + "/track0.ttml'"),
              "2\n");
    r = Program("info " + ttmlMovie + " --json");
    EXPECT_NE(r.out.find("\"codec\":\"ttml\""), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("\"kind\":\"subtitle\""), std::string::npos) << r.out;
}

// A cue length past its sample, bytes that are not UTF-8, the largest length, a style
// box past the sample: each cue keeps what its sample holds, with a debug line, and
// the cues after it still play.
TEST(Subtitles, BadCuesAreCutOrReplacedAndTheRestPlays)
{
    const std::string movie = OneTrackMovie(
        "bad_cues.mp4",
        SubtitleTrack("sbtl", textEntry({kFtab}),
                      {cat({be16(40), text("short")}), cat({be16(3), text("a\xFF" "b")}), cat({be16(0xFFFF), text("abc")}),
                       cat({be16(4), text("keep"), be32(900), text("styl")}), cat({be16(2), text("ok")})}));
    const std::string dir = Dir("bad");
    Result r = toolrun::Run(NoRegistry() + " MP4SPLIT_DEBUG=1", kTool, "demux " + movie + " -o " + dir);
    ASSERT_EQ(r.status, 0) << r.err;
    const std::vector<SrtCue> cues = ParseSrt(ReadText(dir + "/track0.srt"));
    const std::vector<std::string> texts = {"short", "a\xEF\xBF\xBD" "b", "abc", "keep", "ok"};
    ASSERT_EQ(cues.size(), texts.size()) << ReadText(dir + "/track0.srt");
    for (size_t i = 0; i < texts.size(); i++)
        EXPECT_EQ(cues[i].text, texts[i]) << i;
    EXPECT_EQ(cues[4].start, "00:00:04,000");
    EXPECT_NE(r.err.find("track 0: text sample 1: text length 40 runs past the 7-byte sample: cut at its end\n"),
              std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find("track 0: text sample 2: text that is not UTF-8 replaced by U+FFFD\n"), std::string::npos);
    EXPECT_NE(r.err.find("track 0: text sample 4: a box after the text runs past the sample"), std::string::npos);
}

// A text track whose cues come in the older writer's text runs (data offset, then a
// duration and a size a sample, the offset a file position) plays its cues too.
TEST(Subtitles, CuesOfTheOlderWritersTextRuns)
{
    TrackSpec t = SubtitleTrack("text", textEntry({kFtab}), {});
    MovieSpec m;
    m.tracks = {t};
    const Bytes head = buildMovie(m);
    const std::vector<Bytes> cues = {cat({be16(5), text("first")}), cat({be16(6), text("second")})};
    auto moof = [&](uint32_t dataOffset) {
        Bytes rows = cat({be32(uint32_t(cues.size())), be32(dataOffset)});
        for (const Bytes& c : cues)
            append(rows, cat({be32(c == cues[0] ? 1000 : 2000), be32(uint32_t(c.size()))}));
        return box("moof", {fullBox("mfhd", 0, 0, be32(1)), box("traf", fullBox("trun", 0, 0x000301, rows))});
    };
    const uint32_t at = uint32_t(head.size() + moof(0).size() + 8);
    const std::string movie = WriteMovie("text_runs.mp4", cat({head, moof(at), box("mdat", cat({cues[0], cues[1]}))}));
    const std::string dir = Dir("runs");
    Result r = Program("demux " + movie + " -o " + dir);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(ReadText(dir + "/track0.srt"),
              "1\n00:00:00,000 --> 00:00:01,000\nfirst\n\n2\n00:00:01,000 --> 00:00:03,000\nsecond\n\n");
}

// WebVTT cues in the fragments of a movie whose moov has none: trex, a traf with its
// moof as the base, tfdt, a run with a duration and a size a sample.
TEST(Subtitles, WebVttCuesOfFragments)
{
    TrackSpec t = SubtitleTrack("text", box("wvtt", {zeros(6), be16(1), box("vttC", text("WEBVTT"))}), {});
    MovieSpec m;
    m.tracks = {t};
    m.extraMoov = {box("mvex", fullBox("trex", 0, 0, cat({be32(1), be32(1), be32(0), be32(0), be32(0)})))};
    const Bytes head = buildMovie(m);
    const std::vector<Bytes> cues = {box("vttc", box("payl", text("in a fragment"))), box("vtte"),
                                     box("vttc", box("payl", text("after the gap")))};
    auto moof = [&](uint32_t dataOffset) {
        Bytes rows = cat({be32(uint32_t(cues.size())), be32(dataOffset)});
        for (const Bytes& c : cues)
            append(rows, cat({be32(500), be32(uint32_t(c.size()))}));
        Bytes traf = box("traf", {fullBox("tfhd", 0, 0x020000, be32(1)), fullBox("tfdt", 1, 0, be64(0)),
                                  fullBox("trun", 0, 0x000301, rows)});
        return box("moof", {fullBox("mfhd", 0, 0, be32(1)), traf});
    };
    const uint32_t size = uint32_t(moof(0).size());
    Bytes mdat;
    for (const Bytes& c : cues)
        append(mdat, c);
    const std::string movie = WriteMovie("wvtt_frag.mp4", cat({head, moof(size + 8), box("mdat", mdat)}));
    const std::string dir = Dir("wvtt_frag");
    Result r = Program("demux " + movie + " -o " + dir);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(ReadText(dir + "/track0.vtt"), "WEBVTT\n\n00:00:00.000 --> 00:00:00.500\nin a fragment\n\n"
                                              "00:00:01.000 --> 00:00:01.500\nafter the gap\n\n");
}
