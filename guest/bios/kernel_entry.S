# Kernel entry points: the exception handler the vector at 0x80000080 leads to, the A0/B0/C0 call
# dispatchers and ChangeThread. The interrupted context is kept in the current thread's TCB.
    .set noreorder
    .set noat
    .text

# TCB offsets: register n at 0x08 + 4 n, then EPC, HI, LO, SR, Cause.
#define R(n) (0x08 + 4 * (n))
#define TCB_EPC 0x88
#define TCB_HI 0x8C
#define TCB_LO 0x90
#define TCB_SR 0x94
#define TCB_CAUSE 0x98

    .globl kernel_exception_entry
    .type kernel_exception_entry, @function
kernel_exception_entry:
    lui     $k0, %hi(kernel_state)
    lw      $k0, %lo(kernel_state)($k0)     # current TCB (first word of the kernel state)
    sw      $1, R(1)($k0)
    sw      $2, R(2)($k0)
    sw      $3, R(3)($k0)
    sw      $4, R(4)($k0)
    sw      $5, R(5)($k0)
    sw      $6, R(6)($k0)
    sw      $7, R(7)($k0)
    sw      $8, R(8)($k0)
    sw      $9, R(9)($k0)
    sw      $10, R(10)($k0)
    sw      $11, R(11)($k0)
    sw      $12, R(12)($k0)
    sw      $13, R(13)($k0)
    sw      $14, R(14)($k0)
    sw      $15, R(15)($k0)
    sw      $16, R(16)($k0)
    sw      $17, R(17)($k0)
    sw      $18, R(18)($k0)
    sw      $19, R(19)($k0)
    sw      $20, R(20)($k0)
    sw      $21, R(21)($k0)
    sw      $22, R(22)($k0)
    sw      $23, R(23)($k0)
    sw      $24, R(24)($k0)
    sw      $25, R(25)($k0)
    sw      $28, R(28)($k0)
    sw      $29, R(29)($k0)
    sw      $30, R(30)($k0)
    sw      $31, R(31)($k0)
    mfhi    $t0
    sw      $t0, TCB_HI($k0)
    mflo    $t0
    sw      $t0, TCB_LO($k0)
    mfc0    $t0, $14
    sw      $t0, TCB_EPC($k0)
    mfc0    $t0, $12
    sw      $t0, TCB_SR($k0)
    mfc0    $t0, $13
    sw      $t0, TCB_CAUSE($k0)
    la      $sp, kernel_exception_stack_top
    andi    $t1, $t0, 0x7C                  # exception code << 2
    beqz    $t1, 1f
    li      $t2, 8 << 2
    beq     $t1, $t2, 2f
    nop
    jal     kernel_other_exception
    move    $a0, $k0
    b       kernel_exception_return
    nop
1:  jal     kernel_irq
    nop
    b       kernel_exception_return
    nop
2:  jal     kernel_syscall
    move    $a0, $k0
    b       kernel_exception_return
    nop
    .size kernel_exception_entry, . - kernel_exception_entry

# Back into the current thread (which a system call may have changed).
    .globl kernel_exception_return
    .type kernel_exception_return, @function
kernel_exception_return:
    lui     $k0, %hi(kernel_state)
    lw      $k0, %lo(kernel_state)($k0)
    lw      $t0, TCB_HI($k0)
    mthi    $t0
    lw      $t0, TCB_LO($k0)
    mtlo    $t0
    lw      $t0, TCB_SR($k0)
    mtc0    $t0, $12
    lw      $1, R(1)($k0)
    lw      $2, R(2)($k0)
    lw      $3, R(3)($k0)
    lw      $4, R(4)($k0)
    lw      $5, R(5)($k0)
    lw      $6, R(6)($k0)
    lw      $7, R(7)($k0)
    lw      $8, R(8)($k0)
    lw      $9, R(9)($k0)
    lw      $10, R(10)($k0)
    lw      $11, R(11)($k0)
    lw      $12, R(12)($k0)
    lw      $13, R(13)($k0)
    lw      $14, R(14)($k0)
    lw      $15, R(15)($k0)
    lw      $16, R(16)($k0)
    lw      $17, R(17)($k0)
    lw      $18, R(18)($k0)
    lw      $19, R(19)($k0)
    lw      $20, R(20)($k0)
    lw      $21, R(21)($k0)
    lw      $22, R(22)($k0)
    lw      $23, R(23)($k0)
    lw      $24, R(24)($k0)
    lw      $25, R(25)($k0)
    lw      $28, R(28)($k0)
    lw      $29, R(29)($k0)
    lw      $30, R(30)($k0)
    lw      $31, R(31)($k0)
    lw      $k1, TCB_EPC($k0)
    jr      $k1
    rfe
    .size kernel_exception_return, . - kernel_exception_return

# Call vectors: t1 selects the function; an empty table slot returns 0.
.macro CALL_DISPATCH name, table, count
    .globl \name
    .type \name, @function
\name:
    sltiu   $t0, $t1, \count
    beqz    $t0, 1f
    sll     $t0, $t1, 2
    la      $t2, \table
    addu    $t2, $t2, $t0
    lw      $t2, 0($t2)
    nop
    beqz    $t2, 1f
    nop
    jr      $t2
    nop
1:  jr      $ra
    move    $v0, $zero
    .size \name, . - \name
.endm

    CALL_DISPATCH kernel_a0_entry, kernel_a0_table, 0xC0
    CALL_DISPATCH kernel_b0_entry, kernel_b0_table, 0x60
    CALL_DISPATCH kernel_c0_entry, kernel_c0_table, 0x20

# ChangeThread(handle): system call 3 with the TCB address in a1. The thread resumes after the call
# with v0 = 1.
    .globl b0_change_thread
    .type b0_change_thread, @function
b0_change_thread:
    andi    $t0, $a0, 0xFFFF
    sltiu   $t1, $t0, 4
    beqz    $t1, 1f
    sll     $t1, $t0, 6                     # index * 192 = index * 64 + index * 128
    sll     $t2, $t0, 7
    addu    $t1, $t1, $t2
    la      $a1, kernel_state + 16          # the TCB table
    addu    $a1, $a1, $t1
    li      $a0, 3
    li      $v0, 1
    syscall
    jr      $ra
    nop
1:  jr      $ra
    move    $v0, $zero
    .size b0_change_thread, . - b0_change_thread
