// The menu drawn into a 0xAARRGGBB picture with a built-in 5x7 capital font, for hosts that present the
// game from a pixel buffer. Every length is a multiple of one unit that grows with the picture's height
// (224 lines, the console's usual picture height, make one unit), so the menu keeps its proportions.
#include "launcher/runtime_menu/riraza_runtime_ui.h"

#include "launcher/runtime_menu/runtime_ui_items.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <iterator>

namespace {

// Paints the open settings menu over the caller's pixels, from scratch on each call. The exported
// render function takes the unit from the height and the colours from the platform id, then draws
// back to front: shade, panel, frame, title, rows, help and status. It draws through Canvas, where
// text looks up glyphs and turns lit cells into boxes, so box is the one place that clips and
// writes pixels. The shade blends with what the buffer holds, so the game's frame must be there
// before the call, and a second call on the same frame darkens it again.
constexpr int kUnitLines = 224;
// Black at 130 leaves 125/255 of the picture: a white channel of 255 becomes 125.
constexpr uint8_t kShadeAlpha = 130;
// At 238 the panel lets 17/255 of the shaded picture through.
constexpr uint8_t kPanelAlpha = 238;
constexpr const char* kDefaultTitle = "Settings";
constexpr const char* kNavigationHint = "UP/DOWN SELECT  LEFT/RIGHT CHANGE  ENTER ACCEPT";

// --- The font -------------------------------------------------------------------------------------

constexpr int kGlyphColumns = 5;
constexpr int kGlyphRows = 7;
// Five cells and one blank column, so neighbouring characters do not touch.
constexpr int kAdvanceUnits = 6;

// A glyph from its seven rows of five cells, top row first ('#' lit). Row r lands in bits 5r..5r+4 with
// the leftmost cell in the row's highest bit.
constexpr uint64_t glyph(const char* rows) {
    uint64_t bits = 0;
    int cell = 0;
    for (const char* c = rows; *c; ++c) {
        // The spaces between rows are not counted as cells; they only make the patterns readable.
        if (*c != '#' && *c != '.') continue;
        const int row = cell / kGlyphColumns;
        const int column = cell % kGlyphColumns;
        // Cell 0 (row 0, column 0) sets bit 4; cell 7 (row 1, column 2) sets bit 5 + 2 = 7. The 35
        // cells need bits 0 to 34, hence the 64-bit one being shifted.
        if (*c == '#') bits |= uint64_t{1} << (row * kGlyphColumns + (kGlyphColumns - 1 - column));
        ++cell;
    }
    return bits;
}

constexpr uint64_t kFallback = glyph(".###. #...# ...#. ..#.. ..#.. ..... ..#..");

// Characters 0x20 (space) to 0x5F (underscore). The characters the menu's texts never need draw the
// fallback, a question mark.
constexpr uint64_t kFont[] = {
    glyph("..... ..... ..... ..... ..... ..... ....."),  // space
    glyph("..#.. ..#.. ..#.. ..#.. ..#.. ..... ..#.."),  // !
    kFallback,                                          // "
    glyph(".#.#. .#.#. ##### .#.#. ##### .#.#. .#.#."),  // #
    kFallback,                                          // $
    glyph("##... ##..# ...#. ..#.. .#... #..## ...##"),  // %
    kFallback,                                          // &
    glyph("..#.. ..#.. .#... ..... ..... ..... ....."),  // '
    glyph("...#. ..#.. .#... .#... .#... ..#.. ...#."),  // (
    glyph(".#... ..#.. ...#. ...#. ...#. ..#.. .#..."),  // )
    kFallback,                                          // *
    glyph("..... ..#.. ..#.. ##### ..#.. ..#.. ....."),  // +
    glyph("..... ..... ..... ..... .##.. ..#.. .#..."),  // ,
    glyph("..... ..... ..... ##### ..... ..... ....."),  // -
    glyph("..... ..... ..... ..... ..... ..##. ..##."),  // .
    glyph("..... ....# ...#. ..#.. .#... #.... ....."),  // /
    glyph(".###. #...# #..## #.#.# ##..# #...# .###."),  // 0
    glyph("..#.. .##.. ..#.. ..#.. ..#.. ..#.. .###."),  // 1
    glyph(".###. #...# ....# ...#. ..#.. .#... #####"),  // 2
    glyph("##### ...#. ..#.. ...#. ....# #...# .###."),  // 3
    glyph("...#. ..##. .#.#. #..#. ##### ...#. ...#."),  // 4
    glyph("##### #.... ####. ....# ....# #...# .###."),  // 5
    glyph("..##. .#... #.... ####. #...# #...# .###."),  // 6
    glyph("##### ....# ...#. ..#.. .#... .#... .#..."),  // 7
    glyph(".###. #...# #...# .###. #...# #...# .###."),  // 8
    glyph(".###. #...# #...# .#### ....# ...#. .##.."),  // 9
    glyph("..... .##.. .##.. ..... .##.. .##.. ....."),  // :
    kFallback,                                          // ;
    glyph("...#. ..#.. .#... #.... .#... ..#.. ...#."),  // <
    glyph("..... ..... ##### ..... ##### ..... ....."),  // =
    glyph(".#... ..#.. ...#. ....# ...#. ..#.. .#..."),  // >
    kFallback,                                          // ?
    kFallback,                                          // @
    glyph(".###. #...# #...# ##### #...# #...# #...#"),  // A
    glyph("####. #...# #...# ####. #...# #...# ####."),  // B
    glyph(".###. #...# #.... #.... #.... #...# .###."),  // C
    glyph("###.. #..#. #...# #...# #...# #..#. ###.."),  // D
    glyph("##### #.... #.... ####. #.... #.... #####"),  // E
    glyph("##### #.... #.... ####. #.... #.... #...."),  // F
    glyph(".###. #...# #.... #.### #...# #...# .####"),  // G
    glyph("#...# #...# #...# ##### #...# #...# #...#"),  // H
    glyph(".###. ..#.. ..#.. ..#.. ..#.. ..#.. .###."),  // I
    glyph("..### ...#. ...#. ...#. ...#. #..#. .##.."),  // J
    glyph("#...# #..#. #.#.. ##... #.#.. #..#. #...#"),  // K
    glyph("#.... #.... #.... #.... #.... #.... #####"),  // L
    glyph("#...# ##.## #.#.# #.#.# #...# #...# #...#"),  // M
    glyph("#...# #...# ##..# #.#.# #..## #...# #...#"),  // N
    glyph(".###. #...# #...# #...# #...# #...# .###."),  // O
    glyph("####. #...# #...# ####. #.... #.... #...."),  // P
    glyph(".###. #...# #...# #...# #.#.# #..#. .##.#"),  // Q
    glyph("####. #...# #...# ####. #.#.. #..#. #...#"),  // R
    glyph(".#### #.... #.... .###. ....# ....# ####."),  // S
    glyph("##### ..#.. ..#.. ..#.. ..#.. ..#.. ..#.."),  // T
    glyph("#...# #...# #...# #...# #...# #...# .###."),  // U
    glyph("#...# #...# #...# #...# #...# .#.#. ..#.."),  // V
    glyph("#...# #...# #...# #.#.# #.#.# #.#.# .#.#."),  // W
    glyph("#...# #...# .#.#. ..#.. .#.#. #...# #...#"),  // X
    glyph("#...# #...# .#.#. ..#.. ..#.. ..#.. ..#.."),  // Y
    glyph("##### ....# ...#. ..#.. .#... #.... #####"),  // Z
    glyph(".###. .#... .#... .#... .#... .#... .###."),  // [
    kFallback,                                          // backslash
    glyph(".###. ...#. ...#. ...#. ...#. ...#. .###."),  // ]
    kFallback,                                          // ^
    glyph("..... ..... ..... ..... ..... ..... #####"),  // _
};
// glyph_for indexes by character code, so a missing entry would shift every glyph after it.
static_assert(std::size(kFont) == 64, "one glyph per character from space to underscore");
static_assert(kFont['?' - 0x20] == kFallback, "the question mark is the fallback glyph");

// Small letters share the capitals' glyphs: 'a' becomes 'A' and reads entry 0x41 - 0x20 = 33.
// Codes outside the table, such as '{' or a tab, give the fallback, so the index stays within 0 to
// 63.
uint64_t glyph_for(unsigned char c) {
    if (c >= 'a' && c <= 'z') c = static_cast<unsigned char>(c - 'a' + 'A');
    if (c >= 0x20 && c <= 0x5F) return kFont[c - 0x20];
    return kFallback;
}

// --- Colours --------------------------------------------------------------------------------------

struct Palette {
    // The palettes below fill these by position, so the order matters. Values are 0xRRGGBB without
    // alpha, which box supplies.
    uint32_t panel, line, highlight, accent, dim, text;
};

constexpr Palette kPalettePs = {0x121725, 0x283147, 0x202c45, 0x2d7cff, 0x7d89a2, 0xe8ebf5};
constexpr Palette kPaletteGba = {0x17152a, 0x342f52, 0x292545, 0x766cf0, 0x8582a4, 0xebeaf4};
constexpr Palette kPaletteGbc = {0x1a121d, 0x3b2943, 0x2d1f34, 0x9a5cff, 0x97899e, 0xeeeaf0};
constexpr Palette kPaletteGb = {0x141a0f, 0x2d381f, 0x232c18, 0x9a5cff, 0x8a9279, 0xe9ecdf};
constexpr Palette kPaletteGe = {0x111725, 0x25344b, 0x1f2c43, 0x16a1e6, 0x7e8aa3, 0xe9ecf5};
constexpr Palette kPaletteNds = {0x13151a, 0x343b44, 0x212a30, 0x5392ec, 0x8e97a2, 0xebeff4};
constexpr Palette kPaletteN64 = {0x181a1d, 0x34363b, 0x2c2e34, 0x3473df, 0x898e97, 0xecedf0};
constexpr Palette kPaletteNes = {0x181b1e, 0x33373c, 0x2c2f36, 0xe43127, 0x898e95, 0xebebed};
constexpr Palette kPaletteDefault = {0x131a28, 0x2b3550, 0x242f46, 0x9a5cff, 0x8690a8, 0xebedf6};

// Whether the id begins with the prefix, letters compared without case.
bool starts_with(const char* id, const char* prefix) {
    for (; *prefix; ++prefix, ++id) {
        char c = *id;
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
        // An id shorter than the prefix also stops here, since its closing zero differs from the
        // prefix's letter; nothing past its end is read. Only the id is folded, so prefixes must
        // be given in capitals.
        if (c != *prefix) return false;
    }
    return true;
}

// The first matching prefix wins; a null or unmatched id gets the default colours.
const Palette& palette_for(const char* id) {
    if (!id) return kPaletteDefault;
    if (starts_with(id, "PS")) return kPalettePs;
    if (starts_with(id, "GBA")) return kPaletteGba;
    if (starts_with(id, "GBC")) return kPaletteGbc;
    // Must stay after GBA and GBC, which also begin with GB and would otherwise get this palette.
    if (starts_with(id, "GB")) return kPaletteGb;
    if (starts_with(id, "GE")) return kPaletteGe;
    if (starts_with(id, "NDS")) return kPaletteNds;
    if (starts_with(id, "N64")) return kPaletteN64;
    if (starts_with(id, "NES")) return kPaletteNes;
    return kPaletteDefault;
}

// --- Drawing --------------------------------------------------------------------------------------

struct Canvas {
    uint8_t* base;
    // Width and height count pixels, but stride counts bytes from one row to the next, so rows may
    // end in padding.
    int width, height, stride;
    int u;

