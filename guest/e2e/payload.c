/* Code that the loader program reads from the disc to 0x80100000 and calls: it is not part of any
   translation. payload_entry must stay first in the image. */
#include "guest.h"

void* bios_memcpy(void* dst, const void* src, u32 n);

static u32 sum_of_squares(u32 n) {
    u32 s = 0;
    for (u32 i = 1; i <= n; ++i) s += i * i;
    return s;
}

static u32 fib(u32 n) {
    u32 a = 0, b = 1;
    while (n--) {
        u32 t = a + b;
        a = b;
        b = t;
    }
    return a;
}

static u32 primes_below(u32 n) {
    u32 count = 0;
    for (u32 k = 2; k < n; ++k) {
        u32 prime = 1;
        for (u32 d = 2; d * d <= k; ++d)
            if (k % d == 0) {
                prime = 0;
                break;
            }
        count += prime;
    }
    return count;
}

static u32 s_copy[4];

__attribute__((section(".text.entry"))) u32 payload_entry(u32* out) {
    static const u32 words[4] = {0x11111111u, 0x22222222u, 0x33333333u, 0x44444444u};
    out[0] = sum_of_squares(100);
    out[1] = fib(20);
    out[2] = primes_below(1000);
    bios_memcpy(s_copy, words, sizeof words); /* a call from interpreted code into the BIOS */
    out[3] = s_copy[0] + s_copy[1] + s_copy[2] + s_copy[3];
    return 4;
}
