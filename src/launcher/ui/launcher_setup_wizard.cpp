// The first-run set-up wizard and the jobs' progress window: the tool-chain page, the BIOS-and-disc page
// with its console-specific texts, the prepare step, and the progress window that replaces the wizard
// while a background job runs.
#include "launcher/ui/launcher_setup_wizard.h"

#include "launcher/launcher_jobs.h"
#include "launcher/launcher_pickers.h"
#include "launcher/launcher_setup.h"
#include "launcher/ui/launcher_file_browser.h"
#include "launcher/ui/launcher_file_request.h"
#include "launcher/ui/launcher_panels.h"
#include "launcher/ui/launcher_screen_hooks.h"
#include "launcher/ui/launcher_web_link.h"
#include "launcher/ui/launcher_widgets.h"

#include <imgui.h>

#include <algorithm>
#include <cfloat>
#include <cstdio>
#include <cstring>

namespace {

// Title and ImGui identity at once: opening, testing and closing a popup must use the same string
// at the same window level, or close_stale_popup would miss a popup that is still open.
constexpr const char* kWizardPopup = "First-run setup";
constexpr const char* kProgressPopup = "Setup progress";
constexpr float kWizardWidth = 640.0f;
constexpr float kWizardWidthWithBrowser = 720.0f;
// Both widths above are larger than this minimum, so the minimum and maximum given to ImGui come
// out equal and the wizard's width is fixed at 640 or 720.
constexpr float kWizardMinWidth = 520.0f;
// Taken of the main viewport's height: at 1000 units the wizard grows with its contents up to 920
// and scrolls beyond that.
constexpr float kWizardMaxHeightShare = 0.92f;
constexpr float kProgressWidth = 480.0f;

// The lengths of these lists are passed as plain numbers at the calls (3, 7, 1 and 2), so a
// pattern added here also needs its call changed. A number too large would read past the array.
constexpr const char* kPsxDiscPrep[] = {"*.cue", "*.bin", "*.car"};
constexpr const char* kDumpPatterns[] = {"*.cue", "*.iso", "*.bin", "*.img", "*.car", "*.chd", "*.*"};
constexpr const char* kZipPatterns[] = {"*.zip"};
constexpr const char* kBiosPatterns[] = {"*.bin", "*.rom"};

// Chooses texts, numbering hints and dialog titles only. Whether the console's media is a disc is
// decided apart from this, by disc_console from the profile.
enum class ConsoleClass { PlayStation, GameBoyAdvance, SuperNintendo, Generic };

// Searches the console's name for known words and takes the first class that matches, so a name
// holding words of two classes gets the earlier one. "Sony PSX" gives PlayStation; a null, empty
// or unknown name gives Generic.
ConsoleClass console_class(const char* name) {
    for (const char* word : {"PLAYSTATION", "PSX", "PS1"}) {
        if (setup_plat_contains_ci(name, word)) return ConsoleClass::PlayStation;
    }
    for (const char* word : {"GAME BOY ADVANCE", "GBA"}) {
        if (setup_plat_contains_ci(name, word)) return ConsoleClass::GameBoyAdvance;
    }
    for (const char* word : {"SUPER NINTENDO", "SNES"}) {
        if (setup_plat_contains_ci(name, word)) return ConsoleClass::SuperNintendo;
    }
    return ConsoleClass::Generic;
}

const char* game_name(const LauncherModel* m) { return (m->title && *m->title) ? m->title : "this game"; }
const char* media_noun(const LauncherModel* m) { return (m->media_noun && *m->media_noun) ? m->media_noun : "ROM"; }
bool has_text(const char* s) { return s && *s; }
// Either slot is enough for the page to offer the prepare section.
bool has_prepare(const LauncherModel* m) { return m->prepare_disc || m->prepare_disc_progress; }
bool disc_console(const LauncherModel* m) { return m->profile && m->profile->media_kind == 1; }
// A selected file whose size text is still "--" does not count. The comparison dereferences
// rom_size_text without a null test, so it must point to a string whenever media is selected.
bool media_sized(const LauncherModel* m) { return m->media_selected && std::strcmp(m->rom_size_text, "--") != 0; }

// Text in a colour, wrapped to the window.
void wrapped(const LauncherColor& colour, const char* text) { ui_text_wrapped_colored(colour, text); }

void heading(const LauncherTheme& th, const char* text) { ui_text_colored(th.accent, text); }

// A path cut from the left to fit, in the text colour when set, else the empty text muted.
void path_text(const LauncherTheme& th, const char* path, const char* empty, float width) {
    // Room for the shortened copy only; the path in the model stays whole.
    char shown[512];
    const bool set = has_text(path);
    elide_left(set ? path : empty, width, shown, sizeof shown);
    ui_text_colored(set ? th.text : th.text_muted, shown);
}

void mark(const LauncherTheme& th, bool ok) {
    if (ok) {
        ui_text_colored(th.ok, "OK");
    } else {
        ui_text_colored(th.warn, "Needed");
    }
}

// The two texts are independent and may both show. The tool-chain page and the BIOS-and-disc page
// share them, which is why going back clears them.
void status_lines(const LauncherModel* m, const LauncherTheme& th) {
    if (m->job_status[0]) wrapped(th.ok, m->job_status);
    if (m->job_error[0]) wrapped(th.warn, m->job_error);
}

// Closes a popup of this level that is still open though nothing draws it any more (a modal left open
// would keep every other window from taking input).
void close_stale_popup(const char* name) {
    if (!ImGui::IsPopupOpen(name)) return;
    // ImGui closes a popup only from inside its own Begin/End pair, so the stale one is begun once
    // more just to be closed. EndPopup belongs inside the branch because it may follow only a
    // Begin that returned true.
    if (ImGui::BeginPopupModal(name, nullptr, ImGuiWindowFlags_NoSavedSettings)) {
        ImGui::CloseCurrentPopup();
        ImGui::EndPopup();
    }
}

// --- Tool-chain page -------------------------------------------------------------------------------

// Returns true when a job started (the popup is closed and the progress window takes over).
bool toolchain_page(LauncherModel* m, const LauncherTheme& th) {
    // One page serves both the first installation and an update. It is an update only when a
    // working tool chain exists, a newer one is known and the user has not skipped it; otherwise
    // the installation texts are used.
    const bool update = m->toolchain_ready && m->toolchain_update_available && !m->toolchain_update_skipped;
    char text[512];
    heading(th, update ? "Toolchain update" : "Build tools");
    // Either format takes exactly one string, the game's name; a changed text must keep that
    // single %s.
    std::snprintf(text, sizeof text,
                  update ? "%s found a newer portable cmake/clang pack. Update now (recommended), keep your current "
                           "install for this session, or install from an offline zip."
                         : "%s builds game sources on your machine. Install the portable cmake/clang pack "
                           "(cmake-clang-v1), or provide a matching zip for offline setup.",
                  game_name(m));
    wrapped(th.text_muted, text);
    ui_spacer(12.0f);
    heading(th, "1. Portable toolchain");
    wrapped(th.text_muted,
            "Automatic download pulls the latest cmake-clang-v1 release and caches it for reuse across titles (no "
            "per-game version pin). Uncheck to browse a local zip instead (for offline machines, grab a release "
            "asset from the repo below).");
    // Shown as soon as one version is known, with a dash for the other. With no installed version
    // and no update pending, the line appears only if the latest version is known.
    if (update || m->toolchain_installed_version[0] || m->toolchain_latest_version[0]) {
        std::snprintf(text, sizeof text, "Installed: %s   Latest: %s",
                      m->toolchain_installed_version[0] ? m->toolchain_installed_version : "—",
                      m->toolchain_latest_version[0] ? m->toolchain_latest_version : "—");
        ui_text_colored(update ? th.warn : th.ok, text);
    }
    ImGui::TextUnformatted("Source / manual download:");
    ImGui::SameLine();
    draw_web_link(has_text(m->toolchain_repository_name) ? m->toolchain_repository_name : "toolchain repository",
                  m->toolchain_repository_url);

    // ImGui edits a bool while the model holds an integer flag, so the value is copied out and
    // written back only when the box changes.
    bool auto_download = m->toolchain_auto_download != 0;
    if (ImGui::Checkbox(update ? "Download toolchain update##tc" : "Download latest portable toolchain##tc",
                        &auto_download)) {
        m->toolchain_auto_download = auto_download ? 1 : 0;
        // Turning the download on drops the last job's error, which would otherwise stay on show
        // below; turning it off leaves the error.
        if (auto_download) m->job_error[0] = '\0';
    }
    // Reads the flag after the checkbox has written it, so the zip row appears or goes in the same
    // frame as the click.
    if (!m->toolchain_auto_download) {
        heading(th, "Toolchain zip");
        wrapped(th.text_muted, "Select a cmake-clang-v1 zip downloaded from the toolchain's release page.");
        draw_web_link("Open brindle-toolchains releases", m->toolchain_releases_url);
        path_text(th, m->toolchain_zip_path, "(none selected)", 320.0f);
        ImGui::SameLine();
        // Tests only that a path has been chosen, not that the file exists or is a usable zip.
        mark(th, m->toolchain_zip_path[0] != '\0');
        ImGui::SameLine();
        if (ImGui::Button("Browse zip…##tc", ImVec2(128.0f, 32.0f))) {
            request_file_picker(m, kPickToolchainZip, "Select cmake-clang-v1 toolchain zip", kZipPatterns, 1,
                                "Toolchain zip archives", true);
        }
    }
    status_lines(m, th);

    ui_spacer(8.0f);
    // The model decides whether the step may go on. ImGui reports no press for a button inside
    // BeginDisabled(true), so next can be true only when this is.
    const bool can_advance = launcher_model_can_advance_toolchain(m);
    ImGui::BeginDisabled(!can_advance);
    const bool next = ImGui::Button(update ? "Update##tc_next" : "Next##tc_next", ImVec2(140.0f, 34.0f));
    ImGui::EndDisabled();
    if (!can_advance) ui_hover_text("Enable automatic download or select a toolchain zip");
    if (next) {
        launcher_model_start_ensure_toolchain(m);
        // Asking for the job does not prove that it started. Only job_running hands over to the
        // progress window; if it stays zero, the page remains open with its buttons.
        if (m->job_running) return true;
    }
    if (update) {
        ImGui::SameLine();
        if (ImGui::Button("Skip for now##tc_skip", ImVec2(140.0f, 34.0f))) launcher_model_skip_toolchain_update(m);
        ui_hover_text("Keep the installed toolchain for this session.");
    }
    ImGui::SameLine();
    // Only records the result. The page still returns false, so the wizard popup is not closed
    // from here.
    if (ImGui::Button("Quit", ImVec2(100.0f, 34.0f))) m->result = kLauncherScriptEnd;
    return false;
}

// --- BIOS-and-disc page ----------------------------------------------------------------------------

void intro(const LauncherModel* m, const LauncherTheme& th, ConsoleClass cls, bool confirm, bool bios) {
    const char* game = game_name(m);
    const char* noun = media_noun(m);
    // snprintf cuts a text that would not fit, so a very long game name shortens the message
    // instead of overrunning the buffer.
    char text[768];
    // Kept by every branch that is not a confirmation.
    const char* title = "Setup required";
    if (confirm && bios && cls == ConsoleClass::PlayStation) {
        title = "Confirm BIOS and disc";
        std::snprintf(text, sizeof text,
                      "This build is already generated. Select a PlayStation BIOS (or keep OpenBIOS) and a Redump-style "
                      ".cue with sibling .bin tracks so %s can launch. Your previous disc/BIOS picks were cleared from "
                      "settings.",
                      game);
    } else if (confirm && bios) {
        title = "Confirm BIOS and disc";
        std::snprintf(text, sizeof text,
                      "This build is already ready. Confirm a BIOS image and a playable %s below — previous picks were "
                      "cleared from settings.",
                      noun);
    } else if (confirm) {
        title = "Confirm disc";
        std::snprintf(text, sizeof text,
                      "This build is already ready. Confirm a playable %s below — the previous pick was cleared from "
                      "settings.",
                      noun);
    } else if (cls == ConsoleClass::PlayStation && bios) {
        // Three strings are filled in here, game, noun and noun again, because the media is named
        // a second time in the last sentence.
        std::snprintf(text, sizeof text,
                      "%s needs a playable %s before you can launch. This build includes a bundled BIOS (OpenBIOS) by "
                      "default. Setup also looks for a retail SCPH1001.BIN beside the install and uses it when found; "
                      "otherwise OpenBIOS stays selected. Use a Redump-style .cue with sibling .bin tracks (.iso is not "
                      "accepted). Pick your %s below (you must legally own these dumps).",
                      game, noun, noun);
    } else if (cls == ConsoleClass::GameBoyAdvance && bios) {
        std::snprintf(text, sizeof text,
                      "%s needs a Game Boy Advance BIOS dump and a playable %s before you can launch. Pick both below "
                      "(you must legally own these dumps).",
                      game, noun);
    } else if (cls == ConsoleClass::SuperNintendo) {
        std::snprintf(text, sizeof text,
                      "%s needs a playable Super Nintendo %s before you can launch. Pick your file below (you must "
                      "legally own this dump).",
                      game, noun);
    } else if (bios) {
        std::snprintf(text, sizeof text,
                      "%s needs a BIOS image and a playable %s before you can launch. Pick both below (you must legally "
                      "own these dumps).",
                      game, noun);
    } else {
        std::snprintf(text, sizeof text,
                      "%s needs a playable %s before you can launch. Pick your file below (you must legally own this "
                      "dump).",
                      game, noun);
    }
    heading(th, title);
    wrapped(th.text_muted, text);
}

// Section 1 of the page, drawn only when the host offers a BIOS choice; media_section and
// prepare_section then number themselves 2 and 3 instead of 1 and 2.
void bios_section(LauncherModel* m, const LauncherTheme& th, ConsoleClass cls) {
    struct Texts {
        const char* heading;
        const char* explanation;
        const char* empty;
        const char* picker_title;
    };
    static constexpr Texts kPlayStation = {
        "1. PlayStation BIOS (optional)",
        "Default: bundled OpenBIOS. Setup auto-selects SCPH1001.BIN if it finds a validated dump beside the install; "
        "otherwise browse for your own (exactly 512 KB).",
        "OpenBIOS", "Select PlayStation BIOS (SCPH1001.BIN)"};
    static constexpr Texts kGameBoyAdvance = {
        "1. GBA BIOS (required)",
        "Browse for your own gba_bios.bin (16 KB, its name starting with the first eight hex digits of its SHA-1) "
        "dumped from a Game Boy Advance; setup packages do not ship this BIOS.",
        "(none selected)", "Select GBA BIOS (gba_bios.bin)"};
    // Used for the Super Nintendo class as well as for Generic.
    static constexpr Texts kOther = {"1. BIOS", "Browse for a BIOS image required by this console.", "(none selected)",
                                     "Select BIOS file"};
    const Texts& t = cls == ConsoleClass::PlayStation      ? kPlayStation
                     : cls == ConsoleClass::GameBoyAdvance ? kGameBoyAdvance
                                                           : kOther;
    ui_spacer(10.0f);
    heading(th, t.heading);
    wrapped(th.text_muted, t.explanation);
    // Follows the model's BIOS check and not the path, so the mark and the path beside it can
    // differ, for example a chosen file that the check refused.
    mark(th, m->bios_ok != 0);
    ImGui::SameLine();
    path_text(th, m->settings.bios_path, t.empty, 300.0f);
    ImGui::SameLine();
    // Pushed for the Browse button alone; each push needs its pop, or the padding would spread to
    // everything drawn afterwards.
    ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(12.0f, 6.0f));
    if (ImGui::Button("Browse BIOS##setup", ImVec2(120.0f, 32.0f))) {
        request_file_picker(m, kPickBiosFile, t.picker_title, kBiosPatterns, 2, "BIOS image (.bin .rom)", true);
    }
    ImGui::PopStyleVar();
    if (cls == ConsoleClass::PlayStation) {
        ImGui::SameLine();
        // Read once before the button, so that its enabled state and its tooltip agree within the
        // frame even if the click changes the path.
        const bool has_path = m->settings.bios_path[0] != '\0';
        ImGui::BeginDisabled(!has_path);
        const bool use_open_bios = ImGui::Button("Use OpenBIOS##setup", ImVec2(128.0f, 32.0f));
        ImGui::EndDisabled();
        ui_hover_text(has_path ? "Switch to bundled OpenBIOS (no rebuild)." : "OpenBIOS is already selected.");
        if (use_open_bios) launcher_model_request_bios_path(m, "");
    }
    // The message shows whether or not the BIOS was accepted; only a checksum mismatch turns it to
    // the warning colour.
    if (m->bios_message[0]) wrapped(m->bios_crc_mismatch ? th.warn : th.text_muted, m->bios_message);
    ui_spacer(12.0f);
}

