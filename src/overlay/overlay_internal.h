// State the overlay modules share among themselves: the cache index and the lazy manifest index (cache),
// the candidate table with its entry and range indexes, owners, loaded paths and pairs (loader), and the
// generations the dispatcher keys its remembered answers on. Only src/overlay includes this header.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "core/cpu_state.h"
#include "overlay/overlay_abi.h"

namespace overlay_detail {

inline constexpr int kCacheIdxCap = 4096;
inline constexpr int kLazyManCap = 65536;
inline constexpr int kLazyBuckets = 65536;
inline constexpr int kLazyLinkCap = 524288;
inline constexpr int kCandCap = 32768;
inline constexpr int kEntryIndexSlots = 65536;
inline constexpr int kRangeLinkCap = 262144;
inline constexpr int kMaxOwners = 4096;
inline constexpr int kMaxLoadedPaths = 4096;
inline constexpr int kMaxPairs = 4096;
inline constexpr int kMaxCheckedRegions = 256;
inline constexpr int kRamPages = 512;
inline constexpr int kMaxRanges = 16;
inline constexpr int kPathCap = 768;
inline constexpr int kMsgCap = 256;
inline constexpr u32 kGuestRamBytes = 0x200000;
inline constexpr u32 kGuestPhysMask = 0x1FFFFFFF;
inline constexpr u32 kHashMul = 0x9E3779B1u;
inline constexpr u32 kBootTextRegion = 0x10000;
inline constexpr int kWarmMaxEntries = 8;
inline constexpr int kWarmDelayMs = 5000;

inline constexpr u8 kFlavourGcc = 2;
inline constexpr u8 kFlavourTcc = 1;
inline constexpr const char* kArchDir = "win-x64";

// One F line of a manifest with its R lines.
struct OverlayManifestEntry {
    u32 entry;  // KSEG0 alias of the physical entry
    u32 crc;
    s32 valid;
    u32 start[kMaxRanges];
    u32 len[kMaxRanges];
    s32 count;
};

// Provenance header values.
inline constexpr int kProvenanceNone = 0;
inline constexpr int kProvenanceHosted = 1;
inline constexpr int kProvenanceOrphan = 2;
inline constexpr int kProvenanceBad = -1;

struct ParsedManifest {
    std::vector<OverlayManifestEntry> entries;
    u64 pair_id = 0;
    bool has_pair = false;
    int provenance = kProvenanceNone;
};

struct OverlayCacheEntry {
    u32 region;
    u32 key;
    u64 mtime;
    s32 manifest_entries;
    s32 indexed_entries;
    u8 flavour;
    u8 indexed;
    u8 failed;
    s32 bios_resident;
    s32 suppressed;
    char path[kPathCap];
};

struct OverlayLazyManifest {
    s32 cache_index;
    OverlayManifestEntry man;
    s32 gen_sum;
    u8 match;  // 255 never compared, 0 matched, 1 did not
    s32 next_bucket;
    s32 next_shard;
};

struct LinkNode {
    s32 record;
    s32 next;
};

struct CacheState {
    OverlayCacheEntry idx[kCacheIdxCap];
    int idx_n = 0;
    // Index entries by path in the form cache_path_equal compares (letter case and separators folded).
    std::unordered_map<std::string, int> by_path;

    OverlayLazyManifest lazy[kLazyManCap];
    int lazy_n = 0;
    int lazy_overflow = 0;
    s32 bucket_head[kLazyBuckets];
    s32 bucket_tail[kLazyBuckets];
    s32 shard_head[kCacheIdxCap];
    s32 page_head[kRamPages];
    s32 page_tail[kRamPages];
    LinkNode links[kLazyLinkCap];
    int link_n = 0;

    u32 checked_regions[kMaxCheckedRegions];
    int checked_n = 0;

