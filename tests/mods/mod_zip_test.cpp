// The archives' inflater: zlib's streams of every block type decode to their bytes; broken codes, distances
// and symbols are refused; the declared size is exact.
#include "mods/mod_zip.h"

#include "zip_fixture.h"

#include <gtest/gtest.h>

using namespace TessalyV4;
using zip_test::Bytes;

namespace {

// Bits least significant first, as a deflate stream holds them; Huffman codes go most significant first.
struct BitWriter {
    Bytes bytes;
    unsigned used = 0;  // bits of the last byte
    void put(uint32_t value, unsigned n) {
        for (unsigned i = 0; i < n; ++i) {
            if (used == 0) bytes.push_back(0);
            bytes.back() |= uint8_t(((value >> i) & 1) << used);
            used = (used + 1) % 8;
        }
    }
    void code(uint32_t code, unsigned n) {
        for (unsigned i = n; i-- > 0;) put((code >> i) & 1, 1);
    }
    // A symbol of the fixed literal/length code.
    void fixed(int symbol) {
        if (symbol < 144) code(0x30 + symbol, 8);
        else if (symbol < 256) code(0x190 + symbol - 144, 9);
        else if (symbol < 280) code(symbol - 256, 7);
        else code(0xC0 + symbol - 280, 8);
    }
};

std::string sample_text(size_t n) {
    std::string s;
    uint32_t x = 12345;
    while (s.size() < n) {
        x = x * 1103515245u + 12345u;
        static const char* words[] = {"mod ", "disc ", "sector ", "overlay ", "patch ", "\n", "guard "};
        s += words[(x >> 16) % 7];
        if ((x & 0xFF) == 7) s += char(x >> 8);
    }
    s.resize(n);
    return s;
}

bool inflates_to(const Bytes& stream, const std::string& expected) {
    ModBytes out;
    if (!inflate_raw(stream.data(), stream.size(), expected.size(), out)) return false;
    return std::string(out.begin(), out.end()) == expected;
}

TEST(ModZipInflate, DecodesZlibsStreamsOfEveryBlockType) {
    const std::string text = sample_text(200'000);
    std::string runs(70'000, 'a');
    for (size_t i = 0; i < runs.size(); i += 997) runs[i] = 'b';  // long copies at distance 1, overlapping
    std::string pattern;
    while (pattern.size() < 100'000) pattern += "abcdefghij";  // copies of 258 at distance 10
    const struct {
        const char* what;
        const std::string& input;
        int level, strategy;
    } cases[] = {
        {"fixed codes", text, 6, Z_FIXED},
        {"dynamic codes", text, 9, Z_DEFAULT_STRATEGY},
        {"stored blocks", text, 0, Z_DEFAULT_STRATEGY},
        {"run-length copies", runs, 6, Z_RLE},
        {"overlapping copies", pattern, 9, Z_DEFAULT_STRATEGY},
        {"literals only", text, 1, Z_HUFFMAN_ONLY},
        {"an empty input", std::string(), 6, Z_DEFAULT_STRATEGY},
    };
    for (const auto& c : cases) {
        const Bytes stream = zip_test::raw_deflate(c.input, c.level, c.strategy);
        EXPECT_TRUE(inflates_to(stream, c.input)) << c.what;
        ModBytes out;
        EXPECT_FALSE(inflate_raw(stream.data(), stream.size(), c.input.size() + 1, out)) << c.what << ": too short";
        if (!c.input.empty()) {
            EXPECT_FALSE(inflate_raw(stream.data(), stream.size(), c.input.size() - 1, out)) << c.what << ": too long";
        }
        EXPECT_FALSE(inflate_raw(stream.data(), stream.size() / 2, c.input.size(), out)) << c.what << ": cut";
    }
}

TEST(ModZipInflate, HandMadeStreams) {
    ModBytes out;
    {  // a stored block after a fixed one: the stored part starts at the next byte
        BitWriter w;
        w.put(0, 1);
        w.put(1, 2);
        w.fixed('h');
        w.fixed('i');
        w.fixed(256);
        w.put(1, 1);
        w.put(0, 2);
        w.used = 0;
        for (const int b : {3, 0, 0xFC, 0xFF, int('y'), int('o'), int('u')}) w.bytes.push_back(uint8_t(b));
        EXPECT_TRUE(inflates_to(w.bytes, "hiyou"));
        w.bytes[w.bytes.size() - 5] ^= 1;  // NLEN no longer the complement of LEN
        EXPECT_FALSE(inflate_raw(w.bytes.data(), w.bytes.size(), 5, out));
    }
    const struct {
        const char* what;
        std::vector<int> symbols;  // fixed literal/length symbols; a distance code follows each length
        std::vector<uint32_t> distances;
        bool ok;
    } cases[] = {
        {"a copy overlapping its output", {'x', 'y', 257 + 5, 256}, {1}, true},  // length 8 at distance 2
        {"a distance past the output", {'x', 257, 256}, {1}, false},            // distance code 1 = 2
        {"length symbol 286", {'x', 286, 256}, {0}, false},
        {"distance symbol 30", {'x', 'y', 257, 256}, {30}, false},
        {"a block of type 3", {}, {}, false},
    };
    for (const auto& c : cases) {
        BitWriter w;
        w.put(1, 1);
        w.put(c.symbols.empty() ? 3 : 1, 2);
        size_t d = 0;
        for (const int s : c.symbols) {
            w.fixed(s);
            if (s > 256) w.code(c.distances[d++], 5);
        }
        const size_t size = c.ok ? 10 : 2;
        const bool inflated = inflate_raw(w.bytes.data(), w.bytes.size(), size, out);
        EXPECT_EQ(inflated, c.ok) << c.what;
        if (c.ok && inflated) { EXPECT_EQ(std::string(out.begin(), out.end()), "xyxyxyxyxy"); }
    }
}

TEST(ModZipInflate, CodesMustFitTheirCodeSpace) {
    HuffmanTable table;
    const uint8_t over[] = {1, 1, 1}, incomplete[] = {1, 0, 0}, complete[] = {1, 2, 2}, zero[] = {0, 0, 0},
                  too_long[] = {16, 1};
    EXPECT_FALSE(build_huffman(over, 3, table));
    EXPECT_TRUE(build_huffman(incomplete, 3, table));
    EXPECT_TRUE(build_huffman(complete, 3, table));
    EXPECT_FALSE(build_huffman(zero, 3, table));
    EXPECT_FALSE(build_huffman(too_long, 2, table));

    // One code of one bit: 0 is symbol 0, 1 is no code at all.
    ASSERT_TRUE(build_huffman(incomplete, 3, table));
    const uint8_t bits[] = {0x02};
    InflateBits in(bits, 1);
    int symbol = -1;
    EXPECT_TRUE(decode_symbol(in, table, symbol));
    EXPECT_EQ(symbol, 0);
    EXPECT_FALSE(decode_symbol(in, table, symbol));

    // Codes longer than the fast lookup: two of 2 bits (00, 01), two of 3 (100, 101), then sixteen of 12
    // bits from 110000000000 on.
    uint8_t lengths[20];
    for (int i = 0; i < 20; ++i) lengths[i] = uint8_t(i < 2 ? 2 : i < 18 ? 12 : 3);
    ASSERT_TRUE(build_huffman(lengths, 20, table));
    BitWriter w;
    w.code(0b101, 3);
    w.code(0b110000000101, 12);
    w.code(0b01, 2);
    w.code(0b00, 2);
    w.code(0b00, 2);
    w.code(0b11000000000, 11);  // a prefix of a 12-bit code at the very end of the input
    ASSERT_EQ(w.used, 0u);
    InflateBits codes(w.bytes.data(), w.bytes.size());
    int got[5] = {-1, -1, -1, -1, -1};
    for (int& g : got) EXPECT_TRUE(decode_symbol(codes, table, g));
    EXPECT_EQ(got[0], 19);
    EXPECT_EQ(got[1], 7);
    EXPECT_EQ(got[2], 1);
    EXPECT_EQ(got[4], 0);
    EXPECT_FALSE(decode_symbol(codes, table, symbol));
}

TEST(ModZipInflate, ARepeatNeedsALengthBeforeIt) {
    // A dynamic block whose code-length code has symbols 0 (code 0) and 16 (code 1), and whose first
    // code-length symbol is 16: there is no previous length to repeat.
    BitWriter w;
    w.put(1, 1);
    w.put(2, 2);
    w.put(0, 5);  // HLIT: 257 lengths
    w.put(0, 5);  // HDIST: 1
    w.put(0, 4);  // HCLEN: the lengths of 16, 17, 18 and 0 follow
    for (const uint32_t length : {1u, 0u, 0u, 1u}) w.put(length, 3);
    w.code(1, 1);
    w.put(0, 2);
    ModBytes out;
    EXPECT_FALSE(inflate_raw(w.bytes.data(), w.bytes.size(), 1, out));
}

}  // namespace
