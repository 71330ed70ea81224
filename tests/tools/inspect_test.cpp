// The program's inspection options on the files in tests/data: boxes (against the
// files' own bytes and ffprobe), --track, and --edit-lists (a B-frame movie, an
// -itsoffset movie, an edit list that is refused), with the default output unchanged.
#include "tests/tools/ToolRun.h"
#include "tests/support/BoxWriter.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using toolrun::kTool;
using toolrun::ReadText;
using toolrun::Result;
using toolrun::Temp;

using Json = nlohmann::json;

const std::string kData = std::string(MP4SPLIT_SOURCE_DIR) + "/tests/data/";

// Replaces whatever the path held, so one temporary path can serve several cases of a test. The
// length is passed on its own because the bytes of a movie contain zeros, which must not end the
// text.
void WriteFile(const std::string& path, const std::string& bytes)
{
    std::ofstream f(path, std::ios::binary);
    f.write(bytes.data(), (std::streamsize)bytes.size());
}

// The program (or, with program set, another one) with no registry, so that it uses
// the module built beside it.
Result Program(const std::string& args, const std::string& env = "", const std::string& program = kTool)
{
    // The extra settings follow the registry one after a space, so a caller passes only its own,
    // such as MP4SPLIT_DEBUG=1.
    return toolrun::Run(toolrun::NoRegistry() + " " + env, program, args);
}

// Lines come without their newline, and the newline at the end of the text adds no empty line:
// "a\nb\n" gives two lines and an empty text none. The tests rely on this when they count lines.
std::vector<std::string> SplitLines(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

// Reads n bytes, at most 8, with the highest first: 00 00 05 FC gives 1532. The cast to uint8_t
// keeps a byte above 0x7F from being sign-extended over the bytes already read. Reading past the
// end throws from at(), which fails the test.
uint64_t BE(const std::string& bytes, uint64_t at, int n)
{
    uint64_t v = 0;
    for (int i = 0; i < n; i++)
        v = (v << 8) | (uint8_t)bytes.at(at + i);
    return v;
}

// Every box of the JSON tree, depth first.
void Flatten(const Json& list, std::vector<const Json*>* out)
{
    // A box goes into the list before its children, which keeps file order. The pointers lead into
    // the parsed document, so it must outlive the list and stay unchanged.
    for (const Json& b : list) {
        out->push_back(&b);
        if (b.contains("children"))
            Flatten(b["children"], out);
    }
}

// Keeps the order of the list it is given, so entry i of two types that occur once per track
// belongs to the same track. Every box must have a type, because operator[] on a const Json
// requires the key to exist.
std::vector<const Json*> OfType(const std::vector<const Json*>& all, const char* type)
{
    std::vector<const Json*> found;
    for (const Json* b : all)
        if ((*b)["type"] == type)
            found.push_back(b);
    return found;
}

// The shell returns a non-zero status when the program is missing, so that case reads as false
// too.
bool HaveFfprobe() { return std::system("ffprobe -version > /dev/null 2>&1") == 0; }

// The first sample's start of every track in a packets run.
std::map<int, long long> FirstStarts(const std::string& packets)
{
    std::map<int, long long> first;
    for (const std::string& line : SplitLines(packets)) {
        int track = 0;
        long long start = 0;
        // The pin is matched but not counted (%*d), so a result of 2 means that both track and
        // start were read; lines of other events do not match. The count() check keeps the first
        // sample in output order, which need not be the one with the lowest start.
        if (std::sscanf(line.c_str(), "sample pin=%*d track=%d start=%lld", &track, &start) == 2 && !first.count(track))
            first[track] = start;
    }
    return first;
}

std::string LinesOfPin(const std::string& packets, int pin)
{
    // The space that ends the tag keeps pin=1 from matching pin=10.
    std::string out, tag = "pin=" + std::to_string(pin) + " ";
    // Lines of every event of the pin are kept, not just samples, and each gets its newline back,
    // so that the result can be compared with raw program output.
    for (const std::string& line : SplitLines(packets))
        if (line.find(tag) != std::string::npos)
            out += line + "\n";
    return out;
}

// The exact value is about 232199.55, cut to a whole number. It serves as a tolerance and, in the
// rate 0 test, as an exact stamp, so rounding it up would break that check.
const long long kAacFrame = 232199; // 1024 samples at 44100 Hz, in 100 ns

} // namespace

