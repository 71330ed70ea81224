// Loaded before the program (LD_PRELOAD) by the mp4split tests: reads of bytes at
// or past MP4SPLIT_TEST_EIO_FROM fail with EIO, as they would on a failing disk;
// reads end at MP4SPLIT_TEST_EOF_FROM, as they would once the file was cut there;
// the program is sent SIGTERM the moment it has made its MP4SPLIT_TEST_TERM_AT_CREATE-th
// new temporary output file (".part"), as a kill can come at any instruction.
#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstdarg>
#include <cstring>

#include <cerrno>
#include <cstdlib>

namespace {

bool Fails(long long offset, size_t count)
{
    static const char* from = std::getenv("MP4SPLIT_TEST_EIO_FROM");
    return from && count > 0 && offset + (long long)count > std::atoll(from);
}

// The count a read may return: what lies before the cut, if there is one.
size_t Cut(long long offset, size_t count)
{
    static const char* from = std::getenv("MP4SPLIT_TEST_EOF_FROM");
    if (!from)
        return count;
    long long end = std::atoll(from);
    if (offset >= end)
        return 0;
    return offset + (long long)count > end ? size_t(end - offset) : count;
}

template <class F>
F Next(const char* name)
{
    return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

// After a new file was made: the signal, when this is the creation asked for. Hands
// the open's answer on.
int Created(const char* path, int flags, int fd)
{
    static const char* at = std::getenv("MP4SPLIT_TEST_TERM_AT_CREATE");
    static std::atomic<long> made{0};
    const size_t length = std::strlen(path);
    if (at && fd >= 0 && (flags & O_CREAT) && (flags & O_EXCL) && length >= 5 &&
        std::strcmp(path + length - 5, ".part") == 0 && ++made == std::atol(at))
        ::raise(SIGTERM);
    return fd;
}

// The mode argument an open passes only with O_CREAT.
mode_t ModeOf(int flags, va_list args)
{
    return (flags & O_CREAT) ? va_arg(args, mode_t) : 0;
}

typedef int (*OpenFunction)(const char*, int, ...);

} // namespace

extern "C" int open(const char* path, int flags, ...)
{
    va_list args;
    va_start(args, flags);
    const mode_t mode = ModeOf(flags, args);
    va_end(args);
    static auto next = Next<OpenFunction>("open");
    return Created(path, flags, next(path, flags, mode));
}

extern "C" int open64(const char* path, int flags, ...)
{
    va_list args;
    va_start(args, flags);
    const mode_t mode = ModeOf(flags, args);
    va_end(args);
    static auto next = Next<OpenFunction>("open64");
    return Created(path, flags, next(path, flags, mode));
}

extern "C" ssize_t pread(int fd, void* buffer, size_t count, off_t offset)
{
    if (Fails(offset, count)) {
        errno = EIO;
        return -1;
    }
    static auto next = Next<ssize_t (*)(int, void*, size_t, off_t)>("pread");
    count = Cut(offset, count);
    return count ? next(fd, buffer, count, offset) : 0;
}

extern "C" ssize_t pread64(int fd, void* buffer, size_t count, off64_t offset)
{
    if (Fails(offset, count)) {
        errno = EIO;
        return -1;
    }
    static auto next = Next<ssize_t (*)(int, void*, size_t, off64_t)>("pread64");
    count = Cut(offset, count);
    return count ? next(fd, buffer, count, offset) : 0;
}
