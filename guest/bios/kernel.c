/* Kernel services of the project's BIOS: events, root counters, threads, the interrupt dispatcher and
   the few library routines behind the A0, B0 and C0 call vectors. */
#include "kernel.h"

#include "psx_hw.h"

/* Keeps the thread and event tables in one zeroed structure and publishes their addresses at fixed
   low-RAM anchors. Programs reach the static routines through three call tables, while exceptions
   arrive at kernel_irq, kernel_syscall and kernel_other_exception. A timer or vblank interrupt
   becomes an event: kernel_irq acknowledges the source and hands its class to
   kernel_deliver_event, which marks or calls the matching enabled entries, and b0_test_event or
   b0_wait_event consumes the mark. kernel_init has to run first, because it is what makes the
   slots usable. */
struct KernelState kernel_state;

#define ANCHOR(a) (*(volatile u32*)(a))

void kernel_init(void) {
    u8* p = (u8*)&kernel_state;
    for (u32 i = 0; i < sizeof kernel_state; ++i) p[i] = 0;
    /* Zeroing has already freed the event slots, since EV_FREE is 0, but TCB_FREE is 0x1000 and
       must be written. */
    for (u32 i = 0; i < KERNEL_THREADS; ++i) kernel_state.tcbs[i].status = TCB_FREE;
    kernel_state.tcbs[0].status = TCB_IN_USE;
    kernel_state.tcbs[0].sr = 0x404;
    kernel_state.current_tcb = (u32)&kernel_state.tcbs[0];
    ANCHOR(ANCHOR_EXCB) = 0;
    ANCHOR(ANCHOR_EXCB + 4) = 0;
    /* Holds the address of current_tcb, not its value, so a thread switch shows through the anchor
       without another write. */
    ANCHOR(ANCHOR_PCB) = (u32)&kernel_state.current_tcb;
    ANCHOR(ANCHOR_PCB_SIZE) = 4;
    ANCHOR(ANCHOR_TCB) = (u32)&kernel_state.tcbs[0];
    /* Table sizes are in bytes: 4 blocks of 192 give 768 here, and 32 event blocks of 28 give 896
       below. */
    ANCHOR(ANCHOR_TCB_SIZE) = sizeof kernel_state.tcbs;
    ANCHOR(0x80000118u) = 0;
    ANCHOR(0x8000011Cu) = 0;
    ANCHOR(ANCHOR_EVCB) = (u32)&kernel_state.events[0];
    ANCHOR(ANCHOR_EVCB_SIZE) = sizeof kernel_state.events;
}

/* ---- events ---------------------------------------------------------------------------------------- */

static struct Evcb* event_of(u32 handle) {
    u32 i = handle & 0xFFFF;
    /* Handle 0xF1000005 names slot 5. The 0xFFFFFFFF of a failed open is turned away by its upper
       half. */
    if ((handle & 0xFFFF0000u) != 0xF1000000u || i >= KERNEL_EVENTS) return 0;
    return &kernel_state.events[i];
}

u32 kernel_deliver_event(u32 class_id, u32 spec) {
    u32 n = 0;
    for (u32 i = 0; i < KERNEL_EVENTS; ++i) {
        struct Evcb* e = &kernel_state.events[i];
        /* An entry that is already EV_DELIVERED does not match, so several deliveries before a
           test collapse into one. */
        if (e->status != EV_ENABLED || e->class_id != class_id || e->spec != spec) continue;
        ++n;
        if (e->mode == EV_MODE_CALL) {
            /* The handler runs inside the delivery, during interrupt handling when kernel_irq is
               the caller. The entry stays enabled and fires again next time. */
            if (e->handler) ((void (*)(void))e->handler)();
        } else {
            e->status = EV_DELIVERED;
        }
    }
    return n;
}

static u32 b0_deliver_event(u32 class_id, u32 spec) {
    kernel_deliver_event(class_id, spec);
    return 0;
}

static u32 b0_open_event(u32 class_id, u32 spec, u32 mode, u32 handler) {
    for (u32 i = 0; i < KERNEL_EVENTS; ++i) {
        struct Evcb* e = &kernel_state.events[i];
        if (e->status != EV_FREE) continue;
        e->class_id = class_id;
        e->spec = spec;
        e->mode = mode;
        e->handler = handler;
        /* Delivery skips the new entry until b0_enable_event is called on its handle. */
        e->status = EV_DISABLED;
        return 0xF1000000u | i;
    }
    return 0xFFFFFFFFu;
}

static u32 b0_close_event(u32 handle) {
    struct Evcb* e = event_of(handle);
    if (e) e->status = EV_FREE;
    return 1;
}

static u32 b0_test_event(u32 handle) {
    struct Evcb* e = event_of(handle);
    if (!e || e->status != EV_DELIVERED) return 0;
    /* Consuming the mark rearms the event, so one delivery gives a single 1. */
    e->status = EV_ENABLED;
    return 1;
}

