/* The few library routines the compiler may call in freestanding code, and the result block. */
#include "guest.h"

void* memcpy(void* dst, const void* src, unsigned long n) {
    u8* d = (u8*)dst;
    const u8* s = (const u8*)src;
    while (n--) *d++ = *s++;
    return dst;
}

void* memset(void* dst, int c, unsigned long n) {
    u8* d = (u8*)dst;
    while (n--) *d++ = (u8)c;
    return dst;
}

void guest_result_finish(u32 n) {
    GUEST_RESULT[0] = GUEST_RESULT_MAGIC;
    GUEST_RESULT[1] = n;
    GUEST_RESULT[2 + n] = GUEST_RESULT_DONE;
}