TEST(Boxes, EveryBoxLiesWhereTheFileSaysAndKeyFieldsMatchFfprobe)
{
    // Asked once because each call starts a process. Without ffprobe the checks against the file's
    // own bytes still run.
    const bool ffprobe = HaveFfprobe();
    for (const char* name : {"h264_aac.mp4", "h264_aac_frag.mp4", "hevc_176x144.mp4", "mp3_128k_44100.mp4",
                             "pcm_twos.mov", "h263.3gp", "h264_bframes_aac.mp4"}) {
        SCOPED_TRACE(name);
        const std::string path = kData + name;
        const std::string bytes = ReadText(path);
        Result r = Program("boxes --json " + path);
        ASSERT_EQ(r.status, 0) << r.err;
        Json doc = Json::parse(r.out);
        EXPECT_EQ(doc["size"], bytes.size());
        EXPECT_FALSE(doc.contains("error"));
        std::vector<const Json*> all;
        Flatten(doc["boxes"], &all);
        // With an empty list the loop below would check nothing and the test would pass.
        ASSERT_FALSE(all.empty());
        for (const Json* b : all) {
            const uint64_t offset = (*b)["offset"], size = (*b)["size"];
            const std::string type = (*b)["type"];
            // Size and type take 8 bytes, so this must hold before they are read below.
            ASSERT_LE(offset + 8, bytes.size());
            // Here the 32-bit size field holds the marker 1 and the real size stands in the 64
            // bits after the type, at offset + 8.
            if (type == "md64") {
                EXPECT_EQ(BE(bytes, offset, 4), 1u);
                EXPECT_EQ(BE(bytes, offset + 8, 8), size);
            } else {
                EXPECT_EQ(BE(bytes, offset, 4), size) << type << " at " << offset;
                EXPECT_EQ(bytes.substr(offset, 4 + 4).substr(4), type);
            }
            EXPECT_LE(offset + size, bytes.size()) << type;
            if (!b->contains("children"))
                continue;
            // Children must lie wholly inside their parent. The lower bound is only the 8-byte
            // header, since some boxes, stsd for one, have fields of their own before the first
            // child.
            for (const Json& c : (*b)["children"]) {
                EXPECT_GE(c["offset"].get<uint64_t>(), offset + 8);
                EXPECT_LE(c["offset"].get<uint64_t>() + c["size"].get<uint64_t>(), offset + size);
            }
        }
        // The text form has one line per box (and one per edit list entry).
        Result text = Program("boxes " + path);
        ASSERT_EQ(text.status, 0);
        size_t edits = 0;
        // An elst with two entries takes three lines of the text form: its own and one for each
        // entry.
        for (const Json* b : OfType(all, "elst"))
            edits += (*b)["entries"].size();
        EXPECT_EQ(SplitLines(text.out).size(), all.size() + edits);

        if (!ffprobe)
            continue;
        Result probe = Program("-v error -show_entries stream=index,id,time_base,nb_frames,level,channels:format_tags=major_brand "
                           "-of json " + path, "", "ffprobe");
        ASSERT_EQ(probe.status, 0) << probe.err;
        Json p = Json::parse(probe.out);
        auto ftyp = OfType(all, "ftyp");
        // A file may lack an ftyp box, and ffprobe may then report no tags, so both are looked for
        // before the brands are compared.
        if (!ftyp.empty() && p["format"].contains("tags")) {
            EXPECT_EQ((*ftyp[0])["major_brand"], p["format"]["tags"]["major_brand"]);
        }
        auto tkhd = OfType(all, "tkhd"), mdhd = OfType(all, "mdhd");
        auto sizes = OfType(all, "stsz"), avcC = OfType(all, "avcC"), hvcC = OfType(all, "hvcC");
        // In a fragmented file the moof boxes describe samples that stsz does not count, so its
        // sample_count is not compared with nb_frames.
        const bool fragmented = !OfType(all, "moof").empty();
        // Must stop the test on a mismatch, because the loop uses one index for the boxes and the
        // streams.
        ASSERT_EQ(tkhd.size(), p["streams"].size());
        for (size_t i = 0; i < tkhd.size(); i++) {
            const Json& s = p["streams"][i];
            char id[16];
            // ffprobe gives the id as hexadecimal text, so track 1 has to become "0x1" before the
            // two can be compared.
            std::snprintf(id, sizeof id, "0x%x", (*tkhd[i])["track_id"].get<unsigned>());
            EXPECT_EQ(s["id"], id);
            EXPECT_EQ(s["time_base"], "1/" + std::to_string((*mdhd[i])["time_scale"].get<unsigned>()));
            if (!fragmented && i < sizes.size() && s.contains("nb_frames")) {
                EXPECT_EQ(std::to_string((*sizes[i])["sample_count"].get<unsigned>()), s["nb_frames"]);
            }
        }
        // The first configuration box is compared with stream 0, so a file added to the list above
        // needs its video track first.
        for (const auto& config : {avcC, hvcC}) {
            if (!config.empty() && p["streams"][0].contains("level")) {
                EXPECT_EQ((*config[0])["level"], p["streams"][0]["level"]);
            }
        }
    }
}

