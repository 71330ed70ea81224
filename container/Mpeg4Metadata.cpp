// The movie's metadata readers: one short function per box, each over the bounded
// cursor of the box's content, so that nothing is read outside its box and a count
// is checked against the bytes left before anything it sizes is kept.
#include "container/Mpeg4Metadata.h"
#include "container/Mpeg4SampleEntries.h"

#include "container/Mpeg4HeaderBoxes.h"
#include "container/Mpeg4SampleWalk.h"
#include "container/Mpeg4TextSample.h"
#include "container/Mpeg4Track.h"
#include "container/config/Mpeg4Config.h"
#include "platform/win32/DebugApi.h"

#include <cmath>
#include <cstdarg>
#include <cstdio>

namespace {

void Note(Mpeg4Metadata* pMeta, const char* pFormat, ...)
{
    char line[256];
    va_list args;
    va_start(args, pFormat);
    vsnprintf(line, sizeof(line), pFormat, args);
    va_end(args);
    pMeta->notes.push_back(line);
    std::string debug = std::string("metadata: ") + line + "\n";
    OutputDebugStringA(debug.c_str());
}

// The source failed a read: that is no fault of the box, and the open says so.
void ReadFailed(Mpeg4Metadata* pMeta, const char* pBox)
{
    if (pMeta->readError.empty())
        pMeta->readError = pBox;
}

// A later tag of the same name replaces the earlier one, as ffprobe shows them.
void AddTag(Mpeg4Metadata* pMeta, const std::string& name, const std::string& value)
{
    for (Mpeg4Tag& t : pMeta->tags)
        if (t.name == name) {
            t.value = value;
            return;
        }
    if (pMeta->tags.size() >= MPEG4_MAX_TAGS) {
        if (pMeta->tags.size() == MPEG4_MAX_TAGS)
            Note(pMeta, "more than %u tags: the rest are passed over", (unsigned)MPEG4_MAX_TAGS);
        return;
    }
    pMeta->tags.push_back({name, value});
}

// Text of a box, with a note when bytes had to be replaced.
std::string Text(Mpeg4Metadata* pMeta, const char* pBox, const BYTE* p, size_t cb)
{
    bool bReplaced = false;
    std::string s = Mpeg4TextToUtf8(p, cb, &bReplaced);
    if (bReplaced)
        Note(pMeta, "%s: text that is not UTF-8 was replaced", pBox);
    return s;
}

// The printable form of a box type (© shown as such, other bytes outside ASCII as '?').
std::string TypeText(DWORD dwType)
{
    std::string s;
    for (int i = 0; i < 4; i++) {
        BYTE b = (BYTE)(dwType >> (8 * i));
        if (b == 0xA9)
            s += "\xC2\xA9";
        else
            s += (b >= 0x20 && b < 0x7F) ? (char)b : '?';
    }
    return s;
}

}  // namespace

DWORD Mpeg4Gcd(DWORD a, DWORD b)
{
    while (b) {
        DWORD t = a % b;
        a = b;
        b = t;
    }
    return a;
}

