/* Integer arithmetic: add/sub with wrap-around, logic, shifts by constants and by registers, signed
   and unsigned comparisons, widening multiplies and divides with mixed signs. */
#include "../common/guest.h"

/* Operand tables live in data so that the compiler cannot fold the results. */
static volatile u32 s_ops[] = {
    0u, 1u, 2u, 7u, 0x7FFu, 0x800u, 0xFFFFu, 0x10000u, 0x7FFFFFFFu, 0x80000000u,
    0xFFFFFFFFu, 0xFFFFFFFEu, 0x12345678u, 0x9ABCDEF0u, 0x00100000u, 0xDEADBEEFu,
};
#define NOPS (sizeof s_ops / sizeof s_ops[0])

/* Each result depends on the previous hash, so adding, dropping or reordering calls changes the
   group's value. From h = 0 and v = 1 it gives 0x01000193. */
static u32 mix(u32 h, u32 v) { return (h ^ v) * 0x01000193u + (v >> 7); }

u32 guest_compute(u32* out) {
    u32 n = 0;
    u32 h_add = 0, h_logic = 0, h_shift = 0, h_cmp = 0, h_mul = 0, h_div = 0;
    for (u32 i = 0; i < NOPS; ++i) {
        for (u32 j = 0; j < NOPS; ++j) {
            u32 a = s_ops[i], b = s_ops[j];
            s32 sa = (s32)a, sb = (s32)b;
            h_add = mix(h_add, a + b);
            h_add = mix(h_add, a - b);
            /* 0x7FFF and -0x8000 are the two ends of a signed 16-bit immediate. */
            h_add = mix(h_add, a + 0x7FFFu);
            h_add = mix(h_add, a - 0x8000u);
            h_logic = mix(h_logic, a & b);
            h_logic = mix(h_logic, a | b);
            h_logic = mix(h_logic, a ^ b);
            h_logic = mix(h_logic, ~(a | b));
            h_logic = mix(h_logic, a & 0xF0F0u);
            h_logic = mix(h_logic, a | 0x1234u);
            /* The mask keeps the count within 0 to 31, as C leaves larger shifts undefined. */
            h_shift = mix(h_shift, a << (b & 31));
            h_shift = mix(h_shift, a >> (b & 31));
            h_shift = mix(h_shift, (u32)(sa >> (b & 31)));
            h_shift = mix(h_shift, (a << 3) ^ (a >> 29) ^ (u32)(sa >> 17));
            h_cmp = mix(h_cmp, (u32)(sa < sb));
            h_cmp = mix(h_cmp, (u32)(a < b));
            h_cmp = mix(h_cmp, (u32)(sa < 100));
            h_cmp = mix(h_cmp, (u32)(a < 0xFFFF8000u));
            s64 sp = (s64)sa * (s64)sb;
            u64 up = (u64)a * (u64)b;
            h_mul = mix(h_mul, (u32)sp);
            /* The low words of both products agree, but the high words differ: for 0xFFFFFFFF
               squared the signed one is 0 and the unsigned one 0xFFFFFFFE. */
            h_mul = mix(h_mul, (u32)((u64)sp >> 32));
            h_mul = mix(h_mul, (u32)up);
            h_mul = mix(h_mul, (u32)(up >> 32));
            h_mul = mix(h_mul, a * b);
            if (b != 0) {
                h_div = mix(h_div, a / b);
                h_div = mix(h_div, a % b);
                /* The quotient would be 2147483648, which s32 cannot hold, so C leaves this pair
                   undefined. */
                if (!(a == 0x80000000u && b == 0xFFFFFFFFu)) {
                    h_div = mix(h_div, (u32)(sa / sb));
                    h_div = mix(h_div, (u32)(sa % sb));
                }
            }
        }
    }
    /* Readers find values by position: six hashes, then five plain values, 11 in all. */
    out[n++] = h_add;
    out[n++] = h_logic;
    out[n++] = h_shift;
    out[n++] = h_cmp;
    out[n++] = h_mul;
    out[n++] = h_div;
    /* A few plain values for readable failures. */
    out[n++] = s_ops[12] + s_ops[13];
    /* The sign is shifted in: 0x9ABCDEF0 becomes 0xF9ABCDEF. */
    out[n++] = (u32)((s32)s_ops[13] >> 4);
    out[n++] = (u32)(((s64)(s32)s_ops[15] * (s32)s_ops[12]) >> 32);
    out[n++] = s_ops[15] / s_ops[3];
    /* The remainder takes the dividend's sign: -559038737 % 7 is -5, stored as 0xFFFFFFFB. */
    out[n++] = (u32)((s32)s_ops[15] % (s32)s_ops[3]);
    return n;
}
