// The heap meter of the hostile-input tests: every allocation and release of the
// process is counted, through the sanitizer's hooks when the build has one, else by
// standing in front of the C library's allocator. The test shows the meter sees
// what is allocated, so that the bounds checked with it mean something.
#include "tests/hostile/MemoryMeter.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <vector>

#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define MP4SPLIT_METER_HOOKS 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define MP4SPLIT_METER_HOOKS 1
#endif

namespace {

std::atomic<int64_t> g_live{0};
std::atomic<int64_t> g_peak{0};

inline void Add(size_t n)
{
    int64_t now = g_live.fetch_add((int64_t)n, std::memory_order_relaxed) + (int64_t)n;
    int64_t peak = g_peak.load(std::memory_order_relaxed);
    while (now > peak && !g_peak.compare_exchange_weak(peak, now, std::memory_order_relaxed)) {
    }
}

inline void Sub(size_t n)
{
    g_live.fetch_sub((int64_t)n, std::memory_order_relaxed);
}

} // namespace

#ifdef MP4SPLIT_METER_HOOKS

// The sanitizer runtimes' allocator interface (not every compiler ships its header).
extern "C" {
size_t __sanitizer_get_allocated_size(const volatile void* p);
int __sanitizer_get_ownership(const volatile void* p);
int __sanitizer_install_malloc_and_free_hooks(void (*malloc_hook)(const volatile void*, size_t),
                                              void (*free_hook)(const volatile void*));
}

namespace {

void OnMalloc(const volatile void* p, size_t)
{
    if (p)
        Add(__sanitizer_get_allocated_size(p));
}

void OnFree(const volatile void* p)
{
    if (p && __sanitizer_get_ownership(p))
        Sub(__sanitizer_get_allocated_size(p));
}

[[maybe_unused]] const int g_installed = __sanitizer_install_malloc_and_free_hooks(OnMalloc, OnFree);

} // namespace

#else

#include <malloc.h>

// The C library's own entry points; the definitions below stand in front of them
// for the whole process.
extern "C" {
void* __libc_malloc(size_t);
void* __libc_calloc(size_t, size_t);
void* __libc_realloc(void*, size_t);
void* __libc_memalign(size_t, size_t);
void __libc_free(void*);

void* malloc(size_t n)
{
    void* p = __libc_malloc(n);
    if (p)
        Add(malloc_usable_size(p));
    return p;
}

void* calloc(size_t count, size_t n)
{
    void* p = __libc_calloc(count, n);
    if (p)
        Add(malloc_usable_size(p));
    return p;
}

void* realloc(void* old, size_t n)
{
    size_t before = old ? malloc_usable_size(old) : 0;
    void* p = __libc_realloc(old, n);
    if (p) {
        Sub(before);
        Add(malloc_usable_size(p));
    } else if (old && n == 0) {
        Sub(before);
    }
    return p;
}

void free(void* p)
{
    if (p)
        Sub(malloc_usable_size(p));
    __libc_free(p);
}

void* memalign(size_t alignment, size_t n)
{
    void* p = __libc_memalign(alignment, n);
    if (p)
        Add(malloc_usable_size(p));
    return p;
}

void* aligned_alloc(size_t alignment, size_t n)
{
    return memalign(alignment, n);
}

int posix_memalign(void** out, size_t alignment, size_t n)
{
    void* p = memalign(alignment, n);
    if (!p)
        return ENOMEM;
    *out = p;
    return 0;
}
}

#endif

namespace memmeter {

namespace {
std::atomic<int64_t> g_base{0};
}

void Start()
{
    int64_t now = g_live.load();
    g_base.store(now);
    g_peak.store(now);
}

int64_t Peak()
{
    return g_peak.load() - g_base.load();
}

} // namespace memmeter

TEST(MemoryMeter, SeesTheLargestMomentOfAWindow)
{
    memmeter::Start();
    {
        std::vector<char*> blocks;
        for (int i = 0; i < 4; i++) {
            blocks.push_back(static_cast<char*>(malloc(1 << 20)));
            memset(blocks.back(), i, 1 << 20);
        }
        for (char* b : blocks)
            free(b);
    }
    char* again = static_cast<char*>(malloc(1 << 20));
    memset(again, 1, 1 << 20);
    free(again);
    EXPECT_GE(memmeter::Peak(), 4 << 20);
    EXPECT_LT(memmeter::Peak(), 5 << 20);
}
