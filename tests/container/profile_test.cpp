// The profile and level texts of a track's configuration: avcC (with level 1b),
// hvcC (profile, tier, level), the audio object type of MPEG-4 audio, and records no
// reader knows.
#include "container/config/Mpeg4Profile.h"
#include "container/Mpeg4SampleEntries.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

TEST(Profile, EachConfigurationKindNamesItsProfileAndLevel)
{
    struct Case {
        const char* name;
        int kind; // 0 avcC, 1 hvcC, 2 MPEG-4 audio, 3 none
        std::vector<BYTE> config;
        DWORD audioObjectType;
        const char* profile;
        const char* level;
    } cases[] = {
        {"avc high 3.1", 0, {1, 100, 0, 31}, 0, "High", "3.1"},
        {"avc constrained baseline", 0, {1, 66, 0xC0, 10}, 0, "Constrained Baseline", "1.0"},
        {"avc level 1b", 0, {1, 66, 0x10, 11}, 0, "Baseline", "1b"},
        {"avc unknown profile", 0, {1, 7, 0, 40}, 0, "profile 7", "4.0"},
        {"avc too short", 0, {1, 100, 0}, 0, nullptr, nullptr},
        {"hevc main 10 high tier", 1, {1, 0x22, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 123}, 0, "Main 10, High tier", "4.1"},
        {"hevc main", 1, {1, 0x01, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 93}, 0, "Main, Main tier", "3.1"},
        {"aac lc", 2, {}, 2, "AAC LC", ""},
        {"he-aac", 2, {}, 5, "HE-AAC", ""},
        {"he-aac v2", 2, {}, 29, "HE-AAC v2", ""},
        {"escaped object type", 2, {}, 42, "audio object type 42", ""},
        {"no configuration", 3, {}, 0, nullptr, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TrackData t;
        std::memset(&t, 0, sizeof t);
        std::vector<BYTE> config = c.config;
        if (c.kind == 0) {
            Mpeg4SetCodec(&t, MPEG4_CODEC_H264);
            t.lpAvcC = config.data();
            t.dwAvcCSize = (DWORD)config.size();
        } else if (c.kind == 1) {
            Mpeg4SetCodec(&t, MPEG4_CODEC_HEVC);
            t.lpHvcC = config.data();
            t.dwHvcCSize = (DWORD)config.size();
        } else if (c.kind == 2) {
            t.dwObjectType = 0x40;
            Mpeg4SetCodec(&t, MPEG4_CODEC_AAC);
            t.dwAudioObjectType = c.audioObjectType;
        }
        char profile[MPEG4_PROFILE_TEXT_SIZE] = "x", level[MPEG4_LEVEL_TEXT_SIZE] = "x";
        const bool known = Mpeg4ProfileAndLevel(&t, profile, sizeof profile, level, sizeof level);
        EXPECT_EQ(known, c.profile != nullptr);
        EXPECT_EQ(std::string(profile), c.profile ? c.profile : "");
        EXPECT_EQ(std::string(level), c.level ? c.level : "");
    }
}
