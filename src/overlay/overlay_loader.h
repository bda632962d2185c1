// Native overlay loader as the guest execution core reaches it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// g_overlay_flush_pending_cycles, g_shadow_mmio_watch, g_call_unit_depth and OverlayRegsSnapshot are
// shared with the machine.
#include "core/host_hooks.h"

void overlay_loader_shadow_escape_fixup(uint64_t setjmp_epoch);
void overlay_loader_shadow_scheduler_escape_fixup();
int overlay_loader_shadow_native_thread_switch_bail();

struct CPUState;

// ---- the loader: cache, libraries, publication ----

// Starts the loader for a cache root (kept to 511 characters), a game id (63) and the configuration hash of
// game.toml: scans this build's shard directories, preloads BIOS-resident shards, seeds the image warm-up
// and reads the PSX_OVERLAY_* switches. Runs once, before the machine starts.
void overlay_loader_init(const char* cache_root, const char* game_id, uint32_t config_hash);
// Scans the cache again (new files join) and preloads resident shards; nothing while inactive, frozen or
// re-simulating.
void overlay_loader_rescan();
// The last message of the loader (it prints nothing else).
const char* overlay_loader_last_msg();
// The architecture directory of the cache ("win-x64").
const char* overlay_loader_arch_abi();
// Libraries of a shard's name: region_key.dll or region_key_extra.dll, each group eight hex digits. 1 with
// the first two groups, else 0.
int psx_overlay_cache_name_parse(const char* name, uint32_t* region, uint32_t* key);
// True when an indexed shard of exactly this name has every manifest entry matching guest RAM now.
int overlay_loader_has_cached_crc(uint32_t region, uint32_t key);
// Called after overlay capture recorded a DMA block; the cache needs nothing then.
void overlay_loader_check_cache(uint32_t address, uint32_t length, int source);

// A published shard prepared off the emulation thread: the library is open, its path checked.
struct OverlayPreparedShard;
OverlayPreparedShard* overlay_loader_prepare_published(const char* path);
// On the emulation thread: registers the prepared shard (candidates registered, -1 for a duplicate pair,
// 0 when refused). The record is freed in every case.
int overlay_loader_commit_published(OverlayPreparedShard* prepared);
void overlay_loader_discard_prepared(OverlayPreparedShard* prepared);

// While frozen no library is loaded (lazily, by rescan or by commit).
void overlay_loader_set_load_freeze(int flag);
int overlay_loader_load_frozen();

// Entries that must not run natively (physical addresses, at most 64).
int overlay_loader_native_block_add(uint32_t address);
void overlay_loader_native_block_clear();
int overlay_loader_native_block_list(uint32_t* out, int n);
uint64_t overlay_loader_native_block_hits();
int overlay_native_blocked(uint32_t address);

// Slot 16 of the services table: native code reports that it was entered where it cannot run; the running
// dispatch then hands the call to the interpreter.
extern int g_native_bad_entry;
void psx_native_bad_entry(CPUState* ctx, int owner, uint32_t pc);
void overlay_loader_bad_entry_stats(int* owner, uint32_t* pc, uint64_t* count);

// Loader figures.
void overlay_loader_get_load_timing(uint64_t* total_us, uint64_t* max_us, uint64_t* last_us);
int overlay_loader_registered_count();
int overlay_loader_lazy_manifest_count();
// Lazy load selections run (each a search of the cache for the code just reached).
uint64_t overlay_loader_lazy_load_attempts();
int overlay_loader_lazy_manifest_overflow();
uint64_t overlay_loader_candidate_overflow();
uint32_t overlay_loader_pair_aliases();
int overlay_loader_range_link_count();
int overlay_loader_range_index_overflow();

// ---- dispatch switches and state ----

// After a state load (and a netplay cold reset): remembered misses are forgotten.
void overlay_loader_clear_lazy_miss();
int overlay_loader_set_native_exec(int flag);
int overlay_loader_get_native_exec();
// Interrupt checks from native code: suppressed, or let through every rate_limit-th call.
int overlay_loader_set_irq_suppress(int flag, uint32_t rate_limit);
void overlay_loader_get_irq_suppress(int* flag, uint32_t* rate_limit, uint64_t* suppressed);
void overlay_loader_get_ci_skip_diag(uint64_t* unit, uint64_t* suppressed, uint64_t* none, uint64_t* sr,
                                     uint64_t* delivery, uint64_t* entered);
