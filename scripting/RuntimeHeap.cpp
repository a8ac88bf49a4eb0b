#include "scripting/RuntimeHeap.hpp"

#include <cstdlib>
#include <cstring>
#include <limits>
#include <mutex>
#include <new>
#include <utility>

#include <sys/mman.h>

namespace qjs {
namespace {

#if defined(__SANITIZE_ADDRESS__)
constexpr bool Pooled = false;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool Pooled = false;
#else
constexpr bool Pooled = true;
#endif
#else
constexpr bool Pooled = true;
#endif

// Before every block: its usable size, and the slab it was cut from (its index plus one;
// 0 for a block of the C library). Its size keeps the block after it 16-byte aligned, as
// the C library's are.
struct Header {
    std::size_t usable;
    std::size_t slab;
};
static_assert(sizeof(Header) == RuntimeHeap::Granule);

Header* headerOf(const void* block) { return static_cast<Header*>(const_cast<void*>(block)) - 1; }

RuntimeHeap& heapOf(JSMallocState* state) { return *static_cast<RuntimeHeap*>(state->opaque); }

// What the engine counts for a block: its usable size and its header.
std::size_t footprint(std::size_t usable) { return usable + sizeof(Header); }

}  // namespace

const bool RuntimeHeap::pooled = Pooled;

namespace {

// Slabs are mapped from the kernel, so that one given back leaves the process's memory at
// once: the C library's allocator would keep it, as the program asks it to keep freed
// pages between frames (core/HeapSettings).
char* mapSlab() {
    void* slab = mmap(nullptr, RuntimeHeap::SlabBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    return slab == MAP_FAILED ? nullptr : static_cast<char*>(slab);
}

void unmapSlab(char* slab) {
    if (slab) munmap(slab, RuntimeHeap::SlabBytes);
}

// The heaps attached to runtimes. Few (one per board and the host) and looked up once per
// idle turn of a script thread.
std::mutex attachedMutex;
std::vector<std::pair<JSRuntime*, RuntimeHeap*>> attached;

}  // namespace

RuntimeHeap::~RuntimeHeap() {
    if (attachedTo) {
        std::lock_guard lock(attachedMutex);
        std::erase(attached, std::pair<JSRuntime*, RuntimeHeap*>{attachedTo, this});
    }
    for (const Slab& slab : slabs) unmapSlab(slab.base);
}

void RuntimeHeap::attach(JSRuntime* rt) {
    std::lock_guard lock(attachedMutex);
    try {
        attached.emplace_back(rt, this);
        attachedTo = rt;
    } catch (const std::bad_alloc&) {
        // Out of memory already: this heap is only not trimmed.
    }
}

void RuntimeHeap::trimAfterBurst(JSRuntime* rt) {
    RuntimeHeap* heap = nullptr;
    {
        std::lock_guard lock(attachedMutex);
        for (const auto& [runtime, candidate] : attached) {
            if (runtime == rt) heap = candidate;
        }
    }
    // Only the runtime's own thread uses or frees its heap: it stays while this runs.
    if (heap) heap->trimAfterBurst();
}

bool RuntimeHeap::startSlab() {
    const bool reuse = !vacant.empty();
    if (!reuse) {
        try {
            slabs.emplace_back();
        } catch (const std::bad_alloc&) {
            return false;
        }
    }
    char* base = mapSlab();
    if (!base) {
        if (!reuse) slabs.pop_back();
        return false;
    }
    std::size_t index = slabs.size() - 1;
    if (reuse) {
        index = vacant.back();
        vacant.pop_back();
    }
    if (current != NoSlab) slabs[current].carved = static_cast<std::size_t>(cursor - slabs[current].base);
    slabs[index] = Slab{base, 0, 0};
    ++liveSlabs;
    current = index;
    cursor = base;
    limit = base + SlabBytes;
    return true;
}

void* RuntimeHeap::allocate(std::size_t size) {
    if (!pooling || size > MaxSmall || size == 0) {
        auto* header = static_cast<Header*>(std::malloc(sizeof(Header) + size));
        if (!header) return nullptr;
        *header = Header{size, 0};
        return header + 1;
    }
    const std::size_t index = (size + Granule - 1) / Granule - 1;  // size 1..16 is class 0
    if (FreeBlock* block = freeLists[index]) {
        FreeBlock* next = block->next;
        freeLists[index] = next;
        freeListBytes -= footprint((index + 1) * Granule);
        // A list freed long ago is out of the cache: the next request of this size would
        // wait on its block's memory (the link, the header, then the engine's writes), so
        // that block is fetched now, while the engine works on this one.
        if (next) {
            __builtin_prefetch(next, 1);
            __builtin_prefetch(headerOf(next), 1);
        }
        return block;
    }
    const std::size_t usable = (index + 1) * Granule;
    const std::size_t bytes = footprint(usable);
    if (static_cast<std::size_t>(limit - cursor) < bytes && !startSlab()) return nullptr;
    auto* header = reinterpret_cast<Header*>(cursor);
    cursor += bytes;
    *header = Header{usable, current + 1};
    return header + 1;
}

void RuntimeHeap::release(void* block) {
    Header* header = headerOf(block);
    if (!header->slab) {
        std::free(header);
        return;
    }
    const std::size_t index = header->usable / Granule - 1;
    auto* entry = static_cast<FreeBlock*>(block);
    entry->next = freeLists[index];
    freeLists[index] = entry;
    freeListBytes += footprint(header->usable);
}

std::size_t RuntimeHeap::releaseFreeSlabs() {
    if (current != NoSlab) slabs[current].carved = static_cast<std::size_t>(cursor - slabs[current].base);
    for (Slab& slab : slabs) slab.scanned = 0;
    for (std::size_t index = 0; index < Classes; ++index) {
        const std::size_t bytes = footprint((index + 1) * Granule);
        for (FreeBlock* block = freeLists[index]; block; block = block->next) {
            slabs[headerOf(block)->slab - 1].scanned += bytes;
        }
    }
    const auto whollyFree = [this](std::size_t slab) {
        const Slab& record = slabs[slab];
        return record.base && record.carved > 0 && record.scanned == record.carved;
    };
    std::size_t emptied = 0;
    for (std::size_t slab = 0; slab < slabs.size(); ++slab) {
        if (whollyFree(slab)) emptied += slabs[slab].carved;
    }
    if (emptied == 0) {
        freeAfterTrim = freeListBytes;
        return 0;
    }
    // The lists keep their order (the most recently freed first) without the blocks of
    // the emptied slabs.
    for (FreeBlock*& list : freeLists) {
        for (FreeBlock** link = &list; *link;) {
            if (whollyFree(headerOf(*link)->slab - 1)) {
                *link = (*link)->next;
            } else {
                link = &(*link)->next;
            }
        }
    }
    std::size_t given = 0;
    for (std::size_t slab = 0; slab < slabs.size(); ++slab) {
        if (!whollyFree(slab)) continue;
        Slab& record = slabs[slab];
        if (slab == current) {
            // Carved again from its start; only its blocks leave the lists.
            cursor = record.base;
            record.carved = 0;
            continue;
        }
        unmapSlab(record.base);
        record = Slab{};
        try {
            vacant.push_back(slab);
        } catch (const std::bad_alloc&) {
            // The record is only not reused.
        }
        --liveSlabs;
        given += SlabBytes;
    }
    freeListBytes -= emptied;
    freeAfterTrim = freeListBytes;
    return given;
}

namespace {

// The engine's own allocator keeps the same books: a request that would take the total
// past the runtime's limit fails, and every block counts its usable size and overhead.
// A request this large could not be met anyway, and adding a header to it would wrap.
bool tooLarge(std::size_t size) { return size > std::numeric_limits<std::size_t>::max() / 2; }

void* allocateBlock(JSMallocState* state, std::size_t size) {
    if (size == 0 || tooLarge(size) || state->malloc_size + size > state->malloc_limit) return nullptr;
    void* block = heapOf(state).allocate(size);
    if (!block) return nullptr;
    ++state->malloc_count;
    state->malloc_size += footprint(headerOf(block)->usable);
    return block;
}

void releaseBlock(JSMallocState* state, void* block) {
    if (!block) return;
    --state->malloc_count;
    state->malloc_size -= footprint(headerOf(block)->usable);
    heapOf(state).release(block);
}

void* reallocateBlock(JSMallocState* state, void* block, std::size_t size) {
    if (!block) return allocateBlock(state, size);
    if (size == 0) {
        releaseBlock(state, block);
        return nullptr;
    }
    if (tooLarge(size)) return nullptr;
    Header* header = headerOf(block);
    const std::size_t old = header->usable;
    if (header->slab) {
        if (size <= old) return block;
        void* moved = allocateBlock(state, size);
        if (!moved) return nullptr;
        std::memcpy(moved, block, old);
        releaseBlock(state, block);
        return moved;
    }
    if (state->malloc_size + size - old > state->malloc_limit) return nullptr;
    auto* grown = static_cast<Header*>(std::realloc(header, sizeof(Header) + size));
    if (!grown) return nullptr;
    grown->usable = size;
    state->malloc_size = state->malloc_size + size - old;
    return grown + 1;
}

std::size_t usableSize(const void* block) { return block ? headerOf(block)->usable : 0; }

}  // namespace

const JSMallocFunctions RuntimeHeap::functions = {allocateBlock, releaseBlock, reallocateBlock, usableSize};

}  // namespace qjs
