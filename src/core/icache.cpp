#include "core/icache.h"

#include <cstring>

#include "core/env_switch.h"
#include "core/psx_generated.h"

u32 g_psx_icache_tv[kIcacheTagWords];
s32 g_psx_icache_active = -1;

namespace {

enum ShadowState : int { kShadowIdle = 0, kShadowRecording = 1, kShadowReplaying = 2 };

struct IcacheState {
    int env_switch = -1;  // cached PSX_ICACHE
    int shadow_state = kShadowIdle;
    u64 misses = 0;
    u32 shadow_entry[kIcacheTagWords];
    u32 shadow_live[kIcacheTagWords];
};
IcacheState s_icache;

// A refill moves the pending batch and its own cost to the clock at once.
void charge_refill(u32 cycles) { psx_advance_cycles(cycles); }

}  // namespace

int psx_icache_enabled() { return psx_env_on_unless_0("PSX_ICACHE", s_icache.env_switch) ? 1 : 0; }

void psx_icache_fetch_line(CPUState* ctx, u32 a) {
    // A hit costs nothing and changes nothing whatever the mode, so it is answered first. (The reset tag
    // is odd and no fetch address is, so nothing hits before the switch was read at the first miss.)
    if (g_psx_icache_tv[(a >> 2) & 0x3FFu] == a) return;
    if (g_ls_replay_active && s_icache.shadow_state != kShadowReplaying) return;
    if (g_psx_icache_active < 0) g_psx_icache_active = psx_icache_enabled();
    if (!g_psx_icache_active) return;
    ++s_icache.misses;
    // A miss stalls the pipeline: the running load's free steps are gone.
    ctx->load_countdown[ctx->load_check_slot] = 0;
    ctx->load_check_slot = 0;
    if (a > 0x9FFFFFFFu) {
        charge_refill(kIcacheUncachedMissCycles);
        return;
    }
    u32 k = (a >> 2) & 3u;
    u32* line = &g_psx_icache_tv[((a >> 4) & 0xFFu) * 4];
    u32 base = a & 0xFFFFFFF0u;
    for (u32 i = 0; i < 4; ++i) {
        u32 word = base + 4 * i + 2;  // bit 1 set: invalid
        line[i] = (i >= k) ? (word & ~2u) : word;
    }
    charge_refill(7 - k);
}

u64 psx_icache_miss_count() { return s_icache.misses; }

void psx_icache_fetch_fn(CPUState* ctx, u32 pc) { psx_icache_fetch_line(ctx, pc); }
void psx_icache_fetch_miss(CPUState* ctx, u32 pc) { psx_icache_fetch_line(ctx, pc); }

void psx_icache_reset() {
    g_psx_icache_active = psx_icache_enabled();
    for (u32& t : g_psx_icache_tv) t = kIcacheResetTag;
}

int psx_icache_shadow_record_begin() {
    if (s_icache.shadow_state != kShadowIdle) return 0;
    s_icache.shadow_state = kShadowRecording;
    std::memcpy(s_icache.shadow_entry, g_psx_icache_tv, sizeof g_psx_icache_tv);
    return 1;
}

int psx_icache_shadow_replay_begin() {
    if (s_icache.shadow_state != kShadowRecording) return 0;
    s_icache.shadow_state = kShadowReplaying;
    std::memcpy(s_icache.shadow_live, g_psx_icache_tv, sizeof g_psx_icache_tv);
    std::memcpy(g_psx_icache_tv, s_icache.shadow_entry, sizeof g_psx_icache_tv);
    return 1;
}

void psx_icache_shadow_replay_end() {
    if (s_icache.shadow_state != kShadowReplaying) return;
    s_icache.shadow_state = kShadowIdle;
    std::memcpy(g_psx_icache_tv, s_icache.shadow_live, sizeof g_psx_icache_tv);
}

void psx_icache_shadow_abort() {
    if (s_icache.shadow_state == kShadowReplaying)
        std::memcpy(g_psx_icache_tv, s_icache.shadow_live, sizeof g_psx_icache_tv);
    s_icache.shadow_state = kShadowIdle;
}

void psx_icache_write_snapshot(u8 out[kIcacheSnapshotBytes]) {
    for (u32 i = 0; i < kIcacheTagWords; ++i) {
        u32 v = g_psx_icache_tv[i];
        out[4 * i] = static_cast<u8>(v);
        out[4 * i + 1] = static_cast<u8>(v >> 8);
        out[4 * i + 2] = static_cast<u8>(v >> 16);
        out[4 * i + 3] = static_cast<u8>(v >> 24);
    }
}

int psx_icache_read_snapshot(const u8* data, std::size_t len) {
    if (!data || len != kIcacheSnapshotBytes) return 0;
    for (u32 i = 0; i < kIcacheTagWords; ++i) {
        g_psx_icache_tv[i] = static_cast<u32>(data[4 * i]) | (static_cast<u32>(data[4 * i + 1]) << 8) |
                             (static_cast<u32>(data[4 * i + 2]) << 16) | (static_cast<u32>(data[4 * i + 3]) << 24);
    }
    return 1;
}
