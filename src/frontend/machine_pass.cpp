/*
 * Runs the game in the emulated machine, one pass after another within a single process.
 * machine_run loops over build_and_run_pass, which resets what the last pass left, activates the
 * BIOS, starts the devices in list order with the front end's work tied in by device name, and
 * hands the CPU to the scheduler. A pass that ends by a window close or a normal finish shuts
 * everything down and yields an exit status, while a return to the lobby leads to a rematch and
 * another pass. The shared state is s_pass: its counters and CPU outlive a pass, and its flags
 * tell machine_run why the guest stopped. The order inside a pass matters, since later steps read
 * the BIOS image, the entry address and the devices that earlier ones set up.
 */
#include "frontend/machine_pass.h"

#include <SDL.h>

#include <algorithm>
#include <cerrno>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/diagnostics_dir.h"
#include "base/fatal.h"
#include "base/frame_counter.h"
#include "base/runtime_paths.h"
#include "cdrom/cdrom.h"
#include "cdrom/crc32.h"
#include "cdrom/disc_identity.h"
#include "cdrom/iso_reader.h"
#include "cdrom/psx_sha256.h"
#include "config/game_options.h"
#include "core/bios_hle.h"
#include "core/clock.h"
#include "core/dirty_ram.h"
#include "core/dispatch.h"
#include "core/fntrace.h"
#include "core/host_hooks.h"
#include "core/interp.h"
#include "core/interrupts.h"
#include "core/memory.h"
#include "core/ps1_exe.h"
#include "core/scheduler.h"
#include "devices/gte.h"
#include "devices/machine.h"
#include "devices/memcard.h"
#include "devices/pad.h"
#include "devices/pgxp.h"
#include "frontend/audio_out.h"
#include "frontend/bios_locate.h"
#include "frontend/debug_hooks.h"
#include "frontend/diag_rings.h"
#include "frontend/disc_locate.h"
#include "frontend/frontend_settings.h"
#include "frontend/hotkeys.h"
#include "frontend/netplay_present.h"
#include "frontend/osd.h"
#include "frontend/pad_input.h"
#include "frontend/present.h"
#include "frontend/present_cadence.h"
#include "frontend/presentation_state.h"
#include "frontend/rematch.h"
#include "frontend/runtime_prompts.h"
#include "frontend/savestate.h"
#include "frontend/smoothing.h"
#include "frontend/startup.h"
#include "frontend/sw_present.h"
#include "frontend/vblank_present.h"
#include "frontend/window_setup.h"
#include "gpu/gpu.h"
#include "gpu/widescreen.h"
#include "mods/mod_runtime.h"
#include "net/lobby_front.h"
#include "netplay/netplay_front.h"
#include "overlay/autocompile.h"
#include "overlay/overlay_autocapture.h"
#include "overlay/overlay_capture.h"
#include "overlay/overlay_text_guard.h"
#include "platform/user_file.h"
#include "render/gl_renderer.h"
#include "render/vk_renderer.h"

namespace fs = std::filesystem;

