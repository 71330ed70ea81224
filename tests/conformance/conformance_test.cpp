// What the splitter sends downstream, checked against a real decoder: every movie of
// tests/data/conformance goes through mp4split, its track files are decoded with
// ffmpeg and compared with ffmpeg's decoding of the movie itself; sample counts,
// seeks and a golden packet dump per movie complete the picture.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// ---------------------------------------------------------------------------------
// The movies and what is known about them.

// Text: a subtitle track, with no pin unless asked for; demux writes it as SubRip.
enum class Out { Video, Audio, Text, None };

struct TrackCase {
    Out out;
    const char* ext;       // the demux file's extension; "" for a track without a pin
    uint32_t samples;      // samples in the track (for PCM: sample frames)
    uint32_t dropped = 0;  // leading samples the delivery drops by design
    // PCM: sample frames per sample (its delivery is counted in bytes, frameBytes per
    // sample frame); 0 for coded streams.
    uint32_t pcmBlock = 0;
    uint32_t frameBytes = 4; // PCM: bytes of a sample frame (G.711: one a channel)
};

struct Case {
    const char* name;      // the golden dump's name
    const char* file;      // under tests/data/conformance
    std::vector<TrackCase> tracks;
    // ffmpeg input options placed before the source file ("-f s16le ..." for the
    // raw PCM form); empty for movies.
    std::vector<std::string> sourceInput = {};
    // The raw PCM form has no track records, so info cannot count its samples.
    bool records = true;
    // Seconds from which the source's times are counted (a live recording's epoch):
    // ffprobe's times less this are the ones the splitter delivers.
    long long epochSeconds = 0;
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

const TrackCase kAacStereo{Out::Audio, "aac", 70};
const TrackCase kAacFrag{Out::Audio, "aac", 88};

// Audio before the late first video frame is dropped by design: the High profile
// movie's first composition time is 2 frames (80 ms), longer than one frame, so the
// AAC frames due at 0, 23, 46 and 70 ms are thrown away before the video goes out.
const TrackCase kAacAfterLateVideo{Out::Audio, "aac", 70, 4};

const std::vector<Case>& Cases()
{
    static const std::vector<Case> cases = {
        {"h264_baseline_aac", "h264_baseline_aac.mp4", {{Out::Video, "h264", 40}, kAacStereo}},
        {"h264_high_bframes_aac", "h264_high_bframes_aac.mp4", {{Out::Video, "h264", 40}, kAacAfterLateVideo}},
        {"h264_interlaced", "h264_interlaced.mp4", {{Out::Video, "h264", 40}}},
        // The interlaced pictures at twice the rate: to the splitter one field per sample.
        {"h264_field_samples", "h264_field_samples.mp4", {{Out::Video, "h264", 40}}},
        {"h264_nal2", "h264_nal2.mp4", {{Out::Video, "h264", 40}}}, // 2-byte NAL length fields
        {"hevc_hvc1", "hevc_hvc1.mp4", {{Out::Video, "hevc", 40}}},
        {"mpeg4_visual", "mpeg4_visual.mp4", {{Out::Video, "m4v", 40}}},
        {"h263_amr", "h263_amr.3gp", {{Out::Video, "h263", 40}, {Out::Audio, "amr", 80}}},
        {"aac_lc_mono", "aac_lc_mono.m4a", {{Out::Audio, "aac", 36}}},
        {"mp3", "mp3.mp4", {{Out::Audio, "mp3", 63}}},
        {"pcm_twos", "pcm_twos.mov", {{Out::Audio, "wav", 9600, 0, 1}}},
        {"pcm_sowt", "pcm_sowt.mov", {{Out::Audio, "wav", 9600, 0, 1}}},
        // G.711 in QuickTime movies: stereo A-law, mono mu-law, delivered as stored.
        {"alaw", "alaw.mov", {{Out::Audio, "wav", 4800, 0, 1, 2}}},
        {"ulaw", "ulaw.mov", {{Out::Audio, "wav", 4800, 0, 1, 1}}},
        // MP3 in a QuickTime movie ('.mp3'), MPEG-2 Layer III.
        {"mp3_mov", "mp3.mov", {{Out::Audio, "mp3", 33}}},
        // Motion JPEG: QuickTime's jpeg and mjpa entries, and JPEG in an mp4v entry.
        {"mjpeg_jpeg", "mjpeg_jpeg.mov", {{Out::Video, "mjpeg", 10}}},
        {"mjpeg_mjpa", "mjpeg_mjpa.mov", {{Out::Video, "mjpeg", 10}}},
        {"mjpeg_mp4v", "mjpeg_mp4v.mp4", {{Out::Video, "mjpeg", 10}}},
        {"timed_text", "timed_text.mp4", {{Out::Video, "h264", 40}, kAacStereo, {Out::Text, "srt", 3}}},
        {"co64", "co64.mp4", {{Out::Video, "h264", 40}, kAacStereo}}, // the baseline movie, 64-bit offsets
        {"two_audio", "two_audio.mp4", {kAacStereo, {Out::Audio, "aac", 76}}},
        // The baseline movie as one GOP in the moov and one moof per further GOP.
        {"fragmented", "fragmented.mp4", {{Out::Video, "h264", 40}, kAacStereo}},
        // Fragmented movies as ffmpeg writes them (tests/data/make_fragmented_data.sh).
        {"frag_empty_moov", "frag_empty_moov.mp4", {{Out::Video, "h264", 50}, kAacFrag}},
        {"frag_default_base_moof", "frag_default_base_moof.mp4", {{Out::Video, "h264", 50}, kAacFrag}},
        {"frag_cmaf_bframes", "frag_cmaf_bframes.mp4", {{Out::Video, "h264", 50}, kAacFrag}},
        {"frag_separate_moof", "frag_separate_moof.mp4", {{Out::Video, "h264", 50}, kAacFrag}},
        // The same with every tfdt 1700000000 s later, as a live recorder counts them:
        // delivered exactly as the movie above (its golden dump is a copy).
        {"frag_live_epoch", "frag_live_epoch.mp4", {{Out::Video, "h264", 50}, kAacFrag}, {}, true, 1700000000},
        {"frag_duration", "frag_duration.mp4", {{Out::Video, "h264", 50}, kAacFrag}},
        // The first composition time is one frame late: the first AAC frame is dropped.
        {"frag_moov_samples", "frag_moov_samples.mp4", {{Out::Video, "h264", 50}, {Out::Audio, "aac", 88, 1}}},
        {"frag_hevc", "frag_hevc.mp4", {{Out::Video, "hevc", 50}}},
        {"frag_aac", "frag_aac.m4a", {kAacFrag}},
        // 44100 bytes of PCM after the tag: 11025 sample frames in samples of 4096 bytes.
        {"muta", "muta.raw", {{Out::Audio, "wav", 11025, 0, 1024}},
         {"-skip_initial_bytes", "4", "-f", "s16le", "-ar", "44100", "-ac", "2"}, false},
    };
    return cases;
}

// ---------------------------------------------------------------------------------
// Running programs.

struct Proc {
    int status = -1;
    std::string out;
    std::string err;
};

std::string Quote(const std::string& s)
{
    std::string q = "'";
    for (char c : s) {
        if (c == '\'')
            q += "'\\''";
        else
            q += c;
    }
    return q + "'";
}

Proc Run(const std::vector<std::string>& args)
{
    Proc p;
    char errName[] = "/tmp/mp4split-conf-err-XXXXXX";
    int fd = mkstemp(errName);
    if (fd < 0)
        return p;
    close(fd);
    std::string cmd;
    for (const auto& a : args)
        cmd += Quote(a) + " ";
    cmd += "2>" + Quote(errName) + " </dev/null";
    if (FILE* f = popen(cmd.c_str(), "r")) {
        char buf[65536];
        size_t n;
        while ((n = fread(buf, 1, sizeof buf, f)) > 0)
            p.out.append(buf, n);
        int st = pclose(f);
        p.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    }
    std::ifstream e(errName, std::ios::binary);
    p.err.assign(std::istreambuf_iterator<char>(e), {});
    fs::remove(errName);
    return p;
}

bool HaveFfmpeg()
{
    static const bool have = Run({"ffmpeg", "-version"}).status == 0 && Run({"ffprobe", "-version"}).status == 0;
    return have;
}

std::string Mp4split() { return std::string(MP4SPLIT_BINARY_DIR) + "/mp4split"; }
std::string DataFile(const Case& c) { return std::string(MP4SPLIT_SOURCE_DIR) + "/tests/data/conformance/" + c.file; }
std::string GoldenFile(const Case& c)
{
    return std::string(MP4SPLIT_SOURCE_DIR) + "/tests/data/conformance/golden/" + c.name + ".jsonl";
}

// ---------------------------------------------------------------------------------
// mp4split's --json lines.

using Json = nlohmann::json;

// A member by name; a missing one reads as null, so that the check on it fails
// rather than throws.
const Json& At(const Json& j, const char* key)
{
    static const Json none;
    auto it = j.find(key);
    return it == j.end() ? none : *it;
}

// A whole number, 0 when it is missing.
int64_t Int(const Json& j) { return j.is_number() ? j.get<int64_t>() : 0; }

Json ParseJson(const std::string& text)
{
    Json j = Json::parse(text, nullptr, false);
    EXPECT_FALSE(j.is_discarded()) << "not JSON: " << text;
    return j;
}

std::vector<Json> JsonLines(const std::string& text)
{
    std::vector<Json> lines;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty())
            continue;
        lines.push_back(ParseJson(line));
    }
    return lines;
}

