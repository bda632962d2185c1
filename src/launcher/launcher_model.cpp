// Building the launcher model from the host's records, handing the settings back, choosing the media,
// views, restoring defaults and the name tables.
#include "launcher/launcher_model.h"

#include "launcher/launcher_netplay.h"
#include "launcher/launcher_setup.h"
#include "launcher/launcher_settings.h"
#include "launcher/launcher_text.h"
#include "launcher/othersys/othersys_model.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <system_error>

namespace {

// The position in this table is the index launcher_button_name takes, and the table's length is
// that function's upper bound, so index 12 already gives "?".
constexpr const char* kButtonNames[] = {"Up", "Down", "Left", "Right", "A",     "B",
                                        "X",  "Y",    "L",    "R",     "Start", "Select"};
// The order is the hotkey index, and the sixteen entries match kLauncherHotkeys and the rows of
// hotkey_label; inserting a name in the middle would shift the later names off their hotkeys.
constexpr const char* kHotkeyNames[] = {"Fullscreen",      "Reset",          "Pause",           "Pause (dimmed)",
                                        "Fast-forward",    "Window bigger",  "Window smaller",  "Volume up",
                                        "Volume down",     "FPS readout",    "Toggle renderer", "Solar level up",
                                        "Solar level down", "Resume live solar", "Rewind",      "Save states menu"};
// The order must follow the LauncherView enum, because launcher_view_name indexes this table with
// the view number.
constexpr const char* kViewNames[] = {"Dashboard", "Settings", "Controller", "Netplay",
                                      "Mods",      "Assist Tools", "Credits"};
// Default key labels of player 1's first twelve inputs.
constexpr const char* kP1Defaults[] = {"Up", "Down", "Left", "Right", "X", "Z",
                                       "S",  "A",    "D",    "C",     "Enter", "RShift"};
constexpr const char* kUnboundLabel = "(unbound)";

// These lists hold the accepted values themselves, not range limits: normalise_rewind replaces a
// number that is missing here with the default.
constexpr int32_t kRewindDepths[] = {50, 100, 150, 200};
constexpr int32_t kRewindIntervals[] = {1, 4, 8, 12, 15};
// Both rewind defaults must stay members of the lists above, or normalise_rewind would put in a
// value that it rejects itself.
constexpr int32_t kDefaultRewindDepth = 50;
constexpr int32_t kDefaultRewindInterval = 15;
// The first width doubles as the fallback for a stored width that is not in the list.
constexpr int32_t kWindowWidths[] = {960, 1280, 1600, 1920};
// Zero must stay in this list, since normalise_rows writes it in place of a rate that is not
// listed.
constexpr int32_t kInterpFps[] = {0, 90, 120, 144, 165, 240};
constexpr int32_t kDefaultScreenKinds = 4;
constexpr int32_t kDeadzoneStepPct = 5;
constexpr int32_t kDeadzoneMaxPct = 50;
constexpr int32_t kPadModeAnalog = 1;
constexpr int32_t kPadModeDigital = 2;
constexpr int32_t kSourceKeyboard = 1;
constexpr int32_t kMediaDisc = 1;
// One Mbit is 1048576 bits, and divided by 8 that makes 131072 bytes.
constexpr long kBytesPerMbit = 131072;
constexpr double kBytesPerMiB = 1048576.0;
constexpr float kDefaultMouseSensitivity = 0.06f;

// What a disc the host could not check shows instead of an identity.
constexpr const char* kDiscNotCheckedNote = "This disc image could not be checked.";
// Goes with verdict 2, when neither the host nor the profile has a check; the note above goes with
// verdict 3, when a check existed but gave no result.
constexpr const char* kDiscNoCheckNote = "Disc not verified: no disc check is available.";

// Takes the array by reference so that its length is deduced; a plain pointer does not compile
// here.
template <typename T, size_t N>
bool contains(const T (&table)[N], T value) {
    return std::find(std::begin(table), std::end(table), value) != std::end(table);
}

// Tests for non-zero instead of casting: a plain cast to uint8_t would turn 256 into 0 and lose a
// flag that was set.
uint8_t flag(int32_t value) { return value ? 1 : 0; }

// The profile a console name selects; null for an empty or unknown name.
const LauncherSystemProfile* profile_by_console_name(const char* name) {
    struct NamedProfile {
        const char* name;
        const LauncherSystemProfile* profile;
    };
    // Names are compared whole, so "GAME BOY" does not catch "GAME BOY COLOR" and the order of the
    // rows does not matter. Two consoles are listed under two names each.
    static const NamedProfile kByName[] = {
        {"PLAYSTATION", &kSystemProfilePsx},
        {"SUPER NINTENDO", &kSystemProfileSnes},
        {"NINTENDO 64", &kSystemProfileN64},
        {"SEGA GENESIS", &kSystemProfileGenesis},
        {"GENESIS", &kSystemProfileGenesis},
        {"GAME BOY ADVANCE", &kSystemProfileGba},
        {"NINTENDO ENTERTAINMENT SYSTEM", &kSystemProfileNes},
        {"NINTENDO", &kSystemProfileNes},
        {"GAME BOY COLOR", &kSystemProfileGbc},
        {"GAME BOY", &kSystemProfileGb},
        {"NINTENDO DS", &kSystemProfileNds},
        {"MASTER SYSTEM", &kSystemProfile_smsgg},
        {"VIRTUAL BOY", &kSystemProfile_vb},
    };
    if (!name || !*name) return nullptr;
    for (const NamedProfile& entry : kByName) {
        if (lps_streq_ci(name, entry.name)) return entry.profile;
    }
    return nullptr;
}

// Fills the model from the host's description. Texts, lists and callbacks are taken over as
// pointers, not copied, so the host's data has to outlive the model. It relies on
// launcher_model_init having zeroed the record first, because fields skipped here keep their zero
// or null.
void copy_game_description(LauncherModel* m, const RirazaLauncherCGameInfo& g) {
    m->title = g.title ? g.title : "Unknown Game";
    m->region_label = g.region_label ? g.region_label : "";
    m->console_name = g.console_name;

    m->offers_widescreen = flag(g.offers_widescreen);
    m->offers_msu1 = flag(g.offers_msu1);
    m->offers_solar = flag(g.offers_solar);
    m->offers_integer_scale = flag(g.offers_integer_scale);
    m->offers_hdpack = flag(g.offers_hdpack);
    m->offers_zapper = flag(g.offers_zapper);
    m->offers_rom_patch = flag(g.offers_rom_patch);
    m->offers_adaptive_view = flag(g.offers_adaptive_view);
    m->msu1_help = g.msu1_help;
    m->msu1_patch_path = g.msu1_patch_path;
    m->battery_save_path = g.battery_save_path;
    // Derived from the path alone: a host offers the battery save by naming its file.
    m->offers_battery_save = flag(g.battery_save_path != nullptr);
    m->password_text_path = g.password_text_path;
    m->password_text_label = g.password_text_label;
    m->password_record_path = g.password_record_path;
    m->password_record_label = g.password_record_label;
    // Zero or a negative size counts as not given and becomes 2048.
    m->password_record_min_size = g.password_record_min_size > 0 ? g.password_record_min_size : 2048;
    m->password_record_offset = std::max(g.password_record_offset, 0);
    // The upper limit is the length of tpak_info and tpak_info_valid, which hold four ports.
    m->tpak_count = std::clamp(g.tpak_count, 0, 4);
    m->tpak_inspect = g.tpak_inspect;
    m->rom_patch_note = g.rom_patch_note;
    m->rom_patch_cache_dir = g.rom_patch_cache_dir;
    m->rom_patch_expected_sha1 = g.rom_patch_expected_sha1;
    m->expected_crc32 = g.expected_crc32;
    m->has_expected_crc32 = flag(g.has_expected_crc32);
    m->expected_sha256_list = g.expected_sha256_list;
    // A count is kept only together with its list: a count of 3 with a null list becomes 0, so a
    // loop over the count does not touch the null pointer. The other list and count pairs below
    // follow the same rule.
    m->expected_sha256_count = g.expected_sha256_list ? std::max<int64_t>(g.expected_sha256_count, 0) : 0;
    m->expected_sha1_list = g.expected_sha1_list;
    m->expected_sha1_count = g.expected_sha1_list ? std::max<int64_t>(g.expected_sha1_count, 0) : 0;

    m->disc_verify = g.disc_verify;
    m->memcard_inspect = g.memcard_inspect;
    m->bios_verify = g.bios_verify;
    m->persist_sidecars = g.persist_sidecars;
    m->persist_sidecars_user = g.persist_sidecars_user;
    m->setup_offered = flag(g.setup_offered);
    // Without the offer these members stay null or 0 from the initial clearing, even if the host
    // filled them in.
    if (m->setup_offered) {
        m->prepare_disc = g.prepare_disc;
        m->prepare_disc_progress = g.prepare_disc_progress;
        m->rebuild = g.rebuild;
        m->toolchain_probe = g.toolchain_probe;
        m->toolchain_ensure = g.toolchain_ensure;
        m->toolchain_versions = g.toolchain_versions;
        m->toolchain_notice = g.toolchain_notice;
        m->prepare_label = g.prepare_label;
        m->prepare_description = g.prepare_description;
        m->prepare_heading = g.prepare_heading;
        m->prepare_running_text = g.prepare_running_text;
        m->prepare_done_text = g.prepare_done_text;
        m->rebuild_running_text = g.rebuild_running_text;
        m->rebuild_done_text = g.rebuild_done_text;
        m->prepare_uses_selection = flag(g.prepare_uses_selection);
        m->rebuild_after_prepare = flag(g.rebuild_after_prepare);
        m->relaunch_after_build = flag(g.relaunch_after_build);
        m->setup_requires_build = flag(g.setup_requires_build);
        m->toolchain_step = flag(g.toolchain_step);
        m->setup_force_wizard = flag(g.setup_force_wizard);
        m->toolchain_repository_name = g.toolchain_repository_name;
        m->toolchain_repository_url = g.toolchain_repository_url;
        m->toolchain_releases_url = g.toolchain_releases_url;
        m->dumping_tool_url = g.dumping_tool_url;
    }
    // Copied outside the set-up block, so these two jobs are available to a host that offers no
    // set-up.
    m->pgo_optimize = g.pgo_optimize;
    m->pgo_running_text = g.pgo_running_text;
    m->pgo_done_text = g.pgo_done_text;
    m->fmv_timing_optimize = g.fmv_timing_optimize;
    m->fmv_timing_running_text = g.fmv_timing_running_text;
    m->fmv_timing_done_text = g.fmv_timing_done_text;

    m->boxart_picture = g.boxart_picture;
    m->audio_devices = g.audio_devices;
    m->audio_device_count = g.audio_devices ? std::max(g.audio_device_count, 0) : 0;
    m->renderer_labels = g.renderer_labels;
    m->renderer_count = g.renderer_labels ? std::max(g.renderer_count, 0) : 0;

    m->offers_mouse = flag(g.offers_mouse);
    m->offers_gyro = flag(g.offers_gyro);
    m->offers_scaling_filter = flag(g.offers_scaling_filter);
    m->offers_affine_filter = flag(g.offers_affine_filter);
    m->offers_shader = flag(g.offers_shader);
    // Needs both the host's flag and a table. The table pointer itself is copied below regardless
    // of the flag, so a non-null netplay does not mean that netplay is enabled.
    m->netplay_enabled = flag(g.netplay_available && g.netplay);
    m->hide_binding_sections = flag(g.hide_binding_sections);
    m->netplay = g.netplay;
    m->mods = g.mods;

    m->view_modes = g.view_modes;
    m->view_mode_count = g.view_modes ? std::max(g.view_mode_count, 0) : 0;
    m->display_layouts = g.display_layouts;
    m->display_layout_count = g.display_layouts ? std::max(g.display_layout_count, 0) : 0;
    m->offers_shortcuts = flag(g.offers_shortcuts);
    m->shortcut_labels = g.shortcut_labels;
    // The limit protects the fixed shortcut arrays; a host count above it is cut and a negative
    // one becomes 0.
    m->shortcut_count = std::clamp(g.shortcut_count, 0, static_cast<int32_t>(RIRAZA_LAUNCHER_MAX_SHORTCUTS));
    m->offers_assist_mode = flag(g.offers_assist_mode);
    m->assist_description = g.assist_description;
    m->credits_text = g.credits_text;
    // Zero or less counts as not given. The maximum is then raised to at least the minimum, so a
    // host giving 4 and 3 ends up with the range 4 to 4 and not an empty one.
    m->fast_forward_min = g.fast_forward_min > 0 ? g.fast_forward_min : 2;
    m->fast_forward_max = std::max(g.fast_forward_max, m->fast_forward_min);
    m->has_lan_endpoint = flag(g.has_lan_endpoint);
    m->lan_endpoint = g.lan_endpoint;

    // Zero means not stated and gives 2, while a negative count is clamped to 1.
    // launcher_model_init lowers the result further to what the console profile allows.
    m->players = g.players == 0 ? 2 : std::clamp(g.players, 1, kLauncherPlayers);
    m->offers_pad_mode = flag(g.offers_pad_mode);
    m->pad_mode_selectable = flag(g.pad_mode_selectable);
    m->input_device_locked = flag(g.input_device_locked);
    m->fixed_pad_mode = std::clamp(g.fixed_pad_mode, 0, 2);
    m->hide_controller_panel = flag(g.hide_controller_panel);
    m->view_mode_mask = g.view_mode_mask;

    m->offers_window_size = flag(g.offers_window_size);
    m->offers_renderer = flag(g.offers_renderer);
    m->offers_supersampling = flag(g.offers_supersampling);
    m->offers_antialiasing = flag(g.offers_antialiasing);
    m->offers_texture_filter = flag(g.offers_texture_filter);
    m->offers_fmv_filter = flag(g.offers_fmv_filter);
    m->offers_screen_model = flag(g.offers_screen_model);
    m->offers_frame_interp = flag(g.offers_frame_interp);
    m->offers_spu_hq = flag(g.offers_spu_hq);
    m->offers_rewind = flag(g.offers_rewind);
    m->offers_vsync = flag(g.offers_vsync);
    m->offers_skip_fmv = flag(g.offers_skip_fmv);
    m->offers_turbo_loads = flag(g.offers_turbo_loads);
    m->offers_perspective = flag(g.offers_perspective);
    m->offers_bios_select = flag(g.offers_bios_select);
    m->offers_deadzone = flag(g.offers_deadzone);

    m->offers_identity = flag(g.offers_identity);
    m->identity_note = g.identity_note;

    m->media_noun = g.media_noun ? g.media_noun : "ROM";
    m->languages = g.languages;
    m->language_count = g.languages ? std::max(g.language_count, 0) : 0;
}

// Writes a zero into the last byte whatever is there; a text that already ends earlier reads the
// same afterwards.
template <size_t N>
void terminate(char (&text)[N]) {
    text[N - 1] = '\0';
}

// Overload for arrays of texts, one per row: each row is cut at its own last byte, not just the
// end of the whole block.
template <size_t N, size_t M>
void terminate(char (&texts)[N][M]) {
    for (char(&text)[M] : texts) terminate(text);
}

// The host's record is outside input: every text is cut at its last byte, so none can run on.
void terminate_texts(RirazaLauncherCSettings& s) {
    terminate(s.msu1_dir);
    terminate(s.bios_path);
    terminate(s.memcard_path);
    terminate(s.audio_device);
    terminate(s.tpak_rom_path);
    terminate(s.tpak_save_path);
    terminate(s.hdpack_dir);
    terminate(s.player_name);
    terminate(s.netplay_launch.bind);
    terminate(s.netplay_launch.peer);
    terminate(s.pad_guid);
    terminate(s.solar_postal_code);
    terminate(s.solar_country);
    terminate(s.identity_name);
    terminate(s.shader_path);
    terminate(s.rom_patch_path);
    terminate(s.rom_patch_source_path);
    terminate(s.rom_patch_result_sha1);
    terminate(s.rom_patch_result_crc32);
}

// Checks the two values independently and by membership, not by nearness: a depth of 120 becomes
// 50, not 100. Both launcher_model_init and launcher_model_restore_defaults go through it.
void normalise_rewind(RirazaLauncherCSettings& s) {
    if (!contains(kRewindDepths, s.rewind_depth)) s.rewind_depth = kDefaultRewindDepth;
    if (!contains(kRewindIntervals, s.rewind_interval)) s.rewind_interval = kDefaultRewindInterval;
}

// Expects a profile that is not null. With a mode count of 0 the loop does not run and the answer
// is false.
bool profile_has_pad_mode(const LauncherSystemProfile* p, int32_t mode) {
    for (int i = 0; i < p->pad_mode_count; ++i) {
        if (p->pad_modes[i].id == mode) return true;
    }
    return false;
}

// Settles every player's pad mode by precedence: a fixed mode from the game, then the profile's
// list, then analog for an unset value. The profile must already be chosen, since the list comes
// from it.
void normalise_pad_modes(LauncherModel* m) {
    if (!m->offers_pad_mode) return;
    const LauncherSystemProfile* p = m->profile;
    const bool has_list = p && p->pad_modes && p->pad_mode_count > 0;
    RirazaLauncherCSettings& s = m->settings;
    for (int i = 0; i < kLauncherPlayers; ++i) {
        // When the player may not choose, the game's mode overwrites whatever was stored.
        if (!m->pad_mode_selectable) {
            s.pad_mode[i] = m->fixed_pad_mode;
        } else if (has_list) {
            // A stored mode that this console does not have falls back to the first one in the
            // profile's list.
            if (!profile_has_pad_mode(p, s.pad_mode[i])) s.pad_mode[i] = p->pad_modes[0].id;
        } else if (s.pad_mode[i] == 0) {
            // Without a list just 0 is replaced; other stored values pass through unchecked.
            s.pad_mode[i] = kPadModeAnalog;
        }
        // Comes last so that it overrides the branches above: with a fixed mode of 1 a keyboard
        // player still gets 2. Consoles with their own mode list are exempt, because their ids
        // need not include the digital one.
        if (s.player_source[i] == kSourceKeyboard && !has_list) s.pad_mode[i] = kPadModeDigital;
    }
}

// A host list of view modes takes precedence over the mask. With neither of them the stored aspect
// is left as it is.
void normalise_aspect(LauncherModel* m) {
    RirazaLauncherCSettings& s = m->settings;
    if (m->view_mode_count > 0) {
        // The count is above 0 here, so the upper bound is at least 0. With three modes a stored 7
        // becomes 2.
        s.aspect_mode = std::clamp(s.aspect_mode, 0, m->view_mode_count - 1);
    } else if (m->view_mode_mask != 0) {
        // Mode 0 is accepted without asking the mask, which makes it the last resort, and negative
        // values land on it too.
        if (s.aspect_mode <= 0) {
            s.aspect_mode = 0;
        } else if (!launcher_model_aspect_offered(m, s.aspect_mode)) {
            // 16:9 falls back to 4:3; 21:9 to 16:9 when that is offered, else 4:3.
            s.aspect_mode = (s.aspect_mode >= 2 && launcher_model_aspect_offered(m, 1)) ? 1 : 0;
        }
    }
    // With no layouts the setting is forced to 0, so an index from an earlier host list does not
    // survive.
    s.display_layout = m->display_layout_count > 0 ? std::clamp(s.display_layout, 0, m->display_layout_count - 1) : 0;
}

// Finds the first label containing "OpenGL" with exactly that capitalisation and skips null
// labels. The result 0 for no match is still a valid index, because normalise_rows calls this with
// a count above 0.
int32_t first_opengl_renderer(const LauncherModel* m) {
    for (int i = 0; i < m->renderer_count; ++i) {
        if (m->renderer_labels[i] && std::strstr(m->renderer_labels[i], "OpenGL")) return i;
    }
    return 0;
}

// A stick dead zone as the settings rows show it: cut toward zero to a multiple of 5, at most 50.
int32_t deadzone_step(int32_t pct) {
    // The integer division does the cutting: 37 / 5 is 7, times 5 is 35. A value of 63 becomes 60
    // and is then limited to 50, and negative values end at 0.
    return std::clamp(pct / kDeadzoneStepPct * kDeadzoneStepPct, 0, kDeadzoneMaxPct);
}

// Brings the stored values into the range their settings rows can show. Rows that are not offered
// are skipped, so the host gets those values back unchanged on commit.
void normalise_rows(LauncherModel* m) {
    RirazaLauncherCSettings& s = m->settings;
    if (m->offers_window_size && !contains(kWindowWidths, s.window_width)) s.window_width = kWindowWidths[0];
    if (m->offers_supersampling) s.supersampling = std::clamp(s.supersampling, 1, 4);
    if (m->offers_screen_model) {
        const LauncherSystemProfile* p = m->profile;
        // Both branches give at least 1, which keeps the upper bound of the clamp below from
        // dropping under 0.
        const int32_t kinds = (p && p->screen_kinds && p->screen_kind_count > 0) ? p->screen_kind_count
                                                                                : kDefaultScreenKinds;
        s.screen_kind = std::clamp(s.screen_kind, 0, kinds - 1);
    }
    if (m->offers_texture_filter) s.texture_filter = flag(s.texture_filter);
    // Values out of range go to 4 instead of the nearest end, so 0 becomes 4 and not 1.
    if (m->offers_fmv_filter && (s.fmv_filter < 1 || s.fmv_filter > 4)) s.fmv_filter = 4;
    if (m->offers_renderer) {
        if (m->renderer_count > 0) {
            // An index left over from a longer list is replaced by the first OpenGL entry; one
            // still inside the list is kept.
            if (s.renderer < 0 || s.renderer >= m->renderer_count) s.renderer = first_opengl_renderer(m);
        } else {
            // Without host labels the choice has two values, so anything other than 0 becomes 1.
            s.renderer = flag(s.renderer);
        }
    }
    if (m->offers_frame_interp && !contains(kInterpFps, s.frame_interpolation_fps)) s.frame_interpolation_fps = 0;
    if (m->offers_vsync && (s.vsync < 1 || s.vsync > 3)) s.vsync = 1;
    if (m->language_count > 0) s.language = std::clamp(s.language, 0, m->language_count - 1);
    // Each player's dead zone on its own: the host loads and saves them separately.
    if (m->offers_deadzone) {
        // The loop variable is a reference, so each entry is changed in place.
        for (int32_t& pct : s.deadzone_pct) pct = deadzone_step(pct);
    }
}

void normalise_pointer_and_cells(LauncherModel* m) {
    RirazaLauncherCSettings& s = m->settings;
    if (m->offers_mouse) {
        // A sensitivity of zero or less is read as a mouse that was never set up, and the whole
        // group is filled in, including player 1's input source. Stored mouse choices therefore
        // survive only next to a positive sensitivity, which a zero-filled record does not have.
        if (s.mouse_sensitivity <= 0.0f) {
            s.player_source[0] = kSourceKeyboard;
            s.mouse_enabled = 1;
            s.mouse_sensitivity = kDefaultMouseSensitivity;
            s.mouse_invert_x = 0;
            s.mouse_invert_y = 1;
            s.mouse_bind[0] = 0;
            s.mouse_bind[1] = 2;
            s.mouse_bind[2] = -1;
        } else {
            // A positive value is kept as far as the range allows: 0.001 becomes 0.01 and 2
            // becomes 0.5.
            s.mouse_sensitivity = std::clamp(s.mouse_sensitivity, 0.01f, 0.5f);
        }
    }
    if (m->offers_gyro) {
        // The default must go in before the clamp, which would otherwise turn an unset 0 into 0.25
        // instead of 1.
        if (s.gyro_sensitivity <= 0.0f) s.gyro_sensitivity = 1.0f;
        s.gyro_sensitivity = std::clamp(s.gyro_sensitivity, 0.25f, 4.0f);
    }
    if (m->profile && m->profile->offers_ws_cells) {
        // Same order as for the gyro: an unset 0 becomes 8 here, while the clamp alone would make
        // it 1.
        if (s.ws_cells == 0) s.ws_cells = 8;
        s.ws_cells = std::clamp(s.ws_cells, 1, 16);
    }
}

// Writes starting labels for the first two players, for as many inputs as the console has, up to
// the 24 the arrays hold. Further players and inputs, and the alternate keys, keep the empty texts
// from the initial clearing.
void set_default_labels(LauncherModel* m) {
    const int inputs = m->profile ? std::min(kLauncherInputs, m->profile->button_count) : 12;
    for (int i = 0; i < inputs; ++i) {
        // The default table has twelve entries, so the test also guards the read: on a console
        // with 14 inputs, numbers 12 and 13 become "(unbound)".
        safe_copy(m->key_label[0][i], i < 12 ? kP1Defaults[i] : kUnboundLabel);
        safe_copy(m->key_label[1][i], kUnboundLabel);
        safe_copy(m->pad_label[0][i], kUnboundLabel);
        safe_copy(m->pad_label[1][i], kUnboundLabel);
    }
    // Each row decays to a pointer to its first character, so this empties the sixteen texts
    // themselves.
    for (char* label : m->hotkey_label) label[0] = '\0';
}

// The model's fallback for a disc the host could not describe: nothing is claimed about the image.
void set_unverified_disc(LauncherModel* m, int32_t verdict, const char* note) {
    // Clears everything first, so no serial, region or fingerprint of an earlier disc stays beside
    // the new note.
    std::memset(&m->disc_result, 0, sizeof m->disc_result);
    m->disc_result.verdict = verdict;
    safe_copy(m->disc_result.note, note);
}

// Copies field by field from the record a check filled in. Fields not named here keep the zeros
// verify_disc wrote beforehand.
void copy_disc_result(RirazaLauncherCDiscVerify& dst, const RirazaLauncherCDiscVerify& src) {
    safe_copy_field(dst.serial, src.serial);
    safe_copy_field(dst.region, src.region);
    dst.boot_found = src.boot_found;
    dst.verdict = src.verdict;
    dst.track_count = src.track_count;
    dst.fingerprint_valid = src.fingerprint_valid;
    safe_copy_field(dst.fingerprint, src.fingerprint);
    safe_copy_field(dst.note, src.note);
}

// Tries the host's check first, then the profile's fallback, and stops at the first one that
// returns non-zero. If neither delivers, the result is a bare verdict with a note.
void verify_disc(LauncherModel* m) {
    // Cleared before the media test, so deselecting a disc also removes its old result.
    std::memset(&m->disc_result, 0, sizeof m->disc_result);
    if (!m->media_selected) return;
    RirazaLauncherCDiscVerify record{};
    if (m->disc_verify && m->disc_verify(m->rom_path, &record)) {
        copy_disc_result(m->disc_result, record);
        return;
    }
    const auto fallback = m->profile ? m->profile->disc_verify_fallback : nullptr;
    if (fallback) {
        // Starts from zeros again, because the host's check may have filled part of the record
        // before it reported failure.
        record = RirazaLauncherCDiscVerify{};
        if (fallback(m->rom_path, &record)) {
            copy_disc_result(m->disc_result, record);
            return;
        }
    }
    // A check that ran and failed keeps PLAY off; a host without any check may still start the disc,
    // with a warning instead of an identity it never read.
    if (m->disc_verify || fallback) {
        set_unverified_disc(m, 3, kDiscNotCheckedNote);
    } else {
        set_unverified_disc(m, 2, kDiscNoCheckNote);
    }
}

// Puts the "--" placeholder in first, so each early return below leaves a valid text.
void measure_media(LauncherModel* m) {
    safe_copy(m->rom_size_text, "--");
    if (!m->media_selected) return;
    // Passing an error code selects the overloads that report a failed file query here instead of
    // throwing, so an unreadable path just keeps the placeholder.
    std::error_code ec;
    const std::filesystem::path path(m->rom_path);
    if (!std::filesystem::is_regular_file(path, ec)) return;
    const auto size = std::filesystem::file_size(path, ec);
    // On failure file_size returns the largest possible number, so the error code has to be tested
    // before the size is used. An empty file also keeps the placeholder.
    if (ec || size == 0) return;
    // A file of 4194304 bytes reads "4.00 MB (32 Mbit)". The Mbit figure is a whole-number
    // division, so 100000 bytes give "0.10 MB (0 Mbit)".
    std::snprintf(m->rom_size_text, sizeof m->rom_size_text, "%.2f MB (%ld Mbit)",
                  static_cast<double>(size) / kBytesPerMiB, static_cast<long>(size / kBytesPerMbit));
}

}  // namespace

