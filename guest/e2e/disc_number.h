/* A small configuration number a program reads from a file in the disc's root directory. */
#ifndef GUEST_E2E_DISC_NUMBER_H
#define GUEST_E2E_DISC_NUMBER_H

#include "guest.h"

/* The decimal number at the start of the file (at most 8 digits), at most max; 0 when the drive or
   the file cannot be read. */
u32 disc_read_number(const char* name, u32 max);

#endif
