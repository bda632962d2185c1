/*
 * Feeds synthetic PS-X EXE images to the parser and checks both the verdict and the exact message
 * text. A test fills in an ExeSpec, make_exe turns it into a 2048-byte header plus payload, and
 * the bytes go straight to parse_buffer or through a temporary directory to parse_file. The
 * default spec parses, so a test changes just the fields whose handling it checks. Two tests go
 * past parsing: one calls validate on a hand-assembled executable, and the last one applies a
 * static analysis bound to copies of a parsed image.
 */
#include "core/ps1_exe.h"

#include <gtest/gtest.h>

#include <cstring>

#include "common/test_util.h"

namespace {

using Tessaly::PS1ExeParser;

// Stores v low byte first whatever the host's byte order: 0x80010000 becomes 00 00 01 80. There is
// no bounds check, so off + 4 must not exceed b.size().
void put32(std::vector<uint8_t>& b, size_t off, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[off + i] = static_cast<uint8_t>(v >> (8 * i));
}

// size is what the header claims, not how many bytes follow it; make_exe takes the real payload
// length separately so the two can disagree.
struct ExeSpec {
    uint32_t pc = 0x80010000;
    uint32_t load = 0x80010000;
    uint32_t size = 0x800;
    uint32_t bss = 0;
    uint32_t bss_size = 0;
    uint32_t stack = 0x801FFFF0;
};

// The payload stays all zero, which the BSS test relies on: it makes an overlap acceptable until a
// byte is set.
std::vector<uint8_t> make_exe(const ExeSpec& s, size_t payload_bytes) {
    std::vector<uint8_t> b(2048 + payload_bytes, 0);
    std::memcpy(b.data(), "PS-X EXE", 8);
    put32(b, 0x10, s.pc);
    put32(b, 0x18, s.load);
    put32(b, 0x1C, s.size);
    put32(b, 0x28, s.bss);
    put32(b, 0x2C, s.bss_size);
    put32(b, 0x30, s.stack);
    return b;
}
std::vector<uint8_t> make_exe(const ExeSpec& s) { return make_exe(s, s.size); }

TEST(PsxExe, PhysicalAddressesAreNormalisedIntoKseg0) {
    ExeSpec s;
    s.pc = 0x00010000;
    s.load = 0x00010000;
    s.stack = 0;
    std::string err;
    auto exe = PS1ExeParser::parse_buffer(make_exe(s), err);
    ASSERT_TRUE(exe) << err;
    EXPECT_EQ(exe->header.initial_pc, 0x80010000u);
    EXPECT_EQ(exe->header.load_address, 0x80010000u);
    EXPECT_EQ(exe->header.stack_base, 0u);  // zero stays zero
    // The raw word in the buffer was 0x00010000, so header_word is expected to give the normalised
    // value.
    EXPECT_EQ(exe->header_word(0x18), 0x80010000u);
    // Four bytes from 2046 would end at 2050, past the 2048-byte header; the answer is zero.
    EXPECT_EQ(exe->header_word(2046), 0u);
    EXPECT_TRUE(err.empty());
}

TEST(PsxExe, SmallestFileAndTooSmallFile) {
    tessaly_test::TempDir dir;
    ExeSpec s;
    // 2048 + 4 gives 2052 bytes, exactly the minimum the messages quote; dropping one byte below
    // gives 2051.
    s.size = 4;
    tessaly_test::write_file(dir / "ok.exe", make_exe(s));
    std::string err;
    EXPECT_TRUE(PS1ExeParser::parse_file(dir / "ok.exe", err)) << err;
    auto small = make_exe(s);
    small.pop_back();
    tessaly_test::write_file(dir / "small.exe", small);
    EXPECT_FALSE(PS1ExeParser::parse_file(dir / "small.exe", err));
    EXPECT_EQ(err, "File too small: 2051 bytes (minimum 2052 bytes)");
    EXPECT_FALSE(PS1ExeParser::parse_buffer(small, err));
    EXPECT_EQ(err, "Buffer too small: 2051 bytes (minimum 2052 bytes)");
    EXPECT_FALSE(PS1ExeParser::parse_file(dir / "missing.exe", err));
    EXPECT_EQ(err, "Failed to open file: " + (dir / "missing.exe").string());
}

TEST(PsxExe, OversizedFileIsRefusedBeforeReading) {
    tessaly_test::TempDir dir;
    ExeSpec s;
    // 2048 + 0x200001 is 2099201, one byte over the limit of a header plus 2 MiB. The header still
    // claims 0x800 bytes, yet the message is about the file's own length.
    tessaly_test::write_file(dir / "big.exe", make_exe(s, 0x200001));
    std::string err;
    EXPECT_FALSE(PS1ExeParser::parse_file(dir / "big.exe", err));
    EXPECT_EQ(err, "File too large: 2099201 bytes (maximum 2099200 bytes)");
}

TEST(PsxExe, EntryOutsideThePayloadLeavesAWarning) {
    ExeSpec s;
    s.pc = 0x80020000;
    std::string err;
    // Parsing succeeds and err is still filled, so callers must judge by the result and not by
    // whether err is empty.
    EXPECT_TRUE(PS1ExeParser::parse_buffer(make_exe(s), err));
    EXPECT_EQ(err,
              "Warning: Entry point 0x80020000 is outside loaded range [0x80010000, 0x80010800). This may indicate "
              "overlay-based loading.");
}

TEST(PsxExe, HeaderAndSizeErrors) {
    struct Case {
        ExeSpec spec;
        size_t payload;
        // Null keeps the valid identifier; otherwise exactly 8 bytes are copied over it.
        const char* magic;
        std::string message;
    };
    ExeSpec base;
    std::vector<Case> cases;
    cases.push_back({base, 0x800, "PS-X EXF", "Invalid magic identifier. Expected 'PS-X EXE', got 'PS-X EXF'"});
    ExeSpec c = base;
    c.load = 0xA0010000;
    cases.push_back({c, 0x800, nullptr,
                     "Invalid load address 0xA0010000. Must be in KSEG0 (0x80000000-0x9FFFFFFF)"});
    c = base;
    c.size = 0;
    // The 4 payload bytes reach the 2052-byte minimum, so the zero size is reported instead of a
    // short buffer.
    cases.push_back({c, 4, nullptr, "Invalid file size: 0 bytes"});
    c = base;
    c.size = 0x200004;
    // Only 4 bytes follow the header, so this message also shows that the size limit is reported
    // ahead of the length mismatch.
    cases.push_back({c, 4, nullptr, "Suspicious file size: 2097156 bytes (> 2MB). PS1 only has 2MB RAM"});
    c = base;
    c.load = 0x801FF000;
    // The entry moves with the load address so that the overflow is the one fault: 0x801FF000 +
    // 0x2000 ends 0x1000 past RAM.
    c.pc = 0x801FF000;
    c.size = 0x2000;
    cases.push_back({c, 4, nullptr, "Load region overflows RAM: 0x801FF000-0x80201000 (beyond 0x80200000)"});
    c = base;
    c.pc = 0xBFC00000;
    cases.push_back({c, 0x800, nullptr, "Invalid entry point 0xBFC00000. Must be in KSEG0"});
    cases.push_back({base, 0x7FC, nullptr,
                     "File size mismatch: header specifies 4096 bytes total (2048 + 2048), got 4092"});
    for (const Case& k : cases) {
        auto bytes = make_exe(k.spec, k.payload);
        if (k.magic) std::memcpy(bytes.data(), k.magic, 8);
        std::string err;
        EXPECT_FALSE(PS1ExeParser::parse_buffer(bytes, err));
        EXPECT_EQ(err, k.message);
    }
}

TEST(PsxExe, BssOverlappingThePayload) {
    ExeSpec s;
    s.bss = 0x80010400;
    s.bss_size = 0x1000;
    auto bytes = make_exe(s);
    std::string err;
    EXPECT_TRUE(PS1ExeParser::parse_buffer(bytes, err)) << err;  // zero bytes under the BSS
    // The last payload byte loads at 0x800107FF, inside the BSS range that starts at 0x80010400.
    bytes[2048 + 0x7FF] = 1;
    EXPECT_FALSE(PS1ExeParser::parse_buffer(bytes, err));
    EXPECT_EQ(err, "BSS section [0x80010400, 0x80011400) overlaps non-zero code/data [0x80010000, 0x80010800)");
    // This BSS ends exactly where the code starts, so nothing overlaps; starting below the load
    // address is enough to be refused.
    s.bss = 0x8000F000;
    EXPECT_FALSE(PS1ExeParser::parse_buffer(make_exe(s), err));
    EXPECT_EQ(err, "BSS section [0x8000F000, 0x80010000) begins before code [0x80010000, 0x80010800)");

    Tessaly::PS1Executable exe;
    exe.header = PS1ExeParser::parse_buffer(make_exe(ExeSpec{}), err)->header;
    exe.payload.resize(4);
    EXPECT_FALSE(exe.validate(err));
    EXPECT_EQ(err, "Code data size mismatch: header specifies 2048 bytes, got 4");
}

TEST(PsxExe, StaticAnalysisBound) {
    ExeSpec s;
    // 0x1800 is not a multiple of 4 KiB, so the exact size and its page-rounded form 0x2000 are
    // separate cases.
    s.size = 0x1800;
    std::string err;
    auto exe = PS1ExeParser::parse_buffer(make_exe(s), err);
    ASSERT_TRUE(exe);
    struct Case {
        uint32_t t;
        bool ok;
        std::string message;
    };
    const Case cases[] = {
        {0, false, "game.text_size must be nonzero"},
        {0x1802, false, "game.text_size 0x1802 is not instruction-aligned"},
        {0x200000, false, "game.text_size 0x200000 extends past PS1 RAM"},
        {0x1000 - 4, false, "truncated game.text_size 0xFFC must be 4 KiB page-aligned"},
        {0x1800, true, ""},
        {0x2000, true, ""},  // the page-rounded reservation
        {0x3000, false, "game.text_size 0x3000 exceeds PS-X EXE size 0x1800 and is not its canonical page-rounded "
                        "reservation"},
    };
    for (const Case& c : cases) {
        // A fresh copy per case keeps a bound that cuts the image from affecting the next one.
        Tessaly::PS1Executable copy = *exe;
        err.clear();
        EXPECT_EQ(Tessaly::apply_static_analysis_bound(copy, c.t, err), c.ok) << c.t;
        EXPECT_EQ(err, c.message);
        // Even the accepted 0x2000 leaves the payload at its real length; it is not padded.
        EXPECT_EQ(copy.payload.size(), 0x1800u);
    }
    Tessaly::PS1Executable cut = *exe;
    EXPECT_TRUE(Tessaly::apply_static_analysis_bound(cut, 0x1000, err));
    EXPECT_EQ(cut.header.file_size, 0x1000u);
    EXPECT_EQ(cut.payload.size(), 0x1000u);
    // load + 0x1000 is the first address after the cut, so the bound's end is exclusive.
    cut.header.initial_pc = 0x80011000;
    EXPECT_FALSE(Tessaly::apply_static_analysis_bound(cut, 0x1000, err));
    EXPECT_EQ(err, "game.text_size 0x1000 excludes entry_pc 0x80011000");
}

}  // namespace