// The steps depend on each other: the game description supplies the offers and ranges, the
// settings are then checked against them, and the profile has to be known before the pad, aspect
// and row checks and before the media is chosen.
void launcher_model_init(LauncherModel* m, const RirazaLauncherCSettings* settings,
                         const RirazaLauncherCGameInfo* game, const char* initial_media_path) {
    if (!m) return;
    // The steps below count on this: members they do not set are 0, null or an empty text. It is
    // valid because the model is a plain record that owns no memory.
    std::memset(m, 0, sizeof *m);
    if (game) {
        copy_game_description(m, *game);
    } else {
        m->title = "Unknown Game";
        m->region_label = "";
        m->players = 2;
        m->media_noun = "ROM";
    }

    // An alias of the model's own settings, so the helpers that take the model work on the same
    // record as the lines here.
    RirazaLauncherCSettings& s = m->settings;
    if (settings) {
        s = *settings;
        // Works on the copy; the host's record is const and stays untouched.
        terminate_texts(s);
    } else {
        s.rewind_depth = kDefaultRewindDepth;
        s.rewind_interval = kDefaultRewindInterval;
    }
    normalise_rewind(s);
    // Raises a speed that is too low, then limits it to the maximum. With a range of 2 to 8, 0
    // becomes 2 and 20 becomes 8. Without a game description both limits are 0, so the speed ends
    // at 0.
    if (s.fast_forward_speed < m->fast_forward_min || s.fast_forward_speed <= 0) s.fast_forward_speed = m->fast_forward_min;
    if (s.fast_forward_speed > m->fast_forward_max) s.fast_forward_speed = m->fast_forward_max;

    // The host's defaults are taken as a pair. If either table is missing, the shortcuts stored at
    // start serve as the defaults for both. The copy size comes from the model's arrays, so the
    // host's tables need eight entries each, whatever shortcut_count says.
    if (game && game->shortcut_key_defaults && game->shortcut_pad_defaults) {
        std::memcpy(m->shortcut_key_defaults, game->shortcut_key_defaults, sizeof m->shortcut_key_defaults);
        std::memcpy(m->shortcut_pad_defaults, game->shortcut_pad_defaults, sizeof m->shortcut_pad_defaults);
    } else {
        std::memcpy(m->shortcut_key_defaults, s.shortcut_key, sizeof m->shortcut_key_defaults);
        std::memcpy(m->shortcut_pad_defaults, s.shortcut_pad, sizeof m->shortcut_pad_defaults);
    }

    if (m->offers_scaling_filter) {
        s.output_filter = flag(s.output_filter);
        // The two options exclude each other and the output filter wins: if both are stored as 1,
        // sharp_fractional becomes 0.
        s.sharp_fractional = s.output_filter ? 0 : flag(s.sharp_fractional);
    }

    // A launch record belongs to one run: only the netplay table fills it, when a match starts.
    std::memset(&s.netplay_launch, 0, sizeof s.netplay_launch);
    launcher_netplay_init_defaults(m);

    // Keeps a private copy of the host's defaults. has_defaults is what the request and restore
    // functions test, so without this record they do nothing.
    if (game && game->defaults) {
        m->defaults = *game->defaults;
        terminate_texts(m->defaults);
        m->has_defaults = 1;
    }
    // Forced off when the game does not offer it, so a stored 1 does not carry over.
    s.adaptive_view = m->offers_adaptive_view ? flag(s.adaptive_view) : 0;
    // Zero is read as not set and becomes 1; other values are kept. A zero-filled record therefore
    // starts with the cards inserted.
    for (int32_t& inserted : s.memcard_inserted) {
        if (inserted == 0) inserted = 1;
    }

    m->profile = profile_by_console_name(m->console_name);
    if (!m->profile) {
        // For a missing or unknown console name the offers decide: a game that offers, say, a
        // renderer choice gets the first profile, and one with none of these flags gets the
        // second. From here on the profile is not null.
        const bool psx_flags = m->offers_pad_mode || m->offers_window_size || m->offers_renderer ||
                               m->offers_supersampling || m->offers_bios_select;
        m->profile = (game && psx_flags) ? &kSystemProfilePsx : &kSystemProfileSnes;
    }
    // The second limit on the player count: 8 players on a profile with a maximum of 2 become 2.
    // The profile's maximum must be at least 1, as std::clamp needs ordered bounds.
    m->players = std::clamp(m->players, 1, m->profile->max_players);

    normalise_pad_modes(m);
    launcher_model_inspect_tpak_ports(m);
    normalise_aspect(m);
    normalise_rows(m);
    normalise_pointer_and_cells(m);
    launcher_model_init_rom_patch(m);

    // Needs the profile, whose media kind decides between the disc check and the cartridge hash.
    // The returned prompt flag can be ignored because the model stores it as well.
    launcher_model_set_rom(m, initial_media_path);
    launcher_model_password_reload(m);
    // Two slots, the length of the model's memory-card summary arrays.
    for (int slot = 0; slot < 2; ++slot) launcher_model_refresh_memcard_summary(m, slot);
    launcher_setup_init_state(m);
    launcher_netplay_rejoin_lobby(m);
    set_default_labels(m);
}

