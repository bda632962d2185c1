// What a crash reporter asks of the process's own memory map and image, in forms a signal handler may use:
// the mappings of /proc/self/maps read with read(2) into a static buffer and parsed without allocation,
// and the program's own .text range, read from its ELF headers once at installation.
#pragma once

#include <cstddef>
#include <cstdint>

struct PlatformMapping {
    uintptr_t start = 0, end = 0;  // [start, end)
    uint64_t file_offset = 0;
    bool readable = false, writable = false, executable = false;
    const char* path = nullptr;  // into the snapshot's buffer, not terminated; path_len bytes; null for anonymous
    size_t path_len = 0;
};

// Reads /proc/self/maps into the static buffer (async-signal-safe); false when it cannot be read.
bool platform_maps_snapshot();
// The mapping of the last snapshot that holds addr; false when none does.
bool platform_maps_find(uintptr_t addr, PlatformMapping* out);
// The lowest start address of the snapshot's mappings of the same file as m (its load base); m.start for
// an anonymous mapping.
uintptr_t platform_maps_module_base(const PlatformMapping& m);

// The program image's load base and its .text section as [lo, hi), found at the first call (not
// async-signal-safe: call it at installation) and kept; false when the section cannot be found.
bool platform_self_text_range(uintptr_t* base, uintptr_t* lo, uintptr_t* hi);

// The calling thread's kernel id.
int platform_thread_id();
// Names the calling thread for debuggers and process listings (at most 15 characters are kept).
void platform_set_thread_name(const char* name);
// The calling thread runs at a nice value of 10, below the emulation and the audio.
void platform_lower_thread_priority();
