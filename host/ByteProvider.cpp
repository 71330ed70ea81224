// File, memory and fault-injecting byte providers.
#include "host/ByteProvider.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>

namespace host {
namespace {

class FileProvider : public ByteProvider {
public:
    FileProvider(int fd, int64_t size, std::string path) : fd_(fd), size_(size), path_(std::move(path)) {}
    ~FileProvider() override { ::close(fd_); }

    int64_t size() const override { return size_; }
    std::string name() const override { return path_; }

    HRESULT read(int64_t position, uint32_t length, uint8_t* buffer, uint32_t* bytesRead) override
    {
        *bytesRead = 0;
        if (position < 0)
            return E_INVALIDARG;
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

    std::string lastFailure() const override
    {
        std::lock_guard<std::mutex> lock(failureLock_);
        return failure_;
    }

private:
    int fd_;
    int64_t size_;
    std::string path_;
    mutable std::mutex failureLock_;
    std::string failure_;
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