// Hands back the whole record, including values that were normalised at the start and not touched
// by the player.
void launcher_model_commit(const LauncherModel* m, RirazaLauncherCSettings* host_settings) {
    if (!m || !host_settings) return;
    *host_settings = m->settings;
}

int launcher_model_set_rom(LauncherModel* m, const char* path) {
    if (!m) return 0;
    // A refused path changes nothing: the earlier media, its results and its prompt state stay,
    // and that state is returned.
    if (launcher_path_refused(path, sizeof m->rom_path)) return m->msu1_prompt;
    m->media_selected = flag(path && *path);
    safe_copy(m->rom_path, m->media_selected ? path : "");
    // Hashes and patch results belong to the previous media and must go before the new one is
    // examined; otherwise launcher_model_effective_rom_path would still return the old patched
    // image.
    m->rom_sha1_hex[0] = '\0';
    m->effective_rom_path[0] = '\0';
    m->effective_rom_sha1[0] = '\0';
    m->rom_patch_status[0] = '\0';

    if (m->media_selected) {
        // Takes the text after the last separator and accepts both kinds, so "a/b\c.bin" gives
        // "c.bin". A path ending in a separator gives an empty name.
        const char* base = m->rom_path;
        for (const char* c = m->rom_path; *c; ++c) {
            if (*c == '/' || *c == '\\') base = c + 1;
        }
        safe_copy(m->rom_file_name, base);
    } else {
        safe_copy(m->rom_file_name, "(none)");
    }
    // Reset before either check runs. The disc branch does not set these flags, so matches from an
    // earlier cartridge would otherwise remain.
    m->crc32_ok = m->sha256_ok = m->sha1_ok = 0;
    // Reads media_selected and rom_path, so it has to follow their assignment above.
    measure_media(m);

    if (m->profile && m->profile->media_kind == kMediaDisc) {
        verify_disc(m);
    } else {
        launcher_model_hash_cartridge(m);
    }

    // Other consoles: the offer to add MSU-1 support to a recognised cartridge.
    const bool prompt_due = m->offers_msu1 && m->msu1_patch_path && *m->msu1_patch_path && m->media_selected &&
                            m->crc32_ok && !m->msu1_prompt_handled;
    // Worked out again for each accepted path, so switching to media that is not recognised
    // withdraws the prompt.
    m->msu1_prompt = flag(prompt_due);
    return m->msu1_prompt;
}

