// The game window's icon: "tessaly.png" shipped beside the program. Every failure leaves SDL's default
// icon and prints nothing.
#pragma once

#include <cstdint>
#include <filesystem>
#include <vector>

struct SDL_Window;

// Sets the icon of window from the first picture found for the program path (argv0, may be null).
void psx_apply_window_icon(SDL_Window* window, const char* argv0);

// The icon picture for a base folder as 8-bit RGBA: the first regular file of base/assets/tessaly.png,
// base/tessaly.png, base/../assets/tessaly.png. A candidate that exists but does not read or decode ends the
// search (false).
bool window_icon_load(const std::filesystem::path& base, std::vector<uint8_t>* rgba, int* width, int* height);
