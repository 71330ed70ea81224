// A byte source over a vector, for tests: the movie in memory, with optional
// failures and short reads injected at chosen places.
#pragma once

#include "container/Mpeg4File.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

class MemoryByteSource : public CMpeg4ByteSource
{
public:
    MemoryByteSource() = default;
    explicit MemoryByteSource(std::vector<uint8_t> data) : data_(std::move(data)) {}

    LONGLONG GetLength() override { return reportedLength_ >= 0 ? reportedLength_ : (LONGLONG)data_.size(); }
    void Seek(LONGLONG position) override { position_ = position; }

    // Reads follow the byte source contract: S_OK and the position advances when
    // every byte was read; S_FALSE with the bytes that exist copied and the position
    // unchanged when fewer were there; the failure code, nothing copied, otherwise.
    HRESULT Read(BYTE* buffer, DWORD cb) override
    {
        const size_t readIndex = reads_++;
        if (readIndex && position_ < lastReadPosition_)
            backwardReads_++;
        lastReadPosition_ = position_;
        if (readIndex == failRead_ || (failFrom_ >= 0 && position_ + (LONGLONG)cb > failFrom_))
            return failCode_;
        LONGLONG end = (LONGLONG)data_.size();
        if (shortFrom_ >= 0)
            end = std::min(end, shortFrom_);
        if (position_ < 0)
            return E_FAIL;
        LONGLONG available = position_ < end ? end - position_ : 0;
        if (available >= (LONGLONG)cb) {
            if (cb)
                memcpy(buffer, data_.data() + position_, cb);
            position_ += cb;
            return S_OK;
        }
        if (available > 0 && fillShortReads_)
            memcpy(buffer, data_.data() + position_, (size_t)available);
        return S_FALSE;
    }

    // The length GetLength reports instead of the data size (negative: the data size).
    void setReportedLength(LONGLONG length) { reportedLength_ = length; }
    // Every read that reaches the byte at offset or beyond fails with hr.
    void failReadsFrom(LONGLONG offset, HRESULT hr = E_FAIL) { failFrom_ = offset; failCode_ = hr; }
    // The read with this 0-based number fails with hr.
    void failReadNumber(size_t index, HRESULT hr = E_FAIL) { failRead_ = index; failCode_ = hr; }
    // Bytes from offset on are missing, as in a truncated download whose length is
    // still reported whole: reads reaching them are short.
    void shortReadsFrom(LONGLONG offset) { shortFrom_ = offset; }
    // Whether a short read copies the bytes that exist (true, the default).
    void setFillShortReads(bool fill) { fillShortReads_ = fill; }

    size_t readCount() const { return reads_; }
    // Reads that started before the one ahead of them: how often the reader went back.
    size_t backwardReads() const { return backwardReads_; }
    LONGLONG position() const { return position_; }
    std::vector<uint8_t>& data() { return data_; }

private:
    std::vector<uint8_t> data_;
    LONGLONG position_ = 0;
    LONGLONG reportedLength_ = -1;
    LONGLONG failFrom_ = -1;
    LONGLONG shortFrom_ = -1;
    size_t failRead_ = SIZE_MAX;
    HRESULT failCode_ = E_FAIL;
    size_t reads_ = 0;
    size_t backwardReads_ = 0;
    LONGLONG lastReadPosition_ = 0;
    bool fillShortReads_ = true;
};
