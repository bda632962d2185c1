// The snapshot ring: a bounded set of machine-state snapshots keyed by sim tick, for rollback to rewind to.
// A tick is held at most once (storing it again replaces its snapshot); a full ring evicts its smallest
// tick. Entries are not ordered by tick; tick comparisons are unsigned. The ring owns every buffer stored in
// it (heap blocks released with free()). Emulation thread only.
//
// Of the buffers it lets go (replaced, evicted, dropped) the ring keeps the largest as a spare until the next
// one is taken, so that the snapshot that follows can be written into memory already in use rather than
// into fresh pages. A buffer may be stored with a tag, which comes back with it as the spare: its storer's
// name for what the buffer holds (0: nothing known).
#pragma once

#include <cstddef>
#include <cstdint>

struct RbeSnapRing;

inline constexpr uint32_t kRbeSnapRingDefaultDepth = 40;
inline constexpr uint32_t kRbeSnapRingMaxDepth = 512;

// For rings filled through callbacks. save hands over a heap buffer (nonzero on success); load's result is
// returned to the caller of rbe_snap_ring_load.
struct RbeSnapHooks {
    void* user;
    int (*save)(void* user, uint32_t tick, uint8_t** out_buffer, size_t* out_size);
    int (*load)(void* user, uint32_t tick, const uint8_t* buffer, size_t size);
};

// Depth 0 gives 40, above 512 gives 512; null when memory fails.
RbeSnapRing* rbe_snap_ring_create(uint32_t depth);
void rbe_snap_ring_destroy(RbeSnapRing* ring);
void rbe_snap_ring_clear(RbeSnapRing* ring);
uint32_t rbe_snap_ring_depth(const RbeSnapRing* ring);
uint32_t rbe_snap_ring_count(const RbeSnapRing* ring);
int rbe_snap_ring_has(const RbeSnapRing* ring, uint32_t tick);
// 1 when stored, and the ring then owns the buffer. Without a buffer, a size or a ring: 0, and the caller
// keeps its buffer.
int rbe_snap_ring_store(RbeSnapRing* ring, uint32_t tick, uint8_t* buffer, size_t size);
int rbe_snap_ring_store_tagged(RbeSnapRing* ring, uint32_t tick, uint8_t* buffer, size_t size, uint64_t tag);
// The stored buffer itself (valid until its entry is replaced, dropped or cleared); null and size 0 when
// the tick is absent.
const uint8_t* rbe_snap_ring_peek(const RbeSnapRing* ring, uint32_t tick, size_t* out_size);
int rbe_snap_ring_drop_tick(RbeSnapRing* ring, uint32_t tick);
// Forgets every snapshot of a tick after the given one (an abandoned timeline); returns how many.
uint32_t rbe_snap_ring_drop_after(RbeSnapRing* ring, uint32_t tick);
// 0 when the ring is empty.
uint32_t rbe_snap_ring_oldest_tick(const RbeSnapRing* ring);
uint32_t rbe_snap_ring_newest_tick(const RbeSnapRing* ring);
// The newest held tick at or below bound that accept takes (every tick without accept): 1 with it, else 0.
int rbe_snap_ring_newest_at_or_below(const RbeSnapRing* ring, uint32_t bound, bool (*accept)(uint32_t tick),
                                     uint32_t* out);
// The spare buffer (the caller's from now on) and the size of the snapshot it held, which it can hold
// again; null and 0 when there is none. Clearing or destroying the ring releases it.
uint8_t* rbe_snap_ring_take_spare(RbeSnapRing* ring, size_t* out_capacity, uint64_t* out_tag = nullptr);
int rbe_snap_ring_save(RbeSnapRing* ring, uint32_t tick, const RbeSnapHooks* hooks);
int rbe_snap_ring_load(RbeSnapRing* ring, uint32_t tick, const RbeSnapHooks* hooks);