namespace {

constexpr uint32_t kExitTraceTailItems = 128;
constexpr uint32_t kExitTraceStackItems = 40;
// Slots are numbered from 0, so PSX_LOAD_SLOT accepts 0 to 11.
constexpr uint32_t kSaveStateSlots = 12;
constexpr uint32_t kParityFieldOffset = 136;
constexpr uint32_t kDefaultParityTcb = 0xA000E35C;
constexpr uint32_t kDefaultParityTrigger = 0x800CD3F8;
constexpr uint32_t kDefaultParityWatch[6] = {0x801FEB78, 0x8006D9AC, 0x800CD3F8, 0x800CD3FC, 0x800CD404, 0x800200F4};
// The middle of a stick axis that runs from 0 to 255, used as the resting position when a pad is
// set up.
constexpr int kStickCentre = 0x80;

// Everything a pass keeps; plain data, since the scheduler's long jumps may cross it.
struct PassState {
    // Counts the passes begun in this process and is not cleared by reset_per_run_state: 1 is the
    // first pass, and 2 or more marks a rematch in the messages and keeps the exit handlers from
    // being installed again.
    int emu_session = 0;
    int exit_handler_installs = 0;
    bool heartbeat_started = false;
    CPUState cpu;
    bool close_requested = false;
    bool match_failed = false;  // the netplay match ended because it could not go on: the run fails
    uint32_t entry_pc = 0;  // the game's entry address: game.toml's, else the disc's boot program's
    std::vector<uint8_t> text;  // the boot program's text, registered with the code guard
};
PassState s_pass;

const char* rematch_suffix() { return s_pass.emu_session >= 2 ? " (rematch)" : ""; }

// Returns 1 so that a failing step can report and leave in a single return statement. The caller
// may pass a null error when it does not want the text.
int fail(std::string* error, const std::string& line) {
    if (error) *error = line;
    return 1;
}

// ---- steps of construction ----

void reset_per_run_state() {
    g_frontend_debug.psx_crash_trace_keep_stopped_pc(nullptr);
    // The request that ended the previous pass has to go before the new one starts. If it stayed
    // set, admit_first_netplay_frame would take it for a new return to the lobby and the guest
    // would not run.
    psx_clear_return_to_lobby();
    psx_scheduler_reset();
    psx_dispatch_reset();
    fntrace_reset();
    psx_cycles_reset_for_boot();
    g_frontend_debug.starvation_ring_reset();
    sdl_audio_reset_run_state();
    // A fresh pacer, so that the timing of the previous pass and the time spent in the lobby do
    // not carry over into this one.
    s_frame_pacer = FramePacer{};
    smooth_60_reset();
    gpu_vblank_clear_deferred_present();
    psx_netplay_cold_reset();
    psx_frame_count_reset();
    g_debug_current_func_addr = 0;
    g_debug_last_store_pc = 0;
    g_call_unit_depth = 0;
    g_psx_dispatch_depth = 0;
    // Both flags decide how machine_run ends. Left over from an earlier run, they would turn the
    // next return to the lobby into a window close or report a good run as failed.
    s_pass.close_requested = false;
    s_pass.match_failed = false;
}

// An environment variable overrides its setting when it is present at all, so a value of 0 or an
// empty one switches the feature off. The result is written to the globals, where later passes
// find it. The factor passed in is used just for the hint in the message.
void apply_geometry_switches(int settings_factor) {
    auto env_switch = [](const char* name, int* target) {
        if (std::getenv(name)) *target = env_truthy(name) ? 1 : 0;
    };
    env_switch("PSX_GEOMETRY_CORRECTION", &g_video_geometry_correction);
    env_switch("PSX_PERSPECTIVE_TEXTURING", &g_video_perspective_texturing);
    env_switch("PSX_PGXP_CPU_MODE", &g_video_pgxp_cpu_mode);
    gte_geometry_correction_set(g_video_geometry_correction);
    gpu_texture_correction_set(g_video_perspective_texturing);
    pgxp_set_cpu_mode(g_video_pgxp_cpu_mode);
    pgxp_set_tolerance(g_video_pgxp_tolerance);
    if (g_video_geometry_correction || g_video_perspective_texturing)
        std::printf("tessaly: geometry correction %s, perspective texturing %s%s\n",
                    g_video_geometry_correction ? "on" : "off", g_video_perspective_texturing ? "on" : "off",
                    g_video_geometry_correction && settings_factor < 2 ? " (needs [video] supersampling >= 2 to be visible)"
                                                                       : "");
}

void apply_aspect_and_screen() {
    gl_renderer_set_display_aspect(g_video_aspect_num, g_video_aspect_den);
    // Compares with 4:3 by cross-multiplying: 4:3 gives 12 on both sides and 16:9 gives 48 against
    // 36. An unreduced ratio such as 8:6 counts as 4:3 too.
    if (g_video_aspect_num * 3 != g_video_aspect_den * 4) {
        // Widescreen is switched off at this point, so the BIOS screens before the game's entry
        // are not affected by it.
        psx_ws_set_engaged(0);
        std::printf("tessaly: widescreen %d:%d (%s%s%s; engages at game entry)\n", g_video_aspect_num,
                    g_video_aspect_den, g_ws_native_wide ? "native-wide, present 1:1" : "GTE X-squash + stretched present",
                    g_ws_anchor_addr ? " + sprite tags" : "", g_ws_hud_sprt ? " + HUD squash" : "");
    }
    gpu_set_screen_kind(g_video_screen);
    if (g_video_scale >= 2 || g_video_texfilter)
        std::printf("tessaly: supersampling %dx (antialiasing %s, texture filter %s)\n", g_video_scale,
                    g_video_aa ? "on" : "off", g_video_texfilter ? "bilinear" : "nearest");
    if (g_video_screen)
        std::printf("tessaly: screen-colour model %s\n",
                    g_video_screen == 1 ? "crt" : g_video_screen == 2 ? "composite" : "trinitron");
}

void bind_players_and_pads(const StartupState& st, bool netplay, bool power_on_pads) {
    for (int p = 0; p < 2; ++p) {
        PlayerInput& pl = g_players[p];
        // Cleared for both players on each pass, so a pad named in an earlier round does not stay
        // with a player who now uses the keyboard or any pad.
        pl.guid[0] = '\0';
        pl.mode = st.pad_mode[p];
        std::string source = trim_copy(st.pad_source[p]);
        // The lowered copy serves the comparisons; a device identifier is stored from source, with
        // its case kept.
        std::string lower = source;
        for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        if (lower.empty() || lower == "none") {
            pl.source = kPlayerSourceNone;
        } else if (lower == "keyboard") {
            pl.source = kPlayerSourceKeyboard;
        } else {
            pl.source = kPlayerSourceGamepad;
            if (lower != "auto" && lower != "gamepad" && lower != "controller")
                std::snprintf(pl.guid, sizeof pl.guid, "%s", source.c_str());
        }
        pl.deadzone = st.pad_deadzone[p];
    }
    // With power-on pads requested, the players are bound but the controller ports stay as the
    // device's own start left them.
    if (power_on_pads) return;
    // In netplay both machines must simulate the same ports, so the local sources and modes stay
    // in g_players and are not applied to the ports here.
    if (netplay) {
        sio_netplay_canonicalize_session_pads();
        return;
    }
    for (int port = 0; port < 2; ++port) {
        const int mode = effective_player_mode_for_sio(g_players[port], port);
        // The first port also counts as connected when development input is enabled, even if the
        // player has no source.
        const bool connected = g_players[port].source != kPlayerSourceNone || (port == 0 && dev_any_input_enabled());
        sio_set_pad_connected(port, connected);
        // Sticks start centred, so the game sees no tilt before the first real input. A pad in
        // digital mode is also marked as unable to enter configuration mode.
        sio_set_pad_analog(port, mode == kPadModeAnalog, kStickCentre, kStickCentre, kStickCentre, kStickCentre);
        sio_set_pad_config_capable(port, mode != kPadModeDigital);
    }
}

// The drive could not mount what the disc check let through (the file changed since, or a mod's derived disc):
// the drive's own reason, once.
void mount_failure_warning(const fs::path& disc, const std::string& why) {
    launcher_warning("Disc Could Not Be Mounted",
                     "The CD-ROM drive could not mount the disc image, so the game would boot with an empty drive.\n\n"
                     "Selected:\n" + disc.string() + "\n\n" + why);
}

// The translation was made from one program; a disc may hold another at the same addresses (another release
// of the game). Every translated range whose bytes in the loaded program are not the ones it was made from
// runs interpreted, and the player is told once.
void refuse_translation_that_differs(const std::string& name, uint32_t load, const std::vector<uint8_t>& text) {
    // Refusals from an earlier pass are dropped first, because the disc may have changed since.
    // From here the set is built anew for the program at hand.
    psx_game_forget_refused_ranges();
    u32 count = 0;
    const GameCodeRange* ranges = psx_game_code_ranges(&count);
    const u32* crc = psx_game_code_range_crc32();
    // Without ranges or checksums there is nothing to compare, so no range is refused and no
    // warning is shown.
    if (!ranges || !crc) return;
    u32 differ = 0;
    // Both the program's load address and the range starts are masked, so two mirrors of the same
    // memory compare as equal.
    const uint32_t lo = load & kPhysMask;
    for (u32 i = 0; i < count; ++i) {
        const uint32_t start = ranges[i].start & kPhysMask, length = ranges[i].length;
        // The length is compared with what remains after the offset, so that no sum can wrap. With
        // 0x1000 bytes of text, a range at offset 0xF00 with length 0x200 is outside, since 0x100
        // bytes remain.
        const bool inside = start >= lo && start - lo <= text.size() && length <= text.size() - (start - lo);
        if (inside && crc32_compute(text.data() + (start - lo), length) == crc[i]) continue;
        // Reached for a range whose checksum differs and also for one that does not lie wholly
        // within the text, because neither can be shown to match.
        psx_game_refuse_translated_range(i);
        ++differ;
    }
    if (differ == 0) return;
    launcher_warning("Disc Image Warning",
                     "The disc's program " + name + " is not the one this game's translation was made from: " +
                         std::to_string(differ) + " of its " + std::to_string(count) +
                         " translated functions differ, so that code runs in the interpreter (slower, but as the "
                         "disc's program would run).");
}

// The code guard's view of the boot program: its text is the reference of its translation (unless the game
// is to be interpreted), its entry marks the game's start and, without a game.toml, its text end bounds the
// region where code loaded at run time lives. With a game.toml the reference is the configured executable
// (the local file, else its copy on the disc).
void arm_text_image_guard(const StartupState& st, const fs::path& disc, bool register_text) {
    // Emptied at once, so that a disc that cannot be read leaves no text of an earlier pass
    // behind.
    s_pass.text.clear();
    const bool configured = st.game_config_path.has_value();
    if (!configured) {
        // Set to the defaults on each pass without a game.toml, so the bounds worked out for the
        // previous disc do not survive when the new one cannot be read.
        g_overlay_region_floor = kDefaultOverlayRegionFloor;
        g_text_image_lo = kDefaultTextImageLo;
    } else if (register_text && !st.exe_path_text.empty() &&
               overlay_arm_text_image_guard(st.exe_path_text, st.load_address, disc.string(), &s_pass.text)) {
        // The configured executable (the local file, else its copy on the disc) is the program that runs.
        refuse_translation_that_differs(fs::path(st.exe_path_text).filename().string(), st.load_address, s_pass.text);
        // The configured executable is now the reference, so the disc's boot program must not be
        // registered over it. The disc is still read below for the entry address. When the
        // configured executable cannot be armed, the flag stays as it was and the boot program
        // serves instead.
        register_text = false;
    }
    PS1::ISOReader iso;
    BootProgram boot;
    std::string why;
    // Leaving here keeps entry_pc as the caller set it. If that is 0, the pass later goes without
    // boot skip and save states.
    if (disc.empty() || !iso.Open(disc.string()) || !read_boot_program(iso, true, &boot, &why)) return;
    const std::vector<uint8_t>& exe = boot.bytes;
    // Reads a little-endian word byte by byte, so the host's byte order and alignment do not
    // matter. In the executable's header, 0x10 holds the entry address, 0x18 the load address and
    // 0x1C the text size.
    auto word = [&](size_t at) { return uint32_t(exe[at]) | uint32_t(exe[at + 1]) << 8 | uint32_t(exe[at + 2]) << 16 | uint32_t(exe[at + 3]) << 24; };
    const uint32_t load = word(0x18), text_size = word(0x1C);
    // The size comes from the disc, and that many bytes are copied below. A header that claims
    // more text than follows it is given up here.
    if (text_size > exe.size() - Tessaly::kPsxExeHeaderBytes) return;
    if (!configured) {
        // Rounds the text size up to a whole 4 KiB page: 0x1234 bytes count as 0x2000, so a load
        // at 0x80010000 ends at 0x80012000 before masking.
        const uint32_t floor = (load + ((text_size + 0xFFF) & ~0xFFFu)) & kPhysMask;
        if (floor > kDefaultTextImageLo) g_overlay_region_floor = floor;
        // The lower bound moves up to the program's start if that lies above the default and below
        // the floor; otherwise the default stays, so the bounds cannot cross.
        if ((load & kPhysMask) > kDefaultTextImageLo && (load & kPhysMask) < g_overlay_region_floor)
            g_text_image_lo = load & kPhysMask;
        std::printf("tessaly: overlay_region_floor = 0x%05X (game text end), text_image_lo = 0x%05X\n",
                    g_overlay_region_floor, g_text_image_lo);
    }
    if (register_text) {
        // The header is left out, so offset 0 of the text corresponds to the load address, which
        // both calls below rely on.
        s_pass.text.assign(exe.begin() + Tessaly::kPsxExeHeaderBytes, exe.begin() + Tessaly::kPsxExeHeaderBytes + text_size);
        dirty_ram_register_text_image(load & kRamOffsetMask, s_pass.text.data(), text_size);
        refuse_translation_that_differs(boot.name, load, s_pass.text);
    }
    // An entry address from game.toml takes precedence; the one in the disc's header fills in when
    // none was given.
    if (s_pass.entry_pc == 0) s_pass.entry_pc = word(0x10);
}

void apply_disc_speed(const StartupState& st, int divisor_override) {
    // A negative override means none was given, since 0 is a real divisor that stands for instant.
    // A mod's divisor is applied last and wins over both the override and the setting.
    int divisor = divisor_override >= 0 ? divisor_override : disc_speed_divisor_for(st.disc_speed);
    if (g_mod_disc_speed_divisor >= 0) divisor = g_mod_disc_speed_divisor;
    // An override also sets the drive's current speed, so it holds from the start, whereas the
    // game speed alone takes effect after the BIOS.
    if (divisor_override >= 0) cdrom_set_speed(divisor);
    cdrom_set_game_speed(divisor);
    // The mod's rate comes first, then the configured one. With neither above 0 the drive keeps
    // the rate it has.
    if (g_mod_disc_instant_rate > 0)
        cdrom_set_instant_rate(g_mod_disc_instant_rate);
    else if (st.instant_max_per_frame > 0)
        cdrom_set_instant_rate(st.instant_max_per_frame);
    if (divisor != 1)
        std::printf("tessaly: disc speed divisor=%d (applied post-BIOS, instant budget %d/frame)\n", divisor,
                    cdrom_get_instant_rate());
}

// std::atexit takes a function without arguments or result, so these two wrap the calls that are
// made at process exit.
void memcard_flush_at_exit() { memcard_flush_all(); }
void game_options_save_at_exit() { game_options_save_now(); }

// The identity of the game's translated code this build carries: its code ranges and their checksums.
uint32_t translation_identity() {
    u32 count = 0;
    const GameCodeRange* ranges = psx_game_code_ranges(&count);
    const u32* crc = psx_game_code_range_crc32();
    // 0 is the identity of a build without translated code.
    if (!ranges || !crc) return 0;
    uint32_t state = 0xFFFFFFFFu;
    for (u32 i = 0; i < count; ++i) {
        uint8_t bytes[12];
        const u32 words[3] = {ranges[i].start, ranges[i].length, crc[i]};
        // The words are laid out lowest byte first, so two machines with the same ranges get the
        // same value whatever their byte order. The start value of all ones and the final
        // inversion are the usual CRC-32 framing.
        for (int w = 0; w < 3; ++w)
            for (int b = 0; b < 4; ++b) bytes[4 * w + b] = static_cast<uint8_t>(words[w] >> (8 * b));
        state = crc32_update(state, bytes, sizeof bytes);
    }
    return ~state;
}

int start_netplay(StartupState& st, const LaunchPlan& plan, std::string* error) {
    // A reference into the start-up state: the player and slot values corrected below stay there
    // for later passes.
    PsxNetplayConfig& np = st.netplay;
    // Kept between calls, so that a rematch whose plan names no disc can rely on the disc verified
    // earlier in the same process.
    static bool s_disc_ok = false;
    static std::string s_disc_fp;
    // What the other machine must play too: the disc by its serial (else its volume name) and fingerprint.
    static PsxNetplayIdentity s_identity{};
    if (!plan.disc_path.empty()) {
        // The stock disc is the one identified here, while the program hash below is read from the
        // effective disc. A mod that changes the boot program therefore shows up in the identity.
        const TessalyV4::DiscIdentity id = TessalyV4::identify_disc(plan.disc_path, g_lnch_expected_serial,
                                                                    g_lnch_expected_crc, g_lnch_has_crc, false,
                                                                    &g_netplay_disc_expect);
        s_disc_fp = id.toc_fingerprint;
        // Zeroed before filling, so an unreadable program leaves an empty hash instead of the
        // previous disc's.
        s_identity = PsxNetplayIdentity{};
        std::snprintf(s_identity.disc, sizeof s_identity.disc, "%s", (!id.serial.empty() ? id.serial : id.volume_id).c_str());
        std::snprintf(s_identity.toc_fingerprint, sizeof s_identity.toc_fingerprint, "%s", s_disc_fp.c_str());
        PS1::ISOReader iso;
        BootProgram boot;
        std::string why;
        if (iso.Open(plan.effective_disc_path.string()) && read_boot_program(iso, true, &boot, &why))
            psx_sha256_compute(boot.bytes.data(), boot.bytes.size(), s_identity.program_sha256);
        s_identity.translation = translation_identity();
        // Both are required: the disc must meet the netplay policy and there must be a fingerprint
        // to compare with the other machine's.
        s_disc_ok = id.netplay_ok && !s_disc_fp.empty();
        psx_lobby_set_disc_fp(s_disc_fp.c_str());
        if (!s_disc_ok) {
            const std::string why = !id.netplay_message.empty() ? id.netplay_message : "TOC fingerprint missing or policy failed";
            std::fprintf(stderr, "tessaly: netplay refused \xE2\x80\x94 disc mount not valid for online (%s)\n", why.c_str());
            return fail(error, "netplay refused: disc mount not valid for online (" + why + ")");
        }
    } else if (!s_disc_ok || s_disc_fp.empty()) {
        // Reached when the plan names no disc and no earlier call has verified one.
        std::fprintf(stderr, "tessaly: netplay refused \xE2\x80\x94 no verified disc TOC fingerprint (mount the supported "
                             ".cue dump)\n");
        return fail(error, "netplay refused: no verified disc TOC fingerprint");
    }
    if (!np.bind[0]) {
        std::fprintf(stderr, "tessaly: netplay refused \xE2\x80\x94 empty bind (bind='%s' peer='%s' session=%u)\n", np.bind,
                     np.peer, np.session_id);
        return fail(error, "netplay refused: empty bind");
    }
    // The cast turns a negative number into a large one, so a single comparison catches everything
    // but 0 and 1. Then the first player with an input source is taken, or player 0 when neither
    // has one.
    if (static_cast<uint32_t>(np.input_player) > 1)
        np.input_player = g_players[0].source != kPlayerSourceNone ? 0 : g_players[1].source != kPlayerSourceNone ? 1 : 0;
    np.slot_count = 2;
    // Set before the start, so that the session has this machine's identity when it begins to talk
    // to the other one.
    psx_netplay_set_identity(&s_identity);
    if (const int r = psx_netplay_start(&np); r != 0) {
        // A transport that refused the match has said why on the line before.
        if (r == kNetplayStartTransportRefused)
            std::fprintf(stderr, "tessaly: netplay start failed (%d) \xE2\x80\x94 the transport refused the match (above)\n", r);
        else
            std::fprintf(stderr,
                         "tessaly: netplay start failed (%d) \xE2\x80\x94 built without recomp-net, or bind/peer invalid "
                         "(slot=%d bind=%s peer=%s)\n",
                         r, np.local_slot, np.bind, np.peer);
        return fail(error, "netplay start failed (" + std::to_string(r) + ")");
    }
    apply_netplay_local_viewport_aspect(true);
    const char* transport = psx_netplay_transport_name();
    std::printf("tessaly: netplay transport=%s slot=%d input_player=%d delay=%d force_turn=%d bind=%s peer=%s session=%u\n",
                transport, np.local_slot, np.input_player, np.input_delay, np.force_turn ? 1 : 0, np.bind,
                std::strcmp(transport, "ice") == 0 ? "(ice)" : np.peer, np.session_id);
    return kStartupContinue;
}

void configure_bios_emulation(const StartupState& st) {
    // A variable that is set replaces the configured value in both directions: PSX_BIOS_HLE=0
    // turns off what the settings turned on.
    auto request = [](const char* name, bool base) { return std::getenv(name) ? env_truthy(name) : base; };
    BiosHlePlanInput in{};
    in.event_hle_wanted = request("PSX_BIOS_HLE", st.bios_hle);
    in.keep_intro = request("PSX_BIOS_HLE_KEEP_INTRO", st.bios_hle_keep_intro);
    in.boot_skip_wanted = st.fast_boot;
    // Whether each shortcut is possible depends on addresses known for the active BIOS image, so
    // this must run after validate_bios_for_launch has selected it.
    in.event_hle_available = psx_bios_image.deliver_event_ret != 0;
    in.boot_skip_available = psx_bios_image.shell_entry != 0;
    // Skipping the shell needs a game address to go to. Without an entry address the real boot is
    // kept.
    in.boot_skip_permitted = s_pass.entry_pc != 0;
    BiosHlePlan plan{};
    psx_bios_hle_plan(&plan, &in);
    const char* id = psx_bios_image.id ? psx_bios_image.id : "?";
    if (plan.event_hle_unavailable)
        std::printf("tessaly: bios_hle kernel-call tier unavailable on %s (no DeliverEvent anchor); kernel calls stay LLE\n", id);
    if (plan.boot_skip_unavailable)
        std::printf("tessaly: BIOS boot-skip unavailable on %s (no shell entry anchor); playing the real intro\n", id);
    psx_bios_hle_configure(static_cast<int>(plan.event_hle), static_cast<int>(plan.boot_skip));
    std::printf("tessaly: bios_backend=%s  bios_boot=%s  image=%s\n", psx_bios_hle_backend_name(),
                psx_bios_hle_boot_skip_enabled() ? "HLE (shell skipped)" : "LLE (real intro)", id);
}

void load_hotkeys(const char* argv0) {
    // The file beside the program wins over one in the working directory. With neither, the null
    // path still makes the call, so the key map is set up in each case.
    std::error_code ec;
    const fs::path beside = exe_dir_from_argv(argv0) / "config.ini";
    if (fs::is_regular_file(beside, ec)) return host_keymap_load(beside.string().c_str());
    if (fs::is_regular_file("config.ini", ec)) return host_keymap_load("config.ini");
    host_keymap_load(nullptr);
}

void configure_save_states(const StartupState& st, bool netplay) {
    // The entry address is part of what identifies the states of a game. Without one, save states
    // and rewind are not configured and a requested slot is not loaded.
    if (s_pass.entry_pc == 0) return;
    const u32 checksum = memory_get_bios_checksum();
    const BiosBackend* bundled = psx_bios_bundled();
    savestate_configure(st.writable_dir, checksum, s_pass.entry_pc, psx_bios_image.built_in ? "openbios" : "scph1001",
                        bundled && bundled->image ? bundled->image->word_sum : 0);
    psx_rewind_set_depth(g_rewind_depth);
    psx_rewind_set_interval(g_rewind_interval);
    psx_rewind_configure(checksum, s_pass.entry_pc);
    // Comes last because a staged load goes to the save-state store configured above.
    apply_load_slot_request(netplay, s_pass.entry_pc);
}

void arm_traces() {
    const bool parity = env_truthy("PSX_PARITY_TRACE");
    if (parity) {
        uint32_t watch[6];
        int count = 6;
        std::copy(std::begin(kDefaultParityWatch), std::end(kDefaultParityWatch), watch);
        // An unset or empty variable keeps the default six addresses. Any other text replaces the
        // whole list, and count is then the number of addresses actually parsed.
        if (const char* v = std::getenv("PSX_PARITY_WATCH"); v && *v) count = parse_parity_watch(v, watch);
        const uint32_t tcb = env_number_or("PSX_PARITY_TCB", kDefaultParityTcb);
        const uint32_t trigger = env_number_or("PSX_PARITY_TRIGGER", kDefaultParityTrigger);
        g_frontend_debug.parity_trace_config(tcb, trigger, kParityFieldOffset, 0, watch, count);
        g_frontend_debug.parity_trace_arm(1);
        std::printf("tessaly: parity trace ARMED tcb=0x%08X trigger=0x%08X (%d watch)\n", tcb, trigger, count);
        std::fflush(stdout);
    }
    // The parity trace brings the device-event trace with it, while PSX_DEVTRACE arms the latter
    // alone.
    if (parity || env_truthy("PSX_DEVTRACE")) {
        g_frontend_debug.device_trace_arm(1);
        std::printf("tessaly: device-event trace ARMED\n");
        std::fflush(stdout);
    }
}

// Waits for the peer's start and the admission of tick 0; false when a return to the lobby came instead.
bool admit_first_netplay_frame() {
    // Pending events are gathered first and quit events then dropped, so that a close request
    // queued before the match does not end it at once.
    SDL_PumpEvents();
    SDL_FlushEvent(SDL_QUIT);
    char awaited[256];
    psx_netplay_wait_words(awaited, sizeof awaited);
    std::printf("tessaly: netplay waiting for %s, for up to 90 s\xE2\x80\xA6\n", awaited);
    std::fflush(stdout);
    netplay_barrier_admit(-1);
    // The wait can also end because the match was given up. False then keeps the guest from
    // running a single instruction.
    if (psx_return_to_lobby_requested()) return false;
    // Marks that vsync is off on netplay's account, so that netplay_soft_exit knows to lift it.
    // The cadence has to be applied again for the change to take effect.
    g_netplay_vsync_forced_off = 1;
    apply_present_cadence();
    if (g_idle_skip_enabled > 0) {
        g_idle_skip_enabled = 0;
        std::printf("tessaly: netplay \xE2\x80\x94 idle_skip forced off\n");
    }
    g_auto_skip_fmv = 0;
    std::printf("tessaly: netplay lockstep armed (sim_tick=%u, vsync off)\n", psx_netplay_sim_tick());
    if (s_pass.emu_session >= 2) {
        char stall[96] = {};
        u32 tick = 0;
        int lead = 0;
        const int stalled = psx_netplay_admit_wait_info(stall, sizeof stall, &tick, &lead);
        std::fprintf(stderr, "tessaly: rematch enter-guest sim=%u stall=%s lead=%d device_svc=%d call_unit=%d cyc=%llu\n",
                     tick, stalled ? stall : "-", lead, psx_in_device_service, g_call_unit_depth,
                     static_cast<unsigned long long>(psx_get_cycle_count()));
    }
    return true;
}

// One pass up to the scheduler: kStartupContinue when the guest ran (or the admission saw a return to the
// lobby), 1 after a failed step.
int build_and_run_pass(StartupState& st, const LaunchPlan& plan, const PassOptions& opts, std::string* error) {
    const std::string bios = plan.bios_path.string();
    const fs::path& disc = plan.effective_disc_path;
    const bool netplay = st.netplay.enabled != 0;
    // Counted before any step can fail, so a failed attempt is a pass as well and the rematch
    // suffix is right in its messages.
    ++s_pass.emu_session;
    std::printf("tessaly runtime: loading BIOS from %s%s\n", bios.c_str(), rematch_suffix());
    reset_per_run_state();
    // Must precede the device loop and configure_bios_emulation, which read the image that this
    // call activates.
    if (!validate_bios_for_launch(plan.bios_path)) {
        std::fprintf(stderr, "tessaly: BIOS activate failed for %s%s\n", bios.c_str(), rematch_suffix());
        return fail(error, "BIOS activate failed for " + bios);
    }
    if (s_pass.emu_session >= 2) {
        std::printf("tessaly: rematch BIOS activated id=%s bundled=%d deliver_event_ret=0x%x shell_entry=0x%x\n",
                    psx_bios_image.id ? psx_bios_image.id : "?", psx_bios_image.built_in ? 1 : 0,
                    psx_bios_image.deliver_event_ret, psx_bios_image.shell_entry);
        std::fflush(stdout);
    }

    MachineSetup setup;
    setup.bios_path = bios;
    setup.disc_path = disc.string();
    setup.spu_high_quality = g_audio_spu_hq;
    setup.cpu = &s_pass.cpu;
    // Taken before the gpu step chooses a renderer, so the hint in apply_geometry_switches refers
    // to the value as configured.
    const int settings_factor = g_video_scale;
    // The list fixes the order and the names pick the extra work. The gpu and cdrom branches end
    // in continue and so bypass the common start call below; spu, icache and sio fall through to
    // it.
    for (const MachineDevice& d : machine_devices()) {
        const std::string name = d.name;
        std::string why;
        if (name == "gpu") {
            renderer_choose_backend(netplay);
            apply_geometry_switches(settings_factor);
            apply_aspect_and_screen();
            continue;
        }
        if (name == "spu" && g_audio_spu_hq) std::printf("tessaly: SPU float-shadow enabled (verified-enhancement)\n");
        if (name == "cdrom") {
            if (!d.start(setup, &why)) {
                mount_failure_warning(disc, why);
                return fail(error, why);
            }
            // The routes are registered once the drive has started, and again on each pass.
            for (const auto& r : st.warm_cd_routes) {
                cdrom_register_warm_route(r.arm_lba, r.lbas.data(), static_cast<int>(r.lbas.size()),
                                          static_cast<int>(r.instant_max_per_frame));
                std::printf("tessaly: warm CD route armed at LBA %d (%zu entries, %d sectors/frame)\n", r.arm_lba,
                            r.lbas.size(), static_cast<int>(r.instant_max_per_frame));
            }
            if (!disc.empty()) {
                // The stock disc was identified by its check; a mod's derived disc only now.
                const TessalyV4::DiscIdentity id = disc == plan.disc_path
                                                       ? plan.disc_identity
                                                       : TessalyV4::identify_disc(disc, "", 0, false, false, nullptr);
                const std::string label = region_label_from_serial(id.serial);
                if (!label.empty()) std::printf("tessaly: disc region %s (serial %s)\n", label.c_str(), id.serial.c_str());
            }
            // Reset from the configuration on each pass and before the guard runs, because
            // arm_text_image_guard takes the disc's entry address when this is 0. A value left
            // from another disc would block that.
            s_pass.entry_pc = st.entry_pc;
            arm_text_image_guard(st, disc, opts.register_game_text && !st.interpret_game);
            // Follows the guard, so that its reference text is taken before the mods' disc patches
            // are enabled.
            mod_runtime_enable_disc_patches();
            apply_disc_speed(st, opts.disc_speed_divisor);
            const MemcardSlotConfig slots[2] = {
                {st.card1_enabled, st.card1_path.empty() ? nullptr : st.card1_path.c_str()},
                {st.card2_enabled, st.card2_path.empty() ? nullptr : st.card2_path.c_str()}};
            memcard_init_slots(st.writable_dir.c_str(), slots);
            continue;
        }
        if (name == "icache") {
            // Registrations with std::atexit cannot be taken back, so a rematch must not add them
            // again. Handlers run in reverse order: the game options are saved first and the
            // memory cards flushed after them.
            if (s_pass.emu_session == 1) {
                std::atexit(memcard_flush_at_exit);
                std::atexit(game_options_save_at_exit);
                ++s_pass.exit_handler_installs;
            }
            // The thread starts once per process, on the first pass that asks for it.
            if (opts.freeze_heartbeat) {
                // The thread outlives the pass. The watch is what is switched per pass: on here,
                // and off in machine_run as soon as the pass returns.
                if (!s_pass.heartbeat_started) g_frontend_debug.freeze_heartbeat_start("psx-runtime");
                s_pass.heartbeat_started = true;
                g_frontend_debug.freeze_heartbeat_watch(true);
            }
            if (s_pass.entry_pc) fntrace_set_game_range(s_pass.entry_pc);
            if (g_headless) {
                // A headless run opens no window; the vblank callback below is installed all the
                // same.
                std::printf("tessaly: headless frontend enabled\n");
            } else if (const int r = host_open_window(st, netplay); r != kStartupContinue) {
                return fail(error, "the game window could not be opened");
            }
            gpu_set_vblank_callback(opts.vblank ? opts.vblank : sdl_vblank_present);
            // start_netplay has already put its reason in error, so the plain 1 must not overwrite
            // it.
            if (netplay && start_netplay(st, plan, error) != kStartupContinue) return 1;
        }
        // A device without a start function has nothing to do at this point and is passed over.
        if (d.start && !d.start(setup, &why)) return fail(error, why);
        if (name == "sio") {
            psx_event_step_conservative_env_init();
            // Runs after the device's own start, since it writes the connection and mode of the
            // two ports, which that start would otherwise set up afterwards.
            bind_players_and_pads(st, netplay, opts.power_on_pads);
        }
    }

    configure_bios_emulation(st);
    load_hotkeys(st.argv0());
    configure_save_states(st, netplay);
    psx_netplay_bind_guest_saves();
    CPUState* cpu = &s_pass.cpu;
    // These calls hand out addresses inside s_pass.cpu. The CPU must therefore stay where it is
    // for as long as memory and interrupts use its status and cause registers.
    memory_set_sr_ptr(&cpu->cop0[kCop0Sr]);
    psx_irq_set_cause_ptr(&cpu->cop0[kCop0Cause]);
    g_frontend_debug.debug_server_set_cpu(cpu);
    // Only the player's --debug-port starts the server; game.toml's debug_port does not.
    if (st.debug_port > 0) g_frontend_debug.debug_server_init(st.debug_port);
    psx_netplay_bind_cpu(cpu);
    psx_selfcheck_init(cpu, memory_get_bios_checksum(), s_pass.entry_pc);
    std::printf("tessaly runtime: executing from PC=0x%08X\n", cpu->pc);
    std::printf("tessaly: thread scheduler = %s (PSX_HLE_SCHEDULER)\n",
                psx_hle_scheduler_enabled() ? "HLE (deterministic TCB)" : "LLE (host fibers)");
    std::fflush(stdout);
    arm_traces();
    savestate_set_poll_hook(opts.poll);
    // The last point at which the caller can change the machine before the netplay wait or the
    // first guest instruction.
    if (opts.before_run) opts.before_run();
    // A refused admission is not a failure. Returning kStartupContinue lets machine_run find the
    // lobby request and decide what follows.
    if (psx_netplay_active() && !admit_first_netplay_frame()) return kStartupContinue;
    psx_scheduler_run(cpu);
    return kStartupContinue;
}

void close_gamepads() { player_devices_close_all(); }

void destroy_host_objects() {
    // The overlay's textures go first, while the window they were made for still exists.
    host_osd_release_textures();
    host_close_window();
}

}  // namespace

