// The active plan's executable writes in guest RAM: checked against the stock bytes and applied at the first
// dispatch of the game's entry address, checked again and re-applied after a state load.
#include <cstdio>
#include <map>

#include "core/dirty_ram.h"
#include "core/host_hooks.h"
#include "core/memory.h"
#include "mods/mod_runtime.h"
#include "mods/mod_runtime_state.h"

namespace TessalyV4 {

namespace {

bool is_main_exe(const ModResolution::Write& w) { return w.target == ModPatchTarget::main_exe; }

uint32_t guest_address(const ModResolution::Write& w, uint64_t at) { return uint32_t(w.offset + at); }

// Written through the store path, so the code guards see the change; covering code is no longer trusted.
void apply_main_write(const ModResolution::Write& w) {
    if (w.fields.empty()) {
        for (size_t i = 0; i < w.replacement.size(); ++i) psx_write_byte(guest_address(w, i), w.replacement[i]);
        dirty_ram_mark_executable_range(uint32_t(w.offset) & kModGuestAddressMask, uint32_t(w.replacement.size()));
        return;
    }
    for (const ModResolution::Write::Field& f : w.fields) {
        for (size_t j = 0; j < f.bytes.size(); ++j) psx_write_byte(guest_address(w, f.offset + j), f.bytes[j]);
        dirty_ram_mark_executable_range(guest_address(w, f.offset) & kModGuestAddressMask, uint32_t(f.bytes.size()));
    }
}

// Returns the count of main_exe writes applied.
size_t apply_all(const ModResolution& plan) {
    size_t applied = 0;
    for (const ModResolution::Write& w : plan.writes)
        if (is_main_exe(w)) {
            apply_main_write(w);
            ++applied;
        }
    return applied;
}

// The first guarded byte that `passes` refuses, as its guest address; false when every byte passes.
template <typename Passes>
bool first_failed_guard(const ModResolution& plan, Passes passes, uint32_t& address) {
    for (const ModResolution::Write& w : plan.writes) {
        if (!is_main_exe(w)) continue;
        for (size_t i = 0; i < w.expected.size(); ++i) {
            const uint32_t a = guest_address(w, i);
            if (!passes(a, uint8_t(psx_read_byte(a)), w.expected[i])) {
                address = a;
                return true;
            }
        }
    }
    return false;
}

// The bytes the plan writes, by guest address; a later write wins.
std::map<uint32_t, uint8_t> plan_owned_bytes(const ModResolution& plan) {
    std::map<uint32_t, uint8_t> owned;
    for (const ModResolution::Write& w : plan.writes) {
        if (!is_main_exe(w)) continue;
        if (w.fields.empty()) {
            for (size_t i = 0; i < w.replacement.size(); ++i) owned[guest_address(w, i)] = w.replacement[i];
        } else {
            for (const ModResolution::Write::Field& f : w.fields)
                for (size_t j = 0; j < f.bytes.size(); ++j) owned[guest_address(w, f.offset + j)] = f.bytes[j];
        }
    }
    return owned;
}

// The plan has met the game's entry: the per-dispatch hook has nothing left to do.
void entry_done(RuntimeMods& s) {
    s.entry_handled = true;
    host_arm(kHostArmedModDispatch, false);
}

void print_reapplied(const ModResolution& plan, size_t applied) {
    if (applied) std::printf("tessaly: reapplied mod plan %s after savestate restore\n", plan.fingerprint.c_str());
}

}  // namespace

}  // namespace TessalyV4

using namespace TessalyV4;

void mod_runtime_on_dispatch(uint32_t pc) {
    RuntimeMods& s = mod_runtime_state();
    if (!s.initialized || s.entry_handled || (pc & kModGuestAddressMask) != s.entry_pc) return;
    entry_done(s);
    const ModResolution& plan = s.active;
    if (plan.writes.empty()) return;
    uint32_t address = 0;
    if (first_failed_guard(plan, [](uint32_t, uint8_t live, uint8_t stock) { return live == stock; }, address)) {
        std::fprintf(stderr, "tessaly: mod plan %s rejected at 0x%08X (expected-byte guard failed; booting unmodified)\n",
                     plan.fingerprint.c_str(), address);
        s.entry_rejected = true;
        return;
    }
    apply_all(plan);
    std::printf("tessaly: applied mod plan %s\n", plan.fingerprint.c_str());
}

void mod_runtime_on_savestate_loaded() {
    RuntimeMods& s = mod_runtime_state();
    if (!s.initialized || !s.active.ok) return;
    const ModResolution& plan = s.active;
    if (s.entry_handled) {
        // A plan the entry guard refused stays off whatever the state holds.
        if (!s.entry_rejected) print_reapplied(plan, apply_all(plan));
        return;
    }
    // Loaded before this run reached the entry: the state may come from a run with the plan applied.
    if (plan.writes.empty()) {
        entry_done(s);
        return;
    }
    const std::map<uint32_t, uint8_t> owned = plan_owned_bytes(plan);
    const auto passes = [&owned](uint32_t address, uint8_t live, uint8_t stock) {
        if (live == stock) return true;
        const auto it = owned.find(address);
        return it != owned.end() && it->second == live;
    };
    uint32_t address = 0;
    if (first_failed_guard(plan, passes, address)) {
        std::fprintf(stderr, "tessaly: mod plan %s rejected after savestate restore at 0x%08X (expected-byte guard failed)\n",
                     plan.fingerprint.c_str(), address);
        return;
    }
    entry_done(s);
    print_reapplied(plan, apply_all(plan));
}