namespace {

void AppendUtf8(std::string* pOut, DWORD c)
{
    if (c < 0x80) {
        *pOut += (char)c;
    } else if (c < 0x800) {
        *pOut += (char)(0xC0 | (c >> 6));
        *pOut += (char)(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        *pOut += (char)(0xE0 | (c >> 12));
        *pOut += (char)(0x80 | ((c >> 6) & 0x3F));
        *pOut += (char)(0x80 | (c & 0x3F));
    } else {
        *pOut += (char)(0xF0 | (c >> 18));
        *pOut += (char)(0x80 | ((c >> 12) & 0x3F));
        *pOut += (char)(0x80 | ((c >> 6) & 0x3F));
        *pOut += (char)(0x80 | (c & 0x3F));
    }
}

struct NameOfType
{
    DWORD dwType;
    const char* pName;
};

constexpr char C = '\xA9';

const NameOfType g_TagNames[] = {
    {Mpeg4FourCC(C, 'n', 'a', 'm'), "title"},       {Mpeg4FourCC(C, 'A', 'R', 'T'), "artist"},
    {Mpeg4FourCC("aART"), "album_artist"},          {Mpeg4FourCC(C, 'a', 'l', 'b'), "album"},
    {Mpeg4FourCC(C, 'd', 'a', 'y'), "date"},        {Mpeg4FourCC(C, 'g', 'e', 'n'), "genre"},
    {Mpeg4FourCC(C, 'c', 'm', 't'), "comment"},     {Mpeg4FourCC(C, 't', 'o', 'o'), "encoder"},
    {Mpeg4FourCC(C, 'w', 'r', 't'), "composer"},    {Mpeg4FourCC(C, 'c', 'p', 'y'), "copyright"},
    {Mpeg4FourCC(C, 'd', 'e', 's'), "description"}, {Mpeg4FourCC(C, 'l', 'y', 'r'), "lyrics"},
    {Mpeg4FourCC(C, 'g', 'r', 'p'), "grouping"},    {Mpeg4FourCC(C, 'e', 'n', 'c'), "encoder"},
    {Mpeg4FourCC(C, 's', 'w', 'r'), "encoder"},     {Mpeg4FourCC(C, 'i', 'n', 'f'), "comment"},
    {Mpeg4FourCC(C, 'm', 'a', 'k'), "make"},        {Mpeg4FourCC(C, 'm', 'o', 'd'), "model"},
    {Mpeg4FourCC(C, 'x', 'y', 'z'), "location"},    {Mpeg4FourCC(C, 'd', 'i', 'r'), "director"},
    {Mpeg4FourCC(C, 'p', 'r', 'd'), "producer"},    {Mpeg4FourCC(C, 'a', 'u', 't'), "artist"},
    {Mpeg4FourCC("desc"), "description"},           {Mpeg4FourCC("ldes"), "synopsis"},
    {Mpeg4FourCC("cprt"), "copyright"},             {Mpeg4FourCC("trkn"), "track"},
    {Mpeg4FourCC("disk"), "disc"},                  {Mpeg4FourCC("tvsh"), "show"},
    {Mpeg4FourCC("tven"), "episode_id"},            {Mpeg4FourCC("tvnn"), "network"},
    {Mpeg4FourCC("tvsn"), "season_number"},         {Mpeg4FourCC("tves"), "episode_sort"},
    {Mpeg4FourCC("purl"), "podcast_url"},           {Mpeg4FourCC("keyw"), "keywords"},
    {Mpeg4FourCC("catg"), "category"},              {Mpeg4FourCC("cpil"), "compilation"},
    {Mpeg4FourCC("pgap"), "gapless_playback"},      {Mpeg4FourCC("tmpo"), "tmpo"},
    {Mpeg4FourCC("stik"), "media_type"},            {Mpeg4FourCC("rtng"), "rating"},
    {Mpeg4FourCC("pcst"), "podcast"},               {Mpeg4FourCC("hdvd"), "hd_video"},
    {Mpeg4FourCC("sonm"), "sort_name"},             {Mpeg4FourCC("soal"), "sort_album"},
    {Mpeg4FourCC("soar"), "sort_artist"},           {Mpeg4FourCC("soaa"), "sort_album_artist"},
    {Mpeg4FourCC("soco"), "sort_composer"},         {Mpeg4FourCC("sosn"), "sort_show"},
    // The 3GPP asset boxes, under the names ffmpeg writes them from (ffprobe reads
    // none of them but cprt).
    {Mpeg4FourCC("titl"), "title"},                 {Mpeg4FourCC("auth"), "author"},
    {Mpeg4FourCC("perf"), "artist"},                {Mpeg4FourCC("gnre"), "genre"},
    {Mpeg4FourCC("dscp"), "description"},           {Mpeg4FourCC("yrrc"), "date"},
    {Mpeg4FourCC("albm"), "album"},
};

// The value of one ilst item's data box as text; false for one that is no text
// (a picture, an unknown type). Pictures of covr go to the cover.
bool ItemValue(Mpeg4Metadata* pMeta, DWORD dwItem, const std::string& boxName, CMpeg4BoxReader data,
               std::string* pValue)
{
    DWORD dwTypeField = 0, dwLocale = 0;
    if (!data.Read32(&dwTypeField, "type") || !data.Read32(&dwLocale, "locale")) {
        Note(pMeta, "%s: data box too short", boxName.c_str());
        return false;
    }
    const DWORD dwKind = dwTypeField & 0xFFFFFF;
    const BYTE* p = data.Position();
    const size_t cb = data.Left();
    if (dwItem == Mpeg4FourCC("covr")) {
        const char* pFormat = dwKind == 13 ? "jpeg" : dwKind == 14 ? "png" : nullptr;
        // Pictures typed 0 by some writers: their signature names them.
        if (!pFormat && cb >= 4 && p[0] == 0xFF && p[1] == 0xD8)
            pFormat = "jpeg";
        if (!pFormat && cb >= 8 && p[0] == 0x89 && p[1] == 'P' && p[2] == 'N' && p[3] == 'G')
            pFormat = "png";
        if (!pFormat)
            Note(pMeta, "covr: a picture of type %u is neither JPEG nor PNG", dwKind);
        else if (pMeta->coverFormat.empty()) {
            pMeta->coverFormat = pFormat;
            pMeta->cover.assign(p, p + cb);
        }
        return false;
    }
    if (dwItem == Mpeg4FourCC("trkn") || dwItem == Mpeg4FourCC("disk")) {
        if (cb < 6) {
            Note(pMeta, "%s: data box too short", boxName.c_str());
            return false;
        }
        const WORD wNumber = GetBE16(p + 2), wTotal = GetBE16(p + 4);
        *pValue = std::to_string(wNumber);
        if (wTotal)
            *pValue += "/" + std::to_string(wTotal);
        return true;
    }
    switch (dwKind) {
    case 1: // UTF-8
    case 4: // UTF-8, sorted
        *pValue = Text(pMeta, boxName.c_str(), p, cb);
        return true;
    case 2: // UTF-16 big-endian
    case 5: {
        std::vector<BYTE> bytes = {0xFE, 0xFF};
        bytes.insert(bytes.end(), p, p + cb);
        *pValue = Text(pMeta, boxName.c_str(), bytes.data(), bytes.size());
        return true;
    }
    case 0:  // implicit: the integers of the flag items
    case 21: // big-endian signed integer
    case 22: { // unsigned
        if (cb == 0 || cb > 8 || (dwKind == 0 && cb > 4)) {
            if (dwKind == 0) {
                *pValue = Text(pMeta, boxName.c_str(), p, cb);
                return true;
            }
            Note(pMeta, "%s: an integer of %zu bytes", boxName.c_str(), cb);
            return false;
        }
        ULONGLONG v = 0;
        for (size_t i = 0; i < cb; i++)
            v = (v << 8) | p[i];
        if (dwKind == 22 || dwKind == 0) {
            *pValue = std::to_string(v);
        } else {
            const unsigned bits = (unsigned)cb * 8;
            LONGLONG s = bits < 64 && (v >> (bits - 1)) ? (LONGLONG)(v - (1ULL << bits)) : (LONGLONG)v;
            *pValue = std::to_string(s);
        }
        return true;
    }
    default:
        return false;
    }
}

// One ilst item: its data box (the first of them), and for ---- its name. pKey names
// a keyed item (the key of the keys box).
void ReadIlstItem(Mpeg4Metadata* pMeta, DWORD dwItem, CMpeg4BoxReader item, const std::string* pKey)
{
    std::string boxName = pKey ? *pKey : TypeText(dwItem);
    std::string freeName;
    bool bValue = false;
    std::string value;
    while (item.Left() >= 8 && !bValue) {
        CMpeg4BoxReader child;
        DWORD dwChild = 0;
        char name[5];
        if (!item.ReadChild(&child, &dwChild, name)) {
            Note(pMeta, "ilst item %s: a box runs past the item", boxName.c_str());
            return;
        }
        if (dwChild == Mpeg4FourCC("name")) {
            if (child.Skip(4, "version and flags"))
                freeName = Text(pMeta, "name", child.Position(), child.Left());
        } else if (dwChild == Mpeg4FourCC("data")) {
            bValue = ItemValue(pMeta, dwItem, boxName, child, &value);
            if (!bValue && dwItem == Mpeg4FourCC("covr"))
                return;
        }
    }
    if (!bValue)
        return;
    std::string tagName;
    if (pKey)
        tagName = *pKey;
    else if (dwItem == Mpeg4FourCC("----"))
        tagName = freeName;
    else if (const char* p = Mpeg4TagName(dwItem))
        tagName = p;
    else
        tagName = boxName;
    if (!tagName.empty())
        AddTag(pMeta, tagName, value);
}

void ReadKeys(CMpeg4BoxReader body, Mpeg4Metadata* pMeta, std::vector<std::string>* pKeys)
{
    BYTE bVersion = 0;
    DWORD dwFlags = 0, dwCount = 0;
    if (!body.ReadFullHeader(&bVersion, &dwFlags) || !body.Read32(&dwCount, "entry count"))
        return;
    if (!body.HasEntries(dwCount, 8)) {
        Note(pMeta, "keys: count %u larger than the box", dwCount);
        dwCount = (DWORD)(body.Left() / 8);
    }
    for (DWORD i = 0; i < dwCount; i++) {
        DWORD dwSize = 0, dwNamespace = 0;
        if (!body.Read32(&dwSize, "key size") || !body.ReadFourCC(&dwNamespace, "key namespace") || dwSize < 8 ||
            dwSize - 8 > body.Left()) {
            Note(pMeta, "keys: key %u runs past the box", i + 1);
            return;
        }
        pKeys->push_back(Text(pMeta, "keys", body.Position(), dwSize - 8));
        body.Skip(dwSize - 8, "key");
    }
}

void ReadIlst(CMpeg4BoxReader body, Mpeg4Metadata* pMeta, const std::vector<std::string>& keys)
{
    while (body.Left() >= 8) {
        CMpeg4BoxReader item;
        DWORD dwItem = 0;
        char name[5];
        if (!body.ReadChild(&item, &dwItem, name)) {
            Note(pMeta, "ilst: an item runs past the box (%zu bytes left)", body.Left());
            return;
        }
        // Keyed items are typed by the 1-based index of their key.
        const BYTE* pType = (const BYTE*)name;
        const DWORD dwIndex = GetBE32(pType);
        if (!keys.empty() && dwIndex >= 1 && dwIndex <= keys.size())
            ReadIlstItem(pMeta, dwItem, item, &keys[dwIndex - 1]);
        else
            ReadIlstItem(pMeta, dwItem, item, nullptr);
    }
}

// A QuickTime ©-text of udta: 16-bit length, 16-bit language, the text (the first
// one of the box counts). Some writers put an iTunes data box there instead.
void ReadQuickTimeText(CMpeg4BoxReader body, DWORD dwType, Mpeg4Metadata* pMeta)
{
    if (body.Left() >= 8 && GetFourCC(body.Position() + 4) == Mpeg4FourCC("data")) {
        ReadIlstItem(pMeta, dwType, body, nullptr);
        return;
    }
    WORD wLength = 0, wLanguage = 0;
    const std::string type = TypeText(dwType);
    if (!body.Read16(&wLength, "text length") || !body.Read16(&wLanguage, "language"))
        return;
    if (wLength > body.Left()) {
        Note(pMeta, "%s: text of %u bytes runs past the box", type.c_str(), wLength);
        wLength = (WORD)body.Left();
    }
    const char* pName = Mpeg4TagName(dwType);
    AddTag(pMeta, pName ? pName : type, Text(pMeta, type.c_str(), body.Position(), wLength));
}

// A 3GPP asset box: full box, a padded language, a text that ends at a 0 (UTF-8 or
// UTF-16 behind a byte order mark); yrrc holds a 16-bit year.
void ReadAssetBox(CMpeg4BoxReader body, DWORD dwType, Mpeg4Metadata* pMeta)
{
    BYTE bVersion = 0;
    DWORD dwFlags = 0;
    const std::string type = TypeText(dwType);
    if (!body.ReadFullHeader(&bVersion, &dwFlags)) {
        Note(pMeta, "%s: too short", type.c_str());
        return;
    }
    if (dwType == Mpeg4FourCC("yrrc")) {
        WORD wYear = 0;
        if (body.Read16(&wYear, "year"))
            AddTag(pMeta, "date", std::to_string(wYear));
        return;
    }
    WORD wLanguage = 0;
    if (!body.Read16(&wLanguage, "language")) {
        Note(pMeta, "%s: too short", type.c_str());
        return;
    }
    const BYTE* p = body.Position();
    size_t cb = body.Left();
    const bool bWide = cb >= 2 && ((p[0] == 0xFE && p[1] == 0xFF) || (p[0] == 0xFF && p[1] == 0xFE));
    size_t n = 0;
    if (bWide) {
        for (n = 2; n + 1 < cb && (p[n] || p[n + 1]); n += 2) {
        }
    } else {
        while (n < cb && p[n])
            n++;
    }
    AddTag(pMeta, Mpeg4TagName(dwType), Text(pMeta, type.c_str(), p, n));
}

bool IsAssetBox(DWORD dwType)
{
    static const DWORD kTypes[] = {Mpeg4FourCC("titl"), Mpeg4FourCC("auth"), Mpeg4FourCC("perf"),
                                   Mpeg4FourCC("gnre"), Mpeg4FourCC("dscp"), Mpeg4FourCC("cprt"),
                                   Mpeg4FourCC("yrrc"), Mpeg4FourCC("albm")};
    for (DWORD t : kTypes)
        if (t == dwType)
            return true;
    return false;
}

// The content of a box of the tree (after its header) read into *pBytes.
bool ReadBoxContent(CMpeg4Track* pParser, const AtomNode* pNode, Mpeg4Metadata* pMeta, std::vector<BYTE>* pBytes)
{
    const ULONGLONG qwInFile = Mpeg4BoxBytesInFile(pNode, pParser->qwFileLength);
    const ULONGLONG qwCompact = Mpeg4CompactSize(pNode);
    const std::string type = TypeText(pNode->dwType);
    if (qwCompact < 8 || qwInFile < pNode->qwSize) {
        Note(pMeta, "%s: the box runs past the end of the file", type.c_str());
        return false;
    }
    if (qwCompact > MPEG4_MAX_METADATA_BOX) {
        Note(pMeta, "%s: a box of %llu bytes is passed over", type.c_str(), (unsigned long long)qwCompact);
        return false;
    }
    pBytes->assign((size_t)qwCompact, 0);
    if (FAILED(pParser->ReadAtom(pNode, pBytes->data(), (DWORD)qwCompact))) {
        ReadFailed(pMeta, type.c_str());
        return false;
    }
    pBytes->erase(pBytes->begin(), pBytes->begin() + 8);
    return true;
}

AtomNode* Child(AtomNode* pParent, const char (&type)[5])
{
    return pParent ? CMpeg4Atom::FindAtom(pParent->pFirstChild, Mpeg4FourCC(type)) : nullptr;
}

// The bytes [0, cb) of sample i of a record, through a cursor of its own.
bool ReadSample(CMpeg4Track* pParser, const TrackData* pTrack, DWORD i, DWORD cbMost, std::vector<BYTE>* pBytes,
                Mpeg4Metadata* pMeta)
{
    CMpeg4SampleWalk cursor(pTrack);
    ULONGLONG qwPosition = ~0ULL;
    DWORD dwSize = 0;
    if (FAILED(CMpeg4Track::SeekSample(pTrack, &cursor, i)))
        return false;
    // The step past the last sample fails; the sample itself was placed if the
    // position was given.
    CMpeg4Track::NextSample(pTrack, &cursor, &qwPosition, &dwSize);
    if (qwPosition == ~0ULL)
        return false;
    const DWORD cb = dwSize < cbMost ? dwSize : cbMost;
    if ((LONGLONG)qwPosition < 0 || (LONGLONG)qwPosition > pParser->qwFileLength ||
        cb > (ULONGLONG)(pParser->qwFileLength - (LONGLONG)qwPosition))
        return false;
    pBytes->assign(cb, 0);
    pParser->Seek((LONGLONG)qwPosition);
    if (cb && FAILED(pParser->Read(pBytes->data(), cb))) {
        ReadFailed(pMeta, "sample");
        return false;
    }
    return true;
}

// The chapter track a trak's tref/chap names, as a record index; false without one.
bool ChapterTrack(CMpeg4Track* pParser, AtomNode* pMoov, DWORD* pdwIndex, Mpeg4Metadata* pMeta)
{
    DWORD i = 0;
    for (AtomNode* pTrak = CMpeg4Atom::FindAtom(pMoov->pFirstChild, Mpeg4FourCC("trak")); pTrak;
         pTrak = CMpeg4Atom::FindAtom(pTrak->pNext, Mpeg4FourCC("trak")), i++) {
        AtomNode* pChap = Child(Child(pTrak, "tref"), "chap");
        if (!pChap || pChap->qwSize < 12 || pChap->qwSize > 4096)
            continue;
        BYTE buffer[4096];
        if (FAILED(pParser->ReadAtom(pChap, buffer, (DWORD)Mpeg4CompactSize(pChap)))) {
            ReadFailed(pMeta, "chap");
            return false;
        }
        CMpeg4BoxReader ids(buffer + 8, (size_t)Mpeg4CompactSize(pChap) - 8, "chap", nullptr);
        DWORD dwID = 0;
        while (ids.Read32(&dwID, "track ID"))
            for (DWORD t = 0; t < pParser->dwTrackCount; t++)
                if (pParser->pTracks[t].dwTrackID == dwID && dwID) {
                    *pdwIndex = t;
                    return true;
                }
    }
    return false;
}

void ReadChapterTrack(CMpeg4Track* pParser, DWORD dwIndex, Mpeg4Metadata* pMeta)
{
    const TrackData* t = &pParser->pTracks[dwIndex];
    std::vector<Mpeg4Chapter> chapters;
    DWORD dwCount = t->dwSampleCount;
    if (dwCount > MPEG4_MAX_CHAPTERS) {
        Note(pMeta, "chapter track %u: %u chapters, the first %u kept", dwIndex, dwCount, (unsigned)MPEG4_MAX_CHAPTERS);
        dwCount = MPEG4_MAX_CHAPTERS;
    }
    if (!Mpeg4HasSampleTimes(t) || !t->dwTimeScale)
        return;
    for (DWORD i = 0; i < dwCount && i < t->dwTimeCount; i++) {
        std::vector<BYTE> bytes;
        if (!ReadSample(pParser, t, i, 1026, &bytes, pMeta) || bytes.size() < 2) {
            Note(pMeta, "chapter track %u: sample %u could not be read", dwIndex, i);
            continue;
        }
        size_t cb = GetBE16(bytes.data());
        if (cb > bytes.size() - 2) {
            Note(pMeta, "chapter track %u: the title of sample %u runs past the sample", dwIndex, i);
            cb = bytes.size() - 2;
        }
        Mpeg4Chapter c;
        c.llStart = Mpeg4UnitsToTime(Mpeg4SampleTime(t, i), t->dwTimeScale);
        c.title = Text(pMeta, "chapter track", bytes.data() + 2, cb);
        chapters.push_back(c);
    }
    if (!chapters.empty()) {
        pMeta->chapters = chapters;
        pMeta->bChapterTrack = true;
    }
}

void ReadTimecode(CMpeg4Track* pParser, AtomNode* pTrak, DWORD dwIndex, Mpeg4Metadata* pMeta)
{
    AtomNode* pStsd = Child(Child(Child(Child(pTrak, "mdia"), "minf"), "stbl"), "stsd");
    std::vector<BYTE> bytes;
    if (!pStsd || !ReadBoxContent(pParser, pStsd, pMeta, &bytes))
        return;
    CMpeg4BoxReader stsd(bytes.data(), bytes.size(), "stsd", nullptr);
    BYTE bVersion = 0;
    DWORD dwFlags = 0, dwCount = 0, dwSize = 0, dwType = 0, dwTcFlags = 0, dwScale = 0, dwFrameDuration = 0;
    BYTE bFrames = 0;
    stsd.ReadFullHeader(&bVersion, &dwFlags);
    stsd.Read32(&dwCount, "entry count");
    stsd.Read32(&dwSize, "entry size");
    stsd.ReadFourCC(&dwType, "entry type");
    stsd.Skip(8 + 4, "reserved fields");
    stsd.Read32(&dwTcFlags, "flags");
    stsd.Read32(&dwScale, "time scale");
    stsd.Read32(&dwFrameDuration, "frame duration");
    stsd.Read8(&bFrames, "number of frames");
    if (stsd.Failed() || dwType != Mpeg4FourCC("tmcd")) {
        Note(pMeta, "tmcd track %u: no timecode entry", dwIndex);
        return;
    }
    if (!dwScale || !dwFrameDuration || !bFrames) {
        Note(pMeta, "tmcd track %u: a zero frame rate (time scale %u, frame duration %u, %u frames)", dwIndex,
             dwScale, dwFrameDuration, bFrames);
        return;
    }
    const TrackData* t = &pParser->pTracks[dwIndex];
    std::vector<BYTE> sample;
    if (!t->dwSampleCount || !ReadSample(pParser, t, 0, 4, &sample, pMeta) || sample.size() < 4) {
        Note(pMeta, "tmcd track %u: no readable sample", dwIndex);
        return;
    }
    Mpeg4Timecode tc;
    tc.dwTrack = dwIndex;
    tc.bDropFrame = (dwTcFlags & 1) != 0;
    tc.dwFrames = bFrames;
    const DWORD g = Mpeg4Gcd(dwScale, dwFrameDuration);
    tc.dwRateNum = dwScale / g;
    tc.dwRateDen = dwFrameDuration / g;
    ULONGLONG qwFrame = GetBE32(sample.data());
    // Past 24 hours the count starts again where the entry says it does.
    if (dwTcFlags & 2)
        qwFrame %= (ULONGLONG)bFrames * 86400;
    tc.text = Mpeg4TimecodeText(qwFrame, bFrames, tc.bDropFrame);
    pMeta->timecodes.push_back(tc);
}

// The first bytes of a box (its compact header included), at most cbMost and never
// past the box or the file; false after a note or a failed read.
bool ReadBoxHead(CMpeg4Track* pParser, const AtomNode* pNode, size_t cbMost, Mpeg4Metadata* pMeta,
                 std::vector<BYTE>* pBytes)
{
    const ULONGLONG qwInFile = Mpeg4BoxBytesInFile(pNode, pParser->qwFileLength);
    const ULONGLONG qwThere = qwInFile > Mpeg4HeaderExtra(pNode) ? qwInFile - Mpeg4HeaderExtra(pNode) : 0;
    ULONGLONG qw = Mpeg4CompactSize(pNode);
    if (qw > qwThere)
        qw = qwThere;
    if (qw > cbMost)
        qw = cbMost;
    if (qw < 8)
        return false;
    pBytes->assign((size_t)qw, 0);
    if (FAILED(pParser->ReadAtom(pNode, pBytes->data(), (DWORD)qw))) {
        ReadFailed(pMeta, TypeText(pNode->dwType).c_str());
        return false;
    }
    return true;
}

// The brands, the movie's times and the DRM systems of the pssh boxes.
void ReadMovieHeader(CMpeg4Track* pParser, Mpeg4Metadata* pMeta)
{
    Mpeg4MovieHeader& movie = pMeta->movie;
    std::vector<BYTE> bytes;
    // 8 + 8 bytes and the brands kept.
    if (AtomNode* pFtyp = CMpeg4Atom::FindAtom(pParser->pTopAtom, Mpeg4FourCC("ftyp"))) {
        if (ReadBoxHead(pParser, pFtyp, 16 + 4 * MPEG4_MAX_BRANDS, pMeta, &bytes)) {
            CMpeg4BoxReader r(bytes.data() + 8, bytes.size() - 8, "ftyp", nullptr);
            Mpeg4Ftyp ftyp;
            if (Mpeg4ReadFtyp(r, &ftyp)) {
                movie.bFtyp = true;
                movie.dwMajorBrand = ftyp.dwMajorBrand;
                movie.dwMinorVersion = ftyp.dwMinorVersion;
                movie.compatibleBrands.assign(ftyp.Brands, ftyp.Brands + ftyp.dwBrandCount);
            }
        }
    }
    AtomNode* pMvhd = nullptr;
    for (AtomNode* pTop = pParser->pTopAtom; pTop && !pMvhd; pTop = pTop->pNext)
        pMvhd = CMpeg4Atom::FindAtom(pTop->pFirstChild, Mpeg4FourCC("mvhd"));
    // A version 1 mvhd's times, time scale and duration: 8 + 4 + 28 bytes.
    if (pMvhd && ReadBoxHead(pParser, pMvhd, 40, pMeta, &bytes)) {
        CMpeg4BoxReader r(bytes.data() + 8, bytes.size() - 8, "mvhd", nullptr);
        Mpeg4MediaHeader mvhd;
        if (Mpeg4ReadMvhd(r, &mvhd, MPEG4_READ_MAIN)) {
            movie.bMvhd = true;
            movie.qwCreationTime = mvhd.qwCreationTime;
            movie.qwModificationTime = mvhd.qwModificationTime;
        }
    }
    // Every pssh of the tree, depth first as the file holds them; the tree is bounded
    // in depth and count, so the walk is too.
    const DWORD dwPssh = Mpeg4FourCC("pssh");
    for (AtomNode* p = pParser->pTopAtom; p;) {
        if (p->dwType == dwPssh && ReadBoxHead(pParser, p, 8 + 4 + 16, pMeta, &bytes)) {
            CMpeg4BoxReader r(bytes.data() + 8, bytes.size() - 8, "pssh", nullptr);
            BYTE bVersion = 0;
            DWORD dwFlags = 0;
            std::array<BYTE, 16> id;
            if (r.ReadFullHeader(&bVersion, &dwFlags) && r.ReadBytes(id.data(), 16, "system ID"))
                movie.psshSystems.push_back(id);
        }
        if (p->pFirstChild) {
            p = p->pFirstChild;
            continue;
        }
        while (p && !p->pNext)
            p = p->pParent;
        if (p)
            p = p->pNext;
    }
}

// The tkhd matrix and, for video, the picture boxes of the first sample entry.
void ReadPicture(CMpeg4Track* pParser, AtomNode* pTrak, DWORD dwIndex, Mpeg4Metadata* pMeta)
{
    Mpeg4TrackPicture pic;
    pic.dwTrack = dwIndex;
    if (AtomNode* pTkhd = Child(pTrak, "tkhd")) {
        std::vector<BYTE> bytes;
        if (ReadBoxContent(pParser, pTkhd, pMeta, &bytes)) {
            CMpeg4BoxReader r(bytes.data(), bytes.size(), "tkhd", nullptr);
            Mpeg4Tkhd tkhd;
            const DWORD* m = tkhd.Matrix;
            if (Mpeg4ReadTkhd(r, &tkhd) && !Mpeg4IsIdentityMatrix(m) && (m[0] | m[1] | m[3] | m[4])) {
                pic.bMatrix = true;
                Mpeg4MatrixRotation((LONG)m[0], (LONG)m[1], (LONG)m[3], (LONG)m[4], &pic.dRotation, &pic.bMirrored);
            }
        }
    }
    AtomNode* pStsd = Child(Child(Child(Child(pTrak, "mdia"), "minf"), "stbl"), "stsd");
    std::vector<BYTE> bytes;
    if (pStsd && ReadBoxContent(pParser, pStsd, pMeta, &bytes)) {
        CMpeg4BoxReader r(bytes.data(), bytes.size(), "stsd", nullptr);
        DWORD dwHeader = 0, dwCount = 0;
        CMpeg4BoxReader entry;
        DWORD dwType = 0;
        char name[5];
        Mpeg4VisualEntry fields = {};
        // A visual entry's children follow its 78 bytes of fields.
        const bool bEntry = r.Read32(&dwHeader, "version and flags") && r.Read32(&dwCount, "entry count") && dwCount &&
                            r.ReadChild(&entry, &dwType, name);
        const bool bFields = bEntry && Mpeg4ReadVisualEntry(entry, &fields) && entry.Skip(4, "depth and pre-defined");
        if (fields.bReached >= MPEG4_READ_MAIN) {
            pic.wWidth = fields.wWidth;
            pic.wHeight = fields.wHeight;
        }
        if (bFields)
            Mpeg4ReadPictureBoxes(entry, &pic, pMeta);
    }
    // Without fiel, H.264 says in its sequence parameter sets whether fields may be
    // coded (read on a copy: the configuration step writes into the record it reads).
    const TrackData* t = &pParser->pTracks[dwIndex];
    if (pic.fieldOrder.empty() && t->dwCodecId == MPEG4_CODEC_H264 && t->lpAvcC) {
        TrackData copy = *t;
        DWORD dwRate = 0, dwFieldCoded = 0;
        Mpeg4Status status;
        if (SUCCEEDED(ParseAvcC(&copy, &dwRate, &dwFieldCoded, &status)))
            pic.fieldOrder = dwFieldCoded ? "interlaced" : "progressive";
    }
    pMeta->pictures.push_back(pic);
}

struct ValueName
{
    WORD w;
    const char* p;
};

const char* NameOf(const ValueName* pTable, size_t n, WORD w)
{
    for (size_t i = 0; i < n; i++)
        if (pTable[i].w == w)
            return pTable[i].p;
    return nullptr;
}

const ValueName g_Primaries[] = {{1, "bt709"},     {2, "unknown"},   {4, "bt470m"},   {5, "bt470bg"},
                                 {6, "smpte170m"}, {7, "smpte240m"}, {8, "film"},     {9, "bt2020"},
                                 {10, "smpte428"}, {11, "smpte431"}, {12, "smpte432"}, {22, "ebu3213"}};
const ValueName g_Transfer[] = {{1, "bt709"},         {2, "unknown"},      {4, "bt470m"},        {5, "bt470bg"},
                                {6, "smpte170m"},     {7, "smpte240m"},    {8, "linear"},        {9, "log100"},
                                {10, "log316"},       {11, "iec61966-2-4"}, {12, "bt1361e"},      {13, "iec61966-2-1"},
                                {14, "bt2020-10"},    {15, "bt2020-12"},   {16, "smpte2084"},    {17, "smpte428"},
                                {18, "arib-std-b67"}};
const ValueName g_Matrix[] = {{0, "gbr"},       {1, "bt709"},      {2, "unknown"},   {4, "fcc"},
                              {5, "bt470bg"},   {6, "smpte170m"},  {7, "smpte240m"}, {8, "ycgco"},
                              {9, "bt2020nc"},  {10, "bt2020c"},   {11, "smpte2085"}, {12, "chroma-derived-nc"},
                              {13, "chroma-derived-c"}, {14, "ictcp"}};

} // namespace

const char* Mpeg4ColourPrimariesName(WORD w)
{
    return NameOf(g_Primaries, sizeof(g_Primaries) / sizeof(g_Primaries[0]), w);
}
const char* Mpeg4ColourTransferName(WORD w)
{
    return NameOf(g_Transfer, sizeof(g_Transfer) / sizeof(g_Transfer[0]), w);
}
const char* Mpeg4ColourMatrixName(WORD w)
{
    return NameOf(g_Matrix, sizeof(g_Matrix) / sizeof(g_Matrix[0]), w);
}

void Mpeg4MatrixRotation(LONG a, LONG b, LONG c, LONG d, double* pdRotation, bool* pbMirrored)
{
    const double s0 = std::hypot((double)a, (double)c), s1 = std::hypot((double)b, (double)d);
    double r = (s0 && s1) ? -std::atan2((double)b / s1, (double)a / s0) * 180.0 / M_PI : 0;
    if (r == 0)
        r = 0; // no -0
    *pdRotation = r;
    *pbMirrored = (double)a * d - (double)b * c < 0;
}

void Mpeg4ReadPictureBoxes(CMpeg4BoxReader children, Mpeg4TrackPicture* pic, Mpeg4Metadata* pMeta)
{
    while (children.Left() >= 8) {
        CMpeg4BoxReader box;
        DWORD dwType = 0;
        char name[5];
        if (!children.ReadChild(&box, &dwType, name))
            return;
        if (dwType == Mpeg4FourCC("pasp")) {
            DWORD h = 0, v = 0;
            if (box.Read32(&h, "horizontal spacing") && box.Read32(&v, "vertical spacing") && h && v) {
                const DWORD g = Mpeg4Gcd(h, v);
                pic->dwSarNum = h / g;
                pic->dwSarDen = v / g;
            } else {
                Note(pMeta, "pasp: no aspect ratio (%u:%u)", h, v);
            }
        } else if (dwType == Mpeg4FourCC("colr") && pic->colourType.empty()) {
            DWORD dwKind = 0;
            if (!box.ReadFourCC(&dwKind, "colour type"))
                continue;
            if (dwKind == Mpeg4FourCC("nclx") || dwKind == Mpeg4FourCC("nclc")) {
                WORD p = 0, t = 0, m = 0;
                BYTE bRange = 0;
                if (!box.Read16(&p, "primaries") || !box.Read16(&t, "transfer") || !box.Read16(&m, "matrix"))
                    continue;
                if (dwKind == Mpeg4FourCC("nclx"))
                    box.Read8(&bRange, "full range");
                pic->colourType = dwKind == Mpeg4FourCC("nclx") ? "nclx" : "nclc";
                pic->wPrimaries = p;
                pic->wTransfer = t;
                pic->wMatrix = m;
                pic->bFullRange = (bRange & 0x80) != 0;
            } else if (dwKind == Mpeg4FourCC("prof") || dwKind == Mpeg4FourCC("rICC")) {
                pic->colourType = dwKind == Mpeg4FourCC("prof") ? "prof" : "rICC";
                pic->dwIccSize = (DWORD)box.Left();
            }
        } else if (dwType == Mpeg4FourCC("mdcv")) {
            bool ok = box.Read16(&pic->wDisplayPrimaries[0], "primaries");
            for (int i = 1; i < 6 && ok; i++)
                ok = box.Read16(&pic->wDisplayPrimaries[i], "primaries");
            ok = ok && box.Read16(&pic->wWhitePoint[0], "white point") && box.Read16(&pic->wWhitePoint[1], "white point") &&
                 box.Read32(&pic->dwMaxLuminance, "luminance") && box.Read32(&pic->dwMinLuminance, "luminance");
            pic->bMdcv = ok;
        } else if (dwType == Mpeg4FourCC("fiel")) {
            BYTE bFields = 0, bDetail = 0;
            if (box.Read8(&bFields, "field count") && box.Read8(&bDetail, "field detail")) {
                if (bFields == 1)
                    pic->fieldOrder = "progressive";
                else if (bFields == 2)
                    pic->fieldOrder = bDetail == 1 ? "tt" : bDetail == 6 ? "bb" : bDetail == 9 ? "tb" : bDetail == 14 ? "bt" : "interlaced";
            }
        } else if (dwType == Mpeg4FourCC("clli")) {
            pic->bClli = box.Read16(&pic->wMaxCll, "max content light level") &&
                         box.Read16(&pic->wMaxFall, "max frame average light level");
        }
    }
}

const char* Mpeg4Metadata::Find(const char* pName) const
{
    for (const Mpeg4Tag& t : tags)
        if (t.name == pName)
            return t.value.c_str();
    return nullptr;
}

const char* Mpeg4TagName(DWORD dwType)
{
    for (const NameOfType& n : g_TagNames)
        if (n.dwType == dwType)
            return n.pName;
    return nullptr;
}

std::string Mpeg4TextToUtf8(const BYTE* p, size_t cb, bool* pbReplaced)
{
    std::string out;
    bool bReplaced = false;
    if (cb >= 2 && ((p[0] == 0xFE && p[1] == 0xFF) || (p[0] == 0xFF && p[1] == 0xFE))) {
        const bool bBig = p[0] == 0xFE;
        for (size_t i = 2; i + 1 < cb; i += 2) {
            DWORD u = bBig ? GetBE16(p + i) : (DWORD)(p[i] | (p[i + 1] << 8));
            if (u >= 0xD800 && u < 0xDC00 && i + 3 < cb) {
                DWORD v = bBig ? GetBE16(p + i + 2) : (DWORD)(p[i + 2] | (p[i + 3] << 8));
                if (v >= 0xDC00 && v < 0xE000) {
                    AppendUtf8(&out, 0x10000 + ((u - 0xD800) << 10) + (v - 0xDC00));
                    i += 2;
                    continue;
                }
            }
            if (u >= 0xD800 && u < 0xE000) {
                u = 0xFFFD;
                bReplaced = true;
            }
            if (u == 0)
                break;
            AppendUtf8(&out, u);
        }
        if (cb % 2)
            bReplaced = true;
    } else {
        size_t i = 0;
        while (i < cb) {
            const BYTE b = p[i];
            if (b == 0)
                break;
            if (b < 0x80) {
                out += (char)b;
                i++;
                continue;
            }
            size_t n = b >= 0xF0 && b < 0xF5 ? 3 : b >= 0xE0 ? 2 : b >= 0xC2 && b < 0xE0 ? 1 : 0;
            if (b >= 0xF5)
                n = 0;
            DWORD c = n == 1 ? (b & 0x1F) : n == 2 ? (b & 0x0F) : (b & 0x07);
            bool bGood = n != 0;
            for (size_t k = 1; bGood && k <= n; k++) {
                if (i + k >= cb || (p[i + k] & 0xC0) != 0x80)
                    bGood = false;
                else
                    c = (c << 6) | (p[i + k] & 0x3F);
            }
            // Overlong forms, surrogates and values past U+10FFFF are not UTF-8.
            if (bGood && ((n == 2 && c < 0x800) || (n == 3 && (c < 0x10000 || c > 0x10FFFF)) ||
                          (c >= 0xD800 && c < 0xE000)))
                bGood = false;
            if (!bGood) {
                AppendUtf8(&out, 0xFFFD);
                bReplaced = true;
                i++;
                continue;
            }
            out.append((const char*)p + i, n + 1);
            i += n + 1;
        }
    }
    if (pbReplaced)
        *pbReplaced = bReplaced;
    return out;
}

std::string Mpeg4TimecodeText(ULONGLONG qwFrame, DWORD dwFps, bool bDropFrame)
{
    if (!dwFps)
        return "";
    if (bDropFrame && dwFps % 30 == 0) {
        // Frame numbers 0 and 1 (2 and 3 at 60) of every minute but each tenth are
        // left out of the count.
        const ULONGLONG qwDrop = dwFps / 30 * 2;
        const ULONGLONG qwPerTen = (ULONGLONG)dwFps * 600 - qwDrop * 9;
        const ULONGLONG qwPerMinute = (ULONGLONG)dwFps * 60 - qwDrop;
        const ULONGLONG d = qwFrame / qwPerTen, m = qwFrame % qwPerTen;
        qwFrame += 9 * qwDrop * d + (m > qwDrop ? qwDrop * ((m - qwDrop) / qwPerMinute) : 0);
    }
    const ULONGLONG ff = qwFrame % dwFps;
    const ULONGLONG s = qwFrame / dwFps;
    char text[48];
    snprintf(text, sizeof(text), "%02llu:%02llu:%02llu%c%02llu", (unsigned long long)(s / 3600),
             (unsigned long long)(s / 60 % 60), (unsigned long long)(s % 60), bDropFrame ? ';' : ':',
             (unsigned long long)ff);
    return text;
}

void Mpeg4ReadChpl(CMpeg4BoxReader body, Mpeg4Metadata* pMeta)
{
    BYTE bVersion = 0, bCount = 0;
    DWORD dwFlags = 0;
    if (!body.ReadFullHeader(&bVersion, &dwFlags) || (bVersion && !body.Skip(4, "reserved field")) ||
        !body.Read8(&bCount, "chapter count")) {
        Note(pMeta, "chpl: too short for its header");
        return;
    }
    std::vector<Mpeg4Chapter> chapters;
    for (DWORD i = 0; i < bCount; i++) {
        ULONGLONG qwStart = 0;
        BYTE bLength = 0;
        if (!body.Read64(&qwStart, "start") || !body.Read8(&bLength, "title length") || bLength > body.Left()) {
            Note(pMeta, "chpl: count %u larger than the box, %u chapters read", bCount, i);
            break;
        }
        Mpeg4Chapter c;
        c.llStart = qwStart > 0x7FFFFFFFFFFFFFFFULL ? 0x7FFFFFFFFFFFFFFFLL : (LONGLONG)qwStart;
        c.title = Text(pMeta, "chpl", body.Position(), bLength);
        body.Skip(bLength, "title");
        chapters.push_back(c);
    }
    if (!pMeta->bChapterTrack && !chapters.empty())
        pMeta->chapters = chapters;
}

void Mpeg4ReadMeta(CMpeg4BoxReader body, Mpeg4Metadata* pMeta)
{
    // The ISO form is a full box; QuickTime's starts with its first child (hdlr).
    if (!(body.Left() >= 8 && GetFourCC(body.Position() + 4) == Mpeg4FourCC("hdlr")))
        if (!body.Skip(4, "version and flags"))
            return;
    std::vector<std::string> keys;
    // The keys first, wherever they stand: the items are named by them.
    for (CMpeg4BoxReader walk = body; walk.Left() >= 8;) {
        CMpeg4BoxReader child;
        DWORD dwType = 0;
        char name[5];
        if (!walk.ReadChild(&child, &dwType, name))
            break;
        if (dwType == Mpeg4FourCC("keys"))
            ReadKeys(child, pMeta, &keys);
    }
    while (body.Left() >= 8) {
        CMpeg4BoxReader child;
        DWORD dwType = 0;
        char name[5];
        if (!body.ReadChild(&child, &dwType, name)) {
            Note(pMeta, "meta: a box runs past the box");
            return;
        }
        if (dwType == Mpeg4FourCC("ilst"))
            ReadIlst(child, pMeta, keys);
    }
}

void Mpeg4ReadUdta(CMpeg4BoxReader body, Mpeg4Metadata* pMeta)
{
    while (body.Left() >= 8) {
        CMpeg4BoxReader child;
        DWORD dwType = 0;
        char name[5];
        if (!body.ReadChild(&child, &dwType, name)) {
            // QuickTime lets udta end in a 32-bit 0.
            if (body.Left() > 4)
                Note(pMeta, "udta: a box runs past the box");
            return;
        }
        if (dwType == Mpeg4FourCC("chpl"))
            Mpeg4ReadChpl(child, pMeta);
        else if (dwType == Mpeg4FourCC("meta"))
            Mpeg4ReadMeta(child, pMeta);
        else if ((dwType & 0xFF) == 0xA9)
            ReadQuickTimeText(child, dwType, pMeta);
        else if (IsAssetBox(dwType))
            ReadAssetBox(child, dwType, pMeta);
    }
}

namespace {

// A track's name: its udta name box (the text as it stands), else the name its hdlr
// ends with, as the hdlr reader finds it (a C string, or QuickTime's counted one).
std::string TrackName(CMpeg4Track* pParser, AtomNode* pTrak, Mpeg4Metadata* pMeta)
{
    std::vector<BYTE> bytes;
    AtomNode* pName = Child(Child(pTrak, "udta"), "name");
    if (pName && ReadBoxContent(pParser, pName, pMeta, &bytes) && !bytes.empty())
        return Text(pMeta, "name", bytes.data(), bytes.size());
    AtomNode* pHdlr = Child(Child(pTrak, "mdia"), "hdlr");
    if (!pHdlr || !ReadBoxContent(pParser, pHdlr, pMeta, &bytes))
        return std::string();
    CMpeg4BoxReader r(bytes.data(), bytes.size(), "hdlr", nullptr);
    Mpeg4Hdlr hdlr;
    if (!Mpeg4ReadHdlr(r, &hdlr) || hdlr.cbName == 0)
        return std::string();
    return Text(pMeta, "hdlr", hdlr.pName, hdlr.cbName);
}

} // namespace

HRESULT Mpeg4ReadMetadata(CMpeg4Track* pParser, Mpeg4Metadata* pMeta)
{
    pMeta->Clear();
    ReadMovieHeader(pParser, pMeta);
    AtomNode* pMoov = CMpeg4Atom::FindAtom(pParser->pTopAtom, Mpeg4FourCC("moov"));
    if (!pMoov)
        return pMeta->readError.empty() ? S_OK : E_FAIL;
    DWORD dwChapterTrack = 0;
    if (ChapterTrack(pParser, pMoov, &dwChapterTrack, pMeta)) {
        pMeta->dwChapterTrack = dwChapterTrack;
        ReadChapterTrack(pParser, dwChapterTrack, pMeta);
    }
    for (AtomNode* p = pMoov->pFirstChild; p; p = p->pNext) {
        if (p->dwType != Mpeg4FourCC("udta") && p->dwType != Mpeg4FourCC("meta"))
            continue;
        std::vector<BYTE> bytes;
        if (!ReadBoxContent(pParser, p, pMeta, &bytes))
            continue;
        CMpeg4BoxReader body(bytes.data(), bytes.size(), p->dwType == Mpeg4FourCC("udta") ? "udta" : "meta", nullptr);
        if (p->dwType == Mpeg4FourCC("udta"))
            Mpeg4ReadUdta(body, pMeta);
        else
            Mpeg4ReadMeta(body, pMeta);
    }
    DWORD i = 0;
    for (AtomNode* pTrak = CMpeg4Atom::FindAtom(pMoov->pFirstChild, Mpeg4FourCC("trak"));
         pTrak && i < pParser->dwTrackCount; pTrak = CMpeg4Atom::FindAtom(pTrak->pNext, Mpeg4FourCC("trak")), i++)
    {
        if (pParser->pTracks[i].dwHandlerType == Mpeg4FourCC("tmcd"))
            ReadTimecode(pParser, pTrak, i, pMeta);
        if (Mpeg4TrackStreamKind(&pParser->pTracks[i]) == MPEG4_STREAM_VIDEO)
            ReadPicture(pParser, pTrak, i, pMeta);
        if (Mpeg4IsSubtitleHandler(pParser->pTracks[i].dwHandlerType)) {
            pMeta->trackNames.resize(pParser->dwTrackCount);
            pMeta->trackNames[i] = TrackName(pParser, pTrak, pMeta);
        }
    }
    return pMeta->readError.empty() ? S_OK : E_FAIL;
}
