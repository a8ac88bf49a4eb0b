// The script runtime's own allocator, alone and under a runtime.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

#include "scripting/Binding.hpp"
#include "scripting/RuntimeHeap.hpp"

namespace {

struct Books {
    qjs::RuntimeHeap heap;
    JSMallocState state{};
    explicit Books(bool pooling = true) : heap(pooling) {
        state.malloc_limit = std::numeric_limits<std::size_t>::max();
        state.opaque = &heap;
    }
    void* allocate(std::size_t size) { return qjs::RuntimeHeap::functions.js_malloc(&state, size); }
    void* reallocate(void* block, std::size_t size) { return qjs::RuntimeHeap::functions.js_realloc(&state, block, size); }
    void release(void* block) { qjs::RuntimeHeap::functions.js_free(&state, block); }
    static std::size_t usable(const void* block) { return qjs::RuntimeHeap::functions.js_malloc_usable_size(block); }
};

bool holds(const void* block, std::size_t size, unsigned char byte) {
    const auto* bytes = static_cast<const unsigned char*>(block);
    for (std::size_t i = 0; i < size; ++i) {
        if (bytes[i] != byte) return false;
    }
    return true;
}

// Small and large blocks, grown and shrunk across the small limit, from the free lists and
// from the C library alone: each keeps its bytes, is aligned as the C library's are, and
// the engine's counts come back to nothing.
TEST(RuntimeHeap, BlocksOfEverySizeKeepTheirBytesAndTheBooksBalance) {
    for (const bool pooling : {true, false}) {
        SCOPED_TRACE(pooling ? "free lists" : "C library");
        Books books(pooling);
        std::vector<std::pair<void*, std::size_t>> blocks;
        for (std::size_t size = 1; size <= 3 * qjs::RuntimeHeap::MaxSmall; size += 7) {
            void* block = books.allocate(size);
            ASSERT_NE(block, nullptr) << size;
            EXPECT_EQ(reinterpret_cast<std::uintptr_t>(block) % 16, 0u) << size;
            EXPECT_GE(Books::usable(block), size);
            std::memset(block, static_cast<int>(size & 0xff), Books::usable(block));
            blocks.emplace_back(block, size);
        }
        EXPECT_EQ(books.state.malloc_count, blocks.size());
        for (auto& [block, size] : blocks) {
            const std::size_t kept = Books::usable(block);
            const std::size_t grown = size * 2 + qjs::RuntimeHeap::MaxSmall / 2;
            block = books.reallocate(block, grown);
            ASSERT_NE(block, nullptr) << size;
            EXPECT_TRUE(holds(block, kept, static_cast<unsigned char>(size & 0xff))) << "grown from " << size;
            block = books.reallocate(block, size);
            ASSERT_NE(block, nullptr) << size;
            EXPECT_TRUE(holds(block, size, static_cast<unsigned char>(size & 0xff))) << "shrunk back to " << size;
        }
        for (const auto& [block, size] : blocks) books.release(block);
        EXPECT_EQ(books.state.malloc_count, 0u);
        EXPECT_EQ(books.state.malloc_size, 0u);
        books.release(nullptr);
        EXPECT_EQ(books.reallocate(nullptr, 0), nullptr);
        void* last = books.reallocate(nullptr, 24);
        ASSERT_NE(last, nullptr);
        EXPECT_EQ(books.reallocate(last, 0), nullptr) << "a realloc to 0 frees";
        EXPECT_EQ(books.state.malloc_count, 0u);
    }
}

TEST(RuntimeHeap, FreedSmallBlocksAreHandedOutAgain) {
    Books books;
    void* first = books.allocate(40);
    books.release(first);
    EXPECT_EQ(books.allocate(33), first) << "a request of the same size class takes the freed block";
    std::vector<void*> many;
    for (int i = 0; i < 10000; ++i) many.push_back(books.allocate(64));
    const std::size_t slabs = books.heap.slabBytes();
    for (void* block : many) books.release(block);
    for (int i = 0; i < 10000; ++i) books.allocate(64);
    EXPECT_EQ(books.heap.slabBytes(), slabs) << "the second round lives in the first round's blocks";
}

// A burst takes many slabs; once its blocks are freed, the slabs wholly free go back to the
// C library, while a slab with one block still in use stays, and so do that block's bytes.
// What was given back is carved again for the next burst.
TEST(RuntimeHeap, ABurstsWhollyFreeSlabsAreGivenBack) {
    Books books;
    const std::size_t perSlab = qjs::RuntimeHeap::SlabBytes / 64;  // 48-byte blocks and headers
    std::vector<void*> burst;
    for (std::size_t i = 0; i < 40 * perSlab; ++i) {
        burst.push_back(books.allocate(i % 2 ? 40 : 120));  // two size classes, interleaved
        ASSERT_NE(burst.back(), nullptr);
    }
    const std::size_t held = books.heap.slabBytes();
    ASSERT_GE(held, 40 * qjs::RuntimeHeap::SlabBytes);
    void* kept = burst[burst.size() / 2];
    std::memset(kept, 0x5a, 120);
    EXPECT_EQ(books.heap.trimAfterBurst(), 0u) << "nothing is free yet";
    for (void* block : burst) {
        if (block != kept) books.release(block);
    }
    const std::size_t given = books.heap.trimAfterBurst();
    EXPECT_EQ(given, held - 2 * qjs::RuntimeHeap::SlabBytes)
        << "all but the slab holding the kept block and the newest one (emptied, kept for the next burst)";
    EXPECT_EQ(books.heap.slabBytes(), 2 * qjs::RuntimeHeap::SlabBytes);
    EXPECT_TRUE(holds(kept, 120, 0x5a));
    EXPECT_EQ(books.heap.trimAfterBurst(), 0u) << "nothing more was freed since";
    EXPECT_EQ(books.heap.releaseFreeSlabs(), 0u);

    // The next burst lives in the kept slabs' free blocks first, then in new slabs, and
    // every block is whole and distinct.
    std::vector<void*> again;
    for (std::size_t i = 0; i < 10 * perSlab; ++i) {
        void* block = books.allocate(i % 2 ? 40 : 120);
        ASSERT_NE(block, nullptr);
        std::memset(block, static_cast<int>(i & 0xff), i % 2 ? 40 : 120);
        again.push_back(block);
    }
    for (std::size_t i = 0; i < again.size(); ++i) {
        ASSERT_TRUE(holds(again[i], i % 2 ? 40 : 120, static_cast<unsigned char>(i & 0xff))) << i;
    }
    EXPECT_TRUE(holds(kept, 120, 0x5a));
    for (void* block : again) books.release(block);
    books.release(kept);
    books.heap.releaseFreeSlabs();
    EXPECT_EQ(books.heap.slabBytes(), qjs::RuntimeHeap::SlabBytes) << "only the newest slab is kept";
    EXPECT_EQ(books.state.malloc_count, 0u);
    EXPECT_EQ(books.heap.freeBytes(), 0u);
}

TEST(RuntimeHeap, TheEnginesMemoryLimitHolds) {
    Books books;
    books.state.malloc_limit = 4096;
    void* small = books.allocate(100);
    ASSERT_NE(small, nullptr);
    std::memset(small, 7, 100);
    EXPECT_EQ(books.allocate(5000), nullptr);
    EXPECT_EQ(books.reallocate(small, 5000), nullptr) << "a refused growth leaves the block as it was";
    EXPECT_TRUE(holds(small, 100, 7));
    EXPECT_EQ(books.state.malloc_count, 1u);

    // With no limit, a size whose header would wrap around is refused, not under-allocated.
    for (const bool pooling : {true, false}) {
        Books unlimited(pooling);
        const std::size_t huge = std::numeric_limits<std::size_t>::max() - 8;
        EXPECT_EQ(unlimited.allocate(huge), nullptr);
        void* block = unlimited.allocate(32);
        ASSERT_NE(block, nullptr);
        EXPECT_EQ(unlimited.reallocate(block, huge), nullptr);
        unlimited.release(block);
        EXPECT_EQ(unlimited.state.malloc_count, 0u);
    }

    // A script runtime on the heap: running out is the engine's error, and the context
    // carries on. The hoard grows by a mebibyte at a time, so the request refused leaves
    // room for the engine's error and the next script in every build. (Hoarding by small
    // blocks leaves, by the luck of where the limit falls, too little room to build the
    // error, and the engine then throws null.)
    qjs::Runtime runtime;
    qjs::Context context{runtime};
    JS_SetMemoryLimit(runtime.rt, 8 * 1024 * 1024);
    EXPECT_THROW(context.eval("const hoard = []; for (;;) hoard.push(new ArrayBuffer(1 << 20));", "<hoard>"),
                 qjs::exception);
    EXPECT_NE(context.takeException().toString().find("out of memory"), std::string::npos);
    EXPECT_EQ(context.eval("[1, 2, 3].map((x) => x * 2).join()", "<after>").toString(), "2,4,6");
}

}  // namespace
