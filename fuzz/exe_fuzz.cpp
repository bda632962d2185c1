// PS-X EXE reader: parse and validate arbitrary bytes, then fit to a text size taken from the input; and the
// image the mod system checks executable guards against, read from the same bytes, facing a guarded write at
// an address the input names.
#include <algorithm>
#include <cstring>

#include "core/ps1_exe.h"
#include "mods/mod_runtime_state.h"

namespace {

void check_mod_guards(const std::vector<uint8_t>& bytes) {
    const TessalyV4::ModExecutableImage image = TessalyV4::mod_executable_image(bytes);
    TessalyV4::ModResolution plan;
    TessalyV4::ModResolution::Write w;
    uint32_t address = 0;
    if (bytes.size() >= 8) std::memcpy(&address, bytes.data() + bytes.size() - 8, 4);
    w.offset = address;
    w.expected.assign(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(std::min<size_t>(bytes.size(), 8)));
    w.replacement = w.expected;
    w.package_id = "p";
    w.feature_id = "f";
    plan.writes.push_back(w);
    TessalyV4::check_executable_guards(image, plan);
    // A write is either kept or refused with its reason, never lost.
    if (plan.writes.size() + plan.diagnostics.size() != 1) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<uint8_t> bytes(data, data + size);
    check_mod_guards(bytes);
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