const char* launcher_model_rom_path(const LauncherModel* m) { return m ? m->rom_path : ""; }

const char* launcher_model_effective_rom_path(const LauncherModel* m) {
    if (!m) return "";
    return m->effective_rom_path[0] ? m->effective_rom_path : m->rom_path;
}

// Combines the kinds of checksum with a logical and: a matching CRC-32 does not help if a SHA-256
// list is given and missed. Within one kind, the match flag already stands for the whole list.
int launcher_model_rom_verified(const LauncherModel* m) {
    if (!m || !m->media_selected) return 0;
    const bool has_crc = m->has_expected_crc32;
    const bool has_sha256 = m->expected_sha256_count > 0;
    const bool has_sha1 = m->expected_sha1_count > 0;
    // With nothing to compare against the answer is 0, so a 0 does not prove a mismatch.
    if (!has_crc && !has_sha256 && !has_sha1) return 0;
    if (has_crc && !m->crc32_ok) return 0;
    if (has_sha256 && !m->sha256_ok) return 0;
    if (has_sha1) return m->sha1_ok ? 1 : 0;
    return 1;
}

void launcher_model_set_view(LauncherModel* m, int view) {
    if (!m || view < 0 || view >= kViewCount) return;
    // Has to look at the old view before it is overwritten. Choosing Netplay while already there
    // keeps the flag.
    if (m->view == kViewNetplay && view != kViewNetplay) m->list_requested = 0;
    m->view = view;
}

