/* Layout of a BIOS ROM for the runtime's built-in back end (512 KiB, first byte at 0xBFC00000):
     ROM code and read-only data   0xBFC00000 .. below 0xBFC0A500, runs where it lies
     shell                         ROM 0xBFC0A500 (offset 0xA500), runs in RAM at 0x80030000 (0x13D44 bytes)
     kernel                        ROM 0xBFC1E4D4 (offset 0x1E4D4), runs in RAM at 0x80000500 (0x46A0 bytes)
   Input sections: .rom.text and .rom.text.NAME (and plain .text) hold ROM code; .shell.text and
   .kernel.text (and their .NAME forms) hold the code the ROM copies into RAM; .shell.data and
   .kernel.data (and the .rodata forms) travel with the copies. The BIOS makes the copies itself from
   the symbols __kernel_rom/__kernel_ram/__kernel_size and __shell_rom/__shell_ram/__shell_size, and
   clears __bios_bss_start..__bios_bss_end (RAM 0x8000 and up). The *_text_end symbols tell the
   translator where code stops. */
OUTPUT_FORMAT("elf32-tradlittlemips")
OUTPUT_ARCH(mips)
ENTRY(_reset)

SECTIONS
{
    .rom 0xBFC00000 : AT(0xBFC00000) {
        KEEP(*(.rom.text.reset))
        *(.rom.text .rom.text.*)
        *(.text .text.*)
        __rom_text_end = .;
        *(.rom.rodata .rom.rodata.* .rodata .rodata.*)
        . = ALIGN(4);
    }
    ASSERT(. <= 0xBFC0A500, "ROM code and data reach into the shell copy at 0xBFC0A500")

    .shell 0x80030000 : AT(0xBFC0A500) {
        *(.shell.text .shell.text.*)
        __shell_text_end = .;
        *(.shell.rodata .shell.rodata.* .shell.data .shell.data.*)
        . = ALIGN(4);
    }
    __shell_ram = ADDR(.shell);
    __shell_rom = LOADADDR(.shell);
    __shell_size = SIZEOF(.shell);
    ASSERT(SIZEOF(.shell) <= 0x13D44, "the shell is larger than its 0x13D44-byte window")

    .kernel 0x80000500 : AT(0xBFC1E4D4) {
        *(.kernel.text .kernel.text.*)
        __kernel_text_end = .;
        *(.kernel.rodata .kernel.rodata.* .kernel.data .kernel.data.*)
        . = ALIGN(4);
    }
    __kernel_ram = ADDR(.kernel);
    __kernel_rom = LOADADDR(.kernel);
    __kernel_size = SIZEOF(.kernel);
    ASSERT(SIZEOF(.kernel) <= 0x46A0, "the kernel is larger than its 0x46A0-byte window")

    /* Zero-initialised variables live in RAM between the kernel and the game (the BIOS clears them). */
    .bss 0x80008000 (NOLOAD) : {
        __bios_bss_start = .;
        *(.bss .bss.* .sbss .sbss.* COMMON)
        . = ALIGN(4);
        __bios_bss_end = .;
    }
    ASSERT(__bios_bss_end <= 0x80010000, "BIOS variables reach into the game text at 0x80010000")
    .data : { *(.data .data.* .sdata .sdata.*) }
    ASSERT(SIZEOF(.data) == 0, "initialised writable data has no place in a ROM: make it const or zero")

    /DISCARD/ : { *(.MIPS.abiflags) *(.reginfo) *(.comment) *(.pdr) *(.gnu.attributes) *(.note*) *(.eh_frame) }
}
