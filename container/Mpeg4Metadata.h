// What a movie carries beside its samples: chapters (the Nero chpl list or the
// QuickTime chapter track), tags (iTunes ilst items, QuickTime udta texts, keyed mdta
// items, 3GPP asset boxes), the cover picture and the start timecode of tmcd tracks.
// Read once by the open, kept beside the track records; nothing here fails the open:
// a box that cannot be read costs itself, with a debug line (kept in notes too).
#pragma once

#include "container/Mpeg4BoxReader.h"

#include <array>
#include <string>
#include <vector>

class CMpeg4Track;

struct Mpeg4Chapter
{
    LONGLONG llStart = 0; // 100-ns units from the movie's start
    std::string title;    // UTF-8
};

// One tag, named as ffprobe names it where it does ("title", "artist", "track"), else
// by its key (a freeform item's name, a keyed item's full key, the four type bytes).
struct Mpeg4Tag
{
    std::string name;
    std::string value; // UTF-8; what was not UTF-8 is replaced
};

// The start timecode of a tmcd track.
struct Mpeg4Timecode
{
    DWORD dwTrack = 0;     // 0-based index of the tmcd track
    std::string text;      // "HH:MM:SS:FF", ';' before the frames for drop frame
    DWORD dwRateNum = 0;   // frames per second as timescale / frame duration
    DWORD dwRateDen = 0;
    DWORD dwFrames = 0;    // frames per second as the entry counts them
    bool bDropFrame = false;
};

// What a video track's headers say of its picture: the tkhd matrix, pasp, colr,
// mdcv and clli of its first sample entry. Fields the file does not give stay 0.
struct Mpeg4TrackPicture
{
    DWORD dwTrack = 0;
    bool bMatrix = false;   // the matrix is not the identity
    double dRotation = 0;   // degrees, counterclockwise as ffprobe's display matrix gives them
    bool bMirrored = false; // the matrix flips the picture
    WORD wWidth = 0, wHeight = 0;     // the sample entry's picture size
    DWORD dwSarNum = 0, dwSarDen = 0; // pasp
    std::string colourType; // "nclx", "nclc", "prof" or "rICC"; empty without colr
    WORD wPrimaries = 0, wTransfer = 0, wMatrix = 0;
    bool bFullRange = false;
    DWORD dwIccSize = 0;
    bool bMdcv = false;
    WORD wDisplayPrimaries[6] = {}; // x, y of three primaries, units of 0.00002
    WORD wWhitePoint[2] = {};
    DWORD dwMaxLuminance = 0, dwMinLuminance = 0; // units of 0.0001 cd/m2
    bool bClli = false;
    WORD wMaxCll = 0, wMaxFall = 0;
    // "progressive", "tt", "bb", "tb", "bt" (fiel), or "interlaced" where only the
    // H.264 sequence parameter set says fields may be coded; empty when not said.
    std::string fieldOrder;
};

// The movie's own header boxes, as the open read them: the brands of the first
// top-level ftyp, the times of the first mvhd a top-level box holds, and the DRM
// system of every pssh box of the tree in file order (moov and moofs alike).
struct Mpeg4MovieHeader
{
    bool bFtyp = false;
    DWORD dwMajorBrand = 0; // Mpeg4FourCC packing
    DWORD dwMinorVersion = 0;
    std::vector<DWORD> compatibleBrands; // at most MPEG4_MAX_BRANDS
    bool bMvhd = false;     // its times were read
    ULONGLONG qwCreationTime = 0; // seconds since 1904-01-01
    ULONGLONG qwModificationTime = 0;
    std::vector<std::array<BYTE, 16>> psshSystems;
};

