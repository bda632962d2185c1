# Instruction edge cases that C cannot express portably: division by zero and the overflowing
# division, unaligned word loads and stores at every offset, linking branches, JALR with another
# link register, sign extension of narrow loads, immediates with the sign bit, MTHI/MTLO.
# Results go straight to the result block (see guest.h); the test knows the expected values.
    .set noreorder
    .set noat
    .text
    .globl main
main:
    lui     $s0, 0x8018             # result block
    addiu   $s1, $s0, 8             # next value slot
    move    $s7, $ra

    # --- division edges ---
    lui     $t0, 0x8000
    addiu   $t1, $zero, -1
    div     $zero, $t0, $t1         # 0x80000000 / -1
    mflo    $t2
    mfhi    $t3
    sw      $t2, 0($s1)
    sw      $t3, 4($s1)
    addiu   $t0, $zero, -7
    div     $zero, $t0, $zero       # negative / 0
    mflo    $t2
    mfhi    $t3
    sw      $t2, 8($s1)
    sw      $t3, 12($s1)
    addiu   $t0, $zero, 7
    div     $zero, $t0, $zero       # positive / 0
    mflo    $t2
    mfhi    $t3
    sw      $t2, 16($s1)
    sw      $t3, 20($s1)
    divu    $zero, $t0, $zero       # unsigned / 0
    mflo    $t2
    mfhi    $t3
    sw      $t2, 24($s1)
    sw      $t3, 28($s1)
    addiu   $s1, $s1, 32

    # --- unaligned loads: LWL/LWR pairs at offsets 0..3 of the data below ---
    la      $a0, unaligned_src
    li      $t9, 0
1:  addu    $t8, $a0, $t9
    li      $t2, 0x55555555
    lwl     $t2, 3($t8)
    lwr     $t2, 0($t8)
    sw      $t2, 0($s1)
    li      $t3, 0x66666666
    lwl     $t3, 1($t8)             # single LWL keeps the low lanes
    sw      $t3, 4($s1)
    li      $t4, 0x77777777
    lwr     $t4, 1($t8)             # single LWR keeps the high lanes
    sw      $t4, 8($s1)
    addiu   $s1, $s1, 12
    addiu   $t9, $t9, 1
    slti    $at, $t9, 4
    bne     $at, $zero, 1b
    nop

    # --- unaligned stores: SWL/SWR at offsets 0..3 into a fresh pair of words ---
    la      $a1, unaligned_dst
    li      $t9, 0
    li      $t5, 0xA1B2C3D4
2:  li      $t6, 0x11111111
    sw      $t6, 0($a1)
    sw      $t6, 4($a1)
    addu    $t8, $a1, $t9
    swl     $t5, 3($t8)
    swr     $t5, 0($t8)
    lw      $t6, 0($a1)
    lw      $t7, 4($a1)
    sw      $t6, 0($s1)
    sw      $t7, 4($s1)
    li      $t6, 0x22222222
    sw      $t6, 0($a1)
    swl     $t5, 1($a1)             # single SWL
    lw      $t6, 0($a1)
    sw      $t6, 8($s1)
    li      $t6, 0x33333333
    sw      $t6, 0($a1)
    swr     $t5, 2($a1)             # single SWR
    lw      $t6, 0($a1)
    sw      $t6, 12($s1)
    addiu   $s1, $s1, 16
    addiu   $t9, $t9, 1
    slti    $at, $t9, 4
    bne     $at, $zero, 2b
    nop

    # --- sign extension and immediates ---
    la      $a0, narrow_src
    lb      $t0, 0($a0)
    lbu     $t1, 0($a0)
    lh      $t2, 2($a0)
    lhu     $t3, 2($a0)
    sw      $t0, 0($s1)
    sw      $t1, 4($s1)
    sw      $t2, 8($s1)
    sw      $t3, 12($s1)
    li      $t0, -5
    slti    $t1, $t0, -4            # 1
    sltiu   $t2, $t0, -4            # 0xFFFFFFFB < 0xFFFFFFFC: 1
    sltiu   $t3, $zero, -1          # 0 < 0xFFFFFFFF: 1
    addiu   $t4, $t0, -32768
    sw      $t1, 16($s1)
    sw      $t2, 20($s1)
    sw      $t3, 24($s1)
    sw      $t4, 28($s1)
    addiu   $s1, $s1, 32

    # --- MTHI/MTLO and a multiply with negative operands ---
    li      $t0, 0x12345678
    mthi    $t0
    li      $t1, 0x9ABCDEF0
    mtlo    $t1
    mfhi    $t2
    mflo    $t3
    sw      $t2, 0($s1)
    sw      $t3, 4($s1)
    li      $t0, -3
    li      $t1, 0x40000000
    mult    $t0, $t1
    mflo    $t2
    mfhi    $t3
    multu   $t0, $t1
    mflo    $t4
    mfhi    $t5
    sw      $t2, 8($s1)
    sw      $t3, 12($s1)
    sw      $t4, 16($s1)
    sw      $t5, 20($s1)
    addiu   $s1, $s1, 24

    # --- linking branches and JALR into another register ---
    li      $t0, -1
    li      $v0, 0
    bltzal  $t0, link_target        # taken: v0 += 1
    nop
    bgezal  $t0, link_target        # not taken, but ra is still written
    nop
    la      $t1, jalr_target
    jalr    $t2, $t1                # link into t2
    nop
jalr_ret:
    la      $t3, jalr_ret
    subu    $t3, $t2, $t3           # 0 when t2 is the address after the delay slot
    sw      $v0, 0($s1)
    sw      $t3, 4($s1)
    addiu   $s1, $s1, 8

    # --- RFE pops the mode stack and clears bits 4 and 5 (SR 0x3C -> 0xF) ---
    mfc0    $t3, $12
    li      $t0, 0x3C
    mtc0    $t0, $12
    nop
    rfe
    mfc0    $t0, $12
    nop
    sw      $t0, 0($s1)
    mtc0    $t3, $12
    addiu   $s1, $s1, 4

    # --- finish: count the values ---
    subu    $t0, $s1, $s0
    addiu   $t0, $t0, -8
    srl     $t0, $t0, 2
    li      $t1, 0x544C5352
    sw      $t1, 0($s0)
    sw      $t0, 4($s0)
    li      $t1, 0x454E4F44
    sw      $t1, 0($s1)
    move    $ra, $s7
    jr      $ra
    move    $v0, $zero

    .globl link_target
link_target:
    jr      $ra
    addiu   $v0, $v0, 1

    .globl jalr_target
jalr_target:
    jr      $t2
    addiu   $v0, $v0, 16

    .data
    .align 2
unaligned_src:
    .byte 0x10, 0x21, 0x32, 0x43, 0x54, 0x65, 0x76, 0x87, 0x98, 0xA9, 0xBA, 0xCB
narrow_src:
    .byte 0x80, 0x7F, 0xFE, 0x8F
unaligned_dst:
    .word 0, 0, 0
