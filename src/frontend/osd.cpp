/*
 * Keeps a timed notice, a status line, a volume bar and the master volume in one static state, and
 * turns them into ARGB pixels only when a presenter asks. Setters store the text or level and mark
 * the picture dirty; the image getters drop what has expired, redraw what is dirty and hand out
 * pointers into the state. Expiry has no timer: it happens inside the queries, which then raise
 * needs_clear so that one more present removes the element. A hardware present ends with
 * host_osd_present_done, while host_osd_draw_sdl does the whole job for the software path.
 */
#include "frontend/osd.h"

#include <SDL2/SDL.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "frontend/osd_overlays.h"

namespace {

constexpr uint32_t kOsdBackground = 0xFF202020;
constexpr uint32_t kOsdInk = 0xFFFFFFFF;
constexpr uint32_t kOsdBarFrame = 0xFFE0E0E0;
constexpr int kTextLenMax = 64;
constexpr int kTextImageHeight = 24;
// Room for 64 cells of 16 pixels plus 4 pixels at each side: (64 * 8 + 4) * 2. rasterize_text cuts
// at the same 64 characters, so img cannot overflow.
constexpr int kTextImageMaxWidth = (kTextLenMax * 8 + 4) * 2;  // 1032
constexpr int kBarBorder = 4;
constexpr int kBarInnerRows = kOsdVolumeBarHeight - 2 * kBarBorder;  // 232

uint32_t sdl_ticks() { return SDL_GetTicks(); }

struct CachedTexture {
    SDL_Texture* texture = nullptr;
    int w = 0, h = 0;
    uint64_t version = 0;  // of the picture last uploaded (0: unknown)
};

// img holds either the notice or the status line, so a change between them must mark it dirty, or
// the old text would stay in the picture.
struct OsdState {
    char msg[kOsdTextMax + 1] = {};
    int active = 0;
    uint32_t expire_ms = 0;
    char status_msg[kOsdTextMax + 1] = {};
    int status_active = 0;
    int status_dirty = 1;
    uint32_t img[kTextImageMaxWidth * kTextImageHeight] = {};
    int img_w = 0, img_h = 0;
    int img_dirty = 1;
    int volume = 100;
    int vol_pct = 100;
    int vol_active = 0;
    uint32_t vol_expire_ms = 0;
    uint32_t vol_img[kOsdVolumeBarWidth * kOsdVolumeBarHeight] = {};
    int vol_dirty = 1;
    int needs_clear = 0;
    SDL_Renderer* renderer = nullptr;  // the renderer the cached textures belong to
    CachedTexture text_tex, vol_tex, rewind_tex, menu_tex;
    HostOsdClock clock = sdl_ticks;
};
OsdState s_osd;

uint32_t now_ms() { return s_osd.clock(); }
// The signed difference survives the wrap of the 32-bit clock: with now 0xFFFFFFF0 and expiry 0x10
// it is -32, so not expired. It holds for spans below 2^31 ms.
bool expired(uint32_t expiry) { return static_cast<int32_t>(now_ms() - expiry) >= 0; }
uint32_t expiry_in(int ms) { return now_ms() + static_cast<uint32_t>(ms > 0 ? ms : kOsdDefaultMs); }

void copy_text(char* dst, const char* src) {
    const size_t n = std::min(std::strlen(src), static_cast<size_t>(kOsdTextMax));
    std::memcpy(dst, src, n);
    dst[n] = '\0';
}

// img_dirty makes the next image query draw the status line over the pixels of the ended notice.
void expire_notice() {
    s_osd.active = 0;
    s_osd.msg[0] = '\0';
    s_osd.needs_clear = 1;
    s_osd.img_dirty = 1;
}

void expire_bar() {
    s_osd.vol_active = 0;
    s_osd.needs_clear = 1;
    s_osd.vol_dirty = 1;
}

bool notice_shown() {
    if (!s_osd.active) return false;
    if (!expired(s_osd.expire_ms)) return true;
    expire_notice();
    return false;
}

bool bar_shown() {
    if (!s_osd.vol_active) return false;
    if (!expired(s_osd.vol_expire_ms)) return true;
    expire_bar();
    return false;
}

void draw_volume_bar() {
    uint32_t* px = s_osd.vol_img;
    const int w = kOsdVolumeBarWidth, h = kOsdVolumeBarHeight;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const bool inner = x >= kBarBorder && x < w - kBarBorder && y >= kBarBorder && y < h - kBarBorder;
            px[y * w + x] = inner ? kOsdBackground : kOsdBarFrame;
        }
    const int level = std::clamp(s_osd.vol_pct, 0, 100);
    // Rounded to the nearest row: 50 percent gives (50 * 232 + 50) / 100 = 116 rows, 1 percent
    // gives 2, and 100 percent all 232.
    const int rows = (level * kBarInnerRows + 50) / 100;
    for (int r = 0; r < rows; ++r) {
        const int y = h - kBarBorder - 1 - r;  // upwards from the bottom of the inner area
        for (int x = kBarBorder; x < w - kBarBorder; ++x) px[y * w + x] = kOsdInk;
    }
    s_osd.vol_dirty = 0;
}

