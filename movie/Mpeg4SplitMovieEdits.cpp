// Following the edit lists on request: each stream with a pin gets the shift of its
// track's first edit.
#include "movie/Mpeg4SplitMovie.h"

#include "delivery/Mpeg4SplitStream.h"
#include "platform/dshow/streams.h"

#include <cstdio>

void CMpeg4SplitMovie::ApplyEditList(DWORD i, CMpeg4SplitStream* pStream)
{
    if (!pParser || !pStream)
        return;
    Mpeg4Status reason;
    LONGLONG llShift = 0;
    HRESULT hr = pParser->GetEditShift(i, &llShift, &reason);
    if (hr == S_OK) {
        pStream->rtEditShift = llShift;
        pStream->dwFollowsEdit = 1;
    } else if (FAILED(hr)) {
        char line[MPEG4_ERROR_TEXT_SIZE + 64];
        snprintf(line, sizeof(line), "edit list of track %u ignored: %s\n", (unsigned)i, reason.Text());
        OutputDebugStringA(line);
    }
}
