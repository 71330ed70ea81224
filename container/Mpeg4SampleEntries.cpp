// The sample-entry registry's rows: the codecs, the entry types with their parse
// functions and configuration steps, and the esds object types.
#include "container/Mpeg4SampleEntries.h"

#include "container/Mpeg4CodecEntry.h"
#include "container/config/Mpeg4Config.h"

extern constexpr Mpeg4CodecTraits g_Mpeg4CodecTraits[MPEG4_CODEC_COUNT] = {
    {MPEG4_CODEC_NONE, MPEG4_STREAM_NONE, 0, MPEG4_DELIVER_AS_IS, FALSE, FALSE},
    {MPEG4_CODEC_TEXT, MPEG4_STREAM_TEXT, 0, MPEG4_DELIVER_AS_IS, FALSE, FALSE},
    {MPEG4_CODEC_H264, MPEG4_STREAM_VIDEO, MPEG4_OBJECT_AVC, MPEG4_DELIVER_AVC_START_CODES, TRUE, TRUE},
    {MPEG4_CODEC_HEVC, MPEG4_STREAM_VIDEO, MPEG4_OBJECT_HEVC, MPEG4_DELIVER_HEVC_START_CODES, TRUE, FALSE},
    {MPEG4_CODEC_H263, MPEG4_STREAM_VIDEO, MPEG4_OBJECT_VISUAL, MPEG4_DELIVER_AS_IS, FALSE, FALSE},
    {MPEG4_CODEC_MPEG4_VISUAL, MPEG4_STREAM_VIDEO, 0, MPEG4_DELIVER_AS_IS, FALSE, FALSE},
    {MPEG4_CODEC_AAC, MPEG4_STREAM_AUDIO, 0, MPEG4_DELIVER_AS_IS, FALSE, FALSE},
    {MPEG4_CODEC_MPEG2_AAC, MPEG4_STREAM_AUDIO, 0, MPEG4_DELIVER_AS_IS, FALSE, FALSE},
    {MPEG4_CODEC_MPEG_AUDIO, MPEG4_STREAM_AUDIO, 0, MPEG4_DELIVER_AS_IS, FALSE, FALSE},
    {MPEG4_CODEC_AMR, MPEG4_STREAM_AUDIO, MPEG4_OBJECT_AMR, MPEG4_DELIVER_AS_IS, FALSE, FALSE},
    {MPEG4_CODEC_PCM, MPEG4_STREAM_AUDIO, MPEG4_OBJECT_PCM, MPEG4_DELIVER_PCM_FRAMES, FALSE, FALSE},
    // The codecs whose sample entry names them write an object type of the range ISO
    // reserves, which the record shows; the esds object types never stand for them.
    {MPEG4_CODEC_AC3, MPEG4_STREAM_AUDIO, 72, MPEG4_DELIVER_AS_IS, FALSE, FALSE},
    {MPEG4_CODEC_EAC3, MPEG4_STREAM_AUDIO, 73, MPEG4_DELIVER_AS_IS, FALSE, FALSE},
    {MPEG4_CODEC_OPUS, MPEG4_STREAM_AUDIO, 74, MPEG4_DELIVER_AS_IS, FALSE, FALSE},
    {MPEG4_CODEC_FLAC, MPEG4_STREAM_AUDIO, 75, MPEG4_DELIVER_AS_IS, FALSE, FALSE},
    {MPEG4_CODEC_ALAC, MPEG4_STREAM_AUDIO, 76, MPEG4_DELIVER_AS_IS, FALSE, FALSE},
    {MPEG4_CODEC_AV1, MPEG4_STREAM_VIDEO, 77, MPEG4_DELIVER_AS_IS, FALSE, FALSE},
    {MPEG4_CODEC_VP9, MPEG4_STREAM_VIDEO, 78, MPEG4_DELIVER_AS_IS, FALSE, FALSE},
    // G.711 goes through the PCM step: frames of one byte a channel, left as stored.
    {MPEG4_CODEC_ALAW, MPEG4_STREAM_AUDIO, MPEG4_OBJECT_PCM, MPEG4_DELIVER_PCM_FRAMES, FALSE, FALSE},
    {MPEG4_CODEC_MULAW, MPEG4_STREAM_AUDIO, MPEG4_OBJECT_PCM, MPEG4_DELIVER_PCM_FRAMES, FALSE, FALSE},
    // Every JPEG picture describes itself: nothing to take but the samples.
    {MPEG4_CODEC_MJPEG, MPEG4_STREAM_VIDEO, 0, MPEG4_DELIVER_AS_IS, FALSE, FALSE},
    // Subtitle samples become their cues' text on the subtitle pins a host asks for
    // (the split stream's text form), and only there.
    {MPEG4_CODEC_QTTEXT, MPEG4_STREAM_SUBTITLE, 0, MPEG4_DELIVER_AS_IS, FALSE, FALSE},
    {MPEG4_CODEC_WEBVTT, MPEG4_STREAM_SUBTITLE, 0, MPEG4_DELIVER_AS_IS, FALSE, FALSE},
    {MPEG4_CODEC_TTML, MPEG4_STREAM_SUBTITLE, 0, MPEG4_DELIVER_AS_IS, FALSE, FALSE},
};

