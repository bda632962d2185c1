#include "frontend/headless_machine.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "cdrom/cdrom.h"
#include "cdrom/iso_reader.h"
#include "core/bios_hle.h"
#include "core/clock.h"
#include "core/dirty_ram.h"
#include "core/dispatch.h"
#include "core/fntrace.h"
#include "core/interrupts.h"
#include "core/machine.h"
#include "core/memory.h"
#include "core/ps1_exe.h"
#include "core/scheduler.h"
#include "debug/debug_server.h"
#include "devices/audio_trace.h"
#include "devices/memcard.h"
#include "devices/pad.h"
#include "devices/sio.h"
#include "devices/spu.h"
#include "frontend/savestate.h"
#include "gpu/gpu.h"
#include "gpu/gpu_render.h"
#include "platform/user_file.h"


namespace headless {

namespace {

constexpr uint32_t kSpuFramesPerVblank = kVblankPeriodCycles / 768;  // 735

// Everything a run keeps; plain data so that the long jumps of the scheduler may cross it.
struct RunState {
    CPUState cpu;
    const RunOptions* options;
    RunResult* result;
    uint32_t frame;
    int stop_requested;
    int save_requested;
    int restore_pending;
    int16_t audio[kSpuFramesPerVblank * 2];
};
RunState s_run;
std::vector<uint8_t> s_text;  // the boot executable's text, registered with the code guard

uint32_t get32(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }

// Every section of the machine, in the order a machine-state snapshot writes them.
bool capture(MachineSnapshot& snap, CPUState* cpu, uint32_t resume_pc) {
    snap = MachineSnapshot{};
    snap.resume_pc = resume_pc;
    snap.frame = s_run.frame;
    psx_clock_batch_flush();
    for (uint32_t type : machine_snapshot_order()) {
        const MachineDevice* d = machine_device_for_section(type);
        SnapshotSection s{type, std::vector<uint8_t>(d->snapshot_bytes(cpu))};
        if (!d->snapshot_write(cpu, s.bytes.data(), s.bytes.size())) return false;
        snap.sections.push_back(std::move(s));
    }
    return true;
}

// Puts every section back; false (with the refused section's type in *refused) when one is refused.
bool apply(const MachineSnapshot& snap, CPUState* cpu, uint32_t* refused) {
    for (const SnapshotSection& s : snap.sections) {
        *refused = s.type;
        const MachineDevice* d = machine_device_for_section(s.type);
        if (!d || !d->snapshot_read(cpu, s.bytes.data(), s.bytes.size())) return false;
    }
    return true;
}

void present() {
    ++s_run.frame;
    const RunOptions& o = *s_run.options;
    const uint16_t buttons = o.pad1 ? o.pad1(s_run.frame) : 0xFFFF;
    sio_set_pad_state_slot(0, buttons);

    AudioStats& a = s_run.result->audio;
    spu_render(s_run.audio, static_cast<int>(kSpuFramesPerVblank));
    for (uint32_t i = 0; i < kSpuFramesPerVblank; ++i) {
        const int32_t l = s_run.audio[2 * i], r = s_run.audio[2 * i + 1];
        if (l != 0 || r != 0) {
            ++a.nonzero_frames;
            if (!a.first_audible_vblank) a.first_audible_vblank = s_run.frame;
        }
        a.peak = std::max({a.peak, l < 0 ? -l : l, r < 0 ? -r : r});
    }
    a.frames += kSpuFramesPerVblank;
    if (o.on_vblank) o.on_vblank(s_run.frame);

    if (o.save_at_frame && s_run.frame == o.save_at_frame) s_run.save_requested = 1;
    // The run ends at this vblank; everything between the scheduler loop and here is abandoned.
    if (s_run.frame >= o.vblanks || (o.stop_at && o.stop_at(s_run.frame))) {
        s_run.stop_requested = 1;
        psx_request_return_to_lobby();
    }
}

void poll(CPUState* cpu, u32 resume_pc) {
    if (s_run.restore_pending) {
        s_run.restore_pending = 0;
        const MachineSnapshot& snap = *s_run.options->restore;
        uint32_t refused = 0;
        if (!apply(snap, cpu, &refused)) {
            s_run.result->error = "the snapshot's section " + std::to_string(refused) + " was refused";
            psx_request_return_to_lobby();
        } else {
            s_run.frame = snap.frame;
            machine_resync_after_restore(cpu);
            psx_scheduler_resume_at(snap.resume_pc);
        }
    }
    if (s_run.save_requested) {
        s_run.save_requested = 0;
        if (!capture(s_run.result->saved, cpu, resume_pc)) {
            s_run.result->saved = MachineSnapshot{};
            s_run.result->error = "a snapshot section could not be written";
        }
    }
}

// The code guard's view of the boot executable, the program that SYSTEM.CNF names: its text end bounds
// the region where code loaded at run time lives, its text is the reference of its translation (unless
// the program is to be interpreted) and its entry marks the game's start.
void arm_text_image_guard(const std::string& disc_path, bool register_text) {
    s_text.clear();
    g_overlay_region_floor = kDefaultOverlayRegionFloor;
    g_text_image_lo = kDefaultTextImageLo;
    PS1::ISOReader iso;
    if (disc_path.empty() || !iso.Open(disc_path)) return;
    std::vector<uint8_t> cnf(2048);
    const uint64_t n = iso.ReadFile("SYSTEM.CNF", cnf.data(), cnf.size());
    std::string text(reinterpret_cast<const char*>(cnf.data()), static_cast<size_t>(n));
    size_t at = text.find("BOOT");
    if (at == std::string::npos) return;
    size_t slash = text.find('\\', at);
    if (slash == std::string::npos) return;
    size_t end = text.find_first_of(";\r\n", slash);
    std::string name = text.substr(slash + 1, end == std::string::npos ? std::string::npos : end - slash - 1);
    // The size is the disc's word: a program larger than its header and all of RAM is no program.
    const uint32_t size = iso.GetFileSize(name);
    if (size < Tessaly::kPsxExeMinFileBytes || size > Tessaly::kPsxExeHeaderBytes + Tessaly::kPsxExeMaxPayloadBytes)
        return;
    std::vector<uint8_t> exe(size);
    if (iso.ReadFile(name, exe.data(), size) != size) return;
    const uint32_t load = get32(&exe[0x18]), text_size = get32(&exe[0x1C]);
    if (std::memcmp(exe.data(), "PS-X EXE", 8) != 0 || text_size > size - 2048) return;
    const uint32_t floor = (load + ((text_size + 0xFFF) & ~0xFFFu)) & kPhysMask;
    if (floor > 0x10000) g_overlay_region_floor = floor;
    if ((load & kPhysMask) > 0x10000 && (load & kPhysMask) < g_overlay_region_floor) g_text_image_lo = load & kPhysMask;
    std::printf("tessaly: overlay_region_floor = 0x%05X (game text end), text_image_lo = 0x%05X\n",
                g_overlay_region_floor, g_text_image_lo);
    if (register_text) {
        s_text.assign(exe.begin() + 2048, exe.begin() + 2048 + text_size);
        dirty_ram_register_text_image(load & kRamOffsetMask, s_text.data(), text_size);
    }
    fntrace_set_game_range(get32(&exe[0x10]));
}

}  // namespace

RunResult run_machine(const MachineConfig& config, const RunOptions& options) {
    RunResult result;
    s_run = RunState{};
    s_run.options = &options;
    s_run.result = &result;
    s_run.restore_pending = options.restore && !options.restore->empty();

    psx_clear_return_to_lobby();
    psx_hle_scheduler_set_default(1);
    psx_scheduler_reset();
    psx_dispatch_reset();
    fntrace_reset();
    const BiosBackend* backend = psx_bios_bundled();
    if (!backend || !psx_bios_activate(backend)) {
        result.error = "no BIOS back end is compiled in";
        return result;
    }
    CPUState& cpu = s_run.cpu;
    MachineSetup setup;
    setup.bios_path = config.bios_path;
    setup.disc_path = config.disc_path;
    setup.renderer = config.renderer;
    setup.cpu = &cpu;
    if (!machine_start(setup, &result.error)) return result;
    cdrom_set_speed(config.disc_speed_divisor);
    cdrom_set_game_speed(config.disc_speed_divisor);
    MemcardSlotConfig slots[2] = {{config.card_dir.empty() ? 0 : 1, nullptr}, {0, nullptr}};
    memcard_init_slots(config.card_dir.empty() ? "." : config.card_dir.c_str(), slots);
    audio_trace_init();
    audio_trace_set_tap_rate(2, 44100);
    sio_set_pad_connected(0, 1);
    sio_set_pad_analog(0, 0, 0x80, 0x80, 0x80, 0x80);
    sio_set_pad_state_slot(0, options.pad1 ? options.pad1(0) : 0xFFFF);
    gpu_set_vblank_callback(present);
    BiosHlePlanInput want{};
    want.boot_skip_wanted = config.boot_skip ? 1 : 0;
    want.event_hle_available = psx_bios_image.deliver_event_ret != 0;
    want.boot_skip_available = psx_bios_image.shell_entry != 0;
    want.boot_skip_permitted = 1;
    BiosHlePlan plan{};
    psx_bios_hle_plan(&plan, &want);
    psx_bios_hle_configure(static_cast<int>(plan.event_hle), static_cast<int>(plan.boot_skip));
    arm_text_image_guard(config.disc_path, !config.interpret_game);

    debug_server_set_cpu(&cpu);
    savestate_set_poll_hook(poll);

    psx_scheduler_run(&cpu);

    savestate_set_poll_hook(nullptr);
    gpu_set_vblank_callback(nullptr);
    memcard_flush_all();
    psx_clear_return_to_lobby();
    result.frames = s_run.frame;
    if (result.error.empty() && !s_run.stop_requested) result.error = "the guest stopped before the last frame";
    result.ok = result.error.empty();
    return result;
}

uint32_t guest_word(uint32_t addr) { return psx_read_word(addr); }
const uint8_t* guest_ram() { return memory_get_ram_ptr(); }
const uint16_t* vram() { return gpu_get_vram(); }
const uint8_t* spu_ram() { return spu_get_ram_ptr(); }

std::vector<uint32_t> display_picture(uint32_t* width, uint32_t* height) {
    GpuDisplayInfo info{};
    gpu_get_display_info(&info);
    std::vector<uint32_t> px;
    *width = info.disabled ? 0 : info.width;
    *height = info.disabled ? 0 : info.height;
    px.resize(static_cast<size_t>(*width) * *height);
    for (uint32_t y = 0; y < *height; ++y)
        for (uint32_t x = 0; x < *width; ++x)
            px[static_cast<size_t>(y) * *width + x] = gpu_display_pixel_argb(&info, static_cast<int>(x), static_cast<int>(y));
    return px;
}

uint64_t display_picture_hash() {
    uint32_t w = 0, h = 0;
    std::vector<uint32_t> px = display_picture(&w, &h);
    uint64_t hash = 0xCBF29CE484222325ull;
    auto mix = [&](uint32_t v) {
        for (int i = 0; i < 4; ++i) {
            hash ^= (v >> (8 * i)) & 0xFF;
            hash *= 0x100000001B3ull;
        }
    };
    mix(w);
    mix(h);
    for (uint32_t p : px) mix(p);
    return hash;
}

bool write_display_ppm(const std::string& path, std::string* error) {
    uint32_t w = 0, h = 0;
    std::vector<uint32_t> px = display_picture(&w, &h);
    std::string ppm = "P6\n" + std::to_string(w) + " " + std::to_string(h) + "\n255\n";
    ppm.reserve(ppm.size() + px.size() * 3);
    for (uint32_t p : px) {
        ppm += static_cast<char>(p >> 16);
        ppm += static_cast<char>(p >> 8);
        ppm += static_cast<char>(p);
    }
    return platform_write_user_file(path, ppm, error);
}

void flush_cards() { memcard_flush_all(); }

}  // namespace headless
