// Settings rows, memory-card slots and players.
#include "launcher/launcher_settings.h"

#include "devices/memcard.h"
#include "launcher/launcher_text.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <iterator>

namespace {

// Changes the player's settings inside the launcher model and turns them into the texts shown on
// screen. Each cycle, toggle or set function checks the model and, for optional features, whether
// the host offers them, then writes the new value straight into the settings; a label function
// reads the same value back and tolerates one that is out of range. Memory-card changes also
// refresh a summary kept beside the path, and multitap changes keep the selected player within the
// visible ones. Several labels live in static buffers, so such a text holds only until the same
// function is called again.
constexpr int32_t kWindowWidths[] = {960, 1280, 1600, 1920};
// Cycling follows the table's order, not the size of the numbers: 48000 is followed by 32040, then
// 32000.
constexpr int32_t kAudioRates[] = {32000, 44100, 48000, 32040};
constexpr int32_t kAntialiasing[] = {0, 2, 4, 8};
// 0 is a real choice, shown as "Display refresh", and not a mark for a missing value.
constexpr int32_t kInterpFpsTable[] = {0, 90, 120, 144, 165, 240};
constexpr int32_t kRewindDepths[] = {50, 100, 150, 200};
constexpr int32_t kRewindIntervals[] = {1, 4, 8, 12, 15};
constexpr const char* kFullscreenNames[] = {"Off", "Borderless", "Exclusive"};
constexpr const char* kAspectNames[] = {"4:3 (Native)", "16:9 (Widescreen)", "21:9 (Ultrawide)"};
constexpr const char* kScreenKindNames[] = {"Raw", "CRT", "Composite", "Trinitron"};
// Used in place of a stored 0, both when the value is changed and when it is shown.
constexpr int32_t kDefaultWsCells = 8;
constexpr int32_t kDeadzoneStepPct = 5;
constexpr int32_t kDeadzoneMaxPct = 50;
constexpr int32_t kSourceKeyboard = 1;
constexpr int32_t kPadModeDigital = 2;
// Bounds the slot number for the per-slot arrays of the model and its settings.
constexpr int kSlots = 2;

// Any non-zero value turns into 0, so a field holds exactly 0 or 1 afterwards, whatever a settings
// file had put there.
uint8_t toggled(int32_t v) { return v == 0 ? 1 : 0; }

// The entry after value in table, wrapping; a value not in the table gives fallback.
template <size_t N>
int32_t next_in(const int32_t (&table)[N], int32_t value, int32_t fallback) {
    // With kWindowWidths, 1280 gives 1600 and 1920 wraps to 960, while 1000 is not found and gives
    // the fallback.
    const auto* at = std::find(std::begin(table), std::end(table), value);
    if (at == std::end(table)) return fallback;
    return ++at == std::end(table) ? table[0] : *at;
}

template <size_t N>
bool in_table(const int32_t (&table)[N], int32_t value) {
    return std::find(std::begin(table), std::end(table), value) != std::end(table);
}

// The next index of a list of count entries, wrapping; a negative index counts as 0 first.
int32_t next_index(int32_t index, int32_t count) {
    // This test also keeps the remainder below from dividing by zero. An index past the end comes
    // back into range: 7 in a list of 5 gives 8 % 5 = 3.
    if (count <= 0) return 0;
    if (index < 0) index = 0;
    return (index + 1) % count;
}

// An index outside the list shows the nearest end instead of reading past it: 9 in a list of 5
// names gives the last one. The count is tested first because std::clamp needs a lower bound that
// is not above the upper one.
const char* clamped_name(const char* const* names, int32_t count, int32_t index) {
    if (!names || count <= 0) return "";
    const char* name = names[std::clamp(index, 0, count - 1)];
    return name ? name : "";
}

bool has_view_modes(const LauncherModel* m) { return m->view_modes && m->view_mode_count > 0; }
// A stored adaptive view counts only while the host offers it, so a setting left over from another
// host has no effect.
bool adaptive_on(const LauncherModel* m) { return m->offers_adaptive_view && m->settings.adaptive_view; }

// Has to choose between the lists by the same test as launcher_model_screen_kind_label; otherwise
// cycling would run over a different number of names than the label can show.
int32_t screen_kind_count(const LauncherModel* m) {
    const LauncherSystemProfile* p = m->profile;
    return (p && p->screen_kinds && p->screen_kind_count > 0) ? p->screen_kind_count
                                                             : static_cast<int32_t>(std::size(kScreenKindNames));
}

bool valid_slot(const LauncherModel* m, int slot) { return m && slot >= 0 && slot < kSlots; }

}  // namespace