TEST(Boxes, ABrokenTreeIsShownUpToWhereReadingStoppedThenTheReason)
{
    using namespace boxes;
    // 100 boxes nested inside each other: the parser stops at its depth bound.
    Bytes nested = box("free");
    for (int i = 0; i < 100; i++)
        nested = box(i == 99 ? "moov" : "trak", nested);
    Bytes file = cat({ftyp(), nested});
    const std::string path = Temp("nested.mp4");
    WriteFile(path, std::string(file.begin(), file.end()));
    // The README shows this file's dump.
    EXPECT_EQ(ReadText(kData + "nested_boxes.mp4"), std::string(file.begin(), file.end()));

    Result r = Program("boxes " + path);
    EXPECT_EQ(r.status, 2);
    std::vector<std::string> lines = SplitLines(r.out);
    ASSERT_FALSE(lines.empty());
    EXPECT_LE(lines.size(), 70u);
    EXPECT_EQ(lines[0].rfind("ftyp offset=0 ", 0), 0u) << lines[0];
    EXPECT_EQ(lines.back().rfind("reading stopped: boxes nested more than 64 deep after the trak box", 0), 0u)
        << lines.back();
    EXPECT_EQ(SplitLines(r.err).size(), 1u) << r.err;
    EXPECT_NE(r.err.find(path), std::string::npos) << r.err;

    Result j = Program("boxes --json " + path);
    EXPECT_EQ(j.status, 2);
    Json doc = Json::parse(SplitLines(j.out).at(0));
    EXPECT_NE(doc["error"].get<std::string>().find("nested more than 64 deep"), std::string::npos);

    // A movie cut inside its moov: every box is shown, those that lose bytes say so.
    std::string cut = ReadText(kData + "h264_aac.mp4").substr(0, 6000);
    WriteFile(path, cut);
    Result t = Program("boxes " + path);
    EXPECT_EQ(t.status, 0) << t.err;
    EXPECT_NE(t.out.find("moov offset=5565 size=1532 header=8 error=\"box runs past the end of the file (435 of its"),
              std::string::npos)
        << t.out;
}

