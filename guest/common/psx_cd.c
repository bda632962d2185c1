/* Polling CD-ROM driver and ISO9660 lookup (see psx_cd.h). */
#include "psx_cd.h"

#include "psx_hw.h"

/* Runs the CD-ROM drive by polling: cd_command sends a command and cd_wait_interrupt collects its
   answer, and seeking, streaming and the directory lookup are built on these two. The ports change
   meaning with the value last written to CD_INDEX, so each routine selects its bank before using
   them. cd_init comes first, as it also enables the DMA channel; a stream then takes one begin, a
   next for each sector and an end. */
#define CD_CMD_GETSTAT 0x01
#define CD_CMD_SETLOC 0x02
#define CD_CMD_READN 0x06
#define CD_CMD_PAUSE 0x09
#define CD_CMD_SETMODE 0x0E

#define CD_INT_DATAREADY 1
#define CD_INT_COMPLETE 2
#define CD_INT_ACKNOWLEDGE 3
#define CD_INT_ERROR 5

static u8 s_last_response[16];

static void cd_acknowledge(void) {
    CD_INDEX = 1;
    CD_REG3 = 0x1F;
    I_STAT = ~IRQ_CDROM;
}

/* Waits for the drive's interrupt flag, keeps the response bytes and acknowledges. */
static u8 cd_wait_interrupt(void) {
    u8 flag;
    u32 n = 0;
    CD_INDEX = 1;
    do {
        flag = CD_REG3 & 7;
    } while (flag == 0);
    /* Bit 5 reads as set while response bytes remain. They are drained before the acknowledge, and
       no more than 16 are kept. */
    CD_INDEX = 0;
    while ((CD_INDEX & 0x20) && n < sizeof s_last_response) s_last_response[n++] = CD_REG1;
    cd_acknowledge();
    return flag;
}

static u8 cd_command(u8 cmd, const u8* params, u32 count) {
    CD_INDEX = 0;
    while (CD_INDEX & 0x80) {
    }
    /* Clears a leftover flag, which the wait below would otherwise take for this command's answer. */
    cd_acknowledge();
    CD_INDEX = 0;
    for (u32 i = 0; i < count; ++i) CD_REG2 = params[i];
    CD_INDEX = 0;
    CD_REG1 = cmd;
    return cd_wait_interrupt();
}

static u8 bcd(u32 v) { return (u8)(((v / 10) << 4) | (v % 10)); }

static int cd_setloc(u32 lba) {
    /* Disc addresses start 150 sectors, two seconds, before sector 0. For lba 16 the sum is 166,
       sent as minute 0x00, second 0x02, frame 0x16. */
    u32 abs = lba + 150;
    u8 msf[3];
    msf[0] = bcd(abs / (60 * 75));
    msf[1] = bcd((abs / 75) % 60);
    msf[2] = bcd(abs % 75);
    return cd_command(CD_CMD_SETLOC, msf, 3) == CD_INT_ACKNOWLEDGE ? 0 : -1;
}

int cd_init(void) {
    u8 mode = 0x80; /* double speed, 2048-byte sectors */
    CD_INDEX = 1;
    CD_REG2 = 0x1F; /* the drive may raise every response */
    cd_acknowledge();
    if (cd_command(CD_CMD_GETSTAT, 0, 0) != CD_INT_ACKNOWLEDGE) return -1;
    if (cd_command(CD_CMD_SETMODE, &mode, 1) != CD_INT_ACKNOWLEDGE) return -1;
    dma_enable(DMA_CDROM);
    return 0;
}

int cd_stream_begin(u32 lba) {
    if (cd_setloc(lba) != 0) return -1;
    return cd_command(CD_CMD_READN, 0, 0) == CD_INT_ACKNOWLEDGE ? 0 : -1;
}

int cd_stream_next(void* dst) {
    if (cd_wait_interrupt() != CD_INT_DATAREADY) return -1;
    CD_INDEX = 0;
    CD_REG3 = 0x80; /* the sector into the data FIFO */
    DMA_MADR(DMA_CDROM) = (u32)dst;
    /* One block of 512 words, which is 2048 bytes. */
    DMA_BCR(DMA_CDROM) = (1u << 16) | (CD_SECTOR_BYTES / 4);
    DMA_CHCR(DMA_CDROM) = 0x11000000u;
    while (DMA_CHCR(DMA_CDROM) & CHCR_BUSY) {
    }
    CD_INDEX = 0;
    CD_REG3 = 0x00;
    return 0;
}

void cd_stream_end(void) {
    /* A pause answers twice, first acknowledged and then complete; the second answer is consumed
       here so it does not linger. */
    if (cd_command(CD_CMD_PAUSE, 0, 0) == CD_INT_ACKNOWLEDGE) (void)cd_wait_interrupt();
}

int cd_read_sectors(u32 lba, u32 count, void* dst) {
    u8* p = (u8*)dst;
    int rc = 0;
    if (cd_stream_begin(lba) != 0) return -1;
    for (u32 i = 0; i < count; ++i) {
        if (cd_stream_next(p) != 0) {
            rc = -1;
            break;
        }
        p += CD_SECTOR_BYTES;
    }
    /* Also reached after a failed sector, so the drive is not left reading. */
    cd_stream_end();
    return rc;
}

static u32 le32(const u8* p) { return (u32)p[0] | ((u32)p[1] << 8) | ((u32)p[2] << 16) | ((u32)p[3] << 24); }

/* Compares a directory record's name with NAME, ignoring the ";1" version suffix on either side. */
static int iso_name_equal(const u8* rec_name, u32 rec_len, const char* name) {
    u32 i = 0;
    while (i < rec_len && rec_name[i] != ';') {
        if (name[i] == 0 || name[i] == ';' || (u8)name[i] != rec_name[i]) return 0;
        ++i;
    }
    /* Both names must end together: "MAIN.EXE" matches "MAIN.EXE;1", but "MAIN.EX" does not. */
    return name[i] == 0 || name[i] == ';';
}

int iso_find_root_file(const char* name, u32* lba, u32* size, u8* scratch) {
    u32 root_lba, root_size;
    if (cd_read_sectors(16, 1, scratch) != 0) return -1;
    if (scratch[0] != 1 || scratch[1] != 'C' || scratch[2] != 'D' || scratch[3] != '0') return -1;
    /* The root directory's record sits at byte 156 of the volume descriptor in sector 16, with its
       first sector at 2 and its size at 10. */
    root_lba = le32(scratch + 156 + 2);
    root_size = le32(scratch + 156 + 10);
    for (u32 off = 0; off < root_size; off += CD_SECTOR_BYTES) {
        u32 pos = 0;
        if (cd_read_sectors(root_lba + off / CD_SECTOR_BYTES, 1, scratch) != 0) return -1;
        while (pos < CD_SECTOR_BYTES) {
            u32 len = scratch[pos];
            /* Records do not cross sectors, so a zero length means padding and the search moves to
               the next sector. */
            if (len == 0) break;
            if (pos + len > CD_SECTOR_BYTES) break;
            if (iso_name_equal(scratch + pos + 33, scratch[pos + 32], name)) {
                *lba = le32(scratch + pos + 2);
                *size = le32(scratch + pos + 10);
                return 0;
            }
            pos += len;
        }
    }
    return -1;
}