// ---------------------------------------------------------------------------------
// Decoding with ffmpeg.

std::vector<std::string> Concat(std::vector<std::string> a, const std::vector<std::string>& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// The source as ffmpeg's input. Edit lists are ignored: the system applies none and
// delivers every sample from decode time 0.
std::vector<std::string> SourceInput(const Case& c)
{
    if (!c.sourceInput.empty())
        return Concat(c.sourceInput, {"-i", DataFile(c)});
    return {"-ignore_editlist", "1", "-i", DataFile(c)};
}

// Per-frame MD5 of every decoded picture, in output order.
std::vector<std::string> FrameHashes(const std::vector<std::string>& input, const std::string& map, std::string* err)
{
    Proc p = Run(Concat(Concat({"ffmpeg", "-v", "error", "-nostdin"}, input),
                        {"-map", map, "-vsync", "passthrough", "-f", "framemd5", "-"}));
    *err = p.status == 0 ? "" : "ffmpeg failed: " + p.err;
    std::vector<std::string> hashes;
    std::istringstream in(p.out);
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#')
            continue;
        std::string hash = line.substr(line.rfind(',') + 1);
        hash.erase(0, hash.find_first_not_of(' '));
        hashes.push_back(hash);
    }
    return hashes;
}

struct Pcm {
    std::string bytes; // interleaved s16le
    int channels = 0;
};

