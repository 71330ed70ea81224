// The cue of one subtitle sample as UTF-8, for every subtitle form the splitter
// delivers, and which tracks are subtitle tracks.
#include "container/Mpeg4TextSample.h"

#include "platform/win32/DebugApi.h"

#include <cctype>
#include <cstdio>

namespace {

// Face style bits of tx3g and QuickTime style records.
const BYTE kBold = 1;
const BYTE kItalic = 2;
const BYTE kUnderline = 4;

// Bytes of one style record: tx3g's StyleRecord, QuickTime's text style element.
const size_t kTx3gStyleRecord = 12;
const size_t kQtStyleRecord = 20;

void Note(DWORD dwTrack, DWORD dwSample, const char* pWhat)
{
    char line[200];
    snprintf(line, sizeof(line), "track %u: text sample %u: %s\n", (unsigned)dwTrack, (unsigned)dwSample + 1, pWhat);
    OutputDebugStringA(line);
}

// The byte offsets at which the code points of valid UTF-8 text start, with the end.
std::vector<size_t> CodePointStarts(const std::string& s)
{
    std::vector<size_t> starts;
    for (size_t i = 0; i < s.size(); i++)
        if (((BYTE)s[i] & 0xC0) != 0x80)
            starts.push_back(i);
    starts.push_back(s.size());
    return starts;
}

// The text with each code point's face (one per code point) as <b>, <i> and <u> runs.
std::string ApplyFaces(const std::string& text, const std::vector<size_t>& starts, const std::vector<BYTE>& faces)
{
    static const struct { BYTE bFlag; const char* pOpen; const char* pClose; } kTags[] = {
        {kBold, "<b>", "</b>"}, {kItalic, "<i>", "</i>"}, {kUnderline, "<u>", "</u>"}};
    std::string out;
    BYTE bOpen = 0;
    auto close = [&]() {
        for (int k = 2; k >= 0; k--)
            if (bOpen & kTags[k].bFlag)
                out += kTags[k].pClose;
        bOpen = 0;
    };
    for (size_t i = 0; i + 1 < starts.size(); i++) {
        const BYTE bFace = faces[i];
        if (bFace != bOpen) {
            close();
            for (const auto& t : kTags)
                if (bFace & t.bFlag)
                    out += t.pOpen;
            bOpen = bFace;
        }
        out.append(text, starts[i], starts[i + 1] - starts[i]);
    }
    close();
    return out;
}

// The 16-bit length and the text of tx3g and QuickTime text samples, then their boxes:
// each style box's records mark their characters bold, italic or underlined.
void DecodeLengthPrefixed(bool bQuickTime, const BYTE* p, size_t cb, DWORD dwTrack, DWORD dwSample,
                          Mpeg4TextCue* pCue)
{
    if (cb < 2) {
        if (cb)
            Note(dwTrack, dwSample, "shorter than its 2-byte text length");
        return;
    }
    size_t cbText = GetBE16(p);
    if (cbText > cb - 2) {
        char what[120];
        snprintf(what, sizeof(what), "text length %u runs past the %u-byte sample: cut at its end", (unsigned)cbText,
                 (unsigned)cb);
        Note(dwTrack, dwSample, what);
        cbText = cb - 2;
        pCue->bClipped = true;
    }
    const std::string text = Mpeg4TextToUtf8(p + 2, cbText, &pCue->bReplaced);
    const std::vector<size_t> starts = CodePointStarts(text);
    const size_t dwChars = starts.size() - 1;
    std::vector<BYTE> faces(dwChars, 0);
    std::vector<long long> marks[3];
    for (auto& m : marks)
        m.assign(dwChars + 1, 0);
    bool bStyled = false;

    size_t pos = 2 + cbText;
    while (cb - pos >= 8) {
        size_t cbBox = GetBE32(p + pos);
        const DWORD dwType = Mpeg4FourCC((char)p[pos + 4], (char)p[pos + 5], (char)p[pos + 6], (char)p[pos + 7]);
        if (cbBox == 0)
            cbBox = cb - pos;
        if (cbBox < 8 || cbBox > cb - pos) {
            Note(dwTrack, dwSample, "a box after the text runs past the sample: the rest is passed over");
            pCue->bClipped = true;
            break;
        }
        if (dwType == Mpeg4FourCC("styl") && cbBox >= 10) {
            const BYTE* r = p + pos + 10;
            size_t dwCount = GetBE16(p + pos + 8);
            // The records of the entry's own layout, unless the box holds exactly as
            // many of the other's (writers put tx3g samples under QuickTime text
            // entries too).
            bool bQtRecords = bQuickTime;
            if (dwCount && cbBox - 10 == dwCount * (bQuickTime ? kTx3gStyleRecord : kQtStyleRecord) &&
                cbBox - 10 != dwCount * (bQuickTime ? kQtStyleRecord : kTx3gStyleRecord))
                bQtRecords = !bQuickTime;
            const size_t cbRecord = bQtRecords ? kQtStyleRecord : kTx3gStyleRecord;
            if (dwCount > (cbBox - 10) / cbRecord) {
                Note(dwTrack, dwSample, "more style records than the styl box holds: those it holds are kept");
                pCue->bClipped = true;
                dwCount = (cbBox - 10) / cbRecord;
            }
            for (size_t k = 0; k < dwCount; k++, r += cbRecord) {
                // QuickTime records give their start only: a run lasts to the next one.
                const size_t dwStart = bQtRecords ? GetBE32(r) : GetBE16(r);
                const size_t dwEnd = bQtRecords ? (k + 1 < dwCount ? GetBE32(r + cbRecord) : dwChars) : GetBE16(r + 2);
                const BYTE bFace = (BYTE)((bQtRecords ? r[10] : r[6]) & (kBold | kItalic | kUnderline));
                // Each face counts the runs that cover a character: a record costs two
                // marks however long its run, so many long runs cost no more.
                const size_t dwFrom = dwStart < dwChars ? dwStart : dwChars;
                const size_t dwTo = dwEnd < dwChars ? dwEnd : dwChars;
                if (!bFace || dwFrom >= dwTo)
                    continue;
                for (int f = 0; f < 3; f++) {
                    if (bFace & (1 << f)) {
                        marks[f][dwFrom]++;
                        marks[f][dwTo]--;
                    }
                }
                bStyled = true;
            }
        }
        pos += cbBox;
    }
    if (bStyled) {
        long long runs[3] = {0, 0, 0};
        for (size_t c = 0; c < dwChars; c++)
            for (int f = 0; f < 3; f++)
                if ((runs[f] += marks[f][c]) > 0)
                    faces[c] |= (BYTE)(1 << f);
    }
    pCue->text = bStyled ? ApplyFaces(text, starts, faces) : text;
}

// The box at pos of the boxes in p[0..cb): its type and size (a size of 0 runs to
// the end). False when no whole box is left there; *pbCut then tells whether one
// runs past them.
bool NextBox(const BYTE* p, size_t cb, size_t pos, DWORD* pdwType, size_t* pcbBox, bool* pbCut)
{
    *pbCut = false;
    if (cb - pos < 8)
        return false;
    size_t cbBox = GetBE32(p + pos);
    if (cbBox == 0)
        cbBox = cb - pos;
    if (cbBox < 8 || cbBox > cb - pos) {
        *pbCut = true;
        return false;
    }
    *pdwType = Mpeg4FourCC((char)p[pos + 4], (char)p[pos + 5], (char)p[pos + 6], (char)p[pos + 7]);
    *pcbBox = cbBox;
    return true;
}

// The boxes of a WebVTT sample: each vttc is one cue (its iden, sttg and payl), vtte
// stands for no cue, vtta for a comment.
void DecodeVtt(const BYTE* p, size_t cb, DWORD dwTrack, DWORD dwSample, Mpeg4TextCue* pCue)
{
    DWORD dwType = 0;
    size_t cbBox = 0;
    bool bCut = false;
    for (size_t pos = 0; NextBox(p, cb, pos, &dwType, &cbBox, &bCut); pos += cbBox) {
        if (dwType != Mpeg4FourCC("vttc"))
            continue;
        Mpeg4VttCue cue;
        const BYTE* q = p + pos + 8;
        const size_t cbCue = cbBox - 8;
        DWORD dwChild = 0;
        size_t cbChild = 0;
        bool bChildCut = false;
        for (size_t at = 0; NextBox(q, cbCue, at, &dwChild, &cbChild, &bChildCut); at += cbChild) {
            bool bReplaced = false;
            std::string text = Mpeg4TextToUtf8(q + at + 8, cbChild - 8, &bReplaced);
            pCue->bReplaced = pCue->bReplaced || bReplaced;
            if (dwChild == Mpeg4FourCC("iden"))
                cue.id = text;
            else if (dwChild == Mpeg4FourCC("sttg"))
                cue.settings = text;
            else if (dwChild == Mpeg4FourCC("payl"))
                cue.payload = text;
        }
        if (bChildCut) {
            Note(dwTrack, dwSample, "a box of a cue runs past its cue: the rest of the cue is passed over");
            pCue->bClipped = true;
        }
        pCue->vtt.push_back(cue);
    }
    if (bCut) {
        Note(dwTrack, dwSample, "a cue box runs past the sample: the rest is passed over");
        pCue->bClipped = true;
    }
    for (const Mpeg4VttCue& c : pCue->vtt) {
        if (!pCue->text.empty())
            pCue->text += "\n";
        pCue->text += c.payload;
    }
}

// The document is delivered as UTF-8 whatever it was stored in (UTF-16 behind its
// byte order mark): an XML declaration naming another encoding would have a reader
// take the UTF-8 bytes for that one, or refuse them.
void DeclareUtf8(std::string* pDoc)
{
    std::string& d = *pDoc;
    const size_t start = d.compare(0, 3, "\xEF\xBB\xBF") == 0 ? 3 : 0;
    if (d.compare(start, 5, "<?xml") != 0)
        return;
    const size_t end = d.find("?>", start);
    size_t at = d.find("encoding", start);
    if (end == std::string::npos || at == std::string::npos || at > end)
        return;
    at += 8;
    while (at < end && (d[at] == ' ' || d[at] == '\t' || d[at] == '\r' || d[at] == '\n'))
        at++;
    if (at >= end || d[at] != '=')
        return;
    at++;
    while (at < end && (d[at] == ' ' || d[at] == '\t' || d[at] == '\r' || d[at] == '\n'))
        at++;
    if (at >= end || (d[at] != '"' && d[at] != '\''))
        return;
    const size_t close = d.find(d[at], at + 1);
    if (close == std::string::npos || close > end)
        return;
    std::string value = d.substr(at + 1, close - at - 1);
    for (char& c : value)
        c = (char)tolower((unsigned char)c);
    if (value != "utf-8")
        d.replace(at + 1, close - at - 1, "UTF-8");
}

} // namespace

