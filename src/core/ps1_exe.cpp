/*
 * Turns the bytes of a PS-X EXE into a checked header and payload, and can later bound that image
 * for static analysis. A file goes through size checks into a buffer, and the buffer is decoded,
 * has its addresses normalised, is validated, and only then has its payload copied out. Failures
 * come back as an empty optional or false with the reason in the error string. That string is
 * never cleared here and can also hold a warning after a success, so callers must go by the return
 * value.
 */
#include "core/ps1_exe.h"
#include "platform/user_file.h"

#include <fmt/format.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>

#include <cstring>

namespace Tessaly {

namespace {

// Exactly eight characters with no terminator, so it has to be compared by size and not as a C
// string.
constexpr char kMagic[8] = {'P', 'S', '-', 'X', ' ', 'E', 'X', 'E'};
constexpr uint32_t kKseg0Start = 0x80000000;
constexpr uint32_t kKseg0End = 0x9FFFFFFF;
// The last byte of 2 MB of RAM, inclusive: 2 * 1024 * 1024 - 1.
constexpr uint32_t kPhysRamMax = 0x1FFFFF;
constexpr uint32_t kPageBytes = 4096;
// The largest file worth reading: a header and a payload that fills all of RAM.
constexpr std::uintmax_t kMaxFileBytes = kPsxExeHeaderBytes + kPsxExeMaxPayloadBytes;

// Assembles the word byte by byte, so neither the host's byte order nor the alignment of p
// matters. The bytes 00 00 01 80 give 0x80010000. Each byte is widened to unsigned first, because
// shifting a promoted int left by 24 could reach its sign bit.
uint32_t read_le32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
           (static_cast<uint32_t>(p[3]) << 24);
}

// Does no bounds check: the caller must have made sure that p covers everything up to the end of
// the marker. The five reserved words take 0x38 to 0x4B, which is why the marker starts at 0x4C.
void decode_header(const uint8_t* p, PS1ExeHeader& h) {
    std::memcpy(h.magic, p, 8);
    std::memcpy(h.zero, p + 8, 8);
    h.initial_pc = read_le32(p + 0x10);
    h.initial_gp = read_le32(p + 0x14);
    h.load_address = read_le32(p + 0x18);
    h.file_size = read_le32(p + 0x1C);
    h.data_address = read_le32(p + 0x20);
    h.data_size = read_le32(p + 0x24);
    h.bss_address = read_le32(p + 0x28);
    h.bss_size = read_le32(p + 0x2C);
    h.stack_base = read_le32(p + 0x30);
    h.stack_offset = read_le32(p + 0x34);
    for (int i = 0; i < 5; ++i) h.reserved[i] = read_le32(p + 0x38 + 4 * i);
    std::memcpy(h.marker, p + 0x4C, sizeof h.marker);
}

// A physical RAM address becomes the same address in the cached segment.
void normalise_word(uint32_t& w) {
    // Zero stays zero, so an unset field does not turn into the address 0x80000000. 0x00010000
    // becomes 0x80010000, while 0x00200000 and words that already carry segment bits are left
    // alone.
    if (w >= 1 && w <= kPhysRamMax) w |= 0x80000000u;
}

// Must run before validate_header, which accepts load and entry addresses in KSEG0 only.
// data_address keeps the value read from the file.
void normalise(PS1ExeHeader& h) {
    normalise_word(h.initial_pc);
    normalise_word(h.initial_gp);
    normalise_word(h.load_address);
    normalise_word(h.bss_address);
    normalise_word(h.stack_base);
    normalise_word(h.stack_offset);
    normalise_word(h.reserved[0]);
}

bool in_kseg0(uint32_t a) { return a >= kKseg0Start && a <= kKseg0End; }

}  // namespace

// Reads from the header as stored, so the address words appear in their normalised form. An offset
// whose four bytes would run past the header gives 0. The limit is subtracted from the header size
// and not added to offset, so a huge offset cannot wrap past the test. Copying bytes also allows
// unaligned offsets.
uint32_t PS1Executable::header_word(std::size_t offset) const {
    if (offset > kPsxExeHeaderBytes - 4) return 0;
    uint8_t bytes[4];
    std::memcpy(bytes, reinterpret_cast<const uint8_t*>(&header) + offset, 4);
    return read_le32(bytes);
}

