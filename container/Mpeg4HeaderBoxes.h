// The readers of the header boxes (ftyp, mvhd, tkhd, mdhd, hdlr, mehd), of the fixed
// fields of sample entries and of the bytes that open avcC and hvcC: one each, over
// the bounded cursor of the box's content, returning the box's fields as a plain
// record. The movie open takes what it needs from them and the box dump shows them,
// so that the two never read a box differently.
//
// Each reader reads its fields in box order, in groups, and stops at the first group
// the box is too short for (the cursor fails with the field's name) or after the
// group the caller asks for last; the record's bReached says which group was read
// whole, so that the dump can show what a cut box held up to there and the open need
// read no further than the fields it takes.
#pragma once

#include "container/Mpeg4BoxReader.h"

// Groups of a header box, in box order.
#define MPEG4_READ_NOTHING 0
#define MPEG4_READ_VERSION 1 // the version and flags of a full box
#define MPEG4_READ_TIME_SCALE 2 // mvhd and mdhd: the two times and the time scale
#define MPEG4_READ_MAIN 3    // the times, the time scale or track ID and the duration; hdlr: the handler type
#define MPEG4_READ_ALL 4     // what follows (mvhd: next track ID, tkhd: matrix and size, mdhd: language, hdlr: name)

// Most compatible brands of ftyp kept; a longer list is cut there.
#define MPEG4_MAX_BRANDS 64

struct Mpeg4Ftyp
{
    BYTE bReached; // MPEG4_READ_MAIN: the major brand and minor version
    DWORD dwMajorBrand;
    DWORD dwMinorVersion;
    DWORD dwBrandCount;
    DWORD Brands[MPEG4_MAX_BRANDS];
};
// The brands up to MPEG4_MAX_BRANDS, as many whole ones as the content holds; false
// when it is too short for the major brand and minor version.
bool Mpeg4ReadFtyp(CMpeg4BoxReader& r, Mpeg4Ftyp* pFtyp);

// mvhd and mdhd open alike: version, flags, two times, the time scale, the duration.
struct Mpeg4MediaHeader
{
    BYTE bReached;
    BYTE bVersion;
    DWORD dwFlags;
    ULONGLONG qwCreationTime; // seconds since 1904-01-01
    ULONGLONG qwModificationTime;
    DWORD dwTimeScale;
    ULONGLONG qwDuration;
    DWORD dwNextTrackID; // mvhd
    WORD wLanguage;      // mdhd: packed ISO 639-2
};
// True when bUpTo was reached; the record holds the groups read before the cursor failed.
bool Mpeg4ReadMvhd(CMpeg4BoxReader& r, Mpeg4MediaHeader* pMvhd, BYTE bUpTo = MPEG4_READ_ALL);
bool Mpeg4ReadMdhd(CMpeg4BoxReader& r, Mpeg4MediaHeader* pMdhd, BYTE bUpTo = MPEG4_READ_ALL);

struct Mpeg4Tkhd
{
    BYTE bReached;
    BYTE bVersion;
    DWORD dwFlags;
    ULONGLONG qwCreationTime;
    ULONGLONG qwModificationTime;
    DWORD dwTrackID;
    ULONGLONG qwDuration; // movie units
    DWORD Matrix[9];      // a, b, u, c, d, v, x, y, w: 16.16 but for u, v, w (2.30)
    DWORD dwWidth;        // 16.16
    DWORD dwHeight;
};
bool Mpeg4ReadTkhd(CMpeg4BoxReader& r, Mpeg4Tkhd* pTkhd, BYTE bUpTo = MPEG4_READ_ALL);
// Whether the matrix is the identity one (no rotation, no mirroring, no scaling).
bool Mpeg4IsIdentityMatrix(const DWORD* pMatrix);

struct Mpeg4Hdlr
{
    BYTE bReached;
    DWORD dwPredefined; // QuickTime: the component type ("mhlr", "dhlr")
    DWORD dwHandlerType;
    const BYTE* pName;  // inside the box bytes, without a QuickTime length byte
    size_t cbName;      // up to the terminating zero or the end of the bytes
};
bool Mpeg4ReadHdlr(CMpeg4BoxReader& r, Mpeg4Hdlr* pHdlr, BYTE bUpTo = MPEG4_READ_ALL);

// mehd: the whole duration of a fragmented movie, in movie units.
struct Mpeg4Mehd
{
    BYTE bReached; // MPEG4_READ_MAIN: the duration
    BYTE bVersion;
    ULONGLONG qwFragmentDuration;
};
bool Mpeg4ReadMehd(CMpeg4BoxReader& r, Mpeg4Mehd* pMehd);

