/* The BIOS shell: run from RAM at 0x80030000, it shows the start-up screen for a few frames and returns
   to the boot code, which then starts the disc. Skipping it changes nothing but the picture. */
#include "bios_layout.h"
#include "psx_hw.h"

#define SHELL_FRAMES 8

static void gp0(u32 word) {
    while (!(GPU_STAT & GPUSTAT_READY_CMD)) {
    }
    GPU_GP0 = word;
}

static void wait_vblank(void) {
    I_STAT = ~IRQ_VBLANK;
    while (!(I_STAT & IRQ_VBLANK)) {
    }
    I_STAT = ~IRQ_VBLANK;
}

void shell_main(void) {
    GPU_GP1 = 0x08000001u; /* 320 x 240, 15-bit, NTSC */
    GPU_GP1 = 0x05000000u; /* display start 0, 0 */
    GPU_GP1 = 0x06C60260u; /* horizontal range */
    GPU_GP1 = 0x07040010u; /* vertical range */
    gp0(0xE1000400u);      /* draw to the display area */
    gp0(0xE3000000u);      /* drawing area 0, 0 .. */
    gp0(0xE403BD3Fu);      /* .. 319, 239 */
    gp0(0xE5000000u);      /* offset 0, 0 */
    gp0(0x02301000u);      /* fill: dark blue */
    gp0(0x00000000u);
    gp0(0x00F00140u);
    gp0(0x30FF8020u); /* shaded triangle */
    gp0(0x00300040u);
    gp0(0x0020FF40u);
    gp0(0x00C000A0u);
    gp0(0x002080FFu);
    gp0(0x00300100u);
    GPU_GP1 = 0x03000000u; /* display on */
    for (u32 i = 0; i < SHELL_FRAMES; ++i) {
        wait_vblank();
        BOOT_REPORT->shell_frames = BOOT_REPORT->shell_frames + 1;
    }
}