bool PS1ExeParser::validate_header(const PS1ExeHeader& h, std::string& error) {
    if (std::memcmp(h.magic, kMagic, sizeof kMagic) != 0) {
        // The field need not contain a terminator, so its length is given explicitly when the
        // string is built.
        error = fmt::format("Invalid magic identifier. Expected 'PS-X EXE', got '{:.8s}'",
                            std::string(h.magic, sizeof h.magic).c_str());
        return false;
    }
    if (!in_kseg0(h.load_address)) {
        error = fmt::format("Invalid load address 0x{:08X}. Must be in KSEG0 (0x80000000-0x9FFFFFFF)", h.load_address);
        return false;
    }
    if (h.file_size == 0) {
        error = "Invalid file size: 0 bytes";
        return false;
    }
    if (h.file_size > kPsxExeMaxPayloadBytes) {
        error = fmt::format("Suspicious file size: {} bytes (> 2MB). PS1 only has 2MB RAM", h.file_size);
        return false;
    }
    // The end is exclusive: an image that finishes exactly at kPsxRamEndKseg0 passes. This is also
    // what turns away load addresses that are in KSEG0 but above RAM.
    const uint64_t end = static_cast<uint64_t>(h.load_address) + h.file_size;
    if (end > kPsxRamEndKseg0) {
        error = fmt::format("Load region overflows RAM: 0x{:08X}-0x{:08X} (beyond 0x80200000)", h.load_address, end);
        return false;
    }
    if (!in_kseg0(h.initial_pc)) {
        error = fmt::format("Invalid entry point 0x{:08X}. Must be in KSEG0", h.initial_pc);
        return false;
    }
    // An entry point outside the image is only a warning: the text goes into error, yet the
    // function still returns true.
    if (h.initial_pc < h.load_address || h.initial_pc >= end) {
        error = fmt::format(
            "Warning: Entry point 0x{:08X} is outside loaded range [0x{:08X}, 0x{:08X}). This may indicate "
            "overlay-based loading.",
            h.initial_pc, h.load_address, end);
    }
    return true;
}

// Checks the header again, then that it agrees with the payload. Zero bytes at the end of the
// payload may overlap the BSS, since clearing them changes nothing.
bool PS1Executable::validate(std::string& error) const {
    if (!PS1ExeParser::validate_header(header, error)) return false;
    if (payload.size() != header.file_size) {
        error = fmt::format("Code data size mismatch: header specifies {} bytes, got {}", header.file_size,
                            payload.size());
        return false;
    }
    const uint32_t code_start = header.load_address;
    // This sum cannot wrap, because validate_header has already held the end of the image to the
    // end of RAM.
    const uint32_t code_end = header.load_address + header.file_size;
    const uint32_t bss_start = header.bss_address;
    const uint32_t bss_end = header.bss_address + header.bss_size;
    if (header.bss_size != 0 && bss_start < code_end) {
        if (bss_start < code_start) {
            error = fmt::format("BSS section [0x{:08X}, 0x{:08X}) begins before code [0x{:08X}, 0x{:08X})", bss_start,
                                bss_end, code_start, code_end);
            return false;
        }
        // With code at 0x80010000 and BSS at 0x80010F00 the scan starts at payload index 0xF00.
        // The subtraction cannot go negative, as a BSS that starts below the code was refused
        // above.
        for (std::size_t i = bss_start - code_start; i < payload.size(); ++i) {
            if (payload[i] != 0) {
                error = fmt::format("BSS section [0x{:08X}, 0x{:08X}) overlaps non-zero code/data [0x{:08X}, 0x{:08X})",
                                    bss_start, bss_end, code_start, code_end);
                return false;
            }
        }
    }
    return true;
}

// The size test has to come first, since decode_header reads without checking. The total must then
// match exactly, so trailing bytes are refused as well as missing ones: a file_size of 0x800 needs
// 2048 + 2048 = 4096 bytes.
std::optional<PS1Executable> PS1ExeParser::parse_buffer(const std::vector<uint8_t>& bytes, std::string& error) {
    if (bytes.size() < kPsxExeMinFileBytes) {
        error = fmt::format("Buffer too small: {} bytes (minimum 2052 bytes)", bytes.size());
        return std::nullopt;
    }
    PS1Executable exe;
    decode_header(bytes.data(), exe.header);
    normalise(exe.header);
    if (!validate_header(exe.header, error)) return std::nullopt;
    const uint64_t total = kPsxExeHeaderBytes + static_cast<uint64_t>(exe.header.file_size);
    if (bytes.size() != total) {
        error = fmt::format("File size mismatch: header specifies {} bytes total (2048 + {}), got {}", total,
                            exe.header.file_size, bytes.size());
        return std::nullopt;
    }
    exe.payload.assign(bytes.begin() + kPsxExeHeaderBytes, bytes.end());
    if (!exe.validate(error)) return std::nullopt;
    return exe;
}

