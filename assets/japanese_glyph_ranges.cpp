// Prints Dear ImGui's Japanese glyph ranges as "U+XXXX-YYYY" lines, so the Japanese face can be cut down
// to exactly the glyphs the launcher's font atlas takes from it.
#include <imgui.h>

#include <cstdio>

int main() {
    ImFontAtlas atlas;
    for (const ImWchar* r = atlas.GetGlyphRangesJapanese(); r[0]; r += 2) std::printf("U+%04X-%04X\n", r[0], r[1]);
    return 0;
}
