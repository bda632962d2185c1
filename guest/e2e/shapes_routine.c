/* The shapes program's triangle routine, a flat image run at 0x80100000 from RAM that holds no translated
   code (CODE.BIN of its discs). payload_entry must stay first in the image. */
#include "shapes_routine.h"

static u32 vertex(s32 x, s32 y) { return ((u32)(y & 0x7FF) << 16) | (u32)(x & 0x7FF); }

__attribute__((section(".text.entry"))) u32 payload_entry(u32* p, u32* seed, u32 i, u32 frame) {
    const u32 r = *seed = *seed * 1103515245u + 12345u;
    const s32 x = (s32)((r >> 8) % 300u) + (s32)((frame + i) & 15u) - 8;
    const s32 y = (s32)((r >> 18) % 220u) + (s32)(((frame >> 1) + i) & 7u) - 4;
    const s32 w = 10 + (s32)((r >> 3) & 15u), h = 10 + (s32)((r >> 13) & 15u);
    p[1] = 0x30000000u | ((r + frame * 5u) & 0xFFFFFF);
    p[2] = vertex(x, y);
    p[3] = ((r >> 4) + frame * 5u) & 0xFFFFFF;
    p[4] = vertex(x + w, y + h / 2);
    p[5] = ((r >> 9) + frame * 5u) & 0xFFFFFF;
    p[6] = vertex(x + w / 2, y + h);
    return (r >> 24) % 255u;
}
