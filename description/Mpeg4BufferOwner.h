// Who keeps what the media type builders make. The configuration prefixes they
// allocate (malloc) stay in use by the track record after the builder returns, so
// they are handed to an owner that frees them once nothing reads the record any
// more; the owner also names the page size that the builders give as sample size.
#pragma once

#include "platform/com/ComBase.h"

// Largest page an owner asks for (a 4K intra frame or a chunk of high-rate audio
// reaches 8 MiB); samples that do not fit one are skipped with a debug line.
#define MPEG4_MAX_BUFFER_SIZE (64u * 1024u * 1024u)

class CMpeg4BufferOwner
{
public:
    virtual ~CMpeg4BufferOwner() {}
    // Takes a malloc'd buffer; null is ignored.
    virtual void AdoptBuffer(BYTE* pBuffer) = 0;
    // The size of the pages the samples of every track are read into.
    virtual DWORD GetBufferSize() const = 0;
};
