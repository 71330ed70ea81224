// The sample entries read whole through the box cursor: PCM sound descriptions and the
// entries whose codec keeps its setup in one configuration box.
#pragma once

#include "container/Mpeg4BoxReader.h"
#include "container/Mpeg4Track.h"

// The sound description fields of a PCM entry's content (lpPcmEntry): version, channels,
// sample size, rate, the version 1 and 2 fields and the enda inside wave.
HRESULT Mpeg4ReadSoundDescription(TrackData* pTrack, const BYTE* pContent, DWORD cbContent,
                                  Mpeg4Status* pStatus);
// The PCM layout of a track whose sound description was read: bits, channels, rate,
// float, unsigned, byte order and bytes per frame (0, with the reason in szConfigError,
// when the entry describes no layout that can be delivered).
void Mpeg4SetPcmLayout(TrackData* pTrack);
// 16-bit stereo twos/sowt of a version 0 entry: the layout delivered as it always was
// (rate from the time scale, samples of at least 4 bytes).
bool Mpeg4IsLegacyPcm(const TrackData* pTrack);

// Writes the reason a configuration was refused into the record (truncated to it).
void Mpeg4SetConfigError(TrackData* pTrack, const char* pFormat, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 2, 3)))
#endif
    ;
