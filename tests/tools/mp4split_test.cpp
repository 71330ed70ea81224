// The mp4split program as people use it: exit codes and messages for bad usage and
// bad files, info (table and JSON), demux, packets, play, page, register and
// unregister, run on the files in tests/data.
#include "tests/tools/ToolRun.h"
#include "tests/support/BoxWriter.h"

#include <gtest/gtest.h>

#include <unistd.h>
#include <nlohmann/json.hpp>

#include "tests/support/BoxWriter.h"

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <sstream>
#include <sys/stat.h>
#include <sys/wait.h>

namespace {

using toolrun::kTool;
using toolrun::ReadText;
using toolrun::Result;
using toolrun::Temp;

const std::string kData = std::string(MP4SPLIT_SOURCE_DIR) + "/tests/data/";
const std::string kSample = std::string(MP4SPLIT_SOURCE_DIR) + "/samples/sample.mp4";

// Runs the program with the arguments (no shell characters in them) and an
// optional environment prefix. Unless told otherwise the program finds no
// registry, so that it uses the module built beside it whatever other tests
// register meanwhile.
Result Tool(const std::string& args, const std::string& env = "")
{
    return toolrun::Run(env.empty() ? toolrun::NoRegistry() : env, kTool, args);
}

int Lines(const std::string& text)
{
    int n = 0;
    for (char c : text)
        n += c == '\n';
    return n;
}

using Json = nlohmann::json;

Json ParseJson(const std::string& text)
{
    Json j = Json::parse(text, nullptr, false);
    EXPECT_FALSE(j.is_discarded()) << "not JSON: " << text;
    return j;
}

// A member by name; a missing one reads as null, so that the check on it fails
// rather than throws.
const Json& At(const Json& j, const char* key)
{
    static const Json none;
    auto it = j.find(key);
    return it == j.end() ? none : *it;
}

std::string Bytes(const std::string& path, size_t n)
{
    std::string text = ReadText(path);
    return text.substr(0, std::min(n, text.size()));
}

bool HaveFfmpeg() { return std::system("ffmpeg -version > /dev/null 2>&1") == 0; }

} // namespace

TEST(Mp4split, BadUsageExitsWithOne)
{
    const char* cases[] = {
        "",
        "frobnicate",
        "info --bogus",
        "demux --start",
        "demux --start abc",
        "packets --rate 0",
        "packets --rate -2",
        "demux --start 2 --stop 1",
        "info a.mp4 b.mp4",
        "play --json",
        "demux -o",
        "register a.so b.so",
        "unregister --json",
    };
    for (const char* args : cases) {
        Result r = Tool(args);
        EXPECT_EQ(r.status, 1) << args;
        EXPECT_NE(r.err.find("mp4split: "), std::string::npos) << args;
        EXPECT_TRUE(r.out.empty()) << args;
    }
    for (const char* args : {"--help", "help", "info --help"}) {
        Result help = Tool(args);
        EXPECT_EQ(help.status, 0) << args;
        EXPECT_NE(help.out.find("usage: mp4split"), std::string::npos) << args;
    }
}

TEST(Mp4split, FilesThatCannotBeOpenedExitWithTwoAndOneLine)
{
    std::string garbage = Temp("garbage.mp4");
    {
        std::ofstream f(garbage, std::ios::binary);
        for (int i = 0; i < 3000; i++)
            f.put(char((i * 7919) % 251));
    }
    std::string empty = Temp("empty.mp4");
    std::ofstream(empty).close();
    struct Case {
        std::string args, file;
    } cases[] = {
        {"info /no/such/file.mp4", "/no/such/file.mp4"},
        {"demux /no/such/file.mp4", "/no/such/file.mp4"},
        {"info " + garbage, garbage},
        {"packets " + garbage, garbage},
        {"play " + empty, empty},
        {"info " + kSample + " --open-mode 1001", kSample},
    };
    for (const auto& c : cases) {
        Result r = Tool(c.args);
        EXPECT_EQ(r.status, 2) << c.args;
        EXPECT_EQ(Lines(r.err), 1) << c.args << ": " << r.err;
        EXPECT_NE(r.err.find("cannot open " + c.file + ": "), std::string::npos) << r.err;
        // A reason follows the file name.
        size_t reason = r.err.find(c.file + ": ") + c.file.size() + 2;
        EXPECT_GT(r.err.size(), reason + 2) << r.err;
    }
    std::remove(garbage.c_str());
    std::remove(empty.c_str());
}

// A file whose reads fail once its samples are read (the sample movie keeps its
// moov in front; bytes from the middle of its media data on fail with EIO): the
// open succeeds, the playing commands exit 2 with one line naming the read error.
TEST(Mp4split, ReadErrorsWhilePlayingExitWithTwoNamingTheError)
{
    const std::string env = "MP4SPLIT_REGISTRY='" + Temp("no_registry.txt") + "' LD_PRELOAD='" +
                            MP4SPLIT_READ_FAULT_SHIM + "' MP4SPLIT_TEST_EIO_FROM=45000 " +
                            "ASAN_OPTIONS=\"${ASAN_OPTIONS:+$ASAN_OPTIONS:}verify_asan_link_order=0\"";
    Result info = Tool("info " + kSample, env);
    EXPECT_EQ(info.status, 0) << info.err;
    const std::string dir = Temp("read_error_out");
    for (const std::string& args : {"play " + kSample, "packets " + kSample, "demux " + kSample + " -o " + dir}) {
        Result r = Tool(args, env);
        EXPECT_EQ(r.status, 2) << args << ": " << r.err;
        EXPECT_EQ(Lines(r.err), 1) << args << ": " << r.err;
        EXPECT_NE(r.err.find("cannot play " + kSample + ": "), std::string::npos) << r.err;
        EXPECT_NE(r.err.find("read error at byte "), std::string::npos) << r.err;
        EXPECT_NE(r.err.find("Input/output error"), std::string::npos) << r.err;
    }
    std::system(("rm -rf '" + dir + "'").c_str());
}

// A file cut short while it is played (reads end where it was cut, though it was
// longer when opened) is a read error like any other: exit 2, one line saying so.
TEST(Mp4split, AFileThatBecomesShorterWhilePlayingExitsWithTwo)
{
    const std::string env = "MP4SPLIT_REGISTRY='" + Temp("no_registry.txt") + "' LD_PRELOAD='" +
                            MP4SPLIT_READ_FAULT_SHIM + "' MP4SPLIT_TEST_EOF_FROM=45000 " +
                            "ASAN_OPTIONS=\"${ASAN_OPTIONS:+$ASAN_OPTIONS:}verify_asan_link_order=0\"";
    const std::string dir = Temp("shrink_out");
    for (const std::string& args : {"play " + kSample, "packets " + kSample, "demux " + kSample + " -o " + dir}) {
        Result r = Tool(args, env);
        EXPECT_EQ(r.status, 2) << args << ": " << r.err;
        EXPECT_EQ(Lines(r.err), 1) << args << ": " << r.err;
        EXPECT_NE(r.err.find("cannot play " + kSample + ": playback aborted: the file became shorter during reading: "),
                  std::string::npos)
            << r.err;
        // The first byte that the failing read could not get lies past the cut.
        const size_t at = r.err.find(" bytes at byte ");
        ASSERT_NE(at, std::string::npos) << r.err;
        EXPECT_GE(std::atoll(r.err.c_str() + at + 15), 45000) << r.err;
    }
    std::system(("rm -rf '" + dir + "'").c_str());
}

// A demux killed the moment an output file appears (before anything else of it is
// done) leaves that output too as PATH.partial, never under its hidden name.
TEST(Mp4split, AKillAsAnOutputIsMadeKeepsItAsPartial)
{
    const std::string dir = Temp("killed_at_create");
    const std::vector<std::string> expected[] = {{"track0.h264.partial"}, {"track0.h264.partial", "track1.aac.partial"}};
    for (int at = 1; at <= 2; at++) {
        std::system(("rm -rf '" + dir + "'").c_str());
        const std::string env = "MP4SPLIT_REGISTRY='" + Temp("no_registry.txt") + "' LD_PRELOAD='" +
                                MP4SPLIT_READ_FAULT_SHIM + "' MP4SPLIT_TEST_TERM_AT_CREATE=" + std::to_string(at) +
                                " ASAN_OPTIONS=\"${ASAN_OPTIONS:+$ASAN_OPTIONS:}verify_asan_link_order=0\"";
        Result r = Tool("demux " + kSample + " -o " + dir, env);
        EXPECT_EQ(r.status, 128 + SIGTERM) << at << ": " << r.err;
        std::vector<std::string> names;
        std::istringstream lines(toolrun::Run("", "/bin/ls", "-A '" + dir + "'").out);
        for (std::string line; std::getline(lines, line);)
            names.push_back(line);
        EXPECT_EQ(names, expected[at - 1]) << "killed at output " << at;
    }
    std::system(("rm -rf '" + dir + "'").c_str());
}

