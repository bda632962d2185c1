/* End-to-end program: saves a game of two blocks on the memory card in port 1, frame by frame over SIO0
   as a game's save routine does: the title frame of the save's first block, then the two directory
   frames that claim blocks 1 and 2. It reports each write's result, then waits for vblanks. */
#include "psxlib.h"

enum { R_MAGIC, R_TITLE_WRITE, R_FIRST_DIR_WRITE, R_LAST_DIR_WRITE, R_COUNT };

#define SAVE_MAGIC 0x45564153u /* "SAVE" */
#define CARD_BLOCK_BYTES 8192u
#define CARD_BLOCK_FRAMES 64u
#define DIR_FIRST_BLOCK 0x51u /* in use, the first block of a file */
#define DIR_LAST_BLOCK 0x53u  /* in use, the last block of a file */
#define DIR_NO_NEXT 0xFFFFu
#define SAVE_BLOCKS 2u

static u8 s_frame[128];

static void frame_clear(void) {
    for (u32 i = 0; i < sizeof s_frame; ++i) s_frame[i] = 0;
}

static void frame_text(u32 at, const char* text) {
    while (*text && at < 127) s_frame[at++] = (u8)*text++;
}

static void frame_u32(u32 at, u32 v) {
    for (u32 i = 0; i < 4; ++i) s_frame[at + i] = (u8)(v >> (8 * i));
}

/* Directory frames end with the XOR of their other 127 bytes. */
static void frame_seal(void) {
    u8 x = 0;
    for (u32 i = 0; i < 127; ++i) x ^= s_frame[i];
    s_frame[127] = x;
}

/* Directory frame of block b (1..15): its state, the file size in the first, the next block (0-based) or
   none, and the file name in the first. */
static int write_directory(u32 block, u32 state, u32 size, u32 next, const char* name) {
    frame_clear();
    s_frame[0] = (u8)state;
    frame_u32(4, size);
    s_frame[8] = (u8)next;
    s_frame[9] = (u8)(next >> 8);
    if (name) frame_text(10, name);
    frame_seal();
    return card_write_sector(0, block, s_frame);
}

int main(void) {
    report_set(R_MAGIC, SAVE_MAGIC);
    for (u32 i = 1; i < R_COUNT; ++i) report_set(i, 0xFFFFFFFFu);

    /* The title frame: "SC", one icon frame, the save's block count and its title. */
    frame_clear();
    frame_text(0, "SC");
    s_frame[2] = 0x11;
    s_frame[3] = (u8)SAVE_BLOCKS;
    frame_text(4, "SCENE SAVE 1");
    report_set(R_TITLE_WRITE, (u32)card_write_sector(0, 1 * CARD_BLOCK_FRAMES, s_frame));
    report_set(R_FIRST_DIR_WRITE,
               (u32)write_directory(1, DIR_FIRST_BLOCK, SAVE_BLOCKS * CARD_BLOCK_BYTES, 1, "BASCENE-00001SAVE"));
    report_set(R_LAST_DIR_WRITE, (u32)write_directory(2, DIR_LAST_BLOCK, 0, DIR_NO_NEXT, 0));
    report_finish(R_COUNT);

    const u32 vblank = vblank_event_start();
    for (;;) bios_wait_event(vblank);
    return 0;
}
