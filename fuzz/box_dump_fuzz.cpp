// Fuzz target of the box dump: the input is the file. Every recorded box gets its
// fields read, and every track's first edit is read as the edit-list setting would.
#include "container/Mpeg4BoxDump.h"
#include "container/Mpeg4Track.h"
#include "tests/support/MemoryByteSource.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::vector<uint8_t> bytes(data, data + size);
    MemoryByteSource source(bytes);
    CMpeg4BoxDumper dumper;
    Mpeg4BoxDump dump;
    dumper.Dump(&source, &dump);
    for (const Mpeg4BoxEntry& e : dump.entries)
        if (e.dwDepth > MPEG4_MAX_ATOM_DEPTH)
            abort();

    MemoryByteSource again(bytes);
    CMpeg4Track movie;
    Mpeg4Status error;
    if (SUCCEEDED(movie.Open(&again, MPEG4_OPEN_PARSE, &error)))
        for (DWORD i = 0; i < movie.GetTrackCount(); i++) {
            LONGLONG shift = 0;
            movie.GetEditShift(i, &shift, &error);
        }
    movie.Close();
    return 0;
}
