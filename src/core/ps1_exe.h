// Reader for the PS-X EXE format of the game's main program: a 2048-byte header followed by the payload
// loaded into RAM. Parsing never throws; the first problem is reported in a caller's string.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace Tessaly {

inline constexpr std::size_t kPsxExeHeaderBytes = 2048;
inline constexpr std::size_t kPsxExeMinFileBytes = 2052;
inline constexpr uint32_t kPsxExeMaxPayloadBytes = 0x200000;  // all of PS1 RAM
inline constexpr uint32_t kPsxRamEndKseg0 = 0x80200000;

struct PS1ExeHeader {
    char magic[8];  // "PS-X EXE", no terminator
    uint8_t zero[8];
    uint32_t initial_pc;
    uint32_t initial_gp;
    uint32_t load_address;
    uint32_t file_size;  // payload bytes (file size minus the header)
    uint32_t data_address;
    uint32_t data_size;
    uint32_t bss_address;
    uint32_t bss_size;
    uint32_t stack_base;
    uint32_t stack_offset;
    uint32_t reserved[5];
    char marker[1972];  // region marker text and padding
};
static_assert(sizeof(PS1ExeHeader) == kPsxExeHeaderBytes, "the header is exactly 2048 bytes");

struct PS1Executable {
    PS1ExeHeader header{};
    std::vector<uint8_t> payload;

    bool validate(std::string& error) const;
    // Little-endian header word at a byte offset of the (normalised) header; 0 past the header.
    uint32_t header_word(std::size_t offset) const;
};

class PS1ExeParser {
public:
    static std::optional<PS1Executable> parse_file(const std::filesystem::path& path, std::string& error);
    static std::optional<PS1Executable> parse_buffer(const std::vector<uint8_t>& bytes, std::string& error);
    // True may still leave a warning in error (an entry point outside the loaded range).
    static bool validate_header(const PS1ExeHeader& header, std::string& error);
};

// Fits the executable to a text size taken from the game configuration.
bool apply_static_analysis_bound(PS1Executable& exe, uint32_t text_size, std::string& error);

}  // namespace Tessaly
