/*
 * Builds a small machine in which hand-written host functions or a translated executable run
 * through the real dispatcher. Resetting the machine comes first, then installing a table of
 * functions as the active BIOS back end; booting an executable does both itself, with an empty
 * table, before it loads the text. The back end, its image record and its table are static and are
 * rewritten in place by each installation, so one set is active at a time.
 */
#include "mini_guest.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "common/core_reset.h"
#include "core/clock.h"
#include "core/dirty_ram.h"
#include "core/icache.h"
#include "core/interrupts.h"
#include "core/memory.h"
#include "core/scheduler.h"
#include "core/timers.h"
#include "core/traps.h"
#include "fake_devices.h"

namespace mini_guest {

CPUState cpu;

namespace {
std::vector<BiosDispatchEntry> s_table;
BiosImageInfo s_image{};
BiosBackend s_backend{};
// The text of the executable boot_translated_exe loaded: the code guard keeps it by reference.
std::vector<u8> s_text;

u32 le32(const std::vector<u8>& b, size_t off) {
    return u32(b[off]) | (u32(b[off + 1]) << 8) | (u32(b[off + 2]) << 16) | (u32(b[off + 3]) << 24);
}

void mini_dispatch(CPUState* c, u32 pc) { psx_dispatch_impl(c, pc, 0); }
void mini_dispatch_call(CPUState* c, u32 pc, u32 stop) { psx_dispatch_impl(c, pc, stop); }
}  // namespace

void reset_machine() {
    fake_sio::reset();
    tessaly_test::reset_core(&cpu);
    psx_devices_service_to_now();
}

void install(std::initializer_list<std::pair<u32, PsxHostFn>> functions, u32 shell_entry, u32 deliver_event_ret) {
    s_table.clear();
    for (const auto& [addr, fn] : functions) {
        u32 phys = addr & 0x1FFFFFFFu;
        // Addresses in the first 8 MiB are mirrors of 2 MiB of RAM and must share one key:
        // 0x80200100 becomes 0x100. Higher ones, such as ROM at 0x1FC00000, keep their physical
        // address.
        u32 key = phys < 0x800000u ? (phys & 0x1FFFFFu) : phys;
        s_table.push_back(BiosDispatchEntry{key, fn});
    }
    std::sort(s_table.begin(), s_table.end(),
              [](const BiosDispatchEntry& a, const BiosDispatchEntry& b) { return a.address < b.address; });
    // The null entry ends the table and is added after sorting, since its address 0 would
    // otherwise move it to the front. The count below leaves it out.
    s_table.push_back(BiosDispatchEntry{0, nullptr});
    s_image = BiosImageInfo{};
    s_image.shell_entry = shell_entry;
    s_image.deliver_event_ret = deliver_event_ret;
    s_image.id = "mini";
    s_backend = BiosBackend{};
    s_backend.image = &s_image;
    s_backend.dispatch = mini_dispatch;
    s_backend.dispatch_call = mini_dispatch_call;
    s_backend.dispatch_table = s_table.data();
    s_backend.dispatch_count = static_cast<u32>(s_table.size() - 1);
    psx_bios_activate(&s_backend);
}

u32 boot_translated_exe(const char* path, u32 stop, u32 stack) {
    const std::vector<u8> exe = tessaly_test::read_file(path);
    if (exe.size() < 2048 || std::memcmp(exe.data(), "PS-X EXE", 8) != 0) {
        ADD_FAILURE() << path << " is no PS-X executable";
        return 0;
    }
    const u32 entry = le32(exe, 0x10), load = le32(exe, 0x18), size = le32(exe, 0x1C);
    // The header check above guarantees at least 2048 bytes, so this subtraction cannot wrap
    // around.
    if (size > exe.size() - 2048) {
        ADD_FAILURE() << path << " is shorter than its text size " << size;
        return 0;
    }
    reset_machine();
    install({});
    dirty_ram_reset_for_boot();
    psx_icache_reset();
    // The text must be in place before it is registered: refilling the vector afterwards could
    // move the bytes the guard points to.
    s_text.assign(exe.begin() + 2048, exe.begin() + 2048 + size);
    std::memcpy(memory_get_ram_ptr() + (load & 0x1FFFFF), s_text.data(), size);
    dirty_ram_register_text_image(load & 0x1FFFFF, s_text.data(), size);
    cpu.gpr[kRegSp] = stack;
    cpu.gpr[kRegRa] = stop;
    cpu.cop0[kCop0Sr] = 0;
    return entry;
}

void install_vector_stub(u32 handler) {
    // addiu sign-extends its immediate, so a low half from 0x8000 up subtracts 0x10000 and the
    // high half has to make up for it. For 0x80018000 the stub loads 0x8002 and adds -0x8000.
    u32 hi = (handler >> 16) + ((handler & 0x8000u) ? 1 : 0);
    psx_write_word(0x80000080, 0x3C1A0000u | (hi & 0xFFFFu));      // lui k0, hi
    psx_write_word(0x80000084, 0x275A0000u | (handler & 0xFFFFu));  // addiu k0, k0, lo
}

void block_end(CPUState* c, u32 next) {
    psx_clock_batch_flush();
    psx_check_interrupts_at(c, next);
}

void rfe_return(CPUState* c) {
    u32 sr = c->cop0[kCop0Sr];
    // Moves the mode and interrupt-enable bits saved on exception entry down by one pair: 0x404
    // becomes 0x401, which enables interrupts again.
    c->cop0[kCop0Sr] = (sr & 0xFFFFFFC0u) | ((sr >> 2) & 0xFu);
    psx_rfe_mark_escape();
    c->pc = c->cop0[kCop0Epc];
}

std::string ScopedWorkDir::crash_text() const { return tessaly_test::read_text(*this / kCrashFileName); }

}  // namespace mini_guest
