/*
 * Connects modules that must call upward to the front end, netplay, the mods, the overlay loader
 * and the renderers, by handing them function pointers and addresses of settings. One function
 * completes the hook table its caller passes in and installs it, then gives the machine-state
 * file, the lobby, the mod plugins, netplay and the hardware presenters their own smaller sets
 * through separate setters. The mod plugins receive the addresses of the front end's own globals,
 * so a value written through one of them changes the setting itself and there is no second copy to
 * keep in step.
 */
#include "frontend/host_hooks_install.h"

#include "base/frame_counter.h"
#include "config/text_xlate.h"
#include "core/host_hooks.h"
#include "frontend/audio_out.h"
#include "frontend/bios_locate.h"
#include "frontend/diag_rings.h"
#include "frontend/frontend_settings.h"
#include "frontend/osd.h"
#include "frontend/osd_overlays.h"
#include "frontend/presentation_state.h"
#include "frontend/savestate.h"
#include "frontend/savestate_hooks.h"
#include "frontend/window_setup.h"
#include "launcher/launcher_netplay.h"
#include "mods/mod_front_settings.h"
#include "mods/mod_runtime.h"
#include "net/lobby_settings.h"
#include "netplay/netplay.h"
#include "netplay/netplay_host.h"
#include "overlay/overlay_capture.h"
#include "overlay/overlay_loader.h"
#include "render/gl_renderer.h"
#include "render/present_host.h"
#include "render/vk_renderer.h"
#include "state/boot_state.h"

