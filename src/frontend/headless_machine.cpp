#include "frontend/headless_machine.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/frame_counter.h"
#include "cdrom/cdrom.h"
#include "cdrom/iso_reader.h"
#include "core/bios_hle.h"
#include "core/clock.h"
#include "core/dirty_ram.h"
#include "core/dispatch.h"
#include "core/fntrace.h"
#include "core/interrupts.h"
#include "core/memory.h"
#include "core/ps1_exe.h"
#include "core/scheduler.h"
#include "devices/audio_trace.h"
#include "devices/machine.h"
#include "devices/memcard.h"
#include "devices/pad.h"
#include "devices/sio.h"
#include "devices/spu.h"
#include "frontend/frontend_settings.h"
#include "frontend/machine_pass.h"
#include "frontend/savestate.h"
#include "gpu/gpu.h"
#include "gpu/gpu_render.h"
#include "platform/user_file.h"
#include "state/boot_state.h"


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
    int frame_hook_pending;
    bool count_presented;  // the watchdog watches: the front end's counter of presented frames advances
    int16_t audio[kSpuFramesPerVblank * 2];
};
RunState s_run;


// The machine at this safe point in the raw form of the machine-state snapshot, resuming at resume_pc.
bool capture(MachineSnapshot& snap, CPUState* cpu, uint32_t resume_pc) {
    snap = MachineSnapshot{};
    snap.frame = s_run.frame;
    CPUState state = *cpu;
    state.pc = resume_pc;
    uint8_t* block = nullptr;
    size_t size = 0;
    if (!boot_state_save_buffer_raw(&state, memory_get_bios_checksum(), 0, &block, &size)) return false;
    snap.blob.assign(block, block + size);
    std::free(block);
    return true;
}

// The pad holds the script's buttons for the frame being played. They are the host's input, not the
// machine's state: a snapshot does not carry them, so a run that goes back to a frame sets them again.
void press_buttons_of_frame() {
    const RunOptions& o = *s_run.options;
    sio_set_pad_state_slot(0, o.pad1 ? o.pad1(s_run.frame) : 0xFFFF);
    if (o.pad2) sio_set_pad_state_slot(1, o.pad2(s_run.frame));
}

void present() {
    ++s_run.frame;
    if (s_run.count_presented) psx_frame_count_advance();
    const RunOptions& o = *s_run.options;
    press_buttons_of_frame();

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
    s_run.frame_hook_pending = o.on_frame ? 1 : 0;

    if (o.save_at_frame && s_run.frame == o.save_at_frame) s_run.save_requested = 1;
    // The run ends at this vblank; everything between the scheduler loop and here is abandoned.
    if (s_run.frame >= o.vblanks || (o.stop_at && o.stop_at(s_run.frame))) {
        s_run.stop_requested = 1;
        machine_pass_request_window_close();
    }
}

// The restore ends with a long jump into the scheduler: no object with a destructor may be alive there.
void poll(CPUState* cpu, u32 resume_pc) {
    if (s_run.restore_pending) {
        s_run.restore_pending = 0;
        const MachineSnapshot& snap = *s_run.options->restore;
        if (!boot_state_load_buffer(snap.blob.data(), snap.blob.size(), memory_get_bios_checksum(), 0, cpu)) {
            s_run.result->error = "the snapshot was refused";
            machine_pass_request_window_close();
        } else {
            s_run.frame = snap.frame;
            press_buttons_of_frame();
            psx_scheduler_resume_at(cpu->pc);
        }
    }
    if (s_run.frame_hook_pending) {
        s_run.frame_hook_pending = 0;
        const std::optional<uint32_t> rewound =
            s_run.options->on_frame(FrameSafePoint{s_run.frame, cpu, resume_pc ? resume_pc : cpu->pc});
        if (rewound) {
            s_run.frame = *rewound;
            press_buttons_of_frame();
            psx_scheduler_resume_at(cpu->pc);
        }
    }
    if (s_run.save_requested) {
        s_run.save_requested = 0;
        if (!capture(s_run.result->saved, cpu, resume_pc ? resume_pc : cpu->pc)) {
            s_run.result->saved = MachineSnapshot{};
            s_run.result->error = "the snapshot could not be written";
        }
    }
}

