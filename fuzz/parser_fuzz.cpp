// Fuzz target of the box tree and the movie open: the input is the file. It is
// opened whole, then again on the same parser as a download cut off half-way
// (its full length still reported), and every table of every track is read back.
#include "container/Mpeg4Track.h"
#include "fuzz/TrackChecks.h"
#include "tests/support/MemoryByteSource.h"

#include <cstddef>
#include <cstdint>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::vector<uint8_t> bytes(data, data + size);
    CMpeg4Track movie;

    MemoryByteSource whole(bytes);
    Mpeg4Status error;
    if (SUCCEEDED(movie.Open(&whole, MPEG4_OPEN_PARSE, &error)))
        fuzzcheck::CheckMovie(movie);
    fuzzcheck::CheckErrorText(error.Text());

    // The second open frees what the first one left, whatever it was.
    MemoryByteSource cut(bytes);
    cut.shortReadsFrom((LONGLONG)size / 2);
    if (SUCCEEDED(movie.Open(&cut, MPEG4_OPEN_PARSE, &error)))
        fuzzcheck::CheckMovie(movie);
    fuzzcheck::CheckErrorText(error.Text());
    movie.Close();
    return 0;
}
