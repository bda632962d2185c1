// The overlay loader: start-up, the services table handed to every library, loading one library and
// checking its exports against its manifest, the candidate table with its entry and range indexes,
// BIOS-resident preloading, the image warm-up thread, publication of newly compiled shards and rescans.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>
#include <unordered_map>

#include "cdrom/datashard.h"
#include "core/clock.h"
#include "core/dirty_ram.h"
#include "core/dispatch.h"
#include "core/dispatch_services.h"
#include "core/fntrace.h"
#include "core/icache.h"
#include "core/interrupts.h"
#include "core/load_timing.h"
#include "core/muldiv_timing.h"
#include "core/traps.h"
#include "devices/gte.h"
#include "devices/pgxp.h"
#include "gpu/widescreen.h"
#include "gpu/widescreen_cull.h"
#include "netplay/netplay.h"
#include "overlay/overlay_backend.h"
#include "overlay/overlay_internal.h"
#include "overlay/overlay_loader.h"
#include "platform/overlay_posix.h"
#include "platform/process_maps.h"
#include "state/boot_state.h"

// Turns compiled overlay libraries into candidate records that can be looked up by entry address
// or by RAM page. Start-up resets the range index, fills the services table and scans the cache
// before it loads anything, because a load hands that table to the library and looks its path up
// in the cache index. Registration runs through load_one_dll, which reads the manifest, and
// load_checked, which compares the exports with it and adds the candidates. Both work on s_ld and
// s_cache without a lock; s_msg_mutex covers only the message and the canonical root, and the
// warm-up thread shares its slots and counters through atomics. A published library is first
// prepared, then either committed or discarded, and both of these consume it.
int g_native_bad_entry = 0;

// The two constants have to move together: changing one alone stops the build here.
static_assert(OVERLAY_ABI_VERSION == kBootStateAbiTag, "the overlay ABI is the snapshot's ABI tag");

