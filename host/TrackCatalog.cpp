// Track descriptions from the splitter's track records and output pins.
#include "host/TrackCatalog.h"

#include "container/Mpeg4Track.h"
#include "filter/IMpeg4Splitter.h"
#include "host/Adts.h"
#include "host/FilterGraph.h"
#include "host/Json.h"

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

std::string KindOf(DWORD streamType)
{
    switch (streamType) {
    case 4: return "video";
    case 5: return "audio";
    case 65: return "text";
    case 16: return "hint";
    case 1: case 2: case 3: case 6: case 7: case 8: case 9: return "system";
    default: return "unknown";
    }
}

Codec CodecOf(const TrackData& t)
{
    if (t.dwStreamType == 65 || t.dwObjectType == 67 || t.bText)
        return Codec::Text;
    switch (t.dwObjectType) {
    case 69: return Codec::H264;
    case 71: return Codec::Hevc;
    case 32: return t.bH263 ? Codec::H263 : Codec::Mpeg4Video;
    case 0x40: case 0x66: case 0x67: case 0x68: return Codec::Aac;
    case 0x69: case 0x6B: return Codec::Mp3;
    case 66: return Codec::Amr;
    case 70: return Codec::Pcm;
    default: break;
    }
    if (t.dwAvc) return Codec::H264;
    if (t.dwHevc) return Codec::Hevc;
    if (t.bH263) return Codec::H263;
    if (t.bAmr) return Codec::Amr;
    if (t.dwPcm) return Codec::Pcm;
    return Codec::Unknown;
}

// The pin name the splitter gives a track of this kind, or empty when the track
// cannot have a pin at all.
std::string ExpectedPinName(const TrackData& t)
{
    if (t.dwStreamType == 5) {
        switch (t.dwObjectType) {
        case 64: return "MPEG-4 Audio Output";
        case 66: return "3GP AMR Output";
        case 0x69: case 0x6B: return "MPEG-1,2 Audio Output";
        case 70: return "PCM Audio Output";
        default: return "";
        }
    }
    if (t.dwStreamType == 4) {
        if (t.dwObjectType != 32 && t.dwObjectType != 69 && t.dwObjectType != 71)
            return "";
        if (t.bH263) return "H.263 Video Output";
        if (t.dwAvc) return "H.264 Video Output";
        if (t.dwHevc) return "H.265 Video Output";
        return "MPEG-4 Video Output";
    }
    return "";
}

std::string Hex2(DWORD v)
{
    char buf[8];
    std::snprintf(buf, sizeof buf, "0x%02X", unsigned(v & 0xFF));
    return buf;
}

// Why a track that could have a pin did not get one, or empty when nothing speaks
// against it.
std::string RefusalReason(const TrackData& t)
{
    if (t.dwStreamType != 4 && t.dwStreamType != 5) {
        if (CodecOf(t) == Codec::Text)
            return "text tracks get no pin";
        if (t.dwStreamType == 0)
            return "handler '" + HandlerText(t.dwHandlerType) + "' gets no pin";
        return KindOf(t.dwStreamType) + " tracks get no pin";
    }
    if (ExpectedPinName(t).empty())
        return "unsupported object type " + Hex2(t.dwObjectType);
    switch (t.dwObjectType) {
    case 64:
        if (t.dwEsdsSize == 0 || !t.lpEsds)
            return "no esds configuration";
        if (!((t.dwAudioObjectType >= 1 && t.dwAudioObjectType <= 5) || t.dwAudioObjectType == 9))
            return "unsupported audio object type " + std::to_string(t.dwAudioObjectType);
        break;
    case 66:
        if (t.dwAudioObjectType != 50 || t.dwDamrSize == 0)
            return "no AMR configuration";
        break;
    case 70:
        if (t.dwPcmEntrySize == 0)
            return "empty PCM sample entry";
        break;
    default:
        break;
    }
    return "";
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

void CopyAudioConfig(const TrackData& t, TrackDescription* d)
{
    if (t.dwObjectType != 64)
        return;
    std::vector<uint8_t> config;
    if (t.lpEsds && t.dwEsdsSize > 8 && FindEsdsAudioConfig(t.lpEsds, t.dwEsdsSize - 8, false, &config)) {
        d->audioConfig = config;
    } else if (t.lpCodecFormat && t.dwCodecFormatLength > 1) {
        // The parser keeps the descriptor's size byte in front of the configuration.
        size_t n = std::min<size_t>(t.lpCodecFormat[0], t.dwCodecFormatLength - 1);
        d->audioConfig.assign(t.lpCodecFormat + 1, t.lpCodecFormat + 1 + n);
    }
    AudioConfig ac;
    if (!d->audioConfig.empty() && ParseAudioConfig(d->audioConfig.data(), d->audioConfig.size(), &ac) && !d->sampleRate) {
        d->sampleRate = ac.samplingRate;
        d->channels = uint32_t(ac.channelConfig);
    }
}

TrackDescription FromRecord(uint32_t index, const TrackData& t)
{
    TrackDescription d;
    d.index = index;
    d.handler = HandlerText(t.dwHandlerType);
    d.streamType = t.dwStreamType;
    d.objectType = t.dwObjectType;
    d.audioObjectType = t.dwAudioObjectType;
    d.codec = CodecOf(t);
    d.kind = d.codec == Codec::Text ? "text" : KindOf(t.dwStreamType);
    d.isVideo = t.dwStreamType == 4;
    d.isAudio = t.dwStreamType == 5;
    d.samples = t.dwSampleCount;
    d.hasKeyFrameTable = t.lpdwKeyFrame != nullptr;
    d.keyFrames = t.lpdwKeyFrame ? t.dwKeyFrameCount : 0;
    d.duration = t.dwTimeScale ? int64_t(double(t.dwDuration) * 10000000.0 / double(t.dwTimeScale)) : 0;
    if (d.isVideo) {
        d.width = t.dwWidth;
        d.height = t.dwHeight;
    }
    return d;
}

// How well a record and a pin of the same name fit: a record that looks able to
// have a pin counts most, a format that agrees with the pin's (picture size, or a
// sampling rate of the track) a little.
int PairScore(const TrackData& t, const OutputPin& pin)
{
    int score = RefusalReason(t).empty() ? 2 : 0;
    if (pin.types.empty())
        return score;
    TrackDescription fromPin;
    ApplyPinFormat(pin.types.front(), &fromPin);
    if (t.dwStreamType == 4) {
        if (fromPin.width && fromPin.width == t.dwWidth && fromPin.height == t.dwHeight)
            score++;
    } else if (fromPin.sampleRate) {
        TrackDescription fromRecord;
        CopyAudioConfig(t, &fromRecord);
        if (fromPin.sampleRate == t.dwTimeScale || fromPin.sampleRate == fromRecord.sampleRate)
            score++;
    }
    return score;
}

void AttachPin(TrackDescription* d, int pinIndex, const OutputPin& pin)
{
    d->pin = pinIndex;
    d->pinName = pin.name;
    d->reason.clear();
    for (auto& type : pin.types)
        d->subtypes.push_back(type.subtype);
    if (!pin.types.empty())
        ApplyPinFormat(pin.types.front(), d);
}

} // namespace

