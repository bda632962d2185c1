/*
 * Keeps snapshots in a fixed array of unordered entries and finds them by scanning it, so lookup,
 * eviction and the tick queries are linear in the depth. A buffer leaves its entry through one
 * helper, which either frees it or makes it the spare, unless the spare is larger. Saving lets a
 * hook produce the buffer and then stores it; loading finds the buffer and lends it to another
 * hook. The count has to match the number of used entries, since the search for a free entry
 * depends on it.
 */
#include "netplay/rbe_snap_ring.h"

#include <cstdlib>
#include <new>

namespace {

struct Entry {
    bool used;
    uint32_t tick;
    uint8_t* buffer;
    uint64_t size;
    uint64_t tag;
};

}  // namespace

struct RbeSnapRing {
    Entry* entries;
    uint32_t depth;
    uint32_t count;
    uint32_t cursor;  // where the search for a free entry starts
    uint8_t* spare;
    uint64_t spare_size;
    uint64_t spare_tag;
};

namespace {

// A buffer the ring no longer holds a snapshot in: kept as the spare when it is at least as large.
void retire(RbeSnapRing* ring, uint8_t* buffer, uint64_t size, uint64_t tag) {
    if (!buffer) return;
    // On equal sizes the newer buffer wins, so the spare's tag names the later content. With a
    // spare of 100 bytes, a retired buffer of 80 is freed at once, while one of 100 or 120 takes
    // the spare's place.
    if (ring->spare && ring->spare_size > size) {
        std::free(buffer);
        return;
    }
    std::free(ring->spare);
    ring->spare = buffer;
    ring->spare_size = size;
    ring->spare_tag = tag;
}

// Empties the entry but leaves the count alone: clear resets the count once for the whole ring,
// and single removals go through drop, which lowers it.
void release(RbeSnapRing* ring, Entry& e) {
    retire(ring, e.buffer, e.size, e.tag);
    e = Entry{};
}

// Accepts a null ring, which the public lookups rely on. An unused entry has tick 0, so the used
// flag is what keeps it from matching a search for tick 0.
Entry* find(const RbeSnapRing* ring, uint32_t tick) {
    if (!ring) return nullptr;
    for (uint32_t i = 0; i < ring->depth; ++i)
        if (ring->entries[i].used && ring->entries[i].tick == tick) return &ring->entries[i];
    return nullptr;
}

void drop(RbeSnapRing* ring, Entry& e) {
    release(ring, e);
    --ring->count;
}

}  // namespace

RbeSnapRing* rbe_snap_ring_create(uint32_t depth) {
    if (depth == 0) depth = kRbeSnapRingDefaultDepth;
    if (depth > kRbeSnapRingMaxDepth) depth = kRbeSnapRingMaxDepth;
    auto* ring = new (std::nothrow) RbeSnapRing{};
    if (!ring) return nullptr;
    ring->entries = new (std::nothrow) Entry[depth]{};
    if (!ring->entries) {
        delete ring;
        return nullptr;
    }
    ring->depth = depth;
    return ring;
}

void rbe_snap_ring_destroy(RbeSnapRing* ring) {
    if (!ring) return;
    rbe_snap_ring_clear(ring);
    delete[] ring->entries;
    delete ring;
}

void rbe_snap_ring_clear(RbeSnapRing* ring) {
    if (!ring) return;
    // Each release may turn a buffer into the spare, so after the loop one buffer can still be
    // held there and has to be freed separately.
    for (uint32_t i = 0; i < ring->depth; ++i) release(ring, ring->entries[i]);
    ring->count = 0;
    ring->cursor = 0;
    std::free(ring->spare);
    ring->spare = nullptr;
    ring->spare_size = 0;
    ring->spare_tag = 0;
}

uint32_t rbe_snap_ring_depth(const RbeSnapRing* ring) { return ring ? ring->depth : 0; }
uint32_t rbe_snap_ring_count(const RbeSnapRing* ring) { return ring ? ring->count : 0; }
int rbe_snap_ring_has(const RbeSnapRing* ring, uint32_t tick) { return find(ring, tick) != nullptr; }

int rbe_snap_ring_store(RbeSnapRing* ring, uint32_t tick, uint8_t* buffer, size_t size) {
    return rbe_snap_ring_store_tagged(ring, tick, buffer, size, 0);
}

