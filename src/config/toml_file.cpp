#include "config/toml_file.h"

#include "platform/user_file.h"

#include <fmt/format.h>

#include <cstdint>
#include <iterator>
#include <sstream>
#include <string>

namespace TessalyV4 {

namespace {

// The line of the first bracket or brace that opens one level too many, or 0 when the text stays within
// the limit. Brackets inside strings and comments do not count.
size_t too_deep_at_line(const std::string& t) {
    size_t at = 0;
    scan_toml_structure(
        t, [](size_t, bool) { return true; },
        [&at](int depth, size_t line) {
            if (depth <= kMaxTomlNesting) return true;
            at = line;
            return false;
        });
    return at;
}

// The line of the first byte that does not belong to a well-formed UTF-8 sequence (overlong forms,
// surrogates and code points above U+10FFFF included), or 0 when the whole text is UTF-8.
size_t bad_utf8_at_line(const std::string& t) {
    size_t line = 1;
    for (size_t i = 0; i < t.size();) {
        const auto b = static_cast<unsigned char>(t[i]);
        if (b < 0x80) {
            if (b == '\n') ++line;
            ++i;
            continue;
        }
        size_t n = 0;
        uint32_t cp = 0, min = 0;
        if ((b & 0xE0) == 0xC0) {
            n = 1, cp = b & 0x1F, min = 0x80;
        } else if ((b & 0xF0) == 0xE0) {
            n = 2, cp = b & 0x0F, min = 0x800;
        } else if ((b & 0xF8) == 0xF0) {
            n = 3, cp = b & 0x07, min = 0x10000;
        } else {
            return line;
        }
        if (i + n >= t.size()) return line;
        for (size_t k = 1; k <= n; ++k) {
            const auto c = static_cast<unsigned char>(t[i + k]);
            if ((c & 0xC0) != 0x80) return line;
            cp = (cp << 6) | (c & 0x3F);
        }
        if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return line;
        i += n + 1;
    }
    return 0;
}

// Refuses, as the TOML library's syntax error, text that is nested too deep or is not UTF-8.
void check_before_parsing(const std::string& text) {
    if (const size_t line = too_deep_at_line(text))
        throw toml::syntax_error(fmt::format("[error] values nested more than {} levels deep (line {})",
                                             kMaxTomlNesting, line),
                                 toml::source_location());
    // A TOML file is UTF-8 text; the TOML library reads past its buffer on some malformed sequences
    // inside strings, so such a file is refused before it is parsed.
    if (const size_t line = bad_utf8_at_line(text))
        throw toml::syntax_error(fmt::format("[error] the file is not UTF-8 text (line {})", line),
                                 toml::source_location());
}

// Refuses, as the TOML library's syntax error, text with more values than the limits allow, or whose lines
// hold too many values for their length.
void check_limits(const std::string& text, const TomlLimits& limits) {
    if (limits.max_values == UINT64_MAX && limits.max_line_work == UINT64_MAX) return;
    uint64_t values = 0, work = 0, marks = 0;
    size_t line = 1, begin = 0;
    std::string broken;
    // Adds the finished line's marks times its length; false once that passes the limit.
    const auto line_done = [&](size_t end) {
        if (marks && end - begin > (limits.max_line_work - work) / marks) {
            broken = "lines hold too many values for their length";
            return false;
        }
        work += marks * (end - begin);
        marks = 0;
        return true;
    };
    const auto mark = [&] {
        ++marks;
        if (++values <= limits.max_values) return true;
        broken = fmt::format("more than {} values", limits.max_values);
        return false;
    };
    const bool whole = scan_toml_structure(
        text,
        [&](size_t next, bool) {
            if (next == 1) return true;
            const size_t end = text.find('\n', begin);
            if (!line_done(end)) return false;
            begin = end + 1;
            line = next;
            return true;
        },
        [&](int, size_t) { return mark(); }, [&](size_t) { return mark(); });
    if (whole) line_done(text.size());
    if (!broken.empty())
        throw toml::syntax_error(fmt::format("[error] {} (line {})", broken, line), toml::source_location());
}

}  // namespace

bool scan_toml_structure(std::string_view t, const std::function<bool(size_t line, bool top)>& line_start,
                         const std::function<bool(int depth, size_t line)>& opened,
                         const std::function<bool(size_t at)>& marked) {
    enum class In { Code, Comment, Basic, Literal, MultiBasic, MultiLiteral } in = In::Code;
    int depth = 0;
    size_t line = 1;
    if (!line_start(line, true)) return false;
    auto starts = [&](size_t i, std::string_view three) { return t.compare(i, 3, three) == 0; };
    for (size_t i = 0; i < t.size(); ++i) {
        const char c = t[i];
        if (c == '\n') {
            // A comment and a one-line string end with their line.
            if (in == In::Comment || in == In::Basic || in == In::Literal) in = In::Code;
            if (!line_start(++line, in == In::Code && depth == 0)) return false;
            continue;
        }
        switch (in) {
        case In::Code:
            if (c == '#') {
                in = In::Comment;
            } else if (c == '"') {
                in = starts(i, "\"\"\"") ? In::MultiBasic : In::Basic;
                if (in == In::MultiBasic) i += 2;
            } else if (c == '\'') {
                in = starts(i, "\'\'\'") ? In::MultiLiteral : In::Literal;
                if (in == In::MultiLiteral) i += 2;
            } else if (c == '[' || c == '{') {
                if (!opened(++depth, line)) return false;
            } else if ((c == ']' || c == '}') && depth > 0) {
                --depth;
            } else if ((c == '=' || c == ',' || c == '.') && marked && !marked(i)) {
                return false;
            }
            break;
        case In::Comment:
            break;
        case In::Basic:
        case In::MultiBasic:
            // An escape takes the next character along, unless that ends the line (counted above).
            if (c == '\\') {
                if (i + 1 < t.size() && t[i + 1] != '\n') ++i;
            } else if (in == In::Basic ? c == '"' : starts(i, "\"\"\"")) {
                if (in == In::MultiBasic) i += 2;
                in = In::Code;
            }
            break;
        case In::Literal:
            if (c == '\'') in = In::Code;
            break;
        case In::MultiLiteral:
            if (starts(i, "\'\'\'")) {
                in = In::Code;
                i += 2;
            }
            break;
        }
    }
    return true;
}

toml::value parse_toml_file(const std::filesystem::path& path, const TomlLimits& limits) {
    // The file is read once: the checks and the parser see the same bytes.
    std::string text, error;
    if (!platform_read_regular_file(path, limits.max_bytes, &text, &error)) throw TomlReadError(error);
    return parse_toml_text(text, path.string(), limits);
}

toml::value parse_toml_text(const std::string& text, const std::string& name, const TomlLimits& limits) {
    if (text.size() > limits.max_bytes)
        throw toml::syntax_error(fmt::format("[error] more than {} bytes", limits.max_bytes), toml::source_location());
    check_before_parsing(text);
    check_limits(text, limits);
    std::istringstream in(text);
    return toml::parse(in, name);
}

bool toml_text_is_utf8(const std::string& text) { return bad_utf8_at_line(text) == 0; }

}  // namespace TessalyV4