    // Widening y before the multiplication keeps the byte offset out of int range limits. The row
    // is not checked here; box passes only rows inside the picture.
    uint32_t* row(int y) const { return reinterpret_cast<uint32_t*>(base + static_cast<size_t>(y) * stride); }

    // A box in colour 0xRRGGBB at alpha, clipped to the picture; the result is opaque.
    void box(int x, int y, int w, int h, uint32_t rgb, uint8_t alpha = 255) const {
        // The far edges are taken before x and y are clamped. A box at x = -3 of width 5 ends at 2
        // and covers columns 0 and 1; clamping first would stretch it to 5.
        const int x1 = std::min(x + std::max(w, 0), width), y1 = std::min(y + std::max(h, 0), height);
        x = std::max(x, 0);
        y = std::max(y, 0);
        const uint32_t cr = (rgb >> 16) & 0xff, cg = (rgb >> 8) & 0xff, cb = rgb & 0xff;
        for (int py = y; py < y1; ++py) {
            uint32_t* p = row(py);
            for (int px = x; px < x1; ++px) {
                if (alpha == 255) {
                    p[px] = 0xff000000u | rgb;
                    continue;
                }
                const uint32_t old = p[px];
                // Red 18 at alpha 238 over 200 gives (4284 + 3400) / 255 = 30, rounded down. The
                // weights add up to 255, so a result never exceeds 255 or spills into the next
                // channel.
                const auto mix = [alpha](uint32_t c, uint32_t o) { return (c * alpha + o * (255u - alpha)) / 255u; };
                p[px] = 0xff000000u | mix(cr, (old >> 16) & 0xff) << 16 | mix(cg, (old >> 8) & 0xff) << 8 |
                        mix(cb, old & 0xff);
            }
        }
    }

