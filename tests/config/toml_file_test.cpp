// The bounds a TOML file read from outside is held to before the TOML library parses it: its size, the
// marks that begin its values, and the work of lines that hold many values.
#include "config/toml_file.h"

#include <gtest/gtest.h>

#include <string>

using namespace TessalyV4;

namespace {

// The message of the refusal, or "" when the text parses.
std::string refusal(const std::string& text, const TomlLimits& limits) {
    try {
        parse_toml_text(text, "t.toml", limits);
        return "";
    } catch (const std::exception& e) {
        return e.what();
    }
}

TEST(TomlLimits, ValuesAreCountedByTheMarksThatBeginThem) {
    const TomlLimits six{kMaxTomlFileBytes, 6, UINT64_MAX};
    const struct {
        std::string text;
        bool within;
    } cases[] = {
        {"a = 1\nb = [1, 2]\nc.d = 3\n", true},                  // = = [ , = .
        {"a = 1\nb = [1, 2]\nc.d = 3\ne = 4\n", false},
        {"[t]\nx = {y = 1, z = 2}\n", true},                     // [ = { = , =
        {"[[t]]\n[[t]]\n[[t]]\n", true},                          // two marks a header
        {"[[t]]\n[[t]]\n[[t]]\n[[t]]\n", false},
        {"s = \"=,.[{ inside a string\"\n# and =,.[{ in a comment\n", true},
        {"s = '''\n=,.[{\n'''\nt = \"\"\"\n=,.\n\"\"\"\n", true},
    };
    for (const auto& c : cases) {
        const std::string e = refusal(c.text, six);
        if (c.within) {
            EXPECT_EQ(e, "") << c.text;
        } else {
            EXPECT_NE(e.find("more than 6 values"), std::string::npos) << c.text << e;
        }
    }
    EXPECT_NE(refusal("a = 1\nb = 2\nc = 3\nd = 4\ne = 5\nf = 6\ng = 7\n", six).find("(line 7)"), std::string::npos);
}

TEST(TomlLimits, ALineOfManyValuesIsBoundedByItsLength) {
    // Line 1: 4 marks on 15 bytes; line 2: 1 mark on 14 bytes (the line feed not counted).
    const std::string text = "x = [1, 2, 3]  \ny = \"long one\"\n";
    EXPECT_EQ(refusal(text, {kMaxTomlFileBytes, UINT64_MAX, 15 * 4 + 14}), "");
    const std::string e = refusal(text, {kMaxTomlFileBytes, UINT64_MAX, 15 * 4 + 13});
    EXPECT_NE(e.find("lines hold too many values for their length (line 2)"), std::string::npos) << e;
    EXPECT_NE(refusal(text, {kMaxTomlFileBytes, UINT64_MAX, 15 * 4 - 1}).find("(line 1)"), std::string::npos);
    // One long value on its line costs its length once.
    EXPECT_EQ(refusal("s = \"" + std::string(5000, 'a') + "\"\n", {kMaxTomlFileBytes, UINT64_MAX, 5010}), "");
}

TEST(TomlLimits, TextAboveTheSizeIsRefusedUnparsed) {
    EXPECT_EQ(refusal("a = 1\n", {6, UINT64_MAX, UINT64_MAX}), "");
    EXPECT_NE(refusal("a = 1\n#", {6, UINT64_MAX, UINT64_MAX}).find("more than 6 bytes"), std::string::npos);
}

}  // namespace
