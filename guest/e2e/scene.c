/* End-to-end program: draws a known scene through DMA channel 2 every vblank, moves a textured quad
   with pad 1 and, once pad 2 was pressed, a second (flat) quad with pad 2, plays a looping sample on SPU voice 0, writes and reads back a memory-card sector, streams
   DATA.BIN from the disc, counts root-counter events and runs a second thread once per frame. Everything
   it finds goes into the result block. Built with SCENE_DISC_TEXTURE, the textured quad shows DATA.BIN's first
   sector and the flat quad's colour is one LUI/ORI pair, which the mods' end-to-end tests change. Built with
   SCENE_HANDLER_SWITCH, its vblank callback makes the worker thread current from inside the interrupt, as a
   game's scheduler in its vblank handler does, and the frame loop streams DATA.BIN again, a sector a frame,
   while the drive reads on at its own pace. */
#include "psxlib.h"
#include "scene_report.h"

#define SAMPLE_SPU_ADDR 0x1000u
#define TEX_X 640
#define TEX_Y 0

static u32 s_sector[CD_SECTOR_BYTES / 4];
static u8 s_card_out[128], s_card_in[128];
static u32 s_texture[2 + 1 + 16 * 16 / 2];
#ifdef SCENE_DISC_TEXTURE
/* The textured quad's texels are DATA.BIN's first 512 bytes, so that a changed disc shows on screen. */
static u32 s_disc_texels[16 * 16 / 2];
#endif
static u32 s_list[64];
static u32 s_worker_stack[256];
static volatile u32 s_worker_runs;
static volatile u32 s_timer_events;

/* Two ADPCM blocks of a square wave (shift 0, filter 0); the second loops back to the first. */
static const u8 s_sample[64] __attribute__((aligned(4))) = {
    0x00, 0x04, 0x77, 0x77, 0x77, 0x77, 0x77, 0x77, 0x77, 0x88, 0x88, 0x88, 0x88, 0x88, 0x88, 0x88,
    0x00, 0x03, 0x77, 0x77, 0x77, 0x77, 0x77, 0x77, 0x77, 0x88, 0x88, 0x88, 0x88, 0x88, 0x88, 0x88,
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
};

static void worker(void) {
    for (;;) {
        s_worker_runs = s_worker_runs + 1;
        bios_change_thread(MAIN_THREAD);
    }
}

#ifdef SCENE_BREAK_FRAME
/* The crash build: the timer's callback executes BREAK once the frame loop reaches this frame, a guest
   fault raised inside an interrupt callback of a run well under way. */
static volatile u32 s_frame;

static void on_timer(void) {
    s_timer_events = s_timer_events + 1;
    if (s_frame >= SCENE_BREAK_FRAME) __asm__ volatile("break 7");
}
#else
static void on_timer(void) { s_timer_events = s_timer_events + 1; }
#endif

#ifdef SCENE_HANDLER_SWITCH
/* From the main thread to the worker, whose block follows the main thread's in the kernel's TCB table. */
static void on_vblank_switch(void) {
    volatile u32* current = *(volatile u32**)0x80000108u;
    const u32 table = *(volatile u32*)0x80000110u;
    if (*current == table) *current = table + 192u;
}
#endif

static void upload_texture(void) {
    u32 n = 0;
    s_texture[n++] = 0xA0000000u;
    s_texture[n++] = (TEX_Y << 16) | TEX_X;
    s_texture[n++] = (16u << 16) | 16u;
#ifdef SCENE_DISC_TEXTURE
    for (u32 i = 0; i < 16 * 16 / 2; ++i) s_texture[n++] = s_disc_texels[i];
#else
    for (u32 y = 0; y < 16; ++y)
        for (u32 x = 0; x < 16; x += 2) {
            u32 c0 = ((x ^ y) & 4) ? 0x7C1F : (x * 2) | ((y * 2) << 5);
            u32 c1 = (((x + 1) ^ y) & 4) ? 0x7C1F : ((x + 1) * 2) | ((y * 2) << 5);
            s_texture[n++] = c0 | (c1 << 16);
        }
#endif
    gpu_dma_block(s_texture, n);
}

