// The script runtime's own heap: blocks of every size class and beyond, moved, grown and
// shrunk with their contents, and the engine's accounting kept through it.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "scripting/Binding.hpp"
#include "scripting/RuntimeHeap.hpp"

using Orvek::RuntimeHeap;

namespace {

void fill(void* block, std::size_t size, unsigned char seed) {
    auto* bytes = static_cast<unsigned char*>(block);
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<unsigned char>(seed + i * 7);
}

bool holds(const void* block, std::size_t size, unsigned char seed) {
    const auto* bytes = static_cast<const unsigned char*>(block);
    for (std::size_t i = 0; i < size; ++i) {
        if (bytes[i] != static_cast<unsigned char>(seed + i * 7)) return false;
    }
    return true;
}

}  // namespace

TEST(RuntimeHeap, BlocksOfEverySizeKeepTheirBytesAndAlignment) {
    RuntimeHeap heap;
    const std::size_t sizes[] = {1, 8, 9, 24, 100, RuntimeHeap::LargestSmall - 1, RuntimeHeap::LargestSmall,
                                 RuntimeHeap::LargestSmall + 1, 5000, 3u << 20};
    std::vector<void*> blocks;
    for (std::size_t i = 0; i < std::size(sizes); ++i) {
        void* block = heap.allocate(sizes[i]);
        ASSERT_NE(block, nullptr) << sizes[i];
        EXPECT_EQ(reinterpret_cast<std::uintptr_t>(block) % 16, 0u) << "16-byte aligned at " << sizes[i];
        EXPECT_GE(RuntimeHeap::usableSize(block), sizes[i]);
        fill(block, sizes[i], static_cast<unsigned char>(i));
        blocks.push_back(block);
    }
    for (std::size_t i = 0; i < std::size(sizes); ++i) {
        EXPECT_TRUE(holds(blocks[i], sizes[i], static_cast<unsigned char>(i))) << "no block overlaps another: " << sizes[i];
    }
    // Freed blocks are handed out again, and never while in use.
    void* reused = blocks[2];
    heap.release(reused);
    void* again = heap.allocate(sizes[2]);
    EXPECT_EQ(again, reused) << "a freed block of the class is taken first";
    for (std::size_t i = 0; i < std::size(sizes); ++i) heap.release(i == 2 ? again : blocks[i]);
}

TEST(RuntimeHeap, ReallocationKeepsTheContentsAcrossClassesAndLargeBlocks) {
    RuntimeHeap heap;
    // Grown step by step from one byte past the small classes and back down.
    const std::size_t steps[] = {1, 17, 40, 200, RuntimeHeap::LargestSmall, 4096, 70000, 300, 16, 2};
    void* block = heap.reallocate(nullptr, steps[0]);
    fill(block, steps[0], 3);
    std::size_t kept = steps[0];
    for (std::size_t i = 1; i < std::size(steps); ++i) {
        block = heap.reallocate(block, steps[i]);
        ASSERT_NE(block, nullptr);
        EXPECT_EQ(reinterpret_cast<std::uintptr_t>(block) % 16, 0u);
        const std::size_t common = std::min(kept, steps[i]);
        EXPECT_TRUE(holds(block, common, 3)) << "contents kept from " << kept << " to " << steps[i] << " bytes";
        fill(block, steps[i], 3);
        kept = steps[i];
    }
    heap.release(block);
}

// The engine counts what it holds through the heap: its usage report and its memory
// limit behave as with the C library's allocator.
TEST(RuntimeHeap, TheEngineAccountsAndLimitsThroughIt) {
    qjs::Runtime runtime;
    qjs::Context context(runtime);
    JSMemoryUsage before{};
    JS_ComputeMemoryUsage(runtime.rt, &before);
    EXPECT_GT(before.malloc_count, 0);
    context.eval("globalThis.keep = []; for (let i = 0; i < 20000; ++i) keep.push({ i, text: 'x' + i });", "<t>");
    JSMemoryUsage grown{};
    JS_ComputeMemoryUsage(runtime.rt, &grown);
    EXPECT_GT(grown.malloc_size, before.malloc_size + 20000 * 32) << "the objects are counted";
    context.eval("globalThis.keep = null;", "<t>");
    JS_RunGC(runtime.rt);
    JSMemoryUsage freed{};
    JS_ComputeMemoryUsage(runtime.rt, &freed);
    EXPECT_LT(freed.malloc_size, grown.malloc_size / 2) << "freed blocks leave the count";

    JS_SetMemoryLimit(runtime.rt, static_cast<std::size_t>(freed.malloc_size) + (1u << 20));
    EXPECT_THROW(context.eval("const big = []; for (;;) big.push({ a: 1, b: 2 });", "<t>"), qjs::exception)
        << "the limit ends the allocations";
    context.takeException();
    JS_SetMemoryLimit(runtime.rt, static_cast<std::size_t>(before.malloc_limit));
    EXPECT_EQ(context.eval("1 + 1", "<t>").toString(), "2") << "the runtime goes on after the limit was hit";
}
