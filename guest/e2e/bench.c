/* Benchmark program: the usual game loop. Every frame it waits for vblank through the BIOS's event
   functions, clears a 256-entry ordering table with DMA channel 6, builds N triangles (Gouraud and flat
   by turns) that drift with the frame, links them into the table by a depth and sends the whole list to
   the GPU through DMA channel 2. N comes from TRIS.CFG on the disc (decimal text). The result block
   holds the magic, N and the frame count. */
#include "psxlib.h"

enum { R_MAGIC, R_TRIANGLES, R_FRAMES, R_COUNT };

#define BENCH_MAGIC 0x48434E42u /* "BNCH" */
#define OT_ENTRIES 256u
#define MAX_TRIANGLES 1600u
#define GOURAUD_WORDS 7u /* tag + command/colour, vertex, colour, vertex, colour, vertex */
#define FLAT_WORDS 5u    /* tag + command/colour and three vertices */
#define FILL_WORDS 4u

static u32 s_sector[CD_SECTOR_BYTES / 4];
static u32 s_ot[OT_ENTRIES];
static u32 s_packets[FILL_WORDS + (MAX_TRIANGLES / 2 + 1) * (GOURAUD_WORDS + FLAT_WORDS)];

static u32 read_triangle_count(void) {
    u32 lba = 0, size = 0, n = 0;
    if (cd_init() != 0) return 0;
    if (iso_find_root_file("TRIS.CFG", &lba, &size, (u8*)s_sector) != 0 || size == 0) return 0;
    if (cd_read_sectors(lba, 1, s_sector) != 0) return 0;
    const u8* text = (const u8*)s_sector;
    for (u32 i = 0; i < size && i < 8 && text[i] >= '0' && text[i] <= '9'; ++i) n = n * 10 + (text[i] - '0');
    return n > MAX_TRIANGLES ? MAX_TRIANGLES : n;
}

/* Links the packet of `words` words at p in front of ordering-table entry z. */
static void link_packet(u32* p, u32 words, u32 z) {
    p[0] = ((words - 1) << 24) | (s_ot[z] & 0xFFFFFF);
    s_ot[z] = (u32)p & 0xFFFFFF;
}

static u32 vertex(s32 x, s32 y) { return ((u32)(y & 0x7FF) << 16) | (u32)(x & 0x7FF); }

static void build_frame(u32 n, u32 frame) {
    u32* p = s_packets;
    /* the far end: clear the screen */
    p[1] = 0x02102030u;
    p[2] = 0x00000000u;
    p[3] = 0x00F00140u;
    link_packet(p, FILL_WORDS, OT_ENTRIES - 1);
    p += FILL_WORDS;
    u32 seed = 0x2545F491u;
    for (u32 i = 0; i < n; ++i) {
        seed = seed * 1103515245u + 12345u;
        s32 x = (s32)((seed >> 8) % 300u) + (s32)((frame + i) & 15u) - 8;
        s32 y = (s32)((seed >> 18) % 220u) + (s32)(((frame >> 1) + i) & 7u) - 4;
        s32 w = 10 + (s32)((seed >> 3) & 15u), h = 10 + (s32)((seed >> 13) & 15u);
        u32 z = (seed >> 24) % (OT_ENTRIES - 1);
        if (i & 1) {
            p[1] = 0x20000000u | ((seed ^ frame) & 0xFFFFFF);
            p[2] = vertex(x, y);
            p[3] = vertex(x + w, y + 2);
            p[4] = vertex(x + 3, y + h);
            link_packet(p, FLAT_WORDS, z);
            p += FLAT_WORDS;
        } else {
            p[1] = 0x30000000u | ((seed + frame * 5u) & 0xFFFFFF);
            p[2] = vertex(x, y);
            p[3] = (seed >> 4) & 0xFFFFFF;
            p[4] = vertex(x + w, y + h / 2);
            p[5] = (seed >> 9) & 0xFFFFFF;
            p[6] = vertex(x + w / 2, y + h);
            link_packet(p, GOURAUD_WORDS, z);
            p += GOURAUD_WORDS;
        }
    }
}

int main(void) {
    report_set(R_MAGIC, BENCH_MAGIC);
    report_set(R_TRIANGLES, 0);
    report_set(R_FRAMES, 0);
    report_finish(R_COUNT);

    gpu_setup_display();
    const u32 n = read_triangle_count();
    report_set(R_TRIANGLES, n);

    const u32 vblank = vblank_event_start();

    for (u32 frame = 1;; ++frame) {
        bios_wait_event(vblank);
        clear_ot(s_ot, OT_ENTRIES);
        build_frame(n, frame);
        gpu_dma_list(&s_ot[OT_ENTRIES - 1]);
        report_set(R_FRAMES, frame);
    }
    return 0;
}
