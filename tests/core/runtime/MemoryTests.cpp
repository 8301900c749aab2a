#include "core/runtime/Memory.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <fstream>
#include <memory>
#include <vector>

using namespace vantrel;

namespace {

[[maybe_unused]] long residentKilobytes()
{
    std::ifstream statm("/proc/self/statm");
    long size = 0, resident = 0;
    statm >> size >> resident;
    return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

} // namespace

// Freed blocks below one that stays held are not returned by the allocator on its own; the call
// gives their pages back.
TEST(Memory, ReturnsFreedHeapPagesBelowAHeldBlock)
{
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the sanitizer's allocator keeps its own pages";
#else
    std::vector<std::unique_ptr<char[]>> blocks;
    for (int i = 0; i < 32 * 1024; ++i) {
        blocks.emplace_back(new char[1000]);
        std::fill_n(blocks.back().get(), 1000, static_cast<char>(i));
    }
    auto held = std::move(blocks.back());
    blocks.pop_back();
    blocks.clear();
    long const before = residentKilobytes();
    returnFreedMemory();
    long const after = residentKilobytes();
    EXPECT_GT(before - after, 16 * 1024) << before << " kB before, " << after << " kB after";
    EXPECT_EQ(held[0], static_cast<char>(32 * 1024 - 1));
#endif
}
