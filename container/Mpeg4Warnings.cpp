// The movie's list of losses.
#include "container/Mpeg4Warnings.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

void CMpeg4Warnings::Add(DWORD dwTrack, const char* pBox, ULONGLONG qwSamplesLost, const char* pFormat, ...)
{
    Mpeg4Warning w;
    memset(&w, 0, sizeof(w));
    w.dwTrack = dwTrack;
    snprintf(w.szBox, sizeof(w.szBox), "%s", pBox ? pBox : "");
    w.qwSamplesLost = qwSamplesLost;
    va_list args;
    va_start(args, pFormat);
    vsnprintf(w.szText, sizeof(w.szText), pFormat, args);
    va_end(args);
    std::lock_guard<std::mutex> guard(lock);
    for (const Mpeg4Warning& old : list)
        if (old.dwTrack == w.dwTrack && !strcmp(old.szBox, w.szBox) && !strcmp(old.szText, w.szText))
            return;
    if (list.size() >= MPEG4_MAX_WARNINGS) {
        dwSuppressed++;
        return;
    }
    list.push_back(w);
}

DWORD CMpeg4Warnings::Count() const
{
    std::lock_guard<std::mutex> guard(lock);
    return (DWORD)list.size();
}

bool CMpeg4Warnings::Get(DWORD i, Mpeg4Warning* pWarning) const
{
    std::lock_guard<std::mutex> guard(lock);
    if (i >= list.size() || !pWarning)
        return false;
    *pWarning = list[i];
    return true;
}

DWORD CMpeg4Warnings::Suppressed() const
{
    std::lock_guard<std::mutex> guard(lock);
    return dwSuppressed;
}

void CMpeg4Warnings::Clear()
{
    std::lock_guard<std::mutex> guard(lock);
    list.clear();
    dwSuppressed = 0;
}
