/* The project's BIOS: a 512 KiB ROM at 0xBFC00000 holding the boot code, the shell (run from RAM at
   0x80030000) and the kernel (run from RAM at 0x80000500). The offsets of the copied parts are fixed:
   the runtime's dispatch windows name them. */
OUTPUT_FORMAT("elf32-tradlittlemips")
OUTPUT_ARCH(mips)
ENTRY(bios_reset)

MEMORY
{
    ROM_BOOT   (rx)  : ORIGIN = 0xBFC00000, LENGTH = 0x0A500
    ROM_SHELL  (rx)  : ORIGIN = 0xBFC0A500, LENGTH = 0x13D44
    ROM_KERNEL (rx)  : ORIGIN = 0xBFC1E4D4, LENGTH = 0x046A0
    ROM_REST   (r)   : ORIGIN = 0xBFC22B74, LENGTH = 0x5D48C
    KERNEL     (rwx) : ORIGIN = 0x80000500, LENGTH = 0x046A0
    KERNEL_BSS (rw)  : ORIGIN = 0x80006000, LENGTH = 0x04000
    BOOT_BSS   (rw)  : ORIGIN = 0x8000A000, LENGTH = 0x05000
    SHELL      (rwx) : ORIGIN = 0x80030000, LENGTH = 0x13D44
}

SECTIONS
{
    .rom_boot : {
        KEEP(*(.text.reset))
        . = 0x180;
        KEEP(*(.text.bev))
        */rom_*.o(.text .text.*)
        . = ALIGN(4);
        __rom_text_end = .;
    } > ROM_BOOT
    .rom_rodata : {
        */rom_*.o(.rodata .rodata.* .data .data.* .sdata .sdata.*)
        . = ALIGN(4);
    } > ROM_BOOT

    .shell : {
        */shell_*.o(.text .text.*)
        . = ALIGN(4);
        __shell_text_end = .;
    } > SHELL AT > ROM_SHELL
    .shell_rodata : {
        */shell_*.o(.rodata .rodata.* .data .data.* .sdata .sdata.*)
        . = ALIGN(4);
    } > SHELL AT > ROM_SHELL
    __shell_ram_start = ADDR(.shell);
    __shell_ram_end = ADDR(.shell_rodata) + SIZEOF(.shell_rodata);
    __shell_rom_start = LOADADDR(.shell);

    .kernel : {
        */kernel_*.o(.text .text.*)
        . = ALIGN(4);
        __kernel_text_end = .;
    } > KERNEL AT > ROM_KERNEL
    .kernel_rodata : {
        */kernel_*.o(.rodata .rodata.* .data .data.* .sdata .sdata.*)
        . = ALIGN(4);
    } > KERNEL AT > ROM_KERNEL
    __kernel_ram_start = ADDR(.kernel);
    __kernel_ram_end = ADDR(.kernel_rodata) + SIZEOF(.kernel_rodata);
    __kernel_rom_start = LOADADDR(.kernel);

    .rom_pad : {
        . = 0x5D48C - 1;
        BYTE(0);
    } > ROM_REST

    .kernel_bss (NOLOAD) : {
        __kernel_bss_start = .;
        */kernel_*.o(.bss .bss.* .sbss .sbss.* COMMON)
        . = ALIGN(8);
        . += 0x800;
        kernel_exception_stack_top = .;
        __kernel_bss_end = .;
    } > KERNEL_BSS

    .boot_bss (NOLOAD) : {
        __boot_bss_start = .;
        */rom_*.o(.bss .bss.* .sbss .sbss.* COMMON)
        . = ALIGN(4);
        __boot_bss_end = .;
    } > BOOT_BSS

    .shell_bss (NOLOAD) : {
        __shell_bss_start = .;
        */shell_*.o(.bss .bss.* .sbss .sbss.* COMMON)
        . = ALIGN(4);
        __shell_bss_end = .;
    } > SHELL

    /DISCARD/ : { *(.MIPS.abiflags) *(.reginfo) *(.comment) *(.pdr) *(.gnu.attributes) *(.note*) *(.eh_frame) }
}
