// Launcher pictures as OpenGL textures: decoded to 8-bit RGBA, optionally made transparent by a colour
// key taken from the first pixel. Needs the launcher's GL context to be current.
#pragma once

#include <cstdint>

struct LauncherTexture {
    uint32_t id;     // OpenGL texture name; 0 is no picture
    int32_t width;   // 0 when loading failed
    int32_t height;
};

// Loads without colour key; returns out. A missing or undecodable file gives {0, 0, 0}.
LauncherTexture* launcher_texture_load(LauncherTexture* out, const char* path);
// Pixels within tolerance (largest channel difference) of the first pixel's colour become transparent;
// a negative tolerance counts as 0.
LauncherTexture* launcher_texture_load_colorkey(LauncherTexture* out, const char* path, int tolerance);
// A controller picture: a TGA whose header says 32 bits per pixel keeps its own alpha; any other picture
// is keyed by its first pixel at tolerance 24.
LauncherTexture* launcher_texture_load_pad(LauncherTexture* out, const char* path);
// Deletes the GL texture and sets id 0 (size kept); null and empty records are accepted.
void launcher_texture_free(LauncherTexture* texture);
