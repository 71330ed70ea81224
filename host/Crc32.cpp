// Table-driven CRC-32, reflected polynomial 0xEDB88320.
#include "host/Crc32.h"

#include <array>

namespace host {
namespace {

// Builds a 256-entry table on the first call and folds the input through it one byte at a time.
std::array<uint32_t, 256> MakeTable()
{
    std::array<uint32_t, 256> table{};
    for (uint32_t i = 0; i < 256; i++) {
        uint32_t c = i;
        for (int k = 0; k < 8; k++)
            c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
        table[i] = c;
    }
    return table;
}

} // namespace

uint32_t Crc32(const uint8_t* data, size_t length, uint32_t crc)
{
    static const std::array<uint32_t, 256> table = MakeTable();
    // This inversion undoes the final one, so feeding a returned value back in continues the sum.
    crc = ~crc;
    for (size_t i = 0; i < length; i++)
        crc = table[(crc ^ data[i]) & 0xFF] ^ (crc >> 8);
    return ~crc;
}

} // namespace host