// The text image shows the notice while one is up, otherwise the status line.
bool current_text_image(const uint32_t** pixels, int* width, int* height) {
    bool shown = false;
    if (notice_shown()) {
        if (s_osd.img_dirty) rasterize_text(s_osd.msg);
        shown = true;
    } else if (s_osd.status_active) {
        // img_dirty counts here too: it is set after a notice ends, when the status text itself
        // has not changed but img still holds the notice.
        if (s_osd.status_dirty || s_osd.img_dirty) {
            rasterize_text(s_osd.status_msg);
            s_osd.status_dirty = 0;
        }
        shown = true;
    }
    if (pixels) *pixels = shown ? s_osd.img : nullptr;
    if (width) *width = shown ? s_osd.img_w : 0;
    if (height) *height = shown ? s_osd.img_h : 0;
    return shown;
}

void forget_textures() {
    s_osd.text_tex = {};
    s_osd.vol_tex = {};
    s_osd.rewind_tex = {};
    s_osd.menu_tex = {};
}

// Version 0 means the caller cannot tell whether the picture changed, so it is uploaded at every
// call.
bool blit_cached(SDL_Renderer* r, CachedTexture& t, const uint32_t* px, int w, int h, int x, int y, int dw,
                 int dh, uint64_t version = 0) {
    // A picture that has not changed since its upload is only drawn again.
    if (version != 0 && version == t.version && t.texture && t.w == w && t.h == h) {
        const SDL_Rect rect{x, y, dw > 0 ? dw : w, dh > 0 ? dh : h};
        return SDL_RenderCopy(r, t.texture, nullptr, &rect) == 0;
    }
    const bool ok = sdl_blit_argb(r, &t.texture, &t.w, &t.h, px, w, h, x, y, dw, dh);
    // After a failure the version is forgotten, so the next call uploads again instead of drawing
    // a stale texture.
    t.version = ok ? version : 0;
    return ok;
}

}  // namespace

void host_osd_set_clock(HostOsdClock clock) { s_osd.clock = clock ? clock : sdl_ticks; }

// Each font pixel becomes a 2 x 2 block inside a 4 pixel margin, so three characters give (3 * 8 +
// 4) * 2 = 56 pixels of width. The image is packed: a row is w pixels long, not the buffer's
// maximum.
void rasterize_text(const char* text) {
    if (!text) text = "";
    const int len = static_cast<int>(std::min(std::strlen(text), static_cast<size_t>(kTextLenMax)));
    const int w = (len * 8 + 4) * 2, h = kTextImageHeight;
    s_osd.img_w = w;
    s_osd.img_h = h;
    std::fill(s_osd.img, s_osd.img + w * h, kOsdBackground);
    for (int i = 0; i < len; ++i) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        if (c < ' ' || c > '~') c = '?';
        const uint8_t* glyph = FONT8X8[c - 32];
        for (int r = 0; r < 8; ++r)
            for (int k = 0; k < 8; ++k) {
                if (!(glyph[r] & (1u << k))) continue;
                const int x0 = 16 * i + 4 + 2 * k, y0 = 4 + 2 * r;
                for (int dy = 0; dy < 2; ++dy)
                    for (int dx = 0; dx < 2; ++dx)
                        if (x0 + dx < w) s_osd.img[(y0 + dy) * w + x0 + dx] = kOsdInk;
            }
    }
    s_osd.img_dirty = 0;
}

