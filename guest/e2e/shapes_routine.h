/* The triangle routine the shapes program reads from CODE.BIN into RAM and calls once for every primitive:
   it writes the words of one Gouraud triangle packet after p's tag word and answers its ordering-table
   depth. */
#ifndef GUEST_E2E_SHAPES_ROUTINE_H
#define GUEST_E2E_SHAPES_ROUTINE_H

#include "guest.h"

#define SHAPES_ROUTINE_ADDR 0x80100000u
#define SHAPES_TRIANGLE_WORDS 7u /* tag + command/colour, vertex, colour, vertex, colour, vertex */

typedef u32 (*ShapesBuildTriangle)(u32* p, u32* seed, u32 i, u32 frame);

#endif
