// The movie's metadata as info prints it, read from the splitter through its
// metadata interface (COM only: the record is the parser's, the host copies it).
#include "host/MovieMetadata.h"

#include "filter/IMpeg4SplitMetadata.h"
#include "filter/IMpeg4Splitter.h"

#include <algorithm>
#include <cstdio>
#include <vector>

namespace host {

Mpeg4Metadata MetadataOf(IMpeg4Splitter* splitter)
{
    Mpeg4Metadata copy;
    IMpeg4SplitMetadata* report = nullptr;
    if (!splitter ||
        FAILED(splitter->QueryInterface(IID_IMpeg4SplitMetadata, reinterpret_cast<void**>(&report))) || !report)
        return copy;
    const Mpeg4Metadata* meta = nullptr;
    if (report->GetMetadata(&meta) == S_OK && meta)
        copy = *meta;
    report->Release();
    return copy;
}

namespace {

std::string Seconds(LONGLONG t)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.3f", double(t) / 1e7);
    return text;
}

std::string Rate(const Mpeg4Timecode& tc)
{
    return tc.dwRateDen == 1 ? std::to_string(tc.dwRateNum)
                             : std::to_string(tc.dwRateNum) + "/" + std::to_string(tc.dwRateDen);
}

std::string Ratio(uint64_t a, uint64_t b)
{
    while (b && (a > 0xFFFFFFFFu || b > 0xFFFFFFFFu)) {
        a >>= 1;
        b >>= 1;
    }
    uint32_t g = Mpeg4Gcd(uint32_t(a), uint32_t(b));
    return g ? std::to_string(a / g) + ":" + std::to_string(b / g) : "";
}

std::string ColourName(const char* name, WORD value)
{
    return name ? name : std::to_string(value);
}

std::string Degrees(double d)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.2f", d);
    std::string s = text;
    while (!s.empty() && s.back() == '0')
        s.pop_back();
    if (!s.empty() && s.back() == '.')
        s.pop_back();
    return s == "-0" ? "0" : s;
}

std::string DisplayAspect(const Mpeg4TrackPicture& p)
{
    return p.dwSarNum && p.wWidth && p.wHeight ? Ratio(uint64_t(p.wWidth) * p.dwSarNum, uint64_t(p.wHeight) * p.dwSarDen)
                                               : "";
}

// The mdcv primaries in the box's order (G, B, R), shown R, G, B as ffprobe does.
std::string MasteringText(const Mpeg4TrackPicture& p)
{
    char text[160];
    std::snprintf(text, sizeof text, "R(%.4f,%.4f) G(%.4f,%.4f) B(%.4f,%.4f) WP(%.4f,%.4f) L(%.4f,%.4f)",
                  p.wDisplayPrimaries[4] * 0.00002, p.wDisplayPrimaries[5] * 0.00002, p.wDisplayPrimaries[0] * 0.00002,
                  p.wDisplayPrimaries[1] * 0.00002, p.wDisplayPrimaries[2] * 0.00002, p.wDisplayPrimaries[3] * 0.00002,
                  p.wWhitePoint[0] * 0.00002, p.wWhitePoint[1] * 0.00002, p.dwMaxLuminance * 0.0001,
                  p.dwMinLuminance * 0.0001);
    return text;
}