int rbe_snap_ring_store_tagged(RbeSnapRing* ring, uint32_t tick, uint8_t* buffer, size_t size, uint64_t tag) {
    if (!ring || !buffer || size == 0) return 0;
    if (ring->depth == 0) {
        std::free(buffer);
        return 0;
    }
    // Replacing in place comes before the check for a full ring, so a tick never takes two entries
    // and a full ring evicts nothing for it. Count and cursor stay as they are.
    if (Entry* same = find(ring, tick)) {
        retire(ring, same->buffer, same->size, same->tag);
        same->buffer = buffer;
        same->size = size;
        same->tag = tag;
        return 1;
    }
    uint32_t slot = 0;
    // A count below the depth means that some entry is unused, which is what ends the search loop.
    if (ring->count < ring->depth) {
        slot = ring->cursor % ring->depth;
        while (ring->entries[slot].used) slot = (slot + 1) % ring->depth;
        ++ring->count;
    } else {
        // Every entry is used here, so ticks are compared without the flag. With depth 4 holding
        // 10 to 13, storing 14 evicts 10. The incoming tick takes no part in the comparison:
        // storing 5 would evict 10 as well.
        for (uint32_t i = 1; i < ring->depth; ++i)
            if (ring->entries[i].tick < ring->entries[slot].tick) slot = i;
        retire(ring, ring->entries[slot].buffer, ring->entries[slot].size, ring->entries[slot].tag);
    }
    ring->entries[slot] = Entry{true, tick, buffer, size, tag};
    ring->cursor = (slot + 1) % ring->depth;
    return 1;
}

uint8_t* rbe_snap_ring_take_spare(RbeSnapRing* ring, size_t* out_capacity, uint64_t* out_tag) {
    uint8_t* spare = ring ? ring->spare : nullptr;
    if (out_capacity) *out_capacity = spare ? static_cast<size_t>(ring->spare_size) : 0;
    if (out_tag) *out_tag = spare ? ring->spare_tag : 0;
    if (spare) {
        ring->spare = nullptr;
        ring->spare_size = 0;
        ring->spare_tag = 0;
    }
    return spare;
}

const uint8_t* rbe_snap_ring_peek(const RbeSnapRing* ring, uint32_t tick, size_t* out_size) {
    const Entry* e = find(ring, tick);
    if (out_size) *out_size = e ? static_cast<size_t>(e->size) : 0;
    return e ? e->buffer : nullptr;
}

int rbe_snap_ring_drop_tick(RbeSnapRing* ring, uint32_t tick) {
    Entry* e = find(ring, tick);
    if (!e) return 0;
    drop(ring, *e);
    return 1;
}

uint32_t rbe_snap_ring_drop_after(RbeSnapRing* ring, uint32_t tick) {
    if (!ring) return 0;
    uint32_t dropped = 0;
    for (uint32_t i = 0; i < ring->depth; ++i) {
        Entry& e = ring->entries[i];
        // The given tick itself stays. Dropping does not move other entries, so the scan can go
        // on.
        if (e.used && e.tick > tick) {
            drop(ring, e);
            ++dropped;
        }
    }
    return dropped;
}

uint32_t rbe_snap_ring_oldest_tick(const RbeSnapRing* ring) {
    bool any = false;
    uint32_t oldest = 0;
    for (uint32_t i = 0; ring && i < ring->depth; ++i) {
        const Entry& e = ring->entries[i];
        // The flag separates "nothing seen yet" from a held tick 0, which a start value of 0 alone
        // could not.
        if (e.used && (!any || e.tick < oldest)) oldest = e.tick, any = true;
    }
    return oldest;
}

int rbe_snap_ring_newest_at_or_below(const RbeSnapRing* ring, uint32_t bound, bool (*accept)(uint32_t tick),
                                     uint32_t* out) {
    bool any = false;
    uint32_t best = 0;
    for (uint32_t i = 0; ring && i < ring->depth; ++i) {
        const Entry& e = ring->entries[i];
        // accept is asked last, and only about a tick that would beat the best so far, so it does
        // not see every held tick. When nothing qualifies, out is left untouched.
        if (!e.used || e.tick > bound || (any && e.tick <= best) || (accept && !accept(e.tick))) continue;
        best = e.tick;
        any = true;
    }
    if (any && out) *out = best;
    return any ? 1 : 0;
}

uint32_t rbe_snap_ring_newest_tick(const RbeSnapRing* ring) {
    uint32_t newest = 0;
    for (uint32_t i = 0; ring && i < ring->depth; ++i)
        if (ring->entries[i].used && ring->entries[i].tick > newest) newest = ring->entries[i].tick;
    return newest;
}

int rbe_snap_ring_save(RbeSnapRing* ring, uint32_t tick, const RbeSnapHooks* hooks) {
    if (!ring || !hooks || !hooks->save) return 0;
    uint8_t* buffer = nullptr;
    size_t size = 0;
    // After a failed save the out values are ignored, so the hook stays responsible for its own
    // memory.
    if (!hooks->save(hooks->user, tick, &buffer, &size)) return 0;
    // The store would refuse such a result and leave the buffer with its caller, which is this
    // function, so it is released here. free accepts null.
    if (!buffer || size == 0) {
        std::free(buffer);
        return 0;
    }
    return rbe_snap_ring_store(ring, tick, buffer, size);
}

int rbe_snap_ring_load(RbeSnapRing* ring, uint32_t tick, const RbeSnapHooks* hooks) {
    if (!hooks || !hooks->load) return 0;
    size_t size = 0;
    const uint8_t* buffer = rbe_snap_ring_peek(ring, tick, &size);
    // An absent tick gives 0 without calling the hook, so the caller cannot tell it from a load
    // hook that returned 0.
    if (!buffer) return 0;
    return hooks->load(hooks->user, tick, buffer, size);
}