namespace overlay_detail {

LoaderState s_ld;
DispatchSettings s_dispatch_settings;
WarmSlot s_warm[kCacheIdxCap];
std::atomic<int> g_overlay_image_warm_pending{0};
std::atomic<int> g_overlay_image_warm_loaded{0};

namespace {

// Messages and the canonical cache root are also reached from the publisher thread.
std::mutex s_msg_mutex;
// Guarded by s_msg_mutex. Each message replaces the one before, and text beyond kMsgCap - 1
// characters is cut off.
char s_msg[kMsgCap];
char s_canon_root[kPathCap];
// Cleared by overlay_loader_init, so that a new cache root is resolved again. A failed attempt
// leaves it false, and the next caller tries once more.
bool s_canon_root_known = false;

// Bad entries reported by native code: count adds up, while owner and pc hold the latest report
// only. An owner of -1 means none has come in yet.
struct BadEntry {
    u64 count = 0;
    int owner = -1;
    u32 pc = 0;
};
BadEntry s_bad;

// Libraries receive a pointer to this one table in overlay_init, so it has to live as long as they
// stay open.
OverlayCallbacks s_callbacks;
const OverlayPrecisionHooks kPrecisionHooks{psx_pgxp_load, psx_pgxp_store, psx_pgxp_alu, psx_pgxp_muldiv,
                                            psx_pgxp_cop2};

// Taken from the steady clock, so a change of the wall clock cannot make a load time negative or
// disturb the warm-up delay.
u64 now_us() {
    return static_cast<u64>(
        std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count());
}

u64 now_ms() { return now_us() / 1000; }

// Only the first character decides: unset, empty and "01" are off, while "no" is on.
bool env_flag(const char* name) {
    const char* v = std::getenv(name);
    return v && *v && *v != '0';
}

// ---- slot 0: a call from native code back into the guest ----

void overlay_dispatch_call_probed(CPUState* ctx, u32 pc, u32 stop) {
    dirty_ram_xprobe_call_note(ctx, pc, ctx->gpr[kRegRa], 0);
    // Calls nest, since the dispatched code may run native code that comes back here, so the outer
    // phase is kept on the stack and put back rather than reset to a fixed value.
    const int phase = g_exec_phase;
    g_exec_phase = 3;
    psx_dispatch_call(ctx, pc, stop);
    g_exec_phase = phase;
    dirty_ram_xprobe_call_note(ctx, pc, ctx->gpr[kRegRa], 1);
}

// Out-of-line copies of the inline timing helpers, so that the table holds their addresses.
void muldiv_set_service(CPUState* ctx, u32 cycles) { psx_muldiv_set(ctx, cycles); }
void muldiv_stall_service(CPUState* ctx) { psx_muldiv_stall(ctx); }
u32 mult_latency_s_service(s32 operand) { return psx_mult_latency_s(operand); }
u32 mult_latency_u_service(u32 operand) { return psx_mult_latency_u(operand); }

// Clears the table first, so that a slot not named below holds its default. It has to run before
// the first load, as load_checked passes the table on to the library.
void fill_callbacks() {
    OverlayCallbacks& c = s_callbacks;
    c = OverlayCallbacks{};
    c.dispatch_call = overlay_dispatch_call_probed;
    c.check_interrupts = overlay_ci_wrapper;
    c.check_interrupts_at = overlay_ci_at_wrapper;
    c.advance_cycles = psx_clock_advance;
    c.gte_execute = gte_execute;
    c.syscall = psx_syscall;
    c.unknown_dispatch = psx_unknown_dispatch;
    c.restore_state_escape = psx_restore_state_escape;
    c.call_bail = &g_psx_call_bail;
    c.bail_first = &g_psx_bail_first;
    c.bail_resolved = &g_psx_bail_resolved;
    c.ws_backdrop_x = psx_ws_backdrop_x;
    c.ws_x_margin = psx_ws_x_margin;
    c.ws_sprite_tag = psx_ws_sprite_tag;
    c.ws_backdrop_value = psx_ws_backdrop_value;
    c.native_bad_entry = psx_native_bad_entry;
    c.load_word_slow = psx_cyc_load_word_slow;
    c.load_half_slow = psx_cyc_load_half_slow;
    c.load_byte = psx_cyc_load_byte;
    c.lwc2_read = psx_cyc_lwc2_read;
    c.icache_fetch = psx_icache_fetch_fn;
    c.muldiv_set = muldiv_set_service;
    c.muldiv_stall = muldiv_stall_service;
    c.mult_latency_s = mult_latency_s_service;
    c.mult_latency_u = mult_latency_u_service;
    c.gte_stall = psx_gte_stall;
    c.gte_read = psx_gte_read;
    c.slice_block = psx_slice_block_impl;
    c.gte_read_data = gte_read_data;
    c.gte_read_ctrl = gte_read_ctrl;
    c.gte_write_data = gte_write_data;
    c.gte_write_ctrl = gte_write_ctrl;
    c.rfe_mark_escape = psx_rfe_mark_escape;
    c.ws_player_x_bound = psx_ws_player_x_bound;
    c.gte_precision_store_word = gte_precision_store_word;
    c.ws_depth_bound = psx_ws_depth_bound;
    c.ws_plane_nx = psx_ws_plane_nx;
    c.ws_xclip_bound = psx_ws_xclip_bound;
    c.ws_cull_keep_result = psx_ws_cull_keep_result;
    c.ws_aspect_cone_result = psx_ws_aspect_cone_result;
    c.ws_angle_widen = psx_ws_angle_widen;
    c.precision_hooks = &kPrecisionHooks;
}

// ---- candidate table ----

u32 entry_slot_of(u32 phys_entry) { return (phys_entry * kHashMul) & 0xFFFFu; }

// Chains end at -1, so this has to run before the first range_link: the zeroes of static storage
// would read as link 0. The entry index needs no such step because its empty mark is 0.
void range_index_reset() {
    std::fill(std::begin(s_ld.range_head), std::end(s_ld.range_head), -1);
    std::fill(std::begin(s_ld.range_tail), std::end(s_ld.range_tail), -1);
    s_ld.range_link_n = 0;
    s_ld.range_overflow = 0;
}

// Probes linearly from the hashed slot to the entry's own slot or the first empty one; candidates
// of one entry hang together through next. No slot is emptied again here, which is what lets
// entry_index_find give up at the first empty one. There are 65536 slots for at most 32768
// candidates, so the probe meets a free slot.
void chain_insert(int ci) {
    OverlayCandidate& c = s_ld.cand[ci];
    u32 slot = entry_slot_of(c.entry);
    for (int probes = 0; probes < kEntryIndexSlots; ++probes, slot = (slot + 1) & 0xFFFFu) {
        EntrySlot& e = s_ld.entry_index[slot];
        if (e.entry == 0) {
            e.entry = c.entry;
            e.first = ci;
            c.next = -1;
            return;
        }
        if (e.entry != c.entry) continue;
        // Highest flavour first; a newer candidate goes before older ones of its flavour.
        s32* link = &e.first;
        while (*link >= 0 && s_ld.cand[*link].flavour > c.flavour) link = &s_ld.cand[*link].next;
        // With flavours 2 and 1 in the chain, a new candidate of flavour 1 walks past the 2 and
        // stops at the old 1, giving 2, new 1, old 1. next has to be set before the link is
        // overwritten, or the rest of the chain is lost.
        c.next = *link;
        *link = ci;
        return;
    }
}

// Appends the candidate to the chain of each RAM page its ranges touch. Adding at the tail keeps a
// page's chain in registration order.
void range_link(int ci) {
    const OverlayCandidate& c = s_ld.cand[ci];
    for (int r = 0; r < c.count; ++r) {
        // Only the 2 MiB of main RAM have pages. A range that starts beyond them is left out, and
        // one that starts inside but runs past the end is cut at page 511.
        if (c.start[r] >= kGuestRamBytes) continue;
        const u32 first = c.start[r] >> 12;
        // The last byte picks the last page, not the address after it: start 0x10F00 with length
        // 0x100 ends at 0x10FFF and stays in page 0x10, while length 0x200 ends at 0x110FF and
        // adds page 0x11.
        const u32 last = std::min<u32>((c.start[r] + c.len[r] - 1) >> 12, kRamPages - 1);
        for (u32 p = first; p <= last; ++p) {
            const s32 tail = s_ld.range_tail[p];
            // Two ranges of one candidate can share a page. Candidates are linked one at a time,
            // so an earlier node of this one can only be the tail, and testing the tail is enough
            // to avoid a duplicate.
            if (tail >= 0 && s_ld.range_links[tail].record == ci) continue;
            if (s_ld.range_link_n >= kRangeLinkCap) {
                // The candidate stays registered with the pages linked so far; from here on the
                // page chains are incomplete, and the flag says so.
                s_ld.range_overflow = 1;
                return;
            }
            const int k = s_ld.range_link_n++;
            s_ld.range_links[k] = LinkNode{ci, -1};
            if (tail >= 0)
                s_ld.range_links[tail].next = k;
            else
                s_ld.range_head[p] = k;
            s_ld.range_tail[p] = k;
        }
    }
}

// The caller has to make sure that a slot is free and that the manifest entry is well formed,
// since neither is tested here. Candidates are appended and keep their index, which both indexes
// store as a link.
void register_candidate(const OverlayManifestEntry& m, OverlayNativeFn fn, int owner, u8 flavour) {
    const int ci = s_ld.cand_n++;
    OverlayCandidate& c = s_ld.cand[ci];
    std::memset(&c, 0, sizeof c);
    // Addresses are stored as physical ones, so the aliases of one location meet in one slot:
    // 0x80012340 and 0xA0012340 both become 0x00012340.
    c.entry = m.entry & kGuestPhysMask;
    c.fn = fn;
    c.count = m.count;
    for (int r = 0; r < m.count; ++r) {
        c.start[r] = m.start[r] & kGuestPhysMask;
        c.len[r] = m.len[r];
        overlay_watch_set_range(c.start[r], c.len[r]);
    }
    c.crc = m.crc;
    c.owner = owner;
    c.flavour = flavour;
    // Records the page generations that belong to the verdict formed just below, so that
    // generation and state describe the same contents of RAM.
    c.val_gen = static_cast<s32>(ranges_pagegen_sum(c.start, c.len, c.count));
    const u32 live = ranges_crc(c.start, c.len, c.count);
    // Code that is not in RAM now is no reason to drop the candidate: it goes in as stale, and
    // candidate_validate can check it against RAM later. Valid takes all three: RAM present, a
    // matching CRC and the delay slot check.
    c.state = guest_ram() && live == c.crc && ranges_delay_slots_hashed(c.start, c.len, c.count) ? kCandValid : kCandStale;
    chain_insert(ci);
    exact_bit_set(c.entry);
    range_link(ci);
    // Skips 0 when the counter wraps, so a live generation is never 0.
    if (++s_ld.range_cand_gen == 0) s_ld.range_cand_gen = 1;
    if (c.state == kCandValid) ++s_ld.valid_count;
}

int cand_free() { return kCandCap - s_ld.cand_n; }

// The order of entries and ranges counts. Range starts are compared as physical addresses, so
// 0x80010000 equals 0xA0010000, but entry addresses must match exactly.
bool manifests_equal(const std::vector<OverlayManifestEntry>& a, const std::vector<OverlayManifestEntry>& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        const OverlayManifestEntry &x = a[i], &y = b[i];
        if (x.entry != y.entry || x.crc != y.crc || x.valid != y.valid || x.count != y.count) return false;
        for (int r = 0; r < x.count; ++r)
            if ((x.start[r] & kGuestPhysMask) != (y.start[r] & kGuestPhysMask) || x.len[r] != y.len[r]) return false;
    }
    return true;
}

// The id alone is not enough: flavour, provenance and the whole manifest must agree too, so two
// libraries that merely share an id are both loaded.
bool pair_loaded(const ParsedManifest& m, int flavour) {
    if (!m.has_pair || m.provenance == kProvenanceBad) return false;
    for (const LoadedPair& p : s_ld.pairs)
        if (p.pair_id == m.pair_id && p.flavour == flavour && p.provenance == m.provenance &&
            manifests_equal(p.entries, m.entries))
            return true;
    return false;
}

void release(void* handle) { psx_overlay_posix_library_close(handle); }

// Returns true when the shard must not be loaded. The mark stays on the index entry, and the early
// return for it keeps one shard from being added to cand_overflow twice. A shard is refused whole:
// 12 candidates with 10 free slots register none.
bool cache_entry_suppress_for_shortfall(int ci, int needed) {
    OverlayCacheEntry& ce = s_cache.idx[ci];
    if (ce.suppressed) return true;
    if (cand_free() >= needed) return false;
    // With no slot left no new candidate can go in, so the warm-ups are all dropped, and just
    // once. With some slots left only this shard loses its warm-up, because a smaller one may
    // still fit.
    if (cand_free() == 0 && !s_ld.warm_dropped) {
        for (int i = 0; i < kCacheIdxCap; ++i) warm_cancel(i);
        s_ld.warm_dropped = 1;
    } else {
        warm_cancel(ci);
    }
    s_ld.cand_overflow += static_cast<u64>(needed);
    ce.suppressed = 1;
    loader_msg("*** CANDIDATE TABLE SHORTFALL (%d): suppressing %s (%d manifest candidates, %d slots remain); native "
               "coverage is falling back to the interpreter",
               kCandCap, ce.path, needed, cand_free());
    return true;
}

// Accepts exactly "func_" and eight hex digits of either case: func_80012340 gives 0x80012340.
// Eight digits fill 32 bits, so the shift loses nothing. Address 0 is refused.
bool func_export_name(const char* name, u32* entry) {
    if (std::strncmp(name, "func_", 5) != 0 || std::strlen(name) != 13) return false;
    u32 v = 0;
    for (int i = 5; i < 13; ++i) {
        const char ch = name[i];
        int d;
        if (ch >= '0' && ch <= '9')
            d = ch - '0';
        else if (ch >= 'A' && ch <= 'F')
            d = ch - 'A' + 10;
        else if (ch >= 'a' && ch <= 'f')
            d = ch - 'a' + 10;
        else
            return false;
        v = (v << 4) | static_cast<u32>(d);
    }
    *entry = v;
    return v != 0;
}

// The checks and registration of load_one_dll once the manifest is read; the caller records the timing.
int load_checked(const char* path, void* handle, int ci, u8 flavour, const ParsedManifest& m) {
    const int entries = static_cast<int>(m.entries.size());
    // Decided before the room in the table is looked at: an alias needs no slot, so a full table
    // must not turn it away. It is still opened and has to pass the export checks below.
    const bool will_alias = m.has_pair && pair_loaded(m, flavour);
    if (!will_alias) {
        // An indexed shard that does not fit is turned down before it is opened, and marked so
        // that later passes skip it. A library outside the index has no entry to mark and meets
        // the same count again further down.
        if (ci >= 0 && cand_free() < entries) {
            cache_entry_suppress_for_shortfall(ci, entries);
            release(handle);
            return 0;
        }
        if (cand_free() == 0) {
            if (ci < 0 || s_cache.idx[ci].suppressed) {
                release(handle);
                return 0;
            }
            const OverlayCacheEntry& ce = s_cache.idx[ci];
            cache_entry_suppress_for_shortfall(ci, ce.indexed_entries ? ce.indexed_entries
                                                                       : (ce.manifest_entries ? ce.manifest_entries : 1));
            release(handle);
            return 0;
        }
    }
    // Only a proposal: load_one_dll raises ndlls after a positive result, so a refused library
    // leaves the number to the next one.
    const int owner = s_ld.ndlls;
    // A library from a publication arrives already open. The two returns inside this block release
    // nothing because no handle exists yet; each refusal after it must release the handle.
    if (!handle) {
        char real[kPathCap];
        if (!shard_path_trusted(path, real, sizeof real)) return 0;
        char why[512] = {};
        // Cleared so that the message below cannot report an error left over from an earlier call.
        errno = 0;
        handle = psx_overlay_posix_library_open(real, why, sizeof why);
        if (!handle) {
            loader_msg("LoadLibrary(%s) failed: %lu (%s)", path, static_cast<unsigned long>(errno), why);
            return 0;
        }
    }
    auto sym = [&](const char* name) { return psx_overlay_posix_library_symbol(handle, name); };
    // Checked before any other export is called, because how those are called depends on the ABI.
    // A library without this export reads as version 0.
    auto abi_fn = reinterpret_cast<OverlayAbiFn>(sym("overlay_abi"));
    const int abi = abi_fn ? abi_fn() : 0;
    if (abi != OVERLAY_ABI_VERSION) {
        loader_msg("ABI/flavor mismatch in %s: dll=0x%X runtime=0x%X \xE2\x80\x94 rejecting without pathname deletion",
                   path, static_cast<unsigned>(abi), static_cast<unsigned>(OVERLAY_ABI_VERSION));
        release(handle);
        return 0;
    }
    auto pair_fn = reinterpret_cast<OverlayPairIdFn>(sym("overlay_pair_id"));
    // Presence has to agree as well as the value: an id on one side only is a mismatch.
    if ((pair_fn != nullptr) != m.has_pair || (pair_fn && pair_fn() != m.pair_id)) {
        loader_msg("DLL/manifest pair mismatch in %s -- rejecting without deleting (publication may be in progress)", path);
        release(handle);
        return 0;
    }
    auto init_fn = reinterpret_cast<OverlayInitFn>(sym("overlay_init"));
    if (!init_fn) {
        loader_msg("no overlay_init in %s", path);
        release(handle);
        return 0;
    }
    // Each manifest entry must have its export, so 0x80012340 needs func_80012340. Testing them
    // all before overlay_init means that a library lacking one is turned away with nothing to
    // undo.
    for (const OverlayManifestEntry& e : m.entries) {
        char name[16];
        std::snprintf(name, sizeof name, "func_%08X", e.entry);
        if (!sym(name)) {
            loader_msg("manifest/export mismatch in %s: missing %s -- rejecting whole DLL", path, name);
            release(handle);
            return 0;
        }
    }
    auto flush_fn = reinterpret_cast<OverlayFlushFn>(sym("overlay_flush_cycles"));
    if (!flush_fn) {
        loader_msg("no ABI-v11 cycle flush export in %s", path);
        release(handle);
        return 0;
    }
    // The result -1 says that candidates already registered do the work: load_one_dll then notes
    // the path as loaded but uses up no owner number. The copy can be closed because no candidate
    // points into it.
    if (will_alias) {
        ++s_ld.pair_aliases;
        loader_msg("validated duplicate overlay pair in %s -- reusing canonical candidate bundle", path);
        release(handle);
        return -1;
    }
    if (s_ld.ndlls >= kMaxOwners) {
        loader_msg("overlay DLL owner table full for %s", path);
        release(handle);
        return 0;
    }
    // Reached short of slots only by a library outside the cache index, as an indexed one was
    // suppressed above. Here too it is all or nothing.
    if (cand_free() < entries) {
        s_ld.cand_overflow += static_cast<u64>(entries);
        loader_msg("*** CANDIDATE TABLE SHORTFALL (%d): rejecting complete %s pair (%d manifest candidates); native "
                   "coverage is falling back to the interpreter",
                   kCandCap, path, entries);
        release(handle);
        return 0;
    }
    const int exports = psx_overlay_posix_library_export_count(handle);
    if (exports < 0) {
        loader_msg("no export dir in %s", path);
        release(handle);
        return 0;
    }
    // The library gets its services before any of its functions can be found through the table,
    // and its flush function is in place before a candidate carries this owner number.
    init_fn(&s_callbacks);
    s_ld.owner_flush[owner] = flush_fn;

    std::unordered_map<u32, int> by_entry;
    by_entry.reserve(m.entries.size() * 2);
    // emplace keeps the first of two equal entries, so a repeated entry takes its ranges and CRC
    // from its first appearance.
    for (int i = 0; i < entries; ++i) by_entry.emplace(m.entries[i].entry, i);
    int registered = 0;
    u64 dropped = 0;
    for (int i = 0; i < exports; ++i) {
        const char* name = nullptr;
        void* address = nullptr;
        u32 entry = 0;
        if (psx_overlay_posix_library_entry(handle, i, &name, &address) != 1 || !func_export_name(name, &entry)) continue;
        auto it = by_entry.find(entry);
        // Without ranges there is nothing to compare with guest RAM, so such an export is counted
        // and left unregistered.
        if (it == by_entry.end() || m.entries[it->second].count < 1) {
            ++s_ld.no_manifest;
            continue;
        }
        // The check above counted manifest entries, yet exports can outnumber them: func_8001ABCD
        // and func_8001abcd are two names for one address. This keeps the table from overrunning.
        if (cand_free() == 0) {
            ++dropped;
            continue;
        }
        const OverlayManifestEntry& me = m.entries[it->second];
        if (!man_structurally_valid(me)) continue;
        register_candidate(me, reinterpret_cast<OverlayNativeFn>(address), owner, flavour);
        ++registered;
    }
    s_ld.cand_overflow += dropped;
    // Only a complete registration may stand in for later copies. If an entry had been skipped, a
    // copy would be closed in favour of a set with holes.
    if (m.has_pair && registered == entries && m.provenance != kProvenanceBad && s_ld.pairs.size() < kMaxPairs &&
        !pair_loaded(m, flavour)) {
        // Running out of memory here costs only the recognition of later copies; the candidates
        // are already registered and stay in use.
        try {
            s_ld.pairs.push_back(LoadedPair{m.pair_id, m.entries, flavour, m.provenance});
        } catch (const std::bad_alloc&) {
        }
    }
    if (dropped)
        loader_msg("*** CANDIDATE TABLE FULL (%d): loaded %s -> %d registered, %llu dropped; native coverage is falling "
                   "back to the interpreter. Raise CAND_CAP.",
                   kCandCap, path, registered, static_cast<unsigned long long>(dropped));
    else
        loader_msg("loaded %s -> %d candidates (%u no-manifest)", path, registered, s_ld.no_manifest);
    // Closing is possible only while no candidate points into the library. The flush slot points
    // into it as well and so is cleared first.
    if (registered == 0) {
        s_ld.owner_flush[owner] = nullptr;
        release(handle);
        return 0;
    }
    return registered;
}

// ---- image warm-up ----

struct WarmJob {
    // The shard's place in both s_cache.idx and s_warm. The path is a copy, so the thread does not
    // have to read the cache index.
    int index;
    std::string path;
};

// Opens queued shards ahead of time and registers nothing. Each job lowers the pending counter
// exactly once, whether it was opened, cancelled or failed.
void overlay_image_warm_main(std::vector<WarmJob> jobs, u64 not_before_ms) {
    platform_lower_thread_priority();
    const u64 now = now_ms();
    // The comparison also protects the unsigned subtraction, which would wrap to an enormous sleep
    // once the time has passed.
    if (now < not_before_ms) std::this_thread::sleep_for(std::chrono::milliseconds(not_before_ms - now));
    for (const WarmJob& job : jobs) {
        WarmSlot& slot = s_warm[job.index];
        if (slot.state.load() == kWarmQueued) {
            char real[kPathCap];
            void* h = shard_path_trusted_quiet(job.path.c_str(), real, sizeof real)
                          ? psx_overlay_posix_library_open(real, nullptr, 0)
                          : nullptr;
            int expected = kWarmQueued;
            if (h) {
                // The handle goes in before the state turns to loaded: whoever moves the slot out
                // of that state takes the handle from it and must find it there.
                slot.handle.store(h);
                if (slot.state.compare_exchange_strong(expected, kWarmLoaded)) {
                    g_overlay_image_warm_loaded.fetch_add(1);
                } else {
                    // The slot was cancelled while the library was being opened. It never became
                    // loaded, so the handle still belongs to this thread, which closes it and
                    // returns the slot to idle.
                    slot.handle.store(nullptr);
                    release(h);
                    slot.state.store(kWarmIdle);
                }
            } else if (!slot.state.compare_exchange_strong(expected, kWarmFailed)) {
                // Cancelled during an open that failed: there is nothing to close, and the slot
                // becomes idle rather than failed, so it may be queued again.
                slot.state.store(kWarmIdle);
            }
        }
        g_overlay_image_warm_pending.fetch_sub(1);
    }
}

// Queues the shards of one region that have 1 to 8 manifest entries. A slot is claimed by the step
// from idle to queued, so one that is queued, loaded, cancelled or failed is passed over.
void overlay_image_warm_seed_boot_text() {
    if (!s_ld.warm_enabled || s_ld.warm_dropped || cand_free() == 0) return;
    std::vector<WarmJob> jobs;
    for (int i = 0; i < s_cache.idx_n; ++i) {
        const OverlayCacheEntry& ce = s_cache.idx[i];
        if (ce.region != kBootTextRegion || ce.suppressed || ce.manifest_entries < 1 ||
            ce.manifest_entries > kWarmMaxEntries)
            continue;
        int expected = kWarmIdle;
        if (!s_warm[i].state.compare_exchange_strong(expected, kWarmQueued)) continue;
        jobs.push_back(WarmJob{i, ce.path});
        // Counted before the thread exists, so the counter cannot fall below zero or read 0 while
        // jobs are waiting.
        g_overlay_image_warm_pending.fetch_add(1);
    }
    if (jobs.empty()) return;
    try {
        // The thread gets its own copy of jobs, because the handler below still needs the list if
        // no thread can be started. Nothing joins the thread, so it may use only that copy and
        // static state.
        std::thread(overlay_image_warm_main, jobs, s_ld.warm_not_before_ms).detach();
    } catch (const std::system_error&) {
        for (const WarmJob& job : jobs) {
            // Set anew for each slot, as a failed exchange overwrites it with the state it found.
            int expected = kWarmQueued;
            s_warm[job.index].state.compare_exchange_strong(expected, kWarmIdle);
            g_overlay_image_warm_pending.fetch_sub(1);
        }
    }
}

// ---- resident preload ----

void load_bios_resident_shards() {
    int libraries = 0, candidates = 0;
    for (int i = 0; i < s_cache.idx_n; ++i) {
        OverlayCacheEntry& ce = s_cache.idx[i];
        // A shard qualifies only when its manifest is indexed completely: 12 entries with 11
        // indexed is passed over. The test for loaded paths makes the call repeatable, which
        // overlay_loader_rescan relies on.
        if (!ce.bios_resident || ce.manifest_entries <= 0 || ce.manifest_entries != ce.indexed_entries ||
            ce.suppressed || path_is_loaded(ce.path))
            continue;
        const int r = load_one_dll(ce.path, nullptr);
        // Leaves out both 0, a refusal, and -1, an alias that added no candidates.
        if (r > 0) {
            ++libraries;
            candidates += r;
        }
    }
    if (libraries > 0)
        loader_msg("preloaded %d exact-guarded BIOS resident shard(s), %d candidates", libraries, candidates);
}

// ---- environment switches ----

u32 env_number(const char* v) { return static_cast<u32>(std::strtoul(v, nullptr, 0)); }

// Takes numbers separated by commas, blanks or tabs. In "0x80012340,zz 0x80015000" the word zz is
// skipped and two entries are added.
void seed_native_block(const char* text) {
    int added = 0;
    const char* p = text;
    while (*p) {
        while (*p == ',' || *p == ' ' || *p == '\t') ++p;
        if (!*p) break;
        char* end = nullptr;
        const unsigned long v = std::strtoul(p, &end, 0);
        // No digit was read, so the word is stepped over; without that the loop would stay on the
        // same character for ever.
        if (end == p) {
            while (*p && *p != ',' && *p != ' ' && *p != '\t') ++p;
            continue;
        }
        p = end;
        const int before = s_ld.native_block_n;
        // The call returns the new length, the old one for a duplicate and -1 when the list is
        // full, so only a larger value than before means that an entry was added.
        if (v != 0 && overlay_loader_native_block_add(static_cast<u32>(v)) > before) ++added;
    }
    loader_msg("PSX_NATIVE_BLOCK seeded %d native-block entr%s from '%s'", added, added == 1 ? "y" : "ies", text);
}

// Each switch writes its own message and only the latest is kept, so with several set the last one
// in this order remains readable.
void read_environment() {
    if (const char* v = std::getenv("PSX_NATIVE_BLOCK"); v && *v) seed_native_block(v);
    DispatchSettings& d = s_dispatch_settings;
    if (env_flag("PSX_OVERLAY_NATIVE_OFF")) {
        d.native_exec = 0;
        loader_msg("PSX_OVERLAY_NATIVE_OFF set: native overlay exec OFF from boot");
    }
    if (env_flag("PSX_OVERLAY_IRQ_SUPPRESS")) {
        d.irq_suppress = 1;
        d.irq_ratelimit = 0;
        loader_msg("PSX_OVERLAY_IRQ_SUPPRESS set: native overlay IRQ checks suppressed from boot");
    } else if (const char* v = std::getenv("PSX_OVERLAY_IRQ_RATELIMIT"); v && *v) {
        u32 n = env_number(v);
        // Full suppression is stored above as irq_suppress with a limit of 0, so a limit of 0, or
        // text without a number, becomes 1 to stay distinct from it.
        if (n == 0) n = 1;
        d.irq_suppress = 1;
        d.irq_ratelimit = n;
        loader_msg("PSX_OVERLAY_IRQ_RATELIMIT set: native overlay IRQ checks every %u call(s)", n);
    }
    if (const char* v = std::getenv("PSX_OVERLAY_IRQ_BUDGET"); v && *v) {
        d.irq_budget = env_number(v);
        loader_msg("PSX_OVERLAY_IRQ_BUDGET set: native overlay IRQ checks every %u guest cycle(s)", d.irq_budget);
    }
    if (env_flag("PSX_OVERLAY_IRQ_NO_CDROM")) {
        d.irq_no_cdrom = 1;
        loader_msg("PSX_OVERLAY_IRQ_NO_CDROM set: native overlay CDROM-only IRQ checks suppressed");
    }
    if (env_flag("PSX_OVERLAY_IRQ_DEFER_CDROM")) {
        d.irq_defer_cdrom = 1;
        loader_msg("PSX_OVERLAY_IRQ_DEFER_CDROM set: native overlay CDROM IRQ delivery deferred");
    }
    if (env_flag("PSX_OVERLAY_IRQ_POST_PUMP")) {
        d.irq_post_pump = 1;
        loader_msg("PSX_OVERLAY_IRQ_POST_PUMP set: native overlay dispatch-return IRQ pump enabled");
    }
    if (env_flag("PSX_OVERLAY_DIFF")) {
        d.diff_mode = 1;
        loader_msg("PSX_OVERLAY_DIFF set: native/interp shadow diff ON from boot");
    }
    if (const char* v = std::getenv("PSX_OVERLAY_DIFF_ADDR"); v && *v) {
        d.diff_addr = env_number(v);
        loader_msg("PSX_OVERLAY_DIFF_ADDR set: shadow diff restricted to 0x%08X", d.diff_addr);
    }
}

bool path_has_root(const char* path, const char* root) {
    size_t rl = std::strlen(root);
    while (rl > 0 && (root[rl - 1] == '/' || root[rl - 1] == '\\')) --rl;
    // A root that is empty or consists of separators only has every absolute path below it.
    if (rl == 0) return path[0] == '/' || path[0] == '\\';
    if (strncasecmp(path, root, rl) != 0) {
        // Separators compare equal whichever way they lean.
        for (size_t i = 0; i < rl; ++i) {
            char a = path[i] == '\\' ? '/' : path[i], b = root[i] == '\\' ? '/' : root[i];
            // The test for the terminator ends the loop on a path shorter than the root, before
            // anything behind it is read.
            if (!a || std::tolower(static_cast<unsigned char>(a)) != std::tolower(static_cast<unsigned char>(b)))
                return false;
        }
    }
    // The root must end where a component of the path ends: for /cache, /cache/a is inside, while
    // /cache2/a and /cache itself are not.
    return path[rl] == '/' || path[rl] == '\\';
}

// The canonical cache root, computed by whichever thread first needs it.
bool canonical_root(char* out, size_t size) {
    // loader_msg takes this same mutex, which is not recursive, so a failure is not reported from
    // here; the callers do it once the lock is gone.
    std::lock_guard<std::mutex> lock(s_msg_mutex);
    if (!s_canon_root_known) {
        if (!overlay_path_canonicalize(s_ld.cache_root, s_canon_root, sizeof s_canon_root)) return false;
        s_canon_root_known = true;
    }
    std::snprintf(out, size, "%s", s_canon_root);
    return true;
}

const char* base_name(const char* path) {
    const char* slash = std::strrchr(path, '/');
    return slash ? slash + 1 : path;
}

}  // namespace

