/*
 * Calls the request readers, the reply writers and the PNG writer directly, with no server or
 * socket. The readers scan a raw request line for a quoted key and give back text or a number,
 * throwing DebugFieldOutOfRange when a number is too wide for its field. The reply tests check
 * that escaped strings and word arrays stay whole when their buffer runs out. The range and path
 * parsers are checked by their result codes, and the PNG test writes a picture and loads it again.
 */
#include "debug/debug_protocol.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdio>
#include <string>
#include <vector>

#include "common/png_picture.h"
#include "common/test_util.h"
#include "debug/png_write.h"

TEST(DebugRequest, FieldReadersTakeTheFirstQuotedKeyAnywhereInTheLine) {
    // The key's name as an earlier string value is the one found: what follows it there is no number.
    const char* line = R"({"cmd":"x","label":"n","n":9})";
    char out[64];
    EXPECT_EQ(json_get_int(line, "n", -1), -1);
    EXPECT_STREQ(json_get_str(line, "n", out, sizeof out), "");
    EXPECT_STREQ(json_get_str(line, "label", out, sizeof out), "n");
    // The key is searched for with both its quotes, so the text "count: 5" is no match: its
    // closing quote does not follow the word.
    EXPECT_EQ(json_get_int(R"({"label":"count: 5","count":9})", "count", -1), 9);
    // Null means the key is absent, while an empty string means it was found without a usable
    // value.
    EXPECT_EQ(json_get_str(line, "absent", out, sizeof out), nullptr);
    EXPECT_EQ(json_get_int(line, "absent", -5), -5);
}

TEST(DebugRequest, BareAndQuotedNumbersReadTheSameThroughBothReaders) {
    struct Case {
        const char* line;
        const char* text;
        int number;
    };
    // The text reader turns bare non-negative numbers into hex but copies quoted ones as they
    // stand, so 255 gives "0xFF" and "255" stays "255". 2147483648 is past INT32_MAX and is taken
    // as a 32-bit pattern, which makes the int negative. With no readable number the integer
    // reader falls back to the caller's 77.
    const Case cases[] = {
        {R"({"v":2147483648})", "0x80000000", static_cast<int>(0x80000000u)},
        {R"({"v":"0x80000000"})", "0x80000000", static_cast<int>(0x80000000u)},
        {R"({"v" : 255,"w":1})", "0xFF", 255},
        {R"({"v":"255"})", "255", 255},
        {R"({"v":010})", "0xA", 8},  // bare digits become hex text of their decimal value; the integer reader sees octal
        {R"({"v":-12})", "-12", -12},
        {R"({"v":})", "", 77},
        {R"({"v":"abc"})", "abc", 77},
    };
    for (const Case& c : cases) {
        char out[32];
        ASSERT_NE(json_get_str(c.line, "v", out, sizeof out), nullptr) << c.line;
        EXPECT_STREQ(out, c.text) << c.line;
        EXPECT_EQ(json_get_int(c.line, "v", 77), c.number) << c.line;
    }
    // Four bytes hold three characters and the terminator, so a longer value is cut, not refused.
    char small[4];
    EXPECT_STREQ(json_get_str(R"({"v":"abcdef"})", "v", small, sizeof small), "abc");
}

// Numbers are read at their full width: one that does not fit the field it fills stops the request with the
// field's name, never a number cut to its low bits.
TEST(DebugRequest, ANumberThatDoesNotFitItsFieldIsRefusedByName) {
    // Gives the field named by the exception, or "" if the read went through, so a number wrongly
    // accepted shows up as a mismatch.
    auto refused = [](auto read) -> std::string {
        try {
            read();
        } catch (const DebugFieldOutOfRange& e) {
            return e.field;
        }
        return "";
    };
    u32 word = 0;
    u64 wide = 0;
    // 4294967296 is 2^32: its low 32 bits are 0, which would pass for a real slot. The "len" below
    // is 2^32 + 2 and would likewise shrink to 2.
    EXPECT_EQ(refused([] { return json_get_int(R"({"slot":4294967296})", "slot", -1); }), "slot");
    EXPECT_EQ(refused([] { return json_get_int(R"({"len":"4294967298"})", "len", 1); }), "len");
    EXPECT_EQ(refused([] { return json_get_int(R"({"n":-2147483649})", "n", 1); }), "n");
    EXPECT_EQ(refused([] { return json_get_int(R"({"n":99999999999999999999})", "n", 1); }), "n");
    EXPECT_EQ(refused([&] { return json_get_hex(R"({"addr":"0x100000000"})", "addr", &word); }), "addr");
    EXPECT_EQ(refused([&] { return json_get_hex(R"({"addr":4294967296})", "addr", &word); }), "addr");
    EXPECT_EQ(refused([&] { return json_get_hex(R"({"addr":"-1"})", "addr", &word); }), "addr");
    EXPECT_EQ(refused([&] { return json_get_based32(R"({"frame_lo":"0x1FFFFFFFF"})", "frame_lo", &word); }), "frame_lo");
    // 2^64, one more than the widest field can hold.
    EXPECT_EQ(refused([&] { return json_get_based(R"({"seq_lo":18446744073709551616})", "seq_lo", &wide); }), "seq_lo");
    // The edges of each field are taken.
    EXPECT_EQ(json_get_int(R"({"n":4294967295})", "n", 0), -1);
    // An int field therefore takes -2^31 up to 2^32 - 1, the upper half wrapping to negative
    // values as 4294967295 does to -1.
    EXPECT_EQ(json_get_int(R"({"n":-2147483648})", "n", 0), INT32_MIN);
    ASSERT_TRUE(json_get_hex(R"({"addr":"0xFFFFFFFF"})", "addr", &word));
    EXPECT_EQ(word, 0xFFFFFFFFu);
    ASSERT_TRUE(json_get_based(R"({"seq_lo":18446744073709551615})", "seq_lo", &wide));
    EXPECT_EQ(wide, UINT64_MAX);
}

