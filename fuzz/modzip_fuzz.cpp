// The mod archives' ZIP reader and inflater. First byte 0: a raw deflate stream after a 3-byte declared
// size; wherever the program's inflater accepts it, zlib's raw inflate must give the same bytes (or refuse it
// for a leniency the program keeps: incomplete codes, unused symbol counts). Otherwise: a whole archive,
// every file entry read out; the names of an accepted archive hold no control byte and no two of them are one
// path once normalised. Nothing may read past its input or crash.
#include <zlib.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "mods/mod_zip.h"

namespace {

constexpr size_t kMaxDeclaredBytes = 1u << 20;

// zlib refuses what the program accepts on purpose: codes that leave part of their space free, and more
// length or distance code lengths than symbols exist, as long as none of them is decoded.
bool zlib_is_stricter(const char* message) {
    if (!message) return false;
    for (const char* known : {"invalid code lengths set", "invalid literal/lengths set", "invalid distances set",
                              "too many length or distance symbols"})
        if (std::strcmp(message, known) == 0) return true;
    return false;
}

void check_against_zlib(const uint8_t* data, size_t size) {
    if (size < 3) return;
    const size_t declared = (size_t(data[0]) | size_t(data[1]) << 8 | size_t(data[2]) << 16) % kMaxDeclaredBytes;
    data += 3;
    size -= 3;
    TessalyV4::ModBytes ours;
    if (!TessalyV4::inflate_raw(data, size, declared, ours)) return;
    if (ours.size() != declared) std::abort();
    z_stream s{};
    if (inflateInit2(&s, -15) != Z_OK) std::abort();
    std::vector<uint8_t> theirs(declared + 1);
    s.next_in = const_cast<Bytef*>(data);
    s.avail_in = uInt(size);
    s.next_out = theirs.data();
    s.avail_out = uInt(theirs.size());
    const int rc = inflate(&s, Z_FINISH);
    const bool stricter = rc == Z_DATA_ERROR && zlib_is_stricter(s.msg);
    const size_t produced = s.total_out;
    inflateEnd(&s);
    if (stricter) return;
    if (rc != Z_STREAM_END || produced != declared || (declared && std::memcmp(theirs.data(), ours.data(), declared) != 0))
        std::abort();
}

void read_archive(const uint8_t* data, size_t size) {
    const TessalyV4::ModBytes archive(data, data + size);
    std::vector<TessalyV4::ZipEntry> entries;
    std::string error;
    if (!TessalyV4::zip_read_directory(archive, entries, &error)) {
        if (error.empty()) std::abort();
        return;
    }
    std::set<std::string> paths;
    for (const TessalyV4::ZipEntry& e : entries) {
        for (const char c : e.name)
            if (uint8_t(c) < 0x20 || uint8_t(c) == 0x7F) std::abort();
        std::string name = std::filesystem::path(e.name).lexically_normal().string();
        if (!name.empty() && name.back() == '/') name.pop_back();
        if (!paths.insert(name).second) std::abort();
    }
    TessalyV4::ModBytes out;
    for (const TessalyV4::ZipEntry& e : entries) {
        if (e.directory) continue;
        error.clear();
        if (TessalyV4::zip_entry_data(archive, e, out, &error) ? out.size() != e.uncompressed_size : error.empty())
            std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    if (data[0] == 0) check_against_zlib(data + 1, size - 1);
    else read_archive(data + 1, size - 1);
    return 0;
}