void loader_msg(const char* format, ...) {
    std::lock_guard<std::mutex> lock(s_msg_mutex);
    va_list ap;
    va_start(ap, format);
    std::vsnprintf(s_msg, sizeof s_msg, format, ap);
    va_end(ap);
}

// Each step is an exchange that only one side can win, so a handle is closed exactly once. An
// index of -1, for a path outside the cache, is accepted and does nothing.
void warm_cancel(int ci) {
    if (ci < 0 || ci >= kCacheIdxCap) return;
    WarmSlot& slot = s_warm[ci];
    int expected = kWarmQueued;
    if (slot.state.compare_exchange_strong(expected, kWarmCancelled)) return;
    // Queued has to be tried before loaded. The thread may move the slot from queued to loaded at
    // any moment, and in the opposite order that step could fall between the two tests and leave
    // the library open.
    expected = kWarmLoaded;
    if (slot.state.compare_exchange_strong(expected, kWarmIdle)) release(slot.handle.exchange(nullptr));
}

void warm_cancel_pending(int ci) {
    if (ci < 0 || ci >= kCacheIdxCap) return;
    int expected = kWarmQueued;
    s_warm[ci].state.compare_exchange_strong(expected, kWarmCancelled);
}

// Gives up the warm-up's own handle, so it belongs after the real load has one; before that, the
// image could be unmapped again.
void warm_release_after_load(int ci) {
    if (ci < 0 || ci >= kCacheIdxCap) return;
    int expected = kWarmLoaded;
    if (s_warm[ci].state.compare_exchange_strong(expected, kWarmIdle)) release(s_warm[ci].handle.exchange(nullptr));
}

