// The box tree as the parser sees it, for people: every recorded box with its place,
// size and header, and the key fields of the boxes the parser reads, each read
// through the bounded box cursor.
#pragma once

#include "container/Mpeg4Atom.h"

#include <string>
#include <vector>

// One key field of a box: a number, a text, a list of texts (brands) or a list of
// records (edit list entries).
struct Mpeg4BoxField
{
    enum Kind { Unsigned, Signed, Text, Texts, Records };
    std::string name;
    Kind kind = Unsigned;
    ULONGLONG qwValue = 0;
    LONGLONG llValue = 0;
    std::string text;
    std::vector<std::string> texts;
    std::vector<std::vector<Mpeg4BoxField>> records;
};

// One recorded box, in file order (depth first), with its depth below the top level.
struct Mpeg4BoxEntry
{
    DWORD dwDepth = 0;
    std::string type;        // the four type bytes as text (md64 for a 64-bit mdat)
    LONGLONG llOffset = 0;
    ULONGLONG qwSize = 0;
    DWORD dwHeaderSize = 8;
    std::vector<Mpeg4BoxField> fields;
    std::string error;       // why some fields could not be read; empty when all were
};

// The whole dump. When the tree builder stopped (a read failure, boxes nested too
// deep, too many boxes), the entries are the tree recorded up to there and
// stopReason says why; otherwise stopReason is empty.
struct Mpeg4BoxDump
{
    LONGLONG llFileLength = 0;
    std::vector<Mpeg4BoxEntry> entries;
    std::string stopReason;
};

// Most bytes of one box read for its fields: enough for every field shown, so a
// box of any size costs at most this much.
#define MPEG4_BOX_DUMP_READ 1024
// Entries of a list (brands, edits) shown in full; the count is always shown.
#define MPEG4_BOX_DUMP_LIST 32

class CMpeg4BoxDumper : public CMpeg4Atom
{
public:
    // Builds the tree exactly as the movie open does (same bounds) and reads the key
    // fields of each box. Fails only without a byte source; a tree that could not be
    // read to its end (an empty file included) gives what was recorded, with the
    // reason in pDump->stopReason.
    HRESULT Dump(CMpeg4ByteSource* pSource, Mpeg4BoxDump* pDump);

    // The key fields of a box of type pType whose bytes (header included) are
    // pBytes[0..cb): what Dump shows for it. The version of an mp4a entry comes from
    // the tree (dwSoundVersion). Writes the first reading failure into *pError.
    static void ReadFields(const char* pType, const BYTE* pBytes, size_t cb, DWORD dwHeaderSize,
                           DWORD dwSoundVersion, std::vector<Mpeg4BoxField>* pFields, std::string* pError);

    // Whether ReadFields shows fields for a box of type pType (the four type bytes).
    static bool HasFields(const char* pType);

private:
    void Walk(const AtomNode* pNode, DWORD dwDepth, Mpeg4BoxDump* pDump, DWORD* pdwMaxDepth);
};

// The packed ISO 639-2 language code of an mdhd box as three letters ("und" when
// it is 0 or holds letters outside a to z).
std::string Mpeg4LanguageText(WORD wLanguage);