    // Text from (x, y) until a character's body would pass right_limit; bytes of 0x80 and above are
    // passed over without moving.
    void text(int x, int y, const char* s, int right_limit, uint32_t rgb) const {
        if (!s) return;
        for (; *s; ++s) {
            const auto c = static_cast<unsigned char>(*s);
            if (c >= 0x80) continue;
            // Only the five body columns must fit, not the blank one after them. A character that
            // does not fit ends the text, so none is drawn in part.
            if (x + kGlyphColumns * u > right_limit) return;
            const uint64_t bits = glyph_for(c);
            for (int r = 0; r < kGlyphRows; ++r) {
                for (int col = 0; col < kGlyphColumns; ++col) {
                    // Reads the cells in the bit order glyph wrote them; the two formulas must
                    // change together.
                    if ((bits >> (r * kGlyphColumns + (kGlyphColumns - 1 - col))) & 1u) {
                        box(x + col * u, y + r * u, u, u, rgb);
                    }
                }
            }
            x += kAdvanceUnits * u;
        }
    }

    // Skips the same bytes as text, or right-aligned strings would be misplaced. The last
    // character's blank column counts too: three characters at u = 2 measure 36 pixels, of which
    // 34 can be lit. Null measures 0.
    int text_width(const char* s) const {
        int w = 0;
        for (; s && *s; ++s) w += static_cast<unsigned char>(*s) < 0x80 ? kAdvanceUnits * u : 0;
        return w;
    }
};

// The value column of an item row.
void item_value_text(const RirazaRuntimeUi* ui, const RirazaRuntimeUiItem& item, char (&out)[32]) {
    if (item.kind == RIRAZA_RUNTIME_UI_ACTION) {
        std::snprintf(out, sizeof out, ">");
        return;
    }
    int32_t value = 0;
    // A value that cannot be read shows as a question mark, and the row is still drawn.
    if (!riraza_runtime_ui_current_value(ui, &item, &value)) {
        std::snprintf(out, sizeof out, "?");
        return;
    }
    if (item.kind == RIRAZA_RUNTIME_UI_TOGGLE) {
        std::snprintf(out, sizeof out, "%s", value ? "On" : "Off");
    } else if (item.kind == RIRAZA_RUNTIME_UI_CHOICE && item.choice_labels) {
        const char* label = runtime_ui_choice_label(item, value);
        // A value without a label must not reach %s as null. Labels longer than 31 bytes are cut
        // to fit the buffer.
        std::snprintf(out, sizeof out, "%s", label ? label : "?");
    } else {
        std::snprintf(out, sizeof out, "%d", value);
    }
}

}  // namespace

