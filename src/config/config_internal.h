// Helpers shared by the configuration readers and writers of this directory (not for other subsystems).
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace TessalyV4 {

// Hexadecimal text of a configuration value ("80010000", "0x80010000"). The label names the key in the
// message of the std::runtime_error thrown for text that holds no hex digits or a value above 32 bits.
uint32_t parse_hex(const std::string& text, const std::string& label);

// "W:H" between 4:3 and 32:9 with both sides 1..99; false leaves the outputs untouched.
bool parse_aspect_ratio(const std::string& text, int32_t& num, int32_t& den);

// Byte-wise lower-casing with the C library.
std::string lower_c(std::string text);

// Replaces the file with the given bytes through the writer of user files; a failure leaves the old file
// as it was and prints one line naming the file and the reason. False on any failure.
bool write_file_replacing(const std::filesystem::path& path, std::string_view bytes);

}  // namespace TessalyV4
