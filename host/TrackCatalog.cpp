// Track descriptions from the splitter's track records and output pins.
#include "host/TrackCatalog.h"

#include "container/Mpeg4Track.h"
#include "container/config/Mpeg4Config.h"
#include "filter/IMpeg4Splitter.h"
#include "host/FilterGraph.h"
#include "host/Json.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace host {

std::vector<MediaTypeInfo> ReadPinTypes(IPin* pin)
{
    std::vector<MediaTypeInfo> out;
    ComPtr<IEnumMediaTypes> types;
    if (!pin || FAILED(pin->EnumMediaTypes(types.put())) || !types)
        return out;
    // A pin offers a handful of types; the bound only guards against an endless enumerator.
    for (int i = 0; i < 256; i++) {
        AM_MEDIA_TYPE* mt = nullptr;
        ULONG fetched = 0;
        if (types->Next(1, &mt, &fetched) != S_OK || fetched != 1 || !mt)
            break;
        MediaTypeInfo info;
        info.majortype = mt->majortype;
        info.subtype = mt->subtype;
        info.formattype = mt->formattype;
        if (mt->pbFormat && mt->cbFormat)
            info.format.assign(mt->pbFormat, mt->pbFormat + mt->cbFormat);
        DeleteMediaType(mt);
        out.push_back(std::move(info));
    }
    return out;
}

namespace {

std::string HandlerText(DWORD handler)
{
    std::string text;
    for (int i = 0; i < 4; i++) {
        char c = char((handler >> (8 * i)) & 0xFF);
        text += (c >= 0x20 && c < 0x7F) ? c : '.';
    }
    return text;
}

uint32_t Le16(const std::vector<uint8_t>& b, size_t at) { return at + 2 <= b.size() ? uint32_t(b[at] | (b[at + 1] << 8)) : 0; }
uint32_t Le32(const std::vector<uint8_t>& b, size_t at)
{
    return at + 4 <= b.size() ? uint32_t(b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (uint32_t(b[at + 3]) << 24)) : 0;
}

// Picture size or audio format from the pin's first type.
void ApplyPinFormat(const MediaTypeInfo& type, TrackDescription* d)
{
    if (type.formattype == FORMAT_WaveFormatEx && type.format.size() >= 16) {
        d->channels = Le16(type.format, 2);
        d->sampleRate = Le32(type.format, 4);
        d->bitsPerSample = Le16(type.format, 14);
    } else if (type.formattype == FORMAT_VideoInfo2 && type.format.size() >= 112) {
        // BITMAPINFOHEADER at 72: biWidth at +4, biHeight at +8 (signed).
        int32_t w = int32_t(Le32(type.format, 76)), h = int32_t(Le32(type.format, 80));
        if (w > 0 && h != 0) {
            d->width = uint32_t(w);
            d->height = uint32_t(h < 0 ? -h : h);
        }
    }
}

// The writer form of the report: the writers that change the bytes, or as delivered.
Codec WriterOf(const std::string& writer)
{
    if (writer == "adts")
        return Codec::Aac;
    if (writer == "amr")
        return Codec::Amr;
    if (writer == "wav")
        return Codec::Pcm;
    if (writer == "opus")
        return Codec::OggOpus;
    if (writer == "flac")
        return Codec::Flac;
    if (writer == "caf")
        return Codec::Caf;
    if (writer == "ivf")
        return Codec::Ivf;
    if (writer == "srt")
        return Codec::Srt;
    if (writer == "vtt")
        return Codec::WebVtt;
    if (writer == "ttml")
        return Codec::Ttml;
    return Codec::Unknown;
}

// The AudioSpecificConfig the splitter read, for the ADTS writer and the format of a
// track without a pin.
void ApplyAudioConfig(const Mpeg4TrackReport& r, TrackDescription* d)
{
    d->hasAudioConfig = true;
    d->audioConfig.objectType = int(r.dwAudioObjectType);
    d->audioConfig.coreObjectType = int(r.dwCoreObjectType);
    d->audioConfig.samplingIndex = int(r.dwSamplingIndex);
    d->audioConfig.samplingRate = r.dwSamplingRate;
    d->audioConfig.channelConfig = int(r.dwChannelConfig);
    if (!d->sampleRate) {
        d->sampleRate = r.dwSamplingRate;
        d->channels = Mpeg4AacChannelCount(r.dwChannelConfig);
    }
}

void ApplyReport(const Mpeg4TrackReport* r, TrackDescription* d)
{
    if (!r) {
        d->reason = "the splitter gave no report on it";
        return;
    }
    d->codecName = r->szCodec;
    d->kind = r->szKind;
    d->codec = WriterOf(r->szWriter);
    d->extension = r->szExtension;
    d->reason = r->szReason;
}

TrackDescription FromRecord(uint32_t index, const TrackData& t, const Mpeg4TrackReport* report)
{
    TrackDescription d;
    d.index = index;
    d.handler = HandlerText(t.dwHandlerType);
    d.streamType = t.dwStreamType;
    d.objectType = t.dwObjectType;
    d.audioObjectType = t.dwAudioObjectType;
    d.isVideo = Mpeg4StreamKindOf(t.dwStreamType) == MPEG4_STREAM_VIDEO;
    d.isAudio = Mpeg4StreamKindOf(t.dwStreamType) == MPEG4_STREAM_AUDIO;
    ApplyReport(report, &d);
    d.samples = t.dwSampleCount;
    d.hasKeyFrameTable = t.lpdwKeyFrame != nullptr;
    d.keyFrames = t.lpdwKeyFrame ? t.dwKeyFrameCount : 0;
    d.duration = Mpeg4UnitsToTime(Mpeg4TrackDuration(&t), t.dwTimeScale);
    if (d.isVideo) {
        d.width = t.dwWidth;
        d.height = t.dwHeight;
    }
    return d;
}

void AttachPin(TrackDescription* d, int pinIndex, const OutputPin& pin)
{
    d->pin = pinIndex;
    d->pinName = pin.name;
    d->reason.clear();
    for (auto& type : pin.types)
        d->subtypes.push_back(type.subtype);
    if (!pin.types.empty()) {
        ApplyPinFormat(pin.types.front(), d);
        d->format = pin.types.front().format;
    }
}

} // namespace