// Display.

void launcher_model_cycle_scale(LauncherModel* m) {
    if (!m) return;
    int32_t& v = m->settings.window_scale;
    // Runs from 1 to 6: 5 becomes 6, then 6 is above 5 and returns to 1. Zero and negative values
    // also start at 1.
    v = (v <= 0 || v > 5) ? 1 : v + 1;
}

const char* launcher_model_scale_label(const LauncherModel* m) {
    // The buffer outlives the call, and the next call overwrites it; a caller that needs two
    // labels at once has to copy the first.
    static char label[16];
    std::snprintf(label, sizeof label, "%dx", m ? std::max(m->settings.window_scale, 1) : 1);
    return label;
}

void launcher_model_cycle_fullscreen(LauncherModel* m) {
    if (!m) return;
    // Clamping first brings a stray value into the cycle: 7 counts as 2 and becomes 0, -1 counts
    // as 0 and becomes 1.
    m->settings.fullscreen = (std::clamp(m->settings.fullscreen, 0, 2) + 1) % 3;
}

// Switches between off and borderless only: exclusive, value 2, goes to 0, and the next call gives
// 1.
int launcher_model_toggle_fullscreen(LauncherModel* m) {
    if (!m) return 0;
    m->settings.fullscreen = toggled(m->settings.fullscreen);
    return m->settings.fullscreen;
}

const char* launcher_model_fullscreen_label(const LauncherModel* m) {
    return kFullscreenNames[m ? std::clamp(m->settings.fullscreen, 0, 2) : 0];
}

void launcher_model_cycle_window_size(LauncherModel* m) {
    if (m) m->settings.window_width = next_in(kWindowWidths, m->settings.window_width, 1280);
}

const char* launcher_model_window_size_label(const LauncherModel* m) {
    static char label[32];
    const int32_t width = (m && m->settings.window_width > 0) ? m->settings.window_width : 960;
    const int32_t aspect = m ? m->settings.aspect_mode : 0;
    // The height follows from the width and the aspect, multiplied before dividing so that little
    // is lost to rounding. A width of 1280 gives 960 for 4:3, 720 for 16:9 and 548 for 21:9.
    const int32_t height = aspect <= 0 ? width * 3 / 4 : aspect == 1 ? width * 9 / 16 : width * 9 / 21;
    std::snprintf(label, sizeof label, "%d \u00d7 %d", width, height);
    return label;
}

void launcher_model_toggle_filter(LauncherModel* m) {
    if (!m) return;
    m->settings.output_filter = toggled(m->settings.output_filter);
    // Linear and sharp fractional exclude each other where the host offers the three-way filter;
    // without this line the label would go on saying "Sharp fractional".
    if (m->settings.output_filter && m->offers_scaling_filter) m->settings.sharp_fractional = 0;
}

void launcher_model_cycle_scaling_filter(LauncherModel* m) {
    if (!m || !m->offers_scaling_filter) return;
    RirazaLauncherCSettings& s = m->settings;
    // The cycle is Nearest, Linear, Sharp fractional, Nearest. Sharp is tested first, as in the
    // label, so if both flags are set the label reads "Sharp fractional" and the next step clears
    // both.
    if (s.sharp_fractional) {
        s.sharp_fractional = 0;
        s.output_filter = 0;
    } else if (s.output_filter) {
        s.output_filter = 0;
        s.sharp_fractional = 1;
    } else {
        s.output_filter = 1;
    }
}

