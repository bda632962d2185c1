// Machine-state digests: CRC-32 values over fixed slices of the emulated machine, fed in a fixed order, so
// that two machines that ran the same frames with the same inputs can prove they hold the same state and,
// when they do not, tell which slice diverged (cpu, clk, tim, ram, dirty, core, av, cd, spu, mdec, aux,
// spad, dma, sio, sioP, ext, dig_m).
//
// A digest depends only on the bytes of the machine, never on host addresses. 0 stands for "nothing to
// digest" (no context, an empty snapshot, a scratch buffer that could not grow); it is not an error code.
// Every digest is a pure function of the machine at the moment of the call. Emulation thread only: the
// module's scratch buffers are unguarded.
#pragma once

#include <cstdint>

#include "core/cpu_state.h"

using NetplayStateDigest = uint32_t;

// The six core parts, in chain order.
struct NetplayCoreDigestParts {
    NetplayStateDigest cpu;
    NetplayStateDigest clk;
    NetplayStateDigest tim;
    NetplayStateDigest ram;
    NetplayStateDigest dirty;
    NetplayStateDigest core;
};

// One digest per part of the SIO snapshot: serial registers, pads, memory-card slots, pad protocol pacing,
// protocol metadata with rumble.
inline constexpr int kNetplaySioParts = 5;
struct NetplaySioDigestParts {
    NetplayStateDigest part[kNetplaySioParts];
};

// The core parts of a CPU context (a saved copy or the live one) and the live machine around it. Without a
// context the record stays zero; without a record nothing is written.
void netplay_core_digest_parts(const CPUState* cpu, NetplayCoreDigestParts* out);
NetplayStateDigest netplay_core_digest(const CPUState* cpu);
// dig_m: the chain over core and cd.
NetplayStateDigest netplay_master_digest(const CPUState* cpu);

NetplayStateDigest netplay_av_digest();
NetplayStateDigest netplay_cdrom_digest();
// spu: the SPU snapshot's CRC-32 followed by SPU RAM, which PSX_RB_SPU_DIG_REGS_ONLY=1 leaves out.
NetplayStateDigest netplay_spu_digest();
// The CRC-32 of the SPU snapshot alone (the switch does not touch it).
NetplayStateDigest netplay_spu_regs_digest();
NetplayStateDigest netplay_mdec_digest();
// aux: the chain over spu and mdec.
NetplayStateDigest netplay_aux_digest();
NetplayStateDigest netplay_spad_digest();
NetplayStateDigest netplay_dma_digest();
// sio: the SIO snapshot without its last part (rumble and protocol metadata).
NetplayStateDigest netplay_sio_digest();
// sioP: the five parts separately; all zero unless the snapshot's section ends match its size.
void netplay_sio_digest_parts(NetplaySioDigestParts* out);
// ext: the chain over aux, cd, spad, dma and sio.
NetplayStateDigest netplay_baseline_ext_digest();
