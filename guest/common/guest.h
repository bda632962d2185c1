/* Shared definitions of the project's guest programs. The same C sources are compiled for the host
   by the tests (GUEST_HOST defined), so the arithmetic must stay portable. */
#ifndef GUEST_COMMON_GUEST_H
#define GUEST_COMMON_GUEST_H

typedef unsigned char u8;
typedef unsigned short u16;
typedef unsigned int u32;
typedef signed char s8;
typedef short s16;
typedef int s32;
typedef unsigned long long u64;
typedef long long s64;

/* Result block every program leaves in RAM: magic, number of values, the values, end marker. */
#define GUEST_RESULT_ADDR 0x80180000u
#define GUEST_RESULT_MAGIC 0x544C5352u /* "RSLT" */
#define GUEST_RESULT_DONE 0x454E4F44u  /* "DONE" */
#define GUEST_RESULT_MAX 256

#ifndef GUEST_HOST
#define GUEST_RESULT ((volatile u32*)GUEST_RESULT_ADDR)
void* memcpy(void* dst, const void* src, unsigned long n);
void* memset(void* dst, int c, unsigned long n);
/* Writes the block header and end marker around the n values already stored at GUEST_RESULT + 2. */
void guest_result_finish(u32 n);
#endif

/* The portable part of a program: fills out[] and returns the number of values. */
u32 guest_compute(u32* out);

#endif