// Remembered answers carry the generation they were made under. After a wrap old numbers come
// round again, so the lazy misses are emptied first, and 0 is skipped.
void bump_loader_gen() {
    if (++s_ld.loader_gen == 0) {
        lazy_miss_clear();
        s_ld.loader_gen = 1;
    }
}

// The bit map is shared with the lazy records, so after it has been cleared the candidates' bits
// have to be put back as well.
void exact_bits_mark_candidates() {
    for (int i = 0; i < s_ld.cand_n; ++i) exact_bit_set(s_ld.cand[i].entry);
}

// Returns the head of the entry's chain, which has the highest flavour, or -1. The address must
// already be physical.
s32 entry_index_find(u32 phys_entry) {
    // 0 marks an empty slot, so a search for it would match one and return its first field as if
    // that were a candidate.
    if (phys_entry == 0) return -1;
    u32 slot = entry_slot_of(phys_entry);
    for (int probes = 0; probes < kEntryIndexSlots; ++probes, slot = (slot + 1) & 0xFFFFu) {
        const EntrySlot& e = s_ld.entry_index[slot];
        if (e.entry == phys_entry) return e.first;
        if (e.entry == 0) return -1;
    }
    return -1;
}

// Returns the number of candidates registered, 0 for a refusal or -1 for an alias. It takes over
// the handle in every case: after a positive result the library stays open, as the candidates
// point into it, otherwise it is closed. Callers must not touch the handle afterwards.
int load_one_dll(const char* path, void* handle) {
    if (static_cast<int>(s_ld.loaded_paths.size()) >= kMaxLoadedPaths) {
        loader_msg("*** LOADED-DLL TABLE FULL (%d): refusing %s -- its region stays interpreted. Raise MAX_LOADED_DLLS.",
                   kMaxLoadedPaths, path);
        release(handle);
        return 0;
    }
    u8 flavour = path_component_eq(path, "gcc") ? kFlavourGcc : (path_component_eq(path, "tcc") ? kFlavourTcc : 0);
    const int ci = cache_index_of_path(path);
    // For an indexed shard the flavour in the index overrides the one read from the directory
    // names.
    if (ci >= 0) flavour = s_cache.idx[ci].flavour;
    const u64 t0 = now_us();
    char man_path[kPathCap];
    manifest_path_for(path, man_path, sizeof man_path);
    ParsedManifest m;
    // Without entries there are no ranges to check guest code against, so the library is given up
    // before it is opened.
    if (!parse_manifest(man_path, &m) || m.entries.empty()) {
        loader_msg("no/empty manifest %s \xE2\x80\x94 DLL left to interpreter", man_path);
        release(handle);
        return 0;
    }
    const int owner = s_ld.ndlls;
    const int r = load_checked(path, handle, ci, flavour, m);
    const u64 us = now_us() - t0;
    // Refused and aliased loads are timed too, but not one that ended at its manifest.
    s_ld.load_us_last = us;
    s_ld.load_us_total += us;
    s_ld.load_us_max = std::max(s_ld.load_us_max, us);
    // An alias is recorded as loaded as well, or each rescan would open the copy again. A refused
    // path is not recorded and may be tried later.
    if (r != 0) {
        bump_loader_gen();
        s_ld.loaded_paths.emplace_back(std::string(path).substr(0, kPathCap - 1));
        s_ld.loaded_keys.insert(cache_path_key(s_ld.loaded_paths.back().c_str()));
        if (r > 0) s_ld.ndlls = owner + 1;
    }
    return r;
}

}  // namespace overlay_detail

