// Files of the source tree read whole, for the tests that run on real movies (the
// sample movie, the files of tests/data).
#pragma once

#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

// The bytes of a file named from the root of the source tree; empty when it cannot
// be read.
inline std::vector<uint8_t> ReadSourceFile(const std::string& path)
{
    std::ifstream in(std::string(MP4SPLIT_SOURCE_DIR) + "/" + path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}
