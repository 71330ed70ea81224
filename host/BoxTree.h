// The movie's box tree as the parser library reads it, outside the graph: for the
// boxes command (as indented lines or one JSON document) and the movie facts of info.
// The splitter is still reached through COM only; this reads the file itself.
#pragma once

#include "container/Mpeg4BoxDump.h"
#include "host/ByteProvider.h"

#include <string>

namespace host {

// What the file's first bytes show it to be when they cannot start an MP4/QuickTime
// movie: "it looks like a Matroska file", "it is empty", "it does not start with a
// box"; empty when they could (the header of a box), and for the raw PCM form.
std::string ForeignFormat(ByteProvider& provider);
// Whether the file is the splitter's raw PCM form (it starts with MUTA), which has no boxes.
bool IsRawPcmStream(ByteProvider& provider);

// Reads the movie's box tree with the parser library (the same bounds as the open).
Mpeg4BoxDump ReadBoxes(ByteProvider& provider);

// One line per box, indented two spaces per level, with its key fields as name=value;
// edit list entries on lines of their own below their box.
std::string BoxesText(const Mpeg4BoxDump& dump);
// {"file", "size", "boxes": [{"type", "offset", "size", "header_size", fields...,
// "children": [...]}], "error" when the tree stopped} on one line.
std::string BoxesJson(const std::string& file, const Mpeg4BoxDump& dump);

} // namespace host
