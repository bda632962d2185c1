// Reading a TOML file for the configuration readers. The TOML library parses nested arrays and inline
// tables recursively, so a file nested thousands of levels deep would exhaust the stack: such a file is
// refused as a syntax error before it is parsed.
#pragma once

#include <toml.hpp>

#include <cstddef>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

namespace TessalyV4 {

// Deepest nesting of arrays and inline tables (table headers included) that a file may use.
inline constexpr int kMaxTomlNesting = 128;

// Walks TOML text as the parser sees its structure, passing over strings and comments. Calls
// `line_start(line, top)` at the start of every line (lines counted from 1; `top`: the line begins outside
// every string and every bracket or brace of a value) and `opened(depth, line)` after every '[' or '{' that
// opens a level. Stops and returns false as soon as a callback returns false.
bool scan_toml_structure(std::string_view text, const std::function<bool(size_t line, bool top)>& line_start,
                         const std::function<bool(int depth, size_t line)>& opened);

// toml::parse of the file, or toml::syntax_error when it nests deeper than kMaxTomlNesting. A file that
// cannot be opened fails as toml::parse fails.
toml::value parse_toml_file(const std::filesystem::path& path);
// The same for text held in memory; `name` stands for the file in messages.
toml::value parse_toml_text(const std::string& text, const std::string& name);

}  // namespace TessalyV4
