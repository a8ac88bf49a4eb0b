#pragma once
// The memory of one script runtime. The engine allocates and frees a few dozen small
// blocks for every promise, function and object a script call makes; the C library's
// general allocator spends more on each of those than the engine spends using them.
//
// Blocks of up to MaxSmall bytes come from per-size free lists carved out of large slabs
// that the heap keeps until it is destroyed; a freed block goes back to its list and is
// handed out again for the next request of its size. Larger blocks go to the C library.
// Every block carries a 16-byte header giving its usable size, so the engine's
// usable-size query and its memory accounting (which paces its collector) work as with
// the C library's allocator, and the engine's memory limit is enforced the same way.
//
// Under AddressSanitizer a runtime's heap hands every request to the C library, so that
// the sanitizer still sees each block of the engine (a pooled block's use after free
// would go unseen).
//
// Threads: one thread at a time, that of the runtime (its script thread; the runtime may
// be freed on another thread once that one has stopped).
#include <quickjs.h>

#include <array>
#include <cstddef>
#include <vector>

namespace qjs {

class RuntimeHeap {
public:
    static constexpr std::size_t Granule = 16;
    static constexpr std::size_t MaxSmall = 512;
    static constexpr std::size_t SlabBytes = 64 * 1024;

    // `pooling` false hands every block to the C library (the default under
    // AddressSanitizer; tests of the free lists ask for them explicitly).
    explicit RuntimeHeap(bool pooling = pooled) : pooling(pooling) {}
    ~RuntimeHeap();
    RuntimeHeap(const RuntimeHeap&) = delete;
    RuntimeHeap& operator=(const RuntimeHeap&) = delete;

    // The engine's allocator functions; JS_NewRuntime2's opaque must be this heap, which
    // must outlive the runtime (JS_FreeRuntime frees the runtime's own block last).
    static const JSMallocFunctions functions;

    // Whether small blocks come from the free lists by default in this build (not under
    // AddressSanitizer).
    static const bool pooled;
    // Slab memory taken from the C library so far (for tests and diagnostics).
    std::size_t slabBytes() const { return slabs.size() * SlabBytes; }

    // A block of at least `size` (not 0) bytes after its header, or null; and its return.
    // The engine's functions add the accounting of its malloc state.
    void* allocate(std::size_t size);
    void release(void* block);

private:
    struct FreeBlock {
        FreeBlock* next;
    };
    static constexpr std::size_t Classes = MaxSmall / Granule;

    bool pooling;
    std::array<FreeBlock*, Classes> freeLists{};
    std::vector<void*> slabs;
    char* cursor = nullptr;  // the unused rest of the newest slab
    char* limit = nullptr;
};

}  // namespace qjs
