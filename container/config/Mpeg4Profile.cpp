// Profile and level readers over the configuration a track record holds: the avcC and
// hvcC contents and the audio object type the ES descriptor step took from the
// AudioSpecificConfig.
#include "container/config/Mpeg4Profile.h"
#include "container/Mpeg4SampleEntries.h"

#include "container/Mpeg4HeaderBoxes.h"
#include "container/Mpeg4Names.h"

#include <cstdio>

namespace {

struct Texts
{
    char* pProfile;
    size_t cbProfile;
    char* pLevel;
    size_t cbLevel;
};

const char* AvcProfileName(unsigned idc, unsigned compatibility)
{
    switch (idc) {
    case 66: return (compatibility & 0x40) ? "Constrained Baseline" : "Baseline";
    case 77: return "Main";
    case 88: return "Extended";
    case 100: return "High";
    case 110: return "High 10";
    case 122: return "High 4:2:2";
    case 244: return "High 4:4:4 Predictive";
    case 44: return "CAVLC 4:4:4 Intra";
    default: return nullptr;
    }
}

// avcC: profile_idc, its compatibility flags and level_idc (level 1.1 with the
// constraint_set3 flag of the baseline and main profiles is level 1b).
bool AvcProfile(const TrackData* t, const Texts& out)
{
    if (t->dwCodecId != MPEG4_CODEC_H264 || !t->lpAvcC)
        return false;
    CMpeg4BoxReader r(t->lpAvcC, t->dwAvcCSize, "avcC", nullptr);
    Mpeg4AvcConfigHeader h;
    Mpeg4ReadAvcConfigHeader(r, &h);
    if (h.bReached < MPEG4_READ_MAIN)
        return false;
    const char* name = AvcProfileName(h.bProfile, h.bCompatibility);
    if (name)
        snprintf(out.pProfile, out.cbProfile, "%s", name);
    else
        snprintf(out.pProfile, out.cbProfile, "profile %u", h.bProfile);
    if (h.bLevel == 11 && (h.bCompatibility & 0x10) && (h.bProfile == 66 || h.bProfile == 77))
        snprintf(out.pLevel, out.cbLevel, "1b");
    else
        snprintf(out.pLevel, out.cbLevel, "%u.%u", h.bLevel / 10, h.bLevel % 10);
    return true;
}

// hvcC: general profile idc and tier, and general_level_idc (30 times the level).
bool HevcProfile(const TrackData* t, const Texts& out)
{
    if (t->dwCodecId != MPEG4_CODEC_HEVC || !t->lpHvcC)
        return false;
    CMpeg4BoxReader r(t->lpHvcC, t->dwHvcCSize, "hvcC", nullptr);
    Mpeg4HevcConfigHeader h;
    Mpeg4ReadHevcConfigHeader(r, &h);
    if (h.bReached < MPEG4_READ_MAIN)
        return false;
    static const char* const kNames[] = {nullptr, "Main", "Main 10", "Main Still Picture", "Range Extensions"};
    const unsigned idc = h.bProfile;
    const char* tier = h.bTier ? "High tier" : "Main tier";
    if (idc < 5 && kNames[idc])
        snprintf(out.pProfile, out.cbProfile, "%s, %s", kNames[idc], tier);
    else
        snprintf(out.pProfile, out.cbProfile, "profile %u, %s", idc, tier);
    snprintf(out.pLevel, out.cbLevel, "%.1f", h.bLevel / 30.0);
    return true;
}

// MPEG-4 audio: the audio object type of the AudioSpecificConfig; it names no level.
bool AudioProfile(const TrackData* t, const Texts& out)
{
    if (t->dwCodecId != MPEG4_CODEC_AAC || !t->dwAudioObjectType || t->dwAudioObjectType == 50)
        return false;
    if (t->dwAudioObjectType == 5)
        snprintf(out.pProfile, out.cbProfile, "HE-AAC");
    else if (t->dwAudioObjectType == 29)
        snprintf(out.pProfile, out.cbProfile, "HE-AAC v2");
    else if (t->dwAudioObjectType < 32)
        snprintf(out.pProfile, out.cbProfile, "%s", GetAudioObjectTypeName(t->dwAudioObjectType));
    else
        snprintf(out.pProfile, out.cbProfile, "audio object type %u", (unsigned)t->dwAudioObjectType);
    return true;
}

// av1C: seq_profile and seq_level_idx_0 (level 2.0 is index 0, four a major level).
bool Av1Profile(const TrackData* t, const Texts& out)
{
    if (t->dwCodecId != MPEG4_CODEC_AV1 || !t->lpEntryConfig || t->dwEntryConfigSize < 2)
        return false;
    static const char* const kNames[] = {"Main", "High", "Professional"};
    const unsigned profile = t->lpEntryConfig[1] >> 5, level = t->lpEntryConfig[1] & 0x1F;
    if (profile < 3)
        snprintf(out.pProfile, out.cbProfile, "%s", kNames[profile]);
    else
        snprintf(out.pProfile, out.cbProfile, "profile %u", profile);
    if (level < 24)
        snprintf(out.pLevel, out.cbLevel, "%u.%u", 2 + (level >> 2), level & 3);
    return true;
}

// vpcC (a full box): profile, then the level as ten times its number.
bool Vp9Profile(const TrackData* t, const Texts& out)
{
    if (t->dwCodecId != MPEG4_CODEC_VP9 || !t->lpEntryConfig || t->dwEntryConfigSize < 6)
        return false;
    const unsigned profile = t->lpEntryConfig[4], level = t->lpEntryConfig[5];
    snprintf(out.pProfile, out.cbProfile, "Profile %u", profile);
    if (level)
        snprintf(out.pLevel, out.cbLevel, "%u.%u", level / 10, level % 10);
    return true;
}

// MPEG-4 Visual: profile_and_level_indication of the visual object sequence header
// (00 00 01 B0) at the start of the decoder specific information.
bool Mpeg4VisualProfile(const TrackData* t, const Texts& out)
{
    if (t->dwCodecId != MPEG4_CODEC_MPEG4_VISUAL || !t->lpCodecFormat || t->dwCodecFormatLength < 5)
        return false;
    const BYTE* c = t->lpCodecFormat;
    const DWORD n = t->dwCodecFormatLength;
    for (DWORD i = 0; i + 4 < n; i++) {
        if (c[i] || c[i + 1] || c[i + 2] != 1 || c[i + 3] != 0xB0)
            continue;
        const unsigned pl = c[i + 4];
        if (pl >= 0x01 && pl <= 0x08) {
            snprintf(out.pProfile, out.cbProfile, "Simple Profile");
            snprintf(out.pLevel, out.cbLevel, "%u", pl == 8 ? 0 : pl);
        } else if (pl >= 0xF0 && pl <= 0xF5) {
            snprintf(out.pProfile, out.cbProfile, "Advanced Simple Profile");
            snprintf(out.pLevel, out.cbLevel, "%u", pl - 0xF0);
        } else if (pl == 0xF7) {
            snprintf(out.pProfile, out.cbProfile, "Advanced Simple Profile");
            snprintf(out.pLevel, out.cbLevel, "3b");
        } else {
            snprintf(out.pProfile, out.cbProfile, "profile and level 0x%02X", pl);
        }
        return true;
    }
    return false;
}

// One reader per configuration kind; the first that knows the record answers.
bool (*const kProfileReaders[])(const TrackData*, const Texts&) = {
    AvcProfile,
    HevcProfile,
    AudioProfile,
    Av1Profile,
    Vp9Profile,
    Mpeg4VisualProfile,
};

} // namespace

bool Mpeg4ProfileAndLevel(const TrackData* pTrack, char* pProfile, size_t cbProfile, char* pLevel, size_t cbLevel)
{
    if (!pTrack || !pProfile || !pLevel || !cbProfile || !cbLevel)
        return false;
    const Texts out = {pProfile, cbProfile, pLevel, cbLevel};
    for (auto reader : kProfileReaders) {
        pProfile[0] = 0;
        pLevel[0] = 0;
        if (reader(pTrack, out))
            return true;
    }
    pProfile[0] = 0;
    pLevel[0] = 0;
    return false;
}
