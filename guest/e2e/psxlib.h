/* What the end-to-end guest programs share: BIOS calls, the frame loop's vblank event, the GPU display
   list and ordering-table clear, the SPU voice, the pad and memory-card exchanges over SIO0, and the
   result block. */
#ifndef GUEST_E2E_PSXLIB_H
#define GUEST_E2E_PSXLIB_H

#include "guest.h"
#include "psx_cd.h"
#include "psx_hw.h"

/* BIOS calls (bios_calls.S). */
void* bios_memcpy(void* dst, const void* src, u32 n);
u32 bios_set_rcnt(u32 spec, u32 target, u32 mode);
u32 bios_get_rcnt(u32 spec);
u32 bios_start_rcnt(u32 spec);
u32 bios_stop_rcnt(u32 spec);
u32 bios_reset_rcnt(u32 spec);
u32 bios_deliver_event(u32 class_id, u32 spec);
u32 bios_open_event(u32 class_id, u32 spec, u32 mode, void (*handler)(void));
u32 bios_close_event(u32 handle);
u32 bios_wait_event(u32 handle);
u32 bios_test_event(u32 handle);
u32 bios_enable_event(u32 handle);
u32 bios_disable_event(u32 handle);
u32 bios_open_thread(void (*entry)(void), u32 sp, u32 gp);
u32 bios_close_thread(u32 handle);
u32 bios_change_thread(u32 handle);
u32 bios_enter_critical(void);
u32 bios_exit_critical(void);

#define RCNT_SPEC(n) (0xF2000000u + (n))
#define EV_SPEC_INT 0x0002u
#define EV_MODE_CALL 0x1000u
#define EV_MODE_MARK 0x2000u
#define RCNT_MODE_INTR 0x1000u
#define MAIN_THREAD 0xFF000000u

/* The frame-loop helpers here are inline: a function of psxlib.c is linked into every program and would
   move the code of those that do not call it. */

/* The frame loop's vblank: opens and enables the event of root counter 3's interrupt (marked, for
   bios_wait_event), starts the counter and leaves the critical section. Returns the event's handle. */
static inline u32 vblank_event_start(void) {
    const u32 vblank = bios_open_event(RCNT_SPEC(3), EV_SPEC_INT, EV_MODE_MARK, 0);
    bios_enable_event(vblank);
    bios_start_rcnt(RCNT_SPEC(3));
    bios_exit_critical();
    return vblank;
}

/* Result block: the values a program reports, at GUEST_RESULT_ADDR. */
void report_set(u32 index, u32 value);
void report_finish(u32 count);

/* GPU: display 320 x 240 at (0, 0), drawing into the same area. */
void gpu_setup_display(void);
void gpu_write_gp0(u32 word);
/* Sends words[0..n) through DMA channel 2 in block mode (a CPU-to-VRAM upload or a command list). */
void gpu_dma_block(const u32* words, u32 n);
/* Sends a linked display list starting at head through DMA channel 2. */
void gpu_dma_list(const u32* head);
/* Clears the ordering table ot[0..entries) through DMA channel 6, which must be enabled already: each
   entry links to the one before it and ot[0] ends the list, so the list starts at ot[entries - 1]. */
static inline void clear_ot_enabled(u32* ot, u32 entries) {
    DMA_MADR(DMA_OTC) = (u32)&ot[entries - 1];
    DMA_BCR(DMA_OTC) = entries;
    DMA_CHCR(DMA_OTC) = 0x11000002u;
    while (DMA_CHCR(DMA_OTC) & CHCR_BUSY) {
    }
}

/* Enables channel 6, then clears the table as clear_ot_enabled does. */
static inline void clear_ot(u32* ot, u32 entries) {
    dma_enable(DMA_OTC);
    clear_ot_enabled(ot, entries);
}

/* SPU: uploads bytes to SPU RAM at addr through DMA channel 4. */
void spu_upload(u32 addr, const void* data, u32 bytes);
void spu_voice_play(u32 voice, u32 addr, u32 pitch);

/* Pad 1: the 16 button bits (0 pressed, as the pad sends them), or 0xFFFFFFFF without a pad. */
u32 pad_read(u32 port);
/* Memory card in port 1: one 128-byte sector. 0 on success. */
int card_write_sector(u32 port, u32 sector, const u8* data);
int card_read_sector(u32 port, u32 sector, u8* data);

u32 checksum_words(const u32* p, u32 n, u32 seed);

#endif
