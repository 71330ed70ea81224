// Name tables for audio object types, object type indications and stream types.
#include "container/Mpeg4Names.h"

namespace {

// Turns numeric MPEG-4 codes into fixed display names. Audio object types index a dense table
// directly, while object type indications and stream types share one search over tables that store
// just the start of each range. The functions return string literals and never null, so callers
// must not free the result.
const char* const kAudioObjectTypeNames[32] = {
    "Null",
    "AAC Main",
    "AAC LC",
    "AAC SSR",
    "AAC LTP",
    "AAC SBR",
    "AAC Scalable",
    "TwinVQ",
    "CELP",
    "HVXC",
    "Unknown",
    "Unknown",
    "Unknown",
    "Main synthetic",
    "Wavetable synthesis",
    "General MIDI",
    "Algorithmic synthesis and Audio FX",
    "ER AAC LC",
    "Unknown",
    "ER AAC LTP",
    "ER AAC Scalable",
    "ER TwinVQ",
    "ER BSAC",
    "ER AAC LD",
    "ER CELP",
    "ER HVXC",
    "ER HILN",
    "ER Parametric",
    "Unknown",
    "Unknown",
    "Unknown",
    "Unknown",
};

struct RangeName
{
    // Lowest value the row covers; the range runs up to the next row's bFrom, or to 0xFF for the
    // last row.
    BYTE bFrom;
    const char* pName;
};

// Keep rows in ascending bFrom order, because the search takes the last row that matches.
const RangeName kObjectTypeNames[] = {
    {0x00, "Forbidden"},
    {0x01, "ISO reserved 01_1F"},
    {0x20, "MPEG-4 Visual"},
    {0x21, "ISO reserved 21_3F"},
    {0x40, "MPEG-4 Audio"},
    {0x41, "ISO reserved 41_5F"},
    {0x60, "MPEG-2 Visual Simple Profile"},
    {0x61, "MPEG-2 Visual Main Profile"},
    {0x62, "MPEG-2 Visual SNR Profile"},
    {0x63, "MPEG-2 Visual Spatial Profile"},
    {0x64, "MPEG-2 Visual High Profile"},
    {0x65, "MPEG-2 Visual 422 Profile"},
    {0x66, "MPEG-2 AAC Main Profile"},
    {0x67, "MPEG-2 AAC LC Profile"},
    {0x68, "MPEG-2 AAC SSR Profile"},
    {0x69, "MPEG-2 Audio"},
    {0x6A, "MPEG-1 Visual"},
    {0x6B, "MPEG-1 Audio"},
    {0x6C, "Visual ISO/IEC 10918-1"},
    {0x6D, "ISO reserved 6D_BF"},
    {0xC0, "User private"},
    {0xFF, "No profile specified"},
};

const RangeName kStreamTypeNames[] = {
    {0x00, "Forbidden"},
    {0x01, "Object Descriptor Stream"},
    {0x02, "Clock Reference Stream"},
    {0x03, "Scene Description Stream"},
    {0x04, "Visual Stream"},
    {0x05, "Audio Stream"},
    {0x06, "MPEG-7 Stream"},
    {0x07, "IPMP Stream"},
    {0x08, "Object Content Info Stream"},
    {0x09, "MPEG-J Stream"},
    {0x10, "Hint track"},
    {0x11, "0x11 ~ 0x1F ISO reserved"},
    {0x20, "0x20 ~ 0x3F User Private"},
    {0x40, "> 0x40 Undefine"},
};

template <size_t N>
const char* FindRange(const RangeName (&table)[N], BYTE bValue)
{
    const char* pName = table[0].pName;
    // There is no early exit: later matches overwrite earlier ones. For 0x45 the rows 0x40 and
    // 0x41 both match and 0x60 does not, giving "ISO reserved 41_5F".
    for (const RangeName& row : table)
        if (row.bFrom <= bValue)
            pName = row.pName;
    return pName;
}

} // namespace

const char* GetAudioObjectTypeName(DWORD dwAudioObjectType)
{
    // The bound must equal the table size; 32 and above never index the array.
    return dwAudioObjectType < 32 ? kAudioObjectTypeNames[dwAudioObjectType] : "Unknown";
}

const char* GetObjectTypeName(BYTE bObjectType)
{
    return FindRange(kObjectTypeNames, bObjectType);
}

const char* GetStreamTypeName(BYTE bStreamType)
{
    return FindRange(kStreamTypeNames, bStreamType);
}