    // One bit per RAM word: set for every word-aligned physical entry below 2 MiB that a lazy record or a
    // registered candidate has.
    u32 exact_bits[kGuestRamBytes / 4 / 32];
};

struct OverlayCandidate {
    u32 entry;  // physical
    OverlayNativeFn fn;
    u32 start[kMaxRanges];
    u32 len[kMaxRanges];
    s32 count;
    u32 crc;
    s32 val_gen;
    s32 state;  // 0 valid, 1 stale, 2 blacklisted
    s32 owner;
    u8 flavour;
    s32 next;
    u32 diff_passes;
    s32 device_touch;
};

inline constexpr s32 kCandValid = 0;
inline constexpr s32 kCandStale = 1;
inline constexpr s32 kCandBlacklisted = 2;

struct EntrySlot {
    u32 entry;  // 0 = empty
    s32 first;
};

struct LoadedPair {
    u64 pair_id;
    std::vector<OverlayManifestEntry> entries;
    int flavour;
    int provenance;
};

// Warm-up slot states.
inline constexpr int kWarmIdle = 0;
inline constexpr int kWarmQueued = 1;
inline constexpr int kWarmLoaded = 2;
inline constexpr int kWarmCancelled = 3;
inline constexpr int kWarmFailed = -1;

struct WarmSlot {
    std::atomic<int> state{kWarmIdle};
    std::atomic<void*> handle{nullptr};
};

struct LoaderState {
    int active = 0;
    int frozen = 0;
    char cache_root[512] = {};
    char game_id[64] = {};
    u32 config_hash = 0;
    char cgtag[64] = {};

    OverlayCandidate cand[kCandCap];
    int cand_n = 0;
    EntrySlot entry_index[kEntryIndexSlots];
    s32 range_head[kRamPages];
    s32 range_tail[kRamPages];
    LinkNode range_links[kRangeLinkCap];
    int range_link_n = 0;
    int range_overflow = 0;
    u32 range_cand_gen = 1;

    OverlayFlushFn owner_flush[kMaxOwners] = {};
    int ndlls = 0;
    std::vector<std::string> loaded_paths;
    std::unordered_set<std::string> loaded_keys;  // the same, folded as cache_path_equal compares
    std::vector<LoadedPair> pairs;

    u64 cand_overflow = 0;
    u32 no_manifest = 0;
    u32 pair_aliases = 0;
    int valid_count = 0;
    u64 load_us_last = 0, load_us_max = 0, load_us_total = 0;
    int last_file_found = 0;
    u32 last_crc = 0;

    u32 loader_gen = 1;
    u32 code_write_gen = 1;
    u64 lazy_attempts = 0;  // lazy load selections run

    // The native-code block list: entries that must not run natively.
    u32 native_block[64];
    int native_block_n = 0;
    u64 native_block_hits = 0;