TEST(TrackOption, OnlyTheChosenTracksArePlayed)
{
    const std::string movie = kData + "h264_aac.mp4";
    Result all = Program("packets " + movie);
    ASSERT_EQ(all.status, 0) << all.err;
    for (int track : {0, 1}) {
        SCOPED_TRACE(track);
        Result one = Program("packets " + movie + " --track " + std::to_string(track));
        ASSERT_EQ(one.status, 0) << one.err;
        // Exactly what that pin sent in the full run, and nothing of the other pin.
        EXPECT_EQ(one.out, LinesOfPin(all.out, track));
    }
    // Repeating the option adds tracks to the choice, and the order in which they are named does
    // not change the output.
    Result both = Program("packets " + movie + " --track 1 --track 0");
    EXPECT_EQ(both.out, all.out);

    const std::string dir = Temp("out");
    Result demux = Program("demux " + movie + " -o " + dir + " --track 1");
    ASSERT_EQ(demux.status, 0) << demux.err;
    EXPECT_NE(demux.out.find("track 0 (h264): not written, not chosen by --track"), std::string::npos) << demux.out;
    // Opening the file for reading serves as the test of whether it exists.
    EXPECT_FALSE(std::ifstream(dir + "/track0.h264").good());
    EXPECT_TRUE(std::ifstream(dir + "/track1.aac").good());
    std::system(("rm -rf '" + dir + "'").c_str());

    Result play = Program("play " + movie + " --track 0");
    ASSERT_EQ(play.status, 0) << play.err;
    EXPECT_NE(play.out.find("pin 0 \"H.264 Video Output\" (track 0): 5 samples"), std::string::npos) << play.out;
    EXPECT_EQ(play.out.find("pin 1 "), std::string::npos) << play.out;

    // Status 1 is for arguments that are wrong in themselves, such as "x", -1 or an option the
    // command does not take. Status 2 is for a well-formed number that this movie cannot satisfy.
    struct Refusal {
        std::string args;
        int status;
        const char* says;
    } refusals[] = {
        {"packets " + movie + " --track 2", 2, "has no track 2"},
        {"play " + movie + " --track x", 1, "bad track \"x\""},
        {"demux " + movie + " --track -1", 1, "bad track"},
        {"packets " + kData + "h264_text_aac.mp4 --track 1", 2, "track 1 has no output pin"},
        {"info " + movie + " --track 0", 1, "--track"},
    };
    for (const Refusal& c : refusals) {
        SCOPED_TRACE(c.args);
        Result r = Program(c.args);
        EXPECT_EQ(r.status, c.status);
        // A usage error adds the usage line; a file that cannot be played has one line.
        ASSERT_FALSE(SplitLines(r.err).empty());
        EXPECT_NE(SplitLines(r.err)[0].find(c.says), std::string::npos) << r.err;
        EXPECT_EQ(SplitLines(r.err).size(), c.status == 1 ? 2u : 1u) << r.err;
    }
}

TEST(EditListsOption, TracksStartAsTheirFirstEditsSay)
{
    // ffmpeg's B-frame H.264 and AAC: both first edits skip the codec delay.
    const std::string bframes = kData + "h264_bframes_aac.mp4";
    Result plain = Program("packets " + bframes);
    Result edited = Program("packets " + bframes + " --edit-lists");
    ASSERT_EQ(plain.status, 0) << plain.err;
    ASSERT_EQ(edited.status, 0) << edited.err;
    auto before = FirstStarts(plain.out), after = FirstStarts(edited.out);
    // operator[] on a map makes up a 0 for a missing track, so after[0] == 0 below would hold even
    // with no video sample. This check rules that out.
    ASSERT_EQ(after.size(), 2u);
    // Without the option the picture starts two frames late (and the audio before it
    // is dropped); with it both start within one audio frame.
    EXPECT_GT(before[0] - before[1], -kAacFrame * 100);
    // 800000 units of 100 ns are 80 ms, which makes each of the two frames 40 ms.
    EXPECT_EQ(before[0], 800000);
    EXPECT_EQ(after[0], 0);
    // Sound comes in whole AAC frames, so the two starts can be expected to agree only to within
    // one of them.
    EXPECT_LE(std::llabs(after[0] - after[1]), kAacFrame);

    // The same movie with its picture delayed 0.5 s by -itsoffset: an empty edit.
    Result delayed = Program("packets " + kData + "h264_aac_itsoffset.mp4 --edit-lists");
    ASSERT_EQ(delayed.status, 0) << delayed.err;
    auto late = FirstStarts(delayed.out);
    EXPECT_EQ(late[0], 5000000);
    // If the sound starts at -232199, the sum is 5000000 + 232199 - 5000000 = 232199, which is
    // just within the limit.
    EXPECT_LE(std::llabs(late[0] - late[1] - 5000000), kAacFrame);
    // play and demux take the option too.
    EXPECT_EQ(Program("play " + bframes + " --edit-lists").status, 0);
}