namespace {

constexpr bool EveryCodecAtItsId()
{
    for (DWORD i = 0; i < MPEG4_CODEC_COUNT; i++)
        if (g_Mpeg4CodecTraits[i].dwCodecId != (Mpeg4CodecId)i)
            return false;
    return true;
}
static_assert(EveryCodecAtItsId(), "a codec's traits row sits at its id");

// The configuration steps, one per way a codec keeps its setup.
HRESULT EsdsStep(CMpeg4Track* /*pParser*/, TrackData* t, const Mpeg4SampleEntryRow* /*pRow*/, Mpeg4Status* pStatus)
{
    HRESULT hr = ParseEsds(t, pStatus);
    // The object type decides the codec, also when the descriptor's stream type
    // differs from the handler's (the track then lacks its configuration block).
    Mpeg4SetCodec(t, Mpeg4CodecOfObjectType(t->dwObjectType, t->dwSampleEntry));
    return hr;
}

HRESULT AvcStep(CMpeg4Track*, TrackData* t, const Mpeg4SampleEntryRow*, Mpeg4Status*)
{
    return SetAvcConfig(t);
}

HRESULT HevcStep(CMpeg4Track*, TrackData* t, const Mpeg4SampleEntryRow*, Mpeg4Status*)
{
    return SetHevcConfig(t);
}

HRESULT AmrStep(CMpeg4Track*, TrackData* t, const Mpeg4SampleEntryRow*, Mpeg4Status*)
{
    return SetAmrConfig(t);
}

HRESULT H263Step(CMpeg4Track*, TrackData* t, const Mpeg4SampleEntryRow*, Mpeg4Status*)
{
    return SetH263Config(t);
}

HRESULT PcmStep(CMpeg4Track*, TrackData* t, const Mpeg4SampleEntryRow*, Mpeg4Status*)
{
    return SetPcmConfig(t);
}

// MP3 in a QuickTime sound description keeps no configuration: its frame headers say
// it all. The record shows MPEG-1 audio for the rates of MPEG-1 Layer III (32, 44.1 and
// 48 kHz), MPEG-2 audio for the lower ones.
HRESULT Mp3Step(CMpeg4Track*, TrackData* t, const Mpeg4SampleEntryRow*, Mpeg4Status*)
{
    t->dwObjectType = t->dwEntrySampleRate >= 32000 ? 0x6B : 0x69;
    return S_OK;
}

// Timed text and Motion JPEG keep nothing to configure.
HRESULT NoStep(CMpeg4Track*, TrackData*, const Mpeg4SampleEntryRow*, Mpeg4Status*)
{
    return S_OK;
}

const DWORD kAllBytes = 0xFFFFFFFF;

// In the order they are tried: the first row whose compared bytes equal the entry's
// type wins.
const Mpeg4SampleEntryRow kEntries[] = {
    {Mpeg4FourCC("mp4a"), 0x00FFFFFF, MPEG4_CODEC_NONE, Mpeg4ParseEsdsEntry, "esds", nullptr, EsdsStep, TRUE},
    {Mpeg4FourCC("avc1"), kAllBytes, MPEG4_CODEC_H264, Mpeg4ParseAvcEntry, "avcC", nullptr, AvcStep, TRUE},
    {Mpeg4FourCC("hvc1"), kAllBytes, MPEG4_CODEC_HEVC, Mpeg4ParseHevcEntry, "hvcC", nullptr, HevcStep, TRUE},
    {Mpeg4FourCC("samr"), kAllBytes, MPEG4_CODEC_AMR, Mpeg4ParseAmrEntry, "damr", nullptr, AmrStep, FALSE},
    {Mpeg4FourCC("s263"), kAllBytes, MPEG4_CODEC_H263, Mpeg4ParseH263Entry, "d263", nullptr, H263Step, TRUE},
    {Mpeg4FourCC("tx3g"), kAllBytes, MPEG4_CODEC_TEXT, Mpeg4ParseTextEntry, nullptr, nullptr, NoStep, FALSE},
    {Mpeg4FourCC("twos"), kAllBytes, MPEG4_CODEC_PCM, Mpeg4ParsePcmEntry, nullptr, nullptr, PcmStep, FALSE},
    {Mpeg4FourCC("sowt"), kAllBytes, MPEG4_CODEC_PCM, Mpeg4ParsePcmEntry, nullptr, nullptr, PcmStep, FALSE},
    // avc3 and hev1 may keep their parameter sets in the samples only; the
    // configuration record is read the same way.
    {Mpeg4FourCC("avc3"), kAllBytes, MPEG4_CODEC_H264, Mpeg4ParseAvcEntry, "avcC", nullptr, AvcStep, TRUE},
    {Mpeg4FourCC("hev1"), kAllBytes, MPEG4_CODEC_HEVC, Mpeg4ParseHevcEntry, "hvcC", nullptr, HevcStep, TRUE},
    {Mpeg4FourCC("raw "), kAllBytes, MPEG4_CODEC_PCM, Mpeg4ParsePcmEntry, nullptr, nullptr, PcmStep, FALSE},
    {Mpeg4FourCC("in24"), kAllBytes, MPEG4_CODEC_PCM, Mpeg4ParsePcmEntry, nullptr, nullptr, PcmStep, FALSE},
    {Mpeg4FourCC("in32"), kAllBytes, MPEG4_CODEC_PCM, Mpeg4ParsePcmEntry, nullptr, nullptr, PcmStep, FALSE},
    {Mpeg4FourCC("fl32"), kAllBytes, MPEG4_CODEC_PCM, Mpeg4ParsePcmEntry, nullptr, nullptr, PcmStep, FALSE},
    {Mpeg4FourCC("fl64"), kAllBytes, MPEG4_CODEC_PCM, Mpeg4ParsePcmEntry, nullptr, nullptr, PcmStep, FALSE},
    {Mpeg4FourCC("lpcm"), kAllBytes, MPEG4_CODEC_PCM, Mpeg4ParsePcmEntry, nullptr, nullptr, PcmStep, FALSE},
    {Mpeg4FourCC("ac-3"), kAllBytes, MPEG4_CODEC_AC3, Mpeg4ParseOneBoxEntry, "dac3", Mpeg4ReadDac3, Mpeg4OneBoxStep, FALSE},
    {Mpeg4FourCC("ec-3"), kAllBytes, MPEG4_CODEC_EAC3, Mpeg4ParseOneBoxEntry, "dec3", Mpeg4ReadDec3, Mpeg4OneBoxStep, FALSE},
    {Mpeg4FourCC("Opus"), kAllBytes, MPEG4_CODEC_OPUS, Mpeg4ParseOneBoxEntry, "dOps", Mpeg4ReadDops, Mpeg4OneBoxStep, FALSE},
    {Mpeg4FourCC("fLaC"), kAllBytes, MPEG4_CODEC_FLAC, Mpeg4ParseOneBoxEntry, "dfLa", Mpeg4ReadDfla, Mpeg4OneBoxStep, FALSE},
    {Mpeg4FourCC("alac"), kAllBytes, MPEG4_CODEC_ALAC, Mpeg4ParseOneBoxEntry, "alac", Mpeg4ReadAlacCookie, Mpeg4OneBoxStep, FALSE},
    {Mpeg4FourCC("av01"), kAllBytes, MPEG4_CODEC_AV1, Mpeg4ParseOneBoxEntry, "av1C", Mpeg4ReadAv1c, Mpeg4OneBoxStep, FALSE},
    {Mpeg4FourCC("vp09"), kAllBytes, MPEG4_CODEC_VP9, Mpeg4ParseOneBoxEntry, "vpcC", Mpeg4ReadVpcc, Mpeg4OneBoxStep, FALSE},
    {Mpeg4FourCC(".mp3"), kAllBytes, MPEG4_CODEC_MPEG_AUDIO, Mpeg4ParseMp3Entry, nullptr, nullptr, Mp3Step, FALSE},
    {Mpeg4FourCC("alaw"), kAllBytes, MPEG4_CODEC_ALAW, Mpeg4ParsePcmEntry, nullptr, nullptr, PcmStep, FALSE},
    {Mpeg4FourCC("ulaw"), kAllBytes, MPEG4_CODEC_MULAW, Mpeg4ParsePcmEntry, nullptr, nullptr, PcmStep, FALSE},
    {Mpeg4FourCC("jpeg"), kAllBytes, MPEG4_CODEC_MJPEG, Mpeg4ParseJpegEntry, nullptr, nullptr, NoStep, FALSE},
    {Mpeg4FourCC("mjpa"), kAllBytes, MPEG4_CODEC_MJPEG, Mpeg4ParseJpegEntry, nullptr, nullptr, NoStep, FALSE},
    {Mpeg4FourCC("mjpb"), kAllBytes, MPEG4_CODEC_MJPEG, Mpeg4ParseJpegEntry, nullptr, nullptr, NoStep, FALSE},
    {Mpeg4FourCC("text"), kAllBytes, MPEG4_CODEC_QTTEXT, Mpeg4ParseSubtitleEntry, nullptr, nullptr, NoStep, FALSE},
    {Mpeg4FourCC("wvtt"), kAllBytes, MPEG4_CODEC_WEBVTT, Mpeg4ParseSubtitleEntry, nullptr, nullptr, NoStep, FALSE},
    {Mpeg4FourCC("stpp"), kAllBytes, MPEG4_CODEC_TTML, Mpeg4ParseSubtitleEntry, nullptr, nullptr, NoStep, FALSE},
};

struct ObjectTypeCodec
{
    DWORD dwObjectType;
    Mpeg4CodecId dwCodecId;
    DWORD dwEntry; // the only entry type it counts in; 0: any
};

const ObjectTypeCodec kObjectTypes[] = {
    {MPEG4_OBJECT_VISUAL, MPEG4_CODEC_MPEG4_VISUAL, 0},
    {MPEG4_OBJECT_AUDIO, MPEG4_CODEC_AAC, 0},
    // MPEG-2 AAC Main, LC and SSR.
    {0x66, MPEG4_CODEC_MPEG2_AAC, 0},
    {0x67, MPEG4_CODEC_MPEG2_AAC, 0},
    {0x68, MPEG4_CODEC_MPEG2_AAC, 0},
    // MPEG-2 audio (the lower sampling frequencies) and MPEG-1 audio.
    {0x69, MPEG4_CODEC_MPEG_AUDIO, 0},
    {0x6B, MPEG4_CODEC_MPEG_AUDIO, 0},
    // JPEG pictures, in a visual entry only.
    {0x6C, MPEG4_CODEC_MJPEG, Mpeg4FourCC("mp4v")},
};

} // namespace

