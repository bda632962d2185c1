/* Where the BIOS keeps its parts: ROM image offsets and the RAM windows they are copied to. The linker
   script places the sections to match. */
#ifndef GUEST_BIOS_LAYOUT_H
#define GUEST_BIOS_LAYOUT_H

#define BIOS_ROM_BASE 0xBFC00000u
#define BIOS_ROM_BYTES 0x80000u
#define BIOS_SHELL_ROM_OFFSET 0x0A500u
#define BIOS_SHELL_RAM 0x80030000u
#define BIOS_SHELL_MAX_BYTES 0x13D44u
#define BIOS_KERNEL_ROM_OFFSET 0x1E4D4u
#define BIOS_KERNEL_RAM 0x80000500u
#define BIOS_KERNEL_MAX_BYTES 0x46A0u

#endif
