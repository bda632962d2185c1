/*
 * Opens shared objects through the dynamic loader, reads their symbol tables straight from mapped
 * memory, and lists directories and resolves paths. Exports are enumerated by taking the count and
 * then asking for entries 0 to count - 1. Both calls rebuild the table view from the loader's link
 * map, so nothing is cached and the handle must still be open. The directory and path functions
 * keep no state between calls.
 */
#include "platform/overlay_posix.h"

#include <dirent.h>
#include <dlfcn.h>
#include <elf.h>
#include <link.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// The library's dynamic symbol and string tables as the loader mapped them.
struct DynamicSymbols {
    const ElfW(Sym)* symtab = nullptr;
    const char* strtab = nullptr;
    // Stays -1 when the tables cannot be found, which makes every index count as past the end.
    int count = -1;
};

// Entries in a GNU hash table's symbol range: the highest symbol any bucket chain reaches, plus one.
int gnu_hash_symbol_count(const uint32_t* table) {
    // The table stores no total, so it is worked out from the layout: four header words, bloom
    // words of address size (two uint32_t each on 64-bit), the buckets, then one chain word per
    // hashed symbol. A bucket holds the index of its chain's first symbol.
    const uint32_t nbuckets = table[0];
    const uint32_t symoffset = table[1];
    const uint32_t bloom_size = table[2];
    const uint32_t* buckets = table + 4 + bloom_size * (sizeof(ElfW(Addr)) / 4);
    const uint32_t* chain = buckets + nbuckets;
    uint32_t last = 0;
    for (uint32_t b = 0; b < nbuckets; ++b)
        if (buckets[b] > last) last = buckets[b];
    // With all buckets empty, only the unhashed symbols below symoffset exist. Otherwise the chain
    // with the highest start is followed to its end, marked by a set low bit: symoffset 5, highest
    // bucket 9, chain[4] even and chain[5] odd give last = 10 and a count of 11.
    if (last < symoffset) return static_cast<int>(symoffset);
    while ((chain[last - symoffset] & 1u) == 0) ++last;
    return static_cast<int>(last + 1);
}

DynamicSymbols dynamic_symbols(void* library) {
    DynamicSymbols d;
    struct link_map* map = nullptr;
    if (!library || dlinfo(library, RTLD_DI_LINKMAP, &map) != 0 || !map || !map->l_ld) return d;
    const uint32_t* sysv_hash = nullptr;
    const uint32_t* gnu_hash = nullptr;
    // The loader has already relocated the dynamic section's pointers to mapped addresses.
    for (const ElfW(Dyn)* e = map->l_ld; e->d_tag != DT_NULL; ++e) {
        switch (e->d_tag) {
        case DT_SYMTAB: d.symtab = reinterpret_cast<const ElfW(Sym)*>(e->d_un.d_ptr); break;
        case DT_STRTAB: d.strtab = reinterpret_cast<const char*>(e->d_un.d_ptr); break;
        case DT_HASH: sysv_hash = reinterpret_cast<const uint32_t*>(e->d_un.d_ptr); break;
        case DT_GNU_HASH: gnu_hash = reinterpret_cast<const uint32_t*>(e->d_un.d_ptr); break;
        default: break;
        }
    }
    if (!d.symtab || !d.strtab) return d;
    // The second word of a SysV hash table is its chain count, which equals the number of symbols,
    // so it is preferred to walking the GNU table.
    if (sysv_hash)
        d.count = static_cast<int>(sysv_hash[1]);
    else if (gnu_hash)
        d.count = gnu_hash_symbol_count(gnu_hash);
    else
        d.count = 0;
    return d;
}

}  // namespace

void* psx_overlay_posix_library_open(const char* path, char* err, size_t err_size) {
    // Clears any earlier loader error; otherwise a null path, which never reaches dlopen, could
    // report a stale message instead of "no path".
    dlerror();
    void* h = path ? dlopen(path, RTLD_NOW | RTLD_LOCAL) : nullptr;
    if (!h && err && err_size) {
        const char* why = dlerror();
        std::snprintf(err, err_size, "%s", why ? why : "no path");
    }
    return h;
}

void* psx_overlay_posix_library_symbol(void* library, const char* name) {
    return library && name ? dlsym(library, name) : nullptr;
}

void psx_overlay_posix_library_close(void* library) {
    if (library) dlclose(library);
}

int psx_overlay_posix_library_export_count(void* library) { return dynamic_symbols(library).count; }

