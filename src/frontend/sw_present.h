// The SDL software presenter: the game window's SDL renderer with one ARGB8888 streaming texture, fed from
// the CPU staging buffer (sdl_pixel_buf). The logical presentation is factor x 480 lines high and as wide as
// the display aspect, letterboxed into the window; 4:3 frames are pillarboxed inside it. Each present clears
// to black, draws the frame and the on-screen display, and swaps; after three swaps slower than 250 ms the
// presenter gives up vsync for good and the wall-clock pacer takes over.
//
// Emulation thread only. The objects are created lazily here (or by the window set-up) and destroyed by the
// pass teardown, which calls sw_present_forget().
#pragma once

#include <cstdint>
#include <vector>

// Widest frame the present stage hands over, in pixels at factor 1: the display's 640 pixels, or the
// native-wide picture at the widest aspect in use (the display aspect, and the adaptive view's widest
// ratio when it is on), rounded up to 16 and at most 2560.
inline constexpr int kPresentFrameWidth = 640;
inline constexpr int kPresentFrameRows = 512;
inline constexpr int kPresentFrameMaxWidth = 2560;
int present_frame_max_width();

// A netplay presentation restriction is set (the simulation rasterises at factor 1).
bool present_netplay_restricted();
// Present factor of the software path: 1 under any netplay presentation restriction, else g_video_scale
// (at least 1).
int present_factor();

// Staging buffer and streaming texture size for a factor: present_frame_max_width() x 512, times factor.
void present_staging_size(int factor, int* width, int* height);

// (Re)allocates sdl_pixel_buf, zeroed, at present_staging_size(factor) and sets sdl_pixel_buf_w/_h; false
// (buffer null) when the allocation fails.
bool present_staging_alloc(int factor);
// Pass teardown of the software path: the OSD's textures, then the texture and the renderer, then the
// staging buffer; every pointer is left null and the presenter forgets its held frame.
void sw_present_release();

// Creates whatever is missing of the SDL renderer (on sdl_window), its texture and the staging buffer.
// 0 when all exist, -1 (with a line on standard error for a failed creation) when there is no window or a
// creation failed; the next call tries again.
int ensure_sw_sdl_present();

// Recomputes g_logical_w from the display aspect and the present factor and applies the logical size to
// the renderer when it exists.
void sw_present_apply_logical_size();

struct SwFrame {
    const uint32_t* pixels = nullptr;  // 0xFFRRGGBB rows, width pixels apart
    int width = 0;
    int height = 0;
    int display_height = 0;  // lines of the emulated display: a pillarboxed frame of <= 239 lines is centred
    bool pillarbox = false;  // shown 4:3 in the middle of the logical width
    bool depth24 = false;    // scaled nearest, whatever the smoothing setting
};

// Uploads and shows a frame; false when nothing was shown (no presenter objects, or a frame that does not
// fit the texture).
bool sw_present_frame(const SwFrame& frame);
// Opaque black with the on-screen display; false when the presenter objects cannot be made.
bool sw_present_blank();
// The pause present: the last frame again (when one was shown) with the on-screen display. Nothing happens
// until a renderer exists.
void sw_present_hold();

// Whether a frame of width x height pixels fits the staging buffer and, when the texture exists, the
// texture.
bool sw_present_frame_fits(int width, int height);

// While on, every frame present also keeps the frame at its own size with the on-screen display over it (a
// blank keeps black), for the maintainers' script: at factor 1 it is the display area pixel for pixel.
void sw_present_set_capture(bool on);
// The last captured picture as 0xFFRRGGBB rows; false when none was captured.
bool sw_present_captured_picture(std::vector<uint32_t>* pixels, uint32_t* width, uint32_t* height);
// While on, every present (a frame, black, the pause's held frame) also reads back the whole window as it is
// about to be shown, bars and overlays included.
void sw_present_set_window_capture(bool on);
bool sw_present_window_picture(std::vector<uint32_t>* pixels, uint32_t* width, uint32_t* height);

// Forgets the held rectangles, the cached scale mode and the slow-present count (a new pass or renderer).
void sw_present_forget();

// ---- Test seams ----
// The clock the slow-present test reads, in milliseconds (default: the host's monotonic clock).
using SwPresentClock = uint64_t (*)();
void sw_present_set_clock(SwPresentClock clock);
// Source and destination rectangles of the last frame present (logical coordinates).
struct SwPresentRects {
    bool valid = false;
    int src_w = 0, src_h = 0;
    int dst_x = 0, dst_y = 0, dst_w = 0, dst_h = 0;
};
SwPresentRects sw_present_last_rects();
