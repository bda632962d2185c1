/*
 * Copies the process's memory map as text into one static buffer, answers address questions by
 * parsing that text again, and finds the program's own .text range from its ELF headers. A
 * snapshot must be taken before platform_maps_find or platform_maps_module_base can find anything.
 * The paths in their mappings point into the buffer, so the next snapshot overwrites them. There
 * is no locking, so a snapshot must not overlap a lookup. The .text search is independent of the
 * snapshot and runs once.
 */
#include "platform/process_maps.h"

#include <elf.h>
#include <fcntl.h>
#include <link.h>
#include <pthread.h>
#include <sys/syscall.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstring>

// Defined by the linker at the image's ELF header, so its run-time address is where the image was
// loaded.
extern "C" const ElfW(Ehdr) __ehdr_start;

namespace {

// 1 MiB of text; mappings listed beyond that are not seen by the lookups.
constexpr size_t kMapsBufferBytes = 1u << 20;
constexpr char kTextSection[] = ".text";

struct MapsState {
    char text[kMapsBufferBytes];
    size_t len;
};
MapsState s_maps;

struct SelfImage {
    // Kept apart from found so that a failed search is not repeated.
    bool searched = false, found = false;
    uintptr_t base = 0, lo = 0, hi = 0;
};
SelfImage s_self;

bool hex_digit(char c, unsigned* v) {
    if (c >= '0' && c <= '9') *v = static_cast<unsigned>(c - '0');
    else if (c >= 'a' && c <= 'f') *v = static_cast<unsigned>(c - 'a' + 10);
    else if (c >= 'A' && c <= 'F') *v = static_cast<unsigned>(c - 'A' + 10);
    else return false;
    return true;
}

// Stops at the first character that is not a hex digit and leaves *p there: "7f0a-" gives 0x7f0a
// with *p on the '-'. No digits give 0.
uint64_t parse_hex(const char** p, const char* end) {
    uint64_t v = 0;
    unsigned d = 0;
    while (*p < end && hex_digit(**p, &d)) {
        v = v << 4 | d;
        ++*p;
    }
    return v;
}

void skip_field(const char** p, const char* end) {
    while (*p < end && **p != ' ') ++*p;
    while (*p < end && **p == ' ') ++*p;
}

// One line "start-end perms offset dev inode   path".
bool parse_line(const char* line, const char* end, PlatformMapping* m) {
    const char* p = line;
    m->start = static_cast<uintptr_t>(parse_hex(&p, end));
    if (p >= end || *p != '-') return false;
    ++p;
    m->end = static_cast<uintptr_t>(parse_hex(&p, end));
    while (p < end && *p == ' ') ++p;
    if (end - p < 4) return false;
    m->readable = p[0] == 'r';
    m->writable = p[1] == 'w';
    m->executable = p[2] == 'x';
    skip_field(&p, end);
    m->file_offset = parse_hex(&p, end);
    while (p < end && *p == ' ') ++p;
    skip_field(&p, end);  // device
    skip_field(&p, end);  // inode
    // Names such as "[heap]" and "[stack]" do not start with '/', so they count as anonymous.
    m->path = p < end && *p == '/' ? p : nullptr;
    m->path_len = m->path ? static_cast<size_t>(end - p) : 0;
    return true;
}

template <typename F>
void for_each_mapping(F f) {
    const char* p = s_maps.text;
    const char* const stop = s_maps.text + s_maps.len;
    while (p < stop) {
        const char* nl = static_cast<const char*>(std::memchr(p, '\n', static_cast<size_t>(stop - p)));
        const char* end = nl ? nl : stop;
        PlatformMapping m;
        // Lines that do not parse are skipped; f returns false to end the walk.
        if (parse_line(p, end, &m) && !f(m)) return;
        p = end + 1;
    }
}

bool read_at(int fd, off_t at, void* out, size_t n) {
    return ::pread(fd, out, n, at) == static_cast<ssize_t>(n);
}

void find_self_text() {
    s_self.searched = true;
    const ElfW(Ehdr)* eh = &__ehdr_start;
    // The load bias: where the image's lowest loadable segment landed against its link address.
    const auto* ph = reinterpret_cast<const ElfW(Phdr)*>(reinterpret_cast<const char*>(eh) + eh->e_phoff);
    uintptr_t link_low = ~uintptr_t{0};
    for (int i = 0; i < eh->e_phnum; ++i)
        if (ph[i].p_type == PT_LOAD && ph[i].p_vaddr - ph[i].p_offset < link_low) link_low = ph[i].p_vaddr - ph[i].p_offset;
    if (link_low == ~uintptr_t{0}) return;
    // p_vaddr - p_offset is the link address of file offset 0, where the ELF header sits. A
    // position-independent image linked at 0 with its header at 0x555555554000 has that address as
    // its bias; one linked and loaded at 0x400000 has bias 0.
    const uintptr_t bias = reinterpret_cast<uintptr_t>(eh) - link_low;
    // Section headers are not loaded: read them from the file.
    const int fd = ::open("/proc/self/exe", O_RDONLY | O_CLOEXEC);
    if (fd < 0) return;
    ElfW(Shdr) strtab{};
    if (eh->e_shstrndx != SHN_UNDEF &&
        read_at(fd, static_cast<off_t>(eh->e_shoff + eh->e_shstrndx * sizeof(ElfW(Shdr))), &strtab, sizeof strtab)) {
        for (int i = 0; i < eh->e_shnum; ++i) {
            ElfW(Shdr) sh{};
            // Six bytes, terminator included, so the comparison accepts ".text" but not
            // ".text.hot".
            char name[sizeof kTextSection] = {};
            if (!read_at(fd, static_cast<off_t>(eh->e_shoff + i * sizeof(ElfW(Shdr))), &sh, sizeof sh)) break;
            // A name close to the end of the file can read short, which skips only this section;
            // an unreadable header ends the search.
            if (!read_at(fd, static_cast<off_t>(strtab.sh_offset + sh.sh_name), name, sizeof name)) continue;
            if (std::memcmp(name, kTextSection, sizeof kTextSection) != 0) continue;
            s_self.base = reinterpret_cast<uintptr_t>(eh);
            s_self.lo = bias + sh.sh_addr;
            s_self.hi = s_self.lo + sh.sh_size;
            s_self.found = true;
            break;
        }
    }
    ::close(fd);
}

}  // namespace