    int warm_enabled = 1;
    int warm_dropped = 0;
    u64 warm_not_before_ms = 0;
    int warm_seeded = 0;
};

// Dispatch switches read at start-up (PSX_OVERLAY_*), kept for the dispatcher.
struct DispatchSettings {
    int native_exec = 1;
    int irq_suppress = 0;
    u32 irq_ratelimit = 0;
    u32 irq_budget = 0;
    int irq_no_cdrom = 0;
    int irq_defer_cdrom = 0;
    int irq_post_pump = 0;
    int diff_mode = 0;
    u32 diff_addr = 0;
    int hot_counting = 0;
};

extern CacheState s_cache;
extern DispatchSettings s_dispatch_settings;
extern LoaderState s_ld;
extern WarmSlot s_warm[kCacheIdxCap];
extern std::atomic<int> g_overlay_image_warm_pending;
extern std::atomic<int> g_overlay_image_warm_loaded;

// ---- messages (the loader prints nothing; it keeps its last message) ----
void loader_msg(const char* format, ...) __attribute__((format(printf, 1, 2)));

// ---- cache (overlay_cache.cpp) ----
bool parse_manifest_text(const char* data, size_t size, ParsedManifest* out);
bool parse_manifest(const char* path, ParsedManifest* out);
int man_structurally_valid(const OverlayManifestEntry& e);
int cache_path_is_bios_resident(const char* dll_path);
bool cache_path_equal(const char* a, const char* b);
// A path folded so that two paths cache_path_equal calls equal fold to the same text.
std::string cache_path_key(const char* path);
bool path_component_eq(const char* path, const char* name);
void manifest_path_for(const char* dll_path, char* out, size_t size);
void scan_cache_dir();
int cache_index_of_path(const char* path);
// The shard directory of a flavour ("gcc" or "tcc") for this build.
void shard_dir(const char* flavour_name, char* out, size_t size);
// Libraries load only from this build's shard directories under the cache root: 1 when path may be loaded,
// else 0 with the reason recorded.
int shard_path_trusted(const char* path, char* resolved, size_t size);
// The same check without a message (the warm-up thread).
int shard_path_trusted_quiet(const char* path, char* resolved, size_t size);
int shard_path_trusted_impl(const char* path, char* resolved, size_t size, bool record);
// Lazy load selection for a physical guest address: 1 when a shard was loaded.
int try_load_region(u32 pc);
u32 lazy_region_for(u32 pc);
bool path_is_loaded(const char* path);

// ---- guest code checks shared by the lazy index, registration and dispatch ----
const u8* guest_ram();
u32 ranges_crc(const u32* start, const u32* len, int count);
u32 ranges_pagegen_sum(const u32* start, const u32* len, int count);
int ranges_delay_slots_hashed(const u32* start, const u32* len, int count);

// ---- loader (overlay_loader.cpp) ----
int load_one_dll(const char* path, void* handle);
// Cancels a shard's warm-up: a queued slot will not load, a loaded one is released.
void warm_cancel(int cache_index);
// Only stops a queued warm-up; an image the warm-up already mapped stays for the real load.
void warm_cancel_pending(int cache_index);
void warm_release_after_load(int cache_index);
void bump_loader_gen();
void exact_bit_set(u32 phys_entry);
void exact_bits_clear();
void exact_bits_mark_candidates();
s32 entry_index_find(u32 phys_entry);

// ---- dispatch (overlay_dispatch.cpp) ----
void lazy_miss_clear();
// Empties the per-address range cache and the lazy-miss cache.
void dispatch_caches_reset();
void overlay_ci_wrapper(CPUState* ctx);
void overlay_ci_at_wrapper(CPUState* ctx, u32 resume_pc);
void overlay_post_dispatch_irq_pump(CPUState* ctx);
// Validates candidate ci against guest RAM now; matched_out (may be null) gets the probe's verdict.
bool candidate_validate(int ci, bool interior, int* matched_out);
s32 overlay_find_by_range(u32 pc);
// No native frame is running any more (the guest thread was left by a long jump).
void dispatch_reset_active_stack();
int active_innermost();
void irq_counters_save(u64* calls, u64* suppressed);
void irq_counters_restore(u64 calls, u64 suppressed);
u64 dispatch_interior_gated();

// ---- shadow comparison (overlay_shadow.cpp) ----
bool shadow_wanted(int ci, u32 pc);
void run_shadow_diff(CPUState* ctx, int ci, u32 pc);
bool shadow_in_progress();
// The candidate of the running native pass, or -1.
int shadow_running_candidate();
bool cand_selected_for_diff(int ci);
// PSX_OVERLAY_UNIT_DEFER (read on first use).
bool call_units_enabled();

// Appends to a caller's buffer with snprintf semantics: the length never passes size - 1.
struct JsonAppender {
    char* buf;
    size_t size;
    size_t len = 0;
    void add(const char* format, ...) __attribute__((format(printf, 2, 3)));
    // Whether more than margin bytes are left, the rule by which dumps stop adding elements.
    bool room(size_t margin) const { return size > len + margin; }
};

}  // namespace overlay_detail
