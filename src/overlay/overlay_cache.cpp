// The overlay cache: this build's shard directories, the manifests beside the libraries, the ABI sweep, the
// cache index a scan builds, the lazy manifest index that maps guest addresses to shards not loaded yet,
// and the selection of the shard to load when the guest reaches code without a native function.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "cdrom/crc32.h"
#include "core/dirty_ram.h"
#include "core/memory.h"
#include "netplay/netplay.h"
#include "overlay/overlay_internal.h"
#include "overlay/overlay_loader.h"
#include "platform/overlay_posix.h"
#include "platform/user_file.h"

namespace overlay_detail {

// One scan fills this state and the lookups read it. scan_cache_dir lists the shard libraries into
// idx, drops those whose ABI does not fit, then parses the manifest beside each remaining one and
// links its functions by entry bucket, by shard and by RAM page. When the guest reaches an
// address, try_load_region walks those lists, compares the candidates' ranges with guest RAM and
// hands the best library to load_one_dll. Lazy records refer to libraries by their position in
// idx, so anything that moves entries in idx has to run before the lazy index is rebuilt.
CacheState s_cache;

namespace {

// Longest manifest line accepted, without its newline; the text buffer in ManifestReader::line is
// sized from it.
inline constexpr int kLineKeep = 159;
// Limit on the bytes before the first carriage return. A 130-byte line without one is rejected,
// while the same length with a carriage return at offset 100 passes.
inline constexpr int kLineBeforeCr = 128;
inline constexpr const char* kProvenanceHeader = "# tessaly overlay provenance ";
inline constexpr const char* kResidentText = "tessaly bios resident shard v1";
// The order has to match the flavours array in scan_cache_dir, which pairs names and codes by
// position.
inline constexpr const char* kFlavourNames[2] = {"gcc", "tcc"};

// Newline is absent because parse_manifest_text has already split on it; carriage return counts,
// so files with CRLF endings parse.
bool is_space(char c) { return c == '\t' || c == '\v' || c == '\f' || c == '\r' || c == ' '; }

// The terminating zero also gives -1, which is what stops the digit loops at the end of a string.
int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Stops at the first character that is not a digit, so a string shorter than n is not read past
// its terminator.
bool all_hex(const char* s, int n) {
    for (int i = 0; i < n; ++i)
        if (hex_value(s[i]) < 0) return false;
    return true;
}

// The caller must have checked the eight characters with all_hex: a -1 from hex_value would set
// all the bits of the result.
u32 hex8(const char* s) {
    u32 v = 0;
    for (int i = 0; i < 8; ++i) v = (v << 4) | static_cast<u32>(hex_value(s[i]));
    return v;
}

}  // namespace

// One hexadecimal field: optional white space, 1 to max_digits digits, then white space or the end.
bool manifest_hex_field(const char** cursor, int max_digits, u64* value) {
    // Works on a copy of the cursor, so a failed field leaves both *cursor and *value as they
    // were.
    const char* p = *cursor;
    while (*p && is_space(*p)) ++p;
    int digits = 0;
    u64 v = 0;
    while (hex_value(*p) >= 0) {
        // Leading zeros count as digits: with max_digits 8, "080010000" is refused although its
        // value would fit.
        if (++digits > max_digits) return false;
        v = (v << 4) | static_cast<u64>(hex_value(*p));
        ++p;
    }
    // The field must end cleanly, so "12G" is an error and not the value 0x12 followed by
    // something else.
    if (digits == 0 || (*p && !is_space(*p))) return false;
    *value = v;
    *cursor = p;
    return true;
}

namespace {

bool rest_is_blank(const char* p) {
    while (*p) {
        if (!is_space(*p)) return false;
        ++p;
    }
    return true;
}

// The parser's running state over one manifest.
struct ManifestReader {
    ParsedManifest* out;
    // Once set it stays set; parse_manifest_text stops at the first line that raises it and
    // discards the entries.
    bool invalid = false;
    int headers = 0;

    // Classifies the text after the provenance prefix, less one trailing carriage return. A second
    // header gives kProvenanceBad even if it repeats the first. A bad header does not set invalid,
    // so the functions are still parsed and the caller decides what the provenance means.
    void header(const char* rest) {
        ++headers;
        size_t n = std::strlen(rest);
        if (n && rest[n - 1] == '\r') --n;
        if (headers > 1)
            out->provenance = kProvenanceBad;
        else if (n == 9 && !std::memcmp(rest, "hosted-v1", 9))
            out->provenance = kProvenanceHosted;
        else if (n == 9 && !std::memcmp(rest, "orphan-v1", 9))
            out->provenance = kProvenanceOrphan;
        else
            out->provenance = kProvenanceBad;
    }

    // Handles one P, F or R line. A line whose first word is anything else, including a blank line
    // or a comment, is skipped without error; once the tag is recognised, a malformed field
    // invalidates the whole manifest.
    void record(const char* line) {
        const char* p = line;
        while (*p && is_space(*p)) ++p;
        const char tag = *p;
        if ((tag != 'P' && tag != 'F' && tag != 'R') || (p[1] && !is_space(p[1]))) return;
        ++p;
        u64 a = 0, b = 0;
        if (tag == 'P') {
            // At most one P record is allowed, with a single value of up to 16 digits, and it may
            // stand anywhere in the file.
            if (out->has_pair || !manifest_hex_field(&p, 16, &a) || !rest_is_blank(p)) {
                invalid = true;
                return;
            }
            out->has_pair = true;
            out->pair_id = a;
            return;
        }
        if (!manifest_hex_field(&p, 8, &a) || !manifest_hex_field(&p, 8, &b) || !rest_is_blank(p)) {
            invalid = true;
            return;
        }
        if (tag == 'F') {
            OverlayManifestEntry e{};
            // Entries are brought to one address form, so "F 00010000 ..." and "F 80010000 ..."
            // both give 0x80010000 and are later caught as duplicates. Range starts are stored as
            // written instead.
            e.entry = (static_cast<u32>(a) & kGuestPhysMask) | 0x80000000u;
            e.crc = static_cast<u32>(b);
            e.valid = 1;
            // Running out of memory while growing the list is turned into an invalid manifest, so
            // the exception does not leave the parser.
            try {
                if (out->entries.size() == out->entries.capacity())
                    out->entries.reserve(out->entries.empty() ? 1024 : out->entries.capacity() * 2);
                out->entries.push_back(e);
            } catch (const std::bad_alloc&) {
                invalid = true;
            }
            return;
        }
        if (out->entries.empty()) return;  // a range before any function belongs to nothing
        OverlayManifestEntry& e = out->entries.back();
        // A further range would run past the fixed start and len arrays, and an empty one would
        // cover no code; either rejects the file.
        if (b == 0 || e.count >= kMaxRanges) {
            invalid = true;
            return;
        }
        e.start[e.count] = static_cast<u32>(a);
        e.len[e.count] = static_cast<u32>(b);
        ++e.count;
    }