Pcm DecodeAudio(const std::vector<std::string>& input, const std::string& map, std::string* err)
{
    Pcm pcm;
    Proc probe = Run(Concat(Concat({"ffprobe", "-v", "error"}, input),
                            {"-select_streams", map.substr(2), "-show_entries", "stream=channels", "-of", "csv=p=0"}));
    pcm.channels = std::atoi(probe.out.c_str());
    Proc p = Run(Concat(Concat({"ffmpeg", "-v", "error", "-nostdin"}, input),
                        {"-map", map, "-f", "s16le", "-c:a", "pcm_s16le", "-"}));
    *err = p.status == 0 && pcm.channels > 0 ? "" : "ffmpeg failed: " + p.err + probe.err;
    pcm.bytes = std::move(p.out);
    return pcm;
}

// Decode-order times and key flags of a source stream, from ffprobe without edit lists.
struct Packets {
    double timeBase = 0;                  // seconds per tick
    std::vector<int64_t> pts;             // decode order
    std::vector<bool> key;
};

Packets ProbePackets(const Case& c, int stream)
{
    Packets k;
    std::vector<std::string> probe = Concat({"ffprobe", "-v", "error"}, SourceInput(c));
    probe = Concat(probe, {"-select_streams", std::to_string(stream), "-of", "csv=p=0", "-show_entries"});
    int num = 0, den = 0;
    long long epoch = 0;
    if (std::sscanf(Run(Concat(probe, {"stream=time_base"})).out.c_str(), "%d/%d", &num, &den) == 2 && den && num) {
        k.timeBase = double(num) / den;
        epoch = c.epochSeconds * den / num;
    }
    std::istringstream in(Run(Concat(probe, {"packet=pts,flags"})).out);
    std::string line;
    while (std::getline(in, line)) {
        long long pts = 0;
        char flags[8] = {};
        if (std::sscanf(line.c_str(), "%lld,%7s", &pts, flags) == 2) {
            k.pts.push_back(pts - epoch);
            k.key.push_back(flags[0] == 'K');
        }
    }
    return k;
}