// What goes wrong is said in words: the system's reason for an output directory
// that cannot be made, a negative value, a start past the end of the movie.
TEST(Mp4split, MessagesSayWhatIsWrong)
{
    const std::string file = Temp("a_file");
    std::ofstream(file) << "x";
    const std::string dir = Temp("late_start");
    struct Case {
        std::string args;
        int status;
        std::string message; // on standard error
    } cases[] = {
        {"demux -o " + file, 2, "cannot make the output directory " + file + ": Not a directory"},
        {"demux -o /proc/x", 2, "cannot make the output directory /proc/x: "},
        {"demux -o /sys/x", 2, "cannot make the output directory /sys/x: "},
        {"demux --start -1", 1, "the value of --start must not be negative (\"-1\")"},
        {"packets --stop -0.5", 1, "the value of --stop must not be negative (\"-0.5\")"},
        {"packets --rate -2", 1, "the value of --rate must not be negative (\"-2\")"},
        {"demux --start 100 -o " + dir, 0,
         "warning: --start 100.000 s lies beyond the end of " + kSample + " (2.023 s): nothing is delivered"},
        {"packets --start 100", 0, "warning: --start 100.000 s lies beyond the end of "},
        {"packets --stop 0", 0, "warning: --stop 0.000 s does not lie after the start (0.000 s): the range is empty"},
        {"demux --stop 0 -o " + dir + "_stop", 0, "warning: --stop 0.000 s does not lie after the start (0.000 s)"},
        {"packets --start 1 --stop 1", 0, "warning: --stop 1.000 s does not lie after the start (1.000 s)"},
    };
    for (const auto& c : cases) {
        Result r = Tool(c.args);
        EXPECT_EQ(r.status, c.status) << c.args << ": " << r.err;
        EXPECT_NE(r.err.find("mp4split: " + c.message), std::string::npos) << c.args << ": " << r.err;
        // A reason follows the directory's name.
        if (c.message.back() == ' ') {
            EXPECT_GT(r.err.find('\n'), r.err.find(c.message) + c.message.size() + 2) << r.err;
        }
    }
    // A start within the movie warns of nothing.
    Result within = Tool("packets --start 1");
    EXPECT_EQ(within.status, 0);
    EXPECT_EQ(within.err, "");
    std::remove(file.c_str());
    std::system(("rm -rf '" + dir + "' '" + dir + "_stop'").c_str());
}

// A movie whose only track gets no pin has no duration to show.
TEST(Mp4split, DurationWithoutAnyPinIsUnknown)
{
    boxes::TrackSpec text;
    text.handler = "text";
    text.sampleEntry = boxes::textEntry(
        {boxes::box("ftab", {boxes::be16(1), boxes::be16(1), boxes::be8(5), boxes::text("Serif")})});
    text.samples = {boxes::Bytes{0, 2, 'h', 'i'}};
    text.sampleDuration = 1000;
    boxes::MovieSpec m;
    m.tracks = {text};
    const boxes::Bytes bytes = boxes::buildMovie(m);
    const std::string path = Temp("text_only.mp4");
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    Result r = Tool("info " + path);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("\nduration: unknown\n"), std::string::npos) << r.out;
    // The playing commands that give subtitle tracks no pin unless asked refuse it,
    // naming each track's reason.
    r = Tool("packets " + path);
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("no track has an output pin (track 0: text tracks get no pin)"), std::string::npos) << r.err;
    // demux writes its one cue.
    const std::string dir = Temp("text_only_out");
    std::system(("rm -rf '" + dir + "'").c_str());
    r = Tool("demux " + path + " -o " + dir);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(ReadText(dir + "/track0.srt"), "1\n00:00:00,000 --> 00:00:01,000\nhi\n\n");
    std::system(("rm -rf '" + dir + "'").c_str());
    r = Tool("info " + kSample);
    EXPECT_NE(r.out.find("\nduration: 2.023 s\n"), std::string::npos) << r.out;
    std::remove(path.c_str());
}

// A movie of more tracks than the splitter takes is refused at once with the
// parser's reason, whatever the command.
TEST(Mp4split, TooManyTracksAreRefusedWithTheReason)
{
    std::string movie = Temp("many_tracks.mp4");
    {
        boxes::Bytes bytes = boxes::manyTrackMovie(1001);
        std::ofstream(movie, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), long(bytes.size()));
    }
    for (const char* command : {"info", "packets"}) {
        Result r = Tool(std::string(command) + " " + movie);
        EXPECT_EQ(r.status, 2) << command;
        EXPECT_EQ(r.err, "mp4split: cannot open " + movie + ": too many tracks: 1001 (at most 1000)\n") << command;
    }
    std::remove(movie.c_str());
}

// MP4SPLIT_DEBUG shows the splitter's debug output: what became of every track, and
// the parser's message when the open fails. Without it standard error stays quiet.
TEST(Mp4split, DebugOutputShowsTracksAndTheParsersMessage)
{
    std::string debug = "MP4SPLIT_REGISTRY='" + Temp("no_registry.txt") + "' MP4SPLIT_DEBUG=1";
    Result r = Tool("info " + kData + "h264_text_aac.mp4", debug);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("track 0 (h264): pin \"H.264 Video Output\"\n"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("track 1 (text): no pin: text tracks get no pin\n"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("track 2 (aac): pin \"MPEG-4 Audio Output\"\n"), std::string::npos) << r.err;
    EXPECT_EQ(Tool("info " + kData + "h264_text_aac.mp4").err, "");

    // Tracks whose configuration the media type dispatch refused: the reason mp4split
    // gives, then the splitter's own words when it has some.
    struct Case {
        std::string from, to; // bytes of the esds and what they become
        std::string reason, line;
    } cases[] = {
        // The AudioSpecificConfig 0x12 0x10 (LC) becomes 0x3A 0x10 (object type 7).
        {std::string("\x05\x80\x80\x80\x05\x12\x10", 7), std::string("\x05\x80\x80\x80\x05\x3A\x10", 7),
         "unsupported audio object type 7", "track 1 (aac): no pin: unsupported audio object type 7\n"},
        // The object type 0x40 (MPEG-4 audio) becomes 0x41.
        {std::string("\x04\x80\x80\x80\x17\x40\x15", 7), std::string("\x04\x80\x80\x80\x17\x41\x15", 7),
         "unsupported sample entry 'mp4a' (object type 0x41)",
         "track 1 (unknown): no pin: unsupported sample entry 'mp4a' (object type 0x41) (unsupport object type: "},
    };
    std::string refused = Temp("refused.mp4");
    for (const auto& c : cases) {
        std::string bytes = ReadText(kData + "h264_aac.mp4");
        size_t at = bytes.find(c.from);
        ASSERT_NE(at, std::string::npos) << c.reason;
        bytes.replace(at, c.to.size(), c.to);
        std::ofstream(refused, std::ios::binary) << bytes;
        r = Tool("info " + refused, debug);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_NE(r.out.find("no pin: " + c.reason + "\n"), std::string::npos) << r.out;
        EXPECT_NE(r.err.find(c.line), std::string::npos) << r.err;
    }

    std::string garbage = Temp("garbage.mp4");
    std::ofstream(garbage) << "not a movie at all, only words";
    r = Tool("info " + garbage, debug);
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("open failed (0x80004005): could not find moov atom\n"), std::string::npos) << r.err;
    // The program's own line says what the file's first bytes show.
    EXPECT_NE(r.err.find("mp4split: cannot open " + garbage + ": not an MP4/QuickTime file (it looks like text)\n"),
              std::string::npos) << r.err;
    std::remove(refused.c_str());
    std::remove(garbage.c_str());
}

