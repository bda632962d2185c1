// Text translation: the tables (TOML files in "translations") and the run-time hooks that apply them.
#include "config/text_xlate.h"
#include "config/toml_file.h"

#include "base/frame_counter.h"
#include "core/dirty_ram.h"
#include "core/env_switch.h"
#include "core/host_hooks.h"
#include "core/memory.h"
#include "gpu/gpu_render.h"

#include <fmt/format.h>
#include <toml.hpp>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace {

namespace fs = std::filesystem;

// How a message ends. None adds no terminator to an in-place message, though a register
// replacement still gets a zero byte. Nul in a table entry also means "as the record had it",
// because apply() then takes the terminator that was read from RAM.
enum class Term : u32 { None = 0, Nul = 1, Ffff = 2 };

// Value of the table, found by source_key() of the original bytes. The text stays UTF-8 and is
// transcoded at each use.
struct TableEntry {
    std::string text;
    Term term = Term::Nul;
};

// A fixed-width label at a known address. It is overwritten once, when the bytes at addr equal
// src; width may be larger than src, and the rest is filled with full-width spaces.
struct GlyphLabel {
    u32 addr = 0;
    u32 width = 0;
    std::vector<u8> src;
    std::string text;
    bool patched = false;
};

// A message rewritten where it lies in RAM, so its replacement is bounded by the length of src. It
// comes from a table entry that also gives ram_addr, and the same text then serves the register
// scan too.
struct MsgInplace {
    u32 addr = 0;
    std::vector<u8> src;
    std::string text;
    Term term = Term::Nul;
    bool patched = false;
};

// A rectangle of 16-bit VRAM pixels, stored row by row. Loading guarantees that src and dst both
// hold w * h values and that the rectangle lies inside VRAM, so the apply loop indexes them
// without checks.
struct VramPatch {
    int32_t x = 0, y = 0, w = 0, h = 0;
    std::vector<uint16_t> src;
    std::vector<uint16_t> dst;
    // Counts each time the patch was written. Unlike a label, a patch has no done flag, since a
    // later upload can bring the original pixels back.
    u64 applied = 0;
};

// Address of a full-width space (bytes 0x40 0x81) that is turned into a 0xFF 0xFF terminator,
// which splits one record into two.
struct MsgSep {
    u32 addr = 0;
    bool done = false;
};

// A capture keeps just this many leading bytes for the report, while its key and len cover the
// whole record. The value must fit the u8 field stored.
constexpr size_t kCaptureBytes = 96;
constexpr size_t kMaxCaptured = 60000;
constexpr size_t kRecordMax = 512;  // the record buffer; at most 511 bytes precede a terminator
constexpr u32 kScratchSlots = 32;
// The longest replacement is 512 bytes plus a two-byte terminator, 514 in all, so this span covers
// every byte of it.
constexpr u32 kScratchSpan = 516;  // a replacement plus its terminator, as seen from a later pointer
// Calls of the dispatch hook between two service passes over the waiting labels, messages and
// separators.
constexpr u32 kServiceEvery = 512;
constexpr u32 kMinStackPointer = 0x80001000u;
// Distance from the stack pointer down to the scratch area. With the 0x100 bytes kept free under
// the stack pointer, 0x800 bytes are left for the replacements of one call, plus up to 7 from
// rounding down.
constexpr u32 kScratchBelowSp = 0x900;
// Room left free right below the stack pointer for the called routine's own frame.
constexpr u32 kCalleeFrameRoom = 0x100;
constexpr uint16_t kFullWidthSpace = 0x8140;
constexpr int kVramWidth = 1024;
constexpr int kVramHeight = 512;

// One distinct record seen by the register scan. addr, pc, ra and count follow the latest
// sighting, while frame stays at the first one. xl tells whether the current table has an entry
// for it, and is worked out again on each load.
struct CapturedText {
    u8 bytes[kCaptureBytes] = {};
    u8 stored = 0;
    uint16_t len = 0;
    u32 addr = 0;
    u32 pc = 0;
    u32 ra = 0;
    u32 frame = 0;
    u64 count = 0;
    Term term = Term::Nul;
    bool xl = false;
};

// All state of the module. mtx guards the containers and is taken by the passes, the capture and
// the debug command. The pending counters and the two switches are atomic so that the dispatch and
// upload hooks can turn away early without locking.
struct XlateState {
    std::unordered_map<u64, TableEntry> table;
    std::unordered_map<u64, CapturedText> inv;
    std::vector<GlyphLabel> glyph_labels;
    std::vector<VramPatch> vram_patches;
    std::vector<MsgInplace> msg_inplace;
    std::vector<MsgSep> msg_seps;
    std::string lang = "en";
    std::string dir;
    std::atomic<bool> capture_on{false};
    std::atomic<bool> apply_armed{false};
    // The pending counts hold the items still waiting for their bytes. At zero the pass is skipped
    // until the next load sets them again.
    std::atomic<int> glyph_pending{0};
    std::atomic<int> vram_patch_n{0};
    std::atomic<int> msg_inplace_pending{0};
    std::atomic<int> msg_sep_pending{0};
    std::atomic<u64> calls{0};
    std::atomic<u64> hits{0};
    u32 scratch_ring[kScratchSlots] = {};
    std::atomic<u32> scratch_pos{0};
    std::mutex mtx;
};

// Functions with the suffix _locked expect the caller to hold s_xlate.mtx. The mutex is not
// recursive, so they must not take it again.
XlateState s_xlate;
int s_env_le = -1;

// The machine calls the per-dispatch hook only while capture or translation is on.
void arm_dispatch_hook() { host_arm(kHostArmedTextDispatch, s_xlate.capture_on || s_xlate.apply_armed); }
int s_env_allow_nul = -1;

// ---------------------------------------------------------------------------------------------------------
// Guest RAM

bool in_ram(u32 a) { return (a & 0x1F800000u) == 0; }
// Folds the segment bits and the RAM mirrors onto one 2 MB offset: 0x80012345, 0xA0012345 and
// 0x00212345 all give 0x12345. Check in_ram() first, since the mask also turns an address outside
// RAM into a valid-looking offset.
u32 ram_off(u32 a) { return a & 0x1FFFFFu; }

