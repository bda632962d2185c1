// The cells a rollback coordinator of a test or a benchmark is bound to, as the netplay front binds its
// own: the session and CPU record it works on, the input history, the digest confirmation, the bound BIOS
// checksum and entry, the seats and the input delay.
#pragma once

#include <cstdint>

#include "netplay/psx_netplay_rb.h"

namespace rb_test {

struct Cells {
    RNetSession* session = nullptr;
    CPUState* cpu_slot = nullptr;
    RbeInputHistory hist{};
    RbeHashConfirm hc{};
    uint32_t bios = 0, entry = 0;
    int32_t players = 2, local = 0, delay = 5;

    // A binding to these cells whose replay hands each seat's input to `apply`.
    PsxNetplayRbBinding binding(decltype(PsxNetplayRbBinding::apply_frame_slot) apply) {
        PsxNetplayRbBinding b{};
        b.session = &session;
        b.cpu = &cpu_slot;
        b.hist = &hist;
        b.hc = &hc;
        b.bios_checksum = &bios;
        b.entry_pc = &entry;
        b.players = &players;
        b.local_slot = &local;
        b.input_delay = &delay;
        b.apply_frame_slot = apply;
        return b;
    }
};

}  // namespace rb_test
