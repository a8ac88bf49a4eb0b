#pragma once
// The memory of one script runtime: the engine allocates through it (JS_NewRuntime2).
//
// Threads: none of its own. A runtime is used by one thread at a time (its script
// thread, then whoever frees it), and so is its heap; nothing here is locked.
//
// Script code makes and drops small objects at a high rate (a promise is a handful of
// blocks of 30-100 bytes). The C library's allocator pays for that with bin upkeep and
// consolidation and gives its arena back a page at a time, to fault it in again on the
// next burst. Here small blocks come from regions carved in order and return to a free
// list per size class, so a block is a list pop or a pointer bump. Blocks above
// `LargestSmall` bytes go to the C library. The memory of freed small blocks stays with
// the runtime until it is freed; regions are taken from the system as needed (untouched
// parts of a region cost no resident memory), starting small so an idle runtime stays
// lean.
//
// Every block carries an 8-byte header in front (its class, 0 for a large block) and
// starts 16-byte aligned, as the C library's do. The engine's accounting (count, size,
// limit) is kept in its JSMallocState as its own allocator keeps it.
#include <cstddef>
#include <cstdint>
#include <vector>

#include <quickjs.h>

namespace Orvek {

class RuntimeHeap {
public:
    static constexpr std::size_t Granule = 16;
    static constexpr std::size_t HeaderSize = 8;
    static constexpr std::size_t ClassCount = 64;
    // The most a small block holds: the payload of the largest class.
    static constexpr std::size_t LargestSmall = ClassCount * Granule - HeaderSize;

    RuntimeHeap() = default;
    ~RuntimeHeap();
    RuntimeHeap(const RuntimeHeap&) = delete;
    RuntimeHeap& operator=(const RuntimeHeap&) = delete;

    void* allocate(std::size_t size);
    void release(void* block);
    void* reallocate(void* block, std::size_t size);
    static std::size_t usableSize(const void* block);

    // What JS_NewRuntime2 takes, with this heap as the state's opaque pointer.
    static const JSMallocFunctions functions;
    // Memory taken from the system for small blocks, in bytes (regions, whole).
    std::size_t reservedBytes() const { return reserved; }

private:
    void* carve(std::size_t classIndex);

    std::byte* cursor = nullptr;  // next block of the current region; 8 mod 16
    std::byte* limit = nullptr;
    void* freeLists[ClassCount + 1] = {};  // by class; each free block holds the next
    struct Region {
        void* start;
        std::size_t size;
    };
    std::vector<Region> regions;
    std::size_t reserved = 0;
};

}  // namespace Orvek
