# The first code of the machine, at the reset vector 0xBFC00000: interrupts off with the boot exception
# vectors, a stack at the top of RAM, then the boot code in C. The exception vector of the boot phase
# (0xBFC00180) leads to the kernel's handler.
    .set noreorder
    .section .text.reset, "ax"

    .globl bios_reset
    .type bios_reset, @function
bios_reset:
    lui     $t0, 0x0040                     # BEV set, everything else clear
    mtc0    $t0, $12
    mtc0    $zero, $13
    li      $t0, 0x00000B88                 # 2 MiB of RAM, mirrored to 8 MiB
    lui     $t1, 0xBF80
    sw      $t0, 0x1060($t1)
    li      $sp, 0x801FFF00
    la      $t0, bios_boot_main
    jalr    $t0
    nop
1:  b       1b
    nop
    .size bios_reset, . - bios_reset

    .section .text.bev, "ax"
    .globl bios_boot_exception
    .type bios_boot_exception, @function
bios_boot_exception:
    la      $k0, kernel_exception_entry
    jr      $k0
    nop
    .size bios_boot_exception, . - bios_boot_exception

    .text
# Starts a loaded program: a0 = entry, a1 = stack, a2 = gp. A program that returns ends in a loop.
    .globl bios_exec
    .type bios_exec, @function
bios_exec:
    move    $sp, $a1
    move    $fp, $a1
    move    $gp, $a2
    la      $ra, bios_program_ended
    jr      $a0
    nop
    .size bios_exec, . - bios_exec

    .globl bios_program_ended
    .type bios_program_ended, @function
bios_program_ended:
1:  b       1b
    nop
    .size bios_program_ended, . - bios_program_ended