// The runtime wrote these bytes into RAM itself, past the bus: the text image takes them over and their pages
// count as written.
void note_patched(u32 a, const u8* bytes, u32 len) {
    // The text image is told the physical address, with the segment bits removed, while the
    // written note takes a RAM offset.
    dirty_ram_text_bless(a & 0x1FFFFFFFu, bytes, len);
    dirty_ram_note_written(ram_off(a), len);
}
// A range that can be touched through the host pointer: both ends in RAM and no wrap at a mirror boundary.
bool range_ok(u32 a, u32 len) {
    if (len == 0 || !in_ram(a)) return false;
    // Using the last byte and not the end keeps a range that stops exactly at the top of the
    // address space from wrapping. The sum with ram_off() is done in 64 bits, so a large len
    // cannot wrap either.
    u32 last = a + (len - 1);
    return last >= a && in_ram(last) && ram_off(a) + uint64_t(len) <= kRamBytes;
}

// ---------------------------------------------------------------------------------------------------------
// Shift-JIS

bool sj_lead(u8 b) { return (b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xFC); }
// 0x7F is left out, as Shift-JIS does not use it as a second byte.
bool sj_trail(u8 b) { return (b >= 0x40 && b <= 0x7E) || (b >= 0x80 && b <= 0xFC); }
bool sj_single(u8 b) { return (b >= 0x20 && b <= 0x7E) || (b >= 0xA1 && b <= 0xDF); }

// 64-bit hash by xor and multiply, in the manner of FNV-1a. Table entries and records read from
// RAM must both pass through it, over the same bytes without the terminator, or no lookup will
// match. Changing it changes the hashes in the debug report as well.
u64 source_key(const u8* p, size_t n) {
    u64 h = 0x14650FB0739D0383ull;
    for (size_t i = 0; i < n; i++) h = (h ^ p[i]) * 0x100000001B3ull;
    return h;
}

// Maps a code point to its full-width Shift-JIS code. Full-width forms are first folded to ASCII,
// so both 'C' (0x43) and U+FF23 give 0x8260 + 2 = 0x8262. What has no mapping, accented letters
// and kana included, becomes a full-width space, so each code point yields exactly one two-byte
// code.
uint16_t sj_code(u32 cp) {
    if (cp >= 0xFF01 && cp <= 0xFF5E) cp -= 0xFEE0;
    if (cp >= 'A' && cp <= 'Z') return static_cast<uint16_t>(0x8260 + (cp - 'A'));
    if (cp >= 'a' && cp <= 'z') return static_cast<uint16_t>(0x8281 + (cp - 'a'));
    if (cp >= '0' && cp <= '9') return static_cast<uint16_t>(0x824F + (cp - '0'));
    switch (cp) {
    case 0x21: return 0x8149;
    case 0x22: return 0x8168;
    case 0x24: return 0x8190;
    case 0x25: return 0x8193;
    case 0x26: return 0x8195;
    case 0x27: return 0x8166;
    case 0x28: return 0x8169;
    case 0x29: return 0x816A;
    case 0x2A: return 0x8196;
    case 0x2B: return 0x817B;
    case 0x2C: return 0x8143;
    case 0x2D: return 0x817C;
    case 0x2E: return 0x8144;
    case 0x2F: return 0x815E;
    case 0x3A: return 0x8146;
    case 0x3B: return 0x8147;
    case 0x3C: return 0x8183;
    case 0x3D: return 0x8181;
    case 0x3E: return 0x8184;
    case 0x3F: return 0x8148;
    case 0x40: return 0x8197;
    case 0x5B: return 0x816D;
    case 0x5D: return 0x816E;
    case 0x5F: return 0x8151;
    default: return kFullWidthSpace;
    }
}

constexpr u32 kUndecodable = 0xFFFFFFFFu;  // maps to the full-width space

// Decodes the UTF-8 text into code points; malformed bytes become one undecodable unit each.
std::vector<u32> utf8_decode(const std::string& s) {
    std::vector<u32> out;
    const auto* p = reinterpret_cast<const u8*>(s.data());
    size_t n = s.size();
    // Each branch checks that the whole sequence fits before it reads on, so text cut off at the
    // end cannot read past the string. Four-byte sequences have no branch: their bytes fall to the
    // last one and give four undecodable units, thus four spaces.
    for (size_t i = 0; i < n;) {
        u8 b = p[i];
        if (b < 0x80) {
            out.push_back(b);
            i++;
        } else if (b >= 0xC0 && b <= 0xDF && i + 1 < n) {
            out.push_back((u32(b & 0x1F) << 6) | (p[i + 1] & 0x3F));
            i += 2;
        } else if (b >= 0xE0 && b <= 0xEF && i + 2 < n) {
            out.push_back((u32(b & 0x0F) << 12) | (u32(p[i + 1] & 0x3F) << 6) | (p[i + 2] & 0x3F));
            i += 3;
        } else {
            out.push_back(kUndecodable);
            i++;
        }
    }
    return out;
}

// These three stand for layout controls in the table text. Each caller writes its own bytes for
// them, so they must be caught before sj_code(), which would make them spaces.
bool is_line_control(u32 cp) { return cp == 0x0A || cp == 0x0C || cp == 0x0D; }

// Low byte first: 0x8260 is stored as 0x60 0x82. Labels and in-place messages use this order,
// whatever PSX_XLATE_LE says.
void put_le(std::vector<u8>& out, uint16_t code) {
    out.push_back(static_cast<u8>(code & 0xFF));
    out.push_back(static_cast<u8>(code >> 8));
}

// Cheap first test for the register scan: a register whose first byte is a control, 0x80, 0xA0 or
// above 0xFC is dropped before any record is read.
bool sj_first_byte_textish(u8 b) {
    return (b >= 0x20 && b <= 0x7E) || (b >= 0x81 && b <= 0x9F) || (b >= 0xA1 && b <= 0xFC);
}

