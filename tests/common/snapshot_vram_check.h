// A check both hardware renderers pass: the snapshot writer on a machine started with the renderer.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "common/test_util.h"
#include "devices/machine.h"
#include "gpu/gpu.h"
#include "gpu/gpu_render.h"
#include "gpu/vram_dirty.h"
#include "state/boot_state.h"

namespace tessaly_test {

// A raw snapshot taken right after drawing that only the GPU side holds carries the VRAM of the file form,
// both as a whole copy and as the incremental copy of the rows that changed. dir gets a blank BIOS image.
inline void expect_raw_snapshot_holds_gpu_drawing(const std::filesystem::path& dir, int renderer) {
    write_file(dir / "bios.bin", std::vector<uint8_t>(512 * 1024, 0));
    CPUState cpu{};
    MachineSetup setup;
    setup.bios_path = (dir / "bios.bin").string();
    setup.renderer = renderer;
    setup.cpu = &cpu;
    std::string error;
    ASSERT_TRUE(machine_start(setup, &error)) << error;
    ASSERT_EQ(gr_backend(), renderer);
    auto vram_section = [&](bool raw) {
        uint8_t* block = nullptr;
        size_t size = 0;
        const int ok = raw ? boot_state_save_buffer_raw(&cpu, 1, 0x80010000u, &block, &size)
                           : boot_state_save_buffer(&cpu, 1, 0x80010000u, &block, &size);
        EXPECT_TRUE(ok);
        std::vector<BootStateSectionData> sections;
        EXPECT_EQ(boot_state_read_sections(block, size, &sections), 1);
        std::free(block);
        for (BootStateSectionData& s : sections)
            if (s.type == kSectionVram) return std::move(s.payload);
        ADD_FAILURE() << "no VRAM section";
        return std::vector<uint8_t>{};
    };
    gpu_vram_dirty_set_tracking(1);
    for (int incremental = 0; incremental < 2; ++incremental) {
        boot_state_vram_mirror_reset();
        if (incremental) vram_section(true);  // the mirror holds VRAM as it stands
        const uint16_t colour = incremental ? 0x7C00 : 0x001F;
        gr_fill_rect(0, 0, 256, 256, 0x1234);
        gr_draw_gouraud_triangle(0, 0, colour, 200, 0, 0x03E0, 0, 200, 0x7C1F);
        gr_copy_rect(0, 0, 300, 100, 64, 64);
        const uint16_t stale = gpu_get_vram()[10 * 1024 + 10];
        const std::vector<uint8_t> raw = vram_section(true);
        EXPECT_EQ(boot_state_last_vram_incremental(), incremental);
        const std::vector<uint8_t> file = vram_section(false);
        ASSERT_EQ(raw.size(), size_t(1024 * 512 * 2));
        EXPECT_TRUE(raw == file) << "pass " << incremental;
        uint16_t drawn = 0, copied = 0;
        std::memcpy(&drawn, raw.data() + (10 * 1024 + 10) * 2, 2);
        std::memcpy(&copied, raw.data() + (110 * 1024 + 310) * 2, 2);
        EXPECT_NE(drawn, stale) << "the CPU copy lacked the triangle before the snapshot";
        EXPECT_NE(drawn, 0x1234);
        EXPECT_EQ(copied, drawn) << "the copy of it is there too";
    }
    gpu_vram_dirty_set_tracking(0);
}

}  // namespace tessaly_test
