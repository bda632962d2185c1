// Small text helpers the launcher's binding-file readers share: trimming, lower-casing and the readers'
// line pieces.
#pragma once

#include <algorithm>
#include <cctype>
#include <string>
#include <vector>

inline std::string ini_trim(const std::string& s, const char* blanks = " \t\r\n") {
    const size_t a = s.find_first_not_of(blanks);
    if (a == std::string::npos) return {};
    return s.substr(a, s.find_last_not_of(blanks) - a + 1);
}

inline std::string ini_trim_right(const std::string& s, const char* blanks = " \t\r\n") {
    const size_t b = s.find_last_not_of(blanks);
    return b == std::string::npos ? std::string() : s.substr(0, b + 1);
}

inline std::string ini_lower(std::string s) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// A file's lines as its rewriters keep them: split at line feeds, a carriage return before a line feed
// (or at the end) dropped, and no line after a final line feed.
inline std::vector<std::string> ini_raw_lines(const std::string& text) {
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(start, end - start);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(std::move(line));
        start = end + 1;
    }
    return lines;
}

// The file's lines as the binding readers take them: split at line feeds, at most piece characters at a
// time (the rest of a longer line reads as the next line).
inline std::vector<std::string> ini_line_pieces(const std::string& text, size_t piece) {
    std::vector<std::string> out;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        size_t at = start;
        do {
            out.push_back(text.substr(at, std::min(piece, end - at)));
            at += piece;
        } while (at < end);
        start = end + 1;
    }
    return out;
}
