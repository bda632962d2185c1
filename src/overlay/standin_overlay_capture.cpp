// Stand-in for overlay capture until the real module lands: nothing is captured.
#include "overlay/overlay_capture.h"

#define STANDIN __attribute__((weak))

STANDIN void overlay_capture_before_dma(uint32_t, uint32_t) {}
STANDIN void overlay_capture_on_dma(uint32_t, uint32_t, const uint8_t*) {}
