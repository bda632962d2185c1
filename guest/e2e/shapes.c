/* Benchmark program: three shapes of game code that the other programs lack, chosen by SHAPE.CFG on the
   disc (decimal text), each drawing 400 triangles a frame.
   1 calls: the triangles are built as compiled C builds them, a call for every primitive and more inside
     it (the next random number, each vertex, the colour, the link into the ordering table); the list goes
     to the GPU through DMA channel 2 after a wait for vblank through the BIOS's event functions.
   2 waits: with interrupts masked the triangles are written word by word to GP0 after a wait for GPUSTAT's
     "ready for a command word" bit that calls a function each time round, and vblank is found by a loop
     that spins on I_STAT's vblank bit counting its turns in RAM: neither wait is a pure poll.
   3 ramcode: the triangles are built by a routine the program reads from CODE.BIN into RAM that holds no
     translated code, called once for every primitive; otherwise as 1.
   The result block holds the magic, the shape, the frame count and a checksum of the last frame's packets
   (shapes 1 and 3) or the wait's turns (shape 2). */
#include "disc_number.h"
#include "psxlib.h"
#include "shapes_routine.h"

enum { R_MAGIC, R_SHAPE, R_FRAMES, R_CHECK, R_COUNT };

#define SHAPES_MAGIC 0x50414853u /* "SHAP" */
#define TRIANGLES 400u
#define OT_ENTRIES 256u
#define FILL_WORDS 4u
#define BUFFER_LINES 256u

enum { SHAPE_CALLS = 1, SHAPE_WAITS = 2, SHAPE_RAMCODE = 3 };

static u32 s_sector[CD_SECTOR_BYTES / 4];
static u32 s_ot[OT_ENTRIES];
static u32 s_packets[FILL_WORDS + TRIANGLES * SHAPES_TRIANGLE_WORDS];
static volatile u32 s_turns;

/* ---- shape 1: a call per primitive ---- */

/* The changed release's one difference: the same instructions, another immediate. */
#ifdef SHAPES_CHANGED
#define RANDOM_INCREMENT 12347u
#else
#define RANDOM_INCREMENT 12345u
#endif

__attribute__((noinline)) static u32 random_next(u32* seed) {
    *seed = *seed * 1103515245u + RANDOM_INCREMENT;
    return *seed;
}

__attribute__((noinline)) static u32 vertex(s32 x, s32 y) { return ((u32)(y & 0x7FF) << 16) | (u32)(x & 0x7FF); }

__attribute__((noinline)) static u32 colour(u32 seed, u32 frame) { return (seed + frame * 5u) & 0xFFFFFF; }

/* Links the packet of `words` words at p in front of ordering-table entry z. */
__attribute__((noinline)) static void link_packet(u32* p, u32 words, u32 z) {
    p[0] = ((words - 1) << 24) | (s_ot[z] & 0xFFFFFF);
    s_ot[z] = (u32)p & 0xFFFFFF;
}

__attribute__((noinline)) static u32* add_triangle(u32* p, u32* seed, u32 i, u32 frame) {
    const u32 r = random_next(seed);
    const s32 x = (s32)((r >> 8) % 300u) + (s32)((frame + i) & 15u) - 8;
    const s32 y = (s32)((r >> 18) % 220u) + (s32)(((frame >> 1) + i) & 7u) - 4;
    const s32 w = 10 + (s32)((r >> 3) & 15u), h = 10 + (s32)((r >> 13) & 15u);
    p[1] = 0x30000000u | colour(r, frame);
    p[2] = vertex(x, y);
    p[3] = colour(r >> 4, frame);
    p[4] = vertex(x + w, y + h / 2);
    p[5] = colour(r >> 9, frame);
    p[6] = vertex(x + w / 2, y + h);
    link_packet(p, SHAPES_TRIANGLE_WORDS, (r >> 24) % (OT_ENTRIES - 1));
    return p + SHAPES_TRIANGLE_WORDS;
}

static u32* begin_list(void) {
    clear_ot(s_ot, OT_ENTRIES);
    u32* p = s_packets;
    p[1] = 0x02102030u;
    p[2] = 0x00000000u;
    p[3] = 0x00F00140u;
    link_packet(p, FILL_WORDS, OT_ENTRIES - 1);
    return p + FILL_WORDS;
}

static u32 list_checksum(void) { return checksum_words(s_packets, FILL_WORDS + TRIANGLES * SHAPES_TRIANGLE_WORDS, 0); }

/* ---- shape 2: waits the polling fast-forward cannot take ---- */