int machine_pass_normal_end(const CPUState& cpu) {
    // Without a usable diagnostics path the trace is left out and the rest of the report is still
    // printed.
    if (char path[kDiagnosticsPathMax]; diagnostics_path(kExitTraceFile, path, sizeof path))
        write_exit_trace(cpu, path);
    if (env_truthy("PSX_EXIT_HALT")) psx_fatal_halt("top-level dispatch returned PC=0 (abnormal boot exit \xE2\x80\x94 inspect live)");
    std::printf("tessaly runtime: execution completed, PC=0x%08X\n", cpu.pc);
    std::printf("tessaly runtime: [slice diag] slice_fired=%llu slice_irq_taken=%llu dirty_insns=%llu exit_pc=0x%08X "
                "reason=%u iter=%u dispatchable=%u dirty=%u in_text=%u want=%u\n",
                static_cast<unsigned long long>(g_slice_fired), static_cast<unsigned long long>(g_slice_irq_taken),
                static_cast<unsigned long long>(g_dirty_ram_insns_run), g_slice_exit.pc, g_slice_exit.reason,
                g_slice_exit.iter, g_slice_exit.dispatchable, g_slice_exit.dirty, g_slice_exit.in_text,
                g_slice_exit.want);
    return 0;
}

// The result is a divisor for the drive's timing, with 0 standing for instant. Text that is not
// recognised, the empty string included, means normal speed.
int disc_speed_divisor_for(const std::string& text) {
    if (text == "instant") return 0;
    if (text == "4x") return 4;
    if (text == "2x") return 2;
    return 1;
}