TEST(Mp4split, InfoShowsTracksPinsAndThePage)
{
    Result r = Tool("info");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("samples/sample.mp4"), std::string::npos);
    EXPECT_NE(r.out.find("H.264 Video Output"), std::string::npos);
    EXPECT_NE(r.out.find("MPEG-4 Audio Output"), std::string::npos);
    EXPECT_NE(r.out.find("320x240"), std::string::npos);
    EXPECT_NE(r.out.find("state: connected"), std::string::npos);
    EXPECT_NE(r.out.find("Track Information: 2 track(s)"), std::string::npos);
    EXPECT_NE(r.out.find("(AAC LC)"), std::string::npos);
}

TEST(Mp4split, InfoJsonDescribesEveryTrackInFileOrder)
{
    struct Case {
        std::string file;
        std::vector<std::string> codecs;
        std::vector<std::string> pins; // "" for no pin
    } cases[] = {
        {kSample, {"h264", "aac"}, {"H.264 Video Output", "MPEG-4 Audio Output"}},
        {kData + "h264_text_aac.mp4", {"h264", "text", "aac"}, {"H.264 Video Output", "", "MPEG-4 Audio Output"}},
        {kData + "hevc_176x144.mp4", {"hevc"}, {"H.265 Video Output"}},
        {kData + "mp3_128k_44100.mp4", {"mp3"}, {"MPEG-1,2 Audio Output"}},
        {kData + "mpeg4_part2.mp4", {"mpeg4v"}, {"MPEG-4 Video Output"}},
        {kData + "h263.3gp", {"h263"}, {"H.263 Video Output"}},
        {kData + "pcm_twos.mov", {"pcm"}, {"PCM Audio Output"}},
    };
    for (const auto& c : cases) {
        Result r = Tool("info " + c.file + " --json");
        ASSERT_EQ(r.status, 0) << c.file << ": " << r.err;
        ASSERT_EQ(Lines(r.out), 1) << r.out;
        Json j = ParseJson(r.out);
        EXPECT_EQ(At(j, "file"), c.file);
        EXPECT_GT(At(j, "duration"), 0) << c.file;
        const Json& tracks = At(j, "tracks");
        ASSERT_EQ(tracks.size(), c.codecs.size()) << c.file;
        for (size_t i = 0; i < tracks.size(); i++) {
            const Json& t = tracks[i];
            SCOPED_TRACE(c.file + " track " + std::to_string(i));
            EXPECT_EQ(At(t, "index"), i);
            EXPECT_EQ(At(t, "codec"), c.codecs[i]);
            EXPECT_EQ(At(t, "handler").get<std::string>().size(), 4u);
            EXPECT_GT(At(t, "samples"), 0);
            EXPECT_TRUE(t.contains("key_frames"));
            if (c.pins[i].empty()) {
                EXPECT_TRUE(t.contains("pin") && At(t, "pin").is_null());
                EXPECT_FALSE(At(t, "reason").get<std::string>().empty());
                EXPECT_TRUE(At(t, "subtypes").empty());
            } else {
                EXPECT_EQ(At(t, "pin"), c.pins[i]);
                EXPECT_FALSE(t.contains("reason"));
                ASSERT_FALSE(At(t, "subtypes").empty());
                EXPECT_EQ(At(t, "subtypes")[0].get<std::string>().size(), 38u);
            }
            if (At(t, "stream_type") == 4) {
                EXPECT_GT(At(t, "width"), 0);
                EXPECT_GT(At(t, "height"), 0);
            }
            if (At(t, "stream_type") == 5 && !c.pins[i].empty()) {
                EXPECT_GT(At(t, "sample_rate"), 0);
                EXPECT_GT(At(t, "channels"), 0);
            }
        }
    }
}

TEST(Mp4split, DemuxWritesOneFilePerPinInItsForm)
{
    struct Case {
        std::string file;
        std::vector<std::pair<std::string, std::string>> outputs; // name, leading bytes
    } cases[] = {
        {kSample, {{"track0.h264", std::string("\0\0\0\1", 4)}, {"track1.aac", "\xFF\xF1"}}},
        {kData + "h264_text_aac.mp4", {{"track0.h264", std::string("\0\0\0\1", 4)}, {"track2.aac", "\xFF\xF1"}}},
        {kData + "hevc_176x144.mp4", {{"track0.hevc", std::string("\0\0\0\1", 4)}}},
        {kData + "pcm_twos.mov", {{"track0.wav", "RIFF"}}},
        {kData + "mpeg4_part2.mp4", {{"track0.m4v", std::string("\0\0\1", 3)}}},
    };
    for (const auto& c : cases) {
        std::string dir = Temp("demux_out");
        std::system(("rm -rf '" + dir + "'").c_str());
        Result r = Tool("demux " + c.file + " -o " + dir);
        ASSERT_EQ(r.status, 0) << c.file << ": " << r.err;
        for (const auto& [name, lead] : c.outputs) {
            std::string path = dir + "/" + name;
            EXPECT_EQ(Bytes(path, lead.size()), lead) << path;
            EXPECT_NE(r.out.find(path), std::string::npos) << r.out;
        }
        // The text track has no pin and so no file.
        struct stat st {};
        EXPECT_NE(::stat((dir + "/track1.raw").c_str(), &st), 0);
    }
    // --raw keeps the delivered bytes: the AAC samples still carry their esds prefix.
    std::string dir = Temp("demux_raw");
    std::system(("rm -rf '" + dir + "'").c_str());
    Result r = Tool("demux -o " + dir + " --raw");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(Bytes(dir + "/track1.raw", 8).substr(4), "esds");
    EXPECT_EQ(Bytes(dir + "/track0.raw", 4), std::string("\0\0\0\1", 4));
}

TEST(Mp4split, PacketsJsonIsOneEventPerLine)
{
    Result r = Tool("packets --json");
    ASSERT_EQ(r.status, 0) << r.err;
    std::istringstream lines(r.out);
    std::string line;
    std::map<int, std::vector<std::string>> kinds;
    while (std::getline(lines, line)) {
        Json e = ParseJson(line);
        int pin = At(e, "pin").get<int>();
        kinds[pin].push_back(At(e, "event").get<std::string>());
        if (At(e, "event") == "sample") {
            EXPECT_EQ(At(e, "crc32").get<std::string>().size(), 8u);
            EXPECT_GT(At(e, "size"), 0);
            EXPECT_TRUE(e.contains("sync") && e.contains("discontinuity") && e.contains("start") && e.contains("stop"));
            EXPECT_EQ(At(e, "track"), pin); // in this movie pin n carries track n
        }
    }
    ASSERT_EQ(kinds.size(), 2u);
    for (auto& [pin, k] : kinds) {
        EXPECT_EQ(k.front(), "segment") << pin;
        auto end = std::find(k.begin(), k.end(), "end-of-stream");
        ASSERT_NE(end, k.end()) << pin;
        EXPECT_EQ(std::count(end, k.end(), "sample"), 0) << pin;
    }
    // The text form says the same, line for line.
    Result text = Tool("packets");
    ASSERT_EQ(text.status, 0);
    EXPECT_EQ(Lines(text.out), Lines(r.out));
}

// The splitter marks every sample a sync point; packets shows the track's own
// key-frame flag beside it, from the start and after a seek, as ffprobe sees it.
TEST(Mp4split, PacketsShowTheTracksOwnKeyFrames)
{
    auto videoFlags = [](const std::string& args, std::vector<bool>* keys) {
        Result r = Tool("packets " + args + " --json");
        ASSERT_EQ(r.status, 0) << r.err;
        std::istringstream lines(r.out);
        std::string line;
        while (std::getline(lines, line)) {
            Json e = ParseJson(line);
            if (At(e, "event") != "sample")
                continue;
            EXPECT_EQ(At(e, "sync"), true);
            ASSERT_TRUE(At(e, "key_frame").is_boolean()) << line;
            if (At(e, "track") == 0)
                keys->push_back(At(e, "key_frame").get<bool>());
        }
    };
    // The sample movie: 50 pictures, key frames 1 and 26 (1.0 s).
    std::vector<bool> all, late;
    videoFlags("", &all);
    ASSERT_EQ(all.size(), 50u);
    EXPECT_EQ(std::count(all.begin(), all.end(), true), 2);
    EXPECT_TRUE(all[0]);
    EXPECT_TRUE(all[25]);
    // From 1.5 s on: the key frame before it first, then the pictures after it.
    videoFlags("--start 1.5", &late);
    ASSERT_EQ(late, std::vector<bool>(all.begin() + 25, all.end()));

    if (!HaveFfmpeg())
        GTEST_SKIP() << "ffmpeg is not installed";
    for (const char* name : {"hevc_gop10_bframes.mp4", "mpeg4_part2.mp4", "h263.3gp"}) {
        std::vector<bool> ours;
        videoFlags(kData + name, &ours);
        std::string out = Temp("flags.txt");
        std::system(("ffprobe -v error -select_streams 0 -show_entries packet=flags -of csv=p=0 '" + kData + name +
                     "' > '" + out + "'").c_str());
        std::istringstream flags(ReadText(out));
        std::vector<bool> theirs;
        for (std::string f; flags >> f;)
            theirs.push_back(f.find('K') != std::string::npos);
        EXPECT_EQ(ours, theirs) << name;
        std::remove(out.c_str());
    }
}