static u32 b0_wait_event(u32 handle) {
    /* The status changes behind this loop's back, from an interrupt; without volatile the compiler
       could read it once and spin forever. */
    volatile struct Evcb* e = event_of(handle);
    if (!e) return 0;
    while (e->status == EV_ENABLED) {
    }
    if (e->status != EV_DELIVERED) return 0;
    e->status = EV_ENABLED;
    return 1;
}

static u32 b0_enable_event(u32 handle) {
    struct Evcb* e = event_of(handle);
    /* Enabling an event that is already delivered discards the pending mark. */
    if (e && e->status != EV_FREE) e->status = EV_ENABLED;
    return 1;
}

static u32 b0_disable_event(u32 handle) {
    struct Evcb* e = event_of(handle);
    if (e && e->status != EV_FREE) e->status = EV_DISABLED;
    return 1;
}

/* ---- root counters --------------------------------------------------------------------------------- */

static int rcnt_index(u32 spec) {
    /* The subtraction is unsigned, so one comparison covers both ends: 0xF2000003 gives 3, while
       0xF1FFFFFF wraps to 0xFFFFFFFF and gives -1. Index 3 is the vblank, which has no counter
       registers. */
    u32 n = spec - EV_CLASS_RCNT(0);
    return n <= 3 ? (int)n : -1;
}

/* mode bit 0: the counter's second clock source; bit 12: interrupt at the target. */
static u32 b0_set_rcnt(u32 spec, u32 target, u32 mode) {
    int n = rcnt_index(spec);
    u32 m = 0x0048; /* reset at the target, repeat */
    if (n < 0 || n == 3) return 0;
    if (mode & 0x1000) m |= 0x0010;
    /* Counter 2 selects its other clock with bit 9, counters 0 and 1 with bit 8. */
    if (mode & 1) m |= n == 2 ? 0x0200 : 0x0100;
    RCNT_MODE(n) = m;
    RCNT_TARGET(n) = target & 0xFFFF;
    return 1;
}

static u32 b0_get_rcnt(u32 spec) {
    int n = rcnt_index(spec);
    return n >= 0 && n < 3 ? RCNT_COUNT(n) & 0xFFFF : 0;
}

static u32 b0_start_rcnt(u32 spec) {
    int n = rcnt_index(spec);
    if (n < 0) return 0;
    /* Starting and stopping only open or close the interrupt line and leave the counter registers
       alone. For n = 2 the shift gives 0x040, IRQ_TIMER2. */
    I_MASK |= n == 3 ? IRQ_VBLANK : (IRQ_TIMER0 << n);
    return 1;
}

static u32 b0_stop_rcnt(u32 spec) {
    int n = rcnt_index(spec);
    if (n < 0) return 0;
    I_MASK &= ~(n == 3 ? IRQ_VBLANK : (IRQ_TIMER0 << n));
    return 1;
}

static u32 b0_reset_rcnt(u32 spec) {
    int n = rcnt_index(spec);
    if (n < 0 || n == 3) return 0;
    RCNT_COUNT(n) = 0;
    return 1;
}

/* ---- threads --------------------------------------------------------------------------------------- */

static u32 b0_open_thread(u32 pc, u32 sp, u32 gp) {
    /* Slot 0 belongs to the boot thread, so the search begins at 1. */
    for (u32 i = 1; i < KERNEL_THREADS; ++i) {
        struct Tcb* t = &kernel_state.tcbs[i];
        if (t->status != TCB_FREE) continue;
        u8* p = (u8*)t;
        for (u32 k = 0; k < sizeof *t; ++k) p[k] = 0;
        t->status = TCB_IN_USE;
        t->epc = pc;
        t->regs[28] = gp;
        t->regs[29] = sp;
        t->regs[30] = sp;
        t->sr = 0x404; /* interrupts on once the mode stack is popped */
        return 0xFF000000u | i;
    }
    return 0xFFFFFFFFu;
}

static u32 b0_close_thread(u32 handle) {
    u32 i = handle & 0xFFFF;
    if (i > 0 && i < KERNEL_THREADS) kernel_state.tcbs[i].status = TCB_FREE;
    return 1;
}

/* ---- exceptions ------------------------------------------------------------------------------------ */

