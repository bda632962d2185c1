// Text translation: table loading, record reading, capture, replacement below the stack, in-place patches,
// separators, VRAM patches and the diagnostic JSON.
#include "config/text_xlate.h"

#include "common/test_util.h"
#include "core/memory.h"
#include "gpu/gpu_render.h"
#include "gpu/gpu.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>


using tessaly_test::TempDir;
using tessaly_test::write_text;

namespace {

// Gives two lower-case digits a byte with nothing between them, the form src_hex is read in; a
// blank inside would make the loader drop the entry.
std::string hex(const std::vector<u8>& b) {
    std::string s;
    for (u8 c : b) s += fmt::format("{:02x}", c);
    return s;
}

u8* ram() { return memory_get_ram_ptr(); }
// The mask maps a KSEG0 address to its offset in the 2 MiB of RAM. The copy does not wrap, so
// address plus length must stay within RAM: six bytes at 0x801FFFFA end exactly at its last byte.
void poke(u32 addr, const std::vector<u8>& bytes) { std::memcpy(ram() + (addr & 0x1FFFFF), bytes.data(), bytes.size()); }
// Returns a copy, so a later dispatch does not change bytes already read.
std::vector<u8> peek(u32 addr, size_t n) {
    return std::vector<u8>(ram() + (addr & 0x1FFFFF), ram() + (addr & 0x1FFFFF) + n);
}

const std::vector<u8> kTesuto = {0x83, 0x65, 0x83, 0x58, 0x83, 0x67};  // three katakana

// Memory, GPU and translation state are global to the process, so the constructor resets all
// three; without that a test would see the tables and RAM of the one before.
struct Xlate {
    TempDir dir;
    CPUState cpu{};
    Xlate() {
        memory_reset();
        gpu_init();  // the renderer draws into the GPU's VRAM
        text_xlate_reset();
        std::filesystem::create_directories(dir / "translations");
        // Replacement text is expected 0x900 bytes below this pointer: 0x801FFF00 - 0x900 =
        // 0x801FF600.
        cpu.gpr[kRegSp] = 0x801FFF00;
        // Shows up again as "ra" in the JSON of captured records.
        cpu.gpr[kRegRa] = 0x80012345;
    }
    void table(const std::string& name, const std::string& toml) { write_text(dir / "translations" / name, toml); }
    // Call it after the tables are written, as it reads the folder at once. The returned text is
    // what the load printed to stderr.
    std::string init(const char* lang = "en") {
        testing::internal::CaptureStderr();
        text_xlate_init(dir.path().c_str(), lang);
        return testing::internal::GetCapturedStderr();
    }
    // Both argument registers are set on each call, so a pointer left from an earlier dispatch is
    // not looked at again. The fixed address is the "pc" of captured records.
    void dispatch(u32 a0, u32 a1 = 0) {
        cpu.gpr[kRegA0] = a0;
        cpu.gpr[kRegA1] = a1;
        text_xlate_on_dispatch(&cpu, 0x80020000);
    }
    std::string json(const char* cmd, int size = 65536) {
        std::string buf(size_t(size), '\0');
        int n = text_xlate_debug_json(cmd, buf.data(), size);
        // The string is cut to the length the call returned, so the unused rest of the buffer does
        // not reach the comparison.
        return buf.substr(0, size_t(n));
    }
};

// en is pasted between TOML quotes, so a C++ "A\\nB" reaches the parser as the escape \n and
// becomes a line feed. extra belongs to the same entry because no header precedes it.
std::string entry(const std::vector<u8>& src, const std::string& en, const std::string& extra = "") {
    return fmt::format("[[entry]]\nsrc_hex = \"{}\"\nen = \"{}\"\n{}", hex(src), en, extra);
}

}  // namespace