TEST(Mp4split, PlayAndPageReport)
{
    Result play = Tool("play");
    ASSERT_EQ(play.status, 0) << play.err;
    EXPECT_NE(play.out.find("pin 0 \"H.264 Video Output\" (track 0): 50 samples"), std::string::npos) << play.out;
    EXPECT_NE(play.out.find("total:"), std::string::npos);

    Result page = Tool("page");
    ASSERT_EQ(page.status, 0) << page.err;
    std::vector<std::string> order = {"== page shown ==", "state: static", "== connect ==", "state: connected",
                                      "== run ==",        "state: running", "== stop ==",    "state: connected",
                                      "== disconnect ==", "state: static"};
    size_t at = 0;
    for (const auto& step : order) {
        size_t found = page.out.find(step, at);
        ASSERT_NE(found, std::string::npos) << "missing \"" << step << "\" in\n" << page.out;
        at = found + step.size();
    }
}

TEST(Mp4split, RegisterAndUnregisterTheModule)
{
    std::string registry = Temp("registry.txt");
    std::remove(registry.c_str());
    std::string env = "MP4SPLIT_REGISTRY='" + registry + "'";
    Result r = Tool("register", env);
    ASSERT_EQ(r.status, 0) << r.err;
    std::string text = ReadText(registry);
    EXPECT_NE(text.find("InprocServer32]"), std::string::npos) << text;
    EXPECT_NE(text.find(std::string(MP4SPLIT_BINARY_DIR) + "/mpeg4split.so"), std::string::npos) << text;
    // The registered module is the one used.
    EXPECT_EQ(Tool("info --json", env).status, 0);

    r = Tool("unregister", env);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(ReadText(registry).find("InprocServer32"), std::string::npos);

    r = Tool("register /no/such/module.so", env);
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("/no/such/module.so"), std::string::npos);
    std::remove(registry.c_str());

    // With nothing registered there is nothing to remove, and no file is made.
    r = Tool("unregister", env);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("nothing to unregister: the splitter is not registered in " + registry), std::string::npos)
        << r.out;
    struct stat st {};
    EXPECT_NE(::stat(registry.c_str(), &st), 0) << "an empty registry file was left behind";
}

TEST(Mp4split, DemuxedStreamsDecodeWithFfmpeg)
{
    if (!HaveFfmpeg())
        GTEST_SKIP() << "ffmpeg is not installed";
    struct Case {
        std::string file;
        std::vector<std::string> outputs;
    } cases[] = {
        {kSample, {"track0.h264", "track1.aac"}},
        {kData + "hevc_176x144.mp4", {"track0.hevc"}},
        {kData + "mp3_128k_44100.mp4", {"track0.mp3"}},
        {kData + "mpeg4_part2.mp4", {"track0.m4v"}},
        {kData + "h263.3gp", {"track0.h263"}},
        {kData + "pcm_twos.mov", {"track0.wav"}},
        {kData + "pcm_sowt.mov", {"track0.wav"}},
        {kData + "conformance/h263_amr.3gp", {"track0.h263", "track1.amr"}},
    };
    for (const auto& c : cases) {
        std::string dir = Temp("interop");
        std::system(("rm -rf '" + dir + "'").c_str());
        Result r = Tool("demux " + c.file + " -o " + dir);
        ASSERT_EQ(r.status, 0) << c.file << ": " << r.err;
        for (const auto& name : c.outputs) {
            std::string path = dir + "/" + name;
            std::string errors = Temp("ffmpeg_errors.txt");
            int status = std::system(("ffmpeg -v error -i '" + path + "' -f null - > '" + errors + "' 2>&1").c_str());
            EXPECT_EQ(status, 0) << path;
            EXPECT_EQ(ReadText(errors), "") << path;
        }
        // Every video frame of the movie comes out: the decoder sees as many as the source has.
        if (c.outputs[0].find(".wav") == std::string::npos && c.outputs[0].find(".mp3") == std::string::npos) {
            auto frames = [](const std::string& f) {
                std::string out = Temp("frames.txt");
                std::system(("ffprobe -v error -select_streams v:0 -count_frames -show_entries stream=nb_read_frames "
                             "-of default=nw=1:nk=1 '" + f + "' > '" + out + "' 2>/dev/null").c_str());
                return std::atoi(ReadText(out).c_str());
            };
            EXPECT_EQ(frames(dir + "/" + c.outputs[0]), frames(c.file)) << c.file;
        }
    }
}

TEST(Mp4split, RawPcmInputForm)
{
    std::string muta = Temp("tone.muta");
    const uint32_t pcmBytes = 10000;
    {
        std::ofstream f(muta, std::ios::binary);
        f << "MUTA";
        for (uint32_t i = 0; i < pcmBytes; i++)
            f.put(char(i * 13));
    }
    Result r = Tool("info " + muta + " --json");
    ASSERT_EQ(r.status, 0) << r.err;
    Json j = ParseJson(r.out);
    ASSERT_EQ(At(j, "tracks").size(), 1u);
    const Json& t = At(j, "tracks")[0];
    EXPECT_EQ(At(t, "pin"), "Audio Output");
    EXPECT_EQ(At(t, "codec"), "pcm");
    EXPECT_EQ(At(t, "sample_rate"), 44100);
    EXPECT_EQ(At(t, "channels"), 2);
    // The made-up record: 10000 bytes in samples of 4096; the page lists it too.
    EXPECT_EQ(At(t, "samples"), 3);
    r = Tool("info " + muta);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("Track Information: 1 track(s)"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("[00] Audio Stream,"), std::string::npos) << r.out;

    std::string dir = Temp("muta_out");
    std::system(("rm -rf '" + dir + "'").c_str());
    r = Tool("demux " + muta + " -o " + dir);
    ASSERT_EQ(r.status, 0) << r.err;
    std::string wav = ReadText(dir + "/track0.wav");
    ASSERT_EQ(wav.size(), 44u + pcmBytes);
    EXPECT_EQ(wav.substr(0, 4), "RIFF");
    // The PCM bytes pass through unchanged.
    EXPECT_EQ(wav.substr(44), ReadText(muta).substr(4));
    std::remove(muta.c_str());
}

TEST(Mp4split, DemuxRangeKeepsWhatTheRangeHolds)
{
    if (!HaveFfmpeg())
        GTEST_SKIP() << "ffmpeg is not installed";
    std::string dir = Temp("demux_range");
    std::system(("rm -rf '" + dir + "'").c_str());
    Result r = Tool("demux --start 0.5 --stop 1.5 -o " + dir);
    ASSERT_EQ(r.status, 0) << r.err;
    std::string out = Temp("range_frames.txt");
    std::system(("ffprobe -v error -count_frames -show_entries stream=nb_read_frames -of default=nw=1:nk=1 '" + dir +
                 "/track0.h264' > '" + out + "' 2>/dev/null").c_str());
    int frames = std::atoi(ReadText(out).c_str());
    // 25 frames a second: one second plus the frames from the key frame before 0.5 s.
    EXPECT_GE(frames, 25);
    EXPECT_LT(frames, 50);
}