using namespace overlay_detail;

// A library that is open but not registered. It owns its handle until exactly one call to commit
// or discard, which also deletes the record.
struct OverlayPreparedShard {
    void* handle = nullptr;
    char path[kPathCap] = {};
};

void overlay_loader_init(const char* cache_root, const char* game_id, uint32_t config_hash) {
    s_dispatch_settings.hot_counting = env_flag("PSX_RUNTIME_PERF_DIAG") ? 1 : 0;
    range_index_reset();
    dispatch_caches_reset();
    std::snprintf(s_ld.cache_root, sizeof s_ld.cache_root, "%s", cache_root ? cache_root : "");
    std::snprintf(s_ld.game_id, sizeof s_ld.game_id, "%s", game_id ? game_id : "");
    s_ld.config_hash = config_hash;
    // Version 7, translation hash 0x1A and config hash 0x2B would give cg7_0000001a_gc0000002b_f0.
    std::snprintf(s_ld.cgtag, sizeof s_ld.cgtag, "cg%d_%08x_gc%08x_f%u", static_cast<int>(kBootStateCodegenVersion),
                  psx_translation_codegen_hash(), config_hash, 0u);
    {
        std::lock_guard<std::mutex> lock(s_msg_mutex);
        s_canon_root_known = false;
    }
    ds_init(s_ld.cache_root, s_ld.game_id);
    fill_callbacks();
    scan_cache_dir();
    load_bios_resident_shards();
    const char* warm = std::getenv("PSX_OVERLAY_IMAGE_WARM");
    // Off for a value starting with 0, N or n; unset or empty leaves the warm-up on.
    s_ld.warm_enabled = !(warm && (*warm == '0' || *warm == 'N' || *warm == 'n'));
    // Must be set before the seeding below, which passes it to the thread; that thread sleeps
    // until five seconds from now.
    s_ld.warm_not_before_ms = now_ms() + kWarmDelayMs;
    overlay_image_warm_seed_boot_text();
    read_environment();
    // Set at the end, since rescans, preparation and commits do nothing until it is.
    s_ld.active = 1;
    host_arm(kHostArmedOverlayLoader, true);
}

