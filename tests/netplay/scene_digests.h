// Every state digest of the machine by its short part name, for the scene tests that compare two runs frame
// by frame.
#pragma once

#include <map>
#include <set>
#include <string>

#include "netplay/netplay_state_digest.h"

namespace scene_digests {

using Digests = std::map<std::string, uint32_t>;

// Only the core parts and "dig_m" are computed from `cpu`; the other digest calls take no machine
// argument, so they read whatever state is current. Take the first set before the machine runs on.
inline Digests take(const CPUState* cpu) {
    NetplayCoreDigestParts core;
    netplay_core_digest_parts(cpu, &core);
    NetplaySioDigestParts sio;
    netplay_sio_digest_parts(&sio);
    Digests d = {{"cpu", core.cpu},
                 {"clk", core.clk},
                 {"tim", core.tim},
                 {"ram", core.ram},
                 {"dirty", core.dirty},
                 {"core", core.core},
                 {"av", netplay_av_digest()},
                 {"cd", netplay_cdrom_digest()},
                 {"spu", netplay_spu_digest()},
                 {"spu_regs", netplay_spu_regs_digest()},
                 {"mdec", netplay_mdec_digest()},
                 {"aux", netplay_aux_digest()},
                 {"spad", netplay_spad_digest()},
                 {"dma", netplay_dma_digest()},
                 {"sio", netplay_sio_digest()},
                 {"ext", netplay_baseline_ext_digest()},
                 {"dig_m", netplay_master_digest(cpu)}};
    // Keys run from "sioP0" to kNetplaySioParts - 1, beside the "sio" entry rather than replacing
    // it.
    for (int i = 0; i < kNetplaySioParts; ++i) d["sioP" + std::to_string(i)] = sio.part[i];
    return d;
}

// The parts whose digests differ.
inline std::set<std::string> changed_parts(const Digests& before, const Digests& after) {
    std::set<std::string> out;
    // Walks the names in `before`; at() throws std::out_of_range if `after` lacks one, and a name
    // only in `after` is not reported. Two results of take() hold the same names, so equal runs
    // give an empty set.
    for (const auto& [name, value] : before)
        if (after.at(name) != value) out.insert(name);
    return out;
}

}  // namespace scene_digests
