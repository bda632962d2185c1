// Reading a TOML file for the configuration readers. The TOML library parses nested arrays and inline
// tables recursively, so a file nested thousands of levels deep would exhaust the stack: such a file is
// refused as a syntax error before it is parsed.
#pragma once

#include <toml.hpp>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <stdexcept>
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

// Largest configuration file read; a larger one is no configuration the program wrote or a player typed.
inline constexpr std::uint64_t kMaxTomlFileBytes = 16u << 20;

// A TOML file that could not be read at all (missing, unreadable, not a regular file, too large); the
// message names the file and the reason.
struct TomlReadError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// toml::parse of the file, or toml::syntax_error when it nests deeper than kMaxTomlNesting; TomlReadError
// when it cannot be read. Only a regular file is read, so a FIFO or a device never blocks the reader.
toml::value parse_toml_file(const std::filesystem::path& path);
// The same for text held in memory; `name` stands for the file in messages.
toml::value parse_toml_text(const std::string& text, const std::string& name);
// Whether the text is well-formed UTF-8, the only text a TOML file can hold.
bool toml_text_is_utf8(const std::string& text);

}  // namespace TessalyV4