__attribute__((noinline)) static u32 gpu_ready(void) { return GPU_STAT & GPUSTAT_READY_CMD; }

static void wait_gpu_ready(void) {
    while (!gpu_ready()) {
    }
}

static void draw_words(u32 n, u32 frame, u32 back) {
    wait_gpu_ready();
    GPU_GP0 = 0xE3000000u | (back << 10);
    GPU_GP0 = 0xE4000000u | ((back + 239u) << 10) | 319u;
    GPU_GP0 = 0xE5000000u | (back << 11);
    wait_gpu_ready();
    GPU_GP0 = 0x02102030u;
    GPU_GP0 = back << 16;
    GPU_GP0 = 0x00F00140u;
    u32 seed = 0x2545F491u;
    for (u32 i = 0; i < n; ++i) {
        seed = seed * 1103515245u + 12345u;
        const s32 x = (s32)((seed >> 8) % 300u) + (s32)((frame + i) & 15u) - 8;
        const s32 y = (s32)((seed >> 18) % 220u) + (s32)(((frame >> 1) + i) & 7u) - 4;
        const s32 w = 10 + (s32)((seed >> 3) & 15u), h = 10 + (s32)((seed >> 13) & 15u);
        wait_gpu_ready();
        GPU_GP0 = 0x30000000u | ((seed + frame * 5u) & 0xFFFFFF);
        GPU_GP0 = ((u32)(y & 0x7FF) << 16) | (u32)(x & 0x7FF);
        GPU_GP0 = (seed >> 4) & 0xFFFFFF;
        GPU_GP0 = ((u32)((y + h / 2) & 0x7FF) << 16) | (u32)((x + w) & 0x7FF);
        GPU_GP0 = (seed >> 9) & 0xFFFFFF;
        GPU_GP0 = ((u32)((y + h) & 0x7FF) << 16) | (u32)((x + w / 2) & 0x7FF);
    }
}

static void run_waits(void) {
    bios_enter_critical();
    I_MASK = 0;
    I_STAT = ~IRQ_VBLANK;
    for (u32 frame = 1;; ++frame) {
        const u32 back = (frame & 1u) * BUFFER_LINES;
        draw_words(TRIANGLES, frame, back);
        s_turns = 0;
        while (!(I_STAT & IRQ_VBLANK)) s_turns = s_turns + 1;
        I_STAT = ~IRQ_VBLANK;
        GPU_GP1 = 0x05000000u | (back << 10);
        report_set(R_CHECK, s_turns);
        report_set(R_FRAMES, frame);
    }
}

/* ---- shapes 1 and 3: the frame loop ---- */

static int load_routine(void) {
    u32 lba = 0, size = 0;
    if (iso_find_root_file("CODE.BIN", &lba, &size, (u8*)s_sector) != 0 || size == 0) return -1;
    return cd_read_sectors(lba, (size + CD_SECTOR_BYTES - 1) / CD_SECTOR_BYTES, (void*)SHAPES_ROUTINE_ADDR);
}

static void run_list(u32 shape) {
    const ShapesBuildTriangle build = (ShapesBuildTriangle)SHAPES_ROUTINE_ADDR;
    const u32 vblank = vblank_event_start();
    for (u32 frame = 1;; ++frame) {
        bios_wait_event(vblank);
        u32* p = begin_list();
        u32 seed = 0x2545F491u;
        for (u32 i = 0; i < TRIANGLES; ++i) {
            if (shape == SHAPE_CALLS) {
                p = add_triangle(p, &seed, i, frame);
            } else {
                const u32 z = build(p, &seed, i, frame);
                link_packet(p, SHAPES_TRIANGLE_WORDS, z);
                p += SHAPES_TRIANGLE_WORDS;
            }
        }
        gpu_dma_list(&s_ot[OT_ENTRIES - 1]);
        report_set(R_CHECK, list_checksum());
        report_set(R_FRAMES, frame);
    }
}

int main(void) {
    report_set(R_MAGIC, SHAPES_MAGIC);
    report_set(R_SHAPE, 0);
    report_set(R_FRAMES, 0);
    report_set(R_CHECK, 0);
    report_finish(R_COUNT);

    gpu_setup_display();
    const u32 shape = disc_read_number("SHAPE.CFG", SHAPE_RAMCODE);
    if (shape == SHAPE_RAMCODE && load_routine() != 0) {
        for (;;) {
        }
    }
    report_set(R_SHAPE, shape);
    if (shape == SHAPE_WAITS) run_waits();
    if (shape == SHAPE_CALLS || shape == SHAPE_RAMCODE) run_list(shape);
    for (;;) {
    }
    return 0;
}