// Looks at the first character alone: unset, empty, "0" and "01" are false, and any other text is
// true, even "false" or "no".
bool env_truthy(const char* name) {
    const char* v = std::getenv(name);
    return v && v[0] && v[0] != '0';
}

// Empty pieces are passed over and addresses after the sixth are ignored: "0x10,,32" yields 16 and
// 32 and returns 2. Base 0 lets strtoul accept hexadecimal, decimal and octal by prefix, and a
// piece that is no number is stored as 0.
int parse_parity_watch(const char* text, uint32_t out[6]) {
    int n = 0;
    std::string piece;
    for (const char* p = text;; ++p) {
        if (*p == ',' || *p == '\0') {
            if (!piece.empty() && n < 6) out[n++] = static_cast<uint32_t>(std::strtoul(piece.c_str(), nullptr, 0));
            piece.clear();
            if (*p == '\0') break;
        } else {
            piece += *p;
        }
    }
    return n;
}

void apply_load_slot_request(bool netplay, uint32_t entry_pc) {
    const char* v = std::getenv("PSX_LOAD_SLOT");
    if (!v || entry_pc == 0) return;
    // Only a whole number of a slot that exists: anything else is refused out loud, never read as slot 0.
    char* end = nullptr;
    // strtol reports an overflow through errno and does not clear it on success, so it has to be
    // zero beforehand.
    errno = 0;
    // The digit test comes first because strtol would accept leading blanks and signs. So "+3" and
    // an empty value become -1, while "3x" is caught below, where end stops at the x.
    const long slot = std::isdigit(static_cast<unsigned char>(*v)) ? std::strtol(v, &end, 10) : -1;
    if (errno != 0 || !end || *end != '\0' || slot < 0 || slot >= static_cast<long>(kSaveStateSlots)) {
        std::fprintf(stderr, "tessaly: PSX_LOAD_SLOT=%s refused: not a slot number from 0 to %d\n", v,
                     static_cast<int>(kSaveStateSlots) - 1);
        return;
    }
    // Tested after the number, so a malformed value is reported in netplay too.
    if (netplay) {
        std::printf("tessaly: PSX_LOAD_SLOT=%ld ignored (use the save-state menu after netplay starts)\n", slot);
        return;
    }
    if (savestate_request_load(static_cast<int>(slot))) std::printf("tessaly: PSX_LOAD_SLOT=%ld staged\n", slot);
}

