// The benchmarks run under the heap settings of the program, set before `main` (and so
// before any benchmark's threads) by this static initialiser.
#include "core/HeapSettings.hpp"

namespace {

const bool heapSettings = (Orvek::keepHeapPagesBetweenFrames(), true);

}  // namespace