    // Takes one line without its newline. Length and byte checks come before the copy, so text
    // fits its buffer and holds no embedded zero that would hide the rest of the line from the
    // string functions.
    void line(const char* bytes, size_t n) {
        if (n > static_cast<size_t>(kLineKeep)) {
            invalid = true;
            return;
        }
        size_t before_cr = n;
        for (size_t i = 0; i < n; ++i) {
            const unsigned char c = static_cast<unsigned char>(bytes[i]);
            if (c == 0 || c >= 0x80) {
                invalid = true;
                return;
            }
            // Remembers the first carriage return only; without one, before_cr stays at n and the
            // whole line is measured.
            if (c == '\r' && before_cr == n) before_cr = i;
        }
        if (before_cr > static_cast<size_t>(kLineBeforeCr)) {
            invalid = true;
            return;
        }
        char text[kLineKeep + 1];
        std::memcpy(text, bytes, n);
        text[n] = '\0';
        // The header has to be tried before record, which would skip it as a line with an unknown
        // tag.
        const size_t hl = std::strlen(kProvenanceHeader);
        if (n >= hl && !std::memcmp(text, kProvenanceHeader, hl)) {
            header(text + hl);
            return;
        }
        record(text);
    }
};

// Tests physical addresses only: each range lies in RAM and at least one contains the entry.
// Alignment, overlap and the address segment are left to man_structurally_valid. The 64-bit sum
// keeps a huge length from wrapping round to a small end address.
bool entry_ranges_sane(const OverlayManifestEntry& e) {
    if (e.count < 1) return false;
    const u32 pe = e.entry & kGuestPhysMask;
    bool holds_entry = false;
    for (int r = 0; r < e.count; ++r) {
        const u32 ps = e.start[r] & kGuestPhysMask;
        if (ps >= kGuestRamBytes || static_cast<u64>(ps) + e.len[r] > kGuestRamBytes) return false;
        if (ps <= pe && pe < ps + e.len[r]) holds_entry = true;
    }
    return holds_entry;
}

}  // namespace

// Splits the text into lines, feeds them to the reader, then validates the result as a whole.
// Entries keep their file order. On failure out holds no entries or pair, but keeps the provenance
// read so far.
bool parse_manifest_text(const char* data, size_t size, ParsedManifest* out) {
    *out = ParsedManifest{};
    ManifestReader reader{out};
    size_t begin = 0;
    // Runs one step past the data so that a last line without a newline is still delivered; i ==
    // size is tested first, so data[size] is not read.
    for (size_t i = 0; i <= size; ++i) {
        if (i == size || data[i] == '\n') {
            // Passes on empty lines that end in a newline, but not the empty remainder after the
            // final newline.
            if (i > begin || i < size) reader.line(data + begin, i - begin);
            begin = i + 1;
        }
        if (reader.invalid) break;
    }
    // Only the last entry gets the strict check here. The loop below gives all entries the looser
    // one, and lazy_man_matches applies the strict one to a record before it can count as a match.
    bool ok = !reader.invalid && !out->entries.empty() && man_structurally_valid(out->entries.back());
    if (ok) {
        std::vector<u32> seen;
        seen.reserve(out->entries.size());
        for (const OverlayManifestEntry& e : out->entries) {
            if (!entry_ranges_sane(e)) {
                ok = false;
                break;
            }
            seen.push_back(e.entry & kGuestPhysMask);
        }
        // Sorting a separate list of addresses puts equal ones side by side, which finds duplicate
        // entries without disturbing the order in out.
        if (ok) {
            std::sort(seen.begin(), seen.end());
            ok = std::adjacent_find(seen.begin(), seen.end()) == seen.end();
        }
    }
    if (!ok) {
        const int provenance = out->provenance;
        *out = ParsedManifest{};
        // Restored after the reset so that a caller can still tell what kind of manifest was
        // refused.
        out->provenance = provenance;
        return false;
    }
    return true;
}

bool parse_manifest(const char* path, ParsedManifest* out) {
    *out = ParsedManifest{};
    std::FILE* f = path ? std::fopen(path, "rb") : nullptr;
    if (!f) return false;
    std::string text;
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) text.append(buf, n);
    // A read that broke off midway must fail here, since the part already read could parse as a
    // complete but shorter manifest.
    const bool read_ok = !std::ferror(f);
    std::fclose(f);
    return read_ok && parse_manifest_text(text.data(), text.size(), out);
}

// The strict form a record needs before its ranges are hashed: entry and starts word-aligned in
// the first 2 MiB above 0x80000000, lengths in whole words, ranges disjoint, and the entry's full
// instruction inside one of them. Returns 1 or 0.
int man_structurally_valid(const OverlayManifestEntry& e) {
    if (!e.valid || e.count < 1 || e.count > kMaxRanges) return 0;
    if ((e.entry & 0xFFE00000u) != 0x80000000u || (e.entry & 3u)) return 0;
    bool holds = false;
    for (int r = 0; r < e.count; ++r) {
        const u32 s = e.start[r], l = e.len[r];
        if ((s & 0xFFE00000u) != 0x80000000u || (s & 3u) || (l & 3u) || l < 4) return 0;
        // Has to come before the overlap test, because it also guarantees that s + l does not
        // wrap.
        if (static_cast<u64>(s & kGuestPhysMask) + l > kGuestRamBytes) return 0;
        for (int q = 0; q < r; ++q) {
            const u32 qs = e.start[q], ql = e.len[q];
            // Ranges are half-open, so neighbours may touch: 0x80010000 with length 0x10 and a
            // second range at 0x80010010 are accepted.
            if (s < qs + ql && qs < s + l) return 0;
        }
        // Subtracting 4 asks for the whole instruction word: a range at 0x80010000 of length 0x10
        // holds entries up to 0x8001000C.
        if (s <= e.entry && e.entry <= s + l - 4) holds = true;
    }
    return holds ? 1 : 0;
}

