// The boxes command's output: the parser's box dump as indented lines or as one JSON
// document.
#pragma once

#include "container/Mpeg4BoxDump.h"
#include "host/ByteProvider.h"

#include <string>

namespace mp4split {

// Reads the movie's box tree with the parser library (the same bounds as the open).
Mpeg4BoxDump ReadBoxes(host::ByteProvider& provider);

// One line per box, indented two spaces per level, with its key fields as name=value;
// edit list entries on lines of their own below their box.
std::string BoxesText(const Mpeg4BoxDump& dump);
// {"file", "size", "boxes": [{"type", "offset", "size", "header_size", fields...,
// "children": [...]}], "error" when the tree stopped} on one line.
std::string BoxesJson(const std::string& file, const Mpeg4BoxDump& dump);

} // namespace mp4split
