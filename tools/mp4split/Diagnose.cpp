// Running the parser over a byte provider for its error text.
#include "tools/mp4split/Diagnose.h"

#include "container/Mpeg4Track.h"

#include <memory>

namespace mp4split {
namespace {

// The parser's byte source over a host byte provider.
class ProviderSource : public CMpeg4ByteSource {
public:
    explicit ProviderSource(host::ByteProvider& provider) : provider_(provider) {}
    LONGLONG GetLength() override { return provider_.reportedLength(); }
    // Touches no data; the offset is kept here because the provider takes a position with each
    // read.
    void Seek(LONGLONG position) override { position_ = position; }
    HRESULT Read(BYTE* buffer, DWORD cb) override
    {
        uint32_t got = 0;
        HRESULT hr = provider_.read(position_, cb, buffer, &got);
        // Only S_OK advances the position; after any other result, S_FALSE included, a Read
        // without a new Seek starts at the same offset.
        if (hr == S_OK)
            position_ += cb;
        return hr;
    }

private:
    host::ByteProvider& provider_;
    LONGLONG position_ = 0;
};

} // namespace

std::string ParserMessage(host::ByteProvider& provider)
{
    ProviderSource source(provider);
    auto track = std::make_unique<CMpeg4Track>();
    // Zeroed so that a failed Open that writes no text yields an empty message.
    char text[MPEG4_ERROR_TEXT_SIZE] = {};
    HRESULT hr = track->Open(&source, MPEG4_OPEN_PARSE, text);
    track->Close();
    if (SUCCEEDED(hr))
        return "";
    // Guarantees a terminator inside the buffer before the string constructor scans for one.
    text[MPEG4_ERROR_TEXT_SIZE - 1] = 0;
    std::string message(text);
    // Strips trailing line ends and spaces, so "bad box \r\n" becomes "bad box".
    while (!message.empty() && (message.back() == '\n' || message.back() == '\r' || message.back() == ' '))
        message.pop_back();
    return message;
}

} // namespace mp4split