DWORD Mpeg4SubtitleForm(DWORD dwSampleEntry)
{
    if (dwSampleEntry == Mpeg4FourCC("tx3g"))
        return MPEG4_SUBTITLE_TX3G;
    if (dwSampleEntry == Mpeg4FourCC("text"))
        return MPEG4_SUBTITLE_QTTEXT;
    if (dwSampleEntry == Mpeg4FourCC("wvtt"))
        return MPEG4_SUBTITLE_WVTT;
    if (dwSampleEntry == Mpeg4FourCC("stpp"))
        return MPEG4_SUBTITLE_STPP;
    return MPEG4_SUBTITLE_NONE;
}

bool Mpeg4IsSubtitleHandler(DWORD dwHandler)
{
    return dwHandler == Mpeg4FourCC("text") || dwHandler == Mpeg4FourCC("sbtl") || dwHandler == Mpeg4FourCC("subt");
}

bool Mpeg4IsSubtitleTrack(const TrackData* t, DWORD dwTrack, const Mpeg4Metadata* pMeta)
{
    if (!t || !Mpeg4IsSubtitleHandler(t->dwHandlerType) || Mpeg4SubtitleForm(t->dwSampleEntry) == MPEG4_SUBTITLE_NONE)
        return false;
    return !pMeta || pMeta->dwChapterTrack != dwTrack;
}

