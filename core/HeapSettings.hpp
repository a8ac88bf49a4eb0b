#pragma once
// The allocator settings of the process, shared by `main` and the benchmarks so both measure
// the same heap behaviour.
//
// Threads: call once, before any other thread exists.

namespace Orvek {

// The software Vulkan driver's queue thread allocates and frees tens of megabytes in its
// own heap for every frame it executes. With the allocator's default trim threshold each
// free hands those pages back (madvise) and the next frame faults them in and copies into
// them again, which costs the driver's threads more than the drawing itself. Up to 64 MB
// at the top of a heap are kept instead, and blocks below 32 MB (the most the allocator's
// own sliding threshold would reach) come from the heaps rather than from fresh mappings.
// A heap that must grow grows by 64 MB more than it needs at once (the top pad): a frame's
// burst then lands in pages the heap already has instead of growing it, and the trim
// threshold above keeps them, so the driver stops faulting its heap in at every frame.
// A setting that GLIBC_TUNABLES names is left as given there (to measure without one).
void keepHeapPagesBetweenFrames();

}  // namespace Orvek