// The table comes in by value: the caller's own copy stays as it was, and a field not assigned
// below goes to the installation with whatever the caller put there. A field that is assigned
// below loses the caller's value, so a caller cannot override these hooks by filling them in
// beforehand.
void frontend_install_host_hooks(HostHooks h) {
    // Left of each assignment stands a field of h, right of it the global function of the same
    // name, stored and not called. The compiler checks only the signature, so two hooks of the
    // same type could be crossed without an error; keeping both names equal makes that visible.
    h.psx_frame_count = psx_frame_count;
    h.savestate_poll = savestate_poll;
    h.psx_rewind_poll = psx_rewind_poll;
    h.boot_state_trigger_capture = boot_state_trigger_capture;
    h.host_osd_push = host_osd_push;

    // The netplay hooks are set without any condition, whether or not a session is running.
    // Whoever calls them has to find that out at the time of the call, for which
    // psx_netplay_active is in the table too.
    h.psx_netplay_active = psx_netplay_active;
    h.psx_netplay_pump = psx_netplay_pump;
    h.psx_netplay_poll_snap = psx_netplay_poll_snap;
    h.psx_netplay_rb_recover_null_pc = psx_netplay_rb_recover_null_pc;
    h.psx_netplay_rb_sticky_bb_pc = psx_netplay_rb_sticky_bb_pc;
    h.psx_selfcheck_enabled = psx_selfcheck_enabled;
    h.psx_selfcheck_poll = psx_selfcheck_poll;
    h.psx_netplay_cd_bisect_active = psx_netplay_cd_bisect_active;
    h.psx_netplay_sim_tick = psx_netplay_sim_tick;
    h.psx_netplay_is_resimulating = psx_netplay_is_resimulating;

    // Mods, the overlay loader and the text translation each have a dispatch field of their own,
    // so none displaces another. The order of the assignments here does not decide the order in
    // which they are called.
    h.mod_runtime_on_dispatch = mod_runtime_on_dispatch;
    h.mod_runtime_on_vblank = mod_runtime_on_vblank;
    h.mod_runtime_patch_disc_sector = mod_runtime_patch_disc_sector;

    // Netplay gets further functions of this same loader through netplay_set_host below, so a
    // change of loader has to be made in both places.
    h.overlay_loader_dispatch = overlay_loader_dispatch;
    h.overlay_loader_call_native = overlay_loader_call_native;
    h.overlay_loader_is_candidate = overlay_loader_is_candidate;
    h.overlay_loader_note_code_write = overlay_loader_note_code_write;
    h.overlay_loader_active_write_check = overlay_loader_active_write_check;
    h.overlay_loader_resync_validation_after_restore = overlay_loader_resync_validation_after_restore;
    h.overlay_loader_shadow_escape_fixup = overlay_loader_shadow_escape_fixup;
    h.overlay_loader_shadow_scheduler_escape_fixup = overlay_loader_shadow_scheduler_escape_fixup;
    h.overlay_loader_shadow_native_thread_switch_bail = overlay_loader_shadow_native_thread_switch_bail;
    h.overlay_fp_enabled = overlay_fp_enabled;
    h.overlay_regs_snap = overlay_regs_snap;
    h.overlay_fp_log = overlay_fp_log;
    h.overlay_capture_before_dma = overlay_capture_before_dma;
    h.overlay_capture_on_dma = overlay_capture_on_dma;

    h.text_xlate_on_dispatch = text_xlate_on_dispatch;
    h.text_xlate_vram_upload = text_xlate_vram_upload;

    // The getters themselves are stored, not their results: no backend is asked for while the
    // table is being filled.
    h.gl_backend_get = gl_backend_get;
    h.vk_backend_get = vk_backend_get;

    // A new hook has to be assigned above this call. h is a local that ends with this function, so
    // the table must be complete when it is handed over.
    host_hooks_install(h);
    // Not the machine's: the machine-state file's own way up to the sound output.
    boot_state_set_audio_catch_up(sdl_audio_catch_up);
    // Nor is the lobby's BIOS search, for the session BIOS it offers.
    lobby_set_bios_search({bios_backend_for_file, resolve_bios_path, discover_retail_bios_near});
    // And the settings the mod plugins read and set.
    mod_set_front_settings({.video_renderer = &g_video_renderer,
                            .video_aspect_num = &g_video_aspect_num,
                            .video_aspect_den = &g_video_aspect_den,
                            .video_vsync = &g_video_vsync,
                            .frame_interpolation = &g_frame_interpolation,
                            .frame_interpolation_fps = &g_frame_interpolation_fps,
                            .frame_interpolation_blend = &g_frame_interpolation_blend,
                            .auto_skip_fmv = &g_auto_skip_fmv,
                            .ws_adaptive_view = &g_ws_adaptive_view,
                            .ws_adaptive_max_num = &g_ws_adaptive_max_num,
                            .ws_adaptive_max_den = &g_ws_adaptive_max_den,
                            .frame_period_ms = &g_frame_period_ms,
                            .controller_mode_override = g_mod_controller_mode_override,
                            .load_wall_multiplier = &g_mod_load_wall_multiplier,
                            .load_release_frames = &g_mod_load_release_frames,
                            .disc_speed_divisor = &g_mod_disc_speed_divisor,
                            .disc_instant_rate = &g_mod_disc_instant_rate,
                            .bezel_path = &g_bezel_path});
    // And the launcher's choices its lobby slots take from the launcher's settings record.
    lobby_set_launcher_choices(launcher_netplay_choices);
    // And netplay's way to the software GPU, the save-state slots (its coordinated saves and loads go through
    // them) and the overlay loader.
    netplay_set_host({psx_frontend_netplay_force_sw_gpu, savestate_pending, psx_frontend_on_rb_snap_loaded,
                      overlay_loader_clear_lazy_miss, overlay_loader_set_load_freeze, overlay_loader_load_frozen,
                      overlay_loader_registered_count});
    // The fields are named, unlike the list for netplay_set_host, where position alone decides
    // which function lands where. The names must still follow the order of the struct's
    // declaration, and a pointer left out without a default of its own becomes null instead of
    // shifting the ones after it.
    netplay_set_slots({.configure = savestate_configure,
                       .dir = savestate_dir,
                       .root_dir = savestate_root_dir,
                       .bios_token = savestate_bios_token,
                       .openbios_wordsum = savestate_openbios_wordsum,
                       .get_integrity = savestate_get_integrity,
                       .slot_exists = savestate_slot_exists,
                       .slot_compatible = savestate_slot_compatible,
                       .read_slot = savestate_read_slot,
                       .write_slot = savestate_write_slot,
                       .request_save_protocol = savestate_request_save_protocol,
                       .request_load_protocol = savestate_request_load_protocol,
                       .request_load_blob_protocol = savestate_request_load_blob_protocol,
                       .take_load_completed = savestate_take_load_completed,
                       .take_load_failed = savestate_take_load_failed,
                       .take_save_failed = savestate_take_save_failed,
                       .last_save_pc = savestate_last_save_pc});
    // And the hardware presenters' way to the pictures they draw over the game and the latency ring.
    render_set_present_host({psx_savestate_menu_overlay_image, host_osd_image, host_osd_volume_image,
                             host_osd_needs_present, host_osd_present_done, psx_rewind_overlay_image,
                             psx_rewind_slide, latency_ring_mark});
}
