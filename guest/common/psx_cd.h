/* A polling CD-ROM driver and ISO9660 root-directory lookup, shared by the BIOS boot code and the guest
   programs. Interrupts of the drive are only read from its flag register, never delivered: the callers
   run with the CD-ROM line masked. Sectors reach RAM through DMA channel 3. */
#ifndef GUEST_COMMON_PSX_CD_H
#define GUEST_COMMON_PSX_CD_H

#include "guest.h"

#define CD_SECTOR_BYTES 2048u

/* Drive set-up: acknowledges anything pending, double speed, 2048-byte data sectors. 0 on success. */
int cd_init(void);
/* Reads count sectors from lba into dst (word-aligned) through DMA. 0 on success, -1 on a drive error. */
int cd_read_sectors(u32 lba, u32 count, void* dst);

/* Reading one file in sector-sized pieces: starts a continuous read at lba. */
int cd_stream_begin(u32 lba);
/* The next sector of the running stream into dst. 0 on success. */
int cd_stream_next(void* dst);
/* Pauses the drive. */
void cd_stream_end(void);

/* Finds NAME (upper case, with or without ";1") in the root directory. 0 and the file's first sector and
   size on success; the sector buffer scratch holds 2048 bytes. */
int iso_find_root_file(const char* name, u32* lba, u32* size, u8* scratch);

#endif
