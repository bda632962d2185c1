# The shapes of the generated-code contract in one small program: a caller with interior resume
# points around a call, a leaf, a function that falls into the next one, a function entered in the
# middle by a call (a secondary entry), a jump to an address without code, a counting loop and two
# helpers that leave a call with a popped frame through a null link. The contract tests run the same
# cases over its translation and over the hand-written units of tests/contract/mini.
    .set noreorder
    .set noat
    .text

    .globl _start
    .globl caller
_start:
caller:                             # 0x80010000
    addiu   $sp, $sp, -8
    sw      $ra, 4($sp)
    jal     leaf
    addiu   $a0, $zero, 5           # delay slot: the argument
    addu    $s0, $v0, $zero         # 0x80010010: return address, an interior point
    bne     $s0, $zero, 1f
    addiu   $s0, $s0, 1
    addiu   $s0, $zero, 99          # 0x8001001C: block start after a delay slot
1:  lw      $ra, 4($sp)             # 0x80010020: branch target
    addiu   $sp, $sp, 8
    jr      $ra
    addu    $v0, $s0, $zero

    .globl leaf
leaf:                               # 0x80010030
    jr      $ra
    addiu   $v0, $a0, 10

    .globl fall_a
fall_a:                             # 0x80010038
    addiu   $v1, $zero, 1
    addiu   $v1, $v1, 2             # runs straight into fall_b

    .globl fall_b
fall_b:                             # 0x80010040
    addiu   $v1, $v1, 4
    jr      $ra
    nop

    .globl multi
multi:                              # 0x8001004C
    addiu   $v0, $zero, 1
.Lmulti_mid:                        # 0x80010050: entered by call_mid
    addiu   $v0, $v0, 16
    jr      $ra
    nop

    .globl call_mid
call_mid:                           # 0x8001005C
    addiu   $sp, $sp, -8
    sw      $ra, 4($sp)
    jal     .Lmulti_mid
    nop
    lw      $ra, 4($sp)             # 0x8001006C
    addiu   $sp, $sp, 8
    jr      $ra
    nop

    .globl jump_away
jump_away:                          # 0x8001007C
    j       0x80001000
    nop

    .globl loop_fn
loop_fn:                            # 0x80010084
    addiu   $t0, $zero, 3
.Lloop:                             # 0x80010088
    addiu   $t0, $t0, -1
    bne     $t0, $zero, .Lloop
    nop
    jr      $ra                     # 0x80010094
    addu    $v0, $t0, $zero

    .globl pop_return_null
pop_return_null:                    # 0x8001009C: drops the caller's frame, returns through a null link
    addiu   $sp, $sp, 8
    jr      $zero
    nop

    .globl push_jump_t1
push_jump_t1:                       # 0x800100A8: takes the frame back and jumps through t1
    addiu   $sp, $sp, -8
    jr      $t1
    nop

    .globl reserved_fn
reserved_fn:                        # 0x800100B4: an instruction this processor does not have
    addiu   $v0, $zero, 1
    .word   0xFC000000
    addiu   $v0, $zero, 2
    jr      $ra
    nop

    .globl syscall_fn
syscall_fn:                         # 0x800100C8: a system call ends its block; the code goes on after it
    addiu   $a0, $zero, 0x20
    syscall
    addiu   $v0, $zero, 3
    jr      $ra
    nop