const char* launcher_model_scaling_filter_label(const LauncherModel* m) {
    if (!m) return "Nearest";
    if (m->settings.sharp_fractional) return "Sharp fractional";
    return m->settings.output_filter ? "Linear" : "Nearest";
}

void launcher_model_toggle_affine_filter(LauncherModel* m) {
    if (m && m->offers_affine_filter) m->settings.affine_filter = toggled(m->settings.affine_filter);
}

void launcher_model_toggle_widescreen(LauncherModel* m) {
    if (m && m->offers_widescreen) m->settings.widescreen = toggled(m->settings.widescreen);
}

void launcher_model_toggle_adaptive_view(LauncherModel* m) {
    if (m && m->offers_adaptive_view) m->settings.adaptive_view = toggled(m->settings.adaptive_view);
}

void launcher_model_cycle_view_mode(LauncherModel* m) {
    if (!m) return;
    RirazaLauncherCSettings& s = m->settings;
    // Three schemes exclude each other: named views from the host, then the aspect bits of the
    // mask, then the plain widescreen flag. launcher_model_view_mode_label tests them in the same
    // order, so a step and its label agree.
    if (has_view_modes(m)) {
        if (adaptive_on(m)) {
            s.adaptive_view = 0;
            // Needed because entering the adaptive view leaves aspect_mode at the last view.
            // Without the reset, the next step would show that view again and then return to
            // adaptive, never reaching the first one.
            s.aspect_mode = 0;
        } else if (s.aspect_mode + 1 < m->view_mode_count && s.aspect_mode >= 0) {
            ++s.aspect_mode;
        } else if (m->offers_adaptive_view && s.aspect_mode >= 0) {
            // Reached after the last named view. With three views the full round is 0, 1, 2,
            // adaptive, 0; without an adaptive view it goes from 2 to 0.
            s.adaptive_view = 1;
        } else {
            s.aspect_mode = 0;
        }
        return;
    }
    if (m->view_mode_mask != 0) {
        if (adaptive_on(m)) {
            s.adaptive_view = 0;
            s.aspect_mode = 0;
            return;
        }
        // Looks only at modes above the current one, so unoffered ones are skipped: with just bit
        // 2 set in the mask, 0 goes directly to 2. From 2 the loop does not run, and the step ends
        // in the adaptive view or at 0.
        for (int32_t mode = std::max(s.aspect_mode, 0) + 1; mode <= 2; ++mode) {
            if (launcher_model_aspect_offered(m, mode)) {
                s.aspect_mode = mode;
                return;
            }
        }
        if (m->offers_adaptive_view) {
            s.adaptive_view = 1;
        } else {
            s.aspect_mode = 0;
        }
        return;
    }
    // Native, "16:9 fixed" (when offered), Adaptive (when offered), back to Native.
    if (adaptive_on(m)) {
        s.adaptive_view = 0;
        s.widescreen = 0;
    } else if (!s.widescreen && m->offers_widescreen) {
        s.widescreen = 1;
    } else if (m->offers_adaptive_view) {
        s.adaptive_view = 1;
        // Leaves only one of the two flags set, so that leaving the adaptive view leads back to
        // Native.
        s.widescreen = 0;
    } else {
        s.widescreen = 0;
    }
}

const char* launcher_model_view_mode_label(const LauncherModel* m) {
    if (!m) return "Native";
    if (adaptive_on(m)) return "Adaptive";
    if (has_view_modes(m)) return clamped_name(m->view_modes, m->view_mode_count, m->settings.aspect_mode);
    if (m->view_mode_mask != 0) return kAspectNames[std::clamp(m->settings.aspect_mode, 0, 2)];
    return m->settings.widescreen ? "16:9 fixed" : "Native";
}

// Mode 0, the native aspect, counts as offered even without a model. Modes 1 and 2 are bits 1 and
// 2 of the mask: a mask of 4 offers 21:9 but not 16:9.
int launcher_model_aspect_offered(const LauncherModel* m, int mode) {
    if (mode == 0) return 1;
    if (!m || (mode != 1 && mode != 2)) return 0;
    return (m->view_mode_mask >> mode) & 1;
}