std::string PictureText(const Mpeg4TrackPicture& p)
{
    std::vector<std::string> parts;
    if (p.bMatrix)
        parts.push_back("rotation " + Degrees(p.dRotation) + (p.bMirrored ? ", mirrored" : ""));
    if (p.dwSarNum)
        parts.push_back("sample aspect " + std::to_string(p.dwSarNum) + ":" + std::to_string(p.dwSarDen) +
                        (DisplayAspect(p).empty() ? "" : " (display " + DisplayAspect(p) + ")"));
    if (p.colourType == "nclx" || p.colourType == "nclc")
        parts.push_back("colour " + p.colourType + " primaries " + ColourName(Mpeg4ColourPrimariesName(p.wPrimaries), p.wPrimaries) +
                        ", transfer " + ColourName(Mpeg4ColourTransferName(p.wTransfer), p.wTransfer) + ", matrix " +
                        ColourName(Mpeg4ColourMatrixName(p.wMatrix), p.wMatrix) +
                        (p.colourType == "nclx" ? (p.bFullRange ? ", full range" : ", limited range") : ""));
    else if (!p.colourType.empty())
        parts.push_back("colour ICC profile (" + p.colourType + ", " + std::to_string(p.dwIccSize) + " bytes)");
    if (p.bMdcv)
        parts.push_back("mastering display " + MasteringText(p));
    if (!p.fieldOrder.empty())
        parts.push_back("field order " + p.fieldOrder);
    if (p.bClli)
        parts.push_back("content light level " + std::to_string(p.wMaxCll) + "/" + std::to_string(p.wMaxFall));
    std::string out;
    for (size_t i = 0; i < parts.size(); i++)
        out += (i ? ", " : "") + parts[i];
    return out;
}

} // namespace

std::string MetadataText(const Mpeg4Metadata& meta)
{
    std::string out;
    if (!meta.chapters.empty()) {
        out += "chapters:\n";
        for (const Mpeg4Chapter& c : meta.chapters)
            out += "  " + Seconds(c.llStart) + "  " + c.title + "\n";
    }
    if (!meta.tags.empty()) {
        out += "tags:\n";
        for (const Mpeg4Tag& t : meta.tags)
            out += "  " + t.name + ": " + t.value + "\n";
    }
    if (!meta.coverFormat.empty())
        out += "cover: " + meta.coverFormat + ", " + std::to_string(meta.cover.size()) + " bytes\n";
    for (const Mpeg4TrackPicture& p : meta.pictures) {
        std::string text = PictureText(p);
        if (!text.empty())
            out += "picture: track " + std::to_string(p.dwTrack) + ": " + text + "\n";
    }
    for (const Mpeg4Timecode& tc : meta.timecodes)
        out += "timecode: track " + std::to_string(tc.dwTrack) + " starts at " + tc.text + ", " + Rate(tc) +
               " fps" + (tc.bDropFrame ? " (drop frame)" : "") + "\n";
    return out;
}

void AddMetadata(JsonValue* info, const Mpeg4Metadata& meta)
{
    JsonValue& j = *info;
    JsonValue chapters = JsonValue::array();
    for (const Mpeg4Chapter& c : meta.chapters)
        chapters.push_back({{"start", JsonNumber(double(c.llStart) / 1e7)}, {"title", c.title}});
    j["chapters"] = chapters;
    JsonValue tags = JsonValue::object();
    for (const Mpeg4Tag& t : meta.tags)
        tags[t.name] = t.value;
    j["tags"] = tags;
    if (meta.coverFormat.empty())
        j["cover"] = nullptr;
    else
        j["cover"] = {{"format", meta.coverFormat}, {"size", meta.cover.size()}};
    ForEachIndexedTrack(&j, [&](JsonValue& t, uint32_t index) {
        t["timecode"] = nullptr;
        t["timecode_rate"] = nullptr;
        for (const Mpeg4Timecode& tc : meta.timecodes)
            if (tc.dwTrack == index) {
                t["timecode"] = tc.text;
                t["timecode_rate"] = Rate(tc);
            }
        // The picture's facts under ffprobe's names, null where the file gives none.
        const Mpeg4TrackPicture* p = nullptr;
        for (const Mpeg4TrackPicture& x : meta.pictures)
            if (x.dwTrack == index)
                p = &x;
        static const Mpeg4TrackPicture kNone;
        const bool video = p != nullptr;
        if (!p)
            p = &kNone;
        auto orNull = [](bool given, JsonValue v) { return given ? v : JsonValue(nullptr); };
        const bool ncl = p->colourType == "nclx" || p->colourType == "nclc";
        t["rotation"] = video ? JsonNumber(p->bMatrix ? p->dRotation : 0) : JsonValue(nullptr);
        t["mirrored"] = orNull(video, p->bMirrored);
        t["sample_aspect_ratio"] =
            orNull(p->dwSarNum != 0, std::to_string(p->dwSarNum) + ":" + std::to_string(p->dwSarDen));
        t["display_aspect_ratio"] = orNull(!DisplayAspect(*p).empty(), DisplayAspect(*p));
        t["color_primaries"] = orNull(ncl, ColourName(Mpeg4ColourPrimariesName(p->wPrimaries), p->wPrimaries));
        t["color_transfer"] = orNull(ncl, ColourName(Mpeg4ColourTransferName(p->wTransfer), p->wTransfer));
        t["color_space"] = orNull(ncl, ColourName(Mpeg4ColourMatrixName(p->wMatrix), p->wMatrix));
        t["color_range"] = orNull(p->colourType == "nclx", p->bFullRange ? "pc" : "tv");
        t["icc_profile"] = orNull(!ncl && !p->colourType.empty(), JsonValue(p->dwIccSize));
        t["mastering_display"] = orNull(p->bMdcv, MasteringText(*p));
        t["field_order"] = orNull(!p->fieldOrder.empty(), p->fieldOrder);
        t["content_light_level"] =
            orNull(p->bClli, JsonValue{{"max_content", p->wMaxCll}, {"max_average", p->wMaxFall}});
    });
}

