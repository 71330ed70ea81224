// Internal to the parser: the sample-to-chunk mapping shared by SeekSample,
// GetSampleNumber and the in-order walk that visits every sample's position once,
// and the rewind of a record's cursor.
#pragma once

#include "container/Mpeg4Track.h"

// Where sample i lies: sample-to-chunk entry, 0-based chunk and index in the chunk.
// The first entry starts at chunk 1 whatever it says; each entry runs up to the chunk
// before the next entry's first chunk (an entry with no chunks contributes nothing);
// the last entry runs on without end. False when the sample cannot be placed (no
// entries, or a last entry of 0 samples per chunk).
bool Mpeg4LocateSample(const TrackData* pTrack, DWORD dwSample, DWORD* pdwEntry, ULONGLONG* pqwChunk,
                       DWORD* pdwInChunk);

// Puts the record's cursor on its first sample: chunk 0, at that chunk's offset when
// the track has chunks.
inline void Mpeg4RewindCursor(TrackData* pTrack)
{
    pTrack->dwCurChunk = 0;
    pTrack->dwCurSampleInChunk = 0;
    if (pTrack->dwChunkCount)
        pTrack->qwCurFilePos = Mpeg4ChunkOffset(pTrack, 0);
}

// Visits samples 0, 1, ... in order with their chunk and file position, in constant
// time per sample (the same mapping as Mpeg4LocateSample).
class CMpeg4SampleWalk
{
public:
    explicit CMpeg4SampleWalk(const TrackData* pTrack) : pTrack(pTrack) {}
    // On sample 0; false when there is no sample or it lies in no existing chunk.
    bool Start();
    // On the next sample; false past the last sample or when the next one lies in no
    // existing chunk.
    bool Next();

    DWORD dwSample = 0;
    DWORD dwEntry = 0;
    ULONGLONG qwChunk = 0;
    DWORD dwInChunk = 0;
    ULONGLONG qwPosition = 0;

private:
    bool Settle();
    ULONGLONG EntryEnd() const;

    const TrackData* pTrack;
    ULONGLONG qwEntryStart = 0;
    ULONGLONG qwEntryEnd = 0;
};