// Reads the Shift-JIS record at v into out (at most 511 bytes before the terminator).
bool sj_read_record(const u8* ram, u32 v, u8 (&out)[kRecordMax], u32& len, Term& term) {
    if (!in_ram(v) || !sj_first_byte_textish(ram[ram_off(v)])) return false;
    u32 n = 0, chars = 0, dbl = 0;
    u32 a = v;
    for (;;) {
        // Tested before the terminator is looked for, so a record with 512 bytes in front of its
        // terminator is refused and one with 511 is accepted.
        if (n >= kRecordMax) return false;
        // Running off the end of RAM ends the record as a zero byte would.
        if (!in_ram(a)) {
            term = Term::Nul;
            break;
        }
        u8 b = ram[ram_off(a)];
        if (b == 0) {
            term = Term::Nul;
            break;
        }
        bool next_in = in_ram(a + 1);
        u8 next = next_in ? ram[ram_off(a + 1)] : 0;
        // The second byte must be 0xFF too; a single 0xFF is copied as an ordinary byte, which
        // lets control pairs such as 0xFE 0xFF stay inside the record.
        if (b == 0xFF && next_in && next == 0xFF) {
            term = Term::Ffff;
            break;
        }
        // A pair is taken whole so that its second byte is not judged by itself. A lead byte
        // without a valid second byte falls through, is copied and counts as no character.
        if (sj_lead(b) && next_in && sj_trail(next)) {
            if (n + 2 > kRecordMax) return false;
            out[n++] = b;
            out[n++] = next;
            chars++;
            dbl++;
            a += 2;
            continue;
        }
        out[n++] = b;
        if (sj_single(b)) chars++;
        a++;
    }
    // Filters out values that only happen to look like text: it takes two double-byte characters
    // or three characters of any kind. "AB" is refused, "ABC" passes, and so do two kana.
    if (!(dbl > 1 || chars > 2)) return false;
    len = n;
    return true;
}

// Decides whether a record looks enough like Japanese to be listed. It counts pairs (d), pairs
// whose lead byte lies in the kana and kanji ranges (j), and pairs in the kana rows (k), where
// full-width digits and letters count too.
bool sj_capture_worthy(const u8* p, u32 len) {
    u32 d = 0, j = 0, k = 0;
    for (u32 i = 0; i + 1 < len;) {
        u8 lead = p[i], trail = p[i + 1];
        if (sj_lead(lead) && sj_trail(trail)) {
            d++;
            if ((lead >= 0x81 && lead <= 0x83) || (lead >= 0x88 && lead <= 0x9F) || (lead >= 0xE0 && lead <= 0xEA)) j++;
            if (lead == 0x83 || (lead == 0x82 && trail >= 0x4F)) k++;
            i += 2;
        } else {
            i++;
        }
    }
    // At least two k pairs, four fifths of the pairs in the Japanese ranges, and these filling
    // half of the bytes. With d = 10, j = 8 passes (40 >= 40) and j = 7 fails (35 < 40); with j =
    // 8 the record may be up to 32 bytes long.
    return len >= 4 && k >= 2 && d >= 1 && 5 * j >= 4 * d && 4 * j >= len;
}

// Table text to Shift-JIS bytes; line controls pass as single bytes for the caller to map.
void sj_transcode(const std::string& text, std::vector<u8>& out) {
    // When the switch is on the low byte comes first; otherwise the lead byte does, as Shift-JIS
    // text is normally stored.
    const bool little = psx_env_off_unless_1("PSX_XLATE_LE", s_env_le);
    for (u32 cp : utf8_decode(text)) {
        if (is_line_control(cp)) {
            // A lone control byte cannot be confused with part of a code: the codes from sj_code()
            // have bytes of 0x40 and above only.
            out.push_back(static_cast<u8>(cp));
            continue;
        }
        uint16_t code = cp == kUndecodable ? kFullWidthSpace : sj_code(cp);
        if (little)
            put_le(out, code);
        else {
            out.push_back(static_cast<u8>(code >> 8));
            out.push_back(static_cast<u8>(code & 0xFF));
        }
    }
}

// ---------------------------------------------------------------------------------------------------------
// Tables

std::vector<u8> hex_to_bytes(const std::string& t) {
    std::vector<u8> out;
    if (t.size() < 2) return out;
    auto nib = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    for (size_t i = 0; i + 1 < t.size(); i += 2) {
        int hi = nib(t[i]), lo = nib(t[i + 1]);
        if (hi < 0 || lo < 0) return {};
        out.push_back(static_cast<u8>(hi << 4 | lo));
    }
    return out;
}

// Two bytes make one pixel, low byte first: "3412" gives 0x1234. An odd number of bytes gives an
// empty result, which the size check in the loader then refuses.
std::vector<uint16_t> hex_to_halfwords(const std::string& t) {
    std::vector<u8> b = hex_to_bytes(t);
    std::vector<uint16_t> out;
    if (b.empty() || b.size() % 2) return out;
    for (size_t i = 0; i < b.size(); i += 2) out.push_back(static_cast<uint16_t>(b[i] | b[i + 1] << 8));
    return out;
}

// A key with a value of another type counts as absent, so a mistyped field drops to its default
// instead of throwing.
std::optional<std::string> get_str(const toml::value& t, const std::string& key) {
    if (!t.contains(key)) return std::nullopt;
    const auto& v = t.as_table().at(key);
    if (!v.is_string()) return std::nullopt;
    return v.as_string().str;
}

std::optional<int64_t> get_int(const toml::value& t, const std::string& key) {
    if (!t.contains(key)) return std::nullopt;
    const auto& v = t.as_table().at(key);
    if (!v.is_integer()) return std::nullopt;
    return v.as_integer();
}

// With translation off the table is still loaded, so that captures can be marked as translated or
// not, but nothing is applied.
bool language_off(const std::string& lang) { return lang.empty() || lang == "jp" || lang == "off"; }

// Replacement text for the current language, else English, else empty.
std::string choose_text(const toml::value& e, const std::string& lang) {
    // The English text is used only when the key for the language is absent. A key that is there
    // but empty, or not a string, gives an empty text, and with that the entry is skipped.
    if (e.contains(lang)) return get_str(e, lang).value_or("");
    return get_str(e, "en").value_or("");
}