// Bytes of the fields that open a visual sample entry, before its children.
#define MPEG4_VISUAL_ENTRY_FIELDS 78

// A visual sample entry's fields (after its 8-byte header).
struct Mpeg4VisualEntry
{
    BYTE bReached; // MPEG4_READ_MAIN: the data reference index and picture size; MPEG4_READ_ALL: the compressor name
    WORD wDataReferenceIndex;
    WORD wWidth;
    WORD wHeight;
    BYTE cbCompressorName; // at most 31
    char CompressorName[32];
};
// Reads up to the compressor name (74 bytes), the cursor left on the depth field.
bool Mpeg4ReadVisualEntry(CMpeg4BoxReader& r, Mpeg4VisualEntry* pEntry, BYTE bUpTo = MPEG4_READ_ALL);

// An audio sample entry's sound description (after its 8-byte header): the version 0
// fields, then (MPEG4_READ_ALL) what version 1 or 2 adds.
struct Mpeg4AudioEntry
{
    BYTE bReached;
    WORD wDataReferenceIndex;
    WORD wVersion;
    WORD wChannels;
    WORD wSampleSize;
    DWORD dwSampleRate; // 16.16
    // version 1
    DWORD dwSamplesPerPacket;
    DWORD dwBytesPerPacket;
    DWORD dwBytesPerFrame;
    DWORD dwBytesPerSample;
    // version 2
    DWORD dwStructSize;
    ULONGLONG qwSampleRate; // the bits of a 64-bit floating point rate
    DWORD dwChannelCount;
    DWORD dwBitsPerChannel;
    DWORD dwFormatFlags;
    DWORD dwPacketBytes;
    DWORD dwPacketFrames;
};
#define MPEG4_SOUND_VERSION_PACKETS 1 // version 1: the four packet fields follow
#define MPEG4_SOUND_VERSION_WIDE 2    // version 2: the rate as a double and 32-bit fields
bool Mpeg4ReadAudioEntry(CMpeg4BoxReader& r, Mpeg4AudioEntry* pEntry, BYTE bUpTo = MPEG4_READ_ALL);

// The bytes that open an avcC record: version, profile, compatibility, level
// (MPEG4_READ_MAIN), then the NAL unit length size (MPEG4_READ_ALL).
struct Mpeg4AvcConfigHeader
{
    BYTE bReached;
    BYTE bVersion;
    BYTE bProfile;
    BYTE bCompatibility;
    BYTE bLevel;
    BYTE bNalLengthSize; // 1, 2 or 4 (as coded: the low two bits plus 1)
};
bool Mpeg4ReadAvcConfigHeader(CMpeg4BoxReader& r, Mpeg4AvcConfigHeader* pHeader);

// The same of an hvcC record: version, the general profile space, tier and profile and
// the general level (MPEG4_READ_MAIN, 13 bytes), then the NAL unit length size
// (MPEG4_READ_ALL, 22 bytes).
struct Mpeg4HevcConfigHeader
{
    BYTE bReached;
    BYTE bVersion;
    BYTE bProfileSpace;
    BYTE bTier;
    BYTE bProfile;
    BYTE bLevel; // 30 times the level
    BYTE bNalLengthSize;
};
bool Mpeg4ReadHevcConfigHeader(CMpeg4BoxReader& r, Mpeg4HevcConfigHeader* pHeader);

// The header of a table box whose entries follow a count (stts, ctts, stsc, stco, co64,
// stss, stsd, dref, elst): version and flags (MPEG4_READ_VERSION), the entry count
// (MPEG4_READ_MAIN).
struct Mpeg4TableHeader
{
    BYTE bReached;
    BYTE bVersion;
    DWORD dwFlags;
    DWORD dwEntryCount;
};
bool Mpeg4ReadTableHeader(CMpeg4BoxReader& r, Mpeg4TableHeader* pHeader);

// stsz (a common sample size) or stz2 (the field size in the low byte), then the
// sample count: all of it MPEG4_READ_MAIN.
struct Mpeg4SampleSizeHeader
{
    BYTE bReached;
    BYTE bVersion;
    DWORD dwSampleSize; // stsz
    DWORD dwFieldSize;  // stz2: 4, 8 or 16 in a valid box
    DWORD dwSampleCount;
};
bool Mpeg4ReadSampleSizeHeader(CMpeg4BoxReader& r, bool bCompact, Mpeg4SampleSizeHeader* pHeader);
