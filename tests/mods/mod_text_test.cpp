// The mod system's text rules: identifiers, hex bytes, versions and requirements, canonical integers,
// selectable values, encodings and the LUI/ORI guard.
#include "mods/mod_text.h"

#include <gtest/gtest.h>

#include <string>

using namespace TessalyV4;

namespace {

TEST(ModText, IdentifiersAreShortLowercaseAndNeverDotDelimited) {
    // The two long rows pin the limit: 96 characters pass, 97 don't. Dots may stand inside an id
    // but not at either end, and a slash is refused, which matters because ids name folders under
    // packages.
    const struct {
        std::string id;
        bool ok;
    } cases[] = {
        {"a", true},           {std::string(96, 'x'), true}, {"a.b-c_9", true}, {"", false},
        {std::string(97, 'x'), false}, {".a", false},        {"a.", false},     {"Abc", false},
        {"a b", false},        {"a/b", false},
    };
    for (const auto& c : cases) EXPECT_EQ(valid_id(c.id), c.ok) << '"' << c.id << '"';
    EXPECT_TRUE(valid_sha256(std::string(64, 'f')));
    // A digest has exactly 64 digits in lower case; the same digits in capitals are refused, so
    // digests can be compared as plain text.
    EXPECT_FALSE(valid_sha256(std::string(64, 'F')));
    EXPECT_FALSE(valid_sha256(std::string(63, 'a')));
}

TEST(ModText, HexBytesDropBlanksAndUnderscores) {
    ModBytes b;
    ASSERT_TRUE(parse_hex_bytes("DE ad_be EF", b));
    EXPECT_EQ(b, (ModBytes{0xDE, 0xAD, 0xBE, 0xEF}));
    ASSERT_TRUE(parse_hex_bytes("\t0a\nff\r", b));
    EXPECT_EQ(b, (ModBytes{0x0A, 0xFF}));
    // Empty text is a success with no bytes, and it must clear what the parse before left in b.
    ASSERT_TRUE(parse_hex_bytes("", b));
    EXPECT_TRUE(b.empty());
    // Separators are dropped before the digits are paired, so "1 2 3" becomes 123 and fails for
    // its odd count, not for its blanks.
    for (const char* bad : {"abc", "0x12", "zz", "1 2 3"}) EXPECT_FALSE(parse_hex_bytes(bad, b)) << bad;
}

TEST(ModText, VersionsParseTheirCoreAndPrerelease) {
    // The parser is looser than strict semantic versioning in places: leading zeros, one trailing
    // dot and an empty prerelease pass, while two trailing dots don't. A "+build" part is taken
    // only behind a hyphen, where it stays in the prerelease text. The last row's patch number
    // exceeds int64_t and makes the version invalid.
    const struct {
        const char* text;
        bool valid;
        int64_t major, minor, patch;
        const char* prerelease;
    } cases[] = {
        {"1.2.3", true, 1, 2, 3, ""},
        {"01.2.3", true, 1, 2, 3, ""},
        {"1.2.3-beta-2", true, 1, 2, 3, "beta-2"},
        {"1.2.3-", true, 1, 2, 3, ""},
        {"1.2.3.", true, 1, 2, 3, ""},
        {"1.2.3-rc+build", true, 1, 2, 3, "rc+build"},
        {"1.2", false, 0, 0, 0, ""},
        {"1.2.3.4", false, 0, 0, 0, ""},
        {"1.2.3..", false, 0, 0, 0, ""},
        {"1.2.3+build", false, 0, 0, 0, ""},
        {"1..3", false, 0, 0, 0, ""},
        {"1.2.99999999999999999999", false, 0, 0, 0, ""},
    };
    for (const auto& c : cases) {
        const ParsedVersion v = parse_semver(c.text);
        EXPECT_EQ(v.valid, c.valid) << c.text;
        // The numbers of an invalid version are left open; the zeros in those rows are not
        // compared.
        if (!c.valid) continue;
        EXPECT_EQ(v.major, c.major) << c.text;
        EXPECT_EQ(v.minor, c.minor) << c.text;
        EXPECT_EQ(v.patch, c.patch) << c.text;
        EXPECT_EQ(v.prerelease, c.prerelease) << c.text;
    }
}

TEST(ModText, VersionOrderAndRequirements) {
    // Core numbers compare as integers, so 10 is above 9, but prereleases compare as text:
    // alpha.10 sorts below alpha.2 because '1' comes before '2'. An invalid version falls back to
    // byte order, which puts "abc" above "1.0.0".
    const struct {
        const char* a;
        const char* b;
        int sign;
    } order[] = {
        {"1.10.0", "1.9.0", 1},        {"1.0.0-rc", "1.0.0", -1}, {"1.0.0-alpha.10", "1.0.0-alpha.2", -1},
        {"abc", "1.0.0", 1},           {"1.2.3-", "1.2.3", 0},    {"1.0.0", "1.0.0.", 0},
        {"2.0.0", "10.0.0", -1},
    };
    for (const auto& c : order) {
        const int r = compare_semver(c.a, c.b);
        // Reduces the result to -1, 0 or 1, so compare_semver may return any magnitude.
        EXPECT_EQ((r > 0) - (r < 0), c.sign) << c.a << " vs " << c.b;
    }
    // A caret holds the major number alone, with 0 treated like the rest: ^0.2.0 accepts 0.9.0. A
    // bare version must match as text, so "1.2.3." misses "1.2.3" although such a trailing dot
    // makes no difference to compare_semver.
    const struct {
        const char* version;
        const char* requirement;
        bool met;
    } req[] = {
        {"0.0.1", "", true},        {"0.0.1", "*", true},         {"1.9.9", "^1.2.0", true},
        {"2.0.0", "^1.2.0", false}, {"1.1.9", "^1.2.0", false},   {"0.9.0", "^0.2.0", true},
        {"1.2.3", "1.2.3", true},   {"1.2.3.", "1.2.3", false},   {"1.5.0", ">=1.5.0", true},
        {"1.4.9", ">=1.5.0", false}, {"1.5.0", ">1.5.0", false},  {"1.5.0", "<=1.5.0", true},
        {"1.4.0", "<1.5.0", true},  {"2.0.0", ">= 1.0.0", true},  // " 1.0.0" is invalid: byte order
    };
    for (const auto& c : req) EXPECT_EQ(version_satisfies(c.version, c.requirement), c.met) << c.version << " " << c.requirement;
}

TEST(ModText, CanonicalIntegersRoundTripExactly) {
    int64_t v = 0;
    for (const char* good : {"0", "5", "-5", "9223372036854775807", "-9223372036854775808"})
        EXPECT_TRUE(parse_canonical_int64(good, v)) << good;
    // INT64_MIN is the edge case: its digits without the sign are one more than INT64_MAX, so a
    // parser that reads them first and negates afterwards would overflow.
    ASSERT_TRUE(parse_canonical_int64("-9223372036854775808", v));
    EXPECT_EQ(v, INT64_MIN);
    // A text is accepted just when writing its value back gives the same text: "05" would return
    // as "5" and "-0" as "0". The long number is one past INT64_MAX.
    for (const char* bad : {"+5", "05", "-0", " 5", "5 ", "", "9223372036854775808", "1e3"})
        EXPECT_FALSE(parse_canonical_int64(bad, v)) << bad;
}

TEST(ModText, SelectableValuesFollowTheOptionType) {
    ModOption integer;
    integer.type = ModOptionType::integer;
    integer.min = 0;
    integer.max = 10;
    // From 0 to 10 in steps of 5 leaves 0, 5 and 10. Of the refused texts, 3 is off the step, 15
    // and -5 are on it but out of range, and "05" and "-0" are not canonical.
    integer.step = 5;
    for (const char* good : {"0", "5", "10"}) EXPECT_TRUE(valid_option_value(integer, good)) << good;
    for (const char* bad : {"3", "05", "-0", "15", "-5"}) EXPECT_FALSE(valid_option_value(integer, bad)) << bad;

    // The copy keeps the step of 5, so the range now has five values and the negative ones must
    // pass the step test too.
    ModOption negative = integer;
    negative.min = -10;
    negative.max = 10;
    for (const char* good : {"-10", "-5", "0", "5", "10"}) EXPECT_TRUE(valid_option_value(negative, good)) << good;

    // No type is set, so a default ModOption has to be a boolean; its values are the words, not 1
    // or 0.
    ModOption boolean;
    EXPECT_TRUE(valid_option_value(boolean, "true"));
    EXPECT_FALSE(valid_option_value(boolean, "1"));
    ModOption choice;
    choice.type = ModOptionType::choice;
    choice.choices = {{"fast", "Fast"}, {"slow", "Slow"}};
    // The first text of each pair is the stored value and the second its label; the label is not
    // accepted as a value.
    EXPECT_TRUE(valid_option_value(choice, "slow"));
    EXPECT_FALSE(valid_option_value(choice, "Slow"));
}

TEST(ModText, OptionRangesFitTheirEncoding) {
    auto range = [](int64_t lo, int64_t hi) {
        ModOption o;
        o.type = ModOptionType::integer;
        o.min = lo;
        o.max = hi;
        return o;
    };
    // The addend applies to both ends before the check: 255 + 1 = 256 is too large for u8, while
    // -1 + 1 = 0 brings a negative minimum into range. In the last two rows the sum itself leaves
    // int64_t, and that must be refused and not wrap round into range.
    const struct {
        int64_t lo, hi, addend;
        ModValueEncoding encoding;
        bool fits;
    } cases[] = {
        {0, 255, 0, ModValueEncoding::u8, true},
        {0, 255, 1, ModValueEncoding::u8, false},
        {-1, 10, 1, ModValueEncoding::u8, true},
        {-1, 10, 0, ModValueEncoding::u8, false},
        {0, 65535, 0, ModValueEncoding::u16le, true},
        {0, 65536, 0, ModValueEncoding::u16le, false},
        {0, 0xFFFFFFFF, 0, ModValueEncoding::u32le, true},
        {0, 0x100000000, 0, ModValueEncoding::mips_lui_ori_u32, false},
        {0, INT64_MAX, 1, ModValueEncoding::u32le, false},
        {INT64_MIN, 0, -1, ModValueEncoding::u32le, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(option_range_fits_encoding(range(c.lo, c.hi), c.encoding, c.addend), c.fits)
            << c.lo << ".." << c.hi << " + " << c.addend;
}

TEST(ModText, LuiOriGuardMustLoadAndOrTheSameRegister) {
    // Lays the two instruction words out in little-endian order with the LUI first, as they lie in
    // guest memory.
    auto pair = [](uint32_t lui, uint32_t ori) {
        ModBytes b(8);
        for (int i = 0; i < 4; ++i) {
            b[i] = uint8_t(lui >> (8 * i));
            b[4 + i] = uint8_t(ori >> (8 * i));
        }
        return b;
    };
    // With the opcode in the top six bits, the source register at bit 21 and the target at bit 16,
    // these are 0x3C081234 and 0x35085678. Together they load 0x12345678 into register 8.
    const uint32_t lui_r8 = 15u << 26 | 8u << 16 | 0x1234, ori_r8 = 13u << 26 | 8u << 21 | 8u << 16 | 0x5678;
    EXPECT_TRUE(mips_lui_ori_linked(pair(lui_r8, ori_r8).data()));
    EXPECT_FALSE(mips_lui_ori_linked(pair(lui_r8, 13u << 26 | 8u << 21 | 9u << 16).data()));  // ORI writes r9
    EXPECT_FALSE(mips_lui_ori_linked(pair(lui_r8, 13u << 26 | 9u << 21 | 8u << 16).data()));  // ORI reads r9
    // All register fields agree here, so matching them is not enough: register 0 reads as zero on
    // MIPS whatever is written to it, and the pair could load nothing.
    EXPECT_FALSE(mips_lui_ori_linked(pair(15u << 26, 13u << 26).data()));                     // register 0
    EXPECT_FALSE(mips_lui_ori_linked(pair(lui_r8 | 1u << 21, ori_r8).data()));                // LUI rs not 0
}

TEST(ModText, OrderedConstraintNamesTheBrokenPairByLabel) {
    ModPackage pkg;
    for (const char* id : {"lo", "hi"}) {
        ModOption o;
        o.feature = "f";
        o.id = id;
        o.label = id == std::string("lo") ? "Low" : "High";
        o.type = ModOptionType::integer;
        pkg.options.push_back(o);
    }
    ModConstraint c;
    c.feature = "f";
    // "gone" has a value but no option in the package, which tests what the message falls back to.
    c.options = {"lo", "hi", "gone"};
    std::map<std::string, std::string> values{{"lo", "5"}, {"hi", "3"}, {"gone", "1"}};
    auto value = [&](const std::string& id) { return values[id]; };
    std::string reason;
    // No direction is set, so the default asks for values that don't decrease; 5 before 3 breaks
    // that at the first pair.
    EXPECT_FALSE(constraint_satisfied(pkg, c, value, &reason));
    EXPECT_EQ(reason, "Low must be less than or equal to High");
    c.direction = ModOrderDirection::nonincreasing;
    // In the other direction 5, 3 is in order, so the check goes on to 3, 4 and fails there.
    // Without an option to give a label, the message shows the id "gone".
    values["gone"] = "4";
    EXPECT_FALSE(constraint_satisfied(pkg, c, value, &reason));
    EXPECT_EQ(reason, "High must be greater than or equal to gone");
    // A value that isn't an integer fails the constraint with its own reason, even though the pair
    // before it is in order.
    values["gone"] = "x";
    EXPECT_FALSE(constraint_satisfied(pkg, c, value, &reason));
    EXPECT_EQ(reason, "constraint references a non-integer value");
    c.options = {"lo"};
    // A single option forms no pair, so there is nothing to break.
    EXPECT_TRUE(constraint_satisfied(pkg, c, value, &reason));
}

}  // namespace
