// The sample-to-chunk mapping, written once: where a sample lies (entry, chunk, index
// in the chunk, file position), found from scratch or stepped to from the sample
// before. It is the only cursor there is: the random-access lookups (SeekSample,
// GetSampleNumber, NextSample) move a walk the caller holds over the record's tables,
// which stay as the open left them; the open's passes over every sample and the split
// stream's cursor are walks too.
#pragma once

#include "container/Mpeg4Track.h"

// The samples in the chunks before 0-based chunk qwChunk, counted through the
// sample-to-chunk runs (the way back from a chunk to its first sample), saturated at
// 0xFFFFFFFF.
DWORD Mpeg4SamplesBeforeChunk(const TrackData* pTrack, ULONGLONG qwChunk);

// A place in the walk under the names of the cursor fields: the sample-to-chunk entry,
// the 0-based chunk (saturated at 0xFFFFFFFF), the 0-based index in the chunk, the file
// position (0 for a chunk the offset table lacks) and the entry's samples per chunk.
struct Mpeg4CursorFields
{
    DWORD dwCurStscIndex;
    DWORD dwCurChunk;
    DWORD dwCurSampleInChunk;
    ULONGLONG qwCurFilePos;
    DWORD dwCurSamplesPerChunk;
};

// A place in the mapping. The first sample-to-chunk entry starts at chunk 1 whatever
// it says; each entry runs up to the chunk before the next entry's first chunk (an
// entry with no chunks, or with 0 samples per chunk, holds no sample); the last entry
// runs on without end. The chunk found may lie beyond the chunk offset table
// (InTable() is then false and the position means nothing).
class CMpeg4SampleWalk
{
public:
    explicit CMpeg4SampleWalk(const TrackData* pTrack) : pTrack(pTrack) {}

    // On sample dwSample, found from scratch by walking the entries (the position sums
    // the sizes of the samples before it in its chunk). False when the entries cannot
    // place it: there are none, or the last holds 0 samples per chunk.
    bool Seek(DWORD dwSample);
    // On the sample after the current one, in constant time. False past the last
    // sample of the track or when no later entry holds a sample.
    bool Step()
    {
        if (dwSample + 1 >= pTrack->dwSampleCount)
            return false;
        DWORD dwPrevious = dwSample++;
        if (++dwInChunk < pTrack->lpdwSamplesPerChunk[dwEntry]) {
            qwPosition += Mpeg4SampleSize(pTrack, dwPrevious);
            return true;
        }
        dwInChunk = 0;
        qwChunk++;
        // The next chunk of the same entry, in the table: Settle's answer without the
        // call (a stream of one sample per chunk takes this for every sample).
        if (pTrack->lpdwSamplesPerChunk[dwEntry] && qwChunk < qwEntryEnd && qwChunk < pTrack->dwChunkCount) {
            qwPosition = Mpeg4ChunkOffset(pTrack, qwChunk);
            return true;
        }
        return Settle();
    }
    // The current chunk is in the chunk offset table.
    bool InTable() const { return qwChunk < pTrack->dwChunkCount; }
    // The current place as the cursor fields name it.
    Mpeg4CursorFields Fields() const
    {
        Mpeg4CursorFields f;
        f.dwCurStscIndex = dwEntry;
        f.dwCurChunk = qwChunk > 0xFFFFFFFFULL ? 0xFFFFFFFF : (DWORD)qwChunk;
        f.dwCurSampleInChunk = dwInChunk;
        f.qwCurFilePos = InTable() ? qwPosition : 0;
        f.dwCurSamplesPerChunk = dwEntry < pTrack->dwStscCount ? pTrack->lpdwSamplesPerChunk[dwEntry] : 0;
        return f;
    }
    // The tables the walk reads.
    const TrackData* Track() const { return pTrack; }

    // The in-order walk of the open: sample 0, then each next one, as long as each
    // lies in a chunk of the table.
    bool Start() { return pTrack->dwSampleCount && Seek(0) && InTable(); }
    bool Next() { return Step() && InTable(); }

    DWORD dwSample = 0;
    DWORD dwEntry = 0;
    ULONGLONG qwChunk = 0;
    DWORD dwInChunk = 0;
    ULONGLONG qwPosition = 0;
    ULONGLONG qwEntryStart = 0; // 0-based first chunk of the current entry

private:
    bool Settle();
    ULONGLONG EntryEnd() const;

    const TrackData* pTrack;
    ULONGLONG qwEntryEnd = 0;
};
