// CRC-32 (the zlib/IEEE polynomial) of delivered sample bytes, as the packet log prints it.
#pragma once

#include <cstddef>
#include <cstdint>

namespace host {

// Continues `crc` (0 to start) over `length` bytes.
uint32_t Crc32(const uint8_t* data, size_t length, uint32_t crc = 0);

} // namespace host
