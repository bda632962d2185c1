// Stand-in for the save-state menu and rewind overlays until their modules land: never shown.
#include "frontend/osd_overlays.h"

#define STANDIN __attribute__((weak))

namespace {
// Reports an empty image. Each output pointer may be null, and those given are overwritten, so the
// caller is not left with an old pointer or size.
void no_image(const uint32_t** pixels, int* width, int* height) {
    if (pixels) *pixels = nullptr;
    if (width) *width = 0;
    if (height) *height = 0;
}
}  // namespace

STANDIN int psx_savestate_menu_needs_present() { return 0; }
// The 0 result goes with a null picture of size 0 x 0.
STANDIN int psx_savestate_menu_overlay_image(const uint32_t** pixels, int* width, int* height) {
    no_image(pixels, width, height);
    return 0;
}
STANDIN int psx_rewind_needs_present() { return 0; }
STANDIN int psx_rewind_overlay_image(const uint32_t** pixels, int* width, int* height) {
    no_image(pixels, width, height);
    return 0;
}
STANDIN float psx_rewind_slide() { return 0.0f; }
STANDIN void psx_rewind_present_tick(uint32_t) {}