TEST(EditListsOption, AnEditListNoPlayerCouldFollowIsIgnoredWithADebugLine)
{
    // The video track's first edit with a rate of 0.
    std::string bytes = ReadText(kData + "h264_aac.mp4");
    size_t elst = bytes.find("elst");
    ASSERT_NE(elst, std::string::npos);
    // Counted from the type, 4 bytes of type, 4 of version and flags, 4 of entry count, 4 of
    // duration and 4 of media time come first. The 16-bit whole part of the rate is therefore at
    // 20 and 21 in a version 0 list.
    bytes[elst + 20] = 0;
    bytes[elst + 21] = 0;
    const std::string path = Temp("rate0.mp4");
    WriteFile(path, bytes);
    Result plain = Program("packets " + path);
    // The reason goes only to the debug output, so this run has to switch it on.
    Result edited = Program("packets " + path + " --edit-lists", "MP4SPLIT_DEBUG=1");
    ASSERT_EQ(edited.status, 0) << edited.err;
    EXPECT_NE(edited.err.find("edit list of track 0 ignored: media rate 0"), std::string::npos) << edited.err;
    // The video is stamped as without the option, the sound follows its own edit.
    EXPECT_EQ(LinesOfPin(edited.out, 0), LinesOfPin(plain.out, 0));
    // The first audio sample lies one frame before the movie's zero, hence the minus sign. It
    // shows that a refused list affects its own track and not the others.
    EXPECT_EQ(FirstStarts(edited.out)[1], -kAacFrame);
}

TEST(EditListsOption, DefaultOutputIsUnchanged)
{
    // Edit-list movies without the option: every stamp as the tables give it, the
    // same whether or not the option exists; checked against the file with its edit
    // boxes renamed so that nothing could read them.
    for (const char* name : {"h264_bframes_aac.mp4", "h264_aac_itsoffset.mp4", "h264_aac.mp4"}) {
        SCOPED_TRACE(name);
        std::string bytes = ReadText(kData + name);
        // The new type is as long as the old one, so no box moves and the chunk offsets stay
        // right. Readers skip a free box, and the edit list inside it with it.
        for (size_t at = bytes.find("edts"); at != std::string::npos; at = bytes.find("edts", at + 4))
            bytes.replace(at, 4, "free");
        const std::string path = Temp("no_edits.mp4");
        WriteFile(path, bytes);
        Result with = Program(std::string("packets ") + kData + name);
        Result without = Program("packets " + path);
        // With no edit list left to follow, the option must change nothing.
        Result ignored = Program("packets " + path + " --edit-lists");
        ASSERT_EQ(with.status, 0) << with.err;
        EXPECT_EQ(with.out, without.out);
        EXPECT_EQ(ignored.out, without.out);
    }
}