void Mpeg4SetCodec(TrackData* t, Mpeg4CodecId dwCodecId)
{
    t->dwCodecId = dwCodecId;
    t->dwAvc = dwCodecId == MPEG4_CODEC_H264 ? 1 : 0;
    t->dwHevc = dwCodecId == MPEG4_CODEC_HEVC ? 1 : 0;
    t->bAmr = dwCodecId == MPEG4_CODEC_AMR ? 1 : 0;
    t->bH263 = dwCodecId == MPEG4_CODEC_H263 ? 1 : 0;
    t->bText = dwCodecId == MPEG4_CODEC_TEXT ? 1 : 0;
    t->dwPcm = dwCodecId == MPEG4_CODEC_PCM ? 1 : 0;
}

void Mpeg4MarkConfigured(TrackData* t, Mpeg4CodecId dwCodecId)
{
    t->dwObjectType = Mpeg4FindCodecTraits(dwCodecId)->dwObjectType;
}

Mpeg4CodecId Mpeg4CodecOfObjectType(DWORD dwObjectType, DWORD dwEntry)
{
    for (const ObjectTypeCodec& o : kObjectTypes)
        if (o.dwObjectType == dwObjectType && (o.dwEntry == 0 || o.dwEntry == dwEntry))
            return o.dwCodecId;
    return MPEG4_CODEC_NONE;
}

const Mpeg4SampleEntryRow* Mpeg4FindSampleEntry(DWORD dwType)
{
    if (!dwType)
        return nullptr;
    for (const Mpeg4SampleEntryRow& r : kEntries)
        if ((dwType & r.dwMask) == (r.dwType & r.dwMask))
            return &r;
    return nullptr;
}

HRESULT Mpeg4DefaultStep(CMpeg4Track* /*pParser*/, TrackData* t, const Mpeg4SampleEntryRow* /*pRow*/,
                         Mpeg4Status* pStatus)
{
    return ParseEsds(t, pStatus);
}