static void check_card(void) {
    for (u32 i = 0; i < 128; ++i) s_card_out[i] = (u8)(i * 7 + 3);
    report_set(R_CARD_WRITE, (u32)card_write_sector(0, SCENE_CARD_SECTOR, s_card_out));
    report_set(R_CARD_READ, (u32)card_read_sector(0, SCENE_CARD_SECTOR, s_card_in));
    u32 equal = 1;
    for (u32 i = 0; i < 128; ++i)
        if (s_card_in[i] != s_card_out[i]) equal = 0;
    report_set(R_CARD_EQUAL, equal);
}

static void stream_data_file(void) {
    u32 lba = 0, size = 0, sum = 0x811C9DC5u;
    int rc = iso_find_root_file("DATA.BIN", &lba, &size, (u8*)s_sector);
    if (rc == 0) rc = cd_stream_begin(lba);
    for (u32 done = 0; rc == 0 && done < size; done += CD_SECTOR_BYTES) {
        rc = cd_stream_next(s_sector);
        if (rc == 0) sum = checksum_words(s_sector, CD_SECTOR_BYTES / 4, sum);
#ifdef SCENE_DISC_TEXTURE
        if (rc == 0 && done == 0)
            for (u32 i = 0; i < 16 * 16 / 2; ++i) s_disc_texels[i] = s_sector[i];
#endif
    }
    cd_stream_end();
    report_set(R_DATA_LBA, lba);
    report_set(R_DATA_SIZE, size);
    report_set(R_DATA_SUM, sum);
    report_set(R_DATA_RC, (u32)rc);
}

/* Moves a quad by the d-pad of a pad word (active low); the pressed buttons add to *seen. */
static void move_by_pad(u32 pad, u32* seen, s32* x, s32* y) {
    if (pad == 0xFFFFFFFFu) return;
    u32 pressed = ~pad & 0xFFFF;
    *seen |= pressed;
    if (pressed & 0x0020) *x += 2; /* right */
    if (pressed & 0x0080) *x -= 2; /* left */
    if (pressed & 0x0040) *y += 2; /* down */
    if (pressed & 0x0010) *y -= 2; /* up */
}

/* One frame's display list: background, a shaded triangle, a flat quad, the textured quad and, once pad 2
   was pressed, pad 2's quad. */
static void draw_frame(u32 frame, s32 qx, s32 qy, u32 second, s32 q2x, s32 q2y) {
    u32* p = s_list;
    u32 base = (u32)s_list & 0xFFFFFF;
#define LINK(words, next_index) (((u32)(words) << 24) | ((base + 4 * (next_index)) & 0xFFFFFF))
    /* packet 0: fill */
    p[0] = LINK(3, 4);
    p[1] = 0x02201008u;
    p[2] = 0x00000000u;
    p[3] = 0x00F00140u;
    /* packet 1: shaded triangle, its corner colours turning with the frame */
    p[4] = LINK(6, 11);
    p[5] = 0x30000000u | ((frame * 3) & 0xFF);
    p[6] = 0x00200020u;
    p[7] = 0x0000FF00u;
    p[8] = 0x00D00060u;
    p[9] = 0x00FF0000u;
    p[10] = 0x00400120u;
    /* packet 2: flat quad */
    p[11] = LINK(5, 17);
#ifdef SCENE_DISC_TEXTURE
    /* The colour word as one LUI/ORI pair into one register, whatever the compiler would share or schedule:
       the instruction pair a mod patches. */
    u32 colour;
    __asm__("lui %0, 0x2800\n\tori %0, %0, 0xC0C0" : "=r"(colour));
    p[12] = colour;
#else
    p[12] = 0x2800C0C0u;
#endif
    p[13] = 0x00A000E0u;
    p[14] = 0x00A00130u;
    p[15] = 0x00E000E0u;
    p[16] = 0x00E00130u;
    /* packet 3: textured quad, 15-bit page at (640, 0), raw texture */
    u32 x0 = (u32)qx & 0x7FF, y0 = (u32)qy & 0x7FF, x1 = (u32)(qx + 32) & 0x7FF, y1 = (u32)(qy + 32) & 0x7FF;
    p[17] = second ? LINK(9, 27) : ((9u << 24) | 0xFFFFFF);
    p[18] = 0x2D808080u;
    p[19] = (y0 << 16) | x0;
    p[20] = 0x00000000u;
    p[21] = (y0 << 16) | x1;
    p[22] = (0x010Au << 16) | 0x000F;
    p[23] = (y1 << 16) | x0;
    p[24] = 0x00000F00u;
    p[25] = (y1 << 16) | x1;
    p[26] = 0x00000F0Fu;
    /* packet 4: pad 2's flat quad */
    u32 a0 = (u32)q2x & 0x7FF, b0 = (u32)q2y & 0x7FF, a1 = (u32)(q2x + 24) & 0x7FF, b1 = (u32)(q2y + 24) & 0x7FF;
    p[27] = (5u << 24) | 0xFFFFFF;
    p[28] = 0x2800A0F0u;
    p[29] = (b0 << 16) | a0;
    p[30] = (b0 << 16) | a1;
    p[31] = (b1 << 16) | a0;
    p[32] = (b1 << 16) | a1;
#undef LINK
    gpu_dma_list(s_list);
}

