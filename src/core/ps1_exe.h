// PS-X EXE reader: the 2048-byte header and the payload of the game's main program.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace Tessaly {

struct PS1Executable {
    std::vector<uint8_t> header;   // the 2048 header bytes, KUSEG addresses already moved to KSEG0
    std::vector<uint8_t> payload;  // the bytes loaded at the load address

    // Little-endian header word at a byte offset (0 past the header).
    uint32_t header_word(size_t offset) const {
        if (offset + 4 > header.size()) return 0;
        return uint32_t(header[offset]) | uint32_t(header[offset + 1]) << 8 | uint32_t(header[offset + 2]) << 16 |
               uint32_t(header[offset + 3]) << 24;
    }
};

class PS1ExeParser {
public:
    // Empty on failure, with the reason in error.
    static std::optional<PS1Executable> parse_file(const std::filesystem::path& path, std::string& error);
    static std::optional<PS1Executable> parse_buffer(const std::vector<uint8_t>& bytes, std::string& error);
};

}  // namespace Tessaly