TEST(TextXlateTables, LoadingAndLanguage) {
    Xlate x;
    // Of the five entries three load: the two with the same source and the one with an odd digit
    // count. Of the three VRAM patches only the last loads: 1000 + 30 runs past the 1024 pixels of
    // a VRAM row, and 2147483647 + 1 does not even fit an int. The last has 512 pixels of two
    // bytes, hence 2048 hex digits.
    x.table("a.toml", entry(kTesuto, "Test") + entry(kTesuto, "Second") +
                          "[[entry]]\nsrc_hex = \"83 65\"\nen = \"x\"\n"         // a blank inside: dropped
                          "[[entry]]\nsrc_hex = \"836583586\"\nen = \"odd\"\n"   // fifth digit ignored
                          "[[entry]]\nsrc_hex = \"8365\"\n"                      // no text: dropped
                          "[[glyph_label]]\naddr = 0x80030000\nsrc_hex = \"4142\"\nen = \"Hi\"\n"
                          "[[vram_patch]]\nx = 1000\ny = 0\nw = 30\nh = 1\nsrc_hex = \"00\"\nen_hex = \"00\"\n"
                          "[[vram_patch]]\nx = 2147483647\ny = 0\nw = 1\nh = 1\nsrc_hex = \"0000\"\nen_hex = \"0000\"\n"
                          "[[vram_patch]]\nx = 0\ny = 0\nw = 1\nh = 512\nsrc_hex = \"" +
                          std::string(2048, '0') + "\"\nen_hex = \"" + std::string(2048, 'f') + "\"\n" +
                          "[[msg_sep]]\naddr = 0x80040000\n");
    x.table("b.TOML", entry(kTesuto, "capitals are not loaded"));
    x.table("broken.toml", "[[entry]\n");
    // One file is counted: the capital extension is passed over, and the broken file is skipped
    // without a line of its own, since the whole output is compared.
    EXPECT_EQ(x.init(), "[xlate] loaded 3 entries + 1 glyph-labels + 1 vram-patches + 0 msg-inplace from 1 file(s) in " +
                            (x.dir / "translations").string() + " (lang=en apply=on)\n");
    // Three entries loaded but two remain in the table, because two of them share a source.
    EXPECT_NE(x.json("stats").find("\"table_entries\":2,"), std::string::npos) << x.json("stats");

    // Language off: entries still load (for capture), the other arrays do not, nothing is applied.
    text_xlate_reset();
    EXPECT_EQ(x.init("jp"), "[xlate] loaded 3 entries + 0 glyph-labels + 0 vram-patches + 0 msg-inplace from 1 file(s) in " +
                                (x.dir / "translations").string() + " (lang=jp apply=off)\n");

    // PSX_LANG wins over the configured and the chosen language.
    text_xlate_reset();
    // The variable belongs to the whole process, so it must be unset again before the next init
    // and before other tests run.
    setenv("PSX_LANG", "fr", 1);
    x.init("de");
    testing::internal::CaptureStderr();
    text_xlate_set_language("de");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");  // no reload: still fr
    EXPECT_NE(x.json("stats").find("\"lang\":\"fr\""), std::string::npos);
    unsetenv("PSX_LANG");

    // No tables folder: silent, nothing armed.
    text_xlate_reset();
    std::filesystem::remove_all(x.dir / "translations");
    EXPECT_EQ(x.init(), "");
}

