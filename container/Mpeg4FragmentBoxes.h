// The boxes of movie fragments and of the movie extends, as read: one plain struct
// each, with the flags that say which fields a box holds. The fragment reader takes
// its runs from them and `boxes` lists them, so that both always read a box alike.
#pragma once

#include "container/Mpeg4BoxReader.h"

// tfhd flags: the optional fields present, and how the runs' data is based.
constexpr DWORD MPEG4_TFHD_BASE_DATA_OFFSET = 0x000001;
constexpr DWORD MPEG4_TFHD_DESCRIPTION_INDEX = 0x000002;
constexpr DWORD MPEG4_TFHD_DEFAULT_DURATION = 0x000008;
constexpr DWORD MPEG4_TFHD_DEFAULT_SIZE = 0x000010;
constexpr DWORD MPEG4_TFHD_DEFAULT_FLAGS = 0x000020;
constexpr DWORD MPEG4_TFHD_DURATION_IS_EMPTY = 0x010000;
constexpr DWORD MPEG4_TFHD_BASE_IS_MOOF = 0x020000;

// trun flags: the header fields present, then the fields of every sample's row (in
// this order in the row).
constexpr DWORD MPEG4_TRUN_DATA_OFFSET = 0x000001;
constexpr DWORD MPEG4_TRUN_FIRST_FLAGS = 0x000004;
constexpr DWORD MPEG4_TRUN_DURATION = 0x000100;
constexpr DWORD MPEG4_TRUN_SIZE = 0x000200;
constexpr DWORD MPEG4_TRUN_FLAGS = 0x000400;
constexpr DWORD MPEG4_TRUN_COMPOSITION_OFFSET = 0x000800;

// sample_is_non_sync_sample in the sample flags of trex, tfhd and trun.
constexpr DWORD MPEG4_SAMPLE_NON_SYNC = 0x00010000;

// trex: the defaults of one track's samples in every fragment.
struct Mpeg4Trex
{
    DWORD dwTrackID = 0;
    DWORD dwDescIndex = 0;
    DWORD dwDefaultDuration = 0;
    DWORD dwDefaultSize = 0;
    DWORD dwDefaultFlags = 0;
};
bool Mpeg4ReadTrex(CMpeg4BoxReader& r, Mpeg4Trex* pTrex);

// mfhd: the fragment's sequence number.
struct Mpeg4Mfhd
{
    DWORD dwSequence = 0;
};
bool Mpeg4ReadMfhd(CMpeg4BoxReader& r, Mpeg4Mfhd* pMfhd);

// tfhd: the track of a track fragment and the defaults of its runs. bHeader says that
// the flags and the track ID were read, dwRead which of the optional fields were (in
// tfhd flags); true only when every field the flags name was read.
struct Mpeg4Tfhd
{
    BYTE bVersion = 0;
    DWORD dwFlags = 0;
    DWORD dwTrackID = 0;
    ULONGLONG qwBaseDataOffset = 0;
    DWORD dwDescIndex = 0;
    DWORD dwDefaultDuration = 0;
    DWORD dwDefaultSize = 0;
    DWORD dwDefaultFlags = 0;
    bool bHeader = false;
    DWORD dwRead = 0;
};
bool Mpeg4ReadTfhd(CMpeg4BoxReader& r, Mpeg4Tfhd* pTfhd);

// tfdt: the decode time of the fragment's first sample of the track.
struct Mpeg4Tfdt
{
    BYTE bVersion = 0;
    ULONGLONG qwDecodeTime = 0;
};
bool Mpeg4ReadTfdt(CMpeg4BoxReader& r, Mpeg4Tfdt* pTfdt);

// trun: its header; the per-sample rows stay in the box bytes, from pRows on, cbRow
// bytes each (0 when the rows hold no field). bHeader says that the version, the flags
// and the sample count were read, dwRead which of the optional header fields were (in
// trun flags); true only when the whole header was read. The rows are not checked.
struct Mpeg4Trun
{
    BYTE bVersion = 0;
    DWORD dwFlags = 0;
    DWORD dwCount = 0;
    LONG lDataOffset = 0;
    DWORD dwFirstFlags = 0;
    const BYTE* pRows = nullptr;
    DWORD cbRow = 0;
    bool bHeader = false;
    DWORD dwRead = 0;
};
bool Mpeg4ReadTrun(CMpeg4BoxReader& r, Mpeg4Trun* pTrun);

// One sample's row of a trun: the fields its flags name. A field the row does not hold
// keeps the value it had.
struct Mpeg4TrunRow
{
    DWORD dwDuration = 0;
    DWORD dwSize = 0;
    DWORD dwFlags = 0;
    LONGLONG llCompositionOffset = 0; // signed in version 1
};

// The bytes of one row for trun flags dwFlags.
inline DWORD Mpeg4TrunRowBytes(DWORD dwFlags)
{
    return 4 * (((dwFlags & MPEG4_TRUN_DURATION) != 0) + ((dwFlags & MPEG4_TRUN_SIZE) != 0) +
                ((dwFlags & MPEG4_TRUN_FLAGS) != 0) + ((dwFlags & MPEG4_TRUN_COMPOSITION_OFFSET) != 0));
}

// Reads row j of a run whose rows were found to lie in its box.
inline void Mpeg4ReadTrunRow(const Mpeg4Trun& run, DWORD j, Mpeg4TrunRow* pRow)
{
    const BYTE* p = run.pRows + (size_t)j * run.cbRow;
    if (run.dwFlags & MPEG4_TRUN_DURATION) {
        pRow->dwDuration = GetBE32(p);
        p += 4;
    }
    if (run.dwFlags & MPEG4_TRUN_SIZE) {
        pRow->dwSize = GetBE32(p);
        p += 4;
    }
    if (run.dwFlags & MPEG4_TRUN_FLAGS) {
        pRow->dwFlags = GetBE32(p);
        p += 4;
    }
    if (run.dwFlags & MPEG4_TRUN_COMPOSITION_OFFSET) {
        const DWORD dw = GetBE32(p);
        pRow->llCompositionOffset = run.bVersion == 0 ? (LONGLONG)dw : (LONGLONG)(LONG)dw;
    }
}