std::vector<TrackDescription> DescribeTracks(const TrackListInfo& info, const std::vector<OutputPin>& pins,
                                             int64_t movieDuration)
{
    std::vector<TrackDescription> tracks;
    const TrackData* records = info.ppTrackData ? *info.ppTrackData : nullptr;
    uint32_t count = records ? info.dwTrackCount : 0;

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
            d.codec = first && first->subtype == MEDIASUBTYPE_PCM ? Codec::Pcm : Codec::Unknown;
            d.duration = movieDuration;
            if (count == 1)
                d.samples = records[0].dwSampleCount;
            AttachPin(&d, int(i), pins[i]);
            tracks.push_back(std::move(d));
        }
        return tracks;
    }

    for (uint32_t i = 0; i < count; i++)
        tracks.push_back(FromRecord(i, records[i]));

    // Pins appear in track order, one per track whose media types were built, so
    // pins and records pair up in order by the pin name each codec gets. Among the
    // pairings in order, the one is taken where most records look able to have a pin
    // and their formats agree with the pins' (several tracks of one codec).
    std::vector<bool> taken(count, false);
    size_t m = pins.size();
    const int kNone = -1000000;
    std::vector<std::vector<int>> best(m + 1, std::vector<int>(count + 1, 0));
    for (size_t k = 0; k < m; k++)
        best[k][count] = kNone;
    for (size_t k = m; k-- > 0;) {
        for (uint32_t i = count; i-- > 0;) {
            int skip = best[k][i + 1];
            int take = kNone;
            if (ExpectedPinName(records[i]) == pins[k].name && best[k + 1][i + 1] != kNone)
                take = PairScore(records[i], pins[k]) + best[k + 1][i + 1];
            best[k][i] = std::max(skip, take);
        }
    }
    if (m > 0 && best[0][0] != kNone) {
        size_t k = 0;
        for (uint32_t i = 0; i < count && k < m; i++) {
            bool names = ExpectedPinName(records[i]) == pins[k].name && best[k + 1][i + 1] != kNone;
            if (names && PairScore(records[i], pins[k]) + best[k + 1][i + 1] == best[k][i]) {
                AttachPin(&tracks[i], int(k), pins[k]);
                taken[i] = true;
                k++;
            }
        }
    } else {
        // Names that do not pair up (a splitter that names its pins otherwise): each
        // pin goes to the next free track of its name, if any.
        uint32_t from = 0;
        for (size_t k = 0; k < m; k++) {
            for (uint32_t i = from; i < count; i++) {
                if (ExpectedPinName(records[i]) == pins[k].name) {
                    AttachPin(&tracks[i], int(k), pins[k]);
                    taken[i] = true;
                    from = i + 1;
                    break;
                }
            }
        }
    }
    for (uint32_t i = 0; i < count; i++) {
        CopyAudioConfig(records[i], &tracks[i]);
        if (!taken[i]) {
            std::string reason = RefusalReason(records[i]);
            if (reason.empty())
                reason = records[i].dwStreamType == 4 || records[i].dwStreamType == 5
                             ? "the splitter built no media type for it"
                             : "no pin";
            tracks[i].reason = reason;
        }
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
    f.audioConfig = track.audioConfig;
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
    std::snprintf(line, sizeof line, "%-5s %-6s %-7s %-24s %-15s %10s %8s %9s\n", "track", "kind", "codec", "pin",
                  "format", "duration", "samples", "keyframes");
    out += line;
    for (const auto& t : tracks) {
        std::string pin = t.pin >= 0 ? t.pinName : "(none)";
        std::string keys = t.hasKeyFrameTable ? std::to_string(t.keyFrames) : "-";
        std::snprintf(line, sizeof line, "%-5u %-6s %-7s %-24s %-15s %10s %8llu %9s\n", t.index, t.kind.c_str(),
                      CodecName(t.codec), pin.c_str(), FormatText(t).c_str(), FormatSeconds(t.duration).c_str(),
                      (unsigned long long)t.samples, keys.c_str());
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
        j["codec"] = CodecName(t.codec);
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
            j["width"] = t.width;
            j["height"] = t.height;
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