// An entry's source bytes (src_hex) and replacement text: false when either is missing or empty.
bool source_and_text(const toml::value& e, const std::string& lang, std::vector<u8>* src, std::string* text) {
    const auto hex = get_str(e, "src_hex");
    if (!hex) return false;
    *src = hex_to_bytes(*hex);
    if (src->empty()) return false;
    *text = choose_text(e, lang);
    return !text->empty();
}

// The pointer leads into root and is valid only as long as root lives.
const toml::array* array_of(const toml::value& root, const char* name) {
    if (!root.is_table() || !root.contains(name)) return nullptr;
    const auto& v = root.as_table().at(name);
    return v.is_array() ? &v.as_array() : nullptr;
}

// Builds everything anew from the files in the folder. The caller holds mtx. Captured records
// survive a reload and only their xl marks are renewed, while the patched and done flags start at
// false again.
void load_tables_locked() {
    XlateState& s = s_xlate;
    s.table.clear();
    s.glyph_labels.clear();
    s.vram_patches.clear();
    s.msg_inplace.clear();
    s.msg_seps.clear();
    s.glyph_pending = 0;
    s.vram_patch_n = 0;
    s.msg_inplace_pending = 0;
    s.msg_sep_pending = 0;
    for (auto& [key, c] : s.inv) c.xl = false;

    // Without a folder the tables stay empty, yet the hook must still be set, because capture may
    // be on without any translation.
    std::error_code ec;
    if (s.dir.empty() || !fs::exists(fs::path(s.dir), ec)) {
        s.apply_armed = false;
        arm_dispatch_hook();
        return;
    }
    const bool off = language_off(s.lang);
    size_t n_entries = 0, n_glyph = 0, n_vram = 0, n_files = 0;

    // The error_code forms keep a folder or file that cannot be read from throwing; iteration then
    // simply ends or the file is passed over.
    fs::directory_iterator it(fs::path(s.dir), ec), end;
    for (; !ec && it != end; it.increment(ec)) {
        std::error_code fec;
        if (!fs::is_regular_file(it->path(), fec) || it->path().extension() != ".toml") continue;
        toml::value root;
        try {
            root = TessalyV4::parse_toml_file(it->path());
        } catch (...) {
            continue;
        }
        n_files++;
        if (const toml::array* entries = array_of(root, "entry")) {
            for (const auto& e : *entries) {
                std::vector<u8> src;
                std::string text;
                if (!e.is_table() || !source_and_text(e, s.lang, &src, &text)) continue;
                std::string t = get_str(e, "term").value_or("nul");
                // A word other than "ffff", "FFFF" or "none" counts as "nul".
                Term term = (t == "ffff" || t == "FFFF") ? Term::Ffff : t == "none" ? Term::None : Term::Nul;
                u32 ram_addr = static_cast<u32>(get_int(e, "ram_addr").value_or(0));
                // src and text are copied here, not moved, because the table line below still
                // needs them.
                if (ram_addr != 0) s.msg_inplace.push_back({ram_addr, src, text, term, false});
                // Two entries with the same source bytes share a key and the one read last wins.
                // The folder is listed in no set order, so duplicates across files should be
                // avoided. n_entries counts both, the table size only one.
                s.table[source_key(src.data(), src.size())] = {text, term};
                n_entries++;
            }
        }
        // Everything below patches memory or VRAM and is of no use to the capture list, so it is
        // left out when translation is off.
        if (off) continue;
        if (const toml::array* labels = array_of(root, "glyph_label")) {
            for (const auto& e : *labels) {
                std::vector<u8> src;
                std::string text;
                if (!e.is_table() || !e.contains("addr") || !source_and_text(e, s.lang, &src, &text)) continue;
                u32 addr = static_cast<u32>(get_int(e, "addr").value_or(0));
                u32 width = static_cast<u32>(get_int(e, "width").value_or(static_cast<int64_t>(src.size())));
                // A width below the source length would leave the tail of the original on screen,
                // so such a label is refused. Without a width the source length is taken.
                if (addr == 0 || width == 0 || width < src.size()) continue;
                s.glyph_labels.push_back({addr, width, std::move(src), std::move(text), false});
                n_glyph++;
            }
        }
        if (const toml::array* patches = array_of(root, "vram_patch")) {
            for (const auto& e : *patches) {
                if (!e.is_table()) continue;
                auto hex = get_str(e, "src_hex");
                if (!hex) continue;
                int32_t x = static_cast<int32_t>(get_int(e, "x").value_or(-1));
                int32_t y = static_cast<int32_t>(get_int(e, "y").value_or(-1));
                int32_t w = static_cast<int32_t>(get_int(e, "w").value_or(0));
                int32_t h = static_cast<int32_t>(get_int(e, "h").value_or(0));
                // The missing-value defaults of -1 and 0 fail this test, so all four fields are
                // required. The sums are 64-bit so that large numbers cannot overflow: x = 1000
                // with w = 24 fits, w = 25 does not.
                if (x < 0 || y < 0 || w <= 0 || h <= 0 || int64_t(x) + w > kVramWidth || int64_t(y) + h > kVramHeight) continue;
                std::vector<uint16_t> src = hex_to_halfwords(*hex);
                auto dst_hex = get_str(e, s.lang + "_hex");
                // As with texts, the English pixels step in only when the key for the language is
                // absent.
                if (!e.contains(s.lang + "_hex")) dst_hex = get_str(e, "en_hex");
                if (!dst_hex) continue;
                std::vector<uint16_t> dst = hex_to_halfwords(*dst_hex);
                size_t pixels = size_t(w) * size_t(h);
                if (src.size() != pixels || dst.size() != pixels) continue;
                s.vram_patches.push_back({x, y, w, h, std::move(src), std::move(dst), 0});
                n_vram++;
            }
        }
        if (const toml::array* seps = array_of(root, "msg_sep")) {
            for (const auto& e : *seps) {
                if (!e.is_table()) continue;
                u32 addr = static_cast<u32>(get_int(e, "addr").value_or(0));
                if (addr != 0) s.msg_seps.push_back({addr, false});
            }
        }
    }
    s.glyph_pending = static_cast<int>(s.glyph_labels.size());
    s.vram_patch_n = static_cast<int>(s.vram_patches.size());
    s.msg_inplace_pending = static_cast<int>(s.msg_inplace.size());
    s.msg_sep_pending = static_cast<int>(s.msg_seps.size());
    // Set after the counters, since the dispatch hook reads the counters only once this is true.
    // arm_dispatch_hook() below must follow it, as it reads the new value.
    s.apply_armed = !off && (!s.table.empty() || !s.glyph_labels.empty() || !s.vram_patches.empty() ||
                             !s.msg_inplace.empty() || !s.msg_seps.empty());
    for (auto& [key, c] : s.inv) c.xl = s.table.count(key) != 0;
    arm_dispatch_hook();
    std::fprintf(stderr,
                 "[xlate] loaded %zu entries + %zu glyph-labels + %zu vram-patches + %zu msg-inplace from %zu file(s) in %s "
                 "(lang=%s apply=%s)\n",
                 n_entries, n_glyph, n_vram, s.msg_inplace.size(), n_files, s.dir.c_str(), s.lang.c_str(),
                 s.apply_armed ? "on" : "off");
}