TEST(DebugReply, EscapingKeepsEveryReplyValidJson) {
    char out[kJsonEscapeCapacity];
    // The space after \x01 is needed: a hex escape takes in all the hex digits that follow, so
    // "\x01e" would be the single byte 0x1E.
    const std::string nasty = "a\"b\\c\nd\x01 e\t";
    json_escape_string(out, nasty.c_str());
    EXPECT_STREQ(out, "a\\\"b\\\\c\\u000Ad\\u0001 e\\u0009");
    const nlohmann::json j = nlohmann::json::parse("{\"s\":\"" + std::string(out) + "\"}");
    EXPECT_EQ(j["s"], nasty);
    json_escape_string(out, nullptr);
    EXPECT_STREQ(out, "");
    // Cut before an escape that would not fit, still terminated.
    const std::string quotes(600, '"');
    json_escape_string(out, quotes.c_str());
    // 600 quotes need 1,200 characters; 1,022 is 511 whole pairs. An odd length would leave a lone
    // backslash that swallows the reply's closing quote.
    EXPECT_EQ(std::string(out).size(), 1022u);
}

TEST(DebugReply, WordArraysStopShortOfTheBufferEnd) {
    const u32 words[] = {1, 0xDEADBEEF, 3};
    char buf[64] = "x";
    size_t pos = 1;
    // Writing starts at pos, which is 1 here, so the "x" already in the buffer is kept and pos
    // moves to the new end.
    append_word_array(buf, sizeof buf, &pos, words, 3);
    EXPECT_STREQ(buf, R"(x["0x00000001","0xDEADBEEF","0x00000003"])");
    EXPECT_EQ(pos, std::string(buf).size());
    // Three words take 3 * 12 characters, two commas and two brackets: 40, plus the terminator.
    // That is one byte too many, so the third word is left out whole and the array is still
    // closed.
    char tight[40];
    pos = 0;
    append_word_array(tight, sizeof tight, &pos, words, 3);
    EXPECT_STREQ(tight, R"(["0x00000001","0xDEADBEEF"])");
}

TEST(DebugRequest, TraceRangeLists) {
    DebugTraceRange r[4];
    // The result is the number of ranges. Decimal and hex may be mixed, and the address 0x80010000
    // comes back as 0x00010000.
    EXPECT_EQ(psx_debug_parse_trace_ranges(" 0x80010000 , 0x80020000 ; 16,0x20 ", r, 4), 2);
    EXPECT_EQ(r[0].lo, 0x00010000u);
    EXPECT_EQ(r[0].hi, 0x00020000u);
    EXPECT_EQ(r[1].lo, 16u);
    EXPECT_EQ(r[1].hi, 32u);
    EXPECT_EQ(psx_debug_parse_trace_ranges("", r, 4), 0);
    EXPECT_EQ(psx_debug_parse_trace_ranges("   ", r, 4), 0);
    // A range needs lo below hi, and a separator needs something after it. The last entry fails
    // like "5,5": without its top bit, 0x80000010 is 0x10 again.
    for (const char* bad : {"5,5", "-1,5", "1,5;", "1,5;;2,3", "1 5", "1,", "x,5", "0x80000010,0x10"})
        EXPECT_EQ(psx_debug_parse_trace_ranges(bad, r, 4), -1) << bad;
    // Too many ranges for the array has a code of its own, apart from -1 for malformed text.
    EXPECT_EQ(psx_debug_parse_trace_ranges("1,2;3,4;5,6", r, 2), -2);
}

TEST(DebugRequest, ClientPathsStayInsideTheWorkingDirectory) {
    for (const char* ok : {"event_ring.json", "dumps/ring.json", "a.b"}) EXPECT_EQ(debug_client_path_error(ok), nullptr) << ok;
    // Null means accepted, anything else is the error. A ".." is refused in the middle of a path
    // too, and so are control characters.
    for (const char* bad : {"/tmp/x.json", "../x.json", "dumps/../../x", "..", "", "a\nb", "a\x01"})
        EXPECT_NE(debug_client_path_error(bad), nullptr) << bad;
    EXPECT_NE(debug_client_path_error(nullptr), nullptr);
}

TEST(PngWriter, StoredBlocksDecodeToTheSamePixels) {
    tessaly_test::TempWorkDir dir;
    // 200 x 120 RGB rows are 72,120 bytes with their filter bytes: two stored blocks.
    const int w = 200, h = 120;
    std::vector<u8> px(static_cast<size_t>(w) * h * 3);
    // i * 7 alone repeats after 256 bytes; the slowly growing i / 601 makes the repeats differ, so
    // bytes lost or moved at the block boundary would show.
    for (size_t i = 0; i < px.size(); ++i) px[i] = static_cast<u8>(i * 7 + i / 601);
    std::FILE* f = std::fopen("picture.png", "wb");
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(png_write_rgb(f, px.data(), w, h), 1);
    // Closed before loading, so that buffered bytes have reached the file.
    std::fclose(f);
    const tessaly_test::Picture p = tessaly_test::load_png(dir / "picture.png");
    ASSERT_EQ(p.w, w);
    ASSERT_EQ(p.h, h);
    EXPECT_EQ(p.rgb, px);
}