TEST(Mp4split, PacketsOfARangeStartWithItsSegment)
{
    // The stop is applied by a seek right after the start; what came before it is
    // not part of the range and is not shown.
    Result r = Tool("packets --start 0.5 --stop 1 --rate 2 --json");
    ASSERT_EQ(r.status, 0) << r.err;
    std::istringstream lines(r.out);
    std::string line;
    std::map<int, std::vector<Json>> events;
    while (std::getline(lines, line)) {
        Json e = ParseJson(line);
        events[At(e, "pin").get<int>()].push_back(e);
    }
    ASSERT_EQ(events.size(), 2u);
    for (auto& [pin, list] : events) {
        ASSERT_FALSE(list.empty());
        EXPECT_EQ(At(list.front(), "event"), "segment") << pin;
        EXPECT_EQ(At(list.front(), "start"), 5000000) << pin;
        EXPECT_EQ(At(list.front(), "stop"), 10000000) << pin;
        EXPECT_EQ(At(list.front(), "rate"), 2) << pin;
        int samples = 0;
        for (const Json& e : list) {
            EXPECT_NE(At(e, "event"), "begin-flush") << pin;
            samples += At(e, "event") == "sample";
        }
        EXPECT_GT(samples, 0) << pin;
    }
    // A value may also follow its option after "=".
    EXPECT_EQ(Tool("packets --start=0.5 --stop=1 --rate=2 --json").out, r.out);
}

// A fragmented movie cut short right after its first moof: the runs' bytes are not in
// the file, so they are dropped with a line on the debug output, and the tracks left
// with no sample get no pin, saying why; nothing is read from outside the media data.
TEST(Mp4split, FragmentRunsOutsideTheMediaDataAreDropped)
{
    std::string source = ReadText(std::string(MP4SPLIT_SOURCE_DIR) + "/tests/data/conformance/frag_empty_moov.mp4");
    size_t moof = source.find("moof");
    ASSERT_NE(moof, std::string::npos);
    moof -= 4;
    size_t size = (size_t(uint8_t(source[moof])) << 24) | (size_t(uint8_t(source[moof + 1])) << 16) |
                  (size_t(uint8_t(source[moof + 2])) << 8) | size_t(uint8_t(source[moof + 3]));
    std::string cut = Temp("cut.mp4");
    std::ofstream(cut, std::ios::binary) << source.substr(0, moof + size);

    Result info = Tool("info " + cut, "MP4SPLIT_DEBUG=1 MP4SPLIT_REGISTRY='" + Temp("no_registry.txt") + "'");
    ASSERT_EQ(info.status, 0) << info.err;
    size_t reasons = 0;
    for (size_t at = 0; (at = info.out.find("no pin: no playable sample", at)) != std::string::npos; at++)
        reasons++;
    EXPECT_EQ(reasons, 2u) << info.out;
    EXPECT_NE(info.err.find("in no mdat, dropped"), std::string::npos) << info.err;
    EXPECT_NE(info.err.find("no pin: no playable sample"), std::string::npos) << info.err;

    Result demux = Tool("demux " + cut + " -o " + Temp("out"));
    EXPECT_EQ(demux.status, 2) << demux.err;
    std::remove(cut.c_str());
}

// AAC channel configuration 7 is 7.1: eight channels in the table and the JSON, and
// the ADTS stream says configuration 7 again.
TEST(Mp4split, AacSevenPointOneIsEightChannels)
{
    const std::string file = kData + "aac_71.mp4";
    Result r = Tool("info " + file);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("44100 Hz 8 ch"), std::string::npos) << r.out;
    Json j = ParseJson(Tool("info --json " + file).out);
    ASSERT_TRUE(j["tracks"].is_array());
    EXPECT_EQ(At(j["tracks"][0], "channels"), 8);
    const std::string dir = Temp("aac71_out");
    std::system(("rm -rf '" + dir + "'").c_str());
    Result d = Tool("demux " + file + " -o " + dir);
    ASSERT_EQ(d.status, 0) << d.err;
    const std::string adts = Bytes(dir + "/track0.aac", 4);
    ASSERT_EQ(adts.size(), 4u);
    EXPECT_EQ(((adts[2] & 1) << 2) | ((adts[3] >> 6) & 3), 7);
    std::system(("rm -rf '" + dir + "'").c_str());
}

namespace {

std::vector<std::string> FolderNames(const std::string& dir)
{
    std::vector<std::string> names;
    std::string list = Temp("names.txt");
    std::system(("ls -A '" + dir + "' > '" + list + "'").c_str());
    std::istringstream in(ReadText(list));
    for (std::string name; std::getline(in, name);)
        names.push_back(name);
    std::remove(list.c_str());
    return names;
}

} // namespace

