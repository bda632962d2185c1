// The snapshot ring's replace, evict and drop rules, and its callback save and load.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "netplay/rbe_snap_ring.h"

namespace {

// A heap buffer that the ring may own; its first byte tells buffers apart.
uint8_t* blob(uint8_t mark, size_t size = 16) {
    // The memory comes from malloc because buffers change hands between the test and the ring, and
    // a test that still owns one, such as a taken spare or a refused buffer, releases it with
    // std::free.
    auto* b = static_cast<uint8_t*>(std::malloc(size));
    std::memset(b, mark, size);
    return b;
}

// Stores one 16-byte buffer per tick, marked with the low byte of the tick, so tick 40 can later
// be recognised by a first byte of 40. ASSERT_EQ returns from the function it stands in, which
// must be void; a failure therefore ends this helper but not the test that called it.
void store_all(RbeSnapRing* ring, std::initializer_list<uint32_t> ticks) {
    for (uint32_t t : ticks) ASSERT_EQ(rbe_snap_ring_store(ring, t, blob(static_cast<uint8_t>(t)), 16), 1);
}

// The pointer comparison shows that the ring keeps the very buffer it was given and not a copy.
// Storing tick 100 again swaps both pointer and size, 16 to 32, without adding an entry.
TEST(SnapRing, ATickStoredTwiceKeepsOneEntryWithTheSecondBuffer) {
    RbeSnapRing* ring = rbe_snap_ring_create(4);
    uint8_t* second = blob(2, 32);
    ASSERT_EQ(rbe_snap_ring_store(ring, 100, blob(1), 16), 1);
    ASSERT_EQ(rbe_snap_ring_store(ring, 100, second, 32), 1);
    size_t size = 0;
    EXPECT_EQ(rbe_snap_ring_peek(ring, 100, &size), second);
    EXPECT_EQ(size, 32u);
    EXPECT_EQ(rbe_snap_ring_count(ring), 1u);
    // Neither buffer is freed by the test: a store that returned 1 has taken ownership.
    rbe_snap_ring_destroy(ring);
}

// Eviction goes by tick value, not by the order of storing. With depth 3 the contents run {10, 20,
// 30}, {20, 30, 40}, {5, 30, 40} and finally {30, 40, 50}.
TEST(SnapRing, AFullRingEvictsItsSmallestTick) {
    RbeSnapRing* ring = rbe_snap_ring_create(3);
    store_all(ring, {10, 20, 30});
    store_all(ring, {40});
    EXPECT_FALSE(rbe_snap_ring_has(ring, 10));
    // A new tick below all those present is still accepted; the smallest of the old ones, 20,
    // makes room for it.
    store_all(ring, {5});
    EXPECT_FALSE(rbe_snap_ring_has(ring, 20));
    EXPECT_TRUE(rbe_snap_ring_has(ring, 5));
    store_all(ring, {50});
    EXPECT_FALSE(rbe_snap_ring_has(ring, 5)) << "5 is then the first to go";
    EXPECT_EQ(rbe_snap_ring_oldest_tick(ring), 30u);
    EXPECT_EQ(rbe_snap_ring_newest_tick(ring), 50u);
    EXPECT_EQ(rbe_snap_ring_count(ring), 3u);
    size_t size = 0;
    EXPECT_EQ(rbe_snap_ring_peek(ring, 40, &size)[0], 40) << "the survivors keep their own buffers";
    rbe_snap_ring_destroy(ring);
}

// A buffer let go (evicted, replaced, dropped) waits as the spare for the next snapshot; of two the larger
// is kept, and clearing the ring releases it.
TEST(SnapRing, TheLargestBufferLetGoIsHandedOutAsTheSpare) {
    RbeSnapRing* ring = rbe_snap_ring_create(2);
    // Starts at a nonzero value so that the 0 expected below must have been written by the call.
    size_t capacity = 99;
    EXPECT_EQ(rbe_snap_ring_take_spare(ring, &capacity), nullptr);
    EXPECT_EQ(capacity, 0u);
    uint8_t* first = blob(1, 64);
    ASSERT_EQ(rbe_snap_ring_store(ring, 10, first, 64), 1);
    // Tick 20 fills the second entry and tick 30 pushes out 10, whose 64-byte buffer becomes the
    // spare.
    store_all(ring, {20, 30});  // evicts 10
    // Taking the spare moves ownership to the test, which is why the next take finds nothing.
    uint8_t* spare = rbe_snap_ring_take_spare(ring, &capacity);
    EXPECT_EQ(spare, first);
    EXPECT_EQ(capacity, 64u);
    EXPECT_EQ(rbe_snap_ring_take_spare(ring, &capacity), nullptr) << "taken once";
    // Hands the taken buffer back to the ring. The 16-byte buffer it replaces becomes the spare,
    // so the drop below has a smaller spare to compete with.
    ASSERT_EQ(rbe_snap_ring_store(ring, 30, spare, 64), 1);  // replaces 30's buffer of 16
    EXPECT_EQ(rbe_snap_ring_drop_after(ring, 10), 2u);  // 20 (16 bytes) and 30 (64 bytes)
    EXPECT_EQ(rbe_snap_ring_take_spare(ring, &capacity), spare);
    EXPECT_EQ(capacity, 64u);
    // The second take made the test the owner again, so destroying the ring will not release this
    // buffer.
    std::free(spare);
    store_all(ring, {40});
    // Leaves a 16-byte spare behind, so that the clear has one to release and the null result
    // after it means something.
    rbe_snap_ring_drop_tick(ring, 40);
    rbe_snap_ring_clear(ring);
    EXPECT_EQ(rbe_snap_ring_take_spare(ring, &capacity), nullptr) << "cleared with the ring";
    rbe_snap_ring_destroy(ring);
}

TEST(SnapRing, DropsAndTheOldestAndNewestQueries) {
    RbeSnapRing* ring = rbe_snap_ring_create(8);
    // An empty ring answers 0 to both queries, the same as a ring holding just tick 0. A caller
    // that must tell the two apart needs the count or the has query.
    EXPECT_EQ(rbe_snap_ring_oldest_tick(ring), 0u);
    EXPECT_EQ(rbe_snap_ring_newest_tick(ring), 0u);
    store_all(ring, {0});
    EXPECT_EQ(rbe_snap_ring_oldest_tick(ring), 0u);
    EXPECT_EQ(rbe_snap_ring_newest_tick(ring), 0u);
    EXPECT_EQ(rbe_snap_ring_drop_tick(ring, 0), 1);
    EXPECT_EQ(rbe_snap_ring_drop_tick(ring, 0), 0);

    store_all(ring, {10, 20, 30});
    // The bound is exclusive: 20 itself stays, and the return value is the number of entries
    // dropped.
    EXPECT_EQ(rbe_snap_ring_drop_after(ring, 20), 1u);
    EXPECT_TRUE(rbe_snap_ring_has(ring, 10));
    EXPECT_TRUE(rbe_snap_ring_has(ring, 20));
    EXPECT_FALSE(rbe_snap_ring_has(ring, 30));
    // Preset to 7 to show that a failed peek also resets the size.
    size_t size = 7;
    EXPECT_EQ(rbe_snap_ring_peek(ring, 30, &size), nullptr);
    EXPECT_EQ(size, 0u);
    // Freed entries are reused before anything is evicted.
    store_all(ring, {1, 2, 3, 4, 5, 6});
    // Ticks 10 and 20 plus the six new ones fill the depth of 8 exactly, so nothing had to leave.
    EXPECT_EQ(rbe_snap_ring_count(ring), 8u);
    EXPECT_TRUE(rbe_snap_ring_has(ring, 10));
    rbe_snap_ring_clear(ring);
    EXPECT_EQ(rbe_snap_ring_count(ring), 0u);
    EXPECT_FALSE(rbe_snap_ring_has(ring, 10));
    rbe_snap_ring_destroy(ring);
}

// A requested depth of 0 gives the default 40 and 100000 is cut to 512, while a null ring reports
// 0 for depth and count.
TEST(SnapRing, DepthBoundsAndRefusedStores) {
    RbeSnapRing* dflt = rbe_snap_ring_create(0);
    RbeSnapRing* big = rbe_snap_ring_create(100000);
    EXPECT_EQ(rbe_snap_ring_depth(dflt), 40u);
    EXPECT_EQ(rbe_snap_ring_depth(big), 512u);
    EXPECT_EQ(rbe_snap_ring_depth(nullptr), 0u);
    EXPECT_EQ(rbe_snap_ring_count(nullptr), 0u);
    // Refused: the caller keeps its buffer.
    uint8_t* b = blob(9);
    // The same buffer goes through two refused stores and is freed once at the end, which works
    // because a store returning 0 does not take ownership.
    EXPECT_EQ(rbe_snap_ring_store(nullptr, 1, b, 16), 0);
    EXPECT_EQ(rbe_snap_ring_store(dflt, 1, b, 0), 0);
    EXPECT_EQ(rbe_snap_ring_store(dflt, 1, nullptr, 16), 0);
    EXPECT_EQ(rbe_snap_ring_count(dflt), 0u);
    std::free(b);
    rbe_snap_ring_destroy(dflt);
    rbe_snap_ring_destroy(big);
}

// Steers the fake callbacks and records what the load callback received. The save result and the
// handing over of a buffer are separate switches, so a save can also report success without giving
// any buffer.
struct FakeState {
    int save_result = 1;
    bool hand_buffer = true;
    uint32_t loaded_tick = 0;
    uint8_t loaded_mark = 0;
    int load_result = 1;
};

int fake_save(void* user, uint32_t tick, uint8_t** out, size_t* size) {
    auto* s = static_cast<FakeState*>(user);
    // A failing save allocates nothing, so no buffer is left without an owner when the ring
    // refuses it.
    const bool hand = s->hand_buffer && s->save_result;
    *out = hand ? blob(static_cast<uint8_t>(tick)) : nullptr;
    *size = hand ? 16 : 0;
    return s->save_result;
}

// Reads the mark without freeing the buffer, which still belongs to the ring.
int fake_load(void* user, uint32_t tick, const uint8_t* buffer, size_t) {
    auto* s = static_cast<FakeState*>(user);
    s->loaded_tick = tick;
    s->loaded_mark = buffer[0];
    return s->load_result;
}

TEST(SnapRing, CallbackSaveAndLoad) {
    RbeSnapRing* ring = rbe_snap_ring_create(4);
    FakeState state;
    const RbeSnapHooks hooks{&state, fake_save, fake_load};
    const RbeSnapHooks no_callbacks{&state, nullptr, nullptr};

    EXPECT_EQ(rbe_snap_ring_save(ring, 7, &hooks), 1);
    // A value other than 1 shows that the ring passes the callback's result through instead of
    // turning it into a plain yes.
    state.load_result = 5;
    EXPECT_EQ(rbe_snap_ring_load(ring, 7, &hooks), 5) << "the load callback's result";
    EXPECT_EQ(state.loaded_tick, 7u);
    EXPECT_EQ(state.loaded_mark, 7);
    EXPECT_EQ(rbe_snap_ring_load(ring, 8, &hooks), 0) << "absent";
    // Tick 7 is present here, so the 0 comes from the absent load callback and not from a missing
    // entry.
    EXPECT_EQ(rbe_snap_ring_load(ring, 7, &no_callbacks), 0);
    EXPECT_EQ(rbe_snap_ring_save(ring, 9, &no_callbacks), 0);
    state.save_result = 0;
    EXPECT_EQ(rbe_snap_ring_save(ring, 9, &hooks), 0) << "a failing save stores nothing";
    state.save_result = 1;
    state.hand_buffer = false;
    EXPECT_EQ(rbe_snap_ring_save(ring, 9, &hooks), 0) << "no buffer";
    // Tick 7 is still the one entry: none of the three attempts to save tick 9 left anything
    // behind.
    EXPECT_EQ(rbe_snap_ring_count(ring), 1u);
    rbe_snap_ring_destroy(ring);
}

}  // namespace
