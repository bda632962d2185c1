// The CD-ROM drive on a disc image made from a cue sheet: the input holds a short command script and the
// sheet (over small data files laid beside it). Each command is sent, the drive is run to its answer,
// the answer read and acknowledged, and a data sector taken when one is ready.
#include <algorithm>
#include <cstring>
#include <vector>

#include "cdrom/cdrom.h"
#include "core/clock.h"
#include "core/interrupts.h"
#include "core/memory.h"
#include "devices/spu.h"
#include "fuzz_util.h"

namespace {

constexpr uint32_t kStatus = 0x1F801800, kCmd = 0x1F801801, kParam = 0x1F801802, kFlags = 0x1F801803;

void run_to_irq(uint64_t limit) {
    const uint64_t end = psx_cycle_count + limit;
    while (psx_cycle_count < end && !(i_stat & 4)) {
        const uint32_t bound = cdrom_cycles_to_irq(0xFF);
        const uint32_t step = static_cast<uint32_t>(std::min<uint64_t>({bound ? bound : 1, 0x4000, end - psx_cycle_count}));
        psx_cycle_count += step;
        cdrom_advance(step);
    }
    i_stat &= ~4u;
}

void ack() {
    cdrom_write(kStatus, 1);
    cdrom_write(kFlags, 0x1F);
    cdrom_write(kStatus, 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool ready = [] {
        memory_reset();
        std::vector<uint8_t> frames(2352 * 40, 0);
        for (size_t f = 0; f < 40; ++f) {
            uint8_t* p = &frames[f * 2352];
            std::memset(p + 1, 0xFF, 10);
            const uint32_t a = uint32_t(f) + 150;
            p[12] = uint8_t(((a / 4500) / 10) << 4 | (a / 4500) % 10);
            p[13] = uint8_t((((a / 75) % 60) / 10) << 4 | ((a / 75) % 60) % 10);
            p[14] = uint8_t(((a % 75) / 10) << 4 | (a % 75) % 10);
            p[15] = 2;
            p[18] = p[22] = uint8_t(f & 1 ? 0x64 : 0x08);  // every other sector an XA audio one
        }
        fuzz::write_file("a.bin", frames.data(), frames.size());
        fuzz::write_file("b.bin", frames.data(), 2352 * 7 + 100);
        fuzz::write_file("c.iso", frames.data(), 2048 * 20);
        return true;
    }();
    (void)ready;
    if (size < 1) return 0;
    const size_t script = std::min<size_t>(data[0], size - 1);
    const uint8_t* cmds = data + 1;
    const auto cue = fuzz::write_file("drive.cue", data + 1 + script, size - 1 - script);

    psx_cycle_count = 0;
    i_stat = 0;
    i_mask = 0;
    spu_init();
    cdrom_init(cue.c_str());
    int16_t audio[2 * 256];
    for (size_t i = 0; i + 1 < script;) {
        const uint8_t cmd = cmds[i] & 0x1F;
        const size_t nparams = std::min<size_t>(cmds[i + 1] & 3, script - i - 2);
        cdrom_write(kStatus, 0);
        for (size_t k = 0; k < nparams; ++k) cdrom_write(kParam, cmds[i + 2 + k]);
        cdrom_write(kCmd, cmd);
        i += 2 + nparams;
        for (int answers = 0; answers < 3; ++answers) {
            run_to_irq(3000000);
            while (cdrom_read(kStatus) & 0x20) cdrom_read(kCmd);
            if (cdrom_read(kStatus) & 0x40) {  // a data sector is ready
                cdrom_write(kStatus, 0);
                cdrom_write(kStatus + 3, 0x80);
                for (int w = 0; w < 600 && cdrom_dma_ready(); ++w) cdrom_dma_read();
            }
            ack();
        }
        spu_render(audio, 256);
    }
    cdrom_init(nullptr);
    return 0;
}
