# A guest program that waits in polling loops: each wait spins on a word that only its interrupt handler
# changes. The pure ones are a load, nop, branch back, nop: nothing but a load and a compare. It waits for
# four root-counter-2 interrupts (system clock / 8, target 2500, repeating: 20,000 cycles apart, more than
# one device deadline) and then for two vblanks (more iterations than the interrupt check's poll period),
# then for a vblank while counting its turns in RAM (as compiled C counts them) and for one more while
# storing the same value each turn, and reads counter 0 (the system clock) right after each wait, which
# tells the cycle on which the wait ended. Results (see guest.h): magic, count, values, end marker.
#   0..3 counter 0 after each counter-2 wait
#   4..5 counter 0 after each vblank wait
#   6    counter-2 interrupts seen
#   7    vblanks seen
#   8    counter 0 after the counting wait
#   9    the counting wait's turns
#   10   counter 0 after the wait that stores the same value
#   11   counter 0 after a loop that counts in RAM up to a limit it reads through the word's uncached mirror
#   12   that loop's count
    .set noreorder
    .set noat
#include "irq_macros.inc"

    .section .text.start, "ax"
    .globl _start
_start:
    move    $s7, $ra
    install_vector_stub handler

    la      $s2, counts
    sw      $zero, 0($s2)
    sw      $zero, 4($s2)

    # Root counter 2: target 2500, then the mode (system clock / 8, IRQ on target, repeat, reset).
    lui     $t0, 0x1F80
    addiu   $t1, $zero, 2500
    sh      $t1, 0x1128($t0)
    addiu   $t1, $zero, 0x0258
    sh      $t1, 0x1124($t0)
    sh      $zero, 0x1104($t0)      # counter 0: system clock, free running
    sw      $zero, 0x1070($t0)      # acknowledge everything
    addiu   $t1, $zero, 0x41        # vblank and counter 2
    sw      $t1, 0x1074($t0)

    addiu   $a0, $zero, 2           # ExitCriticalSection: SR |= 0x401
    syscall

    lui     $s0, 0x8018
    addiu   $s4, $s0, 8             # next result word
    lui     $s5, 0x1F80

    addiu   $s6, $zero, 4           # four counter-2 waits
1:  lw      $s3, 4($s2)
2:  lw      $t0, 4($s2)             # the poll: nothing but a load and a compare
    nop
    beq     $t0, $s3, 2b
    nop
    lhu     $t1, 0x1100($s5)
    sw      $t1, 0($s4)
    addiu   $s6, $s6, -1
    bne     $s6, $zero, 1b
    addiu   $s4, $s4, 4

    addiu   $s6, $zero, 2           # two vblank waits
3:  lw      $s3, 0($s2)
4:  lw      $t0, 0($s2)
    nop
    beq     $t0, $s3, 4b
    nop
    lhu     $t1, 0x1100($s5)
    sw      $t1, 0($s4)
    addiu   $s6, $s6, -1
    bne     $s6, $zero, 3b
    addiu   $s4, $s4, 4

    sw      $zero, 8($s2)           # the turns of a vblank wait, counted in RAM
    lw      $s3, 0($s2)
5:  lw      $t0, 8($s2)
    nop
    addiu   $t0, $t0, 1
    sw      $t0, 8($s2)
    lw      $t0, 0($s2)
    nop
    beq     $t0, $s3, 5b
    nop
    lhu     $t1, 0x1100($s5)
    sw      $t1, 40($s0)
    lw      $t1, 8($s2)
    sw      $t1, 44($s0)

    lw      $s3, 0($s2)             # a vblank wait that stores the same value each turn
6:  sw      $s3, 12($s2)
    lw      $t0, 0($s2)
    nop
    beq     $t0, $s3, 6b
    nop
    lhu     $t1, 0x1100($s5)
    sw      $t1, 48($s0)

    sw      $zero, 16($s2)          # counts to 3000 in RAM, the limit tested on the word's mirror
    lui     $t2, 0x2000
    addu    $s6, $s2, $t2
7:  lw      $t0, 16($s2)
    nop
    addiu   $t0, $t0, 1
    sw      $t0, 16($s2)
    lw      $t0, 16($s6)
    nop
    sltiu   $t0, $t0, 3000
    bne     $t0, $zero, 7b
    nop
    lhu     $t1, 0x1100($s5)
    sw      $t1, 52($s0)
    lw      $t1, 16($s2)
    sw      $t1, 56($s0)

    addiu   $a0, $zero, 1           # EnterCriticalSection
    syscall
    lw      $t0, 4($s2)
    sw      $t0, 32($s0)
    lw      $t0, 0($s2)
    sw      $t0, 36($s0)
    addiu   $t0, $zero, 13
    sw      $t0, 4($s0)
    li      $t0, 0x544C5352
    sw      $t0, 0($s0)
    li      $t0, 0x454E4F44
    sw      $t0, 60($s0)
    jr      $s7
    nop

    .text
    .globl handler
handler:
    count_irqs_and_return $t8, $t9, $t8

    .bss
    .align 2
counts:
    .space 20