bool platform_maps_snapshot() {
    s_maps.len = 0;
    const int fd = ::open("/proc/self/maps", O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    for (;;) {
        if (s_maps.len >= kMapsBufferBytes) break;
        // The kernel may hand the map over in pieces, so reading goes on until end of file, an
        // error or a full buffer. Whatever arrived before an error is kept.
        const ssize_t r = ::read(fd, s_maps.text + s_maps.len, kMapsBufferBytes - s_maps.len);
        if (r <= 0) break;
        s_maps.len += static_cast<size_t>(r);
    }
    ::close(fd);
    return s_maps.len > 0;
}

bool platform_maps_find(uintptr_t addr, PlatformMapping* out) {
    bool found = false;
    for_each_mapping([&](const PlatformMapping& m) {
        if (addr < m.start || addr >= m.end) return true;
        *out = m;
        found = true;
        return false;
    });
    return found;
}

uintptr_t platform_maps_module_base(const PlatformMapping& target) {
    if (!target.path) return target.start;
    uintptr_t base = target.start;
    // A file is usually mapped as several segments: with starts 0x1000, 0x3000 and 0x6000, a
    // target at 0x3000 gives 0x1000. Paths are compared by length and bytes because they are not
    // terminated.
    for_each_mapping([&](const PlatformMapping& m) {
        if (m.path && m.path_len == target.path_len && std::memcmp(m.path, target.path, m.path_len) == 0 &&
            m.start < base)
            base = m.start;
        return true;
    });
    return base;
}

bool platform_self_text_range(uintptr_t* base, uintptr_t* lo, uintptr_t* hi) {
    if (!s_self.searched) find_self_text();
    if (!s_self.found) return false;
    *base = s_self.base;
    *lo = s_self.lo;
    *hi = s_self.hi;
    return true;
}

int platform_thread_id() { return static_cast<int>(::syscall(SYS_gettid)); }

// Linux keeps nice values per thread, so passing the thread's kernel id leaves the other threads
// unchanged.
void platform_lower_thread_priority() {
    (void)::setpriority(PRIO_PROCESS, static_cast<id_t>(::syscall(SYS_gettid)), 10);
}

void platform_set_thread_name(const char* name) {
    // Linux refuses names over 16 bytes, terminator included, so a longer one is cut. strncpy
    // leaves a cut name unterminated, hence the explicit 0.
    char cut[16];
    std::strncpy(cut, name, sizeof cut - 1);
    cut[sizeof cut - 1] = 0;
    ::pthread_setname_np(::pthread_self(), cut);
}
