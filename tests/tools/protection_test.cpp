// Protected movies through the program: info names each encrypted track and refuses
// its pin without a key, demux with the key writes what the clear movie gives byte
// for byte, and keys that cannot be right are told. h264_aac_cenc.mp4 is h264_aac.mp4
// encrypted by ffmpeg (tests/data/make_protected_data.sh) under the made-up test
// key below.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "tests/tools/ToolRun.h"

namespace {

using toolrun::NoRegistry;
using toolrun::ReadText;
using toolrun::Run;
using toolrun::Temp;

const std::string kData = std::string(MP4SPLIT_SOURCE_DIR) + "/tests/data/";
const std::string kKid = "0123456789abcdef0123456789abcdef";
const std::string kKey = "00112233445566778899aabbccddeeff";

toolrun::Result Tool(const std::string& args)
{
    return Run(NoRegistry(), toolrun::kTool, args);
}

TEST(Protection, InfoNamesEncryptedTracksAndRefusesTheirPins)
{
    toolrun::Result r = Tool("info '" + kData + "h264_aac_cenc.mp4'");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("0     video  h264    (none)"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("no pin: encrypted (cenc): no key for KID " + kKid), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("track 0: language und, 10.000 fps, 57.0 kb/s, profile Constrained Baseline, level 1.0, "
                         "encrypted (cenc, " + kKid + ")"),
              std::string::npos)
        << r.out;
    r = Tool("info --json '" + kData + "h264_aac_cenc.mp4'");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("\"encryption\":{\"scheme\":\"cenc\",\"kid\":\"" + kKid + "\",\"iv_size\":8,\"pattern\":\"0:0\"}"),
              std::string::npos)
        << r.out;
    // Without a key nothing plays, and demux says why.
    r = Tool("demux '" + kData + "h264_aac_cenc.mp4' -o '" + Temp("none") + "'");
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("track 0: encrypted (cenc): no key for KID " + kKid), std::string::npos) << r.err;
}

TEST(Protection, DemuxWithTheKeyWritesTheClearMovie)
{
    const std::string clear = Temp("clear");
    ASSERT_EQ(Tool("demux '" + kData + "h264_aac.mp4' -o '" + clear + "'").status, 0);
    const std::string keyFile = Temp("keys.txt");
    {
        std::FILE* f = std::fopen(keyFile.c_str(), "w");
        ASSERT_TRUE(f);
        std::fprintf(f, "# the test key\n\n%s:%s\n", kKid.c_str(), kKey.c_str());
        std::fclose(f);
    }
    const std::string ways[] = {"--key " + kKid + ":" + kKey, "--key " + kKey, "--key-file '" + keyFile + "'"};
    for (const std::string& way : ways) {
        SCOPED_TRACE(way);
        const std::string out = Temp("decrypted");
        toolrun::Result r = Tool("demux '" + kData + "h264_aac_cenc.mp4' --force -o '" + out + "' " + way);
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err.find(kKey), std::string::npos);
        for (const char* name : {"/track0.h264", "/track1.aac"}) {
            const std::string written = ReadText(out + name);
            EXPECT_FALSE(written.empty()) << name;
            EXPECT_TRUE(written == ReadText(clear + name)) << name;
        }
    }
}

TEST(Protection, KeysThatCannotBeRightAreTold)
{
    struct Case {
        const char* what;
        std::string args;
        int status;
        std::string text;  // in standard error
    };
    const Case cases[] = {
        {"short key", "--key " + kKid + ":0011", 1,
         "--key: the key for KID " + kKid + " is 4 hex digits, not 32 (an AES-128 key is 16 bytes)"},
        {"key not hex", "--key " + kKid + ":zz112233445566778899aabbccddeeff", 1, "is not hex digits"},
        {"KID too short", "--key 0123:" + kKey, 1, "--key: the KID \"0123\" is not 32 hex digits"},
        {"KID the file never names", "--key ffeeddccbbaa99887766554433221100:" + kKey, 0,
         "warning: --key: no track of"},
        {"missing key file", "--key-file /nonexistent/keys", 2, "cannot read the key file /nonexistent/keys"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        toolrun::Result r = Tool("info '" + kData + "h264_aac_cenc.mp4' " + c.args);
        EXPECT_EQ(r.status, c.status) << r.err;
        EXPECT_NE(r.err.find(c.text), std::string::npos) << r.err;
        EXPECT_EQ(r.err.find(kKey), std::string::npos);
    }
}

} // namespace
