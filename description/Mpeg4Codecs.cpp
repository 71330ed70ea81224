// The codec table and its lookups: which row a track record belongs to, its kind,
// and why it got no pin.
#include "description/Mpeg4Codecs.h"

#include <cstdio>
#include <cstring>

#include "container/config/Mpeg4Config.h"

namespace {

constexpr DWORD kStreamTypeVideo = 4;
constexpr DWORD kStreamTypeAudio = 5;
constexpr DWORD kStreamTypeText = 65;
constexpr DWORD kObjectTypeText = 67;
constexpr DWORD kObjectTypePcm = 70;

void AacRefusal(const TrackData* t, char* pText, size_t cbText)
{
    DWORD dwAot = t->dwAudioObjectType;
    if (t->dwEsdsSize == 0 || !t->lpEsds)
        snprintf(pText, cbText, "no esds configuration");
    else if (!((dwAot >= 1 && dwAot <= 5) || dwAot == 9))
        snprintf(pText, cbText, "unsupported audio object type %u", dwAot);
}

void AmrRefusal(const TrackData* t, char* pText, size_t cbText)
{
    if (t->dwAudioObjectType != MPEG4_AUDIO_OBJECT_AMR || t->dwDamrSize == 0)
        snprintf(pText, cbText, "no AMR configuration");
}

void PcmRefusal(const TrackData* t, char* pText, size_t cbText)
{
    if (t->dwPcmEntrySize == 0)
        snprintf(pText, cbText, "empty PCM sample entry");
    else if (t->szConfigError[0])
        snprintf(pText, cbText, "%s", t->szConfigError);
}

// The codecs of one configuration box: the configuration step kept its reason.
void ConfigRefusal(const TrackData* t, char* pText, size_t cbText)
{
    if (t->szConfigError[0])
        snprintf(pText, cbText, "%s", t->szConfigError);
}

} // namespace

