/*
 * Looks the file up, loads its first sector and parses the leading digits; the lookup and the file
 * data share one buffer.
 */
#include "disc_number.h"

#include "psxlib.h"

static u32 s_sector[CD_SECTOR_BYTES / 4];

u32 disc_read_number(const char* name, u32 max) {
    u32 lba = 0, size = 0, n = 0;
    if (cd_init() != 0) return 0;
    if (iso_find_root_file(name, &lba, &size, (u8*)s_sector) != 0 || size == 0) return 0;
    if (cd_read_sectors(lba, 1, s_sector) != 0) return 0;
    const u8* text = (const u8*)s_sector;
    /* Eight digits reach at most 99999999, so n cannot overflow. */
    for (u32 i = 0; i < size && i < 8 && text[i] >= '0' && text[i] <= '9'; ++i) n = n * 10 + (text[i] - '0');
    return n > max ? max : n;
}