void host_osd_push(const char* text, int ms) {
    if (!text || !*text) return;
    copy_text(s_osd.msg, text);
    s_osd.active = 1;
    s_osd.needs_clear = 0;
    s_osd.expire_ms = expiry_in(ms);
    s_osd.img_dirty = 1;
}

const char* host_osd_notice_text() { return notice_shown() ? s_osd.msg : ""; }
const char* host_osd_status_text() { return s_osd.status_active ? s_osd.status_msg : ""; }

int host_osd_set_status(const char* text) {
    const int was_shown = s_osd.status_active;
    if (text && *text) {
        copy_text(s_osd.status_msg, text);
        s_osd.status_active = 1;
        s_osd.status_dirty = 1;
        s_osd.needs_clear = 0;
    } else {
        // Only a line that was visible needs the extra present; clearing an empty one asks for
        // nothing.
        if (was_shown) s_osd.needs_clear = 1;
        s_osd.status_msg[0] = '\0';
        s_osd.status_active = 0;
        s_osd.status_dirty = 1;
    }
    return was_shown;
}

void host_osd_show_volume(int percent, int ms) {
    s_osd.vol_pct = std::clamp(percent, 0, 100);
    s_osd.vol_active = 1;
    s_osd.needs_clear = 0;
    s_osd.vol_expire_ms = expiry_in(ms);
    s_osd.vol_dirty = 1;
}

int host_volume_get() { return s_osd.volume; }
void host_volume_set(int percent) { s_osd.volume = std::clamp(percent, 0, 100); }
int host_volume_adjust(int delta) {
    const long v = static_cast<long>(s_osd.volume) + delta;
    s_osd.volume = static_cast<int>(std::clamp(v, 0L, 100L));
    host_osd_show_volume(s_osd.volume, kOsdDefaultMs);
    return s_osd.volume;
}

bool host_osd_needs_present() {
    if (psx_rewind_needs_present() || psx_savestate_menu_needs_present()) return true;
    if (notice_shown()) return true;
    if (s_osd.status_active) return true;
    if (s_osd.vol_active) {
        if (!expired(s_osd.vol_expire_ms)) return true;
        expire_bar();
        return true;  // one more present removes it
    }
    return s_osd.needs_clear != 0;
}

bool host_osd_image(const uint32_t** pixels, int* width, int* height) {
    return current_text_image(pixels, width, height);
}

bool host_osd_volume_image(const uint32_t** pixels, int* width, int* height) {
    const bool shown = bar_shown();
    if (shown && s_osd.vol_dirty) draw_volume_bar();
    if (pixels) *pixels = shown ? s_osd.vol_img : nullptr;
    if (width) *width = shown ? kOsdVolumeBarWidth : 0;
    if (height) *height = shown ? kOsdVolumeBarHeight : 0;
    return shown;
}

// Reads the plain flags without checking the clock, so an element past its time counts as shown
// until a query ends it. needs_clear drops only when nothing is left.
bool host_osd_present_done() {
    const bool any = s_osd.active || s_osd.status_active || s_osd.vol_active;
    if (!any) s_osd.needs_clear = 0;
    return any;
}

