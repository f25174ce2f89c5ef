#pragma once
// What a content file costs in memory, counted where it is allocated: a
// program that links content_heap.cpp replaces operator new and delete and
// counts every block they hand out, on every thread.
#include <cstddef>

namespace contenttest {

struct HeapCount {
  std::size_t liveBytes;       // handed out and not yet freed
  std::size_t peakBytes;       // the most live at once since ResetHeapPeak
  std::size_t allocations;     // blocks handed out since the program started
  std::size_t allocatedBytes;  // their bytes
};
HeapCount Heap();
// The peak starts over from what is live now.
void ResetHeapPeak();

}  // namespace contenttest