bool write_exit_trace(const CPUState& cpu, const fs::path& path) {
    std::string o;
    char line[256];
    std::snprintf(line, sizeof line,
                  "{\n  \"final_pc\": \"0x%08X\",\n  \"final_ra\": \"0x%08X\",\n  \"final_sp\": \"0x%08X\",\n  "
                  "\"fntrace_seq\": %llu,\n  \"tail\": [\n",
                  cpu.pc, cpu.gpr[31], cpu.gpr[29], static_cast<unsigned long long>(g_fntrace_seq));
    o += line;
    // Takes the newest calls, oldest first: after 200 calls the entries are 72 to 199, and after 5
    // they are 0 to 4.
    const uint64_t n = std::min<uint64_t>(g_fntrace_seq, kExitTraceTailItems);
    for (uint64_t i = 0; i < n; ++i) {
        const uint64_t seq = g_fntrace_seq - n + i;
        const FntraceRecord& r = g_fntrace_ring[seq % kFntraceRingEntries];
        std::snprintf(line, sizeof line,
                      "    {\"seq\":%llu,\"frame\":%u,\"target\":\"0x%08X\",\"ra\":\"0x%08X\",\"sp\":\"0x%08X\",\"a0\":\"0x%08X\","
                      "\"a1\":\"0x%08X\"}%s\n",
                      static_cast<unsigned long long>(seq), r.frame, r.target, r.ra, r.sp, r.a0, r.a1, i + 1 < n ? "," : "");
        o += line;
    }
    o += "  ],\n  \"stack\": [\n";
    // Starts 64 bytes below the stack pointer and rounds down to a whole word. From 0x801FFF02
    // that gives 0x801FFEC0. The 40 words thus cover 16 at or just below the pointer's word and 24
    // from there upwards.
    const uint32_t base = (cpu.gpr[29] - 64) & ~3u;
    for (uint32_t i = 0; i < kExitTraceStackItems; ++i) {
        const uint32_t addr = base + 4 * i;
        // A CPU without a read function still gives a complete file, with zeros for the stack
        // values.
        const uint32_t val = cpu.read_word ? cpu.read_word(addr) : 0;
        std::snprintf(line, sizeof line, "    {\"addr\":\"0x%08X\",\"val\":\"0x%08X\"}%s\n", addr, val,
                      i + 1 < kExitTraceStackItems ? "," : "");
        o += line;
    }
    o += "  ]\n}\n";
    return platform_write_user_file(path, o, nullptr);
}