void launcher_model_cycle_aspect(LauncherModel* m) {
    if (!m) return;
    // In fullscreen the adaptive view takes precedence, so the aspect stays as it is; in a window
    // it can still be changed.
    if (adaptive_on(m) && m->settings.fullscreen != 0) return;
    int32_t& a = m->settings.aspect_mode;
    if (has_view_modes(m)) {
        a = next_index(a, m->view_mode_count);
        return;
    }
    if (m->view_mode_mask == 0) return;
    int32_t next = a < 0 ? 1 : a >= 2 ? 0 : a + 1;
    // The order of these two tests matters: an unoffered 1 moves on to 2, which is then tested
    // itself and may fall to 0. With a mask of 2 the cycle is 0, 1, 0.
    if (next == 1 && !launcher_model_aspect_offered(m, 1)) next = 2;
    if (next == 2 && !launcher_model_aspect_offered(m, 2)) next = 0;
    a = next;
}

// Shows the stored aspect even while the adaptive view is on, unlike
// launcher_model_view_mode_label.
const char* launcher_model_aspect_label(const LauncherModel* m) {
    if (m && has_view_modes(m)) return clamped_name(m->view_modes, m->view_mode_count, m->settings.aspect_mode);
    return kAspectNames[m ? std::clamp(m->settings.aspect_mode, 0, 2) : 0];
}

void launcher_model_cycle_display_layout(LauncherModel* m) {
    if (!m || !m->display_layouts || m->display_layout_count <= 0) return;
    m->settings.display_layout = next_index(m->settings.display_layout, m->display_layout_count);
}

const char* launcher_model_display_layout_label(const LauncherModel* m) {
    if (!m || !m->display_layouts || m->display_layout_count <= 0) return "Default";
    return clamped_name(m->display_layouts, m->display_layout_count, m->settings.display_layout);
}

int launcher_model_ws_cells_delta(LauncherModel* m, int delta) {
    if (!m || !m->profile || !m->profile->offers_ws_cells) return 0;
    int32_t& cells = m->settings.ws_cells;
    // An untouched 0 counts as 8, so a delta of 1 stores 9. The result stays within 1 to 16, which
    // leaves the returned 0 free to mean that the option is not offered.
    cells = std::clamp((cells == 0 ? kDefaultWsCells : cells) + delta, 1, 16);
    return cells;
}

const char* launcher_model_ws_cells_label(const LauncherModel* m) {
    static char label[16];
    const int32_t cells = m ? m->settings.ws_cells : 0;
    std::snprintf(label, sizeof label, "%d cells", std::clamp(cells == 0 ? kDefaultWsCells : cells, 1, 16));
    return label;
}

// Sound.

void launcher_model_cycle_freq(LauncherModel* m) {
    if (m) m->settings.audio_frequency = next_in(kAudioRates, m->settings.audio_frequency, 32000);
}

const char* launcher_model_freq_label(const LauncherModel* m) {
    static char label[16];
    std::snprintf(label, sizeof label, "%d Hz", m ? m->settings.audio_frequency : 0);
    return label;
}

void launcher_model_volume_delta(LauncherModel* m, int delta) {
    // A step past either end stops there: 95 plus 10 stores 100.
    if (m) m->settings.volume = std::clamp(m->settings.volume + delta, 0, 100);
}

void launcher_model_set_audio_device(LauncherModel* m, const char* name) {
    if (m) safe_copy(m->settings.audio_device, name);
}

// An empty stored name stands for the system's own device, so no separate flag is needed for it.
const char* launcher_model_audio_device_label(const LauncherModel* m) {
    if (!m || !m->settings.audio_device[0]) return "(system default)";
    return m->settings.audio_device;
}

void launcher_model_toggle_spu_hq(LauncherModel* m) {
    if (m) m->settings.spu_hq = toggled(m->settings.spu_hq);
}