bool sdl_blit_argb(SDL_Renderer* renderer, SDL_Texture** texture, int* tex_w, int* tex_h, const uint32_t* pixels,
                   int w, int h, int x, int y, int dst_w, int dst_h) {
    if (!renderer || !texture || !tex_w || !tex_h || !pixels || w <= 0 || h <= 0) return false;
    // SDL textures have a fixed size, so a new one is made when the picture's size changes. A
    // failed creation leaves size 0 and the next call tries again.
    if (!*texture || *tex_w != w || *tex_h != h) {
        if (*texture) SDL_DestroyTexture(*texture);
        *texture = SDL_CreateTexture(renderer, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_STREAMING, w, h);
        *tex_w = *texture ? w : 0;
        *tex_h = *texture ? h : 0;
        if (!*texture) return false;
        SDL_SetTextureBlendMode(*texture, SDL_BLENDMODE_BLEND);
    }
    void* dst = nullptr;
    int pitch = 0;
    if (SDL_LockTexture(*texture, nullptr, &dst, &pitch) != 0) return false;
    // Copied row by row because the locked texture's pitch may be wider than w * 4 bytes.
    for (int row = 0; row < h; ++row)
        std::memcpy(static_cast<uint8_t*>(dst) + static_cast<size_t>(row) * pitch, pixels + static_cast<size_t>(row) * w,
                    static_cast<size_t>(w) * 4);
    SDL_UnlockTexture(*texture);
    const SDL_Rect rect{x, y, dst_w > 0 ? dst_w : w, dst_h > 0 ? dst_h : h};
    return SDL_RenderCopy(renderer, *texture, nullptr, &rect) == 0;
}

void host_osd_release_textures() {
    for (CachedTexture* t : {&s_osd.text_tex, &s_osd.vol_tex, &s_osd.rewind_tex, &s_osd.menu_tex})
        if (t->texture) SDL_DestroyTexture(t->texture);
    forget_textures();
    s_osd.renderer = nullptr;
}

void host_osd_draw_sdl(SDL_Renderer* renderer) {
    if (!renderer) return;
    // Textures of an earlier renderer died with it.
    if (renderer != s_osd.renderer) {
        forget_textures();
        s_osd.renderer = renderer;
    }
    int W = 0, H = 0;
    SDL_RenderGetLogicalSize(renderer, &W, &H);
    if (W <= 0 || H <= 0) SDL_GetRendererOutputSize(renderer, &W, &H);
    if (W <= 0) W = 640;
    if (H <= 0) H = 480;

    // Whole scale steps keep the font pixels even: 1080 rows give c = 1080 / 480 = 2 and a margin
    // of 16. From 4320 rows on it stays at 8 and 64.
    int c, m;
    if (H < 480) {
        c = 1;
        m = 8;
    } else if (H > 4319) {
        c = 8;
        m = 64;
    } else {
        c = H / 480;
        m = 8 * c;
    }

    const uint32_t* px = nullptr;
    int w = 0, h = 0;
    // The menu is opaque and covers the picture: the notices it raises go over it.
    if (psx_savestate_menu_overlay_image(&px, &w, &h) && px && w > 0 && h > 0)
        blit_cached(renderer, s_osd.menu_tex, px, w, h, 0, 0, W, H, psx_savestate_menu_image_version());
    if (current_text_image(&px, &w, &h)) blit_cached(renderer, s_osd.text_tex, px, w, h, m, m, c * w, c * h);
    if (host_osd_volume_image(&px, &w, &h)) {
        // Against the right edge, or at the left margin if the area is too narrow. At 1920 x 1080
        // the bar is 64 x 480 and lands at x = 1920 - 64 - 16 = 1840, y = 300.
        const int x = (m + c * w < W) ? W - c * w - m : m;
        const int y = (c * h < H) ? (H - c * h) / 2 : m;
        blit_cached(renderer, s_osd.vol_tex, px, w, h, x, y, c * w, c * h);
    }
    // The two image queries above have already ended expired elements, so these flags match what
    // was just drawn.
    if (!s_osd.active && !s_osd.status_active && !s_osd.vol_active) s_osd.needs_clear = 0;

    if (psx_rewind_overlay_image(&px, &w, &h) && px && w > 0 && h > 0) {
        // Scaled from a 480-row layout: 100 rows become 225 at H = 1080. Where the result would be
        // under 8 rows the strip keeps its own height.
        const int drawn_h = (static_cast<long>(H) * h < 3840) ? h : static_cast<int>(static_cast<long>(H) * h / 480);
        // Slide 0 puts the top at H, outside the picture; slide 1 shows the whole strip.
        const int top = H - static_cast<int>(std::lround(drawn_h * static_cast<double>(psx_rewind_slide())));
        blit_cached(renderer, s_osd.rewind_tex, px, w, h, 0, top, W, drawn_h);
    }
}
