// File, memory and fault-injecting byte providers.
#include "host/ByteProvider.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <new>
#include <sys/stat.h>
#include <unistd.h>

namespace host {
namespace {

// A file read through a few read-ahead windows. The splitter asks for one sample
// at a time, each track's samples mostly in file order, and for samples of a few
// kilobytes the system call costs more than the copy: a small request is answered
// from a window that one read filled, and a request of a quarter window or more
// goes to the file by itself (larger windows cost the movies of large samples
// more in copies of bytes that a direct read fetches anyway than they saved).
// Interleaved tracks read at as many places in the file, hence a window each (a
// window follows the reads that walk out of it; a read elsewhere refills the
// least recently used one). Seeks and the open read from other threads than the
// delivering one: the windows are shared under one lock.
class FileProvider : public ByteProvider {
public:
    static constexpr uint32_t kWindowBytes = 32 * 1024;
    static constexpr uint32_t kDirectBytes = kWindowBytes / 4;
    static constexpr int kWindows = 4;

    FileProvider(int fd, int64_t size, std::string path) : fd_(fd), size_(size), path_(std::move(path)) {}
    ~FileProvider() override { ::close(fd_); }

    int64_t size() const override { return size_; }
    std::string name() const override { return path_; }

    HRESULT read(int64_t position, uint32_t length, uint8_t* buffer, uint32_t* bytesRead) override
    {
        *bytesRead = 0;
        if (position < 0)
            return E_INVALIDARG;
        if (length >= kDirectBytes || length == 0 || position >= size_)
            return readDirect(position, length, buffer, bytesRead);
        // What the file holds of the request.
        const uint32_t wanted = uint32_t(std::min<int64_t>(length, size_ - position));
        std::lock_guard<std::mutex> guard(lock_);
        Window* w = find(position, wanted);
        if (!w) {
            w = victim(position);
            if (!w->bytes)
                w->bytes.reset(new (std::nothrow) uint8_t[kWindowBytes]);
            uint32_t filled = 0;
            if (!w->bytes || FAILED(readDirect(position, kWindowBytes, w->bytes.get(), &filled))) {
                // A failed fill leaves nothing behind; the request itself then
                // meets the failure as it would without a window.
                w->length = 0;
                return readDirect(position, length, buffer, bytesRead);
            }
            w->start = position;
            w->length = filled;
        }
        w->used = ++clock_;
        // A file that shrank since it was opened gives less than it held.
        const uint32_t n = std::min<uint32_t>(wanted, uint32_t(w->start + w->length - position));
        std::memcpy(buffer, w->bytes.get() + (position - w->start), n);
        *bytesRead = n;
        return n == length ? S_OK : S_FALSE;
    }

    std::string lastFailure() const override
    {
        std::lock_guard<std::mutex> lock(failureLock_);
        return failure_;
    }

private:
    struct Window {
        std::unique_ptr<uint8_t[]> bytes;
        int64_t start = 0;
        uint32_t length = 0; // bytes held from start; 0 for an empty window
        uint64_t used = 0;   // clock_ at the last request it answered
    };

    // The window that holds all of [position, position + length), or the one that
    // holds everything from position to where the file ended when it was filled.
    Window* find(int64_t position, uint32_t length)
    {
        for (Window& w : windows_) {
            if (w.length == 0 || position < w.start)
                continue;
            const int64_t end = w.start + w.length;
            if (position + length <= end || (position < end && w.length < kWindowBytes))
                return &w;
        }
        return nullptr;
    }

    // The window to fill at position: the one the reads walked out of (a track
    // reading on moves its window along), else an empty one, else the least
    // recently used. So one track never holds more than one window.
    Window* victim(int64_t position)
    {
        for (Window& w : windows_)
            if (w.length != 0 && position >= w.start && position <= w.start + w.length)
                return &w;
        Window* oldest = &windows_[0];
        for (Window& w : windows_) {
            if (w.length == 0)
                return &w;
            if (w.used < oldest->used)
                oldest = &w;
        }
        return oldest;
    }

