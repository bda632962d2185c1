/* Where the BIOS keeps its parts: ROM image offsets and the RAM windows they are copied to. The linker
   script places the sections to match. */
#ifndef GUEST_BIOS_LAYOUT_H
#define GUEST_BIOS_LAYOUT_H

#include "guest.h"

#define BIOS_ROM_BASE 0xBFC00000u
#define BIOS_ROM_BYTES 0x80000u
#define BIOS_SHELL_ROM_OFFSET 0x0A500u
#define BIOS_SHELL_RAM 0x80030000u
#define BIOS_SHELL_MAX_BYTES 0x13D44u
#define BIOS_KERNEL_ROM_OFFSET 0x1E4D4u
#define BIOS_KERNEL_RAM 0x80000500u
#define BIOS_KERNEL_MAX_BYTES 0x46A0u

/* What the boot code and the shell leave for whoever inspects the machine after boot. */
struct BootReport {
    u32 magic;
    u32 stage; /* 1 copied, 2 shell done, 3 disc ready, 4 SYSTEM.CNF read, 5 program loaded */
    u32 error;
    u32 exe_lba;
    u32 exe_size;
    u32 entry;
    u32 shell_frames; /* frames the start-up screen was shown */
};
#define BOOT_REPORT ((volatile struct BootReport*)0x80000200u)
#define BOOT_REPORT_MAGIC 0x544F4F42u /* "BOOT" */

#endif
