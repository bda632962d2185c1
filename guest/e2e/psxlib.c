/* Shared routines of the end-to-end guest programs (see psxlib.h). */
#include "psxlib.h"

/* Copies byte by byte from the front, so neither pointer needs alignment and n of 0 copies
   nothing. The compiler may emit calls to this and to memset even where the source names neither. */
void* memcpy(void* dst, const void* src, unsigned long n) {
    u8* d = (u8*)dst;
    const u8* s = (const u8*)src;
    while (n--) *d++ = *s++;
    return dst;
}

void* memset(void* dst, int c, unsigned long n) {
    u8* d = (u8*)dst;
    while (n--) *d++ = (u8)c;
    return dst;
}

/* Two header words come first, so index 0 lands in word 2. An index equal to the reported count
   would overwrite the end marker. */
void report_set(u32 index, u32 value) { GUEST_RESULT[2 + index] = value; }

void report_finish(u32 count) {
    GUEST_RESULT[0] = GUEST_RESULT_MAGIC;
    GUEST_RESULT[1] = count;
    GUEST_RESULT[2 + count] = GUEST_RESULT_DONE;
}

/* Both uses of h on the right take the old value, so word order matters. Passing one call's result
   as the next seed gives the same value as one call over the joined words; the scene program sums
   its file sector by sector this way. */
u32 checksum_words(const u32* p, u32 n, u32 seed) {
    u32 h = seed;
    for (u32 i = 0; i < n; ++i) h = (h ^ p[i]) * 0x01000193u + (h >> 7);
    return h;
}

/* ---- GPU ------------------------------------------------------------------------------------------- */

void gpu_write_gp0(u32 word) {
    while (!(GPU_STAT & GPUSTAT_READY_CMD)) {
    }
    GPU_GP0 = word;
}

void gpu_setup_display(void) {
    GPU_GP1 = 0x00000000u;
    GPU_GP1 = 0x08000001u; /* 320 x 240, 15-bit */
    GPU_GP1 = 0x05000000u;
    GPU_GP1 = 0x06C60260u;
    GPU_GP1 = 0x07040010u;
    gpu_write_gp0(0xE1000600u); /* draw to the display area, dither off */
    gpu_write_gp0(0xE3000000u);
    /* Bottom right corner, inclusive: (239 << 10) | 319 = 0x3BD3F. */
    gpu_write_gp0(0xE403BD3Fu);
    gpu_write_gp0(0xE5000000u);
    GPU_GP1 = 0x03000000u;
    GPU_GP1 = 0x04000002u; /* DMA direction: CPU to GP0 */
    dma_enable(DMA_GPU);
}

/* Needs gpu_setup_display first, which sets the DMA direction and enables the channel. One-word
   blocks let any length go out unpadded, but n has to fit the 16-bit block count. */
void gpu_dma_block(const u32* words, u32 n) {
    while (!(GPU_STAT & GPUSTAT_READY_DMA)) {
    }
    DMA_MADR(DMA_GPU) = (u32)words;
    DMA_BCR(DMA_GPU) = (n << 16) | 1; /* n blocks of one word */
    DMA_CHCR(DMA_GPU) = 0x01000201u;
    while (DMA_CHCR(DMA_GPU) & CHCR_BUSY) {
    }
}

void gpu_dma_list(const u32* head) {
    while (!(GPU_STAT & GPUSTAT_READY_DMA)) {
    }
    DMA_MADR(DMA_GPU) = (u32)head & 0xFFFFFF;
    DMA_BCR(DMA_GPU) = 0;
    DMA_CHCR(DMA_GPU) = 0x01000401u;
    /* Returns only once the channel is idle, so the caller may rebuild the same list for the next
       frame. */
    while (DMA_CHCR(DMA_GPU) & CHCR_BUSY) {
    }
}

/* ---- SPU ------------------------------------------------------------------------------------------- */

void spu_upload(u32 addr, const void* data, u32 bytes) {
    dma_enable(DMA_SPU);
    SPU_TRANSFER_CTRL = 0x0004;
    /* The address register counts in units of 8 bytes: 0x1000 is written as 0x200. */
    SPU_TRANSFER_ADDR = (u16)(addr >> 3);
    SPU_CTRL = (SPU_CTRL & ~0x0030u) | 0x0020u; /* DMA write */
    DMA_MADR(DMA_SPU) = (u32)data;
    /* Only whole 64-byte blocks are counted, so bytes should be a multiple of 64; a 64-byte sample
       is one block. */
    DMA_BCR(DMA_SPU) = ((bytes / 64) << 16) | 16; /* blocks of 16 words */
    DMA_CHCR(DMA_SPU) = 0x01000201u;
    while (DMA_CHCR(DMA_SPU) & CHCR_BUSY) {
    }
    SPU_CTRL = SPU_CTRL & ~0x0030u;
}

void spu_voice_play(u32 voice, u32 addr, u32 pitch) {
    SPU_VOICE_REG(voice, 0x0) = 0x3FFF;
    SPU_VOICE_REG(voice, 0x2) = 0x3FFF;
    SPU_VOICE_REG(voice, 0x4) = (u16)pitch;
    SPU_VOICE_REG(voice, 0x6) = (u16)(addr >> 3);
    SPU_VOICE_REG(voice, 0x8) = 0x00FF;
    SPU_VOICE_REG(voice, 0xA) = 0x0000;
    /* Key-on comes last because it starts the voice with the settings above. Voices 16 and up use
       the second register from bit 0, so voice 17 is bit 1. */
    if (voice < 16) SPU_KEY_ON_LO = (u16)(1u << voice);
    else SPU_KEY_ON_HI = (u16)(1u << (voice - 16));
}

