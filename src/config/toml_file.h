// Reading a TOML file for the configuration readers. The TOML library parses nested arrays and inline
// tables recursively, so a file nested thousands of levels deep would exhaust the stack: such a file is
// refused as a syntax error before it is parsed.
#pragma once

#include <toml.hpp>

#include <filesystem>
#include <string>

namespace TessalyV4 {

// Deepest nesting of arrays and inline tables (table headers included) that a file may use.
inline constexpr int kMaxTomlNesting = 128;

// toml::parse of the file, or toml::syntax_error when it nests deeper than kMaxTomlNesting. A file that
// cannot be opened fails as toml::parse fails.
toml::value parse_toml_file(const std::filesystem::path& path);
// The same for text held in memory; `name` stands for the file in messages.
toml::value parse_toml_text(const std::string& text, const std::string& name);

}  // namespace TessalyV4
