// The codec identifier a track is given once, at its sample entry (or, for the
// entries that carry an esds, at its object type), the kind of stream a track is and
// the conversion its samples get on the way out. The rows that decide them are the
// sample-entry registry's (container/Mpeg4SampleEntries.h).
#pragma once

#include "platform/com/ComBase.h"

// One value per codec the splitter tells apart. The record keeps it in dwCodecId.
enum Mpeg4CodecId : DWORD
{
    MPEG4_CODEC_NONE = 0, // no entry, an entry no row knows, or an esds object type no row knows
    MPEG4_CODEC_TEXT,     // 3GPP timed text (tx3g)
    MPEG4_CODEC_H264,
    MPEG4_CODEC_HEVC,
    MPEG4_CODEC_H263,
    MPEG4_CODEC_MPEG4_VISUAL, // esds object type 0x20
    MPEG4_CODEC_AAC,          // esds object type 0x40
    MPEG4_CODEC_MPEG2_AAC,    // esds object types 0x66 to 0x68
    MPEG4_CODEC_MPEG_AUDIO,   // esds object types 0x69 and 0x6B
    MPEG4_CODEC_AMR,
    MPEG4_CODEC_PCM,
    MPEG4_CODEC_AC3,
    MPEG4_CODEC_EAC3,
    MPEG4_CODEC_OPUS,
    MPEG4_CODEC_FLAC,
    MPEG4_CODEC_ALAC,
    MPEG4_CODEC_AV1,
    MPEG4_CODEC_VP9,
    MPEG4_CODEC_ALAW,  // G.711 A-law (alaw)
    MPEG4_CODEC_MULAW, // G.711 mu-law (ulaw)
    MPEG4_CODEC_MJPEG, // Motion JPEG: jpeg, mjpa, mjpb, and esds object type 0x6C in mp4v
    MPEG4_CODEC_QTTEXT, // QuickTime text ('text' entry)
    MPEG4_CODEC_WEBVTT, // WebVTT cues (wvtt)
    MPEG4_CODEC_TTML,   // TTML documents (stpp)
    MPEG4_CODEC_COUNT
};

// What a track carries, as the code that treats video, audio and text apart asks it.
enum Mpeg4StreamKind : DWORD
{
    MPEG4_STREAM_NONE = 0, // no handler the splitter knows
    MPEG4_STREAM_VIDEO,
    MPEG4_STREAM_AUDIO,
    MPEG4_STREAM_TEXT,
    MPEG4_STREAM_SUBTITLE,
    MPEG4_STREAM_OTHER, // hint and systems streams
};

// The values the record's dwStreamType holds for the kinds (the handler table's).
#define MPEG4_STREAM_TYPE_VIDEO 4
#define MPEG4_STREAM_TYPE_AUDIO 5
#define MPEG4_STREAM_TYPE_TEXT 65

inline Mpeg4StreamKind Mpeg4StreamKindOf(DWORD dwStreamType)
{
    switch (dwStreamType) {
    case 0: return MPEG4_STREAM_NONE;
    case MPEG4_STREAM_TYPE_VIDEO: return MPEG4_STREAM_VIDEO;
    case MPEG4_STREAM_TYPE_AUDIO: return MPEG4_STREAM_AUDIO;
    case MPEG4_STREAM_TYPE_TEXT: return MPEG4_STREAM_TEXT;
    default: return MPEG4_STREAM_OTHER;
    }
}

// How a codec's samples are rewritten between the file and the pin.
enum Mpeg4Delivery : DWORD
{
    MPEG4_DELIVER_AS_IS = 0,
    MPEG4_DELIVER_AVC_START_CODES,  // NAL length fields (dwAvcNalLengthSize) to start codes
    MPEG4_DELIVER_HEVC_START_CODES, // the same with dwHevcNalLengthSize
    MPEG4_DELIVER_PCM_FRAMES,       // frames of the PCM layout, byte-swapped when big-endian
};
