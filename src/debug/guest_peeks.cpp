#include "debug/guest_peeks.h"

#include <atomic>

#include "core/interrupts.h"
#include "debug/crash_trace.h"
#include "core/memory.h"

namespace {

constexpr u32 kPhysicalMask = 0x1FFFFFFF;
constexpr u32 kRamOffsetMask = 0x1FFFFF;
constexpr u32 kRamBytes = 0x200000;
constexpr u32 kScratchpadBase = 0x1F800000;
constexpr u32 kRamWindowTest = 0x1F800000;
constexpr u32 kRaPeekBytes = 64, kRaPeekBefore = 32;
constexpr u32 kS0PeekBytes = 48, kS0PeekBefore = 16;
constexpr u32 kJalPeekBytes = 64;
constexpr u32 kOverlayPeekAddr = 0x80165000;
constexpr u32 kOverlayPeekBytes = 64;
constexpr u32 kOpcodeJ = 2, kOpcodeJal = 3;

// The host bytes behind [addr, addr + len), cut at the end of the region they start in; null when the
// address lies in neither RAM nor the scratchpad or the memory is not there.
const u8* guest_bytes(u32 addr, u32 len, u32* got) {
    *got = 0;
    const u32 phys = addr & kPhysicalMask;
    if (phys >= kScratchpadBase && phys < kScratchpadBase + kScratchpadBytes) {
        const u8* pad = memory_get_scratchpad_ptr();
        if (!pad) return nullptr;
        const u32 off = phys - kScratchpadBase;
        *got = len < kScratchpadBytes - off ? len : kScratchpadBytes - off;
        return pad + off;
    }
    if ((addr & kRamWindowTest) == 0) {
        const u8* ram = g_psx_ram;
        if (!ram) return nullptr;
        const u32 off = addr & kRamOffsetMask;
        *got = len < kRamBytes - off ? len : kRamBytes - off;
        return ram + off;
    }
    return nullptr;
}

void peek(SafeText& out, const char* name, u32 addr, u32 len, bool first) {
    u32 got = 0;
    const u8* bytes = len ? guest_bytes(addr, len, &got) : nullptr;
    SafePiece head;
    head.s(first ? "" : ",").q(name).s(":{\"addr\":\"").x8(addr).s("\",\"len\":").u(bytes ? got : 0).s(",\"hex\":\"");
    if (!out.put(head)) return;
    if (bytes) out.put_hex_bytes(bytes, got);
    out.put("\"}", 2);
}

// The target of the J or JAL whose delay slot ends just before the return address, or false.
bool call_target(u32 ra, u32* target) {
    const u32 at = ra & ~3u;
    if (at < 8) return false;
    u32 got = 0;
    const u8* b = guest_bytes(at - 8, 4, &got);
    if (!b || got < 4) return false;
    const u32 word = u32{b[0]} | u32{b[1]} << 8 | u32{b[2]} << 16 | u32{b[3]} << 24;
    const u32 op = word >> 26;
    if (op != kOpcodeJ && op != kOpcodeJal) return false;
    *target = ((word * 4) & 0x0FFFFFFCu) | ((ra - 8) & 0xF0000000u);
    return true;
}

}  // namespace

namespace {

// Where the guest stood when the machine stopped, kept for the reports written after the run's end has
// cleared the interrupt check's latches; 0 while a pass runs. Read from signal handlers.
std::atomic<u32> s_stopped_pc{0};

// Translated code keeps no PC in the CPU record while it runs: the record's own when it has one, else where
// the guest resumes from the block it was in at its last interrupt check.
u32 live_guest_pc(const CPUState& c) {
    if (c.pc) return c.pc;
    if (const u32 resume = psx_compiled_irq_resume_pc()) return resume;
    return psx_last_irq_check_pc();
}

u32 guest_pc(const CPUState& c) {
    if (const u32 pc = live_guest_pc(c)) return pc;
    return s_stopped_pc.load(std::memory_order_relaxed);
}

}  // namespace

void psx_crash_trace_keep_stopped_pc(const CPUState* cpu) {
    s_stopped_pc.store(cpu ? live_guest_pc(*cpu) : 0, std::memory_order_relaxed);
}

void guest_cpu_object(SafePiece& out, const CPUState* cpu) {
    static const CPUState kNone{};
    const CPUState& c = cpu ? *cpu : kNone;
    const u32 sr = c.cop0[kCop0Sr];
    out.s("{\"pc\":\"").x8(cpu ? guest_pc(c) : 0).s("\",\"hi\":\"").x8(c.hi).s("\",\"lo\":\"").x8(c.lo).s("\",\"sr\":\"").x8(sr);
    out.s("\",\"cause\":\"").x8(c.cop0[kCop0Cause]).s("\",\"epc\":\"").x8(c.cop0[kCop0Epc]).s("\",\"iec\":");
    out.u(sr & 1).s(",\"im2\":").u((sr >> 10) & 1).s(",\"gpr\":[");
    for (int r = 0; r < 32; ++r) out.s(r ? ",\"" : "\"").x8(c.gpr[r]).c('"');
    out.s("]}");
}

void guest_ram_peeks(SafeText& out, const CPUState* cpu, bool with_scratchpad) {
    const u32 ra = cpu ? cpu->gpr[kRegRa] : 0, s0 = cpu ? cpu->gpr[16] : 0;
    const u32 ra_at = ra & ~3u, s0_at = s0 & ~3u;
    peek(out, "ra", ra_at < kRaPeekBefore ? ra_at : ra_at - kRaPeekBefore, kRaPeekBytes, true);
    peek(out, "s0", s0_at < kS0PeekBefore ? s0_at : s0_at - kS0PeekBefore, kS0PeekBytes, false);
    u32 target = 0;
    if (call_target(ra, &target)) peek(out, "jal_target", target, kJalPeekBytes, false);
    else peek(out, "jal_target", 0, 0, false);
    peek(out, "overlay_80165000", kOverlayPeekAddr, kOverlayPeekBytes, false);
    if (with_scratchpad) {
        const u8* pad = memory_get_scratchpad_ptr();
        peek(out, "scratchpad", kScratchpadBase, pad ? kScratchpadBytes : 0, false);
    }
}

void guest_scratchpad_hex(SafeText& out) {
    if (!out.put("\"", 1)) return;
    if (const u8* pad = memory_get_scratchpad_ptr()) out.put_hex_bytes(pad, kScratchpadBytes);
    out.put("\"", 1);
}