// Looks for the marker text in the first 255 bytes of the file that has .resident in place of
// .dll. A null path, another suffix or an unreadable file gives 0.
int cache_path_is_bios_resident(const char* dll_path) {
    const size_t n = dll_path ? std::strlen(dll_path) : 0;
    // The new path needs n - 4 characters of stem, 9 of suffix and a terminator, which is n + 6: a
    // 21-character name needs 27 bytes.
    if (n < 4 || std::strcmp(dll_path + n - 4, ".dll") != 0 || n + 6 > static_cast<size_t>(kPathCap)) return 0;
    char p[kPathCap];
    std::snprintf(p, sizeof p, "%.*s.resident", static_cast<int>(n - 4), dll_path);
    std::FILE* f = std::fopen(p, "rb");
    if (!f) return 0;
    char buf[256];
    const size_t got = std::fread(buf, 1, 255, f);
    std::fclose(f);
    buf[got] = '\0';
    const size_t tl = std::strlen(kResidentText);
    // Compares raw bytes at each offset, so a zero byte earlier in the file does not end the
    // search.
    for (size_t i = 0; i + tl <= got; ++i)
        if (!std::memcmp(buf + i, kResidentText, tl)) return 1;
    return 0;
}

// Ignores letter case and treats both slashes alike, the same folding as cache_path_key. Null
// equals nothing, not even another null.
bool cache_path_equal(const char* a, const char* b) {
    if (!a || !b) return false;
    for (;; ++a, ++b) {
        char x = *a == '\\' ? '/' : *a, y = *b == '\\' ? '/' : *b;
        if (std::tolower(static_cast<unsigned char>(x)) != std::tolower(static_cast<unsigned char>(y))) return false;
        // Reached only when both characters agree, so a zero here means both strings ended
        // together; a mere prefix has already failed above.
        if (!x) return true;
    }
}

// Key for by_path and loaded_keys: "Cache\A.DLL" becomes "cache/a.dll". Insertions and lookups
// must both go through it, or a path already present would be missed. Paths that differ only in
// case share one key.
std::string cache_path_key(const char* path) {
    std::string k = path ? path : "";
    for (char& c : k) c = c == '\\' ? '/' : static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return k;
}

// Matches whole components without regard to case: "gcc" is found in "/x/GCC/y" but not in
// "/x/gcc2/y".
bool path_component_eq(const char* path, const char* name) {
    if (!path || !name) return false;
    const size_t nl = std::strlen(name);
    const char* p = path;
    while (*p) {
        const char* e = p;
        while (*e && *e != '/' && *e != '\\') ++e;
        if (static_cast<size_t>(e - p) == nl && strncasecmp(p, name, nl) == 0) return true;
        p = *e ? e + 1 : e;
    }
    return false;
}

// Swaps a lower-case .dll suffix for .ranges, or appends .ranges to any other name. dll_path must
// not be null, and a result too long for out is cut short.
void manifest_path_for(const char* dll_path, char* out, size_t size) {
    const size_t n = std::strlen(dll_path);
    const size_t stem = n >= 4 && !std::strcmp(dll_path + n - 4, ".dll") ? n - 4 : n;
    std::snprintf(out, size, "%.*s.ranges", static_cast<int>(stem), dll_path);
}

// The directory layout is root, game, flavour, architecture, then the build's tag.
// warn_on_cgtag_mismatch builds the same path without the tag, so the two must change together.
void shard_dir(const char* flavour_name, char* out, size_t size) {
    std::snprintf(out, size, "%s/%s/%s/%s/%s", s_ld.cache_root, s_ld.game_id, flavour_name, kArchDir, s_ld.cgtag);
}

// The returned position holds only until remove_index_path runs, since that may move another entry
// into a freed slot.
int cache_index_of_path(const char* path) {
    if (!path) return -1;
    auto it = s_cache.by_path.find(cache_path_key(path));
    return it == s_cache.by_path.end() ? -1 : it->second;
}

bool path_is_loaded(const char* path) { return path && s_ld.loaded_keys.count(cache_path_key(path)) != 0; }

// ---- trust: where libraries may come from ----

namespace {

// Why a file or folder on a library's path is no place to load code from, or null: whoever owns it or can
// write it could have put the library there, so it must be this user's (or root's) and writable by nobody
// else.
const char* untrusted_because(const struct stat& st) {
    // Uses the effective user, the identity that file permissions are checked against.
    if (st.st_uid != geteuid() && st.st_uid != 0) return "belongs to another user";
    // Write permission for the group is refused as well as for others: mode 0755 passes, 0775 does
    // not.
    if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0) return "can be written by other users";
    return nullptr;
}

// The canonical program folder: the one that holds the cache root (as it is named, before links).
bool program_folder(char* out, size_t size) {
    char named[kPathCap];
    std::snprintf(named, sizeof named, "%s", s_ld.cache_root);
    char* slash = std::strrchr(named, '/');
    if (!slash) return false;
    // Cuts the last component by text: "/opt/app/cache" gives "/opt/app". For "/cache" the slash
    // itself is kept, giving "/" and not an empty path.
    slash[slash == named ? 1 : 0] = '\0';
    return psx_overlay_posix_realpath(named, out, size) != 0;
}

// 1 when the canonical library path lies inside the canonical program folder and it and every folder from it
// up to that folder pass untrusted_because; otherwise 0 with the reason in why. The path being canonical,
// no part of it is a link: a link on the way that left the program's folder has already led outside it.
int chain_private(const char* top, const char* real, char* why, size_t why_size) {
    const size_t tl = std::strlen(top);
    // The character after the prefix must be a slash, or "/opt/apple/x" would count as inside
    // "/opt/app". The root folder is the exception, because its own slash is already part of the
    // prefix.
    if (std::strncmp(real, top, tl) != 0 || (real[tl] != '/' && !(tl == 1 && top[0] == '/'))) {
        std::snprintf(why, why_size, "outside the program's folder %s", top);
        return 0;
    }
    char walk[kPathCap];
    std::snprintf(walk, sizeof walk, "%s", real);
    for (bool library = true;; library = false) {
        struct stat st{};
        const char* because = ::lstat(walk, &st) != 0                ? "cannot be checked"
                              : !library && !S_ISDIR(st.st_mode) ? "is not a folder"
                                                                 : untrusted_because(st);
        if (because) {
            std::snprintf(why, why_size, "%s %s %s", library ? "library" : "directory", walk, because);
            return 0;
        }
        // Tested after the checks on walk, so the program folder itself is examined before the
        // climb ends.
        if (std::strlen(walk) <= tl) return 1;
        char* slash = std::strrchr(walk, '/');
        if (!slash) return 1;
        slash[slash == walk ? 1 : 0] = '\0';
    }
}

}  // namespace

