// The host as the GPU tests need it: a frame counter the test advances (the front end's is not linked)
// and the debug server's view of the CPU record. Installing it replaces every other hook by its default.
#pragma once

#include <cstdint>

#include "core/host_hooks.h"

namespace fake_host {

inline uint64_t& frames() {
    static uint64_t n = 0;
    return n;
}
inline uint64_t frame_count() { return frames(); }

inline void install() {
    static bool installed = false;
    if (installed) return;
    installed = true;
    HostHooks h = host_hooks_defaults();
    h.psx_frame_count = frame_count;
    h.debug_guest_ra = [] { return debug_cpu_ptr ? debug_cpu_ptr->gpr[kRegRa] : 0u; };
    h.debug_guest_sp = [] { return debug_cpu_ptr ? debug_cpu_ptr->gpr[kRegSp] : 0u; };
    host_hooks_install(h);
}

inline void reset_frames() {
    install();
    frames() = 0;
}
inline void advance_frame() {
    install();
    ++frames();
}
// The CPU record the GPU's source attribution and histories read (null: none).
inline void set_cpu(CPUState* cpu) {
    install();
    debug_cpu_ptr = cpu;
}

}  // namespace fake_host