int psx_overlay_posix_library_entry(void* library, int index, const char** name, void** address) {
    DynamicSymbols d = dynamic_symbols(library);
    if (index < 0 || index >= d.count) return -1;
    const ElfW(Sym)& s = d.symtab[index];
    const int bind = ELF64_ST_BIND(s.st_info);
    const int vis = ELF64_ST_VISIBILITY(s.st_other);
    // Undefined entries are imports, and an absolute value must not have the load address added.
    // Entry 0 of an ELF symbol table is a null symbol and is dropped here too.
    if (s.st_shndx == SHN_UNDEF || s.st_shndx == SHN_ABS || s.st_name == 0 || (bind != STB_GLOBAL && bind != STB_WEAK) ||
        (vis != STV_DEFAULT && vis != STV_PROTECTED))
        return 0;
    struct link_map* map = nullptr;
    if (dlinfo(library, RTLD_DI_LINKMAP, &map) != 0 || !map) return 0;
    if (name) *name = d.strtab + s.st_name;
    // st_value is relative to the load bias: l_addr 0x7f0000000000 and st_value 0x1200 give
    // 0x7f0000001200.
    if (address) *address = reinterpret_cast<void*>(map->l_addr + s.st_value);
    return 1;
}

int psx_overlay_posix_scan_cache_dir(const char* dir, const char* suffix, OverlayPosixDirFn fn, void* user,
                                     const int* stop) {
    DIR* d = dir ? opendir(dir) : nullptr;
    if (!d) return -1;
    const size_t sl = suffix ? std::strlen(suffix) : 0;
    int n = 0;
    while (const dirent* e = readdir(d)) {
        const size_t len = std::strlen(e->d_name);
        // At least one character must precede the suffix; this check also keeps len - sl from
        // wrapping below.
        if (len < sl + 1 || std::memcmp(e->d_name + len - sl, suffix, sl) != 0) continue;
        if (!std::memchr(e->d_name, '_', len - sl)) continue;
        struct stat st{};
        // Flag 0 follows symbolic links, so a link to a regular file is listed as well.
        if (fstatat(dirfd(d), e->d_name, &st, 0) != 0 || !S_ISREG(st.st_mode)) continue;
        const uint64_t mtime =
            static_cast<uint64_t>(st.st_mtim.tv_sec) * 1000000000ull + static_cast<uint64_t>(st.st_mtim.tv_nsec);
        // The name lives in the directory stream's buffer and may be overwritten by the next
        // readdir, so a callback that keeps it must copy it.
        fn(user, e->d_name, mtime);
        ++n;
        // Tested after the callback, so the entry that sets *stop is still counted.
        if (stop && *stop) break;
    }
    closedir(d);
    return n;
}

int psx_overlay_posix_find_other_cache_tag(const char* dir, const char* prefix, OverlayPosixDirFn fn, void* user) {
    DIR* d = dir ? opendir(dir) : nullptr;
    if (!d) return -1;
    const size_t pl = prefix ? std::strlen(prefix) : 0;
    int n = 0;
    while (const dirent* e = readdir(d)) {
        if (std::strncmp(e->d_name, prefix ? prefix : "", pl) != 0) continue;
        // An empty prefix, or one of ".", would otherwise report the directory itself and its
        // parent.
        if (!std::strcmp(e->d_name, ".") || !std::strcmp(e->d_name, "..")) continue;
        struct stat st{};
        if (fstatat(dirfd(d), e->d_name, &st, 0) != 0 || !S_ISDIR(st.st_mode)) continue;
        fn(user, e->d_name, 0);
        ++n;
    }
    closedir(d);
    return n;
}

int psx_overlay_posix_realpath(const char* path, char* out, size_t size) {
    if (!path || !*path || !out || size == 0) return 0;
    char* r = realpath(path, nullptr);
    if (!r) return 0;
    const size_t len = std::strlen(r);
    // The terminator must fit too: a path of 10 characters needs size 11. When it does not fit,
    // out is left untouched.
    const int ok = len + 1 <= size;
    if (ok) std::memcpy(out, r, len + 1);
    std::free(r);
    return ok;
}

int psx_overlay_posix_fd_path(int fd, char* out, size_t size) {
    if (fd < 0 || !out || size == 0) return 0;
    char link[64];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    char buf[PATH_MAX];
    // readlink does not terminate its result, so one byte is kept back for the '\0'.
    const ssize_t n = readlink(link, buf, sizeof buf - 1);
    if (n <= 0 || static_cast<size_t>(n) + 1 > size) return 0;
    buf[n] = '\0';
    // A deleted file's link text ends in " (deleted)"; such a path names nothing any more.
    if (buf[0] != '/') return 0;
    struct stat by_fd{}, by_path{};
    // The name must still lead to the open file: after a rename or delete, another file may have
    // taken that path, and its device and inode would differ.
    if (fstat(fd, &by_fd) != 0 || stat(buf, &by_path) != 0 || by_fd.st_dev != by_path.st_dev ||
        by_fd.st_ino != by_path.st_ino)
        return 0;
    std::memcpy(out, buf, static_cast<size_t>(n) + 1);
    return 1;
}