// ---------------------------------------------------------------------------------------------------------
// Service passes: labels, in-place messages and separators wait for their bytes to appear in RAM.

void glyph_pass(u8* ram) {
    std::lock_guard<std::mutex> lock(s_xlate.mtx);
    int pending = 0;
    for (auto& g : s_xlate.glyph_labels) {
        if (g.patched || g.text.empty() || g.width == 0) continue;
        if (!range_ok(g.addr, g.width) || g.width < g.src.size() ||
            std::memcmp(ram + ram_off(g.addr), g.src.data(), g.src.size()) != 0) {
            pending++;
            continue;
        }
        std::vector<u32> cps = utf8_decode(g.text);
        size_t next = 0;
        // An odd last byte is left untouched, since only two-byte codes are written: width 7 gives
        // three characters.
        const u32 limit = g.width & ~1u;
        std::vector<u8> out;
        // Fills the width exactly. Text that is too long is cut, and short text is padded: "AB" in
        // width 8 becomes two letters and two spaces, which wipes out the rest of the original.
        while (out.size() + 2 <= limit) {
            uint16_t code = kFullWidthSpace;
            if (next < cps.size()) {
                u32 cp = cps[next++];
                code = (cp == kUndecodable || is_line_control(cp)) ? kFullWidthSpace : sj_code(cp);
            }
            put_le(out, code);
        }
        if (out.empty()) {
            pending++;
            continue;
        }
        std::memcpy(ram + ram_off(g.addr), out.data(), out.size());
        note_patched(g.addr, ram + ram_off(g.addr), static_cast<u32>(out.size()));
        g.patched = true;
    }
    s_xlate.glyph_pending = pending;
}

// Length of the terminator at a (0 when there is none): a zero byte is 1, 0xFF 0xFF is 2.
u32 original_terminator_bytes(const u8* ram, u32 a) {
    if (!in_ram(a)) return 0;
    const u8 b = ram[ram_off(a)];
    if (b == 0x00) return 1;
    if (b == 0xFF && in_ram(a + 1) && ram[ram_off(a + 1)] == 0xFF) return 2;
    return 0;
}

// Overwrites messages where they stand. Each code point becomes two bytes, so the replacement has
// an even length, is cut or padded to the source length, and is written only if its terminator
// fits too.
void msg_inplace_pass(u8* ram) {
    std::lock_guard<std::mutex> lock(s_xlate.mtx);
    int pending = 0;
    for (auto& m : s_xlate.msg_inplace) {
        if (m.patched || m.text.empty() || m.src.empty()) continue;
        const u32 n = static_cast<u32>(m.src.size());
        if (!range_ok(m.addr, n) || std::memcmp(ram + ram_off(m.addr), m.src.data(), n) != 0) {
            pending++;
            continue;
        }
        std::vector<u8> out;
        for (u32 cp : utf8_decode(m.text)) {
            // Line controls become two-byte control codes here, so that they keep the even length
            // on which the cutting and padding below depend.
            if (cp == 0x0A) {
                out.push_back(0xFE), out.push_back(0xFF);
            } else if (cp == 0x0C) {
                out.push_back(0x30), out.push_back(0xFC);
            } else if (cp == 0x0D) {
                out.push_back(0x10), out.push_back(0xFC);
            } else {
                put_le(out, cp == kUndecodable ? kFullWidthSpace : sj_code(cp));
            }
        }
        while (out.size() > n) out.resize(out.size() - 2);
        // Padding keeps the terminator where the original had it. With Term::None the text stays
        // short and the original bytes after it remain.
        if (m.term != Term::None)
            while (out.size() + 2 <= n) put_le(out, kFullWidthSpace);
        const u32 L = static_cast<u32>(out.size());
        // The terminator lands after the replacement, where the original's own terminator stands when the
        // replacement fills the message. Only bytes that were checked are written: the source bytes, and
        // past them the original's terminator (a zero byte, or 0xFF 0xFF) right after the source. A
        // terminator that would reach further, or memory that is not RAM, leaves the message waiting.
        const u32 term_bytes = m.term == Term::Ffff ? 2 : m.term == Term::Nul ? 1 : 0;
        // With a 10-byte source, a three-character text and Term::Nul, padding gives L = 10. The
        // terminator needs byte 11, which is allowed only if a terminator stands there already: 10
        // + 1 <= 10 + 1. For Term::Ffff it takes 0xFF 0xFF, as 12 must not exceed 10 + 2.
        if (!range_ok(m.addr, L + 2) || L + term_bytes > n + original_terminator_bytes(ram, m.addr + n)) {
            pending++;
            continue;
        }
        u8* p = ram + ram_off(m.addr);
        std::memcpy(p, out.data(), L);
        if (m.term == Term::Ffff) {
            p[L] = 0xFF;
            p[L + 1] = 0xFF;
        } else if (m.term == Term::Nul) {
            p[L] = 0x00;
        }
        note_patched(m.addr, p, L + 2);
        m.patched = true;
    }
    s_xlate.msg_inplace_pending = pending;
}