void kernel_irq(void) {
    u32 pending = I_STAT & I_MASK;
    ++kernel_state.irq_count;
    if (pending & IRQ_VBLANK) {
        /* Writing 0 to an I_STAT bit clears it and writing 1 leaves it, so this acknowledges the
           vblank alone. Doing it before the delivery keeps a vblank that arrives during a handler
           pending. */
        I_STAT = ~IRQ_VBLANK;
        ++kernel_state.vsync_count;
        kernel_deliver_event(EV_CLASS_RCNT(3), EV_SPEC_INT);
    }
    for (u32 n = 0; n < 3; ++n) {
        u32 bit = IRQ_TIMER0 << n;
        if (pending & bit) {
            I_STAT = ~bit;
            kernel_deliver_event(EV_CLASS_RCNT(n), EV_SPEC_INT);
        }
    }
    pending &= ~(IRQ_VBLANK | IRQ_TIMER0 | IRQ_TIMER1 | IRQ_TIMER2);
    if (pending) I_STAT = ~pending; /* nothing else has a handler: acknowledge it */
}

static int tcb_valid(u32 t) {
    u32 base = (u32)&kernel_state.tcbs[0];
    /* The remainder test rejects addresses inside a block: offset 192 is thread 1, offset 196 is
       nothing. */
    return t >= base && t < base + sizeof kernel_state.tcbs && (t - base) % sizeof(struct Tcb) == 0 &&
           ((struct Tcb*)t)->status == TCB_IN_USE;
}

/* System calls: a0 = 1 enter, 2 leave a critical section, 3 switch to the TCB in a1. */
void kernel_syscall(struct Tcb* tcb) {
    u32 code = tcb->regs[4];
    /* Steps over the syscall instruction, which would otherwise run again on return. It happens
       before case 3 changes threads, so the caller's own block holds the resume address. */
    tcb->epc += 4;
    switch (code) {
        case 1:
            /* Reports whether interrupts were on, so that a nested caller can tell if it should
               leave the section. The change is made to the saved SR and takes effect when that is
               restored. */
            tcb->regs[2] = (tcb->sr & 0x4) ? 1 : 0;
            tcb->sr &= ~0x4u;
            break;
        case 2:
            tcb->regs[2] = 0;
            tcb->sr |= 0x404u;
            break;
        case 3:
            tcb->regs[2] = 1;
            if (tcb_valid(tcb->regs[5])) kernel_state.current_tcb = tcb->regs[5];
            break;
        default: break;
    }
}

void kernel_other_exception(struct Tcb* tcb) {
    ++kernel_state.unhandled_exceptions;
    tcb->epc += 4;
}

/* ---- library routines ------------------------------------------------------------------------------ */

static void* a0_memcpy(void* dst, const void* src, u32 n) {
    u8* d = (u8*)dst;
    const u8* s = (const u8*)src;
    while (n--) *d++ = *s++;
    return dst;
}

static void* a0_memset(void* dst, u32 c, u32 n) {
    u8* d = (u8*)dst;
    while (n--) *d++ = (u8)c;
    return dst;
}

static u32 a0_strlen(const char* s) {
    u32 n = 0;
    while (s && s[n]) ++n;
    return n;
}

static int a0_strcmp(const char* a, const char* b) {
    while (*a && *a == *b) {
        ++a;
        ++b;
    }
    /* Bytes compare as unsigned, so 0x80 sorts after 0x7F. */
    return (int)(u8)*a - (int)(u8)*b;
}

u32 b0_change_thread(u32 handle); /* kernel_entry.S */

static u32 b0_get_vsync_count(void) { return kernel_state.vsync_count; }

static u32 c0_nothing(void) { return 0; }

/* Call tables: the vector entries index them by t1; an empty slot returns 0. */
typedef u32 (*KernelFn)();

const KernelFn kernel_a0_table[0xC0] = {
    [0x17] = (KernelFn)a0_strcmp,
    [0x1B] = (KernelFn)a0_strlen,
    [0x2A] = (KernelFn)a0_memcpy,
    [0x2B] = (KernelFn)a0_memset,
};

/* 0x5F is the last slot that fits; a higher function number needs a larger table. */
const KernelFn kernel_b0_table[0x60] = {
    [0x02] = (KernelFn)b0_set_rcnt,      [0x03] = (KernelFn)b0_get_rcnt,
    [0x04] = (KernelFn)b0_start_rcnt,    [0x05] = (KernelFn)b0_stop_rcnt,
    [0x06] = (KernelFn)b0_reset_rcnt,    [0x07] = (KernelFn)b0_deliver_event,
    [0x08] = (KernelFn)b0_open_event,    [0x09] = (KernelFn)b0_close_event,
    [0x0A] = (KernelFn)b0_wait_event,    [0x0B] = (KernelFn)b0_test_event,
    [0x0C] = (KernelFn)b0_enable_event,  [0x0D] = (KernelFn)b0_disable_event,
    [0x0E] = (KernelFn)b0_open_thread,   [0x0F] = (KernelFn)b0_close_thread,
    [0x10] = (KernelFn)b0_change_thread,
    [0x5F] = (KernelFn)b0_get_vsync_count,
};

const KernelFn kernel_c0_table[0x20] = {
    [0x00] = (KernelFn)c0_nothing,
};