// Renderer and picture.

void launcher_model_toggle_renderer(LauncherModel* m) {
    if (!m) return;
    int32_t& r = m->settings.renderer;
    // A renderer list from the host is cycled through; without one there are two renderers and the
    // value flips between 0 and 1.
    r = m->renderer_count > 0 ? next_index(r, m->renderer_count) : toggled(r);
}

const char* launcher_model_renderer_label(const LauncherModel* m) {
    if (!m) return "Software";
    const int32_t r = m->settings.renderer;
    // The host's names come before the profile's, and those before the built-in pair. A profile
    // list is read as two entries, so any non-zero renderer shows its second name.
    if (m->renderer_labels && m->renderer_count > 0) return clamped_name(m->renderer_labels, m->renderer_count, r);
    if (m->profile && m->profile->renderer_labels) return clamped_name(m->profile->renderer_labels, 2, r != 0);
    return r != 0 ? "OpenGL" : "Software";
}

void launcher_model_cycle_supersampling(LauncherModel* m) {
    if (!m) return;
    int32_t& v = m->settings.supersampling;
    // Zero and below count as 1x, as in the label, so the step from there goes to 2. After 4 it
    // returns to 1.
    v = v <= 0 ? 2 : v >= 4 ? 1 : v + 1;
}

const char* launcher_model_supersampling_label(const LauncherModel* m) {
    static char label[16];
    const int32_t v = m ? m->settings.supersampling : 1;
    if (v <= 1) return "1x";
    std::snprintf(label, sizeof label, "%dx", std::min(v, 4));
    return label;
}

void launcher_model_cycle_aa(LauncherModel* m) {
    if (m) m->settings.antialiasing = next_in(kAntialiasing, m->settings.antialiasing, 0);
}

const char* launcher_model_aa_label(const LauncherModel* m) {
    switch (m ? m->settings.antialiasing : 0) {
    case 0: return "Off";
    case 2: return "2x";
    case 4: return "4x";
    case 8: return "8x";
    // A stored level outside the table, such as 3, still reads as switched on; the next step sets
    // it to 0.
    default: return "On";
    }
}

void launcher_model_toggle_texture_filter(LauncherModel* m) {
    if (m) m->settings.texture_filter = toggled(m->settings.texture_filter);
}

const char* launcher_model_texture_filter_label(const LauncherModel* m) {
    return (m && m->settings.texture_filter) ? "Bilinear" : "Nearest";
}

void launcher_model_cycle_fmv_filter(LauncherModel* m) {
    if (!m || !m->offers_fmv_filter) return;
    int32_t& f = m->settings.fmv_filter;
    // Values run from 1 to 4, and 4 % 4 + 1 wraps to 1. An unset 0 is shown as "Bicubic" like 4,
    // and it also steps to 1.
    f = (f < 1 || f > 4) ? 1 : f % 4 + 1;
}

const char* launcher_model_fmv_filter_label(const LauncherModel* m) {
    switch (m ? m->settings.fmv_filter : 4) {
    case 1: return "Nearest";
    case 2: return "Bilinear";
    case 3: return "Sharp";
    default: return "Bicubic";
    }
}

void launcher_model_set_shader_path(LauncherModel* m, const char* path) {
    if (!m || !m->offers_shader) return;
    safe_copy(m->settings.shader_path, path);
    // Tests the stored copy, so an empty path changes neither the output mode nor the renderer.
    if (m->settings.shader_path[0]) {
        m->settings.output_mode = 2;
        m->settings.renderer = 1;  // presets are OpenGL shaders
    }
}

// Removes the path only; the output mode and the renderer that setting a shader switched on stay
// as they are.
void launcher_model_clear_shader_path(LauncherModel* m) {
    if (m && m->offers_shader) m->settings.shader_path[0] = '\0';
}

int launcher_model_toggle_geometry_correction(LauncherModel* m) {
    if (!m) return 0;
    m->settings.geometry_correction = toggled(m->settings.geometry_correction);
    return m->settings.geometry_correction;
}