void overlay_loader_rescan() {
    if (!s_ld.active || s_ld.frozen || psx_netplay_is_resimulating()) return;
    scan_cache_dir();
    load_bios_resident_shards();
    // Needed even if no library was loaded: a shard that has only been indexed can already turn a
    // remembered miss into a hit.
    bump_loader_gen();
    // Forgets which regions were checked against the old index, so they are looked at again.
    s_cache.checked_n = 0;
}

// Returns a copy of the calling thread's own, valid until its next call here; the shared buffer
// may change as soon as the lock is released.
const char* overlay_loader_last_msg() {
    thread_local char copy[kMsgCap];
    std::lock_guard<std::mutex> lock(s_msg_mutex);
    std::memcpy(copy, s_msg, sizeof copy);
    return copy;
}

const char* overlay_loader_arch_abi() { return kArchDir; }

namespace {

// The dynamic loader knows a library by the name it was opened with, and a descriptor's number comes back
// once it is closed: a second publication through the same "/proc/self/fd/N" would be handed the first
// library again. Every publication spells the directory differently ("/." or "/" for each bit of a count),
// so each name is new; the loader still finds a file it holds already by its inode.
std::string published_fd_path(int fd) {
    static std::atomic<u32> s_publications{0};
    const u32 n = s_publications.fetch_add(1);
    std::string p = "/proc/self";
    // Count 1 gives 31 times "/" and then "/.". The kernel ignores repeated slashes and single
    // dots, so the directory is the same while the text differs.
    for (int bit = 31; bit >= 0; --bit) p += ((n >> bit) & 1u) ? "/." : "/";
    return p + "/fd/" + std::to_string(fd);
}

}  // namespace

