/* Code the program writes into RAM at run time and calls, across the hand-over between interpreted
   and translated code in both directions: a block copied above the game text that calls back into a
   translated function, and a function of the program's own text that it patches before calling. */
#include "../common/guest.h"

/* A function of the text whose first instruction the program rewrites (li v0, 5 -> li v0, imm). */
#ifndef GUEST_HOST
__asm__(".text\n"
        ".globl patched_value\n"
        ".type patched_value, @function\n"
        ".set push\n"
        ".set noreorder\n"
        "patched_value:\n"
        "    addiu $v0, $zero, 5\n"
        "    jr $ra\n"
        "    nop\n"
        ".set pop\n");
u32 patched_value(void);
#endif

/* Translated code the loaded block calls back. */
u32 __attribute__((noinline)) twice_plus(u32 x) { return 2u * x + 3u; }

#define LOADED_ADDR 0x800A0000u

#ifndef GUEST_HOST
/* The loaded block: f(a0) = sum of twice_plus(i) for i = 1..a0, times 3, divided by 7 (remainder in
   the low byte): a loop, a call back into the text, a multiply and a divide. */
static u32 build_loaded(volatile u32* w) {
    u32 jal = 0x0C000000u | (((u32)twice_plus >> 2) & 0x03FFFFFFu);
    u32 n = 0;
    w[n++] = 0x27BDFFF0u; /* addiu sp, sp, -16 */
    w[n++] = 0xAFBF000Cu; /* sw    ra, 12(sp) */
    w[n++] = 0xAFB00008u; /* sw    s0, 8(sp) */
    w[n++] = 0xAFB10004u; /* sw    s1, 4(sp) */
    w[n++] = 0x00808021u; /* addu  s0, a0, zero */
    w[n++] = 0x00008821u; /* addu  s1, zero, zero */
    /* loop: */
    w[n++] = jal;         /* jal   twice_plus */
    w[n++] = 0x02002021u; /* addu  a0, s0, zero (delay slot) */
    w[n++] = 0x02228821u; /* addu  s1, s1, v0 */
    w[n++] = 0x2610FFFFu; /* addiu s0, s0, -1 */
    w[n++] = 0x1600FFFBu; /* bnez  s0, loop */
    w[n++] = 0x00000000u; /* nop */
    w[n++] = 0x24080003u; /* li    t0, 3 */
    w[n++] = 0x02280018u; /* mult  s1, t0 */
    w[n++] = 0x00004012u; /* mflo  t0 */
    w[n++] = 0x24090007u; /* li    t1, 7 */
    w[n++] = 0x0109001Bu; /* divu  t0, t1 */
    w[n++] = 0x00001012u; /* mflo  v0 */
    w[n++] = 0x00004810u; /* mfhi  t1 */
    w[n++] = 0x00021200u; /* sll   v0, v0, 8 */
    w[n++] = 0x00491025u; /* or    v0, v0, t1 */
    w[n++] = 0x8FB10004u; /* lw    s1, 4(sp) */
    w[n++] = 0x8FB00008u; /* lw    s0, 8(sp) */
    w[n++] = 0x8FBF000Cu; /* lw    ra, 12(sp) */
    w[n++] = 0x03E00008u; /* jr    ra */
    w[n++] = 0x27BD0010u; /* addiu sp, sp, 16 (delay slot) */
    return n;
}
#endif

static u32 loaded_model(u32 a) {
    u32 s = 0;
    for (u32 i = a; i != 0; --i) s += twice_plus(i);
    s *= 3u;
    return ((s / 7u) << 8) | (s % 7u);
}

u32 guest_compute(u32* out) {
    u32 n = 0;
#ifdef GUEST_HOST
    out[n++] = 5u;
    out[n++] = 9u;
    out[n++] = 0x5A5u;
    for (u32 a = 1; a <= 20; a += 19) out[n++] = loaded_model(a);
    out[n++] = twice_plus(100);
    return n;
#else
    out[n++] = patched_value();
    /* Rewrite the immediate of the first instruction, then call it again. */
    volatile u32* text = (volatile u32*)(void*)patched_value;
    text[0] = 0x24020009u; /* addiu v0, zero, 9 */
    out[n++] = patched_value();
    text[0] = 0x240205A5u; /* addiu v0, zero, 0x5A5 */
    out[n++] = patched_value();
    volatile u32* block = (volatile u32*)LOADED_ADDR;
    build_loaded(block);
    u32 (*loaded)(u32) = (u32(*)(u32))LOADED_ADDR;
    for (u32 a = 1; a <= 20; a += 19) out[n++] = loaded(a);
    out[n++] = twice_plus(100);
    (void)loaded_model;
    return n;
#endif
}
