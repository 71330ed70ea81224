// The sample-entry registry: one row per sample entry type the parser reads (its
// parse function, configuration box and step, and its codec), and one row per codec
// (its stream kind, the object type its step writes, its delivery conversion and
// which of the open's per-sample passes it needs). Every decision about what a first
// sample entry is goes through these rows; nothing else keeps a list of entry types.
#pragma once

#include "container/Mpeg4Track.h"

class CMpeg4BoxReader;
struct Mpeg4SampleEntryRow;

// ---------------------------------------------------------------------------
// Codecs

struct Mpeg4CodecTraits
{
    Mpeg4CodecId dwCodecId;
    Mpeg4StreamKind dwKind;      // the kind of track the codec stands for
    // What the codec's configuration step writes into dwObjectType once it took the
    // configuration (the value the record shows); 0: the esds object type decides the
    // codec, so every track of it has taken its configuration.
    DWORD dwObjectType;
    Mpeg4Delivery dwDelivery;
    BOOL bPictureCheck;          // the stss is checked against the slices (IDR / IRAP)
    BOOL bFieldDecision;         // the sequence parameter sets may make samples fields
};

// Indexed by Mpeg4CodecId.
extern const Mpeg4CodecTraits g_Mpeg4CodecTraits[MPEG4_CODEC_COUNT];

// The row of a codec id (MPEG4_CODEC_NONE's for an id out of range); never null. Inline:
// the split stream asks it for every sample.
inline const Mpeg4CodecTraits* Mpeg4FindCodecTraits(Mpeg4CodecId dwCodecId)
{
    return &g_Mpeg4CodecTraits[(DWORD)dwCodecId < MPEG4_CODEC_COUNT ? dwCodecId : MPEG4_CODEC_NONE];
}
inline const Mpeg4CodecTraits* Mpeg4TrackCodec(const TrackData* pTrack)
{
    return Mpeg4FindCodecTraits(pTrack->dwCodecId);
}

// The one place a record's codec is set: dwCodecId and its views (dwAvc, dwHevc, bAmr,
// bH263, bText, dwPcm). The open calls it from the sample entry's row and after the
// esds; records made by hand (the MUTA stream, tests) call it too.
void Mpeg4SetCodec(TrackData* pTrack, Mpeg4CodecId dwCodecId);

// What a configuration step does once it took the configuration of a codec of its
// own entry: writes the codec's object type (its row's) into dwObjectType.
void Mpeg4MarkConfigured(TrackData* pTrack, Mpeg4CodecId dwCodecId);

// The codec an esds object type indication stands for in an entry of type dwEntry
// (0: the entry is not known), MPEG4_CODEC_NONE for any other.
Mpeg4CodecId Mpeg4CodecOfObjectType(DWORD dwObjectType, DWORD dwEntry = 0);

// Whether the track's configuration step took its configuration: it wrote the codec's
// object type (a codec the esds decided took it with the esds).
inline bool Mpeg4CodecConfigured(const TrackData* pTrack)
{
    const Mpeg4CodecTraits* c = Mpeg4TrackCodec(pTrack);
    return c->dwCodecId != MPEG4_CODEC_NONE && (c->dwObjectType == 0 || pTrack->dwObjectType == c->dwObjectType);
}

inline Mpeg4Delivery Mpeg4TrackDelivery(const TrackData* pTrack)
{
    return Mpeg4TrackCodec(pTrack)->dwDelivery;
}
// NAL length fields to start codes (H.264 and H.265).
inline bool Mpeg4HasNalLengths(const TrackData* pTrack)
{
    const Mpeg4Delivery d = Mpeg4TrackDelivery(pTrack);
    return d == MPEG4_DELIVER_AVC_START_CODES || d == MPEG4_DELIVER_HEVC_START_CODES;
}
// The bytes of a NAL length field of the track, 0 when its samples have none.
inline DWORD Mpeg4NalLengthSize(const TrackData* pTrack)
{
    switch (Mpeg4TrackDelivery(pTrack)) {
    case MPEG4_DELIVER_AVC_START_CODES: return pTrack->dwAvcNalLengthSize;
    case MPEG4_DELIVER_HEVC_START_CODES: return pTrack->dwHevcNalLengthSize;
    default: return 0;
    }
}
// The subtitle codecs: timed text, QuickTime text, WebVTT, TTML.
inline bool Mpeg4IsSubtitleCodec(Mpeg4CodecId dwCodecId)
{
    return dwCodecId == MPEG4_CODEC_TEXT || dwCodecId == MPEG4_CODEC_QTTEXT || dwCodecId == MPEG4_CODEC_WEBVTT ||
           dwCodecId == MPEG4_CODEC_TTML;
}
inline bool Mpeg4IsPcmTrack(const TrackData* pTrack)
{
    return Mpeg4TrackDelivery(pTrack) == MPEG4_DELIVER_PCM_FRAMES;
}
inline Mpeg4StreamKind Mpeg4TrackStreamKind(const TrackData* pTrack)
{
    return Mpeg4StreamKindOf(pTrack->dwStreamType);
}