// ---------------------------------------------------------------------------------
// Runs of mp4split.

struct TempDir {
    TempDir()
    {
        char name[] = "/tmp/mp4split-conf-XXXXXX";
        if (mkdtemp(name))
            path = name;
    }
    ~TempDir()
    {
        std::error_code ec;
        if (!path.empty())
            fs::remove_all(path, ec);
    }
    std::string path;
};

std::string Seconds(int64_t time100ns)
{
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.7f", double(time100ns) / 1e7);
    return buf;
}

int64_t Ticks(const std::string& seconds) { return std::llround(std::stod(seconds) * 1e7); }

Json Info(const Case& c)
{
    Proc p = Run({Mp4split(), "info", DataFile(c), "--json"});
    EXPECT_EQ(p.status, 0) << p.err;
    return ParseJson(p.out);
}

std::vector<Json> PacketLog(const Case& c, const std::string& start, std::string* text = nullptr)
{
    std::vector<std::string> args = {Mp4split(), "packets", DataFile(c), "--json"};
    if (!start.empty())
        args = Concat(args, {"--start", start});
    Proc p = Run(args);
    EXPECT_EQ(p.status, 0) << p.err;
    if (text)
        *text = p.out;
    return JsonLines(p.out);
}

bool Demux(const Case& c, const std::string& dir, const std::string& start)
{
    std::vector<std::string> args = {Mp4split(), "demux", DataFile(c), "-o", dir};
    if (!start.empty())
        args = Concat(args, {"--start", start});
    Proc p = Run(args);
    EXPECT_EQ(p.status, 0) << p.err;
    return p.status == 0;
}

std::string TrackFile(const std::string& dir, size_t index, const TrackCase& t)
{
    return dir + "/track" + std::to_string(index) + "." + t.ext;
}

// Samples delivered per track (PCM: bytes), in a packet log.
std::map<int, uint64_t> Delivered(const std::vector<Json>& log, bool bytes)
{
    std::map<int, uint64_t> n;
    for (const auto& e : log) {
        if (At(e, "event") == "sample")
            n[int(Int(At(e, "track")))] += bytes ? uint64_t(Int(At(e, "size"))) : 1;
    }
    return n;
}

// The source's decoded audio from its sample `first` on: PCM is cut after decoding,
// a coded stream is decoded without its first packets (ffmpeg's noise filter drops
// them), exactly what a decoder fed from that sample produces.
Pcm SourceAudioFrom(const Case& c, int stream, const TrackCase& t, uint32_t first, std::string* err)
{
    std::string map = "0:" + std::to_string(stream);
    if (first == 0 || t.pcmBlock) {
        Pcm pcm = DecodeAudio(SourceInput(c), map, err);
        size_t cut = size_t(first) * size_t(pcm.channels) * 2;
        pcm.bytes.erase(0, std::min(cut, pcm.bytes.size()));
        return pcm;
    }
    TempDir dir;
    std::string cut = dir.path + "/cut.nut";
    Proc p = Run(Concat(Concat({"ffmpeg", "-v", "error", "-nostdin"}, SourceInput(c)),
                        {"-map", map, "-c", "copy", "-bsf:a", "noise=drop=lt(n\\," + std::to_string(first) + ")", cut}));
    if (p.status != 0) {
        *err = "ffmpeg failed: " + p.err;
        return {};
    }
    return DecodeAudio({"-i", cut}, "0:0", err);
}

