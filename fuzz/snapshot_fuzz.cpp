// Save-state sections of every module that has one, and whole save-state files. The first input byte picks
// the module (one value past the modules: the whole file); the second the way the section or file is made:
// the input bytes as they are, or the module's own section (the machine's own file, written at start) with
// input bytes flipped at chosen offsets and possibly cut short. A refused section or file must leave the
// state as it was (written again it is byte for byte the same) and name its reason; an accepted one must
// survive some use of the modules.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "cdrom/cdrom.h"
#include "core/cpu_state.h"
#include "core/icache.h"
#include "core/interrupts.h"
#include "core/memory.h"
#include "core/timers.h"
#include "devices/dma.h"
#include "devices/mdec.h"
#include "devices/sio.h"
#include "devices/spu.h"
#include "gpu/gpu.h"
#include "state/boot_state.h"

namespace {

using Bytes = std::vector<uint8_t>;
CPUState g_cpu{};

struct Module {
    const char* name;
    Bytes (*write)();
    int (*read)(const uint8_t*, size_t);
    void (*use)();
};

Bytes gpu_write() {
    Bytes b(gpu_snapshot_bytes());
    gpu_snapshot_write(b.data());
    return b;
}
Bytes spu_write() {
    Bytes b(spu_snapshot_bytes());
    spu_snapshot_write(b.data());
    return b;
}
Bytes cdrom_write_section() {
    Bytes b(static_cast<size_t>(cdrom_snapshot_bytes()));
    cdrom_snapshot_write(b.data());
    return b;
}
Bytes dma_write() {
    Bytes b(dma_snapshot_bytes());
    dma_snapshot_write(b.data());
    return b;
}
Bytes sio_section() {
    Bytes b(sio_snapshot_bytes());
    if (!sio_snapshot_write(b.data(), static_cast<uint32_t>(b.size()))) b.clear();
    return b;
}
Bytes mdec_write() {
    Bytes b(mdec_snapshot_bytes());
    mdec_snapshot_write(b.data());
    return b;
}
Bytes icache_write() {
    Bytes b(kIcacheSnapshotBytes);
    psx_icache_write_snapshot(b.data());
    return b;
}
Bytes timers_write_section() {
    uint32_t v[5][3];
    timers_get_snapshot(v[0], v[1], v[2], v[3], v[4]);
    Bytes b(sizeof v);
    std::memcpy(b.data(), v, sizeof v);
    return b;
}
Bytes cpu_write() {
    Bytes b(kCpuSnapshotBytes);
    cpu_state_write_snapshot(&g_cpu, b.data());
    return b;
}

const Module kModules[] = {
    {"gpu", gpu_write, [](const uint8_t* p, size_t n) { return gpu_snapshot_read(p, n); },
     [] {
         gpu_read_gpustat();
         gpu_read_gpuread();
         GpuDisplayInfo info{};
         gpu_get_display_info(&info);
         for (int y = 0; y < 240; y += 61) gpu_display_pixel_argb(&info, 17, y);
         // Drawing with the restored drawing area, offset, texture page and mask state, after a command
         // buffer reset so that the words below are read as the commands they are (an unknown command
         // halts the machine by design).
         gpu_write_gp1(0x01000000);
         for (uint32_t w : {0x02FF0000u, 0x00000000u, 0x00100010u,                              // fill
                            0x20FF00FFu, 0xFC18FC18u, 0x03E80000u, 0x000003E8u,               // flat triangle
                            0x2C808080u, 0x00000000u, 0x7FC00000u, 0x00000100u, 0x001F00FFu, // textured quad
                            0x01000000u, 0xFF00u, 0x01000100u, 0xFFFFu,
                            0x60123456u, 0x00050005u, 0x01FF03FFu,                            // rectangle
                            0x40FFFFFFu, 0x00000000u, 0x01FF03FFu,                            // line
                            0x80000000u, 0x00000000u, 0x01000200u, 0x00100010u,               // VRAM copy
                            0xC0000000u, 0x01FF03FFu, 0x00020004u})                           // VRAM read
             gpu_write_gp0(w);
         for (int i = 0; i < 6; ++i) gpu_read_gpuread();
     }},
    {"spu", spu_write, [](const uint8_t* p, size_t n) { return spu_snapshot_read(p, n); },
     [] {
         static int16_t out[2 * 64];
         spu_render(out, 64);
     }},
    {"cdrom", cdrom_write_section, [](const uint8_t* p, size_t n) { return cdrom_snapshot_read(p, n); },
     [] {
         cdrom_resync_deadlines_after_restore();
         for (uint32_t a = 0; a < 4; ++a) cdrom_read(0x1F801800 + a);
         cdrom_advance(100000);
         cdrom_tick();
         if (cdrom_dma_ready()) cdrom_dma_read();
     }},
    {"dma", dma_write, [](const uint8_t* p, size_t n) { return dma_snapshot_read(p, static_cast<uint32_t>(n)); },
     [] {
         dma_cycles_to_irq(0x7F);
         dma_cycles_to_internal_event();
         dma_advance(5000);
     }},
    {"sio", sio_section, [](const uint8_t* p, size_t n) { return sio_snapshot_read(p, static_cast<uint32_t>(n)); },
     [] {
         for (uint32_t a = 0x1F801040; a < 0x1F801060; a += 2) sio_read(a);
         sio_write(0x1F801040, 0x01);
         sio_tick(2000);
     }},
    {"mdec", mdec_write, [](const uint8_t* p, size_t n) { return mdec_snapshot_read(p, n); },
     [] {
         mdec_read(0x1F801824);
         uint32_t words[64] = {};
         if (mdec_dma_write_ready()) mdec_dma_write_words(words, 64);
         if (mdec_dma_read_ready()) mdec_dma_read_words(words, 64);
         mdec_read(0x1F801820);
     }},
    {"icache", icache_write, [](const uint8_t* p, size_t n) { return psx_icache_read_snapshot(p, n); }, [] {}},
    // The machine keeps the timers' section itself: five words per counter.
    {"timers", timers_write_section,
     [](const uint8_t* p, size_t n) {
         if (n != 60) return 0;
         uint32_t v[5][3];
         std::memcpy(v, p, sizeof v);
         return timers_set_snapshot(v[0], v[1], v[2], v[3], v[4]);
     },
     [] {
         timers_cycles_to_irq(0x70);
         timers_advance(70000);
         for (uint32_t a = kTimersBase; a <= kTimersEnd; a += 4) timers_read(a);
     }},
    {"cpu", cpu_write, [](const uint8_t* p, size_t n) { return cpu_state_read_snapshot(&g_cpu, p, n); }, [] {}},
};
constexpr size_t kModuleCount = sizeof kModules / sizeof kModules[0];

Bytes g_valid[kModuleCount];
Bytes g_valid_file;
constexpr u32 kChecksum = 0x1234ABCDu, kEntry = 0x80010000u;

Bytes machine_file() {
    uint8_t* block = nullptr;
    size_t size = 0;
    if (!boot_state_save_buffer(&g_cpu, kChecksum, kEntry, &block, &size)) return {};
    Bytes b(block, block + size);
    std::free(block);
    return b;
}

void init_modules() {
    memory_reset();
    interrupts_init();
    gpu_init();
    spu_init();
    cdrom_init(nullptr);
    dma_init();
    sio_init();
    mdec_init();
    psx_icache_reset();
    timers_init();
    for (size_t i = 0; i < kModuleCount; ++i) g_valid[i] = kModules[i].write();
    g_valid_file = machine_file();
}

// A whole file: refused with a reason and the machine as it was, or loaded and usable.
void whole_file(const Bytes& file) {
    const Bytes before = machine_file();
    std::string why;
    const int r = boot_state_load_buffer_if(file.data(), file.size(), kChecksum, kEntry, &g_cpu, nullptr, nullptr, &why);
    if (r != kBootStateLoaded) {
        if (why.empty()) {
            std::fprintf(stderr, "a refused file named no reason\n");
            std::abort();
        }
        if (machine_file() != before) {
            std::fprintf(stderr, "a refused file (%s) changed the machine\n", why.c_str());
            std::abort();
        }
        return;
    }
    for (const Module& m : kModules) m.use();
    if (!boot_state_load_buffer(g_valid_file.data(), g_valid_file.size(), kChecksum, kEntry, &g_cpu)) {
        std::fprintf(stderr, "the machine's own file was refused\n");
        std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool ready = (init_modules(), true);
    (void)ready;
    if (size < 2) return 0;
    const size_t m = data[0] % (kModuleCount + 1);
    const uint8_t how = data[1];
    data += 2;
    size -= 2;

    Bytes section;
    if (how & 1) {
        section = m == kModuleCount ? g_valid_file : g_valid[m];
        for (size_t i = 0; i + 3 <= size && !section.empty(); i += 3) {
            const size_t at = ((size_t(data[i]) | size_t(data[i + 1]) << 8) * section.size()) >> 16;
            section[at] ^= data[i + 2];
        }
        if (how & 2) section.resize(section.size() * (how >> 2) / 64);
    } else {
        section.assign(data, data + size);
    }
    if (m == kModuleCount) {
        whole_file(section);
        return 0;
    }

    const Module& mod = kModules[m];
    const Bytes before = mod.write();
    const int ok = mod.read(section.data(), section.size());
    if (!ok) {
        if (mod.write() != before) {
            std::fprintf(stderr, "%s: a refused section changed the module's state\n", mod.name);
            std::abort();
        }
        return 0;
    }
    mod.use();
    (void)mod.write();
    // Back to the state of the start for the next input.
    if (!mod.read(g_valid[m].data(), g_valid[m].size())) {
        std::fprintf(stderr, "%s: its own section was refused\n", mod.name);
        std::abort();
    }
    return 0;
}
