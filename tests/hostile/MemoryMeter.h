// Measuring the heap a piece of work needs: the highest number of bytes live at once
// during a window, over what was live when the window opened. Every allocation of
// the process counts (the module's too), so windows must not overlap other work.
#pragma once

#include <cstdint>

namespace memmeter {

// Opens a window.
void Start();
// The peak of live heap bytes since Start, over the level at Start.
int64_t Peak();

} // namespace memmeter