namespace {

boxes::Bytes ReadBytes(const std::string& path)
{
    std::string text = ReadText(path);
    return boxes::Bytes(text.begin(), text.end());
}

void WriteBytes(const std::string& path, const boxes::Bytes& bytes)
{
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

// The file with 0-based chunk `chunk` of track `track` at `offset`.
boxes::Bytes WithChunkAt(const boxes::Bytes& file, int track, size_t chunk, uint32_t offset)
{
    return boxes::editBox(file, "moov/trak[" + std::to_string(track) + "]/mdia/minf/stbl/stco", [&](const boxes::Bytes& b) {
        boxes::Bytes out = b;
        boxes::Bytes v = boxes::be32(offset);
        std::copy(v.begin(), v.end(), out.begin() + 16 + 4 * chunk);
        return out;
    });
}

} // namespace

// What stands in the output folder is the user's: demux touches none of it without
// --force (an earlier run's output of a track it does not write included), never
// writes through a link standing where an output goes, and leaves no temporary file.
TEST(Mp4split, DemuxNeverOverwritesWithoutForce)
{
    const std::string dir = Temp("keep");
    const std::string elsewhere = Temp("link_target");
    struct Case {
        std::string name;
        bool link;           // a link to `elsewhere` instead of a file holding "mine"
        std::string options; // beside -o dir
    } cases[] = {
        {"track0.h264", false, ""},
        {"track1.aac", true, ""},
        {"track0.h264", false, "--track 1"},
        {"track0.h264.partial", false, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name + " " + c.options);
        std::system(("rm -rf '" + dir + "' '" + elsewhere + "' && mkdir -p '" + dir + "'").c_str());
        const std::string path = dir + "/" + c.name;
        if (c.link)
            ASSERT_EQ(::symlink(elsewhere.c_str(), path.c_str()), 0);
        else
            std::ofstream(path) << "mine";

        Result r = Tool("demux -o " + dir + " " + c.options);
        EXPECT_EQ(r.status, 2);
        EXPECT_NE(r.err.find("mp4split: not overwriting what is there: " + path + " (--force replaces them)"),
                  std::string::npos) << r.err;
        EXPECT_EQ(FolderNames(dir), std::vector<std::string>{c.name}) << "written beside it";
        if (!c.link) {
            EXPECT_EQ(ReadText(path), "mine");
        }

        r = Tool("demux -o " + dir + " --force " + c.options);
        ASSERT_EQ(r.status, 0) << r.err;
        const bool written = c.name.find(".partial") == std::string::npos && c.options.empty();
        EXPECT_NE(r.out.find(written ? path + ": " : "removed " + path + " (an earlier output)"), std::string::npos)
            << r.out;
        if (written) {
            EXPECT_NE(r.out.find(" bytes (replaced the earlier file)\n"), std::string::npos) << r.out;
            struct stat st {};
            ASSERT_EQ(::lstat(path.c_str(), &st), 0);
            EXPECT_TRUE(S_ISREG(st.st_mode));
            EXPECT_GT(st.st_size, 4);
        }
        // Only this run's outputs are left, under their own names.
        for (const std::string& name : FolderNames(dir))
            EXPECT_TRUE(name == "track0.h264" || name == "track1.aac") << name;
        EXPECT_NE(std::system(("test -e '" + elsewhere + "'").c_str()), 0) << "written through the link";
    }
    std::system(("rm -rf '" + dir + "'").c_str());
}

// An output that cannot be completed (here a file-size limit stands for a full disk)
// is named with the system's reason; what was written of it is kept under a name that
// says it is incomplete, never under the name of a complete output.
TEST(Mp4split, DemuxWriteErrorsNameThePathAndTheReason)
{
    const std::string dir = Temp("limited");
    std::system(("rm -rf '" + dir + "'").c_str());
    Result r = toolrun::Run(toolrun::NoRegistry(), "sh",
                            "-c \"trap '' XFSZ; ulimit -f 40; exec '" + kTool + "' demux -o '" + dir + "'\"");
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("mp4split: cannot write " + dir + "/track0.h264: "), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("File too large"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("what was written is kept in " + dir + "/track0.h264.partial"), std::string::npos) << r.err;
    struct stat st {};
    EXPECT_NE(::stat((dir + "/track0.h264").c_str(), &st), 0);
    ASSERT_EQ(::stat((dir + "/track0.h264.partial").c_str(), &st), 0);
    EXPECT_GT(st.st_size, 0);
    EXPECT_LT(st.st_size, 69640); // the whole of it
    // The track that fitted is complete.
    EXPECT_NE(r.out.find(dir + "/track1.aac: 16137 bytes"), std::string::npos) << r.out;
    std::system(("rm -rf '" + dir + "'").c_str());
}

// A damaged table costs the samples it cannot place and no more; each loss is one
// warning line, and the command still succeeds.
TEST(Mp4split, DamagedTablesWarnOnceAndPlayTheRest)
{
    const boxes::Bytes file = ReadBytes(kData + "h264_aac.mp4");
    struct Case
    {
        const char* name;
        boxes::Bytes bytes;
        const char* warning;
    };
    const Case cases[] = {
        {"first_video_chunk_past_end", WithChunkAt(file, 0, 0, 0xFFFFFF00u),
         "mp4split: warning: track 0, stco: sample 1 (chunk 1, from byte 4294967040) lies past the end of the file (7097 "
         "bytes): 1 sample dropped\n"},
        {"video_chunk_in_moov", WithChunkAt(file, 0, 1, 5600),
         "mp4split: warning: track 0, stco: sample 2 (chunk 2, from byte 5600) lies inside the moov box: 1 sample "
         "dropped\n"},
    };
    for (const Case& c : cases) {
        const std::string path = Temp(std::string(c.name) + ".mp4");
        WriteBytes(path, c.bytes);
        Result r = Tool("packets " + path);
        EXPECT_EQ(r.status, 0) << c.name << ": " << r.err;
        EXPECT_EQ(r.err, c.warning) << c.name;
        // The other four video samples and every audio sample go out.
        size_t video = 0, audio = 0;
        std::istringstream lines(r.out);
        for (std::string line; std::getline(lines, line);) {
            if (line.rfind("sample ", 0) != 0)
                continue;
            (line.find(" pin=0 ") != std::string::npos ? video : audio)++;
        }
        EXPECT_EQ(video, 4u) << c.name;
        EXPECT_EQ(audio, 23u) << c.name;
        Result info = Tool("info " + path);
        EXPECT_EQ(info.status, 0) << c.name;
        EXPECT_EQ(info.err, c.warning) << c.name;
        std::remove(path.c_str());
    }
}

// Files that are no movie are named for what their first bytes show, by every
// command; the raw PCM form plays, and boxes says it has none.
TEST(Mp4split, FilesThatAreNoMovieSayWhatTheyLookLike)
{
    std::string noise;
    for (int i = 0; i < 3000; i++)
        noise.push_back(char((i * 7919 + 13) % 251));
    struct Case {
        std::string name, bytes, look; // look: what the refusal says the file looks like
    } cases[] = {
        {"a.mkv", std::string("\x1A\x45\xDF\xA3\x9F\x42\x86\x81\x01\x42\x82\x88matroska", 20), "a Matroska file"},
        {"a.webm", std::string("\x1A\x45\xDF\xA3\x9F\x42\x86\x81\x01\x42\x82\x84webm", 16), "a WebM file"},
        {"a.mp3", std::string("ID3\x04\0\0\0\0\0\0", 10) + std::string(400, '\x55'), "an MP3 file with an ID3 tag"},
        {"b.mp3", std::string("\xFF\xFB\x90\x64", 4) + std::string(400, '\0'), "an MP3 file"},
        {"a.png", std::string("\x89PNG\r\n\x1A\n\0\0\0\x0DIHDR", 16), "a PNG image"},
        {"noise", noise, "it does not start with a box"},
        {"zeros", "", "it starts with zero bytes"}, // 8 GB, sparse
    };
    const std::string dir = Temp("no_movie_out");
    for (const auto& c : cases) {
        const std::string path = Temp(c.name);
        std::ofstream(path, std::ios::binary) << c.bytes;
        if (c.bytes.empty()) {
            ASSERT_EQ(::truncate(path.c_str(), int64_t(8) << 30), 0);
        }
        const std::string reason = ": not an MP4/QuickTime file (" +
                                   (c.look.compare(0, 3, "it ") == 0 ? c.look : "it looks like " + c.look) + ")\n";
        for (const std::string& command : std::vector<std::string>{"info", "demux -o " + dir, "packets", "play", "page"}) {
            Result r = Tool(command + " " + path);
            EXPECT_EQ(r.status, 2) << command << " " << c.name;
            EXPECT_EQ(r.err, "mp4split: cannot open " + path + reason) << command;
        }
        Result r = Tool("boxes " + path);
        EXPECT_EQ(r.status, 2) << c.name;
        EXPECT_EQ(r.out, "reading stopped" + reason);
        EXPECT_EQ(r.err, "mp4split: cannot read the boxes of " + path + reason);
        r = Tool("boxes --json " + path);
        EXPECT_EQ(r.status, 2) << c.name;
        EXPECT_EQ(At(ParseJson(r.out), "boxes"), Json::array());
        EXPECT_EQ(At(ParseJson(r.out), "error").get<std::string>() + "\n", reason.substr(2));
        std::remove(path.c_str());
    }
    struct stat st {};
    EXPECT_NE(::stat(dir.c_str(), &st), 0) << "demux made its folder for a file it cannot open";

    const std::string muta = Temp("tone.muta");
    std::ofstream(muta, std::ios::binary) << "MUTA" << std::string(1000, '\x10');
    Result r = Tool("boxes " + muta);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "no boxes: " + muta + " is the raw PCM form (it starts with MUTA), which has none\n");
    EXPECT_EQ(At(ParseJson(Tool("boxes --json " + muta).out), "boxes"), Json::array());
    std::remove(muta.c_str());
}

// What a command prints that does not reach standard output is an error naming it,
// with the system's reason.
TEST(Mp4split, StandardOutputThatCannotBeWrittenIsAnError)
{
    for (const char* args : {"info", "info --json", "boxes", "boxes --json", "packets", "packets --json", "play", "page",
                             "--help"}) {
        Result r = toolrun::Run(toolrun::NoRegistry(), "sh", std::string("-c \"exec '") + kTool + "' " + args +
                                                                  " > /dev/full\"");
        EXPECT_EQ(r.status, 2) << args;
        EXPECT_EQ(r.err, "mp4split: cannot write to standard output: No space left on device\n") << args;
    }
}

// Every segment in the log has its start at or before its stop, also when the start
// lies past the end (the log then holds the pins' ends only).
TEST(Mp4split, PacketSegmentsNeverRunBackwards)
{
    for (const char* args : {"", "--start 1 --stop 1.5", "--start 5", "--stop 0", "--start 2.0232199"}) {
        Result r = Tool(std::string("packets --json ") + args);
        ASSERT_EQ(r.status, 0) << args << ": " << r.err;
        std::istringstream lines(r.out);
        int segments = 0, ends = 0;
        for (std::string line; std::getline(lines, line);) {
            Json e = ParseJson(line);
            ends += At(e, "event") == "end-of-stream";
            if (At(e, "event") == "segment") {
                segments++;
                EXPECT_LE(At(e, "start").get<int64_t>(), At(e, "stop").get<int64_t>()) << args << ": " << line;
            }
        }
        EXPECT_EQ(ends, 2) << args;
        if (std::string(args) != "--start 5") {
            EXPECT_GT(segments, 0) << args;
        }
    }
}

