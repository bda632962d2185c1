#include "config/toml_file.h"

#include <fmt/format.h>

#include <fstream>
#include <iterator>
#include <string>

namespace TessalyV4 {

namespace {

// The line of the first bracket or brace that opens one level too many, or 0 when the text stays within
// the limit. Strings and comments are passed over, so brackets inside them do not count.
size_t too_deep_at_line(const std::string& t) {
    enum class In { Code, Comment, Basic, Literal, MultiBasic, MultiLiteral } in = In::Code;
    int depth = 0;
    size_t line = 1;
    auto starts = [&](size_t i, const char* three) { return t.compare(i, 3, three) == 0; };
    for (size_t i = 0; i < t.size(); ++i) {
        const char c = t[i];
        if (c == '\n') ++line;
        switch (in) {
        case In::Code:
            if (c == '#') {
                in = In::Comment;
            } else if (c == '"') {
                in = starts(i, "\"\"\"") ? In::MultiBasic : In::Basic;
                if (in == In::MultiBasic) i += 2;
            } else if (c == '\'') {
                in = starts(i, "'''") ? In::MultiLiteral : In::Literal;
                if (in == In::MultiLiteral) i += 2;
            } else if (c == '[' || c == '{') {
                if (++depth > kMaxTomlNesting) return line;
            } else if ((c == ']' || c == '}') && depth > 0) {
                --depth;
            }
            break;
        case In::Comment:
            if (c == '\n') in = In::Code;
            break;
        case In::Basic:
            if (c == '\\') {
                ++i;
            } else if (c == '"' || c == '\n') {
                in = In::Code;
            }
            break;
        case In::Literal:
            if (c == '\'' || c == '\n') in = In::Code;
            break;
        case In::MultiBasic:
            if (c == '\\') {
                if (i + 1 < t.size() && t[i + 1] == '\n') ++line;
                ++i;
            } else if (starts(i, "\"\"\"")) {
                in = In::Code;
                i += 2;
            }
            break;
        case In::MultiLiteral:
            if (starts(i, "'''")) {
                in = In::Code;
                i += 2;
            }
            break;
        }
    }
    return 0;
}

}  // namespace

toml::value parse_toml_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (in) {
        const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        if (const size_t line = too_deep_at_line(text))
            throw toml::syntax_error(fmt::format("[error] values nested more than {} levels deep (line {})",
                                                 kMaxTomlNesting, line),
                                     toml::source_location());
    }
    return toml::parse(path);
}

}  // namespace TessalyV4
