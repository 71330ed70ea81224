// AAC helpers for the ADTS writer: the AudioSpecificConfig fields (as the splitter
// reports them), the esds prefix the splitter puts before samples, and the 7-byte
// ADTS header.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

namespace host {

struct AudioConfig {
    int objectType = 0;         // as coded (5 for SBR, 29 for PS)
    int coreObjectType = 0;     // the underlying type (objectType unless SBR/PS)
    int samplingIndex = 0;      // index of the core rate (15 means explicit)
    uint32_t samplingRate = 0;  // core rate in Hz
    int channelConfig = 0;
};

// The length of an esds box at the start of a sample, or 0 when the sample does not
// start with one.
size_t EsdsPrefixLength(const uint8_t* data, size_t length);

// Builds the ADTS header for a raw AAC frame of payloadLength bytes. False with a
// reason when the configuration cannot be expressed in ADTS or the frame is too long.
bool MakeAdtsHeader(const AudioConfig& config, size_t payloadLength, std::array<uint8_t, 7>* header,
                    std::string* reason);

} // namespace host