// Turns full-width spaces at listed addresses into terminators. Afterwards sj_read_record() stops
// there, and the text behind it counts as the start of a string.
void msg_sep_pass(u8* ram) {
    std::lock_guard<std::mutex> lock(s_xlate.mtx);
    int pending = 0;
    for (auto& sep : s_xlate.msg_seps) {
        if (sep.done) continue;
        if (!range_ok(sep.addr, 2)) {
            pending++;
            continue;
        }
        u8* p = ram + ram_off(sep.addr);
        // The full-width space 0x8140 with its low byte first. Other bytes mean that the text is
        // not loaded yet, so the separator keeps waiting.
        if (p[0] == 0x40 && p[1] == 0x81) {
            p[0] = 0xFF;
            p[1] = 0xFF;
            note_patched(sep.addr, p, 2);
            sep.done = true;
        } else {
            pending++;
        }
    }
    s_xlate.msg_sep_pending = pending;
}

// ---------------------------------------------------------------------------------------------------------
// The register scan

bool starts_string(const u8* ram, u32 v) {
    u32 prev = v - 1;
    if (!in_ram(prev)) return true;
    u8 b = ram[ram_off(prev)];
    if (b == 0x00) return true;
    return b == 0xFF && in_ram(v - 2) && ram[ram_off(v - 2)] == 0xFF;
}

void capture(const u8* ram, u32 v, const u8* rec, u32 len, Term term, u64 key, u32 pc, u32 ra) {
    if (!starts_string(ram, v) || !sj_capture_worthy(rec, len)) return;
    std::lock_guard<std::mutex> lock(s_xlate.mtx);
    auto it = s_xlate.inv.find(key);
    // A known record is only updated, so it still counts after the list is full; the limit below
    // stops new ones alone.
    if (it != s_xlate.inv.end()) {
        it->second.addr = v;
        it->second.pc = pc;
        it->second.ra = ra;
        it->second.count++;
        return;
    }
    if (s_xlate.inv.size() >= kMaxCaptured) return;
    CapturedText c;
    c.stored = static_cast<u8>(std::min<u32>(len, kCaptureBytes));
    std::memcpy(c.bytes, rec, c.stored);
    c.len = static_cast<uint16_t>(len);
    c.addr = v;
    c.pc = pc;
    c.ra = ra;
    c.frame = psx_frame_number();
    c.count = 1;
    c.term = term;
    c.xl = s_xlate.table.count(key) != 0;
    s_xlate.inv.emplace(key, c);
}

// Rewrites reg to point at a translated copy below the stack when the table knows the record.
// `used`: bytes of the scratch area below the stack already taken by replacements of this call, so that
// two arguments of one call get copies of their own.
void apply(u8* ram, u32& reg, u32 sp, const u8* rec, u32 len, Term rec_term, u64 key, u32& used) {
    TableEntry entry;
    {
        // The entry is copied out so that the lock is not held during the transcoding and the
        // writes to RAM.
        std::lock_guard<std::mutex> lock(s_xlate.mtx);
        auto it = s_xlate.table.find(key);
        if (it == s_xlate.table.end()) return;
        entry = it->second;
    }
    // A record that ends in a zero byte may be binary data that passed as text. Unless the switch
    // allows it, one with control bytes other than 0x0A and 0x10 is left alone. Pairs are stepped
    // over whole.
    if (rec_term != Term::Ffff && !psx_env_off_unless_1("PSX_XLATE_ALLOW_NUL", s_env_allow_nul)) {
        for (u32 i = 0; i < len;) {
            if (sj_lead(rec[i])) {
                if (i + 1 >= len) break;
                if (sj_trail(rec[i + 1])) {
                    i += 2;
                    continue;
                }
            }
            if (rec[i] < 0x20 && rec[i] != 0x0A && rec[i] != 0x10) return;
            i++;
        }
    }
    std::vector<u8> sj;
    sj_transcode(entry.text, sj);
    // A table entry overrides the record only with "ffff" or "none"; "nul", also the default,
    // keeps the terminator found in RAM.
    const Term term = entry.term != Term::Nul ? entry.term : rec_term;
    std::vector<u8> out;
    out.reserve(sj.size());
    for (u8 b : sj) {
        if (b == 0x0A) {
            // A line break has a code only in 0xFF 0xFF records. In the others it is dropped, so a
            // text of nothing but line breaks ends up empty and the register keeps its value.
            if (term == Term::Ffff) out.push_back(0xFE), out.push_back(0xFF);
        } else if (b == 0x0C) {
            out.push_back(0x30), out.push_back(0xFC);
        } else if (b == 0x0D) {
            out.push_back(0x10), out.push_back(0xFC);
        } else {
            out.push_back(b);
        }
    }
    const u32 L = static_cast<u32>(out.size());
    if (L < 1 || L > kRecordMax || sp < kMinStackPointer || !in_ram(sp - kScratchBelowSp)) return;
    // The base is rounded down to 8 bytes and used is a multiple of 8, so each copy is aligned.
    // With sp = 0x801FFF00 the first copy lies at 0x801FF600.
    const u32 V = ((sp - kScratchBelowSp) & ~7u) + used;
    // The copy must end below the room kept for the callee's frame. For that sp the limit is
    // 0x801FFE00, 2048 bytes above the base. Three copies of 512 bytes take 520 each; a fourth
    // would end at 1560 + 514 = 2074, so it is refused and its register stays as it was.
    if (!range_ok(V, L + 3) || uint64_t(V) + L + 2 > uint64_t(sp) - kCalleeFrameRoom) return;
    u8* p = ram + ram_off(V);
    std::memcpy(p, out.data(), L);
    if (term == Term::Ffff) {
        p[L] = 0xFF;
        p[L + 1] = 0xFF;
    } else {
        p[L] = 0x00;
    }
    dirty_ram_note_written(ram_off(V), L + 2);
    // Remembers the copy so that scan_register() knows it again when the callee passes the pointer
    // on. The oldest of the 32 is overwritten.
    u32 slot = s_xlate.scratch_pos.fetch_add(1) % kScratchSlots;
    s_xlate.scratch_ring[slot] = V;
    reg = V;
    // Text and terminator rounded up to 8: L = 10 takes (12 + 7) & ~7 = 16 bytes.
    used += (L + 2 + 7) & ~7u;
    s_xlate.hits.fetch_add(1);
}

