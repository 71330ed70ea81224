// The media type of subtitle pins.
#include "description/Mpeg4MediaTypes.h"

#include "container/Mpeg4BoxDump.h"
#include "container/Mpeg4TextSample.h"

#include <cstring>
#include <new>
#include <string>
#include <vector>

namespace {

// UTF-8 into at most cchTo - 1 UTF-16 units, zero-terminated; a code point that would
// not fit whole is left out with everything after it.
void Utf8ToUtf16(const std::string& s, char16_t* pTo, size_t cchTo)
{
    size_t n = 0;
    for (size_t i = 0; i < s.size();) {
        const BYTE b = (BYTE)s[i];
        DWORD c = b;
        size_t len = 1;
        if (b >= 0xF0)
            c = b & 0x07, len = 4;
        else if (b >= 0xE0)
            c = b & 0x0F, len = 3;
        else if (b >= 0xC0)
            c = b & 0x1F, len = 2;
        if (i + len > s.size())
            break;
        for (size_t k = 1; k < len; k++)
            c = (c << 6) | ((BYTE)s[i + k] & 0x3F);
        i += len;
        const size_t units = c >= 0x10000 ? 2 : 1;
        if (n + units >= cchTo)
            break;
        if (units == 2) {
            pTo[n++] = (char16_t)(0xD800 + ((c - 0x10000) >> 10));
            pTo[n++] = (char16_t)(0xDC00 + ((c - 0x10000) & 0x3FF));
        } else {
            pTo[n++] = (char16_t)c;
        }
    }
    pTo[n] = 0;
}

// What a WebVTT or TTML entry carries for the renderer, from the entry's content.
std::string EntryHeader(const TrackData* t)
{
    const DWORD dwForm = Mpeg4SubtitleForm(t->dwSampleEntry);
    if (!t->lpEntryConfig || t->dwEntryConfigSize <= 8)
        return std::string();
    if (dwForm == MPEG4_SUBTITLE_WVTT)
        return Mpeg4VttConfig(t->lpEntryConfig, t->dwEntryConfigSize);
    if (dwForm == MPEG4_SUBTITLE_STPP) {
        // Three zero-terminated strings after the reserved bytes and the data
        // reference index, kept one a line.
        std::string out;
        const BYTE* p = t->lpEntryConfig + 8;
        size_t cb = t->dwEntryConfigSize - 8;
        for (int k = 0; k < 3 && cb; k++) {
            const BYTE* z = (const BYTE*)memchr(p, 0, cb);
            const size_t len = z ? (size_t)(z - p) : cb;
            out += Mpeg4TextToUtf8(p, len, nullptr);
            out += "\n";
            p += len + (z ? 1 : 0);
            cb -= len + (z ? 1 : 0);
        }
        return out;
    }
    return std::string();
}

} // namespace

HRESULT GetSubtitleMediaTypes(const TrackData* t, const char* pName, CMediaType** ppTypes, DWORD* pCount,
                              Mpeg4Status* pStatus)
{
    if (!ppTypes || !pCount || !t)
        return E_POINTER;
    *ppTypes = nullptr;
    *pCount = 1;
    const std::string header = EntryHeader(t);
    std::vector<BYTE> block;
    try {
        block.assign(sizeof(SUBTITLEINFO) + header.size(), 0);
    } catch (...) {
        Mpeg4SetError(pStatus, MPEG4_ERROR_OUT_OF_MEMORY, "allocate media type failed (subtitle).");
        return E_OUTOFMEMORY;
    }
    SUBTITLEINFO info;
    memset(&info, 0, sizeof(info));
    info.dwOffset = sizeof(SUBTITLEINFO);
    const std::string lang = Mpeg4LanguageText(t->wLanguage);
    for (size_t i = 0; i < 3 && i < lang.size(); i++)
        info.IsoLang[i] = lang[i];
    Utf8ToUtf16(pName ? pName : "", info.TrackName, 256);
    memcpy(block.data(), &info, sizeof(info));
    if (!header.empty())
        memcpy(block.data() + sizeof(info), header.data(), header.size());

    CMediaType* pTypes = new (std::nothrow) CMediaType[1];
    if (!pTypes) {
        Mpeg4SetError(pStatus, MPEG4_ERROR_OUT_OF_MEMORY, "allocate media type failed (subtitle).");
        return E_OUTOFMEMORY;
    }
    pTypes[0].SetType(&MEDIATYPE_Subtitle);
    pTypes[0].SetSubtype(&MEDIASUBTYPE_UTF8);
    pTypes[0].SetFormatType(&FORMAT_SubtitleInfo);
    pTypes[0].SetTemporalCompression(FALSE);
    pTypes[0].SetSampleSize(0);
    if (!pTypes[0].SetFormat(block.data(), (ULONG)block.size())) {
        delete[] pTypes;
        Mpeg4SetError(pStatus, MPEG4_ERROR_OUT_OF_MEMORY, "allocate media type failed (subtitle).");
        return E_OUTOFMEMORY;
    }
    *ppTypes = pTypes;
    return MPEG4_TYPES_BUILT;
}
