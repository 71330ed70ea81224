// info's chapters, tags, cover and timecodes against what ffprobe reads of the same
// movies (tests/data/make_metadata_data.sh), and the cover demux writes.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "tests/tools/ToolRun.h"

#include <cstdio>

using namespace toolrun;
using Json = nlohmann::json;

namespace {

const std::string kData = std::string(MP4SPLIT_SOURCE_DIR) + "/tests/data/";

Json Parse(const std::string& text)
{
    Json j = Json::parse(text, nullptr, false);
    return j.is_discarded() ? Json::object() : j;
}

bool HaveFfprobe()
{
    return std::system("ffprobe -version > /dev/null 2>&1") == 0;
}

} // namespace

TEST(InfoMetadata, InfoAgreesWithFfprobe)
{
    if (!HaveFfprobe())
        GTEST_SKIP() << "ffprobe is not installed";
    for (const char* name : {"meta_chapters_tags.mp4", "meta_cover_timecode.mp4", "meta_quicktime_dropframe.mov",
                             "meta_rotated_colour.mp4"}) {
        SCOPED_TRACE(name);
        const std::string file = kData + name;
        Result info = toolrun::Run(NoRegistry(), kTool, "info --json '" + file + "'");
        ASSERT_EQ(info.status, 0) << info.err;
        Json ours = Parse(info.out);
        Result probe = toolrun::Run("", "ffprobe", "-v error -show_chapters -show_format -show_streams -of json '" + file + "'");
        ASSERT_EQ(probe.status, 0);
        Json theirs = Parse(probe.out);

        ASSERT_EQ(ours["chapters"].size(), theirs["chapters"].size());
        for (size_t i = 0; i < theirs["chapters"].size(); i++) {
            EXPECT_NEAR(ours["chapters"][i]["start"].get<double>(),
                        std::stod(theirs["chapters"][i]["start_time"].get<std::string>()), 1e-6);
            EXPECT_EQ(ours["chapters"][i]["title"], theirs["chapters"][i]["tags"]["title"]);
        }
        // Every tag ffprobe shows of the movie is ours under the same name; ffprobe
        // shows the brands and the timecode among them, which info keeps apart.
        for (auto& [key, value] : theirs["format"]["tags"].items()) {
            if (key == "major_brand" || key == "minor_version" || key == "compatible_brands" || key == "timecode")
                continue;
            ASSERT_TRUE(ours["tags"].contains(key)) << key;
            EXPECT_EQ(ours["tags"][key], value) << key;
        }
        // Rotation, aspect and colour of each video stream (the cover ffprobe shows as
        // a stream of its own is no track).
        for (const Json& s : theirs["streams"]) {
            if (s.value("codec_type", "") != "video" || s["disposition"].value("attached_pic", 0))
                continue;
            const Json& track = ours["tracks"][s["index"].get<size_t>()];
            double rotation = 0;
            for (const Json& side : s.value("side_data_list", Json::array()))
                if (side.value("side_data_type", "") == "Display Matrix")
                    rotation = side["rotation"].get<double>();
            EXPECT_DOUBLE_EQ(track["rotation"].get<double>(), rotation);
            // Without pasp ffprobe takes square pixels, which info leaves unsaid.
            const bool square = s.value("sample_aspect_ratio", "1:1") == "1:1" && track["sample_aspect_ratio"].is_null();
            for (const char* key : {"sample_aspect_ratio", "display_aspect_ratio", "color_primaries", "color_transfer",
                                    "color_space", "color_range"}) {
                const bool aspect = std::string(key).find("aspect") != std::string::npos;
                if (s.contains(key) && s[key] != "unknown" && !(aspect && square)) {
                    EXPECT_EQ(track[key], s[key]) << key;
                }
            }
        }
        // The timecode of each tmcd track, as ffprobe's tag of the data stream.
        for (const Json& s : theirs["streams"]) {
            if (s.value("codec_type", "") != "data" || !s.contains("tags") || !s["tags"].contains("timecode"))
                continue;
            const Json& track = ours["tracks"][s["index"].get<size_t>()];
            EXPECT_EQ(track["handler"], "tmcd");
            EXPECT_EQ(track["timecode"], s["tags"]["timecode"]);
        }
    }
}