void ExpectSameAudio(const Pcm& ours, const Pcm& want, const std::string& what)
{
    ASSERT_EQ(ours.channels, want.channels) << what;
    size_t at = std::mismatch(ours.bytes.begin(), ours.bytes.begin() + long(std::min(ours.bytes.size(), want.bytes.size())),
                              want.bytes.begin()).first - ours.bytes.begin();
    EXPECT_EQ(ours.bytes.size(), want.bytes.size()) << what << ": decoded lengths differ";
    EXPECT_GE(at, std::min(ours.bytes.size(), want.bytes.size()))
        << what << ": decoded audio differs from sample frame " << at / size_t(2 * std::max(1, want.channels));
}

// The decoder comparisons need ffmpeg; the counts and the golden dumps do not.
#define REQUIRE_FFMPEG()                                                              \
    do {                                                                              \
        if (!HaveFfmpeg())                                                            \
            GTEST_SKIP() << "ffmpeg/ffprobe not installed (.ci/run installs them)";   \
    } while (0)

class Conformance : public ::testing::TestWithParam<Case> {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(fs::exists(Mp4split())) << Mp4split();
        ASSERT_TRUE(fs::exists(DataFile(GetParam()))) << DataFile(GetParam());
    }
};

// ---------------------------------------------------------------------------------

// Every track file decodes to what the source decodes to: the same pictures in the
// same order, the same audio samples.
TEST_P(Conformance, DecodesLikeTheSource)
{
    REQUIRE_FFMPEG();
    const Case& c = GetParam();
    TempDir dir;
    ASSERT_TRUE(Demux(c, dir.path, ""));
    for (size_t i = 0; i < c.tracks.size(); i++) {
        const TrackCase& t = c.tracks[i];
        std::string what = std::string(c.name) + " track " + std::to_string(i);
        if (t.out == Out::None) {
            for (const auto& f : fs::directory_iterator(dir.path))
                EXPECT_NE(f.path().stem().string(), "track" + std::to_string(i)) << what << " has no pin";
            continue;
        }
        std::string file = TrackFile(dir.path, i, t);
        ASSERT_TRUE(fs::exists(file)) << what << ": no " << file;
        std::string map = "0:" + std::to_string(c.sourceInput.empty() ? i : 0);
        std::string err;
        if (t.out == Out::Text) {
            Proc p = ::Run(Concat(Concat({"ffmpeg", "-v", "error", "-nostdin"}, SourceInput(c)),
                                {"-map", map, "-c:s", "srt", "-f", "srt", "-"}));
            ASSERT_EQ(p.status, 0) << what << ": " << p.err;
            std::ifstream in(file, std::ios::binary);
            EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), p.out) << what;
            continue;
        }
        if (t.out == Out::Video) {
            auto src = FrameHashes(SourceInput(c), map, &err);
            ASSERT_EQ(err, "");
            auto ours = FrameHashes({"-i", file}, "0:0", &err);
            ASSERT_EQ(err, "") << what;
            EXPECT_EQ(src.size(), t.samples) << what;
            EXPECT_EQ(ours, src) << what;
        } else {
            Pcm src = SourceAudioFrom(c, c.sourceInput.empty() ? int(i) : 0, t, t.dropped, &err);
            ASSERT_EQ(err, "");
            Pcm ours = DecodeAudio({"-i", file}, "0:0", &err);
            ASSERT_EQ(err, "") << what;
            ExpectSameAudio(ours, src, what);
        }
    }
}

