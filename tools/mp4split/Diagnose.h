// The parser's own message for a movie the splitter would not open: the splitter
// decides by result code alone and keeps its text to itself, so the program reads
// the movie once more with the parser library to say what is wrong.
#pragma once

#include "host/ByteProvider.h"

#include <string>

namespace mp4split {

// The parser's error text for the movie, or empty when the parser opens it.
std::string ParserMessage(host::ByteProvider& provider);

} // namespace mp4split
