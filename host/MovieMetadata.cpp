// The movie's metadata as info prints it, read from the splitter through its
// metadata interface (COM only: the record is the parser's, the host copies it).
#include "host/MovieMetadata.h"

#include "filter/IMpeg4SplitMetadata.h"
#include "filter/IMpeg4Splitter.h"

#include <cstdio>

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
    if (!j.contains("tracks"))
        return;
    for (JsonValue& t : j["tracks"]) {
        if (!t.contains("index"))
            continue;
        const uint32_t index = t["index"].get<uint32_t>();
        t["timecode"] = nullptr;
        t["timecode_rate"] = nullptr;
        for (const Mpeg4Timecode& tc : meta.timecodes)
            if (tc.dwTrack == index) {
                t["timecode"] = tc.text;
                t["timecode_rate"] = Rate(tc);
            }
    }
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
