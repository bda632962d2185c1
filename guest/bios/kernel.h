/* The kernel of the project's BIOS: the part that is copied from ROM into low RAM and stays there while
   programs run. Its tables live in the kernel's RAM area above the copied code (never inside it, so the
   copied code stays equal to the ROM). */
#ifndef GUEST_BIOS_KERNEL_H
#define GUEST_BIOS_KERNEL_H

#include "guest.h"

/* Low-RAM anchors the runtime and programs read. */
#define ANCHOR_EXCB 0x80000100u
#define ANCHOR_PCB 0x80000108u
#define ANCHOR_PCB_SIZE 0x8000010Cu
#define ANCHOR_TCB 0x80000110u
#define ANCHOR_TCB_SIZE 0x80000114u
#define ANCHOR_EVCB 0x80000120u
#define ANCHOR_EVCB_SIZE 0x80000124u

#define KERNEL_THREADS 4
#define KERNEL_EVENTS 32

/* Thread control block, 192 bytes: status, then r1..r31 at 0x0C.., EPC, HI, LO, SR, Cause. */
struct Tcb {
    u32 status;
    u32 unused0;
    u32 regs[32]; /* regs[n] is register n; regs[0] is unused */
    u32 epc;
    u32 hi;
    u32 lo;
    u32 sr;
    u32 cause;
    u32 pad[9];
};

/* Event control block, 28 bytes. */
struct Evcb {
    u32 class_id;
    u32 status;
    u32 spec;
    u32 mode;
    u32 handler;
    u32 pad[2];
};

#define TCB_FREE 0x1000u
#define TCB_IN_USE 0x4000u

#define EV_FREE 0x0000u
#define EV_DISABLED 0x1000u
#define EV_ENABLED 0x2000u
#define EV_DELIVERED 0x4000u
#define EV_MODE_CALL 0x1000u
#define EV_MODE_MARK 0x2000u

#define EV_CLASS_RCNT(n) (0xF2000000u + (n))
#define EV_SPEC_INT 0x0002u

/* Kernel state (placed by the linker in the kernel's RAM area). */
struct KernelState {
    u32 current_tcb; /* the current-TCB variable; ANCHOR_PCB points here */
    u32 vsync_count;
    u32 irq_count;
    u32 unhandled_exceptions;
    struct Tcb tcbs[KERNEL_THREADS];
    struct Evcb events[KERNEL_EVENTS];
};

extern struct KernelState kernel_state;

/* Sets up the tables and anchors; the boot thread becomes thread 0. */
void kernel_init(void);
/* Exception handlers in C, called by the assembly entry with the current TCB saved. */
void kernel_irq(void);
void kernel_syscall(struct Tcb* tcb);
void kernel_other_exception(struct Tcb* tcb);

/* B-functions used by other kernel code. */
u32 kernel_deliver_event(u32 class_id, u32 spec);

#endif
