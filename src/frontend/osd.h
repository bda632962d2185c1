// The on-screen display: a timed notice, a persistent status line (the FPS readout) and the volume bar over
// the game, and the master volume. For the hardware presenters the OSD only rasterises its texts and the bar
// into small ARGB images that they fetch and composite at swap time; for the SDL software presenter it draws
// them itself, together with the save-state menu and rewind overlays.
//
// Emulation thread only. Times are 32-bit milliseconds of the OSD clock (SDL's tick count unless replaced);
// an element has expired once (int32)(now - expiry) >= 0.
#pragma once

#include <cstdint>

struct SDL_Renderer;
struct SDL_Texture;

// The 8x8 basic font for ASCII 32..127: 8 bytes per glyph, top row first, bit 0 = leftmost pixel.
extern const uint8_t FONT8X8[96][8];

inline constexpr int kOsdTextMax = 63;        // characters of a notice or status text
inline constexpr int kOsdDefaultMs = 2000;    // a notice or bar shown for ms <= 0
inline constexpr int kOsdVolumeBarWidth = 32;
inline constexpr int kOsdVolumeBarHeight = 240;

// Shows a notice for ms milliseconds (2000 when ms <= 0); it replaces any earlier notice and hides the status
// line while shown. An empty or null text is ignored.
void host_osd_push(const char* text, int ms);
// Sets the status line; an empty or null text clears it. Returns whether a status line was shown before.
int host_osd_set_status(const char* text);
// The texts shown now: the notice and the status line ("" when none), for diagnostics and tests.
const char* host_osd_notice_text();
const char* host_osd_status_text();
void host_osd_show_volume(int percent, int ms);

int host_volume_get();              // 0..100
void host_volume_set(int percent);  // clamped
int host_volume_adjust(int delta);  // clamps, shows the bar at the new level for 2 s, returns the level

// Whether the next present must draw the OSD (also once more after an element disappeared).
bool host_osd_needs_present();
// The text image (notice, else status line) as ARGB rows; false with null and 0 x 0 when nothing is shown.
// The pixels stay valid until the next OSD call.
bool host_osd_image(const uint32_t** pixels, int* width, int* height);
// The volume bar, 32 x 240 ARGB, while it is shown.
bool host_osd_volume_image(const uint32_t** pixels, int* width, int* height);
// Called after a hardware present: true while any element is shown.
bool host_osd_present_done();
// Draws every element with SDL into the renderer's logical (or output) area: the software presenter.
void host_osd_draw_sdl(SDL_Renderer* renderer);
// Destroys the textures cached for that renderer; called before the renderer itself is destroyed.
void host_osd_release_textures();

// Draws a text into the text image: 24 pixels high, 16 x 16 cells of doubled glyphs.
void rasterize_text(const char* text);
// Uploads an ARGB image into a cached streaming texture (recreated when the size changes) and draws it at
// (x, y) with size dst_w x dst_h (the image's own size where those are <= 0). False when nothing was drawn.
bool sdl_blit_argb(SDL_Renderer* renderer, SDL_Texture** texture, int* tex_w, int* tex_h, const uint32_t* pixels,
                   int w, int h, int x, int y, int dst_w, int dst_h);

// The clock the expiries use: SDL's tick count by default. Tests and tools install their own.
using HostOsdClock = uint32_t (*)();
void host_osd_set_clock(HostOsdClock clock);