// Reports 1 while geometry correction is on but supersampling is still at 1x; from 2x on it
// reports 0.
int launcher_model_geometry_correction_inert(const LauncherModel* m) {
    return (m && m->settings.geometry_correction && m->settings.supersampling < 2) ? 1 : 0;
}

void launcher_model_toggle_perspective_texturing(LauncherModel* m) {
    if (m) m->settings.perspective_texturing = toggled(m->settings.perspective_texturing);
}

int launcher_model_cycle_screen_kind(LauncherModel* m) {
    if (!m) return 0;
    int32_t& k = m->settings.screen_kind;
    k = next_index(k, screen_kind_count(m));
    // Tells the caller that the cycle came round to the first kind: in a list of four, 3 becomes 0
    // and gives 1, while 0 becomes 1 and gives 0.
    return k == 0 ? 1 : 0;
}

const char* launcher_model_screen_kind_label(const LauncherModel* m) {
    if (!m) return kScreenKindNames[0];
    const LauncherSystemProfile* p = m->profile;
    if (p && p->screen_kinds && p->screen_kind_count > 0) {
        return clamped_name(p->screen_kinds, p->screen_kind_count, m->settings.screen_kind);
    }
    return clamped_name(kScreenKindNames, static_cast<int32_t>(std::size(kScreenKindNames)), m->settings.screen_kind);
}

int launcher_model_toggle_frame_interp(LauncherModel* m) {
    if (!m) return 0;
    m->settings.frame_interpolation = toggled(m->settings.frame_interpolation);
    return m->settings.frame_interpolation;
}

void launcher_model_cycle_interp_fps(LauncherModel* m) {
    if (m) m->settings.frame_interpolation_fps = next_in(kInterpFpsTable, m->settings.frame_interpolation_fps, 90);
}

const char* launcher_model_interp_fps_label(const LauncherModel* m) {
    static char label[16];
    const int32_t fps = m ? m->settings.frame_interpolation_fps : 0;
    if (fps == 0) return "Display refresh";
    std::snprintf(label, sizeof label, "%d fps", fps);
    return label;
}

void launcher_model_toggle_integer_scale(LauncherModel* m) {
    if (m && m->offers_integer_scale) m->settings.integer_scale = toggled(m->settings.integer_scale);
}

// Timing and system.

void launcher_model_cycle_rewind_depth(LauncherModel* m) {
    if (m && m->offers_rewind) m->settings.rewind_depth = next_in(kRewindDepths, m->settings.rewind_depth, 100);
}

const char* launcher_model_rewind_depth_label(const LauncherModel* m) {
    static char label[16];
    const int32_t v = m ? m->settings.rewind_depth : 0;
    // An unknown depth is shown as 50, and the cycle's fallback of 100 is the entry after 50, so
    // the first step looks like a normal one.
    std::snprintf(label, sizeof label, "%d", in_table(kRewindDepths, v) ? v : 50);
    return label;
}

void launcher_model_cycle_rewind_interval(LauncherModel* m) {
    if (m && m->offers_rewind) {
        m->settings.rewind_interval = next_in(kRewindIntervals, m->settings.rewind_interval, 15);
    }
}

const char* launcher_model_rewind_interval_label(const LauncherModel* m) {
    static char label[16];
    const int32_t v = m ? m->settings.rewind_interval : 0;
    std::snprintf(label, sizeof label, "%d", in_table(kRewindIntervals, v) ? v : 15);
    return label;
}

void launcher_model_cycle_vsync(LauncherModel* m) {
    if (!m || !m->offers_vsync) return;
    int32_t& v = m->settings.vsync;
    // Values are 1 for on, 2 for off and 3 for adaptive. An unset 0 is labelled "On" and so steps
    // to 2, just as 1 does.
    v = (v < 1 || v > 3) ? 2 : v % 3 + 1;
}

