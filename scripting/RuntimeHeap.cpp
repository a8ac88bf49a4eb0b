#include "scripting/RuntimeHeap.hpp"

#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>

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

// Before every block: its usable size, and whether it came from a free list. Its size
// keeps the block after it 16-byte aligned, as the C library's are.
struct Header {
    std::size_t usable;
    std::size_t pooled;
};
static_assert(sizeof(Header) == RuntimeHeap::Granule);

Header* headerOf(const void* block) { return static_cast<Header*>(const_cast<void*>(block)) - 1; }

RuntimeHeap& heapOf(JSMallocState* state) { return *static_cast<RuntimeHeap*>(state->opaque); }

// What the engine counts for a block: its usable size and its header.
std::size_t footprint(std::size_t usable) { return usable + sizeof(Header); }

}  // namespace

const bool RuntimeHeap::pooled = Pooled;

RuntimeHeap::~RuntimeHeap() {
    for (void* slab : slabs) std::free(slab);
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
    const std::size_t bytes = sizeof(Header) + usable;
    if (static_cast<std::size_t>(limit - cursor) < bytes) {
        void* slab = std::malloc(SlabBytes);
        if (!slab) return nullptr;
        try {
            slabs.push_back(slab);
        } catch (const std::bad_alloc&) {
            std::free(slab);
            return nullptr;
        }
        cursor = static_cast<char*>(slab);
        limit = cursor + SlabBytes;
    }
    auto* header = reinterpret_cast<Header*>(cursor);
    cursor += bytes;
    *header = Header{usable, 1};
    return header + 1;
}

void RuntimeHeap::release(void* block) {
    Header* header = headerOf(block);
    if (!header->pooled) {
        std::free(header);
        return;
    }
    const std::size_t index = header->usable / Granule - 1;
    auto* entry = static_cast<FreeBlock*>(block);
    entry->next = freeLists[index];
    freeLists[index] = entry;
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
    if (header->pooled) {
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
