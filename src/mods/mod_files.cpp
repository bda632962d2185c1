/*
 * Judges package-relative names by their text alone, without touching the disk, and reads whole
 * regular files into memory under a size cap.
 */
#include "mods/mod_files.h"

#include <cstdio>

#include "mods/mod_text.h"
#include "platform/user_file.h"

namespace TessalyV4 {

bool safe_archive_name(std::string_view name) {
    if (name.empty() || name.size() > kMaxPackageNameBytes) return false;
    // The file system ends a name at a NUL, so "a\0b" would be checked as one name and written as another.
    if (holds_control_character(name)) return false;
    if (name[0] == '/' || name[0] == '\\') return false;
    // Only an ASCII letter before the colon makes a drive prefix: "C:x" is refused here, "1:x" is
    // not.
    const bool letter = (name[0] >= 'a' && name[0] <= 'z') || (name[0] >= 'A' && name[0] <= 'Z');
    if (name.size() >= 2 && letter && name[1] == ':') return false;
    // Normalising first lets "a/../b" pass as "b", while "a/../../b" becomes "../b" and is
    // refused. "a/" keeps an empty last component and is refused too.
    const std::filesystem::path normal = std::filesystem::path(name).lexically_normal();
    if (normal.empty()) return false;
    for (const std::filesystem::path& part : normal) {
        const std::string& s = part.native();
        if (s.empty() || s == "." || s == "..") return false;
    }
    return true;
}

bool read_file(const std::filesystem::path& path, ModBytes& out, std::string* error) {
    auto fail = [&](std::string message) {
        if (error) *error = std::move(message);
        return false;
    };
    std::FILE* f = platform_open_regular_file(path, nullptr);
    if (!f) return fail("cannot open " + path.string());
    struct Closer {
        std::FILE* f;
        ~Closer() { std::fclose(f); }
    } closer{f};
    if (fseeko(f, 0, SEEK_END) != 0) return fail("cannot read " + path.string());
    const off_t size = ftello(f);
    if (size < 0) return fail("cannot read " + path.string());
    if (static_cast<uint64_t>(size) > kMaxModFileBytes) return fail("archive is too large");
    if (fseeko(f, 0, SEEK_SET) != 0) return fail("cannot read " + path.string());
    // From here on `out` has its new size, so after a failed read its contents must be ignored. An
    // empty file succeeds with an empty buffer.
    out.resize(static_cast<size_t>(size));
    if (size > 0 && std::fread(out.data(), 1, out.size(), f) != out.size()) return fail("cannot read " + path.string());
    return true;
}

}  // namespace TessalyV4
