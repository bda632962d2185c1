#include "overlay/overlay_text_guard.h"

#include <cctype>
#include <cstdio>

#include "cdrom/iso_reader.h"
#include "core/dirty_ram.h"
#include "platform/user_file.h"

namespace {

constexpr size_t kExeHeaderBytes = 2048;
constexpr size_t kMaxExeBytes = 0x200000 + kExeHeaderBytes;

}  // namespace

std::string overlay_boot_name_from_system_cnf(const std::string& cnf) {
    std::string lower = cnf;
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    size_t at = lower.find("cdrom:");
    if (at == std::string::npos) return {};
    at += 6;
    while (at < cnf.size() && (cnf[at] == '/' || cnf[at] == '\\')) ++at;
    std::string name;
    for (; at < cnf.size() && name.size() <= 64; ++at) {
        const char c = cnf[at];
        if (c == '\0' || c == '\t' || c == '\n' || c == '\r' || c == ' ' || c == ';') break;
        name += c;
    }
    const size_t sep = name.find_last_of("\\/");
    return sep == std::string::npos ? name : name.substr(sep + 1);
}

bool overlay_arm_text_image_guard(const std::string& exe_path, uint32_t load_address, const std::string& disc_path,
                                  std::vector<uint8_t>* text) {
    const uint32_t base = load_address & 0x1FFFFFFFu;
    auto arm = [&](const char* what, const std::string& name) {
        dirty_ram_register_text_image(base, text->data(), static_cast<uint32_t>(text->size()));
        std::printf("tessaly: text image guard armed (0x%08X..0x%08X, %s%s)\n", load_address,
                    load_address + static_cast<uint32_t>(text->size()), what, name.c_str());
        return true;
    };
    text->clear();
    if (!exe_path.empty()) {
        std::string bytes;
        if (platform_read_regular_file(exe_path, kMaxExeBytes, &bytes, nullptr) &&
            bytes.size() > kExeHeaderBytes) {
            text->assign(bytes.begin() + kExeHeaderBytes, bytes.end());
            return arm("local EXE", "");
        }
    }
    PS1::ISOReader iso;
    if (!disc_path.empty() && iso.Open(disc_path)) {
        std::string candidate;
        PS1::ISOFileEntry entry;
        if (!exe_path.empty()) {
            const size_t sep = exe_path.find_last_of("/\\");
            candidate = sep == std::string::npos ? exe_path : exe_path.substr(sep + 1);
        } else {
            std::vector<uint8_t> cnf(2047);
            cnf.resize(static_cast<size_t>(iso.ReadFile("SYSTEM.CNF", cnf.data(), cnf.size())));
            candidate = overlay_boot_name_from_system_cnf(std::string(cnf.begin(), cnf.end()));
        }
        if (!candidate.empty() && iso.FindFile(candidate, entry) && entry.size > kExeHeaderBytes &&
            entry.size <= kMaxExeBytes) {
            std::vector<uint8_t> bytes(entry.size);
            bytes.resize(static_cast<size_t>(iso.ReadFile(candidate, bytes.data(), bytes.size())));
            if (bytes.size() > kExeHeaderBytes) {
                text->assign(bytes.begin() + kExeHeaderBytes, bytes.end());
                return arm("disc ", candidate);
            }
        }
    }
    std::printf("tessaly: WARNING: text image guard NOT armed (no local EXE, no disc boot EXE) \xE2\x80\x94 native text "
                "dispatch will be conservative\n");
    return false;
}
