# A small BIOS in the built-in back end's layout: ROM code that copies the kernel and the shell into
# RAM and calls into both, a kernel routine called from ROM and from the shell, and return points
# that become continuations (short blocks as code copies, longer ones as forwarders). It leaves its
# results in the guest result block (0x80180000): magic, count, values, end marker.
    .set noreorder
    .set noat

    .section .rom.text.reset, "ax"
    .globl _reset
_reset:                                 # 0xBFC00000
    addiu   $sp, $sp, -16
    sw      $ra, 12($sp)
    la      $a0, __kernel_ram
    la      $a1, __kernel_rom
    la      $a2, __kernel_size
    jal     rom_copy
    nop
    la      $a0, __shell_ram
    la      $a1, __shell_rom
    la      $a2, __shell_size
    jal     rom_copy
    nop
    la      $t0, kernel_sum             # RAM 0x80000508
    jalr    $t0
    addiu   $a0, $zero, 4               # delay slot: 1 + 2 + 3 + 4
    la      $t3, 0x80180000
    sw      $v0, 8($t3)
    la      $t0, shell_main             # RAM 0x80030000
    jalr    $t0
    addiu   $a0, $zero, 3
    la      $t3, 0x80180000
    sw      $v0, 12($t3)
    addiu   $t1, $zero, 2
    sw      $t1, 4($t3)                 # two values
    li      $t1, 0x544C5352             # "RSLT"
    sw      $t1, 0($t3)
    li      $t1, 0x454E4F44             # "DONE"
    sw      $t1, 16($t3)
    lw      $ra, 12($sp)
    addiu   $sp, $sp, 16
    jr      $ra
    nop

    .section .rom.text, "ax"
    .globl rom_copy
rom_copy:                               # a0 = destination, a1 = source, a2 = bytes (a multiple of 4)
    beq     $a2, $zero, 2f
    nop
1:  lw      $t1, 0($a1)                 # loop head: entered by the branch in the middle of a block
    addiu   $a1, $a1, 4
    sw      $t1, 0($a0)
    addiu   $a2, $a2, -4
    bgtz    $a2, 1b
    addiu   $a0, $a0, 4
2:  jr      $ra
    nop

# Trap sites of BIOS code: each function takes a0 as the value to work on and returns 1 in v0 only when
# the trap did not leave it.
    .globl trap_overflow
trap_overflow:                          # ADD with a signed overflow (a0 = 0x7FFFFFFF)
    addiu   $v0, $zero, 0
    add     $t1, $a0, $a0
    addiu   $v0, $zero, 1
    jr      $ra
    nop

    .globl trap_unaligned
trap_unaligned:                         # LW from a0 + 2
    addiu   $v0, $zero, 0
    lw      $t1, 2($a0)
    addiu   $v0, $zero, 1
    jr      $ra
    nop

    .globl trap_break
trap_break:
    addiu   $v0, $zero, 0
    break   0x123
    addiu   $v0, $zero, 1
    jr      $ra
    nop

    .globl trap_syscall
trap_syscall:                           # SYSCALL: goes on when the call answers 0
    addiu   $v0, $zero, 0
    syscall
    addiu   $v0, $zero, 1
    jr      $ra
    nop

# A computed jump through a table in ROM data: the second case is reached only through the table.
    .globl rom_switch
rom_switch:                             # v0 = 15 for a0 = 0, 5 for a0 = 1
    addu    $v0, $zero, $zero
    sll     $t0, $a0, 2
    la      $t1, rom_switch_table
    addu    $t1, $t1, $t0
    lw      $t1, 0($t1)
    nop
    jr      $t1
    nop
.Lcase0:
    addiu   $v0, $v0, 10
.Lcase1:
    addiu   $v0, $v0, 5
    jr      $ra
    nop

# The return of a routine that restores a saved register state.
    .globl restore_state
restore_state:                          # reloads ra from the frame at a0 and returns through it
    lw      $ra, 0($a0)
    nop
    .globl __psx_restore_state_contract
__psx_restore_state_contract:
    jr      $ra
    nop

    .section .rom.rodata, "a"
    .align 2
rom_switch_table:
    .word   .Lcase0, .Lcase1

    .section .kernel.text, "ax"
    .globl kernel_seven
kernel_seven:                           # RAM 0x80000500
    jr      $ra
    addiu   $v0, $zero, 7

    .globl kernel_sum
kernel_sum:                             # RAM 0x80000508: sum of 1..a0, plus kernel_seven's 7
    addiu   $sp, $sp, -8
    sw      $ra, 4($sp)
    addu    $t2, $zero, $zero
1:  add     $t2, $t2, $a0               # overflow-checked in BIOS code
    addiu   $a0, $a0, -1
    bgtz    $a0, 1b
    nop
    jal     kernel_seven
    nop
    addu    $v0, $v0, $t2               # return point: a short block, translated as a code copy
    lw      $ra, 4($sp)
    jr      $ra
    addiu   $sp, $sp, 8

    .section .shell.text, "ax"
    .globl shell_main
shell_main:                             # RAM 0x80030000: (sum of 1..a0 + 7) * 4 + 1
    addiu   $sp, $sp, -8
    sw      $ra, 4($sp)
    la      $t0, kernel_sum
    jalr    $t0
    nop
    sll     $v0, $v0, 1                 # return point: a longer block, translated as a forwarder
    addu    $v0, $v0, $v0
    addiu   $v0, $v0, 1
    lw      $ra, 4($sp)
    addiu   $sp, $sp, 8
    jr      $ra
    nop