int shard_path_trusted(const char* path, char* resolved, size_t size) {
    return shard_path_trusted_impl(path, resolved, size, true);
}

// The same decision as shard_path_trusted, without the loader message on refusal.
int shard_path_trusted_quiet(const char* path, char* resolved, size_t size) {
    return shard_path_trusted_impl(path, resolved, size, false);
}

// The tests run from cheap to costly and each relies on the one before. An empty why means
// acceptance, and on refusal resolved is left untouched. On success it receives the canonical path
// that was examined, which is the one to open.
int shard_path_trusted_impl(const char* path, char* resolved, size_t size, bool record) {
    char why[2 * kPathCap] = {};
    char real[kPathCap], top[kPathCap], parent[kPathCap];
    struct stat st{};
    bool in_shard_dir = false;
    if (!path || path[0] != '/') {
        std::snprintf(why, sizeof why, "not an absolute path");
    } else if (!psx_overlay_posix_realpath(path, real, sizeof real) || stat(real, &st) != 0 || !S_ISREG(st.st_mode)) {
        std::snprintf(why, sizeof why, "not a regular file");
    } else if (!program_folder(top, sizeof top)) {
        std::snprintf(why, sizeof why, "the folder of cache root %s does not canonicalize", s_ld.cache_root);
    } else {
        std::snprintf(parent, sizeof parent, "%s", real);
        if (char* slash = std::strrchr(parent, '/')) *slash = '\0';
        // The file's parent must be exactly one of the two canonical shard directories, so a
        // subdirectory does not qualify. A flavour whose directory does not exist is passed over.
        for (const char* flavour : kFlavourNames) {
            char dir[kPathCap], real_dir[kPathCap];
            shard_dir(flavour, dir, sizeof dir);
            if (psx_overlay_posix_realpath(dir, real_dir, sizeof real_dir) && !std::strcmp(real_dir, parent))
                in_shard_dir = true;
        }
        if (!in_shard_dir) std::snprintf(why, sizeof why, "outside this build's shard directories");
        else chain_private(top, real, why, sizeof why);
    }
    if (why[0]) {
        if (record) loader_msg("refusing %s: %s -- its region stays interpreted", path ? path : "(null)", why);
        return 0;
    }
    if (resolved) std::snprintf(resolved, size, "%s", real);
    return 1;
}

// ---- guest code checks ----

const u8* guest_ram() { return g_psx_ram; }

// One CRC runs on through the ranges in the order given, so the same ranges in another order give
// a different value. Returns 0 when there is no RAM, which a caller has to tell apart from a real
// CRC of 0.
u32 ranges_crc(const u32* start, const u32* len, int count) {
    const u8* ram = guest_ram();
    if (!ram) return 0;
    u32 c = 0xFFFFFFFFu;
    for (int r = 0; r < count; ++r) {
        const u32 s = start[r] & 0x1FFFFFu;
        // Clamps the length to the end of RAM: with 2 MiB, a start of 0x801FFFF0 and length 0x20
        // hashes just the last 0x10 bytes.
        const u32 l = std::min<u32>(len[r], kGuestRamBytes - s);
        c = crc32_update(c, ram + s, l);
    }
    return ~c;
}

// A cheap stamp for the state of the ranges: lazy_man_matches hashes again only when this sum
// changes. It may wrap, as it is compared for equality alone.
u32 ranges_pagegen_sum(const u32* start, const u32* len, int count) {
    u32 sum = 0;
    for (int r = 0; r < count; ++r) sum += overlay_watch_pagegen_sum(start[r] & kGuestPhysMask, len[r]);
    return sum;
}

namespace {

// Assembles the little-endian guest word byte by byte, so host byte order does not matter. phys +
// 3 must still be inside RAM.
u32 ram_word(const u8* ram, u32 phys) {
    return static_cast<u32>(ram[phys]) | static_cast<u32>(ram[phys + 1]) << 8 | static_cast<u32>(ram[phys + 2]) << 16 |
           static_cast<u32>(ram[phys + 3]) << 24;
}

// Opcodes 20 to 23 are the MIPS branch-likely forms, which skip their delay slot when not taken.
bool is_branch_likely(u32 op) { return op >= 20 && op <= 23; }
// Coprocessor opcodes 16 to 19 with 8 in the rs field are the branches on a coprocessor condition.
bool is_cop_branch(u32 w) { return (w >> 26) >= 16 && (w >> 26) <= 19 && ((w >> 21) & 31) == 8; }
// The four REGIMM forms accepted are bltz, bgez, bltzal and bgezal.
bool regimm_known(u32 rt) { return rt == 0 || rt == 1 || rt == 16 || rt == 17; }

// Branches and jumps whose delay slot must be covered.
bool is_branch_or_jump(u32 w) {
    // Opcode 0 covers jr and jalr by function code, 1 the REGIMM branches, and 2 to 7 are j, jal,
    // beq, bne, blez and bgtz.
    const u32 op = w >> 26;
    if (op == 0) return (w & 63) == 8 || (w & 63) == 9;
    if (op == 1) return regimm_known((w >> 16) & 31);
    return op >= 2 && op <= 7;
}

}  // namespace