// The last extension of a path (".BIN"), or empty.
const char* last_extension(const char* path) {
    // Moves past every separator of either kind, so a dot in a folder name is not taken for an
    // extension: "/games.v2/track" leaves "track" and gives an empty result, while
    // "/games.v2/track.BIN" gives ".BIN". The path must not be null, and the result points into
    // it, so it lives only as long as the path does.
    const char* base = path;
    for (const char* c = path; *c; ++c) {
        if (*c == '/' || *c == '\\') base = c + 1;
    }
    const char* dot = std::strrchr(base, '.');
    return dot ? dot : "";
}

bool same_ci(const char* a, const char* b) { return lps_streq_ci(a, b) != 0; }

// Shows the media file, its state and the Browse button. Its mark is for display only: whether the
// set-up may end is asked of launcher_model_can_finish_setup.
void media_section(LauncherModel* m, const LauncherTheme& th, ConsoleClass cls, bool bios) {
    const char* noun = media_noun(m);
    char text[256];
    std::snprintf(text, sizeof text, "%s. %s image", bios ? "2" : "1", noun);
    heading(th, text);
    if (cls == ConsoleClass::PlayStation) {
        wrapped(th.text_muted,
                "This game needs its disc as a .cue sheet with its .bin tracks, or the official digital re-release "
                "image (.car). The number of tracks matters: multitrack dumps made the Redump way usually match. You "
                "can dump your own physical disc with an outside dumping tool; a single-track .bin or .iso cannot be "
                "turned into a multitrack dump.");
        draw_web_link("Open redumper", m->dumping_tool_url);
    } else {
        wrapped(th.text_muted, cls == ConsoleClass::GameBoyAdvance  ? "Select your verified Game Boy Advance ROM (.gba)."
                               : cls == ConsoleClass::SuperNintendo ? "Select your Super Nintendo ROM (.sfc / .smc)."
                                                                    : "Select your game ROM file.");
    }
    const bool disc = disc_console(m);
    // For a cartridge, a selected file with a known size is enough. A disc must also have a
    // verdict other than 0 and 3: with a size and verdict 1 it is marked OK, with verdict 0 it is
    // still needed.
    const bool needed = !m->media_selected || std::strcmp(m->rom_size_text, "--") == 0 ||
                        (disc && (m->disc_result.verdict == 0 || m->disc_result.verdict == 3));
    mark(th, !needed);
    ImGui::SameLine();
    // The path is read only while media is selected, so one left in the model without a selection
    // is not shown as the choice.
    path_text(th, m->media_selected ? m->rom_path : "", "(none selected)", 360.0f);
    ImGui::SameLine();
    // The buffer that held the heading is reused for the label; ImGui has finished with a text
    // once the call that draws it returns.
    std::snprintf(text, sizeof text, "Browse %s##setup", noun);
    if (ImGui::Button(text, ImVec2(128.0f, 32.0f))) {
        char title[128];
        std::snprintf(title, sizeof title, cls == ConsoleClass::PlayStation ? "Select %s (.cue/.bin/.car)" : "Select %s",
                      noun);
        const LauncherSystemProfile* p = m->profile;
        // Pattern list, count and description go together: if the profile has no list or a count
        // of zero, the request gets null, 0 and null.
        const bool patterns = p && p->file_patterns && p->file_pattern_count > 0;
        request_file_picker(m, kPickGameFile, title, patterns ? p->file_patterns : nullptr,
                            patterns ? p->file_pattern_count : 0, patterns ? p->file_description : nullptr, true);
    }
    if (disc) draw_verdict_block(m, th, ImGui::GetContentRegionAvail().x);
    // A hint and no refusal: a ".BIN" or ".img" stays selected, and the verdict above is not
    // changed by it. The comparison ignores case.
    if (cls == ConsoleClass::PlayStation && m->media_selected) {
        const char* ext = last_extension(m->rom_path);
        if (same_ci(ext, ".bin") || same_ci(ext, ".img")) {
            std::snprintf(text, sizeof text,
                          "You picked a track image (%s). Prefer the matching .cue in the same folder so multitrack "
                          "discs are handled correctly.",
                          ext);
            wrapped(th.warn, text);
        }
    }
}

