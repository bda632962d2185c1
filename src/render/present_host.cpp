/*
 * Holds the one record of front-end callbacks the presenters call through; it starts as do-nothing
 * defaults, so they need no null checks.
 */
#include "render/present_host.h"

#include "base/hook_record.h"

namespace {

int no_picture(const uint32_t** pixels, int* width, int* height) {
    *pixels = nullptr;
    *width = *height = 0;
    return 0;
}
bool no_image(const uint32_t** pixels, int* width, int* height) { return no_picture(pixels, width, height) != 0; }
bool no() { return false; }
float none() { return 0.0f; }
void no_mark(int) {}

constexpr RenderPresentHost kNone{no_picture, no_image, no_image, no, no, no_picture, none, no_mark};
RenderPresentHost s_host = kNone;

}  // namespace

void render_set_present_host(const RenderPresentHost& host) {
    // Reset first, so that no entry of an earlier record survives where the new one is null.
    s_host = kNone;
    hook_record_merge(s_host, host);
}

const RenderPresentHost& render_present_host() { return s_host; }