// Rows are tried in order and the first whose key fits wins, so a row with a more
// particular key comes before one that would also fit (H.263 before MPEG-4 Visual,
// which share the object type 0x20). The object types that a configuration step sets
// for codecs without an esds lie in the range ISO reserves, which an esds may still
// claim: their keys name the sample entry too, so an mp4a entry never reaches them.
const Mpeg4Codec g_Mpeg4Codecs[] = {
    {"text", {{0, 0, kStreamTypeText}, {kObjectTypeText, 0, 0}, {0, Mpeg4FourCC("tx3g"), 0}}, 0, nullptr,
     nullptr, nullptr, FALSE, MPEG4_WRITER_AS_DELIVERED, "raw"},
    {"h264", {{MPEG4_OBJECT_AVC, 0, 0}, {0, Mpeg4FourCC("avc1"), 0}, {0, Mpeg4FourCC("avc3"), 0}}, kStreamTypeVideo, L"H.264 Video Output",
     GetH264MediaTypes, nullptr, FALSE, MPEG4_WRITER_AS_DELIVERED, "h264"},
    {"hevc", {{MPEG4_OBJECT_HEVC, 0, 0}, {0, Mpeg4FourCC("hvc1"), 0}, {0, Mpeg4FourCC("hev1"), 0}}, kStreamTypeVideo, L"H.265 Video Output",
     GetH265MediaTypes, nullptr, FALSE, MPEG4_WRITER_AS_DELIVERED, "hevc"},
    {"h263", {{MPEG4_OBJECT_VISUAL, Mpeg4FourCC("s263"), 0}, {0, Mpeg4FourCC("s263"), 0}}, kStreamTypeVideo,
     L"H.263 Video Output", GetH263MediaTypes, nullptr, FALSE, MPEG4_WRITER_AS_DELIVERED, "h263"},
    {"mpeg4v", {{MPEG4_OBJECT_VISUAL, 0, 0}}, kStreamTypeVideo, L"MPEG-4 Video Output", GetMpeg4VideoMediaTypes,
     nullptr, FALSE, MPEG4_WRITER_AS_DELIVERED, "m4v"},
    {"aac", {{MPEG4_OBJECT_AUDIO, 0, 0}}, kStreamTypeAudio, L"MPEG-4 Audio Output", GetAacMediaTypes, AacRefusal,
     TRUE, MPEG4_WRITER_ADTS, "aac"},
    // MPEG-2 AAC (Main, LC, SSR): named, no pin.
    {"aac", {{0x66, 0, 0}, {0x67, 0, 0}, {0x68, 0, 0}}, 0, nullptr, nullptr, nullptr, FALSE, MPEG4_WRITER_ADTS,
     "aac"},
    // MPEG-2 audio (the lower sampling frequencies) and MPEG-1 audio.
    {"mp3", {{0x69, 0, 0}, {0x6B, 0, 0}}, kStreamTypeAudio, L"MPEG-1,2 Audio Output", GetMpegAudioMediaTypes,
     nullptr, FALSE, MPEG4_WRITER_AS_DELIVERED, "mp3"},
    {"amr", {{MPEG4_OBJECT_AMR, 0, 0}, {0, Mpeg4FourCC("samr"), 0}}, kStreamTypeAudio, L"3GP AMR Output",
     GetAmrMediaTypes, AmrRefusal, FALSE, MPEG4_WRITER_AMR, "amr"},
    {"pcm", {{kObjectTypePcm, 0, 0}, {0, Mpeg4FourCC("twos"), 0}, {0, Mpeg4FourCC("sowt"), 0}}, kStreamTypeAudio,
     L"PCM Audio Output", GetPcmMediaTypes, PcmRefusal, FALSE, MPEG4_WRITER_WAV, "wav"},
    {"ac3", {{MPEG4_OBJECT_AC3, Mpeg4FourCC("ac-3"), 0}, {0, Mpeg4FourCC("ac-3"), 0}}, kStreamTypeAudio, L"AC-3 Audio Output",
     GetAc3MediaTypes, ConfigRefusal, FALSE, MPEG4_WRITER_AS_DELIVERED, "ac3"},
    {"eac3", {{MPEG4_OBJECT_EAC3, Mpeg4FourCC("ec-3"), 0}, {0, Mpeg4FourCC("ec-3"), 0}}, kStreamTypeAudio, L"E-AC-3 Audio Output",
     GetEac3MediaTypes, ConfigRefusal, FALSE, MPEG4_WRITER_AS_DELIVERED, "eac3"},
    {"opus", {{MPEG4_OBJECT_OPUS, Mpeg4FourCC("Opus"), 0}, {0, Mpeg4FourCC("Opus"), 0}}, kStreamTypeAudio, L"Opus Audio Output",
     GetOpusMediaTypes, ConfigRefusal, FALSE, MPEG4_WRITER_OGG_OPUS, "opus"},
    {"flac", {{MPEG4_OBJECT_FLAC, Mpeg4FourCC("fLaC"), 0}, {0, Mpeg4FourCC("fLaC"), 0}}, kStreamTypeAudio, L"FLAC Audio Output",
     GetFlacMediaTypes, ConfigRefusal, FALSE, MPEG4_WRITER_FLAC, "flac"},
    {"alac", {{MPEG4_OBJECT_ALAC, Mpeg4FourCC("alac"), 0}, {0, Mpeg4FourCC("alac"), 0}}, kStreamTypeAudio, L"ALAC Audio Output",
     GetAlacMediaTypes, ConfigRefusal, FALSE, MPEG4_WRITER_CAF, "caf"},
    {"av1", {{MPEG4_OBJECT_AV1, Mpeg4FourCC("av01"), 0}, {0, Mpeg4FourCC("av01"), 0}}, kStreamTypeVideo, L"AV1 Video Output",
     GetAv1MediaTypes, ConfigRefusal, FALSE, MPEG4_WRITER_IVF, "ivf"},
    {"vp9", {{MPEG4_OBJECT_VP9, Mpeg4FourCC("vp09"), 0}, {0, Mpeg4FourCC("vp09"), 0}}, kStreamTypeVideo, L"VP9 Video Output",
     GetVp9MediaTypes, ConfigRefusal, FALSE, MPEG4_WRITER_IVF, "ivf"},
};

const size_t g_dwMpeg4CodecCount = sizeof(g_Mpeg4Codecs) / sizeof(g_Mpeg4Codecs[0]);

namespace {

bool IsUnused(const Mpeg4CodecKey& k)
{
    return k.dwObjectType == 0 && k.dwSampleEntry == 0 && k.dwStreamType == 0;
}

// The parser records the entry's type; a record made otherwise (by a test, or the
// made-up PCM record) is known by the flags of its sample description.
DWORD SampleEntryOf(const TrackData* t)
{
    if (t->dwSampleEntry)
        return t->dwSampleEntry;
    if (t->dwAvc)
        return Mpeg4FourCC("avc1");
    if (t->dwHevc)
        return Mpeg4FourCC("hvc1");
    if (t->bH263)
        return Mpeg4FourCC("s263");
    if (t->bAmr)
        return Mpeg4FourCC("samr");
    if (t->dwPcm)
        return t->dwPcmLittleEndian ? Mpeg4FourCC("sowt") : Mpeg4FourCC("twos");
    if (t->bText)
        return Mpeg4FourCC("tx3g");
    return 0;
}

bool Fits(const Mpeg4CodecKey& k, const TrackData* t)
{
    return !IsUnused(k) && (k.dwObjectType == 0 || k.dwObjectType == t->dwObjectType) &&
           (k.dwSampleEntry == 0 || k.dwSampleEntry == SampleEntryOf(t)) &&
           (k.dwStreamType == 0 || k.dwStreamType == t->dwStreamType);
}

} // namespace