// Returns true when a job started.
bool prepare_section(LauncherModel* m, const LauncherTheme& th, ConsoleClass cls, bool bios) {
    const bool psx = cls == ConsoleClass::PlayStation;
    ui_spacer(12.0f);
    char text[256];
    // The host's own heading wins over the console's default; the description and the button label
    // below follow the same rule.
    const char* title = has_text(m->prepare_heading) ? m->prepare_heading
                        : psx                        ? "Generate from disc"
                                                     : "Convert raw dump (optional)";
    std::snprintf(text, sizeof text, "%s. %s", bios ? "3" : "2", title);
    heading(th, text);
    wrapped(th.text_muted,
            has_text(m->prepare_description) ? m->prepare_description
            : psx ? "Uses the selected disc image (.cue + track .bin files, or a single-file .bin/.car) with the local "
                    "SDK, then verifies digests against the game identity. Always point Generate at the .cue when one "
                    "exists."
                  : "If your disc image is a raw dump that this game cannot boot directly, convert it here. Output is "
                    "written next to the game.");
    // Without a label from the host, a rebuild is announced only when it is both wanted and
    // possible, that is, when the flag and the rebuild slot are both set.
    const char* label = has_text(m->prepare_label)                    ? m->prepare_label
                        : (m->rebuild_after_prepare && m->rebuild) ? "Generate & rebuild…"
                        : psx                                       ? "Prepare disc…"
                                                                    : "Convert raw dump…";
    // With this flag the job takes the selected media's path, so the button waits for a file with
    // a known size. Without it the selection plays no part and the user picks a separate file.
    if (m->prepare_uses_selection) {
        const bool ready = media_sized(m);
        ImGui::BeginDisabled(!ready);
        const bool pressed = ImGui::Button(label, ImVec2(240.0f, 32.0f));
        ImGui::EndDisabled();
        if (!ready) {
            std::snprintf(text, sizeof text, "Select a verified %s first", media_noun(m));
            ui_hover_text(text);
        }
        if (pressed) launcher_model_start_prepare_disc(m, m->rom_path);
    } else if (ImGui::Button(label, ImVec2(240.0f, 32.0f))) {
        char chosen[512] = {};
        // This call returns the answer directly, so the path is used right here. A cancelled
        // dialog starts nothing.
        const bool picked =
            psx ? launcher_pick_file("Select disc (.cue/.bin/.car)", kPsxDiscPrep, 3, "PlayStation disc (.cue/.bin/.car)",
                                     chosen, sizeof chosen)
                : launcher_pick_file("Select raw disc dump to convert", kDumpPatterns, 7, "Disc dump", chosen,
                                     sizeof chosen);
        if (picked) launcher_model_start_prepare_disc(m, chosen);
    }
    // The wizard's pages are drawn only when no job was running at the start, so a job found here
    // began during this frame.
    return m->job_running != 0;
}