// A branch also executes the word after it, so a CRC over ranges that omit that word would not
// vouch for the code that runs. Returns 1 when each branch or jump has its slot inside some range
// and the slot holds no branch itself. All words are decoded as instructions, so data in a range
// that looks like an unsupported branch also gives 0.
int ranges_delay_slots_hashed(const u32* start, const u32* len, int count) {
    if (count < 1 || count > kMaxRanges) return 0;
    // Validates all ranges before any RAM is read, which keeps the word loop below within bounds.
    for (int r = 0; r < count; ++r) {
        const u32 ps = start[r] & kGuestPhysMask;
        if ((start[r] & 3) || (len[r] & 3) || (ps & 0x1FE00000u) || len[r] < 4 ||
            static_cast<u64>(ps) + len[r] > kGuestRamBytes)
            return 0;
    }
    const u8* ram = guest_ram();
    if (!ram) return 0;
    // The slot may lie in a different range from its branch: a jr at 0x10004 ending one range is
    // fine if another range starts at 0x10008. 0x1FFFFC is the last word of 2 MiB.
    auto slot_covered = [&](u32 a) {
        if ((a & 3) || a > 0x1FFFFCu) return false;
        for (int r = 0; r < count; ++r) {
            const u32 ps = start[r] & kGuestPhysMask;
            if (len[r] >= 4 && ps <= a && a <= ps + len[r] - 4) return true;
        }
        return false;
    };
    for (int r = 0; r < count; ++r) {
        const u32 ps = start[r] & kGuestPhysMask;
        for (u32 a = ps; a < ps + len[r]; a += 4) {
            const u32 w = ram_word(ram, a);
            const u32 op = w >> 26;
            if (is_branch_likely(op) || is_cop_branch(w)) return 0;
            if (op == 1 && !regimm_known((w >> 16) & 31)) return 0;
            if (!is_branch_or_jump(w)) continue;
            if (!slot_covered(a + 4)) return 0;
            const u32 d = ram_word(ram, a + 4);
            const u32 dop = d >> 26;
            // Opcodes 1 to 7 are refused wholesale in a slot, including REGIMM forms that
            // regimm_known does not list.
            if ((dop == 0 && ((d & 63) == 8 || (d & 63) == 9)) || (dop >= 1 && dop <= 7) || is_branch_likely(dop) ||
                is_cop_branch(d))
                return 0;
        }
    }
    return 1;
}

// ---- exact-entry bitmap ----

void exact_bit_set(u32 phys_entry) {
    // One bit per instruction word, 32 to an element: 0x10084 sets bit 1 of element 0x201.
    // Unaligned addresses and those beyond RAM are ignored.
    if (phys_entry < kGuestRamBytes && (phys_entry & 3) == 0)
        s_cache.exact_bits[phys_entry >> 7] |= 1u << ((phys_entry >> 2) & 31);
}

void exact_bits_clear() { std::memset(s_cache.exact_bits, 0, sizeof s_cache.exact_bits); }

// ---- scanning ----

