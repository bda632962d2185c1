/* Benchmark program: a game loop that waits on the hardware instead of the BIOS. With interrupts
   masked, every frame it points the drawing area and offset at the back buffer, clears it with a fill,
   writes N triangles (flat and Gouraud by turns) word by word to GP0 with a wait for GPUSTAT's
   "ready for a command word" bit before each, spins on I_STAT's vblank bit, acknowledges it and shows
   the buffer it drew. N comes from POLL.CFG on the disc (decimal text). The result block holds the
   magic, N, the frame count and root counter 2's count (system clock) when the last vblank wait ended:
   a run that gave any access another cost or saw the vblank a cycle earlier or later shows another
   value. */
#include "disc_number.h"
#include "psxlib.h"

enum { R_MAGIC, R_TRIANGLES, R_FRAMES, R_VBLANK_COUNT, R_COUNT };

#define POLL_MAGIC 0x4C4C4F50u /* "POLL" */
#define MAX_TRIANGLES 1600u
#define BUFFER_LINES 256u

static void wait_gpu_ready(void) {
    while (!(GPU_STAT & GPUSTAT_READY_CMD)) {
    }
}

static u32 vertex(s32 x, s32 y) { return ((u32)(y & 0x7FF) << 16) | (u32)(x & 0x7FF); }

/* The drawing area, offset and a clear of the 320 x 240 buffer at line y. */
static void begin_buffer(u32 y) {
    wait_gpu_ready();
    GPU_GP0 = 0xE3000000u | (y << 10);
    GPU_GP0 = 0xE4000000u | ((y + 239u) << 10) | 319u;
    GPU_GP0 = 0xE5000000u | (y << 11);
    wait_gpu_ready();
    GPU_GP0 = 0x02102030u;
    GPU_GP0 = y << 16;
    GPU_GP0 = 0x00F00140u;
}

static void draw_triangles(u32 n, u32 frame) {
    u32 seed = 0x2545F491u;
    for (u32 i = 0; i < n; ++i) {
        seed = seed * 1103515245u + 12345u;
        s32 x = (s32)((seed >> 8) % 300u) + (s32)((frame + i) & 15u) - 8;
        s32 y = (s32)((seed >> 18) % 220u) + (s32)(((frame >> 1) + i) & 7u) - 4;
        s32 w = 10 + (s32)((seed >> 3) & 15u), h = 10 + (s32)((seed >> 13) & 15u);
        wait_gpu_ready();
        if (i & 1) {
            GPU_GP0 = 0x20000000u | ((seed ^ frame) & 0xFFFFFF);
            GPU_GP0 = vertex(x, y);
            GPU_GP0 = vertex(x + w, y + 2);
            GPU_GP0 = vertex(x + 3, y + h);
        } else {
            GPU_GP0 = 0x30000000u | ((seed + frame * 5u) & 0xFFFFFF);
            GPU_GP0 = vertex(x, y);
            GPU_GP0 = (seed >> 4) & 0xFFFFFF;
            GPU_GP0 = vertex(x + w, y + h / 2);
            GPU_GP0 = (seed >> 9) & 0xFFFFFF;
            GPU_GP0 = vertex(x + w / 2, y + h);
        }
    }
}

int main(void) {
    report_set(R_MAGIC, POLL_MAGIC);
    report_set(R_TRIANGLES, 0);
    report_set(R_FRAMES, 0);
    report_set(R_VBLANK_COUNT, 0);
    report_finish(R_COUNT);

    gpu_setup_display();
    const u32 n = disc_read_number("POLL.CFG", MAX_TRIANGLES);
    report_set(R_TRIANGLES, n);

    bios_enter_critical();
    I_MASK = 0;
    RCNT_MODE(2) = 0;
    I_STAT = ~IRQ_VBLANK;

    for (u32 frame = 1;; ++frame) {
        const u32 back = (frame & 1u) * BUFFER_LINES;
        begin_buffer(back);
        draw_triangles(n, frame);
        while (!(I_STAT & IRQ_VBLANK)) {
        }
        report_set(R_VBLANK_COUNT, RCNT_COUNT(2));
        I_STAT = ~IRQ_VBLANK;
        GPU_GP1 = 0x05000000u | (back << 10);
        report_set(R_FRAMES, frame);
    }
    return 0;
}
