// The parser library's byte source over a host byte provider: how the program reads a
// movie with the parser directly, outside the graph (the refusal reason, the box tree).
#pragma once

#include "container/Mpeg4File.h"
#include "host/ByteProvider.h"

namespace mp4split {

class ProviderSource : public CMpeg4ByteSource {
public:
    explicit ProviderSource(host::ByteProvider& provider) : provider_(provider) {}
    LONGLONG GetLength() override { return provider_.reportedLength(); }
    void Seek(LONGLONG position) override { position_ = position; }
    HRESULT Read(BYTE* buffer, DWORD cb) override
    {
        uint32_t got = 0;
        HRESULT hr = provider_.read(position_, cb, buffer, &got);
        if (hr == S_OK)
            position_ += cb;
        return hr;
    }

private:
    host::ByteProvider& provider_;
    LONGLONG position_ = 0;
};

} // namespace mp4split