struct Mpeg4Metadata
{
    Mpeg4MovieHeader movie;
    std::vector<Mpeg4Chapter> chapters;
    bool bChapterTrack = false; // the chapters come from a chapter track, not chpl
    // The track a tref/chap names as the chapter track (0-based), whether or not its
    // titles could be read; 0xFFFFFFFF without one.
    DWORD dwChapterTrack = 0xFFFFFFFF;
    // The names of subtitle-handler tracks (text, sbtl, subt) in track order, the
    // udta name box's or else the hdlr's; empty for every other track.
    std::vector<std::string> trackNames;
    std::vector<Mpeg4Tag> tags;
    std::string coverFormat;    // "jpeg", "png" or empty without a cover
    std::vector<BYTE> cover;    // the picture's bytes as the file holds them
    std::vector<Mpeg4Timecode> timecodes;
    std::vector<Mpeg4TrackPicture> pictures; // video tracks, in track order
    std::vector<std::string> notes; // what could not be read, one line each
    std::string readError;          // the box a read of the source failed in, if one did

    void Clear() { *this = Mpeg4Metadata(); }
    // The value of the first tag of that name, or null.
    const char* Find(const char* pName) const;
};

// Most bytes of one metadata box read into memory (a cover picture included); a
// larger box is passed over with a note.
#define MPEG4_MAX_METADATA_BOX (32u << 20)
// Most chapters kept; further ones are noted and dropped.
#define MPEG4_MAX_CHAPTERS 10000
// Most tags kept.
#define MPEG4_MAX_TAGS 4096

// Reads everything above from the open movie's tree and records into *pMeta. What a
// box holds never fails it; a read the source fails does (E_FAIL, the box in
// readError), as every read of the open.
HRESULT Mpeg4ReadMetadata(CMpeg4Track* pParser, Mpeg4Metadata* pMeta);

// The per-box readers, each over the box's content (after its 8-byte header), shared
// by the open and the box dump.
// chpl: chapters in 100-ns units; a count past the box keeps those that fit.
void Mpeg4ReadChpl(CMpeg4BoxReader body, Mpeg4Metadata* pMeta);
// udta: ©-texts, 3GPP asset boxes, chpl, and a meta box inside it.
void Mpeg4ReadUdta(CMpeg4BoxReader body, Mpeg4Metadata* pMeta);
// meta: its hdlr, keys and ilst (either the full-box form or QuickTime's plain one).
void Mpeg4ReadMeta(CMpeg4BoxReader body, Mpeg4Metadata* pMeta);

// The picture boxes of a visual sample entry's children (pasp, colr, mdcv, clli).
void Mpeg4ReadPictureBoxes(CMpeg4BoxReader children, Mpeg4TrackPicture* pPicture, Mpeg4Metadata* pMeta);
// The rotation (counterclockwise degrees) and mirroring of a tkhd matrix's a, b, c, d
// (16.16 values).
void Mpeg4MatrixRotation(LONG a, LONG b, LONG c, LONG d, double* pdRotation, bool* pbMirrored);
// ffprobe's names of colour values ("bt709", "smpte2084"); null for a value it names
// by number.
const char* Mpeg4ColourPrimariesName(WORD w);
const char* Mpeg4ColourTransferName(WORD w);
const char* Mpeg4ColourMatrixName(WORD w);

// Text as UTF-8: a UTF-16 text (byte order mark) converted, bytes that are not UTF-8
// replaced by U+FFFD; *pbReplaced (may be null) tells whether any were.
std::string Mpeg4TextToUtf8(const BYTE* p, size_t cb, bool* pbReplaced);
// "HH:MM:SS:FF" of frame number dwFrame at dwFps frames a second (';' and the
// frames dropped from the count for drop frame).
std::string Mpeg4TimecodeText(ULONGLONG qwFrame, DWORD dwFps, bool bDropFrame);
// The greatest common divisor of a and b (a when b is 0).
DWORD Mpeg4Gcd(DWORD a, DWORD b);
// The name ffprobe gives an iTunes item or QuickTime text of type dwType, or null.
const char* Mpeg4TagName(DWORD dwType);
