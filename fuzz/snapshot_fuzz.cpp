// Save-state sections of every module that has one. The first input byte picks the module; the second
// the way the section is made: the input bytes as they are, or the module's own section (written at
// start) with input bytes flipped at chosen offsets and possibly cut short. A refused section must leave
// the module's state as it was (its section written again is byte for byte the same); an accepted one
// must survive some use of the module.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "cdrom/cdrom.h"
#include "core/cpu_state.h"
#include "core/icache.h"
#include "core/interrupts.h"
#include "core/memory.h"
#include "devices/dma.h"
#include "devices/mdec.h"
#include "devices/sio.h"
#include "devices/spu.h"
#include "gpu/gpu.h"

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
Bytes sio_write() {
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
         gpu_write_gp0(0x02FF0000);  // fill rectangle
         gpu_write_gp0(0x00000000);
         gpu_write_gp0(0x00100010);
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
     [] {}},
    {"sio", sio_write, [](const uint8_t* p, size_t n) { return sio_snapshot_read(p, static_cast<uint32_t>(n)); },
     [] {}},
    {"mdec", mdec_write, [](const uint8_t* p, size_t n) { return mdec_snapshot_read(p, n); }, [] {}},
    {"icache", icache_write, [](const uint8_t* p, size_t n) { return psx_icache_read_snapshot(p, n); }, [] {}},
    {"cpu", cpu_write, [](const uint8_t* p, size_t n) { return cpu_state_read_snapshot(&g_cpu, p, n); }, [] {}},
};
constexpr size_t kModuleCount = sizeof kModules / sizeof kModules[0];

Bytes g_valid[kModuleCount];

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
    for (size_t i = 0; i < kModuleCount; ++i) g_valid[i] = kModules[i].write();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool ready = (init_modules(), true);
    (void)ready;
    if (size < 2) return 0;
    const size_t m = data[0] % kModuleCount;
    const uint8_t how = data[1];
    data += 2;
    size -= 2;
    const Module& mod = kModules[m];

    Bytes section;
    if (how & 1) {
        section = g_valid[m];
        for (size_t i = 0; i + 3 <= size && !section.empty(); i += 3) {
            const size_t at = ((size_t(data[i]) | size_t(data[i + 1]) << 8) * section.size()) >> 16;
            section[at] ^= data[i + 2];
        }
        if (how & 2) section.resize(section.size() * (how >> 2) / 64);
    } else {
        section.assign(data, data + size);
    }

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