// The parser counts every sample, and every one reaches its pin (less the samples
// dropped by design); every pin ends its stream.
TEST_P(Conformance, DeliversEverySample)
{
    const Case& c = GetParam();
    Json info = Info(c);
    const Json& tracks = At(info, "tracks");
    ASSERT_EQ(tracks.size(), c.tracks.size());
    auto log = PacketLog(c, "");
    auto samples = Delivered(log, false), bytes = Delivered(log, true);
    std::map<int, int> ends;
    for (const auto& e : log) {
        if (At(e, "event") == "end-of-stream")
            ends[int(Int(At(e, "track")))]++;
    }
    for (size_t i = 0; i < c.tracks.size(); i++) {
        const TrackCase& t = c.tracks[i];
        std::string what = std::string(c.name) + " track " + std::to_string(i);
        if (c.records) {
            EXPECT_EQ(Int(At(tracks[i], "samples")), t.samples) << what;
        }
        EXPECT_EQ(At(tracks[i], "pin").is_null(), t.out == Out::None || t.out == Out::Text) << what;
        if (t.out == Out::None || t.out == Out::Text) {
            EXPECT_EQ(samples.count(int(i)), 0u) << what;
            continue;
        }
        if (t.pcmBlock) { // PCM goes out in chunks of up to 2400 frames
            EXPECT_EQ(bytes[int(i)], uint64_t(t.samples - t.dropped) * t.frameBytes) << what;
        } else {
            EXPECT_EQ(samples[int(i)], t.samples - t.dropped) << what;
        }
        EXPECT_EQ(ends[int(i)], 1) << what;
    }
}

// For the fragmented movies as ffmpeg writes them, info counts what ffprobe counts:
// the samples and key frames of every track, and the movie's duration (within the
// composition delay of B-frames, which ffprobe adds when a movie has no mehd).
class Fragmented : public Conformance {};

TEST_P(Fragmented, InfoAgreesWithFfprobe)
{
    const Case& c = GetParam();
    REQUIRE_FFMPEG();
    Json info = Info(c);
    const Json& tracks = At(info, "tracks");
    ASSERT_EQ(tracks.size(), c.tracks.size());
    for (size_t i = 0; i < c.tracks.size(); i++) {
        std::string what = std::string(c.name) + " track " + std::to_string(i);
        Packets p = ProbePackets(c, int(i));
        EXPECT_EQ(Int(At(tracks[i], "samples")), int64_t(p.pts.size())) << what;
        if (c.tracks[i].out == Out::Video) {
            EXPECT_EQ(Int(At(tracks[i], "key_frames")), std::count(p.key.begin(), p.key.end(), true)) << what;
        }
    }
    Proc probe = ::Run({"ffprobe", "-v", "error", "-show_entries", "format=duration", "-of", "csv=p=0", DataFile(c)});
    double seconds = std::atof(probe.out.c_str()) - double(c.epochSeconds);
    EXPECT_NEAR(double(Int(At(info, "duration"))) / 1e7, seconds, 0.1) << c.name;
}

