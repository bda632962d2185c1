// Stand-in for the core's PS-X EXE reader until the real one lands: enough to read a header.
// Weak, so the real definitions win when both are linked.
#include "core/ps1_exe.h"

#include <fmt/format.h>

#include <fstream>
#include <iterator>

namespace Tessaly {

namespace {
// The file starts with a fixed 2048-byte header; the payload follows directly after it.
constexpr size_t kHeaderBytes = 2048;
// Header plus one 32-bit word of payload, the least that is worth parsing.
constexpr size_t kMinFileBytes = 2052;

// Stores v in little-endian byte order, whatever the host's order is. Bytes off to off + 3 must
// lie inside h.
void put_word(std::vector<uint8_t>& h, size_t off, uint32_t v) {
    for (int i = 0; i < 4; i++) h[off + i] = uint8_t(v >> (8 * i));
}
}  // namespace

__attribute__((weak)) std::optional<PS1Executable> PS1ExeParser::parse_buffer(const std::vector<uint8_t>& bytes,
                                                                              std::string& error) {
    if (bytes.size() < kMinFileBytes) {
        error = fmt::format("File too small: {} bytes (minimum 2052 bytes)", bytes.size());
        return std::nullopt;
    }
    PS1Executable exe;
    exe.header.assign(bytes.begin(), bytes.begin() + kHeaderBytes);
    // Physical RAM addresses are moved to their 0x80000000 alias before the checks below:
    // 0x00010000 becomes 0x80010000. Zero stays zero, so an unset field is still recognisable.
    for (size_t off : {0x10u, 0x14u, 0x18u, 0x28u, 0x30u, 0x34u, 0x38u}) {
        uint32_t v = exe.header_word(off);
        if (v >= 1 && v <= 0x1FFFFF) put_word(exe.header, off, v | 0x80000000u);
    }
    if (std::string(exe.header.begin(), exe.header.begin() + 8) != "PS-X EXE") {
        error = "Invalid magic identifier";
        return std::nullopt;
    }
    uint32_t entry = exe.header_word(0x10), load = exe.header_word(0x18), size = exe.header_word(0x1C);
    // The image must fit in 2 MB of RAM: a load address of 0x80010000 allows at most 0x1F0000
    // bytes. The sum is made in 64 bits so that it cannot wrap. The file length must match the
    // size field exactly, so trailing bytes are refused too.
    if (load < 0x80000000u || load > 0x9FFFFFFFu || size == 0 || size > 0x200000u ||
        uint64_t(load & 0x1FFFFFFF) + size > 0x200000u || entry < 0x80000000u || entry > 0x9FFFFFFFu ||
        bytes.size() != kHeaderBytes + size) {
        error = "Invalid PS-X EXE header";
        return std::nullopt;
    }
    exe.payload.assign(bytes.begin() + kHeaderBytes, bytes.end());
    return exe;
}

__attribute__((weak)) std::optional<PS1Executable> PS1ExeParser::parse_file(const std::filesystem::path& path,
                                                                            std::string& error) {
    // Binary mode keeps line-end translation from changing the bytes.
    std::ifstream f(path, std::ios::binary);
    if (!f) {
        error = fmt::format("Failed to open file: {}", path.string());
        return std::nullopt;
    }
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    if (f.bad()) {
        error = "Failed to read file";
        return std::nullopt;
    }
    return parse_buffer(bytes, error);
}

}  // namespace Tessaly