// Reads the whole file into memory and leaves the format checks to parse_buffer. The handle is
// closed on every path once the open has succeeded.
std::optional<PS1Executable> PS1ExeParser::parse_file(const std::filesystem::path& path, std::string& error) {
    // Only a regular file: a FIFO would block the open, a device has no end.
    std::string why;
    int err = 0;
    std::FILE* f = platform_open_regular_file(path, &why, &err);
    if (!f) {
        const std::u8string utf8 = path.u8string();
        // For these two codes the text from the open helper is passed on; any other failure is
        // reported with the path.
        error = err == EISDIR || err == EINVAL ? why
                                               : fmt::format("Failed to open file: {}", std::string(utf8.begin(), utf8.end()));
        return std::nullopt;
    }
    struct stat st {};
    if (::fstat(::fileno(f), &st) != 0 || st.st_size < 0) {
        std::fclose(f);
        error = "Failed to read file";
        return std::nullopt;
    }
    const auto length = static_cast<std::uintmax_t>(st.st_size);
    if (length < kPsxExeMinFileBytes) {
        std::fclose(f);
        error = fmt::format("File too small: {} bytes (minimum 2052 bytes)", length);
        return std::nullopt;
    }
    // No executable can be larger than its header and all of RAM: refuse before reading it.
    if (length > kMaxFileBytes) {
        std::fclose(f);
        error = fmt::format("File too large: {} bytes (maximum {} bytes)", length, kMaxFileBytes);
        return std::nullopt;
    }
    std::vector<uint8_t> bytes(static_cast<std::size_t>(length));
    // A short read, for instance when the file shrank after fstat, counts as a failure and is not
    // parsed as a smaller image.
    const bool read = std::fread(bytes.data(), 1, bytes.size(), f) == bytes.size();
    std::fclose(f);
    if (!read) {
        error = "Failed to read file";
        return std::nullopt;
    }
    return parse_buffer(bytes, error);
}

// Fits the image to a text size of t bytes. A smaller t cuts the image and must be page-aligned; a
// larger one is accepted only if it is file_size rounded up to a whole page, and then changes
// nothing. With a file_size of 0x1800, 0x1000 truncates, 0x2000 is accepted as it is and 0x3000 is
// refused. A refusal leaves exe untouched.
bool apply_static_analysis_bound(PS1Executable& exe, uint32_t t, std::string& error) {
    PS1ExeHeader& h = exe.header;
    if (t == 0) {
        error = "game.text_size must be nonzero";
        return false;
    }
    if (t % 4 != 0) {
        error = fmt::format("game.text_size 0x{:X} is not instruction-aligned", t);
        return false;
    }
    // Added in 64 bits, because t has no upper limit yet and a 32-bit sum could wrap to a small
    // address.
    if (static_cast<uint64_t>(h.load_address) + t > kPsxRamEndKseg0) {
        error = fmt::format("game.text_size 0x{:X} extends past PS1 RAM", t);
        return false;
    }
    // The entry point must lie in bytes that are really present, so a t above file_size does not
    // widen the range.
    const uint32_t bound = t < h.file_size ? t : h.file_size;
    if (h.initial_pc < h.load_address || static_cast<uint64_t>(h.initial_pc) >= static_cast<uint64_t>(h.load_address) + bound) {
        error = fmt::format("game.text_size 0x{:X} excludes entry_pc 0x{:08X}", t, h.initial_pc);
        return false;
    }
    if (t == h.file_size) return true;
    if (t < h.file_size) {
        if (t % kPageBytes != 0) {
            error = fmt::format("truncated game.text_size 0x{:X} must be 4 KiB page-aligned", t);
            return false;
        }
        if (exe.payload.size() != h.file_size) {
            error = fmt::format("cannot apply analysis bound: EXE payload is {} bytes, header is {}", exe.payload.size(),
                                h.file_size);
            return false;
        }
        // Header and payload shrink together, because validate demands that their sizes be equal.
        h.file_size = t;
        exe.payload.resize(t);
        return true;
    }
    // Rounds up to the next multiple of 4096: 0x1800 + 0xFFF = 0x27FF, which divides down to 2
    // pages, or 0x2000. A file_size already on a page boundary rounds to itself, so no larger t is
    // accepted for it.
    const uint64_t rounded = (static_cast<uint64_t>(h.file_size) + kPageBytes - 1) / kPageBytes * kPageBytes;
    if (t == rounded) return true;
    error = fmt::format(
        "game.text_size 0x{:X} exceeds PS-X EXE size 0x{:X} and is not its canonical page-rounded reservation", t,
        h.file_size);
    return false;
}

}  // namespace Tessaly
