// The readers of the header boxes (ftyp, mvhd, tkhd, mdhd, hdlr, mehd): one each,
// over the bounded cursor of the box's content, returning the box's fields as a plain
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