const char* launcher_model_vsync_label(const LauncherModel* m) {
    switch (m ? m->settings.vsync : 1) {
    case 2: return "Off";
    case 3: return "Adaptive";
    default: return "On";
    }
}

int launcher_model_toggle_skip_fmv(LauncherModel* m) {
    if (!m) return 0;
    m->settings.skip_fmv = toggled(m->settings.skip_fmv);
    return m->settings.skip_fmv;
}

int launcher_model_toggle_turbo_loads(LauncherModel* m) {
    if (!m) return 0;
    m->settings.turbo_loads = toggled(m->settings.turbo_loads);
    return m->settings.turbo_loads;
}

void launcher_model_cycle_language(LauncherModel* m) {
    if (!m || !m->languages || m->language_count <= 0) return;
    m->settings.language = next_index(m->settings.language, m->language_count);
}

const char* launcher_model_language_label(const LauncherModel* m) {
    if (!m || !m->languages || m->language_count <= 0) return "";
    return clamped_name(m->languages, m->language_count, m->settings.language);
}

// Input.

int launcher_model_cycle_deadzone_pct(LauncherModel* m) {
    if (!m) return 0;
    int32_t pct = std::clamp(m->settings.deadzone_pct[0], 0, kDeadzoneMaxPct);
    // Rounds down to a multiple of 5 before adding a step: 12 becomes 10 and then 15. From 50 the
    // sum is 55, which the next line turns into 0.
    pct = pct / kDeadzoneStepPct * kDeadzoneStepPct + kDeadzoneStepPct;
    if (pct > kDeadzoneMaxPct) pct = 0;
    // Both entries get the same value, and the label and the next step read only the first.
    m->settings.deadzone_pct[0] = m->settings.deadzone_pct[1] = pct;
    return pct;
}

const char* launcher_model_deadzone_pct_label(const LauncherModel* m) {
    static char label[16];
    std::snprintf(label, sizeof label, "%d%%", m ? std::clamp(m->settings.deadzone_pct[0], 0, kDeadzoneMaxPct) : 0);
    return label;
}

const char* launcher_model_player_src_label(const LauncherModel* m, int player) {
    if (!m) return "None";
    // The player number is clamped, not refused, so a number past the end describes the last
    // player.
    const int p = std::clamp(player, 0, kLauncherPlayers - 1);
    const int32_t source = m->settings.player_source[p];
    if (source <= 0) return "None";
    if (source == kSourceKeyboard) {
        // The mouse belongs to the first player alone; other keyboard players read "Keyboard" even
        // while it is enabled.
        return (p == 0 && m->offers_mouse && m->settings.mouse_enabled) ? "Keyboard + Mouse" : "Keyboard";
    }
    // The plain name "Gamepad" says nothing about which pad is meant, so the stored identifier is
    // preferred to it and the word itself comes last.
    if (m->pad_name[p][0] && std::strcmp(m->pad_name[p], "Gamepad") != 0) return m->pad_name[p];
    if (m->settings.pad_guid[p][0]) return m->settings.pad_guid[p];
    return "Gamepad";
}

// Memory cards.

void launcher_model_refresh_memcard_summary(LauncherModel* m, int slot) {
    if (!valid_slot(m, slot)) return;
    // Cleared before anything can fail: with no path, no inspect callback or a failed inspection,
    // the slot shows no summary instead of the previous card's.
    m->memcard_used_mask[slot] = 0;
    m->memcard_formatted[slot] = 0;
    m->memcard_summary_valid[slot] = 0;
    const char* path = m->settings.memcard_path[slot];
    if (!m->memcard_inspect || !path[0]) return;
    RirazaLauncherCMemcard card{};
    if (!m->memcard_inspect(path, &card)) return;
    uint16_t mask = 0;
    // A PlayStation card has 15 save blocks, which fit the 16-bit mask as bits 0 to 14. With
    // blocks 0 and 3 in use the mask is 9.
    for (int b = 0; b < 15; ++b) {
        if (card.block_used[b]) mask = static_cast<uint16_t>(mask | (1u << b));
    }
    m->memcard_used_mask[slot] = mask;
    m->memcard_formatted[slot] = card.formatted ? 1 : 0;
    m->memcard_summary_valid[slot] = 1;
}

