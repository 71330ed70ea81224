// Subtitle tracks and the text of their samples: which tracks carry subtitles (3GPP
// timed text, QuickTime text, WebVTT, TTML), and each sample's cue as UTF-8. Pure
// functions over bytes already in memory: nothing is read outside the sample, and
// text that is not UTF-8 is replaced (U+FFFD), never passed on raw.
#pragma once

#include "container/Mpeg4Track.h"

#include <string>
#include <vector>

// The subtitle forms, by the first sample entry.
#define MPEG4_SUBTITLE_NONE 0
#define MPEG4_SUBTITLE_TX3G 1   // 3GPP timed text: 16-bit length, text, then style boxes
#define MPEG4_SUBTITLE_QTTEXT 2 // QuickTime text: the same layout, its own style records
#define MPEG4_SUBTITLE_WVTT 3   // WebVTT cues: vttc { iden, sttg, payl } and vtte boxes
#define MPEG4_SUBTITLE_STPP 4   // TTML: every sample is an XML document

// The form of a sample entry type (Mpeg4FourCC packing), MPEG4_SUBTITLE_NONE for others.
DWORD Mpeg4SubtitleForm(DWORD dwSampleEntry);

// True when track dwTrack of the parser's records is a subtitle track: a text, sbtl or
// subt handler with one of the entries above, and not the chapter track that a tref
// names (its samples are the chapters' titles).
bool Mpeg4IsSubtitleTrack(const TrackData* pTrack, DWORD dwTrack, const Mpeg4Metadata* pMeta);

// The handler types of subtitle tracks.
bool Mpeg4IsSubtitleHandler(DWORD dwHandler);

// One WebVTT cue of a sample.
struct Mpeg4VttCue
{
    std::string id;       // iden
    std::string settings; // sttg
    std::string payload;  // payl
};

// What decoding one sample gave.
struct Mpeg4TextCue
{
    std::string text;                // the cue's text as delivered (UTF-8); empty: the sample ends the cue before it
    std::vector<Mpeg4VttCue> vtt;    // WebVTT: the cues the sample holds, in order
    bool bReplaced = false;          // bytes that were not UTF-8 were replaced
    bool bClipped = false;           // a length ran past the sample and was cut at its end
};

// The cue of one sample of form dwForm: tx3g and QuickTime text with their bold, italic
// and underline as <b>, <i> and <u> (the tags of the UTF-8 subtitle form); WebVTT with
// its cues' payloads one a line; TTML the document itself (an XML declaration naming
// another encoding names UTF-8, which it is delivered in). A clipped length or box
// writes one debug line naming dwTrack and dwSample (0-based).
void Mpeg4DecodeTextSample(DWORD dwForm, const BYTE* p, size_t cb, DWORD dwTrack, DWORD dwSample,
                           Mpeg4TextCue* pCue);

// The most bytes the decoded cue of a sample of cb bytes can take: every byte may
// become the three of U+FFFD, and each style record of 12 bytes or more starts and
// ends at most one run, whose tags take at most 24 bytes each.
inline ULONGLONG Mpeg4TextOutputBound(ULONGLONG cb)
{
    return cb * 4 + 32;
}

// The header text of a WebVTT sample entry's vttC box (entry content after the
// 8-byte header), or empty.
std::string Mpeg4VttConfig(const BYTE* pEntry, size_t cbEntry);