// A start position takes each video track back to the key frame at or before it,
// and what it delivers decodes from its first sample; audio starts at the sample
// that holds the position.
TEST_P(Conformance, StartsAtTheKeyFrameBeforeThePosition)
{
    REQUIRE_FFMPEG();
    const Case& c = GetParam();
    int64_t duration = Int(At(Info(c), "duration"));
    ASSERT_GT(duration, 0);
    for (double fraction : {0.39, 0.69}) {
        std::string start = Seconds(int64_t(double(duration) * fraction));
        double at = double(Ticks(start)) / 1e7 + 1e-9; // a position on a sample boundary is in the later sample
        auto log = PacketLog(c, start);
        auto samples = Delivered(log, false), bytes = Delivered(log, true);
        TempDir dir;
        ASSERT_TRUE(Demux(c, dir.path, start));
        for (size_t i = 0; i < c.tracks.size(); i++) {
            const TrackCase& t = c.tracks[i];
            if (t.out == Out::None || t.out == Out::Text)
                continue;
            std::string what = std::string(c.name) + " track " + std::to_string(i) + " from " + start + " s";
            int stream = c.sourceInput.empty() ? int(i) : 0;
            std::string map = "0:" + std::to_string(stream), err;
            std::string file = TrackFile(dir.path, i, t);
            if (t.out == Out::Video) {
                // The sample that holds the position, in presentation order, then the
                // last key frame at or before it in decode order.
                Packets p = ProbePackets(c, stream);
                ASSERT_EQ(p.pts.size(), t.samples) << what;
                std::vector<int64_t> shown = p.pts;
                std::sort(shown.begin(), shown.end());
                size_t holds = 0;
                while (holds + 1 < shown.size() && double(shown[holds + 1]) * p.timeBase <= at)
                    holds++;
                size_t key = holds;
                while (key > 0 && !p.key[key])
                    key--;
                EXPECT_EQ(samples[int(i)], t.samples - key) << what << ": expected key frame " << key;
                auto ours = FrameHashes({"-i", file}, "0:0", &err);
                ASSERT_EQ(err, "") << what;
                auto src = FrameHashes(SourceInput(c), map, &err);
                ASSERT_EQ(err, "");
                ASSERT_GE(src.size(), key);
                EXPECT_EQ(ours, std::vector<std::string>(src.begin() + long(key), src.end())) << what;
            } else {
                Packets p = ProbePackets(c, stream);
                size_t holds = 0;
                if (!t.pcmBlock) {
                    while (holds + 1 < p.pts.size() && double(p.pts[holds + 1]) * p.timeBase <= at)
                        holds++;
                    EXPECT_EQ(samples[int(i)], t.samples - holds) << what;
                } else {
                    holds = size_t(std::floor(at / (p.timeBase * t.pcmBlock))) * t.pcmBlock; // in sample frames
                    EXPECT_EQ(bytes[int(i)], uint64_t(t.samples - holds) * t.frameBytes) << what;
                }
                Pcm src = SourceAudioFrom(c, stream, t, uint32_t(holds), &err);
                ASSERT_EQ(err, "");
                Pcm ours = DecodeAudio({"-i", file}, "0:0", &err);
                ASSERT_EQ(err, "") << what;
                ExpectSameAudio(ours, src, what);
            }
        }
    }
}

// What goes downstream from the start, one third, two thirds and the end of the
// movie, sample by sample, against the reviewed dump. MP4SPLIT_UPDATE_GOLDEN=1
// writes the dump instead.
TEST_P(Conformance, MatchesTheGoldenDump)
{
    const Case& c = GetParam();
    int64_t duration = Int(At(Info(c), "duration"));
    std::string dump;
    for (int64_t at : {int64_t(0), duration / 3, duration * 2 / 3, duration}) {
        std::string start = Seconds(at), text;
        PacketLog(c, start, &text);
        dump += "{\"run\":\"packets --start " + start + "\"}\n" + text;
    }
    std::string golden = GoldenFile(c);
    const char* update = std::getenv("MP4SPLIT_UPDATE_GOLDEN");
    if (update && std::string(update) == "1") {
        fs::create_directories(fs::path(golden).parent_path());
        std::ofstream(golden, std::ios::binary) << dump;
        return;
    }
    std::ifstream in(golden, std::ios::binary);
    ASSERT_TRUE(in) << "no golden dump " << golden << " (make it with MP4SPLIT_UPDATE_GOLDEN=1 and review it)";
    std::string want((std::istreambuf_iterator<char>(in)), {});
    if (want == dump)
        return;
    std::istringstream a(want), b(dump);
    std::string la, lb;
    for (int line = 1;; line++) {
        bool ha = bool(std::getline(a, la)), hb = bool(std::getline(b, lb));
        if (!ha && !hb)
            break;
        if (!ha || !hb || la != lb) {
            ADD_FAILURE() << c.name << ": delivery differs from " << golden << " at line " << line << "\n  golden: "
                          << (ha ? la : "<end>") << "\n  now:    " << (hb ? lb : "<end>");
            break;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Matrix, Conformance, ::testing::ValuesIn(Cases()),
                         [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

// The movies that ffmpeg wrote fragmented.
std::vector<Case> FragmentedCases()
{
    std::vector<Case> cases;
    for (const Case& c : Cases())
        if (std::string(c.name).rfind("frag_", 0) == 0)
            cases.push_back(c);
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Matrix, Fragmented, ::testing::ValuesIn(FragmentedCases()),
                         [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

} // namespace
