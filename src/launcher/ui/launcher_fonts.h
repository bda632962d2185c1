// The launcher's font files, read and looked over before Dear ImGui is given them. ImGui stops the
// program on a font file it cannot open or parse; a broken or partial installation must only cost the
// glyphs, so a file that is missing, unreadable, cut short or not a font is refused here instead.
#pragma once

#include <string>

// The largest font file the launcher reads (its largest, the Japanese subset, is under 2 MiB).
inline constexpr unsigned long long kLauncherFontMaxBytes = 64ull << 20;

// Reads the font file at path into *data and checks its table directory: every table lies inside the
// file, and the tables a TrueType or OpenType font cannot be drawn without are there and long enough.
// On failure *data is emptied and *problem says what is wrong with the file, naming it ("cannot read
// PATH: No such file or directory", "PATH is not a font file").
bool launcher_font_read(const std::string& path, std::string* data, std::string* problem);