// Handles one argument register. The cheap tests come first, since this runs for four registers on
// each dispatch while the hook is active.
void scan_register(u8* ram, u32& reg, const CPUState* ctx, u32 pc, u32& used) {
    const u32 v = reg;
    if (!in_ram(v) || !sj_first_byte_textish(ram[ram_off(v)])) return;
    // A pointer into one of our own copies is already translated and must be neither captured nor
    // looked up. Empty slots hold 0 and are skipped, or they would shut out the lowest addresses
    // of RAM.
    for (u32 e : s_xlate.scratch_ring)
        if (e != 0 && v >= e && v - e < kScratchSpan) return;
    u8 rec[kRecordMax];
    u32 len = 0;
    Term term = Term::Nul;
    if (!sj_read_record(ram, v, rec, len, term)) return;
    const u64 key = source_key(rec, len);
    // Capture comes before apply, which may change reg; the list is to show the original address
    // and bytes.
    if (s_xlate.capture_on) capture(ram, v, rec, len, term, key, pc, ctx->gpr[kRegRa]);
    if (s_xlate.apply_armed) apply(ram, reg, ctx->gpr[kRegSp], rec, len, term, key, used);
}

// Writes the patches whose source pixels are in VRAM now and returns how many. The caller holds
// mtx. Unless all is set, only patches lying wholly inside the given rectangle are tried, so one
// that spans two uploads is left to the "vpatch" command.
int vram_patches_apply_locked(int x, int y, int w, int h, bool all) {
    int written = 0;
    for (auto& p : s_xlate.vram_patches) {
        if (!all && !(p.x >= x && p.y >= y && int64_t(p.x) + p.w <= int64_t(x) + w && int64_t(p.y) + p.h <= int64_t(y) + h))
            continue;
        // The whole rectangle is compared before the first write, so a patch is applied completely
        // or not at all. Once written, the pixels no longer equal src, unless src and dst are the
        // same.
        bool match = true;
        for (int r = 0; r < p.h && match; r++)
            for (int c = 0; c < p.w; c++)
                if (gr_vram_read(p.x + c, p.y + r) != p.src[size_t(r) * p.w + c]) {
                    match = false;
                    break;
                }
        if (!match) continue;
        for (int r = 0; r < p.h; r++)
            for (int c = 0; c < p.w; c++) gr_vram_write(p.x + c, p.y + r, p.dst[size_t(r) * p.w + c]);
        p.applied++;
        written++;
    }
    return written;
}

// ---------------------------------------------------------------------------------------------------------
// Diagnostic JSON, bounded by the caller's buffer

class JsonOut {
public:
    // size must be at least 1, as one byte is kept for the closing zero; text_xlate_debug_json()
    // checks this.
    JsonOut(char* buf, int size) : buf_(buf), cap_(static_cast<size_t>(size) - 1) { buf_[0] = '\0'; }
    void raw(std::string_view s) {
        // Output that does not fit is cut without an error. To keep the JSON whole, the callers
        // check room() before each item and leave space for the closing brackets.
        size_t n = std::min(s.size(), cap_ - pos_);
        std::memcpy(buf_ + pos_, s.data(), n);
        pos_ += n;
        buf_[pos_] = '\0';
    }
    void str(std::string_view s) {
        std::string e = "\"";
        for (unsigned char c : s) {
            if (c == '"' || c == '\\') {
                e += '\\';
                e += static_cast<char>(c);
            } else if (c < 0x20) {
                e += fmt::format("\\u{:04x}", c);
            } else {
                e += static_cast<char>(c);
            }
        }
        raw(e + "\"");
    }
    size_t room() const { return cap_ - pos_; }
    int written() const { return static_cast<int>(pos_); }

private:
    char* buf_;
    size_t cap_;
    size_t pos_ = 0;
};

const char* tf(bool b) { return b ? "true" : "false"; }

void json_capture(JsonOut& o, u64 key, const CapturedText& c) {
    o.raw(fmt::format("{{\"hash\":\"{:016x}\",\"addr\":\"{:08x}\",\"pc\":\"{:08x}\",\"ra\":\"{:08x}\",\"len\":{},\"count\":{},"
                      "\"term\":\"{}\",\"xl\":{},\"hex\":\"",
                      key, c.addr, c.pc, c.ra, c.len, c.count, c.term == Term::Ffff ? "ffff" : "nul", tf(c.xl)));
    // Stops while at least 3 characters are left, which is just enough for the closing quote and
    // brace here and the bracket of the list. The hex may be shorter than len, as only the first
    // 96 bytes are kept.
    for (u8 i = 0; i < c.stored && o.room() > 4; i++) o.raw(fmt::format("{:02x}", c.bytes[i]));
    o.raw("\"}");
}

}  // namespace

// ---------------------------------------------------------------------------------------------------------

void text_xlate_init(const char* base_dir, const char* lang) {
    // PSX_LANG wins over the argument; when both are empty the language stays as it was, "en" at
    // the start.
    const char* env = std::getenv("PSX_LANG");
    if (env && *env)
        s_xlate.lang = env;
    else if (lang && *lang)
        s_xlate.lang = lang;
    if (base_dir && *base_dir) s_xlate.dir = (fs::path(base_dir) / "translations").string();
    // Must come before the load, which arms the dispatch hook according to capture_on. Only the
    // first character counts, and one other than 0 or 1 changes nothing.
    if (const char* cap = std::getenv("PSX_XLATE_CAPTURE")) {
        if (cap[0] == '0') s_xlate.capture_on.exchange(false);
        if (cap[0] == '1') s_xlate.capture_on.exchange(true);
    }
    std::lock_guard<std::mutex> lock(s_xlate.mtx);
    load_tables_locked();
}

// Switches the language while running; PSX_LANG still has the last word. A null or empty code
// turns translation off. Text already patched in RAM is not put back, so the new labels and
// messages wait until their source bytes are loaded again.
void text_xlate_set_language(const char* lang) {
    const char* env = std::getenv("PSX_LANG");
    std::string code = (env && *env) ? env : (lang ? lang : "");
    std::lock_guard<std::mutex> lock(s_xlate.mtx);
    // Without a change nothing is reloaded, which keeps the patched flags and counters.
    if (code == s_xlate.lang) return;
    s_xlate.lang = code;
    load_tables_locked();
}

