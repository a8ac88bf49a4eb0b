#include "scripting/RuntimeHeap.hpp"

#include <malloc.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#define ORVEK_HEAP_POISON(address, size) ASAN_POISON_MEMORY_REGION(address, size)
#define ORVEK_HEAP_UNPOISON(address, size) ASAN_UNPOISON_MEMORY_REGION(address, size)
#else
#define ORVEK_HEAP_POISON(address, size) ((void)(address), (void)(size))
#define ORVEK_HEAP_UNPOISON(address, size) ((void)(address), (void)(size))
#endif

namespace Orvek {
namespace {

constexpr std::size_t FirstRegion = 32u << 10;
constexpr std::size_t LargestRegion = 1u << 20;
// What the engine's own accounting adds per block; kept so that its limits and
// collection thresholds mean what they did with the C library.
constexpr std::size_t Overhead = 8;

void setHeader(void* block, std::uint64_t header) { std::memcpy(static_cast<std::byte*>(block) - 8, &header, sizeof header); }
std::uint64_t headerOf(const void* block) {
    std::uint64_t header;
    std::memcpy(&header, static_cast<const std::byte*>(block) - 8, sizeof header);
    return header;
}

std::size_t classFor(std::size_t size) { return (size + RuntimeHeap::HeaderSize + RuntimeHeap::Granule - 1) / RuntimeHeap::Granule; }
std::size_t capacityOf(std::size_t classIndex) { return classIndex * RuntimeHeap::Granule - RuntimeHeap::HeaderSize; }

// A large block: the C library's, with 16 bytes in front so the header sits where a
// small block's does and the payload stays 16-byte aligned.
constexpr std::size_t LargeFront = 16;

RuntimeHeap& heapOf(JSMallocState* state) { return *static_cast<RuntimeHeap*>(state->opaque); }

void* engineMalloc(JSMallocState* state, std::size_t size) {
    if (state->malloc_size + size > state->malloc_limit) return nullptr;
    void* block = heapOf(state).allocate(size);
    if (!block) return nullptr;
    state->malloc_count++;
    state->malloc_size += RuntimeHeap::usableSize(block) + Overhead;
    return block;
}

void engineFree(JSMallocState* state, void* block) {
    if (!block) return;
    state->malloc_count--;
    state->malloc_size -= RuntimeHeap::usableSize(block) + Overhead;
    heapOf(state).release(block);
}

void* engineRealloc(JSMallocState* state, void* block, std::size_t size) {
    if (!block) return size == 0 ? nullptr : engineMalloc(state, size);
    const std::size_t old = RuntimeHeap::usableSize(block);
    if (size == 0) {
        engineFree(state, block);
        return nullptr;
    }
    if (state->malloc_size + size - old > state->malloc_limit) return nullptr;
    void* moved = heapOf(state).reallocate(block, size);
    if (!moved) return nullptr;
    state->malloc_size += RuntimeHeap::usableSize(moved) - old;
    return moved;
}

std::size_t engineUsableSize(const void* block) { return block ? RuntimeHeap::usableSize(block) : 0; }

}  // namespace

const JSMallocFunctions RuntimeHeap::functions = {engineMalloc, engineFree, engineRealloc, engineUsableSize};

RuntimeHeap::~RuntimeHeap() {
    for (const Region& region : regions) {
        ORVEK_HEAP_UNPOISON(region.start, region.size);
        std::free(region.start);
    }
}

std::size_t RuntimeHeap::usableSize(const void* block) {
    const std::uint64_t classIndex = headerOf(block);
    if (classIndex != 0) return capacityOf(classIndex);
    return malloc_usable_size(const_cast<std::byte*>(static_cast<const std::byte*>(block) - LargeFront)) - LargeFront;
}

void* RuntimeHeap::carve(std::size_t classIndex) {
    const std::size_t bytes = classIndex * Granule;
    if (!cursor || static_cast<std::size_t>(limit - cursor) < bytes) {
        // The rest of the region is left unused: at most one largest block.
        const std::size_t size = regions.empty() ? FirstRegion : std::min(LargestRegion, reserved);
        auto* region = static_cast<std::byte*>(std::malloc(size));
        if (!region) return nullptr;
        regions.push_back({region, size});
        reserved += size;
        ORVEK_HEAP_POISON(region, size);
        cursor = region + (Granule - HeaderSize);  // headers at 8 mod 16, payloads aligned
        limit = region + size;
    }
    std::byte* header = cursor;
    cursor += bytes;
    ORVEK_HEAP_UNPOISON(header, bytes);
    void* block = header + HeaderSize;
    setHeader(block, classIndex);
    return block;
}

void* RuntimeHeap::allocate(std::size_t size) {
    if (size > LargestSmall) {
        auto* base = static_cast<std::byte*>(std::malloc(size + LargeFront));
        if (!base) return nullptr;
        void* block = base + LargeFront;
        setHeader(block, 0);
        return block;
    }
    const std::size_t classIndex = classFor(size == 0 ? 1 : size);
    if (void* block = freeLists[classIndex]) {
        ORVEK_HEAP_UNPOISON(block, capacityOf(classIndex));
        std::memcpy(&freeLists[classIndex], block, sizeof(void*));
        return block;
    }
    return carve(classIndex);
}

void RuntimeHeap::release(void* block) {
    if (!block) return;
    const std::uint64_t classIndex = headerOf(block);
    if (classIndex == 0) {
        std::free(static_cast<std::byte*>(block) - LargeFront);
        return;
    }
    std::memcpy(block, &freeLists[classIndex], sizeof(void*));
    freeLists[classIndex] = block;
    ORVEK_HEAP_POISON(block, capacityOf(classIndex));
}

void* RuntimeHeap::reallocate(void* block, std::size_t size) {
    if (!block) return allocate(size);
    const std::uint64_t classIndex = headerOf(block);
    if (classIndex == 0 && size > LargestSmall) {
        auto* base = static_cast<std::byte*>(std::realloc(static_cast<std::byte*>(block) - LargeFront, size + LargeFront));
        return base ? base + LargeFront : nullptr;
    }
    const std::size_t old = usableSize(block);
    // A small block keeps its place while the new size fits its class and would not
    // fit one half its size (arrays grow a little at a time; a shrink to nothing frees).
    if (classIndex != 0 && size <= old && classFor(size) * 2 > classIndex) return block;
    void* moved = allocate(size);
    if (!moved) return nullptr;
    std::memcpy(moved, block, std::min(old, size));
    release(block);
    return moved;
}

}  // namespace Orvek