namespace {

struct DirListing {
    const char* dir;
    u8 flavour;
    // The directory scan is given the address of this flag, so setting it in add_listed ends the
    // listing early.
    int stop;
};

void add_listed(void* user, const char* name, uint64_t mtime) {
    DirListing* l = static_cast<DirListing*>(user);
    u32 region = 0, key = 0;
    if (!psx_overlay_cache_name_parse(name, &region, &key)) return;
    char path[kPathCap];
    std::snprintf(path, sizeof path, "%s/%s", l->dir, name);
    // An entry already indexed is kept as it is, so its failed and suppressed flags survive a
    // rescan.
    if (cache_index_of_path(path) >= 0) return;
    if (s_cache.idx_n >= kCacheIdxCap) {
        loader_msg("*** CACHE INDEX FULL (%d): further DLLs in %s are being IGNORED \xE2\x80\x94 their regions will run "
                   "interpreted. Raise CACHE_IDX_CAP.",
                   kCacheIdxCap, l->dir);
        l->stop = 1;
        return;
    }
    OverlayCacheEntry& e = s_cache.idx[s_cache.idx_n++];
    // Clears the flags and counters too, since the slot may still hold an entry that
    // remove_index_path moved or dropped.
    std::memset(&e, 0, sizeof e);
    e.region = region;
    e.key = key;
    e.mtime = mtime;
    e.flavour = l->flavour;
    std::snprintf(e.path, sizeof e.path, "%s", path);
    s_cache.by_path[cache_path_key(e.path)] = s_cache.idx_n - 1;
    e.bios_resident = cache_path_is_bios_resident(e.path);
}

void scan_one_cache_dir(const char* dir, u8 flavour) {
    DirListing l{dir, flavour, 0};
    psx_overlay_posix_scan_cache_dir(dir, ".dll", add_listed, &l, &l.stop);
}

struct SweepListing {
    const char* dir;
    int rejected = 0;
    int kept = 0;
};

// Fills the gap with the last entry so that idx stays dense, and repoints that entry's key.
// Removing slot 1 of 5 moves slot 4 into slot 1. An unknown path is ignored.
void remove_index_path(const char* path) {
    const int i = cache_index_of_path(path);
    if (i < 0) return;
    s_cache.by_path.erase(cache_path_key(path));
    const int last = s_cache.idx_n - 1;
    if (i != last) {
        s_cache.idx[i] = s_cache.idx[last];
        s_cache.by_path[cache_path_key(s_cache.idx[i].path)] = i;
    }
    --s_cache.idx_n;
}

void sweep_one(void* user, const char* name, uint64_t) {
    SweepListing* l = static_cast<SweepListing*>(user);
    u32 region, key;
    if (!psx_overlay_cache_name_parse(name, &region, &key)) return;
    char path[kPathCap], real[kPathCap];
    std::snprintf(path, sizeof path, "%s/%s", l->dir, name);
    // Stays -1 when the path is refused, the library does not open or the symbol is missing, and
    // each of these counts as a rejection.
    int abi = -1;
    // Opening a library runs its initialisers, so the sweep opens only what the loader would.
    if (shard_path_trusted(path, real, sizeof real)) {
        if (void* h = psx_overlay_posix_library_open(real, nullptr, 0)) {
            // The function lives in the library, so it has to be called before the handle is
            // closed.
            if (auto fn = reinterpret_cast<OverlayAbiFn>(psx_overlay_posix_library_symbol(h, "overlay_abi"))) abi = fn();
            psx_overlay_posix_library_close(h);
        }
    }
    if (abi == OVERLAY_ABI_VERSION) {
        ++l->kept;
        return;
    }
    ++l->rejected;
    // Uses the path as listed and not the resolved one, because the index is keyed by the listed
    // path. The file stays on disk.
    remove_index_path(path);
}

// Opens each shard once per ABI version and directory. The marker's name carries the version, so a
// new version sweeps again; a sweep that rejected something writes no marker, so the next scan
// repeats it.
void abi_preflight_sweep(const char* dir) {
    char marker[kPathCap + 32];
    std::snprintf(marker, sizeof marker, "%s/.abi_%08x.ok", dir, OVERLAY_ABI_VERSION);
    struct stat st{};
    if (stat(marker, &st) == 0) return;
    SweepListing l{dir};
    psx_overlay_posix_scan_cache_dir(dir, ".dll", sweep_one, &l, nullptr);
    if (l.rejected > 0) {
        loader_msg("abi preflight: rejected %d stale DLL(s), kept %d in %s", l.rejected, l.kept, dir);
        return;
    }
    platform_write_user_file(marker, "", nullptr);  // a missing directory simply gets no marker
}

struct TagListing {
    const char* flavour;
    const char* arch_dir;
};

void note_other_tag(void* user, const char* name, uint64_t) {
    TagListing* t = static_cast<TagListing*>(user);
    // Skips this build's own tag, which is not a mismatch.
    if (!std::strcmp(name, s_ld.cgtag)) return;
    char dir[kPathCap];
    std::snprintf(dir, sizeof dir, "%s/%s", t->arch_dir, name);
    int found = 0;
    // The same integer serves as the callback's result and the scan's stop flag, so the search
    // ends at the first valid shard name.
    psx_overlay_posix_scan_cache_dir(
        dir, ".dll",
        [](void* u, const char* n, uint64_t) {
            u32 r, k;
            if (psx_overlay_cache_name_parse(n, &r, &k)) *static_cast<int*>(u) = 1;
        },
        &found, &found);
    if (!found) return;
    loader_msg("*** OVERLAY CACHE HASH MISMATCH: this build reads %s/%s but shards exist under %s/%s. The autocompile "
               "is writing to a DIFFERENT codegen/config hash than this runtime reads -> ALL overlays run INTERPRETED "
               "(slow). Fix overlay_autocompile_cmd's --recompiler/--runtime-include to match THIS build's framework.",
               t->flavour, s_ld.cgtag, t->flavour, name);
}

void warn_on_cgtag_mismatch(const char* flavour) {
    char arch_dir[kPathCap];
    std::snprintf(arch_dir, sizeof arch_dir, "%s/%s/%s/%s", s_ld.cache_root, s_ld.game_id, flavour, kArchDir);
    TagListing t{flavour, arch_dir};
    psx_overlay_posix_find_other_cache_tag(arch_dir, "cg", note_other_tag, &t);
}

// Empties every list by setting its ends to -1. The records themselves may stay, as lazy_n and
// link_n decide which are in use.
void lazy_index_clear() {
    exact_bits_clear();
    s_cache.lazy_n = 0;
    s_cache.link_n = 0;
    s_cache.lazy_overflow = 0;
    std::fill(std::begin(s_cache.bucket_head), std::end(s_cache.bucket_head), -1);
    std::fill(std::begin(s_cache.bucket_tail), std::end(s_cache.bucket_tail), -1);
    std::fill(std::begin(s_cache.shard_head), std::end(s_cache.shard_head), -1);
    std::fill(std::begin(s_cache.page_head), std::end(s_cache.page_head), -1);
    std::fill(std::begin(s_cache.page_tail), std::end(s_cache.page_tail), -1);
}

// Different entries can share a bucket, so whoever walks one must still compare the entry address.
u32 entry_bucket(u32 phys_entry) { return (phys_entry * kHashMul) & 0xFFFFu; }

// Indexes one shard's manifest; false when an index filled up and the whole pass must stop.
bool index_shard(int ci, const ParsedManifest& m) {
    // Adds one record per function and links it into its shard list, its entry bucket and each RAM
    // page it touches. Stopping at the record limit leaves indexed_entries below manifest_entries,
    // and all_indexed then keeps the shard from being chosen as a bundle.
    OverlayCacheEntry& ce = s_cache.idx[ci];
    for (const OverlayManifestEntry& e : m.entries) {
        if (!e.valid || e.count < 1) continue;
        const u32 pe = e.entry & kGuestPhysMask;
        exact_bit_set(pe);
        if (s_cache.lazy_n >= kLazyManCap) {
            s_cache.lazy_overflow = 1;
            return false;
        }
        const int li = s_cache.lazy_n++;
        OverlayLazyManifest& rec = s_cache.lazy[li];
        rec.cache_index = ci;
        rec.man = e;
        rec.gen_sum = 0;
        // 255 means not yet compared, 0 a match and 1 a mismatch, the latter two valid for the
        // stored gen_sum.
        rec.match = 255;
        rec.next_shard = s_cache.shard_head[ci];
        s_cache.shard_head[ci] = li;
        const u32 b = entry_bucket(pe);
        // New records go to the front of their bucket, so the tail changes only when the bucket
        // was empty.
        rec.next_bucket = s_cache.bucket_head[b];
        if (s_cache.bucket_head[b] < 0) s_cache.bucket_tail[b] = li;
        s_cache.bucket_head[b] = li;
        ++ce.indexed_entries;
        for (int r = 0; r < e.count; ++r) {
            const u32 ps = e.start[r] & kGuestPhysMask;
            overlay_watch_set_range(ps, e.len[r]);
            if (ps >= kGuestRamBytes) continue;
            const u32 first = ps >> 12;
            // Subtracting 1 makes the last page inclusive: 0x10FF0 with length 0x20 touches pages
            // 0x10 and 0x11.
            const u32 last = std::min<u32>((ps + e.len[r] - 1) >> 12, kRamPages - 1);
            for (u32 p = first; p <= last; ++p) {
                // A record linked into this page by an earlier range of the same entry stays linked once.
                const s32 tail = s_cache.page_tail[p];
                // Looking at the tail is enough, since records are indexed one at a time and an
                // earlier link to this one must be the newest in the page.
                if (tail >= 0 && s_cache.links[tail].record == li) continue;
                if (s_cache.link_n >= kLazyLinkCap) {
                    s_cache.lazy_overflow = 1;
                    return false;
                }
                const int k = s_cache.link_n++;
                s_cache.links[k] = LinkNode{li, -1};
                if (tail >= 0)
                    s_cache.links[tail].next = k;
                else
                    s_cache.page_head[p] = k;
                s_cache.page_tail[p] = k;
            }
        }
    }
    return true;
}

// Unset, empty or any value beginning with 0 means off.
bool inventory_on() {
    const char* v = std::getenv("PSX_OVERLAY_CACHE_INVENTORY");
    return v && *v && *v != '0';
}

}  // namespace