std::string SoundText(const std::vector<TrackFacts>& tracks)
{
    std::string out;
    for (const TrackFacts& t : tracks) {
        std::string what;
        if (t.pcmBits)
            what = std::to_string(t.pcmBits) + "-bit " + (t.pcmFloat ? "float" : "integer") + " PCM";
        else if (!t.amrBand.empty())
            what = "AMR " + t.amrBand + " band";
        if (!t.channelLayout.empty())
            what += (what.empty() ? "" : ", ") + t.channelLayout;
        if (!what.empty())
            out += "sound: track " + std::to_string(t.index) + ": " + what + "\n";
    }
    return out;
}

std::string OverallText(int64_t fileLength, int64_t duration)
{
    if (fileLength <= 0 || duration <= 0)
        return "";
    char text[64];
    std::snprintf(text, sizeof text, "overall bit rate: %.1f kb/s\n",
                  double(fileLength) * 8 / (double(duration) / 1e7) / 1000);
    return text;
}

void AddSoundAndRate(JsonValue* info, const std::vector<TrackFacts>& tracks, int64_t fileLength, int64_t duration)
{
    JsonValue& j = *info;
    j["bit_rate"] = fileLength > 0 && duration > 0
                        ? JsonValue(uint64_t(double(fileLength) * 8 / (double(duration) / 1e7) + 0.5))
                        : JsonValue(nullptr);
    ForEachIndexedTrack(&j, [&](JsonValue& t, uint32_t index) {
        const TrackFacts* f = FindTrackFacts(tracks, index);
        t["bits_per_sample"] = f && f->pcmBits ? JsonValue(f->pcmBits) : JsonValue(nullptr);
        t["sample_format"] = f && f->pcmBits ? JsonValue(f->pcmFloat ? "float" : "integer") : JsonValue(nullptr);
        t["amr_band"] = f && !f->amrBand.empty() ? JsonValue(f->amrBand) : JsonValue(nullptr);
        t["channel_layout"] = f && !f->channelLayout.empty() ? JsonValue(f->channelLayout) : JsonValue(nullptr);
        t["start_time"] = f ? JsonNumber(f->startTime) : JsonValue(nullptr);
    });
}

std::string CoverFileName(const Mpeg4Metadata& meta)
{
    if (meta.coverFormat == "jpeg")
        return "cover.jpg";
    if (meta.coverFormat == "png")
        return "cover.png";
    return "";
}

} // namespace host