TEST(InfoFacts, LanguageRatesProfilesBrandsAndCreationTimeAsFfprobeGivesThem)
{
    if (!HaveFfprobe() || std::system("ffmpeg -version > /dev/null 2>&1") != 0)
        GTEST_SKIP() << "ffmpeg is not installed";
    // A copy that names a language and a creation time.
    const std::string tagged = Temp("tagged.mp4");
    ASSERT_EQ(std::system(("ffmpeg -hide_banner -loglevel error -y -i '" + kData +
                           "h264_bframes_aac.mp4' -c copy -metadata creation_time=2024-01-02T03:04:05Z "
                           "-metadata:s:a language=fra '" + tagged + "'").c_str()),
              0);
    // frag_moov_samples has samples in moov and in fragments: rates over all of them.
    for (const std::string& path : {kData + "h264_aac.mp4", kData + "hevc_176x144.mp4", kData + "mp3_128k_44100.mp4",
                                    std::string(MP4SPLIT_SOURCE_DIR) + "/samples/sample.mp4", tagged,
                                    kData + "conformance/frag_moov_samples.mp4"}) {
        SCOPED_TRACE(path);
        Result r = Program("info --json " + path);
        ASSERT_EQ(r.status, 0) << r.err;
        Json info = Json::parse(r.out);
        Result probe = Program("-v error -show_entries stream=avg_frame_rate,bit_rate,profile,level,codec_type:"
                               "stream_tags=language:format_tags=major_brand,creation_time -of json " + path,
                               "", "ffprobe");
        ASSERT_EQ(probe.status, 0) << probe.err;
        Json p = Json::parse(probe.out);
        const Json& tags = p["format"]["tags"];
        EXPECT_EQ(info["major_brand"], tags["major_brand"]);
        if (tags.contains("creation_time")) {
            EXPECT_EQ(info["creation_time"], tags["creation_time"].get<std::string>().substr(0, 19) + "Z");
        } else {
            EXPECT_TRUE(info["creation_time"].is_null());
        }
        ASSERT_EQ(info["tracks"].size(), p["streams"].size());
        for (size_t i = 0; i < p["streams"].size(); i++) {
            const Json& s = p["streams"][i];
            const Json& t = info["tracks"][i];
            EXPECT_EQ(t["language"], s["tags"]["language"]);
            EXPECT_NEAR(t["bit_rate"].get<double>(), std::stod(s["bit_rate"].get<std::string>()),
                        std::stod(s["bit_rate"].get<std::string>()) * 0.01);
            if (s["codec_type"] == "video") {
                int num = 0, den = 1;
                std::sscanf(s["avg_frame_rate"].get<std::string>().c_str(), "%d/%d", &num, &den);
                EXPECT_NEAR(t["frame_rate"].get<double>(), double(num) / den, 0.01);
                EXPECT_EQ(t["profile"].get<std::string>().rfind(s["profile"].get<std::string>(), 0), 0u) << t["profile"];
                // ffprobe gives level_idc: ten times the H.264 level, thirty times the H.265 one.
                const double scale = t["codec"] == "hevc" ? 30.0 : 10.0;
                EXPECT_NEAR(std::stod(t["level"].get<std::string>()), s["level"].get<int>() / scale, 0.05);
            } else {
                EXPECT_TRUE(t["frame_rate"].is_null());
            }
            if (t["codec"] == "aac") {
                EXPECT_EQ(t["profile"], "AAC " + s["profile"].get<std::string>());
            }
        }
    }
    // The text form adds its lines after the table and keeps the table's own.
    Result text = Program("info " + tagged);
    ASSERT_EQ(text.status, 0) << text.err;
    EXPECT_NE(text.out.find("\nmovie: brand isom (minor 512), compatible isom iso2 avc1 mp41, created "
                            "2024-01-02T03:04:05Z\n"),
              std::string::npos)
        << text.out;
    EXPECT_NE(text.out.find("\ntrack 1: language fra, "), std::string::npos) << text.out;
    EXPECT_NE(text.out.find("profile Main, level 1.0\n"), std::string::npos) << text.out;
}
