// Byte providers behind the host's file source: a file, a block of memory, and a
// wrapper that injects faults (short reads, read failures, a length that lies).
// A URL's provider is in HttpSource.h.
#pragma once

#include "platform/com/ComBase.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace host {

class ByteProvider {
public:
    virtual ~ByteProvider() = default;

    // Bytes that really exist.
    virtual int64_t size() const = 0;
    // What the source reports as total and available length; normally size().
    virtual int64_t reportedLength() const { return size(); }
    // Reads up to `length` bytes at `position` into `buffer`, storing the count read.
    // S_OK when all bytes came, S_FALSE for fewer (also past the end), or a failure.
    virtual HRESULT read(int64_t position, uint32_t length, uint8_t* buffer, uint32_t* bytesRead) = 0;
    // A name for messages: the file path or "memory".
    virtual std::string name() const = 0;
    // Why the last read that failed did ("read error at byte N: Input/output error"),
    // or empty when none has.
    virtual std::string lastFailure() const { return {}; }
    // A count that moves while a read waits on a slow source (what a server has
    // sent so far), so that a long read is not taken for a stalled playback; 0 for
    // a source that never waits.
    virtual uint64_t progress() const { return 0; }
};

// Opens a regular file for reading; null with a one-line reason in `error` otherwise.
std::unique_ptr<ByteProvider> OpenFileProvider(const std::string& path, std::string* error);

std::unique_ptr<ByteProvider> MakeMemoryProvider(std::vector<uint8_t> bytes, std::string name = "memory");

// Faults for hostile-input tests. Counters run over read calls from the first one.
struct FaultPlan {
    uint32_t shortReadEvery = 0;   // every Nth read returns only half of what was asked (S_FALSE)
    uint32_t failEvery = 0;        // every Nth read fails with failCode and reads nothing
    HRESULT failCode = E_FAIL;
    int64_t failFromOffset = -1;   // reads touching bytes at or past this offset fail
    uint32_t failFromRead = 0;     // the Nth read and every later one fail (0: none)
    int64_t extraLength = 0;       // reported length exceeds the real data by this much
};

std::unique_ptr<ByteProvider> WithFaults(std::unique_ptr<ByteProvider> inner, const FaultPlan& plan);

} // namespace host
