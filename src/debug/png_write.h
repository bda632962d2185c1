// A PNG writer for the debug commands' pictures: 8-bit RGB, one IDAT of stored (uncompressed) deflate
// blocks, so it needs no compressor and costs one pass over the pixels.
#pragma once

#include <cstdio>

#include "core/cpu_state.h"

// Writes width x height pixels of 3 bytes each, rows top to bottom, to file; 0 when memory runs out.
int png_write_rgb(std::FILE* file, const u8* pixels, int width, int height);
