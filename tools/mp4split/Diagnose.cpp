// Running the parser over a byte provider for its error text.
#include "tools/mp4split/Diagnose.h"

#include "container/Mpeg4Track.h"
#include "tools/mp4split/ParserSource.h"

#include <memory>

namespace mp4split {

std::string ParserMessage(host::ByteProvider& provider)
{
    ProviderSource source(provider);
    auto track = std::make_unique<CMpeg4Track>();
    char text[MPEG4_ERROR_TEXT_SIZE] = {};
    HRESULT hr = track->Open(&source, MPEG4_OPEN_PARSE, text);
    track->Close();
    if (SUCCEEDED(hr))
        return "";
    text[MPEG4_ERROR_TEXT_SIZE - 1] = 0;
    std::string message(text);
    while (!message.empty() && (message.back() == '\n' || message.back() == '\r' || message.back() == ' '))
        message.pop_back();
    return message;
}

} // namespace mp4split