// Every key of info --json is there for every movie and track, null where the file
// gives nothing (the raw PCM form has no ftyp, a text track no rates).
TEST(Mp4split, InfoJsonKeysAreAlwaysThere)
{
    const std::string muta = Temp("keys.muta");
    std::ofstream(muta, std::ios::binary) << "MUTA" << std::string(5000, '\x20');
    struct Case {
        std::string file;
        bool brands; // the file has an ftyp
    } cases[] = {{kSample, true}, {muta, false}, {kData + "h264_text_aac.mp4", true}};
    for (const auto& c : cases) {
        Result r = Tool("info --json " + c.file);
        ASSERT_EQ(r.status, 0) << c.file << ": " << r.err;
        Json j = ParseJson(r.out);
        for (const char* key : {"file", "duration", "tracks", "major_brand", "minor_version", "compatible_brands",
                                "creation_time"})
            EXPECT_TRUE(j.contains(key)) << c.file << ": " << key;
        for (const char* key : {"major_brand", "minor_version", "compatible_brands"})
            EXPECT_EQ(At(j, key).is_null(), !c.brands) << c.file << ": " << key;
        for (const Json& t : At(j, "tracks")) {
            std::vector<const char*> keys = {"index", "handler", "stream_type", "object_type", "codec", "pin",
                                             "subtypes", "samples", "key_frames", "duration", "language",
                                             "frame_rate", "bit_rate", "profile", "level"};
            if (At(t, "stream_type") == 4)
                keys.insert(keys.end(), {"width", "height"});
            if (At(t, "stream_type") == 5)
                keys.insert(keys.end(), {"sample_rate", "channels"});
            for (const char* key : keys)
                EXPECT_TRUE(t.contains(key)) << c.file << " track " << At(t, "index") << ": " << key;
        }
    }
    std::remove(muta.c_str());
}

// What goes wrong with the registration is said with the module and the registry
// file it concerns: a registered module that is gone, a registry that cannot be
// written, one that cannot be read (the module beside the program is used then).
TEST(Mp4split, RegistrationProblemsNameTheModuleAndTheRegistry)
{
    const std::string registry = Temp("registry.txt");
    const std::string env = "MP4SPLIT_REGISTRY='" + registry + "'";
    const std::string copy = Temp("copy.so");
    std::remove(registry.c_str());
    ASSERT_EQ(std::system(("cp '" + std::string(MP4SPLIT_BINARY_DIR) + "/mpeg4split.so' '" + copy + "'").c_str()), 0);

    ASSERT_EQ(Tool("register " + copy, env).status, 0);
    Result r = Tool("unregister", env);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "unregistered " + copy + " in " + registry + "\n");

    ASSERT_EQ(Tool("register " + copy, env).status, 0);
    std::remove(copy.c_str());
    r = Tool("info", env);
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("module not found: " + copy + " (registered in " + registry + "; mp4split unregister clears it)\n"),
              std::string::npos) << r.err;
    r = Tool("unregister", env);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "unregistered " + copy + " (no longer there) in " + registry + "\n");
    EXPECT_EQ(Tool("info", env).status, 0);
    std::remove(registry.c_str());

    struct Case {
        std::string registry, message;
    } unwritable[] = {
        {"/proc/mp4split_none/registry.txt", "cannot write the registry file /proc/mp4split_none/registry.txt: /proc/mp4split_none: "},
        {"/sys/mp4split_registry.txt", "cannot write the registry file /sys/mp4split_registry.txt: /sys: "},
    };
    for (const auto& c : unwritable) {
        r = Tool("register", "MP4SPLIT_REGISTRY='" + c.registry + "'");
        EXPECT_EQ(r.status, 2) << c.registry;
        EXPECT_EQ(r.err.rfind("mp4split: " + c.message, 0), 0u) << r.err;
        EXPECT_GT(r.err.size(), c.message.size() + 14) << "no reason: " << r.err;
    }

    // A folder where the registry file should be cannot be read as one.
    const std::string folder = Temp("registry_folder");
    ::mkdir(folder.c_str(), 0755);
    const std::string unreadable = "MP4SPLIT_REGISTRY='" + folder + "'";
    r = Tool("info", unreadable);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "mp4split: warning: cannot read the registry file " + folder +
                         " (Is a directory): using the module beside the program, " + MP4SPLIT_BINARY_DIR +
                         "/mpeg4split.so\n");
    r = Tool("register", unreadable);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, "mp4split: cannot read the registry file " + folder + ": Is a directory\n");
    ::rmdir(folder.c_str());
}

// Each command's --help is its own: its synopsis, the options it takes and none it
// does not, its exit statuses and environment; help CMD says the same.
TEST(Mp4split, EachCommandHelpsWithItsOwnOptions)
{
    const std::vector<std::string> all = {"--json", "-o DIR", "--start S", "--stop S", "--rate R", "--raw",
                                          "--force", "--track N", "--edit-lists", "--open-mode N"};
    struct Case {
        std::string command;
        std::vector<std::string> options;
        bool registry;
    } cases[] = {
        {"info", {"--json", "--open-mode N"}, true},
        {"boxes", {"--json"}, false},
        {"demux", {"-o DIR", "--start S", "--stop S", "--raw", "--force", "--track N", "--edit-lists", "--open-mode N"}, true},
        {"packets", {"--start S", "--stop S", "--rate R", "--json", "--track N", "--edit-lists", "--open-mode N"}, true},
        {"play", {"--track N", "--edit-lists", "--open-mode N"}, true},
        {"page", {"--open-mode N"}, true},
        {"register", {}, true},
        {"unregister", {}, true},
    };
    for (const auto& c : cases) {
        Result r = Tool(c.command + " --help");
        EXPECT_EQ(r.status, 0) << c.command;
        EXPECT_EQ(r.out.rfind("usage: mp4split " + c.command + " [", 0), 0u) << r.out;
        for (const std::string& option : all) {
            const bool takes = std::find(c.options.begin(), c.options.end(), option) != c.options.end();
            EXPECT_EQ(r.out.find("\n  " + option + " ") != std::string::npos, takes) << c.command << ": " << option;
        }
        for (const char* part : {"\nexit status:\n", "\n  2  ", "\nenvironment:\n"})
            EXPECT_NE(r.out.find(part), std::string::npos) << c.command << ": " << part;
        EXPECT_EQ(r.out.find("MP4SPLIT_REGISTRY") != std::string::npos, c.registry) << c.command;
        EXPECT_EQ(Tool("help " + c.command).out, r.out) << c.command;
        // mp4split --help names every option of every command.
        const std::string overview = Tool("--help").out;
        std::istringstream lines(r.out);
        for (std::string line; std::getline(lines, line);)
            if (line.rfind("  -", 0) == 0) {
                const std::string option = line.substr(2, line.find(' ', 2) - 2);
                EXPECT_NE(overview.find(option), std::string::npos) << c.command << ": " << option;
            }
    }
    Result version = Tool("--version");
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.out.rfind("mp4split ", 0), 0u) << version.out;
    EXPECT_NE(version.out.find_first_of("0123456789"), std::string::npos) << version.out;
    EXPECT_EQ(Tool("help frobnicate").status, 1);
}

// "-" names no file here: standard input is refused in words, by every command.
TEST(Mp4split, StandardInputIsRefused)
{
    for (const char* command : {"info", "boxes", "demux", "packets", "play", "page"}) {
        Result r = Tool(std::string(command) + " -");
        EXPECT_EQ(r.status, 2) << command;
        EXPECT_EQ(r.err, "mp4split: cannot open -: reading from standard input is not supported\n") << command;
        EXPECT_EQ(r.out, "") << command;
    }
}

// Boxes with 64-bit sizes in front of and around the movie: the program plays what it
// plays for the compact file, and `boxes` shows the 16-byte headers.
TEST(Mp4split, SixtyFourBitBoxSizesPlayAsCompactOnes)
{
    const boxes::Bytes file = ReadBytes(kData + "h264_aac.mp4");
    const size_t moov = boxes::findBox(file, "moov");
    const boxes::Bytes compactMoov(file.begin() + long(moov), file.end());
    boxes::Bytes large(file.begin(), file.begin() + long(moov));
    boxes::append(large, boxes::largeBox("free", boxes::zeros(4)));
    boxes::append(large, boxes::largeBox("moov", boxes::Bytes(compactMoov.begin() + 8, compactMoov.end())));
    const std::string path = Temp("large.mp4");
    WriteBytes(path, large);
    Result a = Tool("packets " + kData + "h264_aac.mp4"), b = Tool("packets " + path);
    ASSERT_EQ(b.status, 0) << b.err;
    EXPECT_EQ(b.err, "");
    EXPECT_EQ(b.out, a.out);
    Result tree = Tool("boxes " + path);
    EXPECT_EQ(tree.status, 0) << tree.err;
    const std::string moovLine = "moov offset=" + std::to_string(moov + 20) +
                                 " size=" + std::to_string(compactMoov.size() + 8) + " header=16";
    EXPECT_NE(tree.out.find("free offset=" + std::to_string(moov) + " size=20 header=16"), std::string::npos) << tree.out;
    EXPECT_NE(tree.out.find(moovLine), std::string::npos) << tree.out;
    EXPECT_NE(tree.out.find("\n  trak offset=" + std::to_string(moov + 20 + 16 + 108)), std::string::npos) << tree.out;
    std::remove(path.c_str());
}