void launcher_model_open_config(LauncherModel* m, int player) {
    if (!m) return;
    // Goes through launcher_model_set_view instead of assigning the view, so that leaving Netplay
    // this way also clears its list flag.
    launcher_model_set_view(m, kViewController);
    m->selected_player = std::clamp(player, 0, kLauncherPlayers - 1);
}

int launcher_model_can_restore_defaults(const LauncherModel* m) { return m ? m->has_defaults : 0; }

// Just raises the confirmation flag; the settings change in launcher_model_restore_defaults, which
// does not test that flag itself.
void launcher_model_request_restore_defaults(LauncherModel* m) {
    if (m && m->has_defaults) m->confirm_restore_defaults = 1;
}

void launcher_model_cancel_restore_defaults(LauncherModel* m) {
    if (m) m->confirm_restore_defaults = 0;
}

void launcher_model_restore_defaults(LauncherModel* m) {
    if (!m || !m->has_defaults) return;
    // Replaces the whole live record, not single rows. The defaults are copied and stay intact, so
    // the restore can be repeated.
    m->settings = m->defaults;
    // The stored defaults had only their texts cut at the start, so the rewind values are checked
    // here, after the copy.
    normalise_rewind(m->settings);
    m->confirm_restore_defaults = 0;
}

const char* launcher_button_name(int index) {
    // The sign is tested first, and the table size is cast to int so that both comparisons are
    // signed.
    return index >= 0 && index < static_cast<int>(std::size(kButtonNames)) ? kButtonNames[index] : "?";
}

const char* launcher_hotkey_name(int index) {
    return index >= 0 && index < static_cast<int>(std::size(kHotkeyNames)) ? kHotkeyNames[index] : "?";
}

const char* launcher_view_name(int index) {
    return index >= 0 && index < static_cast<int>(std::size(kViewNames)) ? kViewNames[index] : "?";
}

// Walks both texts in step and compares them folded to lower case. The folding covers just A to Z
// and does not depend on the locale; other bytes must match exactly.
int lps_streq_ci(const char* a, const char* b) {
    if (!a) a = "";
    if (!b) b = "";
    for (;; ++a, ++b) {
        char ca = *a, cb = *b;
        if (ca >= 'A' && ca <= 'Z') ca = static_cast<char>(ca - 'A' + 'a');
        if (cb >= 'A' && cb <= 'Z') cb = static_cast<char>(cb - 'A' + 'a');
        // Also catches different lengths: for "GB" and "GBC" the terminating zero meets "C" and
        // the result is 0.
        if (ca != cb) return 0;
        // Both characters are equal at this point, so a zero means that both texts ended together.
        if (!ca) return 1;
    }
}
