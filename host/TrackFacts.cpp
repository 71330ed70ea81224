// The facts info adds: read from the track records and the box tree, each field only
// where the file has it; the profile and level texts come from the parser library's
// configuration readers, so the host names no codec itself.
#include "host/TrackFacts.h"

#include "container/Mpeg4BoxDump.h"
#include "container/Mpeg4Metadata.h"
#include "container/Mpeg4Protection.h"
#include "container/Mpeg4Track.h"
#include "container/config/Mpeg4Profile.h"
#include "filter/IMpeg4SplitMetadata.h"
#include "filter/IMpeg4Splitter.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>

namespace host {
namespace {

std::string Number(double value, int decimals)
{
    char text[64];
    std::snprintf(text, sizeof text, "%.*f", decimals, value);
    return text;
}

} // namespace

TrackFacts TrackFactsOf(const TrackData& t, uint32_t index)
{
    TrackFacts f;
    f.index = index;
    f.language = Mpeg4LanguageText(t.wLanguage);
    // The track's length: the media header's duration. In a fragmented movie that
    // covers the moov samples only (often none): the track lasts as long as all its
    // samples do (the decode end of the whole table), else to the end of its time
    // table or the fragment duration.
    double units = (double)Mpeg4TrackMediaDuration(&t);
    if ((t.qwDuration != t.qwMediaDuration || t.dwMovieTimeScale) && (double)t.qwDecodeEnd > units)
        units = (double)t.qwDecodeEnd;
    if (!units)
        units = (double)Mpeg4TimeTableEnd(&t);
    if (!units)
        units = (double)Mpeg4TrackDuration(&t);
    const double seconds = t.dwTimeScale ? units / t.dwTimeScale : 0;
    if (seconds > 0) {
        if (Mpeg4StreamKindOf(t.dwStreamType) == MPEG4_STREAM_VIDEO && t.dwSampleCount)
            f.frameRate = t.dwSampleCount / seconds;
        uint64_t bytes = Mpeg4HasSampleSizes(&t) ? Mpeg4SampleBytes(&t, 0, t.dwSampleCount) : 0;
        if (bytes)
            f.bitRate = double(bytes) * 8 / seconds;
    }
    const bool bPcm = t.dwCodecId == MPEG4_CODEC_PCM, bAmr = t.dwCodecId == MPEG4_CODEC_AMR;
    if (bPcm && t.dwPcmBits) {
        f.pcmBits = t.dwPcmBits;
        f.pcmFloat = t.dwPcmFloat != 0;
    }
    if (bAmr)
        f.amrBand = t.dwSampleEntry == Mpeg4FourCC("sawb") ? "wide" : "narrow";
    if (t.dwTimeScale && t.dwSampleCount) {
        LONGLONG earliest = Mpeg4HasSampleTimes(&t) ? (LONGLONG)Mpeg4SampleTime(&t, 0) : 0;
        if (t.lpllCompositionTime)
            for (DWORD i = 0; i < t.dwSampleCount; i++)
                earliest = std::min(earliest, t.lpllCompositionTime[i]);
        f.startTime = double(earliest) / t.dwTimeScale;
    }
    if (Mpeg4StreamKindOf(t.dwStreamType) == MPEG4_STREAM_AUDIO) {
        // Channels without a configuration that places them: one or two say enough.
        const DWORD channels = bPcm ? t.dwPcmChannels : t.dwConfigChannels ? t.dwConfigChannels : t.wEntryChannels;
        if (channels == 1 || channels == 2 || bAmr)
            f.channelLayout = channels == 2 ? "stereo" : "mono";
    }
    char profile[MPEG4_PROFILE_TEXT_SIZE], level[MPEG4_LEVEL_TEXT_SIZE];
    if (Mpeg4ProfileAndLevel(&t, profile, sizeof profile, level, sizeof level)) {
        f.profile = profile;
        f.level = level;
    }
    if (t.dwProtectedEntry) {
        char scheme[5], kid[33];
        Mpeg4SchemeText(t.Protection.dwScheme, scheme);
        Mpeg4KidText(t.Protection.Kid, kid);
        f.encrypted = true;
        f.scheme = t.Protection.dwScheme ? scheme : "unknown";
        f.kid = kid;
        f.ivSize = t.Protection.bIvSize;
        f.cryptBlocks = t.Protection.bCryptBlocks;
        f.skipBlocks = t.Protection.bSkipBlocks;
        f.kids.push_back(kid);
        for (DWORD g = 0; t.lpSeig && g < t.dwSeigCount; g++) {
            Mpeg4KidText(t.lpSeig[g].Kid, kid);
            if (std::find(f.kids.begin(), f.kids.end(), kid) == f.kids.end())
                f.kids.push_back(kid);
        }
    }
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
    // The AAC channel configuration as the splitter read it places the channels.
    IMpeg4SplitReport* report = nullptr;
    if (SUCCEEDED(splitter->QueryInterface(IID_IMpeg4SplitReport, reinterpret_cast<void**>(&report))) && report) {
        static const char* const kLayouts[] = {nullptr, "mono", "stereo", "3.0", "4.0", "5.0", "5.1", "7.1"};
        for (TrackFacts& f : facts) {
            Mpeg4TrackReport r{};
            if (SUCCEEDED(report->GetTrackReport(f.index, &r)) && r.bAudioConfig) {
                f.channelLayout = r.dwChannelConfig >= 1 && r.dwChannelConfig <= 7 ? kLayouts[r.dwChannelConfig] : "";
            }
            if (SUCCEEDED(report->GetTrackReport(f.index, &r)) && std::strcmp(r.szKind, "subtitle") == 0)
                f.subtitle = true;
        }
        report->Release();
    }
    // The names of subtitle tracks come with the movie's metadata.
    IMpeg4SplitMetadata* metadata = nullptr;
    const Mpeg4Metadata* meta = nullptr;
    if (SUCCEEDED(splitter->QueryInterface(IID_IMpeg4SplitMetadata, reinterpret_cast<void**>(&metadata))) && metadata) {
        if (metadata->GetMetadata(&meta) == S_OK && meta)
            for (TrackFacts& f : facts)
                if (f.subtitle && f.index < meta->trackNames.size())
                    f.name = meta->trackNames[f.index];
        metadata->Release();
    }
    return facts;
}

MovieFacts MovieFactsOf(const Mpeg4MovieHeader& header)
{
    auto fourCC = [](DWORD d) {
        const char s[4] = {char(d & 0xFF), char((d >> 8) & 0xFF), char((d >> 16) & 0xFF), char(d >> 24)};
        return std::string(s, 4);
    };
    MovieFacts m;
    if (header.bFtyp) {
        m.majorBrand = fourCC(header.dwMajorBrand);
        m.minorVersion = header.dwMinorVersion;
        for (DWORD brand : header.compatibleBrands)
            m.compatibleBrands.push_back(fourCC(brand));
    }
    if (header.bMvhd)
        m.creationTime = header.qwCreationTime;
    for (const std::array<BYTE, 16>& id : header.psshSystems) {
        static const char kHex[] = "0123456789abcdef";
        PsshFacts p;
        for (BYTE b : id) {
            p.systemId += kHex[b >> 4];
            p.systemId += kHex[b & 15];
        }
        const char* name = Mpeg4DrmSystemName(id.data());
        p.system = name ? name : "unknown";
        m.pssh.push_back(p);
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
        if (t.encrypted)
            out += ", encrypted (" + t.scheme + ", " + t.kid + ")";
        if (t.subtitle && !t.name.empty())
            out += ", name \"" + t.name + "\"";
        out += "\n";
    }
    return out;
}

const TrackFacts* FindTrackFacts(const std::vector<TrackFacts>& tracks, uint32_t index)
{
    const TrackFacts* f = nullptr;
    for (const TrackFacts& x : tracks)
        if (x.index == index)
            f = &x;
    return f;
}

void AddFacts(JsonValue* info, const MovieFacts& movie, const std::vector<TrackFacts>& tracks)
{
    JsonValue& j = *info;
    if (movie.majorBrand.empty()) {
        // No ftyp (a QuickTime movie of old, the raw PCM form): none of its fields.
        j["major_brand"] = nullptr;
        j["minor_version"] = nullptr;
        j["compatible_brands"] = nullptr;
    } else {
        j["major_brand"] = movie.majorBrand;
        j["minor_version"] = movie.minorVersion;
        j["compatible_brands"] = movie.compatibleBrands;
    }
    std::string created = CreationTimeText(movie.creationTime);
    j["creation_time"] = created.empty() ? JsonValue(nullptr) : JsonValue(created);
    // Protection keys only for movies that have it: a clear movie's document stays as it was.
    if (!movie.pssh.empty()) {
        JsonValue list = JsonValue::array();
        for (const PsshFacts& p : movie.pssh) {
            JsonValue one;
            one["system_id"] = p.systemId;
            one["system"] = p.system;
            list.push_back(one);
        }
        j["pssh"] = std::move(list);
    }
    ForEachIndexedTrack(&j, [&](JsonValue& t, uint32_t index) {
        const TrackFacts* f = FindTrackFacts(tracks, index);
        // A track the facts do not cover still has every key, as one of which the
        // file gives nothing.
        static const TrackFacts kNone;
        if (!f)
            f = &kNone;
        t["language"] = f->language.empty() ? JsonValue(nullptr) : JsonValue(f->language);
        t["frame_rate"] = f->frameRate > 0 ? JsonNumber(f->frameRate) : JsonValue(nullptr);
        t["bit_rate"] = f->bitRate > 0 ? JsonValue(uint64_t(f->bitRate + 0.5)) : JsonValue(nullptr);
        t["profile"] = f->profile.empty() ? JsonValue(nullptr) : JsonValue(f->profile);
        t["level"] = f->level.empty() ? JsonValue(nullptr) : JsonValue(f->level);
        if (f->subtitle)
            t["name"] = f->name.empty() ? JsonValue(nullptr) : JsonValue(f->name);
        if (f->encrypted) {
            JsonValue e;
            e["scheme"] = f->scheme;
            e["kid"] = f->kid;
            e["iv_size"] = f->ivSize;
            e["pattern"] = std::to_string(f->cryptBlocks) + ":" + std::to_string(f->skipBlocks);
            t["encryption"] = std::move(e);
        }
    });
}

} // namespace host
