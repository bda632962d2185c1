// payload_entry of payload.c written out from its disassembly as the native code of a test overlay shard:
// C++ statements over the CPU context `ctx` and the services table `s_cb`, kept in three pieces so that a
// run without a BIOS can leave out the copy through it. The same stack frame and stores as the guest code.
#pragma once

// The frame, the three computations and their results stored where the caller asked (a0).
inline constexpr const char* kPayloadNativeCompute = R"(
const uint32_t out = ctx->gpr[4];
const uint32_t ra = ctx->gpr[31], s0 = ctx->gpr[16], s1 = ctx->gpr[17];
const uint32_t sp = ctx->gpr[29] - 32;
ctx->gpr[29] = sp;
ctx->write_word(sp + 20, s0);
ctx->write_word(sp + 28, ra);
ctx->write_word(sp + 24, s1);
uint32_t squares = 0;
for (uint32_t i = 1; i <= 100; ++i) squares += i * i;
ctx->write_word(out, squares);
uint32_t a = 0, b = 1;
for (int n = 0; n < 20; ++n) { const uint32_t t = a + b; a = b; b = t; }
ctx->write_word(out + 4, a);
uint32_t primes = 0;
for (uint32_t k = 2; k < 1000; ++k) {
    uint32_t prime = 1;
    for (uint32_t d = 2; d * d <= k; ++d) if (k % d == 0) { prime = 0; break; }
    primes += prime;
}
ctx->write_word(out + 8, primes);
)";

// bios_memcpy(0x80100200, 0x801001F0, 16) called back into the guest through slot 0.
inline constexpr const char* kPayloadNativeCopy = R"(
ctx->gpr[16] = out;
ctx->gpr[17] = 0x80100000u;
ctx->gpr[4] = 0x80100200u;
ctx->gpr[5] = 0x801001F0u;
ctx->gpr[6] = 16;
ctx->gpr[31] = 0x801000BCu;
s_cb->dispatch_call(ctx, 0x80100110u, 0x801000BCu);
)";

// The sum of the copy, the saved registers back, 4 results, and on at the return address as translated
// code leaves it.
inline constexpr const char* kPayloadNativeFinish = R"(
uint32_t sum = 0;
for (uint32_t i = 0; i < 4; ++i) sum += ctx->read_word(0x80100200u + 4 * i);
ctx->write_word(out + 12, sum);
ctx->gpr[31] = ra;
ctx->gpr[16] = s0;
ctx->gpr[17] = s1;
ctx->gpr[29] = sp + 32;
ctx->gpr[2] = 4;
ctx->pc = ra;
)";