// The part of a publication that leaves the candidate table alone, so it can run on the publisher
// thread. Null means that nothing is left open and nothing has to be discarded.
OverlayPreparedShard* overlay_loader_prepare_published(const char* path) {
    if (!s_ld.active || !path || !*path) return nullptr;
    char root[kPathCap];
    if (!canonical_root(root, sizeof root)) {
        loader_msg("publication rejected: cache root %s does not canonicalize", s_ld.cache_root);
        return nullptr;
    }
    char canon[kPathCap];
    u32 region, key;
    if (!overlay_path_canonicalize(path, canon, sizeof canon) || !path_has_root(canon, root) ||
        !psx_overlay_cache_name_parse(base_name(canon), &region, &key))
        return nullptr;
    // O_NOFOLLOW refuses a symbolic link as the last component, and O_CLOEXEC keeps child
    // processes from inheriting the descriptor.
    const int fd = open(canon, O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) return nullptr;
    OverlayPreparedShard* p = nullptr;
    struct stat st{};
    char by_fd[kPathCap], trusted[kPathCap];
    // The name was checked before the file was opened, so the path the descriptor really leads to
    // is checked again. It has to be a regular file below the root, and the shard check must
    // resolve it to the same text.
    if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && overlay_path_canonicalize_handle(fd, by_fd, sizeof by_fd) &&
        path_has_root(by_fd, root) && shard_path_trusted(by_fd, trusted, sizeof trusted) &&
        !std::strcmp(trusted, by_fd)) {
        // The library comes from the descriptor that was checked, so a file swapped in since cannot load.
        const std::string fd_path = published_fd_path(fd);
        if (void* h = psx_overlay_posix_library_open(fd_path.c_str(), nullptr, 0)) {
            p = new (std::nothrow) OverlayPreparedShard;
            if (p) {
                p->handle = h;
                std::snprintf(p->path, sizeof p->path, "%s", by_fd);
            } else {
                release(h);
            }
        }
    }
    close(fd);
    return p;
}

