# Calls into the BIOS through its A0, B0 and C0 vectors, and the two critical-section system calls.
    .set noreorder
    .text

.macro BIOS_CALL name, vector, number
    .globl \name
    .type \name, @function
\name:
    li      $t2, \vector
    jr      $t2
    li      $t1, \number
    .size \name, . - \name
.endm

    BIOS_CALL bios_memcpy, 0xA0, 0x2A
    BIOS_CALL bios_set_rcnt, 0xB0, 0x02
    BIOS_CALL bios_get_rcnt, 0xB0, 0x03
    BIOS_CALL bios_start_rcnt, 0xB0, 0x04
    BIOS_CALL bios_stop_rcnt, 0xB0, 0x05
    BIOS_CALL bios_reset_rcnt, 0xB0, 0x06
    BIOS_CALL bios_deliver_event, 0xB0, 0x07
    BIOS_CALL bios_open_event, 0xB0, 0x08
    BIOS_CALL bios_close_event, 0xB0, 0x09
    BIOS_CALL bios_wait_event, 0xB0, 0x0A
    BIOS_CALL bios_test_event, 0xB0, 0x0B
    BIOS_CALL bios_enable_event, 0xB0, 0x0C
    BIOS_CALL bios_disable_event, 0xB0, 0x0D
    BIOS_CALL bios_open_thread, 0xB0, 0x0E
    BIOS_CALL bios_close_thread, 0xB0, 0x0F
    BIOS_CALL bios_change_thread, 0xB0, 0x10

    .globl bios_enter_critical
    .type bios_enter_critical, @function
bios_enter_critical:
    li      $a0, 1
    syscall
    jr      $ra
    nop
    .size bios_enter_critical, . - bios_enter_critical

    .globl bios_exit_critical
    .type bios_exit_critical, @function
bios_exit_critical:
    li      $a0, 2
    syscall
    jr      $ra
    nop
    .size bios_exit_critical, . - bios_exit_critical