// The finish button's disabled tooltip; null when none.
const char* finish_refusal(const LauncherModel* m, char (&buffer)[128]) {
    if (!m->media_selected) {
        std::snprintf(buffer, sizeof buffer, "Select a %s first", media_noun(m));
        return buffer;
    }
    if (m->job_running) return "Wait for the current job to finish";
    if (m->offers_bios_select && !m->bios_ok) return "BIOS check required";
    // The track layout is a reason only for a disc console with netplay enabled.
    if (m->netplay_enabled && disc_console(m) && !m->disc_result.fingerprint_valid) {
        return "Disc mount / track layout not accepted";
    }
    return nullptr;
}

// Returns true when the popup should close (a job started or the set-up ended).
bool bios_and_disc_page(LauncherModel* m, const LauncherTheme& th) {
    const ConsoleClass cls = console_class(m->console_name);
    const bool confirm = launcher_model_setup_media_confirm_only(m);
    const bool bios = m->offers_bios_select != 0;
    intro(m, th, cls, confirm, bios);
    if (bios) {
        bios_section(m, th, cls);
    } else {
        ui_spacer(10.0f);
    }
    media_section(m, th, cls, bios);
    // Skipped when the build is ready and only the picks need confirming. When a job starts, the
    // page ends here, so neither Back nor the finish button can act on that frame.
    if (!confirm && has_prepare(m) && prepare_section(m, th, cls, bios)) return true;

    ui_spacer(8.0f);
    status_lines(m, th);
    ui_spacer(6.0f);
    ui_spacer(14.0f);

    // Only a wizard with a tool-chain step has a page to go back to. Clearing the skip lets a
    // pending update be offered again, and clearing the texts keeps this page's messages off the
    // other one.
    if (m->toolchain_step) {
        if (ImGui::Button("Back", ImVec2(100.0f, 34.0f))) {
            m->wizard_step = 0;
            m->toolchain_update_skipped = 0;
            m->job_error[0] = '\0';
            m->job_status[0] = '\0';
        }
        ImGui::SameLine();
    }
    bool finished = false;
    // There are two ways to end. If no build is required, the user presses the button; if one is,
    // the set-up ends by itself as soon as the model allows it, and no finish button is drawn.
    if (!m->setup_requires_build) {
        const char* label = !confirm ? "Continue to launcher" : bios ? "Confirm BIOS and disc" : "Confirm disc";
        const bool can_finish = launcher_model_can_finish_setup(m);
        ImGui::BeginDisabled(!can_finish);
        const bool pressed = ImGui::Button(label, ImVec2(220.0f, 34.0f));
        ImGui::EndDisabled();
        char buffer[128];
        if (!can_finish) ui_hover_text(finish_refusal(m, buffer));
        if (pressed) {
            launcher_model_finish_setup(m);
            // finish_setup may leave the wizard open, so the popup closes only if wizard_open was
            // really cleared.
            finished = !m->wizard_open;
        }
        ImGui::SameLine();
    } else if (launcher_model_can_finish_setup(m) && m->result != kLauncherRelaunch) {
        // The test of the result above keeps this from being called again on each later frame once
        // a relaunch has been asked for.
        launcher_model_finish_setup(m);
        finished = !m->wizard_open;
    }
    if (ImGui::Button("Quit", ImVec2(100.0f, 34.0f))) m->result = kLauncherScriptEnd;
    return finished;
}

}  // namespace

