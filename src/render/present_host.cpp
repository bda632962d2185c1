#include "render/present_host.h"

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

template <typename F>
F or_none(F f, F none) {
    return f ? f : none;
}

}  // namespace

void render_set_present_host(const RenderPresentHost& host) {
    s_host = {or_none(host.menu_image, kNone.menu_image),
              or_none(host.osd_image, kNone.osd_image),
              or_none(host.osd_volume_image, kNone.osd_volume_image),
              or_none(host.osd_needs_present, kNone.osd_needs_present),
              or_none(host.osd_present_done, kNone.osd_present_done),
              or_none(host.rewind_image, kNone.rewind_image),
              or_none(host.rewind_slide, kNone.rewind_slide),
              or_none(host.latency_mark, kNone.latency_mark)};
}

const RenderPresentHost& render_present_host() { return s_host; }
