// The program's JSON output: ordered objects (members print in the order they were
// set) and the one-line text of info --json and packets --json.
#pragma once

#include <nlohmann/json.hpp>

#include <string>

namespace host {

using JsonValue = nlohmann::ordered_json;

// Compact text on one line. Strings come from the movie and the file system, so bytes
// that are not UTF-8 are printed as U+FFFD instead of failing the whole line.
std::string JsonLine(const JsonValue& value);

// A measured number (a rate) to six significant digits, a whole one without a
// fraction, null when it is not finite.
JsonValue JsonNumber(double value);

} // namespace host