void text_xlate_reset() {
    std::lock_guard<std::mutex> lock(s_xlate.mtx);
    s_xlate.table.clear();
    s_xlate.inv.clear();
    s_xlate.glyph_labels.clear();
    s_xlate.vram_patches.clear();
    s_xlate.msg_inplace.clear();
    s_xlate.msg_seps.clear();
    s_xlate.lang = "en";
    s_xlate.dir.clear();
    s_xlate.capture_on = false;
    s_xlate.apply_armed = false;
    // Has to follow the two switches above, since it reads them to disarm the hook.
    arm_dispatch_hook();
    s_xlate.glyph_pending = s_xlate.vram_patch_n = s_xlate.msg_inplace_pending = s_xlate.msg_sep_pending = 0;
    s_xlate.calls = 0;
    s_xlate.hits = 0;
    std::memset(s_xlate.scratch_ring, 0, sizeof s_xlate.scratch_ring);
    s_xlate.scratch_pos = 0;
}

// Entry point for each dispatched call. It may change the argument registers in ctx before the
// called routine reads them.
void text_xlate_on_dispatch(CPUState* ctx, u32 pc) {
    XlateState& s = s_xlate;
    if (!s.capture_on && !s.apply_armed) return;
    u8* ram = memory_get_ram_ptr();
    if (!ram || !ctx) return;
    const u64 prev = s.calls.fetch_add(1);
    // prev is the count before this call, so the passes run on the first call and then on each
    // 512th: 0, 512, 1024. They come before the scan, which thus sees the patched memory.
    if (s.apply_armed && prev % kServiceEvery == 0) {
        if (s.glyph_pending > 0) glyph_pass(ram);
        if (s.msg_inplace_pending > 0) msg_inplace_pass(ram);
        if (s.msg_sep_pending > 0) msg_sep_pass(ram);
    }
    u32 used = 0;
    // used runs on across the four registers, so that each replacement lies behind the one before.
    for (int r = kRegA0; r <= kRegA3; r++) scan_register(ram, ctx->gpr[r], ctx, pc, used);
}

// To be called after the pixels are in VRAM, because the patches compare what is there now. The
// two tests up front spare uploads the lock when there is nothing to do.
void text_xlate_vram_upload(int x, int y, int w, int h) {
    if (s_xlate.vram_patch_n <= 0 || !s_xlate.apply_armed) return;
    std::lock_guard<std::mutex> lock(s_xlate.mtx);
    vram_patches_apply_locked(x, y, w, h, false);
}

// Answers one debug command as JSON and returns the number of characters written, without the
// closing zero. A null command means "stats", and an unknown one lists the captured records. mtx
// is held throughout, as "reload" needs it for load_tables_locked().
int text_xlate_debug_json(const char* cmd_c, char* buf, int size) {
    if (!buf || size <= 0) return 0;
    std::string cmd = cmd_c ? cmd_c : "stats";
    std::lock_guard<std::mutex> lock(s_xlate.mtx);
    XlateState& s = s_xlate;
    JsonOut o(buf, size);
    if (cmd == "reload") {
        load_tables_locked();
        o.raw(fmt::format("{{\"reloaded\":true,\"entries\":{}}}", s.table.size()));
    } else if (cmd == "stats") {
        size_t glyph_patched = 0, inplace_patched = 0;
        u64 vram_applied = 0;
        for (const auto& g : s.glyph_labels) glyph_patched += g.patched;
        for (const auto& m : s.msg_inplace) inplace_patched += m.patched;
        for (const auto& p : s.vram_patches) vram_applied += p.applied;
        o.raw("{\"lang\":");
        o.str(s.lang);
        o.raw(fmt::format(",\"apply\":{},\"capture\":{},\"table_entries\":{},\"distinct_captured\":{},\"calls\":{},\"hits\":{},"
                          "\"glyph_labels\":{},\"glyph_patched\":{},\"glyph_pending\":{},\"vram_patches\":{},\"vram_applied\":{},"
                          "\"msg_inplace\":{},\"msg_inplace_patched\":{},\"msg_inplace_pending\":{}}}",
                          tf(s.apply_armed), tf(s.capture_on), s.table.size(), s.inv.size(), s.calls.load(), s.hits.load(),
                          s.glyph_labels.size(), glyph_patched, s.glyph_pending.load(), s.vram_patches.size(), vram_applied,
                          s.msg_inplace.size(), inplace_patched, s.msg_inplace_pending.load()));
    } else if (cmd == "vpatch") {
        // Tries every patch wherever it lies, so this also catches those that no single upload
        // covered.
        int now = s.apply_armed ? vram_patches_apply_locked(0, 0, kVramWidth, kVramHeight, true) : 0;
        o.raw(fmt::format("{{\"applied_now\":{},\"patches\":[", now));
        bool first = true;
        for (const auto& p : s.vram_patches) {
            if (o.room() < 160) break;
            o.raw(fmt::format("{}{{\"x\":{},\"y\":{},\"w\":{},\"h\":{},\"applied\":{}}}", first ? "" : ",", p.x, p.y, p.w, p.h,
                              p.applied));
            first = false;
        }
        o.raw("]}");
    } else if (cmd == "glyph") {
        o.raw("[");
        bool first = true;
        for (const auto& g : s.glyph_labels) {
            if (o.room() < 256) break;
            // The text goes out under the key "en" whatever language is loaded.
            o.raw(fmt::format("{}{{\"addr\":\"{:08x}\",\"width\":{},\"patched\":{},\"en\":", first ? "" : ",", g.addr, g.width,
                              tf(g.patched)));
            o.str(g.text);
            o.raw("}");
            first = false;
        }
        o.raw("]");
    } else {
        const bool todo = cmd == "todo";
        o.raw("[");
        bool first = true;
        for (const auto& [key, c] : s.inv) {
            if (todo && c.xl) continue;
            // Each item needs far less than this: the 96 stored bytes make 192 hex digits. The map
            // has no set order, so with a small buffer it is not defined which records are shown.
            if (o.room() < 512) break;
            if (!first) o.raw(",");
            json_capture(o, key, c);
            first = false;
        }
        o.raw("]");
    }
    return o.written();
}