// Registers a prepared library and always consumes the record, even when it is turned down. The
// result is that of load_one_dll, or 0 when it was not called.
int overlay_loader_commit_published(OverlayPreparedShard* prepared) {
    if (!prepared) return 0;
    int result = 0;
    void* handle = prepared->handle;
    // Tested here again because a freeze or a resimulation may have begun since the preparation.
    if (!s_ld.frozen && !psx_netplay_is_resimulating() && s_ld.active && prepared->path[0]) {
        char root[kPathCap], canon[kPathCap];
        u32 region, key;
        if (!canonical_root(root, sizeof root)) {
            loader_msg("publication rejected: cache root %s does not canonicalize", s_ld.cache_root);
        } else if (overlay_path_canonicalize(prepared->path, canon, sizeof canon) && path_has_root(canon, root) &&
                   psx_overlay_cache_name_parse(base_name(canon), &region, &key) && !path_is_loaded(canon)) {
            result = load_one_dll(canon, handle);
            // load_one_dll has taken the handle over, even if it refused the library; keeping it
            // would close it twice.
            handle = nullptr;
        }
    }
    release(handle);
    delete prepared;
    return result;
}

void overlay_loader_discard_prepared(OverlayPreparedShard* prepared) {
    if (!prepared) return;
    release(prepared->handle);
    delete prepared;
}

// While set, a rescan does nothing and a commit closes its library instead of keeping it for
// later.
void overlay_loader_set_load_freeze(int flag) { s_ld.frozen = flag ? 1 : 0; }
int overlay_loader_load_frozen() { return s_ld.frozen; }

// Returns the length of the list, unchanged for a duplicate, or -1 when all 64 places are taken.
// Entries are physical, so blocking 0x80012340 also blocks 0xA0012340.
int overlay_loader_native_block_add(uint32_t address) {
    const u32 a = address & kGuestPhysMask;
    for (int i = 0; i < s_ld.native_block_n; ++i)
        if (s_ld.native_block[i] == a) return s_ld.native_block_n;
    if (s_ld.native_block_n >= 64) return -1;
    s_ld.native_block[s_ld.native_block_n++] = a;
    return s_ld.native_block_n;
}

void overlay_loader_native_block_clear() {
    s_ld.native_block_n = 0;
    s_ld.native_block_hits = 0;
}

// Returns the full length, not the number copied: with 5 entries and n = 3, three are written and
// 5 comes back. A null out only asks for the length.
int overlay_loader_native_block_list(uint32_t* out, int n) {
    const int k = std::min(n, s_ld.native_block_n);
    for (int i = 0; out && i < k; ++i) out[i] = s_ld.native_block[i];
    return s_ld.native_block_n;
}

uint64_t overlay_loader_native_block_hits() { return s_ld.native_block_hits; }

// Not a plain query: each match raises the hit counter.
int overlay_native_blocked(uint32_t address) {
    const u32 a = address & kGuestPhysMask;
    for (int i = 0; i < s_ld.native_block_n; ++i)
        if (s_ld.native_block[i] == a) {
            ++s_ld.native_block_hits;
            return 1;
        }
    return 0;
}

// Reached from native code through the services table. It only records the report and raises the
// flag; it neither stops the caller nor lowers the flag again.
void psx_native_bad_entry(CPUState*, int owner, uint32_t pc) {
    ++s_bad.count;
    s_bad.owner = owner;
    s_bad.pc = pc;
    g_native_bad_entry = 1;
}

void overlay_loader_bad_entry_stats(int* owner, uint32_t* pc, uint64_t* count) {
    if (owner) *owner = s_bad.owner;
    if (pc) *pc = s_bad.pc;
    if (count) *count = s_bad.count;
}

void overlay_loader_get_load_timing(uint64_t* total_us, uint64_t* max_us, uint64_t* last_us) {
    if (total_us) *total_us = s_ld.load_us_total;
    if (max_us) *max_us = s_ld.load_us_max;
    if (last_us) *last_us = s_ld.load_us_last;
}

// Counts valid candidates, so one registered as stale is not included at that point.
int overlay_loader_registered_count() { return s_ld.valid_count; }
uint64_t overlay_loader_candidate_overflow() { return s_ld.cand_overflow; }
uint32_t overlay_loader_pair_aliases() { return s_ld.pair_aliases; }
int overlay_loader_range_link_count() { return s_ld.range_link_n; }
int overlay_loader_range_index_overflow() { return s_ld.range_overflow; }