int overlay_loader_call_unit_depth();
// The entry whose native code is running (0 outside native code).
uint32_t overlay_loader_native_inprogress();
// The interior-entry probe for one address (diagnostics).
void overlay_loader_cps_probe_set(uint32_t address);
void overlay_loader_cps_probe_get(uint32_t* address, uint32_t* count, uint32_t* found, int32_t* candidate,
                                  int32_t* nranges, int32_t* matched, int32_t* outcome, uint32_t* in_range);

// ---- figures and dumps (outputs may be null; dumps write JSON with snprintf semantics) ----

void overlay_loader_get_status(int* active, int* valid, int* checked, char* root, size_t root_size, char* game,
                               size_t game_size, uint32_t* regions, int n, int* copied, uint32_t* last_crc,
                               int* last_file_found);
void overlay_loader_get_counters(int* owners, uint32_t* invalidations, uint32_t* no_manifest, uint64_t* native,
                                 uint64_t* interpreted, uint64_t* stale_blocked, uint32_t* last_store_pc,
                                 uint32_t* last_store_addr, uint32_t* last_store_size, int* owners_again,
                                 uint32_t* revalidations);
void overlay_loader_get_reload_debug(int* valid, uint32_t* selfmod, int* candidates, int* owners, uint32_t* last_crc,
                                     uint64_t* rehashes, uint64_t* rehash_misses, uint32_t* last_crc_again);
// With hot-entry counting (PSX_RUNTIME_PERF_DIAG): the most called entry since the last take, then all
// counts restart.
void overlay_loader_take_hot_native(uint32_t* entry, uint64_t* calls);
uint64_t overlay_loader_gen_fastpath();
uint64_t overlay_loader_would_run();
uint64_t overlay_loader_native_calls_total();
int overlay_loader_dump_native_ring(char* buf, size_t size);
int overlay_loader_dump_candidates(char* buf, size_t size);
int overlay_loader_dump_candidates_at(uint32_t address, char* buf, size_t size);
int overlay_loader_dump_lazy_at(uint32_t address, char* buf, size_t size);

// ---- shadow comparison ----

int overlay_loader_set_diff_mode(int flag);
void overlay_loader_get_shadow_summary(uint64_t* calls, uint64_t* divergences, uint32_t* detail_addr);
int overlay_loader_dump_shadow(char* buf, size_t size);
int overlay_loader_dump_shadow_detail(char* buf, size_t size);
// The fingerprint ring as a JSON array in *text (the overlay_fp_dump command's file): the number of records.
int overlay_loader_fp_json(std::string* text);
uint32_t overlay_regs_crc(const CPUState* ctx);

// Runs a native overlay candidate for the guest PC when its guest ranges are intact: 1 when it ran (the
// context's pc holds where to go on, 0 = it returned), else 0.
int overlay_loader_dispatch(CPUState* ctx, uint32_t pc);
// The interpreter's entry into native overlay code for a call target: 1 when it ran.
int overlay_loader_call_native(CPUState* ctx, uint32_t pc);
// Nonzero when the word-aligned RAM offset is the exact entry of a loaded candidate.
int overlay_loader_is_candidate(uint32_t offset);
// A store hit a page under the overlay watch (or RAM was restored).
void overlay_loader_note_code_write();
// Every store into a watched page: a store into running native code blacklists that entry.
void overlay_loader_active_write_check(uint32_t addr, uint32_t size);
// After a RAM restore every candidate must be validated again.
void overlay_loader_resync_validation_after_restore();
// Guest address of the native overlay function in progress; 0 when none runs.
uint32_t overlay_loader_get_inprogress();

// Per-call fingerprint log of overlay candidates.
int overlay_fp_enabled();
void overlay_regs_snap(OverlayRegsSnapshot* snap, const CPUState* ctx);
void overlay_fp_log(uint32_t pc, const OverlayRegsSnapshot* snap, const CPUState* ctx, int ran_native);
