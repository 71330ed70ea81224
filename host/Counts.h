// Counts that one thread at a time moves and others read.
#pragma once

#include <atomic>

namespace host {

// Adds n to a count with a load and a store instead of an atomic increment (a
// read-modify-write, some 7 ns here, on a path taken for every sample). Exact
// while its writers take turns; where two may add at once a count can be lost,
// which only does for a figure whose moving is all that is looked at.
template <typename T> inline void AddToCount(std::atomic<T>& count, T n = 1)
{
    count.store(count.load(std::memory_order_relaxed) + n, std::memory_order_relaxed);
}

} // namespace host
