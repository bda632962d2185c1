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
// opens a level; `marked(at)`, when given, at every '=', ',' and '.' outside strings and comments (`at` its
// byte offset). Stops and returns false as soon as a callback returns false.
bool scan_toml_structure(std::string_view text, const std::function<bool(size_t line, bool top)>& line_start,
                         const std::function<bool(int depth, size_t line)>& opened,
                         const std::function<bool(size_t at)>& marked = {});

// Largest configuration file read; a larger one is no configuration the program wrote or a player typed.
inline constexpr std::uint64_t kMaxTomlFileBytes = 16u << 20;

// A TOML file that could not be read at all (missing, unreadable, not a regular file, too large); the
// message names the file and the reason.
struct TomlReadError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// What a file read from outside may hold, so that the TOML library reads it in bounded time and memory.
// The library spends hundreds of bytes and some microseconds on every value, and looks along the whole line
// of each value for its comments, so a long line of many values costs the square of its length. Values are
// counted by the marks that begin them outside strings and comments: every '=', ',', '.', '[' and '{'.
struct TomlLimits {
    std::uint64_t max_bytes = kMaxTomlFileBytes;
    std::uint64_t max_values = UINT64_MAX;
    // Over all lines, the line's marks times its length in bytes.
    std::uint64_t max_line_work = UINT64_MAX;
};

// toml::parse of the file, or toml::syntax_error when it nests deeper than kMaxTomlNesting or breaks the
// limits; TomlReadError when it cannot be read (a file above max_bytes included). Only a regular file is
// read, so a FIFO or a device never blocks the reader.
toml::value parse_toml_file(const std::filesystem::path& path, const TomlLimits& limits = {});
// The same for text held in memory; `name` stands for the file in messages.
toml::value parse_toml_text(const std::string& text, const std::string& name, const TomlLimits& limits = {});
// Whether the text is well-formed UTF-8, the only text a TOML file can hold.
bool toml_text_is_utf8(const std::string& text);

}  // namespace TessalyV4
