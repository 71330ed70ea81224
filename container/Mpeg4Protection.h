// Protected sample entries: what the sinf box of an encv/enca/enct/encs entry says
// (the original format, the scheme and its track defaults), the pssh boxes of the
// movie, and the per-sample auxiliary information (IV and subsample map) the
// decryption of each sample needs. Every reader works on the bytes of one box through
// the bounded cursor; counts are checked against the box before anything is allocated.
#pragma once

#include "container/Mpeg4BoxReader.h"

// The schemes the splitter knows (schm scheme_type, Mpeg4FourCC packing).
inline constexpr DWORD MPEG4_SCHEME_CENC = Mpeg4FourCC('c', 'e', 'n', 'c');
inline constexpr DWORD MPEG4_SCHEME_CBCS = Mpeg4FourCC('c', 'b', 'c', 's');
inline constexpr DWORD MPEG4_SCHEME_CENS = Mpeg4FourCC('c', 'e', 'n', 's');
inline constexpr DWORD MPEG4_SCHEME_CBC1 = Mpeg4FourCC('c', 'b', 'c', '1');

// True for the four schemes above.
bool Mpeg4IsKnownScheme(DWORD dwScheme);
// True for the entry types that wrap a protected original (encv, enca, enct, encs).
bool Mpeg4IsProtectedEntry(DWORD dwType);

// What one sinf box says. Zero-filled: not protected.
struct Mpeg4Protection
{
    DWORD dwOriginalFormat;  // frma data_format (Mpeg4FourCC packing)
    DWORD dwScheme;          // schm scheme_type
    DWORD dwSchemeVersion;
    BYTE bHasTenc;           // a tenc box was read
    BYTE bProtected;         // tenc default_isProtected
    BYTE bIvSize;            // tenc default_Per_Sample_IV_Size: 0, 8 or 16
    BYTE bCryptBlocks;       // tenc default_crypt_byte_block (version 1)
    BYTE bSkipBlocks;        // tenc default_skip_byte_block (version 1)
    BYTE bConstantIvSize;    // with bIvSize 0: 8 or 16
    BYTE Kid[16];            // tenc default_KID
    BYTE ConstantIv[16];
};

// The boxes of a sinf, each from the cursor on its body (after the 8-byte header).
bool Mpeg4ReadFrma(CMpeg4BoxReader& r, DWORD* pdwFormat);
bool Mpeg4ReadSchm(CMpeg4BoxReader& r, DWORD* pdwScheme, DWORD* pdwVersion);
bool Mpeg4ReadTenc(CMpeg4BoxReader& r, Mpeg4Protection* pProtection);
// The whole sinf: frma, schm and schi { tenc }, in any order, other boxes passed over.
// Fails when frma is missing; the scheme and tenc are checked by Mpeg4CheckProtection.
bool Mpeg4ReadSinf(CMpeg4BoxReader& r, Mpeg4Protection* pProtection);
// Why a protection the splitter read cannot be decrypted (an unknown scheme, no tenc,
// an IV size other than 0, 8 or 16, no constant IV where it needs one), written into
// pText; false when it can.
bool Mpeg4ProtectionProblem(const Mpeg4Protection* pProtection, char* pText, size_t cbText);

// One pssh box: the DRM system, the KIDs it names (version 1) and the size of its data.
struct Mpeg4Pssh
{
    BYTE SystemId[16];
    DWORD dwKidCount;
    const BYTE* pKids;       // 16 bytes each, inside the box bytes
    DWORD dwDataSize;
    const BYTE* pData;
};
bool Mpeg4ReadPssh(CMpeg4BoxReader& r, Mpeg4Pssh* pPssh);
// The public name of a DRM system ("Widevine", "PlayReady", "FairPlay", "ClearKey"),
// or null.
const char* Mpeg4DrmSystemName(const BYTE* pSystemId);

