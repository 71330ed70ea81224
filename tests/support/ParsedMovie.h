// A movie opened by the parser over an in-memory copy of its bytes, for the tests of
// the container: the open's answer and error text, and the track records it made.
#pragma once

#include "container/Mpeg4Track.h"
#include "tests/support/MemoryByteSource.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

struct ParsedMovie
{
    std::unique_ptr<MemoryByteSource> source;
    std::unique_ptr<CMpeg4Track> movie;
    HRESULT hr = S_OK;
    std::string error;
    Mpeg4Status status;  // the whole outcome; error is its text
    TrackData* track(DWORD i = 0) const { return movie->GetTrack(i); }
};

// Opens the bytes in the given mode; a reportedLength of 0 or more is the length the
// source claims instead of the data's own.
inline ParsedMovie ParseMovie(const std::vector<uint8_t>& file, DWORD mode = MPEG4_OPEN_PARSE,
                              LONGLONG reportedLength = -1)
{
    ParsedMovie o;
    o.source = std::make_unique<MemoryByteSource>(file);
    o.source->setReportedLength(reportedLength);
    o.movie = std::make_unique<CMpeg4Track>();
    o.hr = o.movie->Open(o.source.get(), mode, &o.status);
    o.error = o.status.Text();
    return o;
}
