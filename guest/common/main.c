/* Guest main of the C programs: run the portable part into the result block. */
#include "guest.h"

static u32 s_values[GUEST_RESULT_MAX];

int main(void) {
    u32 n = guest_compute(s_values);
    if (n > GUEST_RESULT_MAX) n = GUEST_RESULT_MAX;
    for (u32 i = 0; i < n; ++i) GUEST_RESULT[2 + i] = s_values[i];
    guest_result_finish(n);
    return 0;
}