TEST(TextXlateApply, ReplacementBelowTheStack) {
    Xlate x;
    const std::vector<u8> src = {'T', 'i', 't', 'l', 'e'};
    x.table("t.toml", entry(src, "ABCDE") + entry({'L', 'F', 'x'}, "A\\nB") +
                          entry({'F', 'F', 'x'}, "A\\nB", "term = \"FFFF\"\n") + entry({'N', 'o'}, "short"));
    x.init();
    poke(0x80050000, {'T', 'i', 't', 'l', 'e', 0});
    x.dispatch(0x80050000);
    // The argument register now points to the copy; the source record in RAM is not changed, which
    // later steps of this test rely on.
    EXPECT_EQ(x.cpu.gpr[kRegA0], 0x801FF600u);
    // Each ASCII letter becomes a two-byte full-width one, A being 82 60, so five letters and the
    // terminator take 11 bytes.
    EXPECT_EQ(peek(0x801FF600, 11),
              (std::vector<u8>{0x82, 0x60, 0x82, 0x61, 0x82, 0x62, 0x82, 0x63, 0x82, 0x64, 0x00}));

    // A pointer into an earlier replacement is left alone.
    poke(0x801FF600 + 100, {'T', 'i', 't', 'l', 'e', 0});
    x.dispatch(0x801FF600 + 100);
    EXPECT_EQ(x.cpu.gpr[kRegA0], 0x801FF600u + 100);

    // Line feeds: dropped for a nul record, FE FF for an ffff record (the entry's term wins over nul).
    poke(0x80050100, {'L', 'F', 'x', 0});
    x.dispatch(0x80050100);
    EXPECT_EQ(peek(0x801FF600, 5), (std::vector<u8>{0x82, 0x60, 0x82, 0x61, 0x00}));
    poke(0x80050200, {'F', 'F', 'x', 0});
    x.dispatch(0x80050200);
    EXPECT_EQ(peek(0x801FF600, 8), (std::vector<u8>{0x82, 0x60, 0xFE, 0xFF, 0x82, 0x61, 0xFF, 0xFF}));

    // Two ASCII characters are no record; a stack outside KSEG0 RAM gets nothing.
    poke(0x80050300, {'N', 'o', 0});
    x.dispatch(0x80050300);
    EXPECT_EQ(x.cpu.gpr[kRegA0], 0x80050300u);
    x.cpu.gpr[kRegSp] = 0x001FFF00;
    // The record at 0x80050000 was replaced before, so only the stack pointer can be the reason
    // for the refusal. 0x001FFF00 names the same RAM but not through KSEG0.
    x.dispatch(0x80050000);
    EXPECT_EQ(x.cpu.gpr[kRegA0], 0x80050000u);

    // A record preceded by 0x05 (mid-string) is still replaced.
    x.cpu.gpr[kRegSp] = 0x801FFF00;
    poke(0x8005041F, {0x05, 'T', 'i', 't', 'l', 'e', 0});
    x.dispatch(0x80050420);
    EXPECT_EQ(x.cpu.gpr[kRegA0], 0x801FF600u);

    // Two arguments of one call get copies of their own, one after the other.
    poke(0x80050500, {'T', 'i', 't', 'l', 'e', 0});
    poke(0x80050600, {'L', 'F', 'x', 0});
    x.dispatch(0x80050500, 0x80050600);
    EXPECT_EQ(x.cpu.gpr[kRegA0], 0x801FF600u);
    // 0x801FF600 + 11 = 0x801FF60B, which rounds up to 0x801FF610.
    EXPECT_EQ(x.cpu.gpr[kRegA1], 0x801FF610u);  // after the 10 bytes and the terminator, 8-aligned
    EXPECT_EQ(peek(0x801FF600, 11),
              (std::vector<u8>{0x82, 0x60, 0x82, 0x61, 0x82, 0x62, 0x82, 0x63, 0x82, 0x64, 0x00}));
    EXPECT_EQ(peek(0x801FF610, 5), (std::vector<u8>{0x82, 0x60, 0x82, 0x61, 0x00}));
    // The six hits are the title, the two line feed records, the mid-string record and the two
    // arguments of the last call; the three refused pointers do not count.
    EXPECT_NE(x.json("stats").find("\"hits\":6,"), std::string::npos) << x.json("stats");
}