// ---------------------------------------------------------------------------
// Sample entries
//
// Adding a codec:
//   1. a value in Mpeg4CodecId (container/Mpeg4CodecId.h) and its Mpeg4CodecTraits row
//      in container/Mpeg4SampleEntries.cpp (kind, the object type its step writes,
//      delivery, per-sample passes);
//   2. one Mpeg4SampleEntryRow per entry type below (kEntries in the same file): the
//      parse function (an existing one, or a new one in container/Mpeg4SampleEntry.cpp),
//      the configuration box and its reader (int (*)(TrackData*, CMpeg4BoxReader*),
//      which refuses through Mpeg4SetConfigError), and the step the open runs
//      (Mpeg4OneBoxStep for a codec whose setup is that one box); an entry with an
//      esds instead maps its object type in Mpeg4CodecOfObjectType;
//   3. a row in the codec table g_Mpeg4Codecs (description/Mpeg4Codecs.cpp) keyed by
//      the id: name, pin name, media type builder (description/), refusal words;
//   4. the writer mp4split uses for it (MPEG4_WRITER_* and its extension in the same
//      row, the writer itself in host/).

// What a sample entry's parse function is given (container/Mpeg4SampleEntry.cpp).
struct Mpeg4SampleEntryContext
{
    CMpeg4Track* pParser;   // reads the entry's boxes
    AtomNode* pStsd;
    AtomNode* pEntry;       // the first sample entry
    const char* pName;      // its type as text, for the failure texts
    TrackData* pTrack;
    DWORD* pdwFrameRate;    // AVC: frame rate of the timing information, in 1/1000 s
    DWORD* pdwFieldCoded;   // AVC: a parameter set allows field coding
    Mpeg4Status* pStatus;
    const Mpeg4SampleEntryRow* pRow;
};

typedef HRESULT (*Mpeg4EntryParse)(const Mpeg4SampleEntryContext& e);
// The configuration step the open runs after the fragments: 0 (done) or 1 (not taken),
// a negative result fails the open.
typedef HRESULT (*Mpeg4EntryStep)(CMpeg4Track* pParser, TrackData* pTrack, const Mpeg4SampleEntryRow* pRow,
                                  Mpeg4Status* pStatus);
// Reads a configuration box (the cursor holds its content) into the record; a
// configuration it cannot take leaves its reason with Mpeg4SetConfigError. Answers 0.
typedef int (*Mpeg4ConfigReader)(TrackData* pTrack, CMpeg4BoxReader* pConfig);

struct Mpeg4SampleEntryRow
{
    DWORD dwType;                 // Mpeg4FourCC packing
    DWORD dwMask;                 // the bytes of the type compared (mp4a/mp4v/mp4s share three)
    Mpeg4CodecId dwCodecId;       // MPEG4_CODEC_NONE: the esds object type decides
    Mpeg4EntryParse pfnParse;     // reads the entry when it is a track's first
    const char* pConfigBox;       // the configuration box the entry carries, null: none
    Mpeg4ConfigReader pfnReadConfig; // entries read whole (Mpeg4CodecEntry.cpp): reads pConfigBox
    Mpeg4EntryStep pfnStep;       // the configuration step
    BOOL bScanKeyFrames;          // the key-frame scan follows the step
};

// The row of an entry type, or null for a type no row knows.
const Mpeg4SampleEntryRow* Mpeg4FindSampleEntry(DWORD dwType);

// The step for a track whose first entry no row knows (and whose stsd is empty): the
// esds step, which finds no esds.
HRESULT Mpeg4DefaultStep(CMpeg4Track* pParser, TrackData* pTrack, const Mpeg4SampleEntryRow* pRow,
                         Mpeg4Status* pStatus);

// Parse functions (container/Mpeg4SampleEntry.cpp).
HRESULT Mpeg4ParseEsdsEntry(const Mpeg4SampleEntryContext& e);
HRESULT Mpeg4ParseAvcEntry(const Mpeg4SampleEntryContext& e);
HRESULT Mpeg4ParseHevcEntry(const Mpeg4SampleEntryContext& e);
HRESULT Mpeg4ParseAmrEntry(const Mpeg4SampleEntryContext& e);
HRESULT Mpeg4ParseH263Entry(const Mpeg4SampleEntryContext& e);
HRESULT Mpeg4ParseTextEntry(const Mpeg4SampleEntryContext& e);
// QuickTime text, WebVTT and TTML (their headers of text in lpEntryConfig).
HRESULT Mpeg4ParseSubtitleEntry(const Mpeg4SampleEntryContext& e);
HRESULT Mpeg4ParsePcmEntry(const Mpeg4SampleEntryContext& e);
HRESULT Mpeg4ParseOneBoxEntry(const Mpeg4SampleEntryContext& e);
HRESULT Mpeg4ParseMp3Entry(const Mpeg4SampleEntryContext& e);
HRESULT Mpeg4ParseJpegEntry(const Mpeg4SampleEntryContext& e);

// The configuration step of the entries read whole with one configuration box: reads
// the box the row names with the row's reader into dwConfigSampleRate,
// dwConfigChannels and dwConfigBits and writes the codec's object type; a
// configuration that cannot be read, or holds impossible values, leaves dwObjectType
// 0 and its reason in szConfigError. Answers 0.
HRESULT Mpeg4OneBoxStep(CMpeg4Track* pParser, TrackData* pTrack, const Mpeg4SampleEntryRow* pRow,
                        Mpeg4Status* pStatus);