int main(void) {
    s32 qx = 140, qy = 100, q2x = 40, q2y = 180;
    u32 seen = 0, seen2 = 0;
    report_set(R_MAGIC, SCENE_MAGIC);
    for (u32 i = 1; i < R_COUNT; ++i) report_set(i, 0);
    report_finish(R_COUNT);

    gpu_setup_display();
#ifndef SCENE_DISC_TEXTURE
    upload_texture();
#endif
    spu_upload(SAMPLE_SPU_ADDR, s_sample, sizeof s_sample);
    spu_voice_play(0, SAMPLE_SPU_ADDR, 0x1000);
    report_set(R_SAMPLE_ADDR, SAMPLE_SPU_ADDR);
    check_card();
    cd_init();
    stream_data_file();
#ifdef SCENE_DISC_TEXTURE
    upload_texture();
#endif

    u32 vblank = bios_open_event(RCNT_SPEC(3), EV_SPEC_INT, EV_MODE_MARK, 0);
    bios_enable_event(vblank);
    bios_start_rcnt(RCNT_SPEC(3));
    u32 timer = bios_open_event(RCNT_SPEC(2), EV_SPEC_INT, EV_MODE_CALL, on_timer);
    bios_enable_event(timer);
    bios_set_rcnt(RCNT_SPEC(2), 0x4000, RCNT_MODE_INTR | 1);
    bios_start_rcnt(RCNT_SPEC(2));
    u32 thread = bios_open_thread(worker, (u32)&s_worker_stack[252], 0);
#ifdef SCENE_HANDLER_SWITCH
    u32 switcher = bios_open_event(RCNT_SPEC(3), EV_SPEC_INT, EV_MODE_CALL, on_vblank_switch);
    bios_enable_event(switcher);
    u32 stream_lba = 0, stream_size = 0, streamed = 0;
    int streaming = iso_find_root_file("DATA.BIN", &stream_lba, &stream_size, (u8*)s_sector) == 0 &&
                    cd_stream_begin(stream_lba) == 0;
#endif
    bios_exit_critical();

    for (u32 frame = 1;; ++frame) {
        bios_wait_event(vblank);
#ifdef SCENE_BREAK_FRAME
        s_frame = frame;
#endif
        u32 pad = pad_read(0);
        move_by_pad(pad, &seen, &qx, &qy);
        draw_frame(frame, qx, qy, seen2 != 0, q2x, q2y);
        bios_change_thread(thread);
#ifdef SCENE_HANDLER_SWITCH
        if (streaming && (cd_stream_next(s_sector) != 0 || (streamed += CD_SECTOR_BYTES) >= stream_size)) {
            cd_stream_end();
            streaming = 0;
        }
#endif
        report_set(R_FRAMES, frame);
        report_set(R_WORKER_RUNS, s_worker_runs);
        report_set(R_TIMER_EVENTS, s_timer_events);
        report_set(R_PAD_LAST, pad);
        report_set(R_PAD_SEEN, seen);
        report_set(R_QUAD_X, (u32)qx);
        report_set(R_QUAD_Y, (u32)qy);
        /* Pad 2 last, so that an empty port's wait for an acknowledgement comes after the frame's work: its
           quad follows one frame later. */
        move_by_pad(pad_read(1), &seen2, &q2x, &q2y);
        report_set(R_PAD2_SEEN, seen2);
        report_set(R_QUAD2_X, (u32)q2x);
        report_set(R_QUAD2_Y, (u32)q2y);
    }
    return 0;
}
