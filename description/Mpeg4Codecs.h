// The codec table: one row per codec the splitter knows, with the tracks it stands
// for, its name, its pin, its media type builder and the form mp4split writes it in.
// The media type dispatch, the track report of the splitter and the debug output
// all read it; nothing else decides about codecs.
#pragma once

#include <cstddef>

#include "container/Mpeg4SampleEntries.h"
#include "container/Mpeg4Track.h"
#include "description/Mpeg4MediaTypes.h"

// The words mp4split shows for a track of the row that the builder refused (empty:
// the generic text). pText holds cbText characters.
typedef void (*Mpeg4RefusalText)(const TrackData* pTrack, char* pText, size_t cbText);

// Forms mp4split writes a pin's samples in: as delivered (Annex B video, MPEG-4
// Visual, H.263, MP3, Motion JPEG), ADTS, AMR with its magic, WAV (PCM and G.711).
#define MPEG4_WRITER_AS_DELIVERED "es"
#define MPEG4_WRITER_ADTS "adts"
#define MPEG4_WRITER_AMR "amr"
#define MPEG4_WRITER_WAV "wav"
// Ogg Opus, native FLAC, ALAC in CAF, and IVF for AV1 and VP9.
#define MPEG4_WRITER_OGG_OPUS "opus"
#define MPEG4_WRITER_FLAC "flac"
#define MPEG4_WRITER_CAF "caf"
#define MPEG4_WRITER_IVF "ivf"
// Subtitles: SubRip (timed text, QuickTime text), WebVTT, one TTML document.
#define MPEG4_WRITER_SRT "srt"
#define MPEG4_WRITER_VTT "vtt"
#define MPEG4_WRITER_TTML "ttml"

struct Mpeg4Codec
{
    const char* pName;                    // as mp4split prints it: "h264", "aac"
    Mpeg4CodecId dwCodecId;               // the tracks of this codec (the record's dwCodecId)
    Mpeg4StreamKind dwPinKind;            // tracks of this kind get a pin; MPEG4_STREAM_NONE: none
    const WCHAR* pPinName;                // the output pin's name, at most MPEG4_PIN_NAME_SIZE - 1
    Mpeg4TypeBuilder pfnBuild;            // the media type builder; null: no pin
    Mpeg4RefusalText pfnRefusal;          // null: the builder's refusals get the generic text
    BOOL bAudioSpecificConfig;            // the record's esds carries an AudioSpecificConfig
    const char* pWriter;                  // MPEG4_WRITER_*
    const char* pExtension;               // of the file mp4split writes
};

// The rows, in the order they are tried.
extern const Mpeg4Codec g_Mpeg4Codecs[];
extern const size_t g_dwMpeg4CodecCount;

// The row of the record's codec (a text track's is the text row whatever its entry),
// or null. *pbConfirmed (optional) tells whether the track may get the row's pin: its
// configuration step took the configuration (Mpeg4CodecConfigured).
const Mpeg4Codec* Mpeg4FindCodec(const TrackData* pTrack, BOOL* pbConfirmed);

// The row of that name (the raw PCM form is "pcm"), or null.
const Mpeg4Codec* Mpeg4FindCodecByName(const char* pName);

// True for the rows of subtitle codecs (timed text, QuickTime text, WebVTT, TTML):
// their tracks get a pin only when the host asks for text pins, and then the pin's
// name is the row's.
bool Mpeg4IsTextCodec(const Mpeg4Codec* pCodec);

// "video", "audio", "text", "hint", "system" or "unknown".
const char* Mpeg4TrackKind(const TrackData* pTrack);

// Why a track got no pin, in the words mp4split shows.
#define MPEG4_REASON_SIZE 128
void Mpeg4RefusalReason(const TrackData* pTrack, char* pText, size_t cbText);

// What the movie made of one track: the row, whether the pin was made, and why not.
struct Mpeg4TrackOutcome
{
    const Mpeg4Codec* pCodec; // null: no row fits
    BOOL bPin;
    char szReason[MPEG4_REASON_SIZE];
};