// The lobby request is what stops the guest. The flag tells machine_run that this stop is the end
// of the run and not a way back to the lobby, so it is set first.
void machine_pass_request_window_close() {
    s_pass.close_requested = true;
    psx_request_return_to_lobby();
}

void shutdown_runtime() {
    g_frontend_debug.psx_crash_trace_keep_stopped_pc(&s_pass.cpu);
    // A save still being written is finished (its files on disk, its line printed) before the run is over.
    savestate_finish_writes();
    psx_netplay_shutdown();
    psx_rewind_shutdown();
    memcard_flush_all();
    autocompile_shutdown();
    overlay_autocapture_shutdown();
    // Automatic capture has stopped by now, so once the pending captures are finished the list
    // written next is complete.
    overlay_capture_wait_pending();
    overlay_capture_write_json();
    sdl_audio_close();
    close_gamepads();
    g_frontend_debug.debug_server_shutdown();
}

void netplay_soft_exit(const char* reason) {
    g_frontend_debug.psx_crash_trace_set_exit_origin(reason);
    // Undoes what admit_first_netplay_frame did to vsync. The test keeps the cadence from being
    // applied again when netplay had not changed it.
    if (g_netplay_vsync_forced_off) {
        g_netplay_vsync_forced_off = 0;
        apply_present_cadence();
    }
    psx_netplay_shutdown();
    netplay_show_end_notice();
    if (!g_netplay_from_lobby) {
        // These two reasons mean that the match could not go on, and make machine_run return 1.
        // Any other reason, or a null one, ends the run as a success.
        s_pass.match_failed = reason && (!std::strcmp(reason, "netplay_apart") || !std::strcmp(reason, "netplay_refused"));
        std::printf("tessaly: netplay ended (%s) \xE2\x80\x94 the run ends\n", reason ? reason : "?");
        std::fflush(stdout);
        machine_pass_request_window_close();
        return;
    }
    std::printf("tessaly: netplay ended (%s) \xE2\x80\x94 returning to lobby\n", reason ? reason : "?");
    std::fflush(stdout);
    // close_requested stays false here, which is what sends machine_run on to the rematch round.
    psx_request_return_to_lobby();
}

