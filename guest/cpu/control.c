/* Control flow: recursion, a dense switch (the compiler makes a jump table), calls through function
   pointers, nested loops with early exits and an insertion sort. */
#include "../common/guest.h"

static u32 fib(u32 k) { return k < 2 ? k : fib(k - 1) + fib(k - 2); }

__attribute__((noinline)) static u32 classify(u32 v) {
    switch (v & 15u) {
        case 0: return 11;
        case 1: return v * 3u;
        case 2: return v ^ 0x55u;
        case 3: return v + 100u;
        /* With v = 4 the result is (4 + 9) << 2 = 52, while v = 5 enters at the next case and
           gives 20. */
        case 4: v += 9u; /* falls into the next case */
        case 5: return v << 2;
        case 6: return v >> 1;
        case 7: return ~v;
        case 8: return v - 77u;
        case 9: return v * v;
        case 10: return 1234u;
        case 11: return v | 0x8000u;
        default: return v + 1u;
    }
}

typedef u32 (*op_fn)(u32, u32);
__attribute__((noinline)) static u32 op_add(u32 a, u32 b) { return a + b; }
__attribute__((noinline)) static u32 op_sub(u32 a, u32 b) { return a - b; }
__attribute__((noinline)) static u32 op_mul(u32 a, u32 b) { return a * b; }
__attribute__((noinline)) static u32 op_xor(u32 a, u32 b) { return a ^ b; }
static op_fn const s_ops[] = {op_add, op_sub, op_mul, op_xor};

/* Volatile forces a real load at each use, so results that depend on the seed cannot be folded at
   compile time. */
static volatile u32 s_seed = 12345u;
static s32 s_sort[24];

/* Writes eight words and returns that count, so out must have room for eight. */
u32 guest_compute(u32* out) {
    u32 n = 0;
    out[n++] = fib(18);
    u32 h = 0;
    /* Stepping by 7, which is odd, takes the low four bits through all 16 values, so 40 rounds
       reach every case. */
    for (u32 v = 0; v < 40; ++v) h = h * 0x01000193u ^ classify(v * 7u + s_seed);
    out[n++] = h;
    u32 acc = s_seed;
    /* The mask must match the four entries of s_ops. */
    for (u32 i = 0; i < 32; ++i) acc = s_ops[i & 3](acc, i * 0x9E3779B9u);
    out[n++] = acc;
    /* Nested loops with break and continue. */
    u32 found = 0, steps = 0;
    for (u32 i = 1; i < 50 && !found; ++i) {
        for (u32 j = i; j < 50; ++j) {
            ++steps;
            if ((i * j) % 7u == 3u) continue;
            if (i * i + j * j == 25u * 25u) {
                found = i * 100u + j;
                /* Leaves only the inner loop; the outer one stops on !found. The first hit is i =
                   7, j = 24, so found = 724 and steps = 297. */
                break;
            }
        }
    }
    out[n++] = found;
    out[n++] = steps;
    /* Insertion sort of signed values. */
    u32 x = s_seed;
    for (u32 i = 0; i < 24; ++i) {
        x = x * 1664525u + 1013904223u;
        /* The cast comes before the shift, so the sign is kept. */
        s_sort[i] = (s32)x >> 8;
    }
    for (u32 i = 1; i < 24; ++i) {
        s32 v = s_sort[i];
        u32 j = i;
        /* Testing j > 0 first keeps j - 1 from wrapping. */
        while (j > 0 && s_sort[j - 1] > v) {
            s_sort[j] = s_sort[j - 1];
            --j;
        }
        s_sort[j] = v;
    }
    u32 hs = 0;
    for (u32 i = 0; i < 24; ++i) hs = hs * 31u + (u32)s_sort[i];
    out[n++] = hs;
    out[n++] = (u32)s_sort[0];
    out[n++] = (u32)s_sort[23];
    return n;
}
