/* End-to-end program with a movie in it: scene frames (a background and two quads that pads 1 and 2
   move), then a stretch of frames shown in 24-bit colour whose picture the MDEC decodes from macroblocks
   the program builds every frame, then scene frames again, round and round. The macroblocks are fed to
   the MDEC's data port and their output read back from it (no DMA), then uploaded to VRAM below the
   scene's area, which the display shows during the movie. The result block holds the magic, the frame
   count, the movie frames shown, the macroblocks decoded, a checksum of the decoded output and both quads'
   positions. */
#include "psxlib.h"

/* Scene stretches outlast netplay's lockstep after a movie (up to 244 frames), so rollback also plays
   between the movies. */
#ifndef MOVIE_SCENE_FRAMES
#define MOVIE_SCENE_FRAMES 400u
#endif
#ifndef MOVIE_FRAMES
#define MOVIE_FRAMES 120u
#endif

#define MOVIE_MAGIC 0x45564F4Du /* "MOVE" */
#define MDEC_DATA HW32(0xBF801820)
#define MDEC_CTRL HW32(0xBF801824)
#define MB_COLUMNS 10u
#define MB_ROWS 4u
#define MB_WORDS 6u                      /* six blocks, each a DC value and an end-of-block code */
#define MB_OUT_WORDS (16u * 16u * 3u / 4u) /* 16 x 16 pixels of three bytes */
#define MOVIE_VRAM_Y 256u
#define DC(q, v) ((((u32)(q)) << 10) | ((u32)(v) & 0x3FFu))
#define END_OF_BLOCK 0xFE00u

enum { R_MAGIC, R_FRAMES, R_MOVIE_FRAMES, R_MACROBLOCKS, R_OUT_SUM, R_QUAD_X, R_QUAD2_X, R_COUNT };

static u32 s_out[MB_OUT_WORDS];

static void mdec_setup(void) {
    MDEC_CTRL = 0x80000000u; /* reset */
    MDEC_CTRL = 0;           /* no DMA requests: the program feeds and drains the data port itself */
    MDEC_DATA = 0x40000001u; /* quantisation tables, luma and chroma */
    for (u32 i = 0; i < 32; ++i) MDEC_DATA = 0x02020202u;
    /* The scale table: only its first row matters to blocks without AC coefficients. */
    MDEC_DATA = 0x60000000u;
    for (u32 i = 0; i < 32; ++i) MDEC_DATA = i < 4 ? 0x5A825A82u : 0;
}

/* One macroblock in 24-bit colour, its picture a function of the frame and its place, into s_out. */
static void decode_macroblock(u32 frame, u32 mx, u32 my) {
    const s32 y = (s32)((frame * 6u + mx * 40u + my * 24u) & 0x1FFu) - 256;
    const s32 cr = (s32)((frame * 3u + mx * 16u) & 0xFFu) - 128, cb = (s32)((my * 48u + frame) & 0xFFu) - 128;
    MDEC_DATA = 0x30000000u | MB_WORDS; /* decode, 24-bit output, six parameter words */
    MDEC_DATA = (END_OF_BLOCK << 16) | DC(1, cr);
    MDEC_DATA = (END_OF_BLOCK << 16) | DC(1, cb);
    for (u32 b = 0; b < 4; ++b) MDEC_DATA = (END_OF_BLOCK << 16) | DC(1, y + (s32)(b * 16u));
    for (u32 i = 0; i < MB_OUT_WORDS; ++i) s_out[i] = MDEC_DATA;
}

static u32 movie_frame(u32 frame) {
    u32 sum = frame;
    for (u32 my = 0; my < MB_ROWS; ++my) {
        for (u32 mx = 0; mx < MB_COLUMNS; ++mx) {
            decode_macroblock(frame, mx, my);
            sum = checksum_words(s_out, MB_OUT_WORDS, sum);
            gpu_write_gp0(0xA0000000u);
            gpu_write_gp0(((MOVIE_VRAM_Y + my * 16u) << 16) | (mx * 24u));
            gpu_write_gp0((16u << 16) | 24u);
            gpu_dma_block(s_out, MB_OUT_WORDS);
        }
    }
    return sum;
}

static void quad(u32 colour, s32 x, s32 y) {
    const u32 x0 = (u32)x & 0x3FF, y0 = (u32)y & 0x1FF, x1 = (u32)(x + 24) & 0x3FF, y1 = (u32)(y + 24) & 0x1FF;
    gpu_write_gp0(0x28000000u | colour);
    gpu_write_gp0((y0 << 16) | x0);
    gpu_write_gp0((y0 << 16) | x1);
    gpu_write_gp0((y1 << 16) | x0);
    gpu_write_gp0((y1 << 16) | x1);
}

static void scene_frame(u32 frame, s32 qx, s32 qy, s32 q2x, s32 q2y) {
    gpu_write_gp0(0x02000000u | ((frame * 0x010203u) & 0x3F3F3Fu));
    gpu_write_gp0(0);
    gpu_write_gp0((240u << 16) | 320u);
    quad(0x00F0A020u, qx, qy);
    quad(0x0020A0F0u, q2x, q2y);
}

static void move_by_pad(u32 pad, s32* x, s32* y) {
    if (pad == 0xFFFFFFFFu) return;
    const u32 pressed = ~pad & 0xFFFF;
    if (pressed & 0x0020) *x += 2; /* right */
    if (pressed & 0x0080) *x -= 2; /* left */
    if (pressed & 0x0040) *y += 2; /* down */
    if (pressed & 0x0010) *y -= 2; /* up */
}

int main(void) {
    s32 qx = 140, qy = 100, q2x = 40, q2y = 180;
    u32 movie_frames = 0, macroblocks = 0, in_movie = 0;
    report_set(R_MAGIC, MOVIE_MAGIC);
    for (u32 i = 1; i < R_COUNT; ++i) report_set(i, 0);
    report_finish(R_COUNT);

    gpu_setup_display();
    mdec_setup();
    const u32 vblank = vblank_event_start();

    for (u32 frame = 1;; ++frame) {
        bios_wait_event(vblank);
        move_by_pad(pad_read(0), &qx, &qy);
        const u32 phase = (frame - 1) % (MOVIE_SCENE_FRAMES + MOVIE_FRAMES);
        if (phase < MOVIE_SCENE_FRAMES) {
            if (in_movie) {
                in_movie = 0;
                GPU_GP1 = 0x08000001u; /* 320 x 240, 15-bit */
                GPU_GP1 = 0x05000000u;
            }
            scene_frame(frame, qx, qy, q2x, q2y);
        } else {
            if (!in_movie) {
                in_movie = 1;
                GPU_GP1 = 0x08000011u; /* 320 x 240, 24-bit */
                GPU_GP1 = 0x05000000u | (MOVIE_VRAM_Y << 10);
            }
            report_set(R_OUT_SUM, movie_frame(frame));
            macroblocks += MB_COLUMNS * MB_ROWS;
            ++movie_frames;
        }
        report_set(R_FRAMES, frame);
        report_set(R_MOVIE_FRAMES, movie_frames);
        report_set(R_MACROBLOCKS, macroblocks);
        report_set(R_QUAD_X, (u32)qx);
        report_set(R_QUAD2_X, (u32)q2x);
        move_by_pad(pad_read(1), &q2x, &q2y);
    }
    return 0;
}
