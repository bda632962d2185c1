# Start of every guest program: clear the BSS, run main and return to whoever called the entry, on
# the caller's stack, so that a host test can run the program as one guest call.
    .set noreorder
    .section .text.start, "ax"
    .globl _start
_start:
    addiu   $sp, $sp, -24
    sw      $ra, 20($sp)
    la      $t0, __bss_start
    la      $t1, __bss_end
1:  beq     $t0, $t1, 2f
    nop
    sw      $zero, 0($t0)
    b       1b
    addiu   $t0, $t0, 4
2:  jal     main
    nop
    lw      $ra, 20($sp)
    addiu   $sp, $sp, 24
    jr      $ra
    nop