const Mpeg4Codec* Mpeg4FindCodec(const TrackData* pTrack, BOOL* pbConfirmed)
{
    if (pbConfirmed)
        *pbConfirmed = FALSE;
    if (!pTrack)
        return nullptr;
    for (size_t i = 0; i < g_dwMpeg4CodecCount; i++) {
        const Mpeg4Codec& c = g_Mpeg4Codecs[i];
        bool bHasObjectKey = false;
        for (const Mpeg4CodecKey& k : c.Keys)
            bHasObjectKey = bHasObjectKey || k.dwObjectType != 0;
        for (const Mpeg4CodecKey& k : c.Keys) {
            if (!Fits(k, pTrack))
                continue;
            if (pbConfirmed)
                *pbConfirmed = !bHasObjectKey || k.dwObjectType != 0;
            return &c;
        }
    }
    return nullptr;
}

const Mpeg4Codec* Mpeg4FindCodecByName(const char* pName)
{
    for (size_t i = 0; pName && i < g_dwMpeg4CodecCount; i++)
        if (strcmp(g_Mpeg4Codecs[i].pName, pName) == 0)
            return &g_Mpeg4Codecs[i];
    return nullptr;
}

const char* Mpeg4TrackKind(const TrackData* pTrack)
{
    const Mpeg4Codec* pCodec = Mpeg4FindCodec(pTrack, nullptr);
    if (pCodec == &g_Mpeg4Codecs[0])
        return "text";
    switch (pTrack->dwStreamType) {
    case kStreamTypeVideo: return "video";
    case kStreamTypeAudio: return "audio";
    case kStreamTypeText: return "text";
    case 16: return "hint";
    case 1: case 2: case 3: case 6: case 7: case 8: case 9: return "system";
    default: return "unknown";
    }
}

void Mpeg4RefusalReason(const TrackData* t, char* pText, size_t cbText)
{
    if (!pText || cbText == 0)
        return;
    pText[0] = 0;
    BOOL bConfirmed = FALSE;
    const Mpeg4Codec* pCodec = Mpeg4FindCodec(t, &bConfirmed);
    if (t->dwStreamType != kStreamTypeVideo && t->dwStreamType != kStreamTypeAudio) {
        if (pCodec == &g_Mpeg4Codecs[0]) {
            snprintf(pText, cbText, "text tracks get no pin");
        } else if (t->dwStreamType == 0) {
            char handler[5];
            for (int i = 0; i < 4; i++) {
                char c = (char)((t->dwHandlerType >> (8 * i)) & 0xFF);
                handler[i] = (c >= 0x20 && c < 0x7F) ? c : '.';
            }
            handler[4] = 0;
            snprintf(pText, cbText, "handler '%s' gets no pin", handler);
        } else {
            snprintf(pText, cbText, "%s tracks get no pin", Mpeg4TrackKind(t));
        }
        return;
    }
    if (t->dwSampleCount == 0 && t->dwDroppedRuns) {
        snprintf(pText, cbText, "no playable sample: its fragment runs lie in no mdat");
        return;
    }
    // A codec whose configuration step refused the entry says why.
    if (pCodec && !bConfirmed && pCodec->pfnRefusal && pCodec->dwStreamType == t->dwStreamType) {
        pCodec->pfnRefusal(t, pText, cbText);
        if (pText[0])
            return;
    }
    if (!pCodec || !bConfirmed || pCodec->dwStreamType != t->dwStreamType || !pCodec->pfnBuild) {
        // The sample entry, and the object type of an entry that carries one (esds).
        DWORD dwEntry = SampleEntryOf(t);
        char entry[5];
        for (int i = 0; i < 4; i++) {
            char c = (char)((dwEntry >> (8 * i)) & 0xFF);
            entry[i] = (c >= 0x20 && c < 0x7F) ? c : '.';
        }
        entry[4] = 0;
        const bool bEsdsEntry = (dwEntry & 0x00FFFFFF) == (Mpeg4FourCC("mp4a") & 0x00FFFFFF);
        if (pCodec && !bConfirmed && pCodec->pfnBuild && pCodec->dwStreamType == t->dwStreamType)
            snprintf(pText, cbText, "sample entry '%s' without a configuration that can be read", entry);
        else if (dwEntry == 0)
            snprintf(pText, cbText, "no sample entry (object type 0x%02X)", (unsigned)(t->dwObjectType & 0xFF));
        else if (bEsdsEntry || t->dwObjectType != 0)
            snprintf(pText, cbText, "unsupported sample entry '%s' (object type 0x%02X)", entry,
                     (unsigned)(t->dwObjectType & 0xFF));
        else
            snprintf(pText, cbText, "unsupported sample entry '%s'", entry);
        return;
    }
    if (pCodec->pfnRefusal)
        pCodec->pfnRefusal(t, pText, cbText);
    if (pText[0] == 0)
        snprintf(pText, cbText, "the splitter built no media type for it");
}
