#pragma once
// The memory of one script runtime. The engine allocates and frees a few dozen small
// blocks for every promise, function and object a script call makes; the C library's
// general allocator spends more on each of those than the engine spends using them.
//
// Blocks of up to MaxSmall bytes come from per-size free lists carved out of large slabs
// mapped from the kernel; a freed block goes back to its list and is handed out again for
// the next request of its size. Larger blocks go to the C library. A burst (thousands of
// promises made and settled at once) leaves slabs whose every block is free: once the
// runtime's thread goes idle with enough freed since the last time, trimAfterBurst()
// unmaps such slabs, so a board's memory comes down again after the burst.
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
    // Slab memory held (for tests and diagnostics).
    std::size_t slabBytes() const { return liveSlabs * SlabBytes; }
    // Bytes of the blocks on the free lists, headers included.
    std::size_t freeBytes() const { return freeListBytes; }

    // Unmaps every slab whose blocks are all free (the newest slab is kept, emptied) and
    // returns the bytes given back. It walks every free list, so it is for the runtime's
    // idle moments: trimAfterBurst() calls it only once TrimStep bytes more than after the
    // last trim lie on the free lists, so a steady load that frees what it takes again at
    // once does not pay for walks that give nothing back.
    std::size_t releaseFreeSlabs();
    std::size_t trimAfterBurst() {
        return freeListBytes >= freeAfterTrim + TrimStep ? releaseFreeSlabs() : 0;
    }
    static constexpr std::size_t TrimStep = 4 * SlabBytes;

    // The heap of a runtime is found by the runtime (whose allocator state the public
    // interface does not show): qjs::Runtime attaches its heap to the runtime it made, and
    // the heap detaches itself as it goes. For the runtime's thread as it goes idle:
    // trims the heap of `rt`, if it has one of these.
    void attach(JSRuntime* rt);
    static void trimAfterBurst(JSRuntime* rt);

    // A block of at least `size` (not 0) bytes after its header, or null; and its return.
    // The engine's functions add the accounting of its malloc state.
    void* allocate(std::size_t size);
    void release(void* block);

private:
    struct FreeBlock {
        FreeBlock* next;
    };
    static constexpr std::size_t Classes = MaxSmall / Granule;

    struct Slab {
        char* base = nullptr;     // null: a vacant record, reused by the next slab
        std::size_t carved = 0;   // bytes cut into blocks (set when the next slab starts)
        std::size_t scanned = 0;  // free bytes found in it by the last trim
    };
    static constexpr std::size_t NoSlab = static_cast<std::size_t>(-1);
    bool startSlab();

    bool pooling;
    std::array<FreeBlock*, Classes> freeLists{};
    // A block's header names its slab by index (plus one), so records keep their places;
    // those of slabs given back are reused.
    std::vector<Slab> slabs;
    std::vector<std::size_t> vacant;
    std::size_t liveSlabs = 0;
    std::size_t current = NoSlab;  // the slab being carved
    char* cursor = nullptr;        // its unused rest
    char* limit = nullptr;
    std::size_t freeListBytes = 0;
    std::size_t freeAfterTrim = 0;
    JSRuntime* attachedTo = nullptr;
};

}  // namespace qjs