// A read that fails while the movie opens is named as the read error by every
// command, wherever in the box tree it strikes, once.
TEST(Mp4split, ReadErrorsDuringTheOpenAreNamedAsSuch)
{
    const std::string movie = kData + "h264_aac.mp4";
    for (const char* from : {"30", "5600", "6300"}) {
        const std::string env = toolrun::NoRegistry() + " LD_PRELOAD='" + MP4SPLIT_READ_FAULT_SHIM +
                                "' MP4SPLIT_TEST_EIO_FROM=" + from +
                                " ASAN_OPTIONS=\"${ASAN_OPTIONS:+$ASAN_OPTIONS:}verify_asan_link_order=0\"";
        for (const char* command : {"info", "boxes", "packets", "page"}) {
            Result r = toolrun::Run(env, kTool, std::string(command) + " " + movie);
            EXPECT_EQ(r.status, 2) << command << " " << from << ": " << r.err;
            EXPECT_EQ(Lines(r.err), 1) << command << " " << from << ": " << r.err;
            EXPECT_NE(r.err.find(": read error at byte "), std::string::npos) << command << " " << from << ": " << r.err;
            EXPECT_NE(r.err.find("Input/output error\n"), std::string::npos) << command << " " << from << ": " << r.err;
        }
    }
}

// A sample larger than the largest delivery buffer (64 MiB) is not delivered, and the
// program says which and how large, as it does for every loss. The movie's last
// sample is grown to 70 MiB over a sparse file: nothing of it is written.
TEST(Mp4split, ASampleLargerThanEveryBufferIsNamed)
{
    using namespace boxes;
    TrackSpec v;
    v.handler = "vide";
    v.sampleDuration = 40;
    v.width = 64;
    v.height = 48;
    v.sampleEntry = visualEntry("avc1", 64, 48, {avcC({avcSps(4, 3)}, {avcPps()})});
    for (int i = 0; i < 10; i++)
        v.samples.push_back(lengthPrefixed({i == 0 ? avcSlice(5, 2) : avcSlice(1, 0)}));
    v.syncSamples = std::vector<uint32_t>{1};
    MovieSpec m;
    m.tracks = {v};
    m.moovFirst = true;
    boxes::Bytes file = buildMovie(m);
    const uint32_t kHuge = 70u << 20;
    auto put32 = [&file](size_t at, uint32_t value) {
        for (int i = 0; i < 4; i++)
            file[at + i] = uint8_t(value >> (24 - 8 * i));
    };
    const size_t stsz = findBox(file, "moov/trak/mdia/minf/stbl/stsz");
    const size_t last = stsz + 20 + 4 * 9;
    const uint32_t old = uint32_t(file[last] << 24 | file[last + 1] << 16 | file[last + 2] << 8 | file[last + 3]);
    put32(last, kHuge);
    const size_t mdat = findBox(file, "mdat");
    ASSERT_EQ(mdat + (file[mdat] << 24 | file[mdat + 1] << 16 | file[mdat + 2] << 8 | file[mdat + 3]), file.size());
    put32(mdat, uint32_t(file.size() - mdat + kHuge - old));
    const std::string path = Temp("huge_sample.mp4");
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(file.data()), std::streamsize(file.size()));
    ASSERT_EQ(truncate(path.c_str(), off_t(file.size() + kHuge - old)), 0);

    const std::string warning = "mp4split: warning: track 0, stsz: sample 10 of 73400320 bytes is larger than the "
                                "67108864-byte delivery buffer: not delivered\n";
    Result info = Tool("info " + path);
    ASSERT_EQ(info.status, 0) << info.err;
    EXPECT_NE(info.err.find(warning), std::string::npos) << info.err;
    Result play = Tool("play " + path);
    ASSERT_EQ(play.status, 0) << play.err;
    EXPECT_NE(play.err.find(warning), std::string::npos) << play.err;
    EXPECT_NE(play.out.find("9 samples"), std::string::npos) << play.out;
    std::remove(path.c_str());
}

// A video sample whose NAL unit lengths do not walk to its end (a zero length, one
// past the sample: a damaged file) cannot be rewritten with start codes and is not
// delivered; each such sample is named on standard error, the others play.
TEST(Mp4split, VideoSamplesThatCannotBeRewrittenAreNamed)
{
    boxes::TrackSpec t;
    t.sampleEntry = boxes::visualEntry("avc1", 176, 144, {boxes::avcC({boxes::avcSps(11, 9)}, {boxes::avcPps()})});
    for (int i = 0; i < 6; i++)
        t.samples.push_back(boxes::lengthPrefixed({boxes::avcSlice(i == 0 ? 5 : 1, i == 0 ? 2 : 0)}));
    t.samples[2] = boxes::Bytes(40, 0);                                    // lengths of 0
    t.samples[4] = boxes::cat({boxes::be32(1000), boxes::Bytes(20, 0x41)}); // a length past its end
    boxes::MovieSpec m;
    m.tracks = {t};
    const std::string path = Temp("unwalkable_nal.mp4");
    WriteBytes(path, boxes::buildMovie(m));
    for (const char* command : {"play", "packets"}) {
        SCOPED_TRACE(command);
        Result r = Tool(std::string(command) + " " + path);
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, "mp4split: warning: track 0, mdat: sample 3 of 40 bytes: its NAL units cannot be rewritten with "
                         "start codes (a length past its end, or 0): not delivered\n"
                         "mp4split: warning: track 0, mdat: sample 5 of 24 bytes: its NAL units cannot be rewritten with "
                         "start codes (a length past its end, or 0): not delivered\n");
        if (std::string(command) == "play") {
            EXPECT_NE(r.out.find("4 samples"), std::string::npos) << r.out;
        }
    }
    std::remove(path.c_str());
}

// PCM goes out in units of a chunk's frames; a chunk whose last frames lie past the
// end of the file gives the frames that are there, drops the rest, and the chunks
// after it play.
TEST(Mp4split, PcmUnitsStopWhereDroppedFramesBegin)
{
    boxes::TrackSpec t;
    t.handler = "soun";
    t.timeScale = 44100;
    t.sampleEntry = boxes::audioEntry("sowt");
    for (int i = 0; i < 12; i++)
        t.samples.push_back(boxes::Bytes(4, uint8_t(i)));
    t.samplesPerChunk = 4;
    boxes::MovieSpec m;
    m.tracks = {t};
    m.moovFirst = true; // the media data ends the file
    boxes::Bytes file = boxes::buildMovie(m);
    const size_t mdat = boxes::findBox(file, "mdat");
    // Chunk 2 moved to the last 8 bytes of the file: its frames 3 and 4 lie past the end.
    file = WithChunkAt(file, 0, 1, uint32_t(file.size() - 8));
    ASSERT_EQ(boxes::findBox(file, "mdat"), mdat);
    const std::string path = Temp("pcm.mov");
    WriteBytes(path, file);
    Result r = Tool("packets " + path);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "mp4split: warning: track 0, stco: samples 7 to 8 (chunk 2, from byte " + std::to_string(file.size()) +
                         ") lie past the end of the file (" + std::to_string(file.size()) + " bytes): 2 samples dropped\n");
    std::vector<std::string> sizes;
    std::istringstream lines(r.out);
    for (std::string line; std::getline(lines, line);) {
        size_t at = line.find(" size=");
        if (line.rfind("sample ", 0) == 0 && at != std::string::npos)
            sizes.push_back(line.substr(at + 6, line.find(' ', at + 1) - at - 6));
    }
    EXPECT_EQ(sizes, (std::vector<std::string>{"16", "8", "16"})) << r.out;
    std::remove(path.c_str());
}