void Mpeg4DecodeTextSample(DWORD dwForm, const BYTE* p, size_t cb, DWORD dwTrack, DWORD dwSample, Mpeg4TextCue* pCue)
{
    *pCue = Mpeg4TextCue();
    if (!p)
        cb = 0;
    switch (dwForm) {
    case MPEG4_SUBTITLE_TX3G:
    case MPEG4_SUBTITLE_QTTEXT:
        DecodeLengthPrefixed(dwForm == MPEG4_SUBTITLE_QTTEXT, p, cb, dwTrack, dwSample, pCue);
        break;
    case MPEG4_SUBTITLE_WVTT:
        DecodeVtt(p, cb, dwTrack, dwSample, pCue);
        break;
    case MPEG4_SUBTITLE_STPP:
        if (cb) {
            pCue->text = Mpeg4TextToUtf8(p, cb, &pCue->bReplaced);
            DeclareUtf8(&pCue->text);
        }
        break;
    default:
        break;
    }
    if (pCue->bReplaced)
        Note(dwTrack, dwSample, "text that is not UTF-8 replaced by U+FFFD");
}

std::string Mpeg4VttConfig(const BYTE* pEntry, size_t cbEntry)
{
    // The reserved bytes and the data reference index, then the entry's boxes.
    size_t pos = 8;
    while (pEntry && cbEntry >= pos && cbEntry - pos >= 8) {
        const size_t cbBox = GetBE32(pEntry + pos);
        if (cbBox < 8 || cbBox > cbEntry - pos)
            break;
        if (Mpeg4FourCC((char)pEntry[pos + 4], (char)pEntry[pos + 5], (char)pEntry[pos + 6], (char)pEntry[pos + 7]) ==
            Mpeg4FourCC("vttC"))
            return Mpeg4TextToUtf8(pEntry + pos + 8, cbBox - 8, nullptr);
        pos += cbBox;
    }
    return std::string();
}