TEST(InfoMetadata, InfoTextAndTheCoverDemuxWrites)
{
    Result info = toolrun::Run(NoRegistry(), kTool, "info '" + kData + "meta_cover_timecode.mp4'");
    ASSERT_EQ(info.status, 0) << info.err;
    EXPECT_NE(info.out.find("tags:\n  title: Cover Test\n  artist: \xC3\x84rtist\n"), std::string::npos) << info.out;
    EXPECT_NE(info.out.find("cover: jpeg, 225 bytes\n"), std::string::npos);
    EXPECT_NE(info.out.find("timecode: track 1 starts at 01:00:00:00, 25 fps\n"), std::string::npos);
    // Tracks of kind "unknown" leave the table's columns where they have always been.
    EXPECT_NE(info.out.find("track kind   codec   pin                      format            duration  samples keyframes\n"
                            "0     video  h264    H.264 Video Output       64x48              1.000 s       25         1\n"),
              std::string::npos)
        << info.out;
    Result turned = toolrun::Run(NoRegistry(), kTool, "info '" + kData + "meta_rotated_colour.mp4'");
    EXPECT_NE(turned.out.find("picture: track 0: rotation 90, sample aspect 4:3 (display 16:9), colour nclx primaries "
                              "bt709, transfer bt709, matrix bt709, full range, field order progressive\n"),
              std::string::npos)
        << turned.out;
    Result chapters = toolrun::Run(NoRegistry(), kTool, "info '" + kData + "meta_chapters_tags.mp4'");
    EXPECT_NE(chapters.out.find("chapters:\n  0.000  Intro\n  1.000  Middle part\n"), std::string::npos)
        << chapters.out;

    const std::string dir = Temp("cover_out");
    Result demux = toolrun::Run(NoRegistry(), kTool, "demux -o '" + dir + "' '" + kData + "meta_cover_timecode.mp4'");
    ASSERT_EQ(demux.status, 0) << demux.err;
    EXPECT_NE(demux.out.find("/cover.jpg: 225 bytes"), std::string::npos) << demux.out;
    EXPECT_EQ(ReadText(dir + "/cover.jpg"), ReadText(kData + "meta_cover.jpg"));
    // A second run without --force touches neither the tracks nor the cover.
    Result again = toolrun::Run(NoRegistry(), kTool, "demux -o '" + dir + "' '" + kData + "meta_cover_timecode.mp4'");
    EXPECT_NE(again.status, 0);
    EXPECT_NE(again.err.find("cover.jpg"), std::string::npos) << again.err;
    std::remove((dir + "/cover.jpg").c_str());
    std::remove((dir + "/track0.h264").c_str());
    std::remove(dir.c_str());
}

TEST(InfoMetadata, SoundFactsAndTheOverallBitRate)
{
    struct Case {
        const char* file;
        size_t track;
        Json bits, format, band;
        const char* line;
    } cases[] = {
        {"pcm_fl32_le.mov", 0, 32, "float", nullptr, "sound: track 0: 32-bit float PCM, "},
        {"pcm_in24_be.mov", 0, 24, "integer", nullptr, "sound: track 0: 24-bit integer PCM, "},
        {"conformance/h263_amr.3gp", 1, nullptr, nullptr, "narrow", "sound: track 1: AMR narrow band, mono\n"},
        {"aac_71.mp4", 0, nullptr, nullptr, nullptr, "sound: track 0: 7.1\n"},
        {"h264_aac.mp4", 1, nullptr, nullptr, nullptr, "sound: track 1: stereo\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        const std::string file = kData + c.file;
        Result json = toolrun::Run(NoRegistry(), kTool, "info --json '" + file + "'");
        ASSERT_EQ(json.status, 0) << json.err;
        Json ours = Parse(json.out);
        const Json& t = ours["tracks"][c.track];
        EXPECT_EQ(t["bits_per_sample"], c.bits);
        EXPECT_EQ(t["sample_format"], c.format);
        EXPECT_EQ(t["amr_band"], c.band);
        EXPECT_EQ(t["start_time"], 0);
        Result text = toolrun::Run(NoRegistry(), kTool, "info '" + file + "'");
        EXPECT_NE(text.out.find(c.line), std::string::npos) << text.out;
        if (HaveFfprobe()) {
            // These movies last as long as ffprobe says, so the rates agree to the bit.
            Json theirs = Parse(
                toolrun::Run("", "ffprobe", "-v error -show_format -show_streams -of json '" + file + "'").out);
            // (AAC's priming makes ffprobe's duration shorter than the tables'.)
            if (!c.bits.is_null() || !c.band.is_null()) {
                EXPECT_EQ(std::to_string(ours["bit_rate"].get<uint64_t>()), theirs["format"]["bit_rate"]);
            }
            EXPECT_EQ(t["channel_layout"], theirs["streams"][c.track]["channel_layout"]);
        }
    }
}

TEST(InfoMetadata, VideoProfilesAsFfprobeNamesThem)
{
    if (!HaveFfprobe())
        GTEST_SKIP() << "ffprobe is not installed";
    for (const char* name : {"av1.mp4", "vp9.mp4", "mpeg4_part2.mp4"}) {
        SCOPED_TRACE(name);
        const std::string file = kData + name;
        Json ours = Parse(toolrun::Run(NoRegistry(), kTool, "info --json '" + file + "'").out);
        Json theirs = Parse(
            toolrun::Run("", "ffprobe", "-v error -select_streams v:0 -show_entries stream=profile -of json '" + file + "'")
                .out);
        ASSERT_FALSE(theirs["streams"].empty());
        EXPECT_EQ(ours["tracks"][0]["profile"], theirs["streams"][0]["profile"]);
    }
}

TEST(InfoMetadata, FieldOrderWhereTheCodecSaysIt)
{
    struct Case {
        const char* file;
        const char* order;
    } cases[] = {
        {"conformance/h264_interlaced.mp4", "interlaced"},
        {"h264_aac.mp4", "progressive"},
        {"hevc_176x144.mp4", "progressive"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        const std::string file = kData + c.file;
        Json ours = Parse(toolrun::Run(NoRegistry(), kTool, "info --json '" + file + "'").out);
        EXPECT_EQ(ours["tracks"][0]["field_order"], c.order);
        if (!HaveFfprobe())
            continue;
        Json theirs = Parse(toolrun::Run("", "ffprobe",
                                         "-v error -select_streams v:0 -show_entries stream=field_order -of json '" +
                                             file + "'")
                                .out);
        // The sequence parameter set says fields may be coded, not which comes first;
        // ffprobe decodes a picture to tell.
        const std::string theirsOrder = theirs["streams"][0]["field_order"];
        if (std::string(c.order) == "interlaced")
            EXPECT_NE(theirsOrder, "progressive");
        else
            EXPECT_EQ(theirsOrder, c.order);
    }
}