// Runs in a fixed order: list and sweep both directories, then rebuild the lazy index from the
// manifests. The sweep can move entries in idx, which would leave existing lazy records pointing
// at the wrong library.
void scan_cache_dir() {
    const u8 flavours[2] = {kFlavourGcc, kFlavourTcc};
    for (int f = 0; f < 2; ++f) {
        char dir[kPathCap];
        shard_dir(kFlavourNames[f], dir, sizeof dir);
        scan_one_cache_dir(dir, flavours[f]);
        abi_preflight_sweep(dir);
    }
    // Read again for entries kept from earlier scans, because the .resident file beside a library
    // may have come or gone since.
    for (int i = 0; i < s_cache.idx_n; ++i) s_cache.idx[i].bios_resident = cache_path_is_bios_resident(s_cache.idx[i].path);
    lazy_index_clear();
    bool full = false;
    for (int i = 0; i < s_cache.idx_n; ++i) {
        OverlayCacheEntry& ce = s_cache.idx[i];
        ce.indexed = 0;
        ce.manifest_entries = 0;
        ce.indexed_entries = 0;
        // Once an index is full the remaining entries are still reset, so no counts from an
        // earlier scan linger.
        if (full) continue;
        char man[kPathCap];
        manifest_path_for(ce.path, man, sizeof man);
        ParsedManifest m;
        // A shard without a usable manifest stays in idx but gets no lazy records, so lazy
        // selection cannot find it.
        if (!parse_manifest(man, &m)) continue;
        ce.indexed = 1;
        ce.manifest_entries = static_cast<s32>(m.entries.size());
        if (!index_shard(i, m)) full = true;
    }
    // Has to follow lazy_index_clear, which wipes the bitmap.
    exact_bits_mark_candidates();
    if (s_cache.idx_n == 0) {
        warn_on_cgtag_mismatch("gcc");
        warn_on_cgtag_mismatch("tcc");
    }
    if (inventory_on()) {
        std::fprintf(stderr, "overlay cache scan: %d shared library file(s) indexed [arch=%s]\n", s_cache.idx_n, kArchDir);
        for (int i = 0; i < s_cache.idx_n; ++i) {
            const OverlayCacheEntry& ce = s_cache.idx[i];
            const char* slash = std::strrchr(ce.path, '/');
            std::fprintf(stderr, "  [%d] %s (region=0x%08X, functions=%d%s)\n", i, slash ? slash + 1 : ce.path,
                         ce.region, ce.indexed_entries, ce.bios_resident ? ", BIOS-resident" : "");
        }
        std::fflush(stderr);
    }
}

// ---- lazy selection ----

namespace {

// Requires at least one entry, so a shard whose manifest was not read does not pass as 0 == 0.
bool all_indexed(const OverlayCacheEntry& ce) {
    return ce.manifest_entries > 0 && ce.manifest_entries == ce.indexed_entries;
}

// Tells whether the record's ranges in guest RAM are the code the shard was built from. The
// verdict is cached with the page stamp: a further call with the same sum reuses it, and a
// different sum leads to a new CRC and delay-slot check.
bool lazy_man_matches(OverlayLazyManifest& rec) {
    if (!man_structurally_valid(rec.man)) {
        rec.match = 1;
        return false;
    }
    const u32 sum = ranges_pagegen_sum(rec.man.start, rec.man.len, rec.man.count);
    if (rec.match == 0 && static_cast<u32>(rec.gen_sum) == sum) return true;
    if (rec.match == 1 && static_cast<u32>(rec.gen_sum) == sum) return false;
    const u32 crc = ranges_crc(rec.man.start, rec.man.len, rec.man.count);
    rec.gen_sum = static_cast<s32>(sum);
    s_ld.last_crc = crc;
    // RAM is tested separately because ranges_crc returns 0 without it, which a manifest CRC of 0
    // would equal.
    const bool ok = guest_ram() && crc == rec.man.crc && ranges_delay_slots_hashed(rec.man.start, rec.man.len, rec.man.count);
    rec.match = ok ? 0 : 1;
    return ok;
}

// pc must already be physical. The index, flag and address tests come first, so hashing happens
// only for a record that covers pc and belongs to a library still available.
bool lazy_is_loadable(int li, u32 region, u32 pc, bool require_region) {
    if (li < 0 || li >= s_cache.lazy_n) return false;
    OverlayLazyManifest& rec = s_cache.lazy[li];
    if (rec.cache_index < 0 || rec.cache_index >= s_cache.idx_n) return false;
    const OverlayCacheEntry& ce = s_cache.idx[rec.cache_index];
    if (require_region && ce.region != region) return false;
    if (ce.failed || ce.suppressed || path_is_loaded(ce.path)) return false;
    bool inside = (rec.man.entry & kGuestPhysMask) == pc;
    for (int r = 0; r < rec.man.count && !inside; ++r) {
        const u32 ps = rec.man.start[r] & kGuestPhysMask;
        inside = ps <= pc && pc < ps + rec.man.len[r];
    }
    return inside && lazy_man_matches(rec);
}

// True when a is preferred over b (b may be -1).
bool lazy_better(int a, int b) {
    // Prefers the higher flavour code, then the newer file, then the greater path. The last step
    // makes the choice independent of the order in which the directory was listed.
    if (b < 0) return true;
    const OverlayCacheEntry& x = s_cache.idx[s_cache.lazy[a].cache_index];
    const OverlayCacheEntry& y = s_cache.idx[s_cache.lazy[b].cache_index];
    if (x.flavour != y.flavour) return x.flavour > y.flavour;
    if (x.mtime != y.mtime) return x.mtime > y.mtime;
    return std::strcmp(x.path, y.path) > 0;
}

// Every record of the shard matches guest RAM now.
bool shard_bundle_matches(int ci) {
    // An empty list would count as a match, so callers test all_indexed first, which needs at
    // least one record.
    for (s32 li = s_cache.shard_head[ci]; li >= 0; li = s_cache.lazy[li].next_shard)
        if (!lazy_man_matches(s_cache.lazy[li])) return false;
    return true;
}

void consider_bundle(int li, int* bundle_best) {
    const int ci = s_cache.lazy[li].cache_index;
    // The whole-shard comparison comes last, so it runs only for a candidate that would replace
    // the current best.
    if (all_indexed(s_cache.idx[ci]) && lazy_better(li, *bundle_best) && shard_bundle_matches(ci)) *bundle_best = li;
}

// Keeps distinct regions in order of first use; once the table is full, new ones are dropped.
void note_checked_region(u32 region) {
    for (int i = 0; i < s_cache.checked_n; ++i)
        if (s_cache.checked_regions[i] == region) return;
    if (s_cache.checked_n < kMaxCheckedRegions) s_cache.checked_regions[s_cache.checked_n++] = region;
}

bool page_dirty(u32 page) { return (dirty_ram_get_bitmap_word(page >> 5) >> (page & 31)) & 1u; }

}  // namespace