std::vector<TrackDescription> DescribeTracks(const TrackListInfo& info, const std::vector<OutputPin>& pins,
                                             const std::vector<Mpeg4TrackReport>& reports, int64_t movieDuration)
{
    std::vector<TrackDescription> tracks;
    const TrackData* records = info.ppTrackData ? *info.ppTrackData : nullptr;
    uint32_t count = records ? info.dwTrackCount : 0;
    auto reportOf = [&reports](size_t i) { return i < reports.size() ? &reports[i] : nullptr; };

    // The raw PCM form: no records, or its one made-up record behind its one pin
    // "Audio Output" (a name no MP4 track gets): one track per pin, with the record's
    // samples when there is one.
    const bool bRawPcm = count == 0 || (count == 1 && pins.size() == 1 && pins[0].name == "Audio Output" &&
                                        records[0].dwObjectType == 0);
    if (bRawPcm) {
        for (size_t i = 0; i < pins.size(); i++) {
            TrackDescription d;
            d.index = uint32_t(i);
            const MediaTypeInfo* first = pins[i].types.empty() ? nullptr : &pins[i].types.front();
            d.isAudio = first && first->majortype == MEDIATYPE_Audio;
            d.isVideo = first && first->majortype == MEDIATYPE_Video;
            d.kind = d.isAudio ? "audio" : d.isVideo ? "video" : "unknown";
            d.handler = d.isAudio ? "soun" : d.isVideo ? "vide" : "";
            d.streamType = d.isAudio ? 5 : d.isVideo ? 4 : 0;
            if (const Mpeg4TrackReport* r = reportOf(i)) {
                d.codecName = r->szCodec;
                d.codec = WriterOf(r->szWriter);
                d.extension = r->szExtension;
            }
            d.duration = movieDuration;
            if (count == 1)
                d.samples = records[0].dwSampleCount;
            AttachPin(&d, int(i), pins[i]);
            tracks.push_back(std::move(d));
        }
        return tracks;
    }

    // The splitter says which tracks got a pin; pins come in track order.
    tracks.reserve(count);
    size_t next = 0;
    for (uint32_t i = 0; i < count; i++) {
        const Mpeg4TrackReport* report = reportOf(i);
        tracks.push_back(FromRecord(i, records[i], report));
        TrackDescription& d = tracks.back();
        if (report && report->bPin && next < pins.size()) {
            AttachPin(&d, int(next), pins[next]);
            next++;
        } else if (d.reason.empty()) {
            d.reason = "no pin";
        }
        if (report && report->bAudioConfig)
            ApplyAudioConfig(*report, &d);
    }
    return tracks;
}

StreamFormat FormatOf(const TrackDescription& track)
{
    StreamFormat f;
    f.codec = track.codec;
    f.sampleRate = track.sampleRate;
    f.channels = track.channels;
    f.bitsPerSample = track.bitsPerSample ? track.bitsPerSample : 16;
    f.hasAudioConfig = track.hasAudioConfig;
    f.audioConfig = track.audioConfig;
    f.format = track.format;
    // Each PCM sample is one frame of the pin's block alignment.
    if (track.codec == Codec::Pcm && track.format.size() >= 14)
        f.expectedBytes = track.samples * uint32_t(track.format[12] | track.format[13] << 8);
    return f;
}

