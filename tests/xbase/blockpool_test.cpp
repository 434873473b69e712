#include "xbase/blockpool.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <random>
#include <vector>

using namespace xbase;

namespace {

// Every live block keeps what was written into it while blocks of every size come and go;
// freed blocks are handed out again before the pool grows, and the regions go back to the
// system only once no block is in use.
TEST(BlockPool, BlocksStayApartAndAreReused) {
    TxbBlockPool pool;
    std::mt19937 rng(7);
    struct Live {
        size_t bytes;
        uint8_t fill;
    };
    std::map<uint8_t*, Live> live;
    auto check = [&](uint8_t* p, const Live& l) {
        for (size_t i = 0; i < l.bytes; ++i)
            if (p[i] != l.fill) return false;
        return true;
    };
    for (int round = 0; round < 20000; ++round) {
        if (live.empty() || rng() % 3 != 0) {
            // Mostly page-sized blocks, some beyond the pool's largest.
            const size_t bytes = rng() % 50 == 0 ? TxbBlockPool::Largest + 1 + rng() % 5000 : 1 + rng() % 3000;
            auto* p = static_cast<uint8_t*>(pool.Allocate(bytes));
            ASSERT_EQ(reinterpret_cast<uintptr_t>(p) % TxbBlockPool::Grain, 0u);
            const auto fill = uint8_t(rng());
            std::memset(p, fill, bytes);
            ASSERT_TRUE(live.emplace(p, Live{bytes, fill}).second);
        } else {
            auto it = live.begin();
            std::advance(it, rng() % live.size());
            ASSERT_TRUE(check(it->first, it->second));
            pool.Free(it->first, it->second.bytes);
            live.erase(it);
        }
    }
    for (const auto& [p, l] : live) ASSERT_TRUE(check(p, l));
    EXPECT_EQ(pool.LiveBlocks(), live.size());
    // A freed block of a size is the next one of that size.
    void* a = pool.Allocate(700);
    pool.Free(a, 700);
    EXPECT_EQ(pool.Allocate(680), a);
    pool.Free(a, 680);
    const size_t regions = pool.RegionBytes();
    EXPECT_GT(regions, 0u);
    pool.Trim();
    EXPECT_EQ(pool.RegionBytes(), regions) << "blocks are still in use";
    for (const auto& [p, l] : live) pool.Free(p, l.bytes);
    EXPECT_EQ(pool.LiveBlocks(), 0u);
    pool.Trim();
    EXPECT_EQ(pool.RegionBytes(), 0u);
    // And it serves again afterwards.
    void* b = pool.Allocate(100);
    std::memset(b, 1, 100);
    pool.Free(b, 100);
}

// A pool that serves a few pages (an index opened to be kept up to date) maps a small region
// of its own; one that grows takes large regions after it.
TEST(BlockPool, AFewBlocksTakeASmallRegion) {
    TxbBlockPool pool;
    std::vector<void*> blocks;
    for (int i = 0; i < 8; ++i) blocks.push_back(pool.Allocate(512));
    const size_t small = pool.RegionBytes();
    EXPECT_GT(small, 0u);
    EXPECT_LE(small, size_t(256) << 10);
    for (int i = 0; i < 1000; ++i) blocks.push_back(pool.Allocate(1024));
    EXPECT_GE(pool.RegionBytes(), small + (size_t(8) << 20));
    for (size_t i = 0; i < blocks.size(); ++i) pool.Free(blocks[i], i < 8 ? 512 : 1024);
    pool.Trim();
    EXPECT_EQ(pool.RegionBytes(), 0u);
}

TEST(BlockPool, HugeHintedTablesAreUsable) {
    for (const size_t n : {size_t(10), size_t(1) << 20}) {
        std::vector<uint64_t, THugeHintedAllocator<uint64_t>> v(n, 3);
        v[n - 1] = 9;
        EXPECT_EQ(v[0] + v[n - 1], 12u);
    }
}

}  // namespace
