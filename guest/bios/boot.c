/* Boot code in ROM: copies the kernel and the shell into RAM, installs the exception and call vectors,
   initialises the hardware, runs the shell (the start-up screen), then reads SYSTEM.CNF from the disc,
   loads the PS-X EXE it names and starts it. */
#include "bios_layout.h"
#include "kernel.h"
#include "psx_cd.h"
#include "psx_hw.h"

extern u8 __kernel_rom_start[], __kernel_ram_start[], __kernel_ram_end[];
extern u8 __kernel_bss_start[], __kernel_bss_end[];
extern u8 __shell_rom_start[], __shell_ram_start[], __shell_ram_end[];
extern u8 __shell_bss_start[], __shell_bss_end[];
extern u8 __boot_bss_start[], __boot_bss_end[];

void kernel_exception_entry(void);
void kernel_a0_entry(void);
void kernel_b0_entry(void);
void kernel_c0_entry(void);
void shell_main(void);
void bios_exec(u32 entry, u32 sp, u32 gp);

static u8 s_sector[CD_SECTOR_BYTES] __attribute__((aligned(4)));
static char s_boot_name[64];

static void copy_bytes(u8* dst, const u8* src, u32 n) {
    while (n--) *dst++ = *src++;
}

static void zero_bytes(u8* dst, u8* end) {
    while (dst < end) *dst++ = 0;
}

/* lui reg, hi; addiu reg, reg, lo; jr reg; nop -- the form the call vectors and the exception vector take. */
static void write_jump_stub(u32 at, u32 reg, u32 target) {
    volatile u32* p = (volatile u32*)at;
    p[0] = 0x3C000000u | (reg << 16) | (((target + 0x8000u) >> 16) & 0xFFFF);
    p[1] = 0x24000000u | (reg << 21) | (reg << 16) | (target & 0xFFFF);
    p[2] = (reg << 21) | 0x08;
    p[3] = 0;
}

static void init_hardware(void) {
    I_MASK = 0;
    I_STAT = 0;
    DMA_DPCR = 0x07654321u;
    DMA_DICR = 0;
    GPU_GP1 = 0x00000000u; /* reset */
    for (u32 n = 0; n < 3; ++n) {
        RCNT_MODE(n) = 0;
        RCNT_TARGET(n) = 0;
    }
    SPU_CTRL = 0;
    SPU_MAIN_VOL_L = 0;
    SPU_MAIN_VOL_R = 0;
    SPU_KEY_OFF_LO = 0xFFFF;
    SPU_KEY_OFF_HI = 0x00FF;
    SPU_CTRL = 0xC000; /* on, unmuted */
    SPU_MAIN_VOL_L = 0x3FFF;
    SPU_MAIN_VOL_R = 0x3FFF;
}

/* The program name from SYSTEM.CNF's BOOT line ("BOOT = cdrom:\NAME.EXE;1"), upper case, into out. */
static int parse_system_cnf(const char* text, u32 len, char* out, u32 out_len) {
    for (u32 i = 0; i + 4 < len; ++i) {
        if (!(text[i] == 'B' && text[i + 1] == 'O' && text[i + 2] == 'O' && text[i + 3] == 'T')) continue;
        if (i > 0 && text[i - 1] != '\n') continue;
        u32 p = i + 4;
        while (p < len && (text[p] == ' ' || text[p] == '\t' || text[p] == '=')) ++p;
        while (p < len && text[p] != '\\' && text[p] != '\n') ++p; /* cdrom: and the like */
        if (p < len && text[p] == '\\') ++p;
        u32 n = 0;
        while (p < len && n + 1 < out_len && text[p] != '\r' && text[p] != '\n' && text[p] != ' ') {
            char c = text[p++];
            if (c >= 'a' && c <= 'z') c = (char)(c - 'a' + 'A');
            out[n++] = c;
        }
        out[n] = 0;
        return n > 0 ? 0 : -1;
    }
    return -1;
}

static u32 le32(const u8* p) { return (u32)p[0] | ((u32)p[1] << 8) | ((u32)p[2] << 16) | ((u32)p[3] << 24); }

static void boot_fail(u32 code) {
    BOOT_REPORT->error = code;
    for (;;) {
    }
}

void bios_boot_main(void) {
    copy_bytes(__kernel_ram_start, __kernel_rom_start, (u32)(__kernel_ram_end - __kernel_ram_start));
    copy_bytes(__shell_ram_start, __shell_rom_start, (u32)(__shell_ram_end - __shell_ram_start));
    zero_bytes(__kernel_bss_start, __kernel_bss_end);
    zero_bytes(__shell_bss_start, __shell_bss_end);
    zero_bytes(__boot_bss_start, __boot_bss_end);

    kernel_init();
    write_jump_stub(0x80000080u, 26, (u32)kernel_exception_entry); /* k0 */
    write_jump_stub(0x800000A0u, 8, (u32)kernel_a0_entry);         /* t0 */
    write_jump_stub(0x800000B0u, 8, (u32)kernel_b0_entry);
    write_jump_stub(0x800000C0u, 8, (u32)kernel_c0_entry);
    BOOT_REPORT->magic = BOOT_REPORT_MAGIC;
    BOOT_REPORT->stage = 1;
    BOOT_REPORT->shell_frames = 0;

    init_hardware();
    shell_main();
    BOOT_REPORT->stage = 2;

    /* From here on exceptions go to the kernel's vector in RAM. */
    __asm__ volatile("mtc0 $zero, $12");

    if (cd_init() != 0) boot_fail(1);
    BOOT_REPORT->stage = 3;
    u32 lba, size;
    if (iso_find_root_file("SYSTEM.CNF", &lba, &size, s_sector) != 0) boot_fail(2);
    if (cd_read_sectors(lba, 1, s_sector) != 0) boot_fail(3);
    if (parse_system_cnf((const char*)s_sector, size < CD_SECTOR_BYTES ? size : CD_SECTOR_BYTES, s_boot_name,
                         sizeof s_boot_name) != 0)
        boot_fail(4);
    BOOT_REPORT->stage = 4;
    if (iso_find_root_file(s_boot_name, &lba, &size, s_sector) != 0) boot_fail(5);
    if (cd_read_sectors(lba, 1, s_sector) != 0) boot_fail(6);
    const u8* h = s_sector;
    if (h[0] != 'P' || h[1] != 'S' || h[2] != '-' || h[3] != 'X') boot_fail(7);
    u32 entry = le32(h + 0x10), gp = le32(h + 0x14), load = le32(h + 0x18), text = le32(h + 0x1C);
    u32 stack = le32(h + 0x30) + le32(h + 0x34);
    if (text == 0 || (load & 3) || text > size) boot_fail(8);
    if (cd_read_sectors(lba + 1, (text + CD_SECTOR_BYTES - 1) / CD_SECTOR_BYTES, (void*)load) != 0) boot_fail(9);
    BOOT_REPORT->exe_lba = lba;
    BOOT_REPORT->exe_size = text;
    BOOT_REPORT->entry = entry;
    BOOT_REPORT->stage = 5;
    bios_exec(entry, stack ? stack : 0x801FFF00u, gp);
}