void launcher_model_set_memcard_path(LauncherModel* m, int slot, const char* path) {
    // A refused path leaves the slot's old path and its summary in place, so the two still belong
    // together.
    if (!valid_slot(m, slot) || launcher_path_refused(path, sizeof m->settings.memcard_path[slot])) return;
    safe_copy(m->settings.memcard_path[slot], path);
    // The summary describes the file at the old path until it is read again, so this has to follow
    // the copy.
    launcher_model_refresh_memcard_summary(m, slot);
}

// Only the inserted flag changes; the path and the summary are kept for when the card goes back
// in.
void launcher_model_toggle_memcard(LauncherModel* m, int slot) {
    if (valid_slot(m, slot)) m->settings.memcard_inserted[slot] = toggled(m->settings.memcard_inserted[slot]);
}

void launcher_model_new_memcard(LauncherModel* m, int slot, const char* path) {
    if (!valid_slot(m, slot) || !path || !*path) return;
    // Refused before the card is made: a card the slot cannot name would be left behind.
    if (launcher_path_refused(path, sizeof m->settings.memcard_path[slot])) return;
    // Any result other than 0 counts as a failure and leaves the slot with its previous card.
    if (recompui_memcard_format_file(path) != 0) return;
    launcher_model_set_memcard_path(m, slot, path);
}

int recompui_memcard_format_file(const char* path) {
    // The card layout is the machine's own: the memory-card module formats cards the same way.
    return memcard_format_file(path);
}

// Players and the multitap.

int launcher_model_multitap_available(const LauncherModel* m) {
    // Needs more than two players as well as the PS1 profile; the null tests come first because
    // strcmp cannot take a null text.
    return (m && m->players > 2 && m->profile && m->profile->platform_id &&
            std::strcmp(m->profile->platform_id, "psx") == 0)
               ? 1
               : 0;
}

// The stored flag alone is not enough: it may still be set when the current game or console has no
// multitap.
int launcher_model_multitap_enabled(const LauncherModel* m) {
    return (launcher_model_multitap_available(m) && m->settings.multitap) ? 1 : 0;
}

void launcher_model_toggle_multitap(LauncherModel* m) {
    if (!launcher_model_multitap_available(m)) return;
    m->settings.multitap = toggled(m->settings.multitap);
    const int visible = m->settings.multitap ? std::min(m->players, kLauncherPlayers) : 2;
    // Switching the multitap off hides players 2 and up, counted from 0. If player 3 was selected,
    // the selection moves to 1, the last one still visible.
    if (m->selected_player > visible - 1) m->selected_player = visible - 1;
}

int launcher_model_visible_player_count(const LauncherModel* m) {
    if (!m) return 1;
    // With a multitap that is available but off, two players are shown however many the game
    // allows; other cases show the model's count, with at least one.
    if (launcher_model_multitap_available(m) && !m->settings.multitap) return 2;
    return std::clamp(m->players, 1, kLauncherPlayers);
}

int launcher_model_multitap_analog_available(const LauncherModel* m) {
    if (!launcher_model_multitap_available(m)) return 0;
    // Analog is ruled out only when the host fixes the pads to digital; if the player may choose
    // the mode, the fixed value does not matter.
    const bool locked_digital = !m->pad_mode_selectable && m->fixed_pad_mode == kPadModeDigital;
    return locked_digital ? 0 : 1;
}

int launcher_model_multitap_analog_enabled(const LauncherModel* m) {
    return (launcher_model_multitap_analog_available(m) && m->settings.multitap_analog) ? 1 : 0;
}

// While analog is not available the stored choice is left alone, so it applies again once it
// becomes available.
void launcher_model_toggle_multitap_analog(LauncherModel* m) {
    if (launcher_model_multitap_analog_available(m)) m->settings.multitap_analog = toggled(m->settings.multitap_analog);
}