/* ---- SIO0 ------------------------------------------------------------------------------------------ */

#define SIO_STAT_TX_READY 0x0001u
#define SIO_STAT_RX_READY 0x0002u
#define SIO_CTRL_TX_ENABLE 0x0001u
#define SIO_CTRL_SELECT 0x0002u
#define SIO_CTRL_ACK_RESET 0x0010u
#define SIO_CTRL_RESET 0x0040u
#define SIO_CTRL_ACK_IRQ 0x1000u
#define SIO_CTRL_PORT2 0x2000u
#define SIO_ACK_POLLS 4000u

static void sio_select(u32 port) {
    SIO_MODE = 0x000D;
    SIO_BAUD = 0x0088;
    SIO_CTRL = SIO_CTRL_RESET;
    /* Writing 0 clears an I_STAT bit and writing 1 leaves it, so this drops a stale SIO interrupt
       and no other. */
    I_STAT = ~IRQ_SIO;
    SIO_CTRL = SIO_CTRL_TX_ENABLE | SIO_CTRL_SELECT | SIO_CTRL_ACK_IRQ | (port ? SIO_CTRL_PORT2 : 0);
}

static void sio_deselect(void) { SIO_CTRL = 0; }

/* Exchanges one byte; *acked tells whether the device acknowledged it (it has more to say). */
static u8 sio_exchange(u8 out, int* acked) {
    u8 in;
    while (!(SIO_STAT & SIO_STAT_TX_READY)) {
    }
    SIO_DATA = out;
    while (!(SIO_STAT & SIO_STAT_RX_READY)) {
    }
    in = SIO_DATA;
    *acked = 0;
    /* An empty port never acknowledges, so the wait is bounded and running out of polls means no
       answer. */
    for (u32 i = 0; i < SIO_ACK_POLLS; ++i) {
        if (I_STAT & IRQ_SIO) {
            *acked = 1;
            break;
        }
    }
    /* Left set, the bit would pass for the next byte's acknowledgement. */
    I_STAT = ~IRQ_SIO;
    SIO_CTRL |= SIO_CTRL_ACK_RESET;
    return in;
}

u32 pad_read(u32 port) {
    int ack;
    u32 lo, hi;
    sio_select(port);
    sio_exchange(0x01, &ack);
    if (!ack) {
        sio_deselect();
        return 0xFFFFFFFFu;
    }
    sio_exchange(0x42, &ack);
    sio_exchange(0x00, &ack);
    lo = sio_exchange(0x00, &ack);
    hi = sio_exchange(0x00, &ack);
    sio_deselect();
    /* At most 0xFFFF, so it can't be mistaken for the no-pad value. Bytes 0xDF and 0xFF give
       0xFFDF: only bit 5 is pressed. */
    return lo | (hi << 8);
}

int card_write_sector(u32 port, u32 sector, const u8* data) {
    int ack;
    /* The checksum covers both sector number bytes as well as the data. */
    u8 sum = (u8)((sector >> 8) ^ sector);
    u8 status;
    sio_select(port);
    sio_exchange(0x81, &ack);
    if (!ack) {
        sio_deselect();
        return -1;
    }
    sio_exchange('W', &ack);
    sio_exchange(0x00, &ack);
    sio_exchange(0x00, &ack);
    sio_exchange((u8)(sector >> 8), &ack);
    sio_exchange((u8)sector, &ack);
    for (u32 i = 0; i < 128; ++i) {
        sum ^= data[i];
        sio_exchange(data[i], &ack);
    }
    sio_exchange(sum, &ack);
    sio_exchange(0x00, &ack);
    sio_exchange(0x00, &ack);
    status = sio_exchange(0x00, &ack);
    sio_deselect();
    /* -1 means nothing answered the first byte, -2 that the card's closing status was not 'G'. */
    return status == 'G' ? 0 : -2;
}

int card_read_sector(u32 port, u32 sector, u8* data) {
    int ack;
    u8 sum = 0, check, status;
    sio_select(port);
    sio_exchange(0x81, &ack);
    if (!ack) {
        sio_deselect();
        return -1;
    }
    sio_exchange('R', &ack);
    sio_exchange(0x00, &ack);
    sio_exchange(0x00, &ack);
    sio_exchange((u8)(sector >> 8), &ack);
    sio_exchange((u8)sector, &ack);
    sio_exchange(0x00, &ack); /* command acknowledge */
    sio_exchange(0x00, &ack);
    /* The sum takes in the sector number the card sends back, not the one requested. */
    sum ^= sio_exchange(0x00, &ack); /* confirmed sector */
    sum ^= sio_exchange(0x00, &ack);
    for (u32 i = 0; i < 128; ++i) {
        data[i] = sio_exchange(0x00, &ack);
        sum ^= data[i];
    }
    check = sio_exchange(0x00, &ack);
    status = sio_exchange(0x00, &ack);
    sio_deselect();
    /* Status is judged before the checksum. On -2 or -3 data has already been overwritten; only -1
       leaves it untouched. */
    if (status != 'G') return -2;
    return check == sum ? 0 : -3;
}