    HRESULT readDirect(int64_t position, uint32_t length, uint8_t* buffer, uint32_t* bytesRead)
    {
        uint32_t done = 0;
        while (done < length && position + done < size_) {
            ssize_t n = ::pread(fd_, buffer + done, length - done, off_t(position + done));
            if (n < 0) {
                if (errno == EINTR)
                    continue;
                const int error = errno;
                *bytesRead = done;
                std::lock_guard<std::mutex> lock(failureLock_);
                failure_ = "read error at byte " + std::to_string(position + done) + ": " + std::strerror(error);
                return HRESULT_FROM_WIN32(ERROR_INVALID_DATA);
            }
            if (n == 0)
                break;
            done += uint32_t(n);
        }
        *bytesRead = done;
        return done == length ? S_OK : S_FALSE;
    }

    int fd_;
    int64_t size_;
    std::string path_;
    std::mutex lock_;
    Window windows_[kWindows];
    uint64_t clock_ = 0;
    mutable std::mutex failureLock_;
    std::string failure_; // what the last failed read met
};

class MemoryProvider : public ByteProvider {
public:
    MemoryProvider(std::vector<uint8_t> bytes, std::string name) : bytes_(std::move(bytes)), name_(std::move(name)) {}

    int64_t size() const override { return int64_t(bytes_.size()); }
    std::string name() const override { return name_; }

    HRESULT read(int64_t position, uint32_t length, uint8_t* buffer, uint32_t* bytesRead) override
    {
        *bytesRead = 0;
        if (position < 0)
            return E_INVALIDARG;
        if (position >= size())
            return length == 0 ? S_OK : S_FALSE;
        uint64_t available = uint64_t(size() - position);
        uint32_t n = uint32_t(std::min<uint64_t>(available, length));
        if (n)
            std::memcpy(buffer, bytes_.data() + position, n);
        *bytesRead = n;
        return n == length ? S_OK : S_FALSE;
    }

private:
    std::vector<uint8_t> bytes_;
    std::string name_;
};

class FaultyProvider : public ByteProvider {
public:
    FaultyProvider(std::unique_ptr<ByteProvider> inner, const FaultPlan& plan) : inner_(std::move(inner)), plan_(plan) {}

    int64_t size() const override { return inner_->size(); }
    int64_t reportedLength() const override { return inner_->reportedLength() + plan_.extraLength; }
    std::string name() const override { return inner_->name(); }

    HRESULT read(int64_t position, uint32_t length, uint8_t* buffer, uint32_t* bytesRead) override
    {
        *bytesRead = 0;
        // Several threads may read at once (the splitter's worker and its seeks).
        uint32_t call = ++calls_;
        if (plan_.failEvery && call % plan_.failEvery == 0)
            return Fail(position);
        if (plan_.failFromRead && call >= plan_.failFromRead)
            return Fail(position);
        if (plan_.failFromOffset >= 0 && position + int64_t(length) > plan_.failFromOffset)
            return Fail(position);
        if (plan_.shortReadEvery && call % plan_.shortReadEvery == 0 && length > 0) {
            uint32_t half = length / 2;
            HRESULT hr = inner_->read(position, half, buffer, bytesRead);
            return FAILED(hr) ? hr : S_FALSE;
        }
        return inner_->read(position, length, buffer, bytesRead);
    }

    std::string lastFailure() const override
    {
        std::lock_guard<std::mutex> lock(failureLock_);
        return failure_.empty() ? inner_->lastFailure() : failure_;
    }

private:
    HRESULT Fail(int64_t position)
    {
        std::lock_guard<std::mutex> lock(failureLock_);
        failure_ = "injected read failure at byte " + std::to_string(position);
        return plan_.failCode;
    }

    std::unique_ptr<ByteProvider> inner_;
    FaultPlan plan_;
    std::atomic<uint32_t> calls_{0};
    mutable std::mutex failureLock_;
    std::string failure_;
};

} // namespace

std::unique_ptr<ByteProvider> OpenFileProvider(const std::string& path, std::string* error)
{
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        if (error)
            *error = std::strerror(errno);
        return nullptr;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        if (error)
            *error = S_ISDIR(st.st_mode) ? "is a directory" : "not a regular file";
        ::close(fd);
        return nullptr;
    }
    return std::make_unique<FileProvider>(fd, int64_t(st.st_size), path);
}

std::unique_ptr<ByteProvider> MakeMemoryProvider(std::vector<uint8_t> bytes, std::string name)
{
    return std::make_unique<MemoryProvider>(std::move(bytes), std::move(name));
}

std::unique_ptr<ByteProvider> WithFaults(std::unique_ptr<ByteProvider> inner, const FaultPlan& plan)
{
    return std::make_unique<FaultyProvider>(std::move(inner), plan);
}

} // namespace host