// The address is that of the static pass state and so stays the same from one pass to the next.
CPUState* machine_pass_cpu() { return &s_pass.cpu; }
int machine_pass_count() { return s_pass.emu_session; }
int machine_pass_exit_handler_installs() { return s_pass.exit_handler_installs; }

int machine_run(StartupState& st, LaunchPlan& plan, const PassOptions& options, std::string* error) {
    for (;;) {
        const int r = build_and_run_pass(st, plan, options, error);
        // Done before the result is looked at, so the watch does not take the time after a failed
        // or finished pass for a freeze.
        g_frontend_debug.freeze_heartbeat_watch(false);
        if (r != kStartupContinue) return r;
        // Both hooks belonged to the pass that has ended. Removing them keeps the teardown and the
        // lobby from calling into it; the next pass installs its own.
        savestate_set_poll_hook(nullptr);
        gpu_set_vblank_callback(nullptr);
        // A headless pass opened no window, so SDL is left alone at the end.
        const bool sdl_owned = !g_headless;
        if (s_pass.close_requested) {
            // The window was closed (or the script or the harness ended the run).
            shutdown_runtime();
            // Follows shutdown_runtime, which closes audio and the pads. SDL_Quit has to come
            // last, after everything made through SDL is gone.
            destroy_host_objects();
            if (sdl_owned) SDL_Quit();
            psx_clear_return_to_lobby();
            // A memory card that could not be saved makes the run fail even when the match ended
            // well.
            return memcard_report_unsaved() > 0 || s_pass.match_failed ? 1 : 0;
        }
        // A return to the lobby counts just when the match came from there. Without a lobby to go
        // back to, the stop is treated as a normal end.
        if (!psx_return_to_lobby_requested() || !g_netplay_from_lobby) {
            // Must run before the shutdown, since the exit trace reads the guest's stack through
            // the CPU's memory function.
            const int status = machine_pass_normal_end(s_pass.cpu);
            shutdown_runtime();
            destroy_host_objects();
            if (sdl_owned) SDL_Quit();
            psx_clear_return_to_lobby();
            return memcard_report_unsaved() > 0 ? 1 : status;
        }
        lobby_return_teardown();
        // The round receives the state and the plan by reference and can prepare them for the next
        // pass. A result other than kStartupContinue ends the loop and becomes the return value.
        if (const int r = rematch_launcher_round(st, plan); r != kStartupContinue) return r;
    }
}