TEST(TextXlateApply, RecordAndReplacementLimits) {
    Xlate x;
    // Each Z becomes two bytes, so 256 of them make 512; the added carriage return counts as two
    // more and gives 514.
    x.table("t.toml", entry(std::vector<u8>(511, 'A'), "x") + entry(std::vector<u8>(512, 'B'), "x") +
                          entry({'C', 'C', 'C'}, std::string(256, 'Z')) + entry({'D', 'D', 'D'}, std::string(256, 'Z') + "\\r"));
    x.init();
    std::vector<u8> a(511, 'A'), b(512, 'B');
    a.push_back(0);
    b.push_back(0);
    poke(0x80060000, a);
    poke(0x80070000, b);
    x.dispatch(0x80060000, 0x80070000);
    EXPECT_EQ(x.cpu.gpr[kRegA0], 0x801FF600u);  // 511 bytes before the terminator: read
    EXPECT_EQ(x.cpu.gpr[kRegA1], 0x80070000u);  // 512: not a record

    poke(0x80080000, {'C', 'C', 'C', 0});
    poke(0x80080010, {'D', 'D', 'D', 0});
    x.dispatch(0x80080000, 0x80080010);
    EXPECT_EQ(x.cpu.gpr[kRegA0], 0x801FF600u);  // 512 bytes: written
    EXPECT_EQ(x.cpu.gpr[kRegA1], 0x80080010u);  // 514 bytes: too long
}

TEST(TextXlateCapture, CapturesStringStartsOnly) {
    // Set before the fixture starts and unset below, so that capture does not stay on for later
    // tests.
    setenv("PSX_XLATE_CAPTURE", "1", 1);
    Xlate x;
    x.init();
    std::vector<u8> rec = kTesuto;
    rec.push_back(0);
    poke(0x80090001, rec);  // preceded by the zero byte at 0x80090000
    std::vector<u8> mid = {0x05, 0x83, 0x65, 0x83, 0x58, 0x83, 0x67, 0x00};
    poke(0x800A0000, mid);
    // The first pointer is a string start; the second points just after a 0x05 byte and so counts
    // as the middle of a string, which is not captured.
    x.dispatch(0x80090001, 0x800A0001);
    // The same record again raises its count to 2 and adds no second line.
    x.dispatch(0x80090001);
    u64 key = 0x14650FB0739D0383ull;
    // Each byte is XORed in before the multiplication, which wraps at 64 bits. The loop runs over
    // the six text bytes only, so the terminator is no part of the key.
    for (u8 b : kTesuto) key = (key ^ b) * 0x100000001B3ull;
    EXPECT_EQ(x.json("todo"), fmt::format("[{{\"hash\":\"{:016x}\",\"addr\":\"80090001\",\"pc\":\"80020000\",\"ra\":\"80012345\","
                                          "\"len\":6,\"count\":2,\"term\":\"nul\",\"xl\":false,\"hex\":\"836583588367\"}}]",
                                          key));
    unsetenv("PSX_XLATE_CAPTURE");
    // The listing is cut to the buffer, never past it.
    char small[40];
    std::memset(small, 'z', sizeof small);
    // The call is told 20 although the array has 40, so byte 20 is the first it must not touch; a
    // length of at most 19 leaves room for the closing zero.
    int n = text_xlate_debug_json("all", small, 20);
    EXPECT_LE(n, 19);
    EXPECT_EQ(small[20], 'z');
}