bool setup_plat_contains_ci(const char* haystack, const char* needle) {
    // This test comes first, so an empty haystack contains nothing, not even an empty needle.
    if (!haystack || !*haystack) return false;
    if (!needle || !*needle) return true;
    // Folds only the ASCII letters and ignores the locale; other bytes must match exactly.
    const auto fold = [](char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; };
    // Tries the needle at each position. In "Sony psx" the search for "PSX" succeeds at index 5,
    // where i reaches 3, the needle's end. "PS" does not contain "PSX": the test of h[i] stops the
    // inner loop at i = 2 with a letter still to match.
    for (const char* h = haystack; *h; ++h) {
        size_t i = 0;
        while (needle[i] && h[i] && fold(h[i]) == fold(needle[i])) ++i;
        if (!needle[i]) return true;
    }
    return false;
}

// Called on each frame of a running job, and also right after a wizard page has started one. It
// only reads the model; the polling is done by draw_setup_wizard_modal.
void draw_setup_progress_modal(LauncherModel* m, const LauncherTheme& th) {
    if (!ImGui::IsPopupOpen(kProgressPopup)) ImGui::OpenPopup(kProgressPopup);
    const ImGuiViewport* vp = ImGui::GetMainViewport();
    ImGui::SetNextWindowPos(ImVec2(vp->Pos.x + vp->Size.x * 0.5f, vp->Pos.y + vp->Size.y * 0.5f), ImGuiCond_Always,
                            ImVec2(0.5f, 0.5f));
    // Equal minimum and maximum widths fix the width at 480 and leave the height to the automatic
    // sizing, so the window grows when an error appears.
    ImGui::SetNextWindowSizeConstraints(ImVec2(kProgressWidth, 0.0f), ImVec2(kProgressWidth, FLT_MAX));
    if (!ImGui::BeginPopupModal(kProgressPopup, nullptr,
                                ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoCollapse |
                                    ImGuiWindowFlags_AlwaysAutoResize | ImGuiWindowFlags_NoSavedSettings)) {
        return;
    }
    heading(th, m->job_title[0] ? m->job_title : has_text(m->prepare_label) ? m->prepare_label : "Setup");
    char text[256];
    std::snprintf(text, sizeof text, "Please wait — %s is working. Do not close this window.", game_name(m));
    wrapped(th.text_muted, text);
    ui_spacer(14.0f);
    const char* status = m->job_status[0] ? m->job_status : "Working…";
    // Case matters, and "WARNING" counts only at the start of the status while the other two count
    // anywhere: "Writing. Do not close" is shown as a warning, "Warning: slow disk" is not.
    const bool alarming = std::strncmp(status, "WARNING", 7) == 0 || std::strstr(status, "Do not close") ||
                          std::strstr(status, "DO NOT");
    wrapped(alarming ? th.warn : th.accent, status);
    ui_spacer(8.0f);
    // A negative progress means that no share is known, and the pulse value moves the bar instead:
    // -1 with a pulse of 0.3 draws 0.3. The width of -FLT_MIN fills the row, and the empty overlay
    // suppresses ImGui's percentage.
    ImGui::ProgressBar(m->job_progress >= 0.0f ? m->job_progress : m->job_pulse, ImVec2(-FLT_MIN, 14.0f), "");
    if (m->job_error[0]) {
        ui_spacer(8.0f);
        wrapped(th.warn, m->job_error);
    }
    ImGui::EndPopup();
}