// A closed menu or unusable arguments leave both the pixels and the status countdown untouched.
// The buffer must hold height rows of stride bytes each.
extern "C" void riraza_runtime_ui_render_argb8888(RirazaRuntimeUi* ui, uint32_t* pixels, int width, int height,
                                                   int stride) {
    if (!ui || !ui->open || !pixels || width <= 0 || height <= 0 || stride < 4 * width) return;
    // Whole units only: 480 lines give 2, 1080 give 4, and anything below 224 stays at 1.
    const int u = height >= kUnitLines ? height / kUnitLines : 1;
    const Canvas cv{reinterpret_cast<uint8_t*>(pixels), width, height, stride, u};
    const Palette& pal = palette_for(ui->config.platform_id);

    cv.box(0, 0, width, height, 0x000000, kShadeAlpha);
    // At u = 1 a 320-pixel picture gets the full 244 with 38 left on each side; a 240-pixel one
    // gets 228, keeping 6 at each edge.
    const int w = std::min(244 * u, width - 12 * u);
    const int x0 = (width - w) / 2;
    const int panel_h = height - 12 * u;
    cv.box(x0, 6 * u, w, panel_h, pal.panel, kPanelAlpha);
    cv.box(x0, 6 * u, w, u, pal.accent);
    cv.box(x0, 6 * u + panel_h - u, w, u, pal.accent);
    cv.box(x0, 6 * u, u, panel_h, pal.accent);
    cv.box(x0 + w - u, 6 * u, u, panel_h, pal.accent);

    const int left = x0 + 8 * u;
    const int right = x0 + w - 8 * u;
    const char* title = ui->config.title ? ui->config.title : kDefaultTitle;
    cv.text(left, 14 * u, title, right, pal.accent);
    int shift = 0;
    const char* subtitle = ui->config.subtitle;
    if (subtitle && *subtitle) {
        const int sub_w = cv.text_width(subtitle);
        // With a panel of 244 units there are 228 for text. "Settings" takes 48 and the gap 4, so
        // a subtitle of 29 characters (174) stays beside the title and one of 30 (180) moves below
        // it.
        const bool same_line = cv.text_width(title) + sub_w + 4 * u <= w - 16 * u;
        if (!same_line) shift = 10 * u;
        // A subtitle wider than the panel starts at the left margin and loses its end.
        cv.text(std::max(right - sub_w, left), same_line ? 14 * u : 24 * u, subtitle, right, pal.dim);
    }
    cv.box(left, 30 * u + shift, w - 16 * u, u, pal.line);

    const int first_row_y = 38 * u + shift;
    const int row_step = 15 * u;
    // At 224 lines without a shift this is (224 - 34 - 38) / 15 = 10 rows, or 9 with the shift.
    // The minimum of 1 also keeps the conversions to size_t below from turning a negative count
    // into a huge one.
    const int visible = std::max(1, (height - 34 * u - first_row_y) / row_step);
    const bool items = ui->in_section != 0;
    const size_t row_count =
        items ? riraza_runtime_ui_section_item_count(ui, ui->current_section) : ui->section_count;
    const size_t selected = items ? ui->current_item : ui->current_section;
    // No scroll position is stored: with 10 visible rows, selection 12 makes row 3 the first and
    // stands on the last line.
    const size_t first = selected >= static_cast<size_t>(visible) ? selected - visible + 1 : 0;
    for (size_t i = first; i < row_count && i < first + visible; ++i) {
        const int y = first_row_y + static_cast<int>(i - first) * row_step;
        const bool is_selected = i == selected;
        // Drawn before the row's text, which would otherwise be covered. It begins 3 units above
        // the text and is one row step high, so it meets the next row's band.
        if (is_selected) cv.box(x0 + 4 * u, y - 3 * u, w - 8 * u, row_step, pal.highlight);
        if (!items) {
            cv.text(left, y, ui->sections[i], x0 + w - 20 * u, is_selected ? pal.text : pal.dim);
            cv.text(x0 + w - 13 * u, y, ">", right, is_selected ? pal.accent : pal.dim);
            continue;
        }
        const RirazaRuntimeUiItem* item = riraza_runtime_ui_section_item(ui, ui->current_section, i);
        // The row stays blank, and the others keep their places because y comes from the index.
        if (!item) continue;
        char value[32];
        item_value_text(ui, *item, value);
        // The value is measured first and set against the right margin; the label then has to stop
        // 8 units before it.
        const int value_x = right - cv.text_width(value);
        // A disabled item can be selected and keeps its highlight band, but its text stays dim.
        const bool lit = is_selected && riraza_runtime_ui_item_enabled(ui, item);
        cv.text(left, y, item->label, value_x - 8 * u, lit ? pal.text : pal.dim);
        cv.text(value_x, y, value, right, lit ? pal.accent : pal.dim);
    }

    cv.box(left, height - 38 * u, w - 16 * u, u, pal.line);
    const RirazaRuntimeUiItem* current = items ? runtime_ui_current_item(ui) : nullptr;
    // The section list has no current item, so it shows the key hint, as do items without help.
    const char* help = (current && current->help && *current->help) ? current->help : kNavigationHint;
    cv.text(left, height - 31 * u, help, right, pal.dim);
    // The status lasts for a number of drawn frames, not a time: a count of 1 is shown in this
    // call and gone in the next.
    if (ui->status_frames > 0) {
        cv.text(right - cv.text_width(ui->status), height - 18 * u, ui->status, right, pal.accent);
        --ui->status_frames;
    }
}
