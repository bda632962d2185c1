// Netplay and the determinism self-check as the guest execution core reaches them.
#pragma once

#include "core/cpu_state.h"

int psx_netplay_active();
// The last good basic-block guest PC recorded by rollback.
u32 psx_netplay_rb_sticky_bb_pc();
void psx_netplay_pump();
void psx_netplay_poll_snap(CPUState* cpu, u32 resume_pc);
int psx_netplay_rb_recover_null_pc(CPUState* cpu, u32* pc);
int psx_selfcheck_enabled();
void psx_selfcheck_poll(CPUState* cpu, u32 resume_pc);

// Diagnostics the CD-ROM drive asks of netplay: the CD bisect switch (PSX_RB_CD_BISECT), the session's
// sim tick (0 when netplay is not running) and whether a rollback re-simulation runs.
int psx_netplay_cd_bisect_active();
u32 psx_netplay_sim_tick();
int psx_netplay_is_resimulating();
