# A guest program that takes interrupts: it installs the exception vector stub at 0x80000080 for its
# own handler, starts root counter 2 (system clock / 8, target 1000, repeating), unmasks vblank and
# counter 2, enables interrupts through the critical-section system calls and spins until its handler
# has seen three vblanks. The handler counts the lines it acknowledges and clobbers registers that the
# interrupted loop relies on. Results (see guest.h): magic, count, values, end marker.
#   0 EnterCriticalSection result before interrupts were enabled (0)
#   1 EnterCriticalSection result after the loop (1)
#   2 vblank count (3)
#   3 counter-2 count
#   4 s0 after the loop (0x12345678: the interrupted registers came back)
#   5 loop iterations
    .set noreorder
    .set noat
#include "irq_macros.inc"

    .section .text.start, "ax"
    .globl _start
_start:
    move    $s7, $ra
    install_vector_stub handler

    la      $t0, counts
    sw      $zero, 0($t0)
    sw      $zero, 4($t0)

    # Root counter 2: target 1000, then the mode (system clock / 8, IRQ on target, repeat, reset).
    lui     $t0, 0x1F80
    addiu   $t1, $zero, 1000
    sh      $t1, 0x1128($t0)
    addiu   $t1, $zero, 0x0258
    sh      $t1, 0x1124($t0)
    sw      $zero, 0x1070($t0)      # acknowledge everything
    addiu   $t1, $zero, 0x41        # vblank and counter 2
    sw      $t1, 0x1074($t0)

    lui     $s0, 0x8018
    addiu   $a0, $zero, 1           # EnterCriticalSection
    syscall
    sw      $v0, 8($s0)
    addiu   $a0, $zero, 2           # ExitCriticalSection: SR |= 0x401
    syscall

    li      $s0, 0x12345678
    move    $s1, $zero
    la      $s2, counts
1:  lw      $t0, 0($s2)             # the spin loop: every pass ends a block
    addiu   $s1, $s1, 1
    slti    $t1, $t0, 3
    bne     $t1, $zero, 1b
    nop

    addiu   $a0, $zero, 1           # EnterCriticalSection: interrupts were on
    syscall
    lui     $t9, 0x8018
    sw      $v0, 12($t9)
    lw      $t0, 0($s2)
    sw      $t0, 16($t9)
    lw      $t0, 4($s2)
    sw      $t0, 20($t9)
    sw      $s0, 24($t9)
    sw      $s1, 28($t9)
    addiu   $t0, $zero, 6
    sw      $t0, 4($t9)
    li      $t0, 0x544C5352
    sw      $t0, 0($t9)
    li      $t0, 0x454E4F44
    sw      $t0, 32($t9)
    jr      $s7
    nop

    .text
    .globl handler
handler:
    # s0 and s1 belong to the interrupted loop: the handler clobbers them on purpose.
    count_irqs_and_return $s0, $s1, $t0

    .bss
    .align 2
counts:
    .space 8
