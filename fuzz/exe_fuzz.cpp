// PS-X EXE reader: parse and validate arbitrary bytes, then fit to a text size taken from the input.
#include <cstring>

#include "core/ps1_exe.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<uint8_t> bytes(data, data + size);
    std::string error;
    auto exe = Tessaly::PS1ExeParser::parse_buffer(bytes, error);
    if (!exe) return 0;
    std::string why;
    exe->validate(why);
    for (size_t off = 0; off < 2052; off += 4) (void)exe->header_word(off);
    uint32_t text = 0;
    if (size >= 4) std::memcpy(&text, data + size - 4, 4);
    Tessaly::apply_static_analysis_bound(*exe, text, why);
    return 0;
}