std::string FormatSeconds(int64_t time100ns)
{
    char buf[48];
    bool negative = time100ns < 0;
    uint64_t v = negative ? uint64_t(-(time100ns + 1)) + 1 : uint64_t(time100ns);
    std::snprintf(buf, sizeof buf, "%s%llu.%03llu s", negative ? "-" : "", (unsigned long long)(v / 10000000),
                  (unsigned long long)(v / 10000 % 1000));
    return buf;
}

namespace {

std::string SubtypeText(REFGUID g)
{
    if (IsFourccGuid(g) && g.Data1 != 0) {
        std::string cc;
        bool printable = true;
        for (int i = 0; i < 4; i++) {
            char c = char((g.Data1 >> (8 * i)) & 0xFF);
            printable = printable && c >= 0x20 && c < 0x7F;
            cc += c;
        }
        if (printable)
            return "'" + cc + "'";
    }
    return GuidToString(g);
}

std::string FormatText(const TrackDescription& t)
{
    char buf[64] = "";
    if (t.isVideo && (t.width || t.height))
        std::snprintf(buf, sizeof buf, "%ux%u", t.width, t.height);
    else if (t.isAudio && (t.sampleRate || t.channels))
        std::snprintf(buf, sizeof buf, "%u Hz %u ch", t.sampleRate, t.channels);
    return buf;
}

} // namespace

std::string TracksTable(const std::vector<TrackDescription>& tracks)
{
    std::string out;
    char line[512];
    // The kind column is six characters wide; "unknown" has always run one past it,
    // pushing only its own row on. A longer kind ("subtitle") widens the column.
    int kindWidth = 6;
    for (const auto& t : tracks)
        if (t.kind.size() > 7)
            kindWidth = std::max(kindWidth, int(std::min<size_t>(t.kind.size(), 16)));
    std::snprintf(line, sizeof line, "%-5s %-*s %-7s %-24s %-15s %10s %8s %9s\n", "track", kindWidth, "kind", "codec",
                  "pin", "format", "duration", "samples", "keyframes");
    out += line;
    for (const auto& t : tracks) {
        std::string pin = t.pin >= 0 ? t.pinName : "(none)";
        std::string keys = t.hasKeyFrameTable ? std::to_string(t.keyFrames) : "-";
        std::snprintf(line, sizeof line, "%-5u %-*s %-7s %-24s %-15s %10s %8llu %9s\n", t.index, kindWidth,
                      t.kind.c_str(), t.codecName.c_str(), pin.c_str(), FormatText(t).c_str(),
                      FormatSeconds(t.duration).c_str(), (unsigned long long)t.samples, keys.c_str());
        out += line;
        if (t.pin < 0) {
            out += "      no pin: " + t.reason + "\n";
        } else if (!t.subtypes.empty()) {
            out += "      subtypes:";
            for (auto& s : t.subtypes)
                out += " " + SubtypeText(s);
            out += "\n";
        }
    }
    return out;
}

std::string TracksJson(const std::string& file, int64_t duration, const std::vector<TrackDescription>& tracks)
{
    JsonValue list = JsonValue::array();
    for (const auto& t : tracks) {
        JsonValue j;
        j["index"] = t.index;
        j["handler"] = t.handler;
        j["stream_type"] = t.streamType;
        j["object_type"] = t.objectType;
        j["codec"] = t.codecName;
        if (t.kind == "subtitle")
            j["kind"] = t.kind;
        if (t.pin >= 0) {
            j["pin"] = t.pinName;
        } else {
            j["pin"] = nullptr;
            j["reason"] = t.reason;
        }
        JsonValue subtypes = JsonValue::array();
        for (auto& s : t.subtypes)
            subtypes.push_back(GuidToString(s));
        j["subtypes"] = std::move(subtypes);
        j["samples"] = t.samples;
        j["key_frames"] = t.hasKeyFrameTable ? JsonValue(t.keyFrames) : JsonValue(nullptr);
        j["duration"] = t.duration;
        if (t.isVideo) {
            j["width"] = t.width ? JsonValue(t.width) : JsonValue(nullptr);
            j["height"] = t.height ? JsonValue(t.height) : JsonValue(nullptr);
        } else if (t.isAudio) {
            j["sample_rate"] = t.sampleRate ? JsonValue(t.sampleRate) : JsonValue(nullptr);
            j["channels"] = t.channels ? JsonValue(t.channels) : JsonValue(nullptr);
        }
        list.push_back(std::move(j));
    }
    JsonValue movie;
    movie["file"] = file;
    movie["duration"] = duration;
    movie["tracks"] = std::move(list);
    return JsonLine(movie);
}

} // namespace host