TEST(TextXlateService, InPlaceGlyphAndSeparator) {
    Xlate x;
    const std::vector<u8> msg = {0x82, 0xA0, 0x82, 0xA2, 0x82, 0xA4};
    // Five bytes, ending in the first half of a character, to try a source whose length is odd.
    const std::vector<u8> odd = {0x82, 0xA0, 0x82, 0xA2, 0x82};
    x.table("t.toml", entry(msg, "AB", "ram_addr = 0x800B0000\n") +
                          "[[glyph_label]]\naddr = 0x800C0000\nwidth = 5\nsrc_hex = \"01020304\"\nen = \"A\"\n"
                          "[[glyph_label]]\naddr = 0x800C0100\nsrc_hex = \"0102\"\nen = \"\\\"q\"\n"
                          "[[msg_sep]]\naddr = 0x800D0000\n" + entry(msg, "AB", "ram_addr = 0x801FFFFA\n") +
                          entry(msg, "AB", "ram_addr = 0x800B0100\n") +
                          entry(odd, "AB", "ram_addr = 0x800B0200\nterm = \"ffff\"\n"));
    x.init();
    // Takes the vector by value, so msg and odd stay unchanged for the later comparisons.
    auto then = [](std::vector<u8> v, u8 b) {
        v.push_back(b);
        return v;
    };
    poke(0x800B0000, then(msg, 0x00));
    poke(0x800B0100, then(msg, 0x55));  // no terminator after the message: its byte was never checked
    poke(0x800B0200, then(odd, 0x00));
    poke(0x801FFFFA, msg);  // the terminator would fall past the end of RAM
    poke(0x800C0000, {1, 2, 3, 4, 0x77});
    poke(0x800D0000, {0x40, 0x81});
    // No argument points to text; the in-place patches are made by the dispatch itself.
    x.dispatch(0);
    // In-place text has the two bytes of each character swapped: A is 60 82. Two letters fill four
    // of the six bytes, a blank (40 81) fills the rest, and the terminator stays.
    EXPECT_EQ(peek(0x800B0000, 7), (std::vector<u8>{0x60, 0x82, 0x61, 0x82, 0x40, 0x81, 0x00}));
    EXPECT_EQ(peek(0x800B0100, 7), then(msg, 0x55));
    // The letters take four bytes, then FF FF covers the fifth source byte and the zero after it.
    EXPECT_EQ(peek(0x800B0200, 6), (std::vector<u8>{0x60, 0x82, 0x61, 0x82, 0xFF, 0xFF}));
    // Only the four source bytes are written although width is 5, so the 0x77 after them survives.
    EXPECT_EQ(peek(0x800C0000, 5), (std::vector<u8>{0x60, 0x82, 0x40, 0x81, 0x77}));
    EXPECT_EQ(peek(0x800D0000, 2), (std::vector<u8>{0xFF, 0xFF}));
    EXPECT_EQ(peek(0x801FFFFA, 6), msg);
    std::string stats = x.json("stats");
    // Nothing was poked at the second label's address, so its source does not match and it stays
    // pending.
    EXPECT_NE(stats.find("\"glyph_patched\":1,\"glyph_pending\":1"), std::string::npos) << stats;
    // Patched are the messages at 0x800B0000 and 0x800B0200; the one without a terminator and the
    // one at the end of RAM keep waiting.
    EXPECT_NE(stats.find("\"msg_inplace_patched\":2,\"msg_inplace_pending\":2"), std::string::npos) << stats;
    // Label text goes into the JSON escaped.
    EXPECT_EQ(x.json("glyph"), "[{\"addr\":\"800c0000\",\"width\":5,\"patched\":true,\"en\":\"A\"},"
                              "{\"addr\":\"800c0100\",\"width\":2,\"patched\":false,\"en\":\"\\\"q\"}]");
}

TEST(TextXlateVram, PatchNeedsTheWholeRectangle) {
    Xlate x;
    // Pixels are 16 bits with the low byte first: "0100" is 1 and "ff7f" is 0x7FFF, row after row.
    x.table("v.toml", "[[vram_patch]]\nx = 10\ny = 20\nw = 2\nh = 2\nsrc_hex = \"0100020003000400\"\n"
                      "en_hex = \"ff7fff7fff7fff7f\"\n");
    x.init();
    gr_vram_write(10, 20, 1);
    gr_vram_write(11, 20, 2);
    gr_vram_write(10, 21, 3);
    gr_vram_write(11, 21, 4);
    text_xlate_vram_upload(10, 20, 2, 1);  // covers only half
    EXPECT_EQ(gr_vram_read(10, 20), 1);
    text_xlate_vram_upload(0, 0, 64, 64);
    EXPECT_EQ(gr_vram_read(10, 20), 0x7FFF);
    EXPECT_EQ(gr_vram_read(11, 21), 0x7FFF);
    text_xlate_vram_upload(0, 0, 64, 64);  // source pixels gone: nothing more
    // The count is 1 after three uploads: the first covered only one of the two rows, and the last
    // found no source pixels.
    EXPECT_EQ(x.json("vpatch"), "{\"applied_now\":0,\"patches\":[{\"x\":10,\"y\":20,\"w\":2,\"h\":2,\"applied\":1}]}");
}
