/* Hardware registers of the machine as the project's BIOS and guest programs drive them. Everything is
   reached through the uncached segment so that a store takes effect at once. */
#ifndef GUEST_COMMON_PSX_HW_H
#define GUEST_COMMON_PSX_HW_H

#include "guest.h"

#define HW8(a) (*(volatile u8*)(a))
#define HW16(a) (*(volatile u16*)(a))
#define HW32(a) (*(volatile u32*)(a))

/* Interrupt controller. */
#define I_STAT HW32(0xBF801070)
#define I_MASK HW32(0xBF801074)
#define IRQ_VBLANK 0x001u
#define IRQ_GPU 0x002u
#define IRQ_CDROM 0x004u
#define IRQ_DMA 0x008u
#define IRQ_TIMER0 0x010u
#define IRQ_TIMER1 0x020u
#define IRQ_TIMER2 0x040u
#define IRQ_SIO 0x080u
#define IRQ_SPU 0x200u

/* DMA controller: channel n at 0x1F801080 + 16 n. */
#define DMA_MADR(n) HW32(0xBF801080 + 16 * (n))
#define DMA_BCR(n) HW32(0xBF801084 + 16 * (n))
#define DMA_CHCR(n) HW32(0xBF801088 + 16 * (n))
#define DMA_DPCR HW32(0xBF8010F0)
#define DMA_DICR HW32(0xBF8010F4)
#define DMA_GPU 2
#define DMA_CDROM 3
#define DMA_SPU 4
#define DMA_OTC 6
#define CHCR_BUSY 0x01000000u

/* GPU. */
#define GPU_GP0 HW32(0xBF801810)
#define GPU_GP1 HW32(0xBF801814)
#define GPU_STAT HW32(0xBF801814)
#define GPUSTAT_READY_CMD 0x04000000u
#define GPUSTAT_READY_DMA 0x10000000u

/* Root counters: counter n at 0x1F801100 + 16 n. */
#define RCNT_COUNT(n) HW32(0xBF801100 + 16 * (n))
#define RCNT_MODE(n) HW32(0xBF801104 + 16 * (n))
#define RCNT_TARGET(n) HW32(0xBF801108 + 16 * (n))

/* CD-ROM drive ports. */
#define CD_INDEX HW8(0xBF801800)
#define CD_REG1 HW8(0xBF801801)
#define CD_REG2 HW8(0xBF801802)
#define CD_REG3 HW8(0xBF801803)

/* SIO0: pads and memory cards. */
#define SIO_DATA HW8(0xBF801040)
#define SIO_STAT HW32(0xBF801044)
#define SIO_MODE HW16(0xBF801048)
#define SIO_CTRL HW16(0xBF80104A)
#define SIO_BAUD HW16(0xBF80104E)

/* SPU. */
#define SPU_VOICE_REG(v, r) HW16(0xBF801C00 + 16 * (v) + (r))
#define SPU_MAIN_VOL_L HW16(0xBF801D80)
#define SPU_MAIN_VOL_R HW16(0xBF801D82)
#define SPU_KEY_ON_LO HW16(0xBF801D88)
#define SPU_KEY_ON_HI HW16(0xBF801D8A)
#define SPU_KEY_OFF_LO HW16(0xBF801D8C)
#define SPU_KEY_OFF_HI HW16(0xBF801D8E)
#define SPU_TRANSFER_ADDR HW16(0xBF801DA6)
#define SPU_TRANSFER_FIFO HW16(0xBF801DA8)
#define SPU_CTRL HW16(0xBF801DAA)
#define SPU_TRANSFER_CTRL HW16(0xBF801DAC)
#define SPU_STAT HW16(0xBF801DAE)
#define SPU_CD_VOL_L HW16(0xBF801DB0)
#define SPU_CD_VOL_R HW16(0xBF801DB2)

static inline void dma_enable(int channel) { DMA_DPCR |= 8u << (4 * channel); }

#endif
