// The facts info adds: read from the track records and the box tree, each field only
// where the file has it.
#include "host/TrackFacts.h"

#include "container/Mpeg4Names.h"
#include "container/Mpeg4Track.h"
#include "filter/IMpeg4Splitter.h"

#include <cstdio>
#include <ctime>

namespace host {
namespace {

std::string Number(double value, int decimals)
{
    char text[64];
    std::snprintf(text, sizeof text, "%.*f", decimals, value);
    return text;
}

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
// constraint_set3 flag of the baseline profiles is level 1b).
bool AvcProfile(const TrackData& t, std::string* profile, std::string* level)
{
    if (!t.dwAvc || !t.lpAvcC || t.dwAvcCSize < 4)
        return false;
    const BYTE* c = t.lpAvcC;
    const char* name = AvcProfileName(c[1], c[2]);
    *profile = name ? name : "profile " + std::to_string(c[1]);
    if (c[3] == 11 && (c[2] & 0x10) && (c[1] == 66 || c[1] == 77))
        *level = "1b";
    else
        *level = Number(c[3] / 10.0, 1);
    return true;
}

// hvcC: general profile idc and tier, and general_level_idc (30 times the level).
bool HevcProfile(const TrackData& t, std::string* profile, std::string* level)
{
    if (!t.dwHevc || !t.lpHvcC || t.dwHvcCSize < 13)
        return false;
    const BYTE* c = t.lpHvcC;
    static const char* const kNames[] = {nullptr, "Main", "Main 10", "Main Still Picture", "Range Extensions"};
    unsigned idc = c[1] & 0x1F;
    *profile = idc < 5 && kNames[idc] ? kNames[idc] : "profile " + std::to_string(idc);
    *profile += (c[1] & 0x20) ? ", High tier" : ", Main tier";
    *level = Number(c[12] / 30.0, 1);
    return true;
}

// MPEG-4 audio: the audio object type the configuration step took from the
// AudioSpecificConfig; the configuration names no level.
bool AudioProfile(const TrackData& t, std::string* profile, std::string*)
{
    if (t.dwObjectType != 0x40 || !t.dwAudioObjectType || t.dwAudioObjectType == 50)
        return false;
    if (t.dwAudioObjectType == 5)
        *profile = "HE-AAC";
    else if (t.dwAudioObjectType == 29)
        *profile = "HE-AAC v2";
    else if (t.dwAudioObjectType < 32)
        *profile = GetAudioObjectTypeName(t.dwAudioObjectType);
    else
        *profile = "audio object type " + std::to_string(t.dwAudioObjectType);
    return true;
}

// The profile readers, one per configuration kind; the first that knows the record
// answers.
bool (*const kProfileReaders[])(const TrackData&, std::string*, std::string*) = {
    AvcProfile,
    HevcProfile,
    AudioProfile,
};

} // namespace

bool CodecProfileLevel(const TrackData& track, std::string* profile, std::string* level)
{
    for (auto reader : kProfileReaders) {
        profile->clear();
        level->clear();
        if (reader(track, profile, level))
            return true;
    }
    return false;
}

TrackFacts TrackFactsOf(const TrackData& t, uint32_t index)
{
    TrackFacts f;
    f.index = index;
    f.language = Mpeg4LanguageText(t.wLanguage);
    // The track's length: the media header's duration; a fragmented movie's, which
    // often gives none, is the end of the time table (that holds the fragments'
    // samples too) or the fragment duration.
    double units = t.dwMediaDuration;
    if (!units && t.lpdwSampleTime && t.dwTimeCount && t.dwTimeCount <= t.dwSampleCapacity)
        units = t.lpdwSampleTime[t.dwTimeCount];
    if (!units)
        units = t.dwDuration;
    const double seconds = t.dwTimeScale ? units / t.dwTimeScale : 0;
    if (seconds > 0) {
        if (t.dwStreamType == 4 && t.dwSampleCount)
            f.frameRate = t.dwSampleCount / seconds;
        uint64_t bytes = 0;
        for (DWORD i = 0; t.lpdwSampleSize && i < t.dwSampleCount; i++)
            bytes += t.lpdwSampleSize[i];
        if (bytes)
            f.bitRate = double(bytes) * 8 / seconds;
    }
    CodecProfileLevel(t, &f.profile, &f.level);
    return f;
}

std::vector<TrackFacts> TrackFactsOf(IMpeg4Splitter* splitter)
{
    std::vector<TrackFacts> facts;
    TrackListInfo info{};
    if (!splitter || FAILED(splitter->GetTrackInfo(&info)) || !info.ppTrackData || !*info.ppTrackData)
        return facts;
    for (DWORD i = 0; i < info.dwTrackCount; i++)
        facts.push_back(TrackFactsOf((*info.ppTrackData)[i], i));
    return facts;
}

MovieFacts MovieFactsOf(const Mpeg4BoxDump& boxes)
{
    MovieFacts m;
    bool ftyp = false, mvhd = false;
    for (const Mpeg4BoxEntry& e : boxes.entries) {
        if (e.dwDepth == 0 && e.type == "ftyp" && !ftyp) {
            ftyp = true;
            for (const Mpeg4BoxField& f : e.fields) {
                if (f.name == "major_brand")
                    m.majorBrand = f.text;
                else if (f.name == "minor_version")
                    m.minorVersion = uint32_t(f.qwValue);
                else if (f.name == "compatible_brands")
                    m.compatibleBrands = f.texts;
            }
        } else if (e.dwDepth == 1 && e.type == "mvhd" && !mvhd) {
            mvhd = true;
            for (const Mpeg4BoxField& f : e.fields)
                if (f.name == "creation_time")
                    m.creationTime = f.qwValue;
        }
    }
    return m;
}

std::string CreationTimeText(uint64_t secondsSince1904)
{
    // 1904-01-01 to 1970-01-01; times past the year 9999 are not shown as dates.
    const uint64_t kEpochDifference = 2082844800ull;
    if (secondsSince1904 == 0 || secondsSince1904 > 253402300799ull + kEpochDifference)
        return "";
    time_t t = time_t(int64_t(secondsSince1904) - int64_t(kEpochDifference));
    struct tm utc {};
    if (!gmtime_r(&t, &utc))
        return "";
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
    return text;
}

std::string FactsText(const MovieFacts& movie, const std::vector<TrackFacts>& tracks)
{
    std::string out;
    if (!movie.majorBrand.empty() || movie.creationTime) {
        out += "movie:";
        if (!movie.majorBrand.empty()) {
            out += " brand " + movie.majorBrand + " (minor " + std::to_string(movie.minorVersion) + "), compatible";
            for (const std::string& b : movie.compatibleBrands)
                out += " " + b;
        }
        std::string created = CreationTimeText(movie.creationTime);
        out += std::string(movie.majorBrand.empty() ? "" : ",") + " created " + (created.empty() ? "-" : created) + "\n";
    }
    for (const TrackFacts& t : tracks) {
        out += "track " + std::to_string(t.index) + ": language " + t.language;
        if (t.frameRate > 0)
            out += ", " + Number(t.frameRate, 3) + " fps";
        if (t.bitRate > 0)
            out += ", " + Number(t.bitRate / 1000, 1) + " kb/s";
        if (!t.profile.empty())
            out += ", profile " + t.profile;
        if (!t.level.empty())
            out += ", level " + t.level;
        out += "\n";
    }
    return out;
}

void AddFacts(JsonValue* info, const MovieFacts& movie, const std::vector<TrackFacts>& tracks)
{
    JsonValue& j = *info;
    if (movie.majorBrand.empty()) {
        j["major_brand"] = nullptr;
    } else {
        j["major_brand"] = movie.majorBrand;
        j["minor_version"] = movie.minorVersion;
        j["compatible_brands"] = movie.compatibleBrands;
    }
    std::string created = CreationTimeText(movie.creationTime);
    j["creation_time"] = created.empty() ? JsonValue(nullptr) : JsonValue(created);
    if (!j.contains("tracks"))
        return;
    for (JsonValue& t : j["tracks"]) {
        if (!t.contains("index"))
            continue;
        const uint32_t index = t["index"].get<uint32_t>();
        const TrackFacts* f = nullptr;
        for (const TrackFacts& x : tracks)
            if (x.index == index)
                f = &x;
        if (!f)
            continue;
        t["language"] = f->language;
        t["frame_rate"] = f->frameRate > 0 ? JsonNumber(f->frameRate) : JsonValue(nullptr);
        t["bit_rate"] = f->bitRate > 0 ? JsonValue(uint64_t(f->bitRate + 0.5)) : JsonValue(nullptr);
        t["profile"] = f->profile.empty() ? JsonValue(nullptr) : JsonValue(f->profile);
        t["level"] = f->level.empty() ? JsonValue(nullptr) : JsonValue(f->level);
    }
}

} // namespace host
