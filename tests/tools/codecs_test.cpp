// The sample entries beyond the first ones, through the program and ffmpeg: info
// agrees with ffprobe on codec, rate, channels, picture size and packet count, and
// every file demux writes decodes frame for frame (PCM: sample for sample) like the
// track in the movie. The movies are made by tests/data/make_codec_data.sh.
#include <gtest/gtest.h>

#include <unistd.h>
#include <nlohmann/json.hpp>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <sys/wait.h>
#include <vector>

namespace {

const std::string kTool = std::string(MP4SPLIT_BINARY_DIR) + "/mp4split";
const std::string kData = std::string(MP4SPLIT_SOURCE_DIR) + "/tests/data/";

using Json = nlohmann::json;

std::string ReadText(const std::string& path)
{
    std::ifstream f(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

std::string Temp(const std::string& name)
{
    return ::testing::TempDir() + "mp4split_codecs_" + std::to_string(getpid()) + "_" + name;
}

// Runs a shell command; its standard output, or "" when it failed.
std::string Run(const std::string& command, int* status = nullptr)
{
    std::string out = Temp("out.txt");
    int raw = std::system(("( " + command + " ) > '" + out + "' 2>/dev/null < /dev/null").c_str());
    int code = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128;
    if (status)
        *status = code;
    return code == 0 ? ReadText(out) : "";
}

bool HaveFfmpeg()
{
    return std::system("ffmpeg -version > /dev/null 2>&1") == 0 && std::system("ffprobe -version > /dev/null 2>&1") == 0;
}

std::string Tool(const std::string& args, int* status)
{
    return Run("MP4SPLIT_REGISTRY='" + Temp("no_registry") + "' '" + kTool + "' " + args, status);
}

Json ParseJson(const std::string& text)
{
    Json j = Json::parse(text, nullptr, false);
    return j.is_discarded() ? Json::object() : j;
}

// What ffprobe says of one stream of the movie (edit lists not applied, as the
// splitter does not apply them).
Json Probe(const std::string& file, int stream)
{
    Json j = ParseJson(Run("ffprobe -v error -ignore_editlist 1 -count_packets -select_streams " +
                           std::to_string(stream) +
                           " -show_entries stream=codec_name,sample_rate,channels,width,height,nb_read_packets,"
                           "nb_frames -of json '" + file + "'"));
    return j.contains("streams") && !j["streams"].empty() ? j["streams"][0] : Json::object();
}

// The decoded frames of stream 0 of a file, one hash a line; with `samples` the
// decoded audio as one hash, since PCM comes in packets of the demuxer's choosing.
std::string Decoded(const std::string& file, int stream, bool samples, bool source)
{
    std::string in = std::string(source ? "-ignore_editlist 1 " : "") + "-i '" + file + "' -map 0:" + std::to_string(stream);
    if (samples)
        return Run("ffmpeg -v error " + in + " -c:a pcm_f64le -f md5 -");
    return Run("ffmpeg -v error " + in + " -f framemd5 - | grep -v '^#' | awk -F, '{print $NF}'");
}

struct Case {
    const char* file;
    int track;
    const char* codec;   // as info names it
    const char* probe;   // ffprobe's codec name (a prefix: pcm_)
    const char* output;  // what demux writes for the track
    bool pcm;
};

const Case kCases[] = {
    {"h264_avc3.mp4", 0, "h264", "h264", "track0.h264", false},
    // The parameter sets only in the samples: the sequence header is empty.
    {"h264_avc3_inband.mp4", 0, "h264", "h264", "track0.h264", false},
    {"hevc_hev1.mp4", 0, "hevc", "hevc", "track0.hevc", false},
    {"ac3.mp4", 0, "ac3", "ac3", "track0.ac3", false},
    {"eac3.mp4", 0, "eac3", "eac3", "track0.eac3", false},
    {"opus.mp4", 0, "opus", "opus", "track0.opus", false},
    {"flac.mp4", 0, "flac", "flac", "track0.flac", false},
    {"alac.mp4", 0, "alac", "alac", "track0.caf", false},
    {"av1.mp4", 0, "av1", "av1", "track0.ivf", false},
    {"vp9.mp4", 0, "vp9", "vp9", "track0.ivf", false},
    {"h264_opus_ac3.mp4", 0, "h264", "h264", "track0.h264", false},
    {"h264_opus_ac3.mp4", 1, "opus", "opus", "track1.opus", false},
    {"h264_opus_ac3.mp4", 2, "ac3", "ac3", "track2.ac3", false},
    {"pcm_twos_mono16.mov", 0, "pcm", "pcm_s16be", "track0.wav", true},
    {"pcm_sowt_s8.mov", 0, "pcm", "pcm_s8", "track0.wav", true},
    {"pcm_raw_u8.mov", 0, "pcm", "pcm_u8", "track0.wav", true},
    {"pcm_sowt_6ch.mov", 0, "pcm", "pcm_s16le", "track0.wav", true},
    {"pcm_in24_be.mov", 0, "pcm", "pcm_s24be", "track0.wav", true},
    {"pcm_in24_le.mov", 0, "pcm", "pcm_s24le", "track0.wav", true},
    {"pcm_in32_be.mov", 0, "pcm", "pcm_s32be", "track0.wav", true},
    {"pcm_fl32_le.mov", 0, "pcm", "pcm_f32le", "track0.wav", true},
    {"pcm_fl64_be.mov", 0, "pcm", "pcm_f64be", "track0.wav", true},
    {"pcm_lpcm_3ch.mov", 0, "pcm", "pcm_s24le", "track0.wav", true},
    {"pcm_twos.mov", 0, "pcm", "pcm_s16be", "track0.wav", true},
    {"pcm_sowt.mov", 0, "pcm", "pcm_s16le", "track0.wav", true},
};

long Number(const Json& j, const char* key)
{
    if (!j.contains(key))
        return -1;
    const Json& v = j[key];
    return v.is_string() ? std::atol(v.get<std::string>().c_str()) : v.is_number() ? v.get<long>() : -1;
}

} // namespace

TEST(Codecs, InfoAgreesWithFfprobe)
{
    if (!HaveFfmpeg())
        GTEST_SKIP() << "ffmpeg is not installed";
    for (const Case& c : kCases) {
        const std::string file = kData + c.file;
        int status = -1;
        Json info = ParseJson(Tool("info '" + file + "' --json", &status));
        ASSERT_EQ(status, 0) << c.file;
        ASSERT_TRUE(info.contains("tracks") && info["tracks"].size() > size_t(c.track)) << c.file;
        const Json& t = info["tracks"][c.track];
        const Json p = Probe(file, c.track);
        SCOPED_TRACE(std::string(c.file) + " track " + std::to_string(c.track));
        EXPECT_EQ(t.value("codec", ""), c.codec);
        EXPECT_TRUE(t["pin"].is_string()) << t.dump();
        EXPECT_EQ(p.value("codec_name", "").rfind(c.probe, 0), 0u) << p.dump();
        if (p.contains("width")) {
            EXPECT_EQ(Number(t, "width"), Number(p, "width"));
            EXPECT_EQ(Number(t, "height"), Number(p, "height"));
        } else {
            EXPECT_EQ(Number(t, "sample_rate"), Number(p, "sample_rate"));
            EXPECT_EQ(Number(t, "channels"), Number(p, "channels"));
        }
        // PCM samples are frames, which ffprobe counts as the stream's frames.
        EXPECT_EQ(Number(t, "samples"), Number(p, c.pcm ? "nb_frames" : "nb_read_packets"));
    }
}

TEST(Codecs, DemuxedFilesDecodeLikeTheTrack)
{
    if (!HaveFfmpeg())
        GTEST_SKIP() << "ffmpeg is not installed";
    for (const Case& c : kCases) {
        const std::string file = kData + c.file;
        const std::string dir = Temp(std::string("demux_") + c.file);
        std::system(("rm -rf '" + dir + "'").c_str());
        int status = -1;
        Tool("demux '" + file + "' -o '" + dir + "'", &status);
        ASSERT_EQ(status, 0) << c.file;
        SCOPED_TRACE(std::string(c.file) + " -> " + c.output);
        const std::string ours = Decoded(dir + "/" + c.output, 0, c.pcm, false);
        EXPECT_FALSE(ours.empty());
        EXPECT_EQ(ours, Decoded(file, c.track, c.pcm, true));
    }
}
