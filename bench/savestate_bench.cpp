// Machine-state snapshots of the scene program after 120 vblanks: the file form's save and load times (medians) and
// its size (in memory and through the writer of the player's files into a slot file), the player's save to
// a slot through the save-state poll at a frame's safe point (what the game waits for, and the time until
// the state and its thumbnail are on disk), the raw form's save time with 0, 16 and 512 VRAM rows changed
// since the previous raw snapshot and its load time, and the save-state menu's redraw with twelve
// thumbnails.
//
//   bench_savestate [ROUNDS]    (default 50)
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "frontend/headless_machine.h"
#include "frontend/machine_pass.h"
#include "frontend/osd_overlays.h"
#include "frontend/savestate.h"
#include "frontend/savestate_menu.h"
#include "gpu/vram_dirty.h"
#include "scene_pass.h"
#include "state/boot_state.h"

namespace {

using Clock = std::chrono::steady_clock;

double ms_since(Clock::time_point t) { return std::chrono::duration<double, std::milli>(Clock::now() - t).count(); }

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
#ifndef E2E_BIOS_ROM
    std::puts("bench_savestate: built without the guest programs");
    return 0;
#else
    const int rounds = argc > 1 ? std::atoi(argv[1]) : 50;
    const std::filesystem::path dir = std::filesystem::temp_directory_path() / ("bench_savestate_" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    headless::MachineConfig config;
    config.bios_path = E2E_BIOS_ROM;
    config.disc_path = E2E_DISC_CUE;
    config.card_dir = dir.string();
    // The player's saves: one a frame from the 120th on, into slot 1, each through the poll at the frame's
    // safe point as a hotkey's save is carried out.
    constexpr uint32_t kFirst = 120;
    savestate_configure(dir / "slots", 1, 2, "openbios", 0);
    std::vector<double> slot_wait_ms, slot_disk_ms;
    headless::RunOptions options;
    options.vblanks = kFirst + static_cast<uint32_t>(std::max(rounds, 1)) + 1;
    options.on_frame = [&](const headless::FrameSafePoint& p) -> std::optional<uint32_t> {
        if (p.frame < kFirst) return std::nullopt;
        bench_scene::QuietStderr quiet;
        const Clock::time_point t = Clock::now();
        savestate_request_save(0);
        savestate_poll(p.cpu, p.resume_pc);
        slot_wait_ms.push_back(ms_since(t));
        savestate_finish_writes();
        slot_disk_ms.push_back(ms_since(t));
        return std::nullopt;
    };
    const headless::RunResult r = headless::run_machine(config, options);
    options.on_frame = nullptr;
    if (!r.ok) {
        std::fprintf(stderr, "bench_savestate: the scene did not run: %s\n", r.error.c_str());
        return 1;
    }
    CPUState cpu = *machine_pass_cpu();

    // The file form's times are medians of the rounds, each timed alone: a write that waited for a busy
    // disk counts once.
    auto median_of_rounds = [&](auto&& round) {
        std::vector<double> ms;
        for (int i = 0; i < rounds; ++i) {
            const Clock::time_point at = Clock::now();
            round();
            ms.push_back(ms_since(at));
        }
        return median(std::move(ms));
    };
    uint8_t* blob = nullptr;
    size_t size = 0;
    const double save_ms = median_of_rounds([&] {
        std::free(blob);
        boot_state_save_buffer(&cpu, 1, 2, &blob, &size);
    });
    const std::string path = (dir / "state.pst").string();
    const double save_file_ms = median_of_rounds([&] { boot_state_save(&cpu, 1, 2, path.c_str()); });
    double load_ms = 0, load_file_ms = 0;
    {
        bench_scene::QuietStderr quiet;
        load_ms = median_of_rounds([&] { boot_state_load_buffer(blob, size, 1, 2, &cpu); });
        load_file_ms = median_of_rounds([&] { boot_state_load(path.c_str(), 1, 2, &cpu); });
    }
    std::free(blob);
    std::printf("file form: %zu bytes; save %.2f ms in memory, %.2f ms to a slot file; load %.2f ms from memory, "
                "%.2f ms from the file (medians of %d)\n",
                size, save_ms, save_file_ms, load_ms, load_file_ms, rounds);
    std::printf("save to a slot through the poll (state and thumbnail): the game waits %.2f ms, on disk after %.2f ms "
                "(medians of %zu; %s)\n",
                median(slot_wait_ms), median(slot_disk_ms), slot_wait_ms.size(),
                savestate_slot_exists(0) ? "the slot holds it" : "THE SLOT IS EMPTY");

    Clock::time_point t;
    gpu_vram_dirty_set_tracking(1);
    boot_state_vram_mirror_reset();
    for (int rows : {0, 16, 512}) {
        double total = 0;
        for (int i = 0; i < rounds; ++i) {
            if (rows) gpu_vram_dirty_mark_rows(0, rows);
            t = Clock::now();
            boot_state_save_buffer_raw(&cpu, 1, 2, &blob, &size);
            total += ms_since(t);
            std::free(blob);
        }
        std::printf("raw form, %3d dirty rows: %zu bytes, save %.3f ms (incremental %d)\n", rows, size, total / rounds,
                    boot_state_last_vram_incremental());
    }
    boot_state_save_buffer_raw(&cpu, 1, 2, &blob, &size);
    double raw_load_ms = 0;
    {
        bench_scene::QuietStderr quiet;
        t = Clock::now();
        for (int i = 0; i < rounds; ++i) boot_state_load_buffer(blob, size, 1, 2, &cpu);
        raw_load_ms = ms_since(t) / rounds;
    }
    std::free(blob);
    std::printf("raw form: load %.3f ms from memory\n", raw_load_ms);

    // The menu's picture with a thumbnail and a state in every slot: each redraw reads all twelve thumbnails.
    const uint8_t one = 1;
    for (int slot = 0; slot < kSaveStateSlotCount; ++slot) {
        savestate_write_slot(slot, &one, 1);
        savestate_capture_thumb(slot);
    }
    psx_savestate_menu_set_state(1, 4);
    const uint32_t* px = nullptr;
    int w = 0, h = 0;
    t = Clock::now();
    for (int i = 0; i < rounds; ++i) {
        psx_savestate_menu_note_slots_changed();
        psx_savestate_menu_overlay_image(&px, &w, &h);
    }
    const double redraw_ms = ms_since(t) / rounds;
    t = Clock::now();
    for (int i = 0; i < rounds; ++i) psx_savestate_menu_overlay_image(&px, &w, &h);
    std::printf("menu picture: redraw %.3f ms (twelve thumbnails read), unchanged %.4f ms\n", redraw_ms,
                ms_since(t) / rounds);
    std::filesystem::remove_all(dir);
    return 0;
#endif
}