// Chooses on each frame between nothing, the progress window and the wizard, and closes the popups
// that do not belong to that choice. It must be called on idle frames too, since that is when
// leftover popups get closed.
void draw_setup_wizard_modal(LauncherModel* m, const LauncherTheme& th) {
    if (!m) return;
    // A job the host offers outside the set-up (the movie optimisations) has its progress window too.
    if (!(m->setup_offered && m->wizard_open) && !m->job_running) {
        close_stale_popup(kWizardPopup);
        close_stale_popup(kProgressPopup);
        return;
    }
    // Polled before job_running is read again, so a job that ends now gives way to the wizard in
    // this same frame.
    launcher_model_poll_prepare_disc(m);
    if (m->job_running) {
        close_stale_popup(kWizardPopup);
        draw_setup_progress_modal(m, th);
        return;
    }
    close_stale_popup(kProgressPopup);
    // Reached when a job begun outside the set-up has just ended: there is no wizard to return to.
    if (!m->setup_offered || !m->wizard_open) {
        close_stale_popup(kWizardPopup);
        return;
    }

    const BuiltinPicker& picker = builtin_picker();
    // A browser opened for a request outside the wizard has its own dialog and leaves these pages
    // alone.
    const bool browsing = picker.open && picker.inline_in_wizard;
    if (!ImGui::IsPopupOpen(kWizardPopup)) ImGui::OpenPopup(kWizardPopup);
    const ImGuiViewport* vp = ImGui::GetMainViewport();
    ImGui::SetNextWindowPos(ImVec2(vp->Pos.x + vp->Size.x * 0.5f, vp->Pos.y + vp->Size.y * 0.5f), ImGuiCond_Always,
                            ImVec2(0.5f, 0.5f));
    const float width = browsing ? kWizardWidthWithBrowser : kWizardWidth;
    ImGui::SetNextWindowSizeConstraints(ImVec2(std::max(width, kWizardMinWidth), 0.0f),
                                        ImVec2(width, kWizardMaxHeightShare * vp->Size.y));
    if (!ImGui::BeginPopupModal(kWizardPopup, nullptr,
                                ImGuiWindowFlags_AlwaysAutoResize | ImGuiWindowFlags_NoMove |
                                    ImGuiWindowFlags_NoSavedSettings)) {
        return;
    }
    bool close = false;
    // The browser takes the place of the page inside the same popup, so the page's buttons cannot
    // be pressed while it is open, and close stays false.
    if (browsing) {
        draw_builtin_rom_picker_contents(m, th, false);
    } else if (m->toolchain_step && m->wizard_step == 0) {
        close = toolchain_page(m, th);
    } else {
        // Also the page of a wizard without a tool-chain step, whatever wizard_step holds.
        close = bios_and_disc_page(m, th);
    }
    // Must come before EndPopup, while the wizard is still the current popup. The progress window
    // is opened only after EndPopup: opened inside, it would get another ImGui identity, and the
    // next frame's tests at this level would not find it.
    if (close) ImGui::CloseCurrentPopup();
    ImGui::EndPopup();
    // A job started from the page: its progress window shows at once.
    if (m->job_running) draw_setup_progress_modal(m, th);
}
