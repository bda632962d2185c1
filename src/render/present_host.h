// What the hardware presenters ask of the front end above them: the pictures they composite over the game
// before every swap (the save-state menu, the OSD's text and volume bar, the rewind strip) and the latency
// ring's marks around the swap. The front end fills the record at start-up, as it does the machine's hooks;
// a null entry shows nothing, answers 0 and marks nothing. A picture is the source's own ARGB rows, valid
// until its next call: the presenters upload it from there, never copying it first.
#pragma once

#include <cstdint>

struct RenderPresentHost {
    // While open: the save-state menu's picture and 1; closed: 0.
    int (*menu_image)(const uint32_t** pixels, int* width, int* height);
    // The OSD's text image (notice, else status line) and its volume bar, true while shown.
    bool (*osd_image)(const uint32_t** pixels, int* width, int* height);
    bool (*osd_volume_image)(const uint32_t** pixels, int* width, int* height);
    // Whether the next present must draw the OSD, so that a present that would change nothing still swaps.
    bool (*osd_needs_present)();
    // Called after every hardware present.
    bool (*osd_present_done)();
    // While shown: the rewind strip's picture and 1, and how far it has slid in (0..1).
    int (*rewind_image)(const uint32_t** pixels, int* width, int* height);
    float (*rewind_slide)();
    // The latency ring's mark k around the swap: 2 before it begins, 3 once it has returned.
    void (*latency_mark)(int k);
};

// Null entries become ones that do nothing.
void render_set_present_host(const RenderPresentHost& host);
// The record in use, every entry set.
const RenderPresentHost& render_present_host();
