// File, memory and fault-injecting byte providers.
#include "host/ByteProvider.h"

#include "platform/win32/Win32.h"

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
// at a time, each track's samples mostly in file order, and a system call for
// every sample costs more than a copy out of a buffer the cache still holds: a
// request under kDirectBytes is answered from a window that one read filled;
// larger ones go to the file by themselves.
//
// When the reads walk out of the end of a window, it slides on: it keeps its
// last quarter (the tracks of an interleaved movie read a little behind one
// another) and reads the bytes after its end in one call. No two windows hold
// the same bytes: a window filled just before another one reads only up to it,
// so each byte of the file is read once while the windows hold it. What a
// window reads at a time follows how much of its last fill large requests, read
// by themselves, read again: where most of the bytes go to them (a movie of large
// video samples and small audio ones between them), a window reading far ahead
// would read them twice. Interleaved tracks that read at places apart in the
// file get a window each (a read elsewhere refills the least recently used one).
// Seeks and the open read from other threads than the delivering one: the
// windows are shared under one lock.
class FileProvider : public ByteProvider {
public:
    // A fill serves a few dozen samples of a movie and stays in the second-level
    // cache until they are copied out.
    static constexpr uint32_t kWindowBytes = 128 * 1024;
    static constexpr uint32_t kDirectBytes = 32 * 1024;
    // What a sliding window keeps of its end.
    static constexpr uint32_t kKeepBytes = kWindowBytes / 4;
    // What a window reads at a time, at first and at least.
    static constexpr uint32_t kFirstSpan = 32 * 1024;
    static constexpr uint32_t kMinSpan = 4 * 1024;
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
        if (length == 0 || position >= size_)
            return readDirect(position, length, buffer, bytesRead);
        if (length >= kDirectBytes) {
            noteReread(position, length);
            return readDirect(position, length, buffer, bytesRead);
        }
        // What the file holds of the request.
        const uint32_t wanted = uint32_t(std::min<int64_t>(length, size_ - position));
        CAutoLock guard(&lock_);
        // Mostly the window of the last request holds this one too: one test and
        // the copy.
        Window* w = last_;
        if (!w || !holds(*w, position, wanted)) {
            w = windowFor(position, wanted);
            if (!w) {
                // A failed fill leaves nothing behind; the request itself then
                // meets the failure as it would without a window (and one that
                // another window's bytes cut short is read by itself).
                return readDirect(position, length, buffer, bytesRead);
            }
        }
        // A window holds at most what the file held when it was opened.
        const int64_t held = w->start + w->length - position;
        const uint32_t n = held > 0 ? std::min<uint32_t>(wanted, uint32_t(held)) : 0;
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
        bool ended = false;  // the file ended at start + length when it was filled
        uint64_t used = 0;   // clock_ at the last request it answered
        uint32_t span = 0;   // what it reads at a time (0: kFirstSpan)
        uint32_t filled = 0; // what its last fill read
        uint64_t reread = 0; // what large requests read again from the file since
    };

    static bool holds(const Window& w, int64_t position, uint32_t length)
    {
        if (w.length == 0 || position < w.start)
            return false;
        const int64_t end = w.start + w.length;
        return position + length <= end || (position < end && w.ended);
    }

    // The window that holds all of [position, position + length), or the one that
    // holds everything from position to where the file ended when it was filled.
    Window* find(int64_t position, uint32_t length)
    {
        for (Window& w : windows_)
            if (holds(w, position, length))
                return &w;
        return nullptr;
    }

    // The window for a request that the last request's window does not hold:
    // another one that holds it, or one filled for it; null when none could be.
    [[gnu::noinline]] Window* windowFor(int64_t position, uint32_t length)
    {
        // The window being left was used last just now; the one in use is never
        // stamped while it is, and counts as the newest.
        if (last_)
            last_->used = ++clock_;
        Window* w = find(position, length);
        if (!w) {
            w = victim(position);
            if (!w->bytes)
                w->bytes.reset(new (std::nothrow) uint8_t[kWindowBytes]);
            if (!w->bytes || !fill(w, position, length))
                return nullptr;
        }
        last_ = w;
        return w;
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

    // A large request goes to the file by itself: what it reads of the bytes a
    // window holds was read twice, and tells that window to read less ahead.
    void noteReread(int64_t position, uint32_t length)
    {
        CAutoLock guard(&lock_);
        for (Window& w : windows_) {
            const int64_t from = std::max(position, w.start);
            const int64_t to = std::min(position + int64_t(length), w.start + int64_t(w.length));
            if (to > from)
                w.reread += uint64_t(to - from);
        }
    }

    // Fills the window for a request of length bytes at position; false when the
    // read failed or the window cannot hold the request (another window's bytes
    // come first). A window the request walks out of keeps what it holds from
    // position on, at most its last quarter before its end unless the request
    // needs more, and reads on from its end.
    bool fill(Window* w, int64_t position, uint32_t length)
    {
        // The reads walk on out of the window: it slides.
        const int64_t end = w->start + w->length;
        const bool slides = w->length != 0 && position >= w->start && position <= end;
        // How much of its last fill large requests read again sets how far it reads
        // ahead: half of it read twice halves the span; a window that slides on with
        // at most a quarter read twice doubles it (bytes that no request reads, as
        // the payloads a walk over box headers steps over, cost only their copy).
        uint32_t span = w->span ? w->span : kFirstSpan;
        if (w->filled) {
            if (w->reread * 2 > w->filled)
                span = std::max(span / 2, kMinSpan);
            else if (slides && w->reread * 4 <= w->filled)
                span = std::min(span * 2, kWindowBytes);
        }
        w->span = span;
        int64_t from = position;
        uint32_t kept = 0;
        if (slides) {
            from = std::max<int64_t>(w->start, std::min<int64_t>(position, end - kKeepBytes));
            kept = uint32_t(end - from);
        }
        // At least the request (it is under a quarter of a window and what the
        // window keeps at most a quarter), up to the next window's bytes, never
        // into them.
        const int64_t at = from + kept;
        int64_t limit = at + std::min<int64_t>(std::max<int64_t>(span, position + length - at), kWindowBytes - kept);
        for (const Window& o : windows_)
            if (&o != w && o.length != 0 && o.start + o.length > at && o.start < limit)
                limit = std::max(at, o.start);
        if (limit < position + length)
            return false;
        if (kept && from != w->start)
            std::memmove(w->bytes.get(), w->bytes.get() + (from - w->start), kept);
        uint32_t filled = 0;
        HRESULT hr = readDirect(at, uint32_t(limit - at), w->bytes.get() + kept, &filled);
        if (FAILED(hr)) {
            w->length = 0;
            return false;
        }
        w->start = from;
        w->length = kept + filled;
        w->ended = filled < limit - at;
        w->filled = filled;
        w->reread = 0;
        return true;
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
            if (n == 0) {
                // The file ends before the length it had when it was opened: it became
                // shorter while it was read, and what it no longer holds is lost, not
                // merely short.
                const int64_t at = position + done;
                const int64_t missing = std::min<int64_t>(length - done, size_ - at);
                *bytesRead = done;
                std::lock_guard<std::mutex> lock(failureLock_);
                failure_ = "the file became shorter during reading: " + std::to_string(missing) + " bytes at byte " +
                           std::to_string(at);
                return HRESULT_FROM_WIN32(ERROR_HANDLE_EOF);
            }
            done += uint32_t(n);
        }
        *bytesRead = done;
        return done == length ? S_OK : S_FALSE;
    }

    int fd_;
    int64_t size_;
    std::string path_;
    CCritSec lock_; // inline when uncontended: the delivering thread takes it per sample
    Window windows_[kWindows];
    Window* last_ = nullptr; // the window of the last request served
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
    uint64_t progress() const override { return inner_->progress(); }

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