// The harness's own pad and sound set-up: pad 1 digital on port 0 with the script's buttons, pad 2 likewise
// on port 1 when there is a script for it (else port 2 stays empty), the audio trace at the device rate.
void prepare_run() {
    audio_trace_init();
    audio_trace_set_tap_rate(2, 44100);
    sio_set_pad_connected(0, 1);
    sio_set_pad_analog(0, 0, 0x80, 0x80, 0x80, 0x80);
    sio_set_pad_state_slot(0, s_run.options->pad1 ? s_run.options->pad1(0) : 0xFFFF);
    if (s_run.options->pad2) {
        sio_set_pad_connected(1, 1);
        sio_set_pad_analog(1, 0, 0x80, 0x80, 0x80, 0x80);
        sio_set_pad_state_slot(1, s_run.options->pad2(0));
    }
}

}  // namespace

RunResult run_machine(const MachineConfig& config, const RunOptions& options) {
    RunResult result;
    s_run = RunState{};
    s_run.options = &options;
    s_run.result = &result;
    s_run.restore_pending = options.restore && !options.restore->empty();
    s_run.count_presented = config.freeze_heartbeat;

    // The program's own construction sequence, headless, with the harness's vblank, poll and pads.
    StartupState st;
    psx_netplay_config_defaults(&st.netplay);
    st.writable_dir = config.card_dir.empty() ? "." : config.card_dir;
    st.card1_enabled = !config.card_dir.empty();
    st.card2_enabled = false;
    st.fast_boot = config.boot_skip;
    st.interpret_game = config.interpret_game;
    st.debug_port = config.debug_port;
    LaunchPlan plan;
    plan.bios_path = config.bios_path;
    plan.disc_path = plan.effective_disc_path = config.disc_path;
    PassOptions pass;
    pass.vblank = present;
    pass.poll = poll;
    pass.power_on_pads = true;
    pass.disc_speed_divisor = config.disc_speed_divisor;
    pass.register_game_text = !config.interpret_game;
    pass.before_run = prepare_run;
    // A harness's runs end and wait between them; its watchdog, when asked for, watches only the runs.
    pass.freeze_heartbeat = config.freeze_heartbeat;
    const int headless_before = g_headless, renderer_before = g_video_renderer;
    g_headless = 1;
    g_video_renderer = config.renderer;
    psx_hle_scheduler_set_default(1);
    std::string error;
    machine_run(st, plan, pass, &error);
    g_headless = headless_before;
    g_video_renderer = renderer_before;

    result.frames = s_run.frame;
    if (result.error.empty()) result.error = error;
    if (result.error.empty() && !s_run.stop_requested) result.error = "the guest stopped before the last frame";
    result.ok = result.error.empty();
    return result;
}

std::vector<SnapshotSection> MachineSnapshot::sections() const {
    std::vector<SnapshotSection> out;
    auto word = [&](size_t at) {
        return uint32_t(blob[at]) | uint32_t(blob[at + 1]) << 8 | uint32_t(blob[at + 2]) << 16 | uint32_t(blob[at + 3]) << 24;
    };
    size_t pos = kBootStateHeaderBytes;
    while (blob.size() >= kBootStateSectionHeadBytes && pos <= blob.size() - kBootStateSectionHeadBytes) {
        const uint64_t length = uint64_t(word(pos + 8)) | uint64_t(word(pos + 12)) << 32;
        if (length > blob.size() - pos - kBootStateSectionHeadBytes) break;
        const auto* at = blob.data() + pos + kBootStateSectionHeadBytes;
        out.push_back({word(pos), std::vector<uint8_t>(at, at + length)});
        pos += kBootStateSectionHeadBytes + static_cast<size_t>(length);
    }
    return out;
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