u32 lazy_region_for(u32 pc) {
    // Walks down from pc's page while the page below is dirty and returns the start of that run.
    // The floors keep a region from crossing 0x10000 or g_overlay_region_floor. For pc 0x80012345
    // below that floor, with pages 0x11 and 0x10 dirty, the result is 0x10000.
    pc &= kGuestPhysMask;
    u32 floor_page;
    if (pc <= 0xFFFF)
        floor_page = 0;
    else if (pc < g_overlay_region_floor)
        floor_page = 0x10000 >> 12;
    else
        floor_page = g_overlay_region_floor >> 12;
    u32 page = std::min<u32>(pc >> 12, kRamPages - 1);
    while (page > floor_page && page_dirty(page - 1)) --page;
    return page << 12;
}

// Returns 1 once a shard for pc has been loaded, otherwise 0. It first looks for functions that
// start at pc, then for ranges that contain it, and favours a shard whose records all match RAM.
int try_load_region(u32 pc) {
    // While frozen or resimulating nothing is loaded, and the attempt counter does not move.
    if (s_ld.frozen || psx_netplay_is_resimulating()) return 0;
    ++s_ld.lazy_attempts;
    pc &= kGuestPhysMask;
    const u32 region = lazy_region_for(pc);
    note_checked_region(region);
    // A failed load marks its library, so the next pass picks another; the number of libraries
    // bounds the passes.
    for (int attempt = 0; attempt < s_cache.idx_n; ++attempt) {
        int exact_best = -1, bundle_best = -1, range_best = -1;
        for (s32 li = s_cache.bucket_head[entry_bucket(pc)]; li >= 0; li = s_cache.lazy[li].next_bucket) {
            if ((s_cache.lazy[li].man.entry & kGuestPhysMask) != pc || !lazy_is_loadable(li, region, pc, false)) continue;
            // A record from another region may still win as a bundle, but the plain exact choice
            // must share pc's region.
            if (s_cache.idx[s_cache.lazy[li].cache_index].region == region && lazy_better(li, exact_best)) exact_best = li;
            consider_bundle(li, &bundle_best);
        }
        if (exact_best < 0 && pc < kGuestRamBytes) {
            for (s32 k = s_cache.page_head[pc >> 12]; k >= 0; k = s_cache.links[k].next) {
                const int li = s_cache.links[k].record;
                // Records that start at pc were handled by the bucket walk, so they are skipped
                // here; the rest must belong to the same region.
                if ((s_cache.lazy[li].man.entry & kGuestPhysMask) == pc || !lazy_is_loadable(li, region, pc, true)) continue;
                if (lazy_better(li, range_best)) range_best = li;
                consider_bundle(li, &bundle_best);
            }
        }
        const int other = exact_best >= 0 ? exact_best : range_best;
        int chosen = bundle_best >= 0 ? bundle_best : other;
        // A fully matching shard wins unless the other candidate has a higher flavour code.
        if (bundle_best >= 0 && other >= 0 &&
            s_cache.idx[s_cache.lazy[bundle_best].cache_index].flavour < s_cache.idx[s_cache.lazy[other].cache_index].flavour)
            chosen = other;
        if (chosen < 0) return 0;
        const int ci = s_cache.lazy[chosen].cache_index;
        OverlayCacheEntry& ce = s_cache.idx[ci];
        if (ce.failed || ce.suppressed || path_is_loaded(ce.path) || ce.manifest_entries < 1) return 0;
        // Any pending warm work on this entry is cancelled before the load and released after it,
        // so the two calls must stay paired around load_one_dll.
        warm_cancel_pending(ci);
        s_ld.last_file_found = 1;
        const int r = load_one_dll(ce.path, nullptr);
        warm_release_after_load(ci);
        if (r > 0) return 1;
        // ce is still used after the load, so load_one_dll must not move entries in idx.
        ce.failed = 1;
    }
    return 0;
}

}  // namespace overlay_detail

using namespace overlay_detail;

// Accepts REGION_KEY.dll with eight hexadecimal digits each, 21 characters, or the same with a
// third such field, 30 characters. "80010000_0123ABCD.dll" gives 0x80010000 and 0x0123ABCD. The
// third field is checked but not returned, and either output may be null.
int psx_overlay_cache_name_parse(const char* name, uint32_t* region, uint32_t* key) {
    if (!name) return 0;
    const size_t n = std::strlen(name);
    // Fixing the length first makes the fixed offsets below valid to read.
    if (n != 21 && n != 30) return 0;
    if (std::strcmp(name + n - 4, ".dll") != 0 || name[8] != '_' || !all_hex(name, 8) || !all_hex(name + 9, 8)) return 0;
    if (n == 30 && (name[17] != '_' || !all_hex(name + 18, 8))) return 0;
    if (region) *region = hex8(name);
    if (key) *key = hex8(name + 9);
    return 1;
}

// Returns 1 when a fully indexed shard with this region and key matches guest RAM at this moment,
// so the answer can change as the guest writes. A shard that is already loaded still counts; one
// that failed to load does not.
int overlay_loader_has_cached_crc(uint32_t region, uint32_t key) {
    for (int i = 0; i < s_cache.idx_n; ++i) {
        const OverlayCacheEntry& ce = s_cache.idx[i];
        if (ce.region != region || ce.key != key || !ce.indexed || ce.failed || !all_indexed(ce)) continue;
        if (shard_bundle_matches(i)) return 1;
    }
    return 0;
}

int overlay_loader_lazy_manifest_count() { return s_cache.lazy_n; }
uint64_t overlay_loader_lazy_load_attempts() { return s_ld.lazy_attempts; }
// Nonzero when the last scan ran out of records or page links, which means that some functions are
// not in the lazy index.
int overlay_loader_lazy_manifest_overflow() { return s_cache.lazy_overflow; }
void overlay_loader_check_cache(uint32_t, uint32_t, int) {}
