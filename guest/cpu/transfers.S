# Control transfers at function edges and linking calls after a load into $ra. Each case_* routine is
# one guest call that returns to its caller; a test runs each interpreted and translated and compares
# registers, RAM and cycles.
    .set noreorder
    .set noat
    .text

# The program as a whole does nothing: the tests call the cases one by one.
    .globl main
main:
    jr      $ra
    nop

# A JR whose delay slot is the first word of the next function: the R3000 runs that word.
    .globl case_slot_in_next_function
case_slot_in_next_function:
    addiu   $sp, $sp, -8
    sw      $ra, 4($sp)
    li      $5, 10
    jal     slot_jr
    nop
    lw      $ra, 4($sp)
    nop
    jr      $ra
    addiu   $sp, $sp, 8
slot_jr:
    jr      $ra
slot_jr_next:
    addiu   $5, $5, 1
    jr      $ra
    nop

# Conditional branches and a call as the last word of a function: the delay slot lies in the next
# function, and so does the fall-through and the return address.
    .globl case_branch_and_call_at_function_end
case_branch_and_call_at_function_end:
    addiu   $sp, $sp, -8
    sw      $ra, 4($sp)
    li      $6, 0
    jal     edge_not_taken
    li      $7, 0
    jal     edge_taken
    nop
    jal     edge_call
    nop
    lw      $ra, 4($sp)
    nop
    jr      $ra
    addiu   $sp, $sp, 8
edge_not_taken:
    bne     $zero, $zero, edge_taken
edge_not_taken_next:
    addiu   $6, $6, 1               # delay slot; the not-taken side goes on with the JR below
    jr      $ra
    addiu   $7, $7, 2
edge_taken:
    beq     $zero, $zero, edge_taken_target
edge_taken_next:
    addiu   $6, $6, 4               # delay slot
    addiu   $7, $7, 100             # never runs
edge_taken_target:
    jr      $ra
    addiu   $7, $7, 8
edge_call:
    addiu   $sp, $sp, -8
    sw      $ra, 4($sp)
    jal     edge_leaf
edge_call_next:
    addiu   $6, $6, 16              # delay slot of the call
    addiu   $7, $7, 32              # the call returns here
    lw      $ra, 4($sp)
    nop
    jr      $ra
    addiu   $sp, $sp, 8
edge_leaf:
    jr      $ra
    addiu   $6, $6, 64

# A load into $ra shortly before a call that links through $ra: the call writes $ra without reading
# it, so the load's free run goes on.
    .globl case_load_ra_then_jal
case_load_ra_then_jal:
    addiu   $sp, $sp, -8
    sw      $ra, 4($sp)
    addiu   $16, $sp, 4
    lw      $ra, 0($16)
    nop
    jal     ra_callee
    nop
    lw      $ra, 4($sp)
    nop
    jr      $ra
    addiu   $sp, $sp, 8

    .globl case_load_ra_then_bltzal
case_load_ra_then_bltzal:
    addiu   $sp, $sp, -8
    sw      $ra, 4($sp)
    addiu   $16, $sp, 4
    li      $17, -1
    lw      $ra, 0($16)
    nop
    bltzal  $17, ra_callee
    nop
    lw      $ra, 4($sp)
    nop
    jr      $ra
    addiu   $sp, $sp, 8

    .globl case_load_ra_then_bgezal
case_load_ra_then_bgezal:
    addiu   $sp, $sp, -8
    sw      $ra, 4($sp)
    addiu   $16, $sp, 4
    lw      $ra, 0($16)
    nop
    bgezal  $zero, ra_callee
    nop
    lw      $ra, 4($sp)
    nop
    jr      $ra
    addiu   $sp, $sp, 8

# A not-taken BLTZAL still links: the code goes on with $ra overwritten.
    .globl case_load_ra_then_untaken_bltzal
case_load_ra_then_untaken_bltzal:
    addiu   $sp, $sp, -8
    sw      $ra, 4($sp)
    addiu   $16, $sp, 4
    lw      $ra, 0($16)
    nop
    bltzal  $zero, ra_callee
    nop
    move    $18, $ra
    lw      $ra, 4($sp)
    nop
    jr      $ra
    addiu   $sp, $sp, 8

ra_callee:
    nop
    nop
    jr      $ra
    nop
