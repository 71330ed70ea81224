// The codec table and its lookups: which row a track record belongs to, its kind,
// and why it got no pin.
#include "description/Mpeg4Codecs.h"

#include <cstdio>
#include <cstring>

#include "container/config/Mpeg4Config.h"

namespace {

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

// One row per codec id; the text row comes first, since a text track is its whatever
// its entry holds (the other subtitle codecs' tracks keep their own rows). The
// subtitle rows give no pin by kind: their pins come when text pins are asked for.
const Mpeg4Codec g_Mpeg4Codecs[] = {
    {"text", MPEG4_CODEC_TEXT, MPEG4_STREAM_NONE, L"Timed Text Output", nullptr, nullptr, FALSE, MPEG4_WRITER_SRT,
     "srt"},
    {"webvtt", MPEG4_CODEC_WEBVTT, MPEG4_STREAM_NONE, L"WebVTT Subtitle Output", nullptr, nullptr, FALSE,
     MPEG4_WRITER_VTT, "vtt"},
    {"ttml", MPEG4_CODEC_TTML, MPEG4_STREAM_NONE, L"TTML Subtitle Output", nullptr, nullptr, FALSE,
     MPEG4_WRITER_TTML, "ttml"},
    {"qttext", MPEG4_CODEC_QTTEXT, MPEG4_STREAM_NONE, L"Text Subtitle Output", nullptr, nullptr, FALSE,
     MPEG4_WRITER_SRT, "srt"},
    {"h264", MPEG4_CODEC_H264, MPEG4_STREAM_VIDEO, L"H.264 Video Output", GetH264MediaTypes, nullptr, FALSE,
     MPEG4_WRITER_AS_DELIVERED, "h264"},
    {"hevc", MPEG4_CODEC_HEVC, MPEG4_STREAM_VIDEO, L"H.265 Video Output", GetH265MediaTypes, nullptr, FALSE,
     MPEG4_WRITER_AS_DELIVERED, "hevc"},
    {"h263", MPEG4_CODEC_H263, MPEG4_STREAM_VIDEO, L"H.263 Video Output", GetH263MediaTypes, nullptr, FALSE,
     MPEG4_WRITER_AS_DELIVERED, "h263"},
    {"mpeg4v", MPEG4_CODEC_MPEG4_VISUAL, MPEG4_STREAM_VIDEO, L"MPEG-4 Video Output", GetMpeg4VideoMediaTypes,
     nullptr, FALSE, MPEG4_WRITER_AS_DELIVERED, "m4v"},
    {"aac", MPEG4_CODEC_AAC, MPEG4_STREAM_AUDIO, L"MPEG-4 Audio Output", GetAacMediaTypes, AacRefusal, TRUE,
     MPEG4_WRITER_ADTS, "aac"},
    // MPEG-2 AAC (Main, LC, SSR): named, no pin.
    {"aac", MPEG4_CODEC_MPEG2_AAC, MPEG4_STREAM_NONE, nullptr, nullptr, nullptr, FALSE, MPEG4_WRITER_ADTS, "aac"},
    // MPEG-2 audio (the lower sampling frequencies) and MPEG-1 audio.
    {"mp3", MPEG4_CODEC_MPEG_AUDIO, MPEG4_STREAM_AUDIO, L"MPEG-1,2 Audio Output", GetMpegAudioMediaTypes, nullptr,
     FALSE, MPEG4_WRITER_AS_DELIVERED, "mp3"},
    {"amr", MPEG4_CODEC_AMR, MPEG4_STREAM_AUDIO, L"3GP AMR Output", GetAmrMediaTypes, AmrRefusal, FALSE,
     MPEG4_WRITER_AMR, "amr"},
    {"pcm", MPEG4_CODEC_PCM, MPEG4_STREAM_AUDIO, L"PCM Audio Output", GetPcmMediaTypes, PcmRefusal, FALSE,
     MPEG4_WRITER_WAV, "wav"},
    {"ac3", MPEG4_CODEC_AC3, MPEG4_STREAM_AUDIO, L"AC-3 Audio Output", GetAc3MediaTypes, ConfigRefusal, FALSE,
     MPEG4_WRITER_AS_DELIVERED, "ac3"},
    {"eac3", MPEG4_CODEC_EAC3, MPEG4_STREAM_AUDIO, L"E-AC-3 Audio Output", GetEac3MediaTypes, ConfigRefusal, FALSE,
     MPEG4_WRITER_AS_DELIVERED, "eac3"},
    {"opus", MPEG4_CODEC_OPUS, MPEG4_STREAM_AUDIO, L"Opus Audio Output", GetOpusMediaTypes, ConfigRefusal, FALSE,
     MPEG4_WRITER_OGG_OPUS, "opus"},
    {"flac", MPEG4_CODEC_FLAC, MPEG4_STREAM_AUDIO, L"FLAC Audio Output", GetFlacMediaTypes, ConfigRefusal, FALSE,
     MPEG4_WRITER_FLAC, "flac"},
    {"alac", MPEG4_CODEC_ALAC, MPEG4_STREAM_AUDIO, L"ALAC Audio Output", GetAlacMediaTypes, ConfigRefusal, FALSE,
     MPEG4_WRITER_CAF, "caf"},
    {"av1", MPEG4_CODEC_AV1, MPEG4_STREAM_VIDEO, L"AV1 Video Output", GetAv1MediaTypes, ConfigRefusal, FALSE,
     MPEG4_WRITER_IVF, "ivf"},
    {"vp9", MPEG4_CODEC_VP9, MPEG4_STREAM_VIDEO, L"VP9 Video Output", GetVp9MediaTypes, ConfigRefusal, FALSE,
     MPEG4_WRITER_IVF, "ivf"},
    {"alaw", MPEG4_CODEC_ALAW, MPEG4_STREAM_AUDIO, L"G.711 A-law Audio Output", GetAlawMediaTypes, PcmRefusal, FALSE,
     MPEG4_WRITER_WAV, "wav"},
    {"ulaw", MPEG4_CODEC_MULAW, MPEG4_STREAM_AUDIO, L"G.711 mu-law Audio Output", GetMulawMediaTypes, PcmRefusal,
     FALSE, MPEG4_WRITER_WAV, "wav"},
    {"mjpeg", MPEG4_CODEC_MJPEG, MPEG4_STREAM_VIDEO, L"Motion JPEG Video Output", GetMjpegMediaTypes, ConfigRefusal,
     FALSE, MPEG4_WRITER_AS_DELIVERED, "mjpeg"},
};

const size_t g_dwMpeg4CodecCount = sizeof(g_Mpeg4Codecs) / sizeof(g_Mpeg4Codecs[0]);

const Mpeg4Codec* Mpeg4FindCodec(const TrackData* pTrack, BOOL* pbConfirmed)
{
    if (pbConfirmed)
        *pbConfirmed = FALSE;
    if (!pTrack)
        return nullptr;
    // A track of the text handler is timed text unless its entry names another
    // subtitle codec.
    const Mpeg4CodecId dwCodec =
        Mpeg4TrackStreamKind(pTrack) == MPEG4_STREAM_TEXT && !Mpeg4IsSubtitleCodec(pTrack->dwCodecId)
            ? MPEG4_CODEC_TEXT
            : pTrack->dwCodecId;
    if (dwCodec == MPEG4_CODEC_NONE)
        return nullptr;
    for (size_t i = 0; i < g_dwMpeg4CodecCount; i++) {
        if (g_Mpeg4Codecs[i].dwCodecId != dwCodec)
            continue;
        if (pbConfirmed)
            *pbConfirmed = dwCodec == pTrack->dwCodecId && Mpeg4CodecConfigured(pTrack);
        return &g_Mpeg4Codecs[i];
    }
    return nullptr;
}

bool Mpeg4IsTextCodec(const Mpeg4Codec* pCodec)
{
    return pCodec && Mpeg4IsSubtitleCodec(pCodec->dwCodecId);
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
    if (Mpeg4IsTextCodec(pCodec))
        return "text";
    switch (pTrack->dwStreamType) {
    case MPEG4_STREAM_TYPE_VIDEO: return "video";
    case MPEG4_STREAM_TYPE_AUDIO: return "audio";
    case MPEG4_STREAM_TYPE_TEXT: return "text";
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
    const Mpeg4StreamKind dwKind = Mpeg4TrackStreamKind(t);
    if (dwKind != MPEG4_STREAM_VIDEO && dwKind != MPEG4_STREAM_AUDIO) {
        if (Mpeg4IsTextCodec(pCodec)) {
            snprintf(pText, cbText, "text tracks get no pin");
        } else if (dwKind == MPEG4_STREAM_NONE) {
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
    if (pCodec && !bConfirmed && pCodec->pfnRefusal && pCodec->dwPinKind == dwKind) {
        pCodec->pfnRefusal(t, pText, cbText);
        if (pText[0])
            return;
    }
    if (!pCodec || !bConfirmed || pCodec->dwPinKind != dwKind || !pCodec->pfnBuild) {
        // The sample entry, and the object type of an entry that carries one (esds).
        DWORD dwEntry = t->dwSampleEntry;
        char entry[5];
        for (int i = 0; i < 4; i++) {
            char c = (char)((dwEntry >> (8 * i)) & 0xFF);
            entry[i] = (c >= 0x20 && c < 0x7F) ? c : '.';
        }
        entry[4] = 0;
        const Mpeg4SampleEntryRow* pEntryRow = Mpeg4FindSampleEntry(dwEntry);
        const bool bEsdsEntry = pEntryRow && pEntryRow->dwCodecId == MPEG4_CODEC_NONE;
        if (pCodec && !bConfirmed && pCodec->pfnBuild && pCodec->dwPinKind == dwKind)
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