// The per-sample auxiliary information of a track in one normalised form: for every
// sample, its IV (the track's IV size) and a 16-bit subsample count followed by that
// many 6-byte entries (16-bit clear bytes, 32-bit protected bytes), as senc stores them
// when its subsample flag is set. A count of 0: the whole sample is protected.
struct Mpeg4AuxTable
{
    BYTE* pBytes;
    DWORD dwBytes;
    DWORD dwByteCapacity;
    DWORD* pdwOffset;        // dwCount + 1 entries: sample i is [pdwOffset[i], pdwOffset[i + 1])
    DWORD dwCount;
    DWORD dwOffsetCapacity;
};
void Mpeg4FreeAuxTable(Mpeg4AuxTable* pTable);
// Appends one sample's information; pIv holds bIvSize bytes (null for none).
HRESULT Mpeg4AppendAux(Mpeg4AuxTable* pTable, const BYTE* pIv, BYTE bIvSize, WORD wSubsamples,
                       const BYTE* pSubsamples);
// Appends a sample with no information (its decryption then fails with a reason).
HRESULT Mpeg4AppendNoAux(Mpeg4AuxTable* pTable);

// One sample's information as the decryption takes it.
struct Mpeg4SampleAux
{
    const BYTE* pIv;          // bIvSize bytes
    BYTE bIvSize;
    DWORD dwSubsamples;
    const BYTE* pSubsamples;  // 6 bytes each
    bool bPresent;            // false: the sample has no information
};
// Sample i of the table; false when i lies past it. bIvSize is the track's.
bool Mpeg4GetSampleAux(const Mpeg4AuxTable* pTable, DWORD i, BYTE bIvSize, Mpeg4SampleAux* pAux);

// senc from the cursor on its body: every sample's IV of bIvSize bytes and, with flag
// 2, its subsample map, appended to the table. Fails (through the cursor) when the box
// holds fewer samples than its count or a subsample map runs past it. With no IV and
// no maps it appends nothing (every sample is protected whole under the constant IV).
bool Mpeg4ReadSenc(CMpeg4BoxReader& r, BYTE bIvSize, Mpeg4AuxTable* pTable);

// saiz: the sizes of the samples' information (a default size, or one per sample).
struct Mpeg4Saiz
{
    BYTE bDefaultSize;
    DWORD dwCount;
    const BYTE* pSizes;      // dwCount bytes inside the box, null with a default size
};
bool Mpeg4ReadSaiz(CMpeg4BoxReader& r, Mpeg4Saiz* pSaiz);
// saio: the offset of the first sample's information (the only one this reads; an
// saio of several entries places each chunk's, which a caller with chunks asks for).
struct Mpeg4Saio
{
    DWORD dwCount;
    BYTE bVersion;
    const BYTE* pOffsets;    // dwCount offsets of 4 (version 0) or 8 bytes
};
bool Mpeg4ReadSaio(CMpeg4BoxReader& r, Mpeg4Saio* pSaio);
ULONGLONG Mpeg4SaioOffset(const Mpeg4Saio* pSaio, DWORD i);
// The samples' information read from the bytes at pInfo (the sizes saiz gives, one
// after the other) into the table: IV, then a subsample map where a size leaves room.
bool Mpeg4ReadAuxBytes(CMpeg4BoxReader& r, const Mpeg4Saiz* pSaiz, BYTE bIvSize, Mpeg4AuxTable* pTable);

// The scheme as four printable characters and a terminator.
void Mpeg4SchemeText(DWORD dwScheme, char* pText);
// Sample groups of type seig: sgpd's entries (each a KID, IV size, constant IV and
// pattern of its own, bHasTenc set), appended to pEntries, and sbgp's runs
// (sample count, 1-based group index, 0 for the track defaults). Other grouping types
// read as no entries. The counts are checked against the box before anything grows.
bool Mpeg4ReadSeigDescriptions(CMpeg4BoxReader& r, Mpeg4Protection* pEntries, DWORD dwRoom, DWORD* pdwCount);
bool Mpeg4IsSeigGrouping(CMpeg4BoxReader r);
struct Mpeg4GroupRun
{
    DWORD dwSamples;
    DWORD dwGroup;
};
// The runs of an sbgp of type seig; *pdwRuns 0 for another type.
bool Mpeg4ReadSeigRuns(CMpeg4BoxReader& r, const BYTE** ppRuns, DWORD* pdwRuns);
Mpeg4GroupRun Mpeg4SeigRun(const BYTE* pRuns, DWORD i);

// The KID as 32 lowercase hex digits and a terminator.
void Mpeg4KidText(const BYTE* pKid, char* pText);
