/* Benchmark program: a frame loop paced by the hardware's counters and DMA. With interrupts masked,
   root counter 1 counts horizontal blanks and a frame is 263 of them. Every frame the program waits on
   counter 1 for its first line, clears a 256-entry ordering table through DMA channel 6, links a fill
   and 32 rectangles into it and sends it through DMA channel 2, uploads a 64 x 32 picture through DMA
   channel 2 in block mode (each transfer waited for by polling its CHCR busy bit), waits on counter 1
   for the frame's last line and shows the buffer it drew. The result block holds the magic, the frame
   count and root counter 2's count (system clock) when the last frame's wait ended. */
#include "psxlib.h"

enum { R_MAGIC, R_FRAMES, R_LINE_COUNT, R_COUNT };

#define COUNTERS_MAGIC 0x544E4352u /* "RCNT" */
#define LINES_PER_FRAME 263u
#define FIRST_LINE 16u
#define OT_ENTRIES 256u
#define RECTS 32u
#define FILL_WORDS 4u
#define RECT_WORDS 4u /* tag + command/colour, corner, size */
#define PICTURE_WORDS (64u * 32u / 2u)
#define BUFFER_LINES 256u
#define RCNT_SOURCE_HBLANK 0x0100u

static u32 s_ot[OT_ENTRIES];
static u32 s_packets[FILL_WORDS + RECTS * RECT_WORDS];
static u32 s_picture[PICTURE_WORDS];

static void wait_lines(u16 start, u32 lines) {
    while ((u16)(RCNT_COUNT(1) - start) < lines) {
    }
}

static void link_packet(u32* p, u32 words, u32 z) {
    p[0] = ((words - 1) << 24) | (s_ot[z] & 0xFFFFFF);
    s_ot[z] = (u32)p & 0xFFFFFF;
}

static void build_frame(u32 frame, u32 y) {
    u32* p = s_packets;
    p[1] = 0x02302010u;
    p[2] = y << 16;
    p[3] = 0x00F00140u;
    link_packet(p, FILL_WORDS, OT_ENTRIES - 1);
    p += FILL_WORDS;
    for (u32 i = 0; i < RECTS; ++i) {
        const u32 x = (i * 37u + frame * 3u) % 300u, top = y + (i * 53u + frame) % 220u;
        p[1] = 0x60000000u | ((i * 0x0B1D07u + frame) & 0xFFFFFF);
        p[2] = (top << 16) | x;
        p[3] = (12u << 16) | 16u;
        link_packet(p, RECT_WORDS, (i * 7u) % (OT_ENTRIES - 1));
        p += RECT_WORDS;
    }
}

static void upload_picture(u32 frame, u32 y) {
    for (u32 i = 0; i < PICTURE_WORDS; i += 64) s_picture[i] = frame * 0x00010001u + i;
    gpu_write_gp0(0xA0000000u);
    gpu_write_gp0(((y + 200u) << 16) | 256u);
    gpu_write_gp0((32u << 16) | 64u);
    gpu_dma_block(s_picture, PICTURE_WORDS);
}

int main(void) {
    report_set(R_MAGIC, COUNTERS_MAGIC);
    report_set(R_FRAMES, 0);
    report_set(R_LINE_COUNT, 0);
    report_finish(R_COUNT);

    gpu_setup_display();
    dma_enable(DMA_OTC);
    for (u32 i = 0; i < PICTURE_WORDS; ++i) s_picture[i] = i * 0x00210421u;

    bios_enter_critical();
    I_MASK = 0;
    RCNT_MODE(1) = RCNT_SOURCE_HBLANK;
    RCNT_MODE(2) = 0;
    u16 start = (u16)RCNT_COUNT(1);

    for (u32 frame = 1;; ++frame) {
        const u32 back = (frame & 1u) * BUFFER_LINES;
        wait_lines(start, FIRST_LINE);
        gpu_write_gp0(0xE3000000u | (back << 10));
        gpu_write_gp0(0xE4000000u | ((back + 239u) << 10) | 319u);
        gpu_write_gp0(0xE5000000u);
        clear_ot_enabled(s_ot, OT_ENTRIES);
        build_frame(frame, back);
        gpu_dma_list(&s_ot[OT_ENTRIES - 1]);
        upload_picture(frame, back);
        wait_lines(start, LINES_PER_FRAME);
        start = (u16)(start + LINES_PER_FRAME);
        report_set(R_LINE_COUNT, RCNT_COUNT(2));
        GPU_GP1 = 0x05000000u | (back << 10);
        report_set(R_FRAMES, frame);
    }
    return 0;
}
