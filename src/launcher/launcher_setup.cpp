// Set-up state, sidecar files, BIOS selection and play gating.
#include "launcher/launcher_setup.h"

#include "launcher/launcher_jobs.h"
#include "launcher/launcher_text.h"
#include "platform/full_path.h"
#include "platform/process.h"
#include "platform/user_file.h"

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>

namespace {

constexpr const char* kUsingOpenBios = "Using OpenBIOS.";
constexpr const char* kBiosNotFound = "BIOS file not found.";
constexpr const char* kBiosVerifyFailed = "BIOS verification failed.";
constexpr const char* kBiosNeedsRebuild =
    "This retail BIOS is not compiled into the current build. Generate & rebuild to add it (or Use OpenBIOS).";
constexpr const char* kKeepingToolchain = "Keeping current toolchain — continue with BIOS and disc.";
// A joined folder, separator and name of 1100 characters or more makes lm_write_sidecar_in_dir
// return without writing or removing anything.
constexpr size_t kSidecarPathLimit = 1100;
constexpr size_t kSidecarFolderLimit = 1024;
// 64 MiB, or 67,108,864 bytes: the limit handed to the reader so that a huge file is not pulled
// into memory.
constexpr size_t kMaxSidecarFileBytes = 64 * 1024 * 1024;
// Verdict 0 counts as no result and 3 as a failure. Other values are good enough to launch, while
// netplay insists on exactly 1.
constexpr int32_t kVerdictVerified = 1;
constexpr int32_t kVerdictFailed = 3;
constexpr int32_t kMediaDisc = 1;

bool is_disc_console(const LauncherModel* m) { return m->profile && m->profile->media_kind == kMediaDisc; }

// A disc check that neither failed nor is missing.
bool disc_usable(const LauncherModel* m) {
    return m->disc_result.verdict != 0 && m->disc_result.verdict != kVerdictFailed;
}

// The size text "--" stands for a size not known yet, so a selected image counts here once that
// text has been replaced.
bool media_sized(const LauncherModel* m) {
    return m->media_selected && std::strcmp(m->rom_size_text, "--") != 0;
}

// The folder part of a path, cut at its last '/' or '\\'; empty when there is no separator, the separator
// is the first character, or the folder is too long for a sidecar folder.
std::string folder_of(const std::string& path) {
    // For "bin/game.exe" the cut is 3 and the result is "bin"; for "/game.exe" the cut is 0 and
    // the result is empty, which callers take as no folder to write to.
    const size_t cut = path.find_last_of("/\\");
    if (cut == std::string::npos || cut == 0 || cut >= kSidecarFolderLimit) return {};
    return path.substr(0, cut);
}

std::string executable_folder() {
    const std::string exe = platform_module_path().string();
    return exe.empty() ? std::string() : folder_of(exe);
}

// The same image path goes out under both the ROM and the disc name. A null or empty value removes
// the matching sidecar, so this one routine both records and clears a selection.
void write_sidecars_in(const char* folder, const char* rom, const char* bios) {
    lm_write_sidecar_in_dir(folder, kSidecarRom, rom);
    lm_write_sidecar_in_dir(folder, kSidecarDisc, rom);
    lm_write_sidecar_in_dir(folder, kSidecarBios, bios);
}

// A BIOS path as the player meant it: absolute and normal, cut to the field.
void normalise_bios_path(const char* path, char (&out)[512]) {
    if (!path || !*path) {
        out[0] = '\0';
        return;
    }
    const std::string full = platform_full_path(path).string();
    // The array reference keeps sizeof at 512, so a full path of up to 511 characters fits with
    // its terminator. A longer one is not cut, as that would name another file; the path as given
    // is used instead.
    safe_copy(out, (!full.empty() && full.size() < sizeof out) ? full.c_str() : path);
}

// The field must be set first, because both the status check and the sidecar writer read it from
// the model. No check is made here: a path that fails verification is still stored, with bios_ok
// left at 0.
void adopt_bios_path(LauncherModel* m, const char* path) {
    safe_copy(m->settings.bios_path, path);
    launcher_model_refresh_bios_status(m);
    lm_persist_setup_sidecars(m);
}

// Steps 2 to 6 of accepting a rebuild: the set-up takes over, or the trial is reverted.
void start_rebuild_flow(LauncherModel* m) {
    // Without a set-up there is nothing to run the rebuild, so the earlier BIOS comes back. The
    // revert does nothing when no trial is pending, which lets the play prompt use this flow too.
    if (!m->setup_offered) {
        launcher_model_revert_bios_trial(m);
        m->wizard_reopen = 0;
        return;
    }
    m->wizard_open = 0;
    m->bios_confirm_open = 0;
    m->bios_play_prompt_open = 0;
    if (m->toolchain_step) {
        // A failed probe does not clear toolchain_ready, so a toolchain already marked ready still
        // lets the flow go on.
        if (m->toolchain_probe && m->toolchain_probe()) {
            m->toolchain_ready = 1;
        } else if (!m->toolchain_ready) {
            launcher_model_revert_bios_trial(m);
            // The wizard returns at step 0, the toolchain page, if it was open before the
            // confirmation or if the set-up cannot finish without a build.
            if (m->wizard_reopen || m->setup_requires_build) {
                m->wizard_open = 1;
                m->wizard_step = 0;
            }
            m->wizard_reopen = 0;
            return;
        }
    }
    // Sidecars are written before the job starts, so they already hold the BIOS on trial. The
    // trial stays pending on this path, with the previous path kept for a later revert or keep.
    if (m->media_selected && m->rom_path[0] && (m->prepare_disc || m->prepare_disc_progress)) {
        lm_persist_setup_sidecars(m);
        launcher_model_start_prepare_disc(m, m->rom_path);
        return;
    }
    // With no image or no prepare hook the rebuild cannot start, so the trial is undone and the
    // wizard opens at step 1, past the toolchain page.
    launcher_model_revert_bios_trial(m);
    m->wizard_open = 1;
    m->wizard_step = 1;
    m->wizard_reopen = 0;
}

bool update_pending(const LauncherModel* m) { return m->toolchain_update_available && !m->toolchain_update_skipped; }

}  // namespace

void lm_write_sidecar_in_dir(const char* folder, const char* name, const char* content) {
    if (!name || !*name) return;
    std::string full;
    // Without a folder the bare name is used, which resolves against the working directory.
    if (folder && *folder) {
        full = folder;
        if (full.back() != '/' && full.back() != '\\') full += '/';
    }
    full += name;
    if (full.size() >= kSidecarPathLimit) return;
    std::error_code ec;
    // Empty content means no selection, so the file is removed rather than left blank. The error
    // code overload keeps a missing file from throwing.
    if (!content || !*content) {
        std::filesystem::remove(full, ec);
        return;
    }
    platform_write_user_file(full, std::string(content) + "\n", nullptr);
}

bool lm_read_whole_file(const char* path, std::string* out) {
    if (!path || !out) return false;
    return platform_read_regular_file(path, kMaxSidecarFileBytes, out, nullptr);
}

// The source is read whole before the destination is touched, so a failed or oversized read leaves
// an existing destination as it was.
bool lm_copy_file(const char* source, const char* destination) {
    std::string bytes;
    if (!destination || !lm_read_whole_file(source, &bytes)) return false;
    return platform_write_user_file(destination, bytes, nullptr);
}

// Writes the current selection to the working directory, the launcher's own folder and, once a
// build exists, the built executable's folder. A null model clears the sidecars in the first two.
void lm_persist_setup_sidecars(LauncherModel* m) {
    const std::string exe_folder = executable_folder();
    if (!m) {
        write_sidecars_in(nullptr, nullptr, nullptr);
        if (!exe_folder.empty()) write_sidecars_in(exe_folder.c_str(), nullptr, nullptr);
        return;
    }
    const char* rom = m->rom_path;
    // When BIOS selection is not offered the empty string removes any BIOS sidecar left in these
    // folders.
    const char* bios = m->offers_bios_select ? m->settings.bios_path : "";
    write_sidecars_in(nullptr, rom, bios);
    if (!exe_folder.empty()) write_sidecars_in(exe_folder.c_str(), rom, bios);
    if (m->built_exe_path[0]) {
        const std::string built_folder = folder_of(m->built_exe_path);
        if (!built_folder.empty()) write_sidecars_in(built_folder.c_str(), rom, bios);
    }
    if (m->persist_sidecars) m->persist_sidecars(m->persist_sidecars_user, m->rom_path, m->settings.bios_path);
}

// Recomputes the BIOS flags and message from settings.bios_path. Everything is cleared first, so
// each branch sets just what holds and a failed verifier call leaves bios_ok at 0. Call it after
// each change of the path, since the launch and set-up gates read the stored flags.
void launcher_model_refresh_bios_status(LauncherModel* m) {
    if (!m) return;
    m->bios_ok = m->bios_crc_mismatch = m->bios_needs_rebuild = 0;
    m->bios_message[0] = '\0';
    // With no BIOS choice the flag is set, so later tests of bios_ok pass.
    if (!m->offers_bios_select) {
        m->bios_ok = 1;
        return;
    }
    const char* path = m->settings.bios_path;
    RirazaLauncherCBiosVerify record{};
    if (!path[0]) {
        // An empty path selects OpenBIOS. It is accepted outright without a verifier; with one,
        // the verifier is asked about the empty path and may still refuse it.
        if (!m->bios_verify) {
            m->bios_ok = 1;
            safe_copy(m->bios_message, kUsingOpenBios);
        } else if (!m->bios_verify("", &record)) {
            safe_copy(m->bios_message, kBiosVerifyFailed);
        } else {
            m->bios_ok = record.ok ? 1 : 0;
            m->bios_crc_mismatch = record.crc_mismatch ? 1 : 0;
            safe_copy_field(m->bios_message, record.message);
            if (!m->bios_message[0] && record.ok) safe_copy(m->bios_message, kUsingOpenBios);
        }
        return;
    }
    // With no verifier, being able to open the path as a regular file is the whole test; the
    // contents are not examined.
    if (!m->bios_verify) {
        if (std::FILE* f = platform_open_regular_file(path, nullptr)) {
            std::fclose(f);
            m->bios_ok = 1;
        } else {
            safe_copy(m->bios_message, kBiosNotFound);
        }
    } else if (!m->bios_verify(path, &record)) {
        safe_copy(m->bios_message, kBiosVerifyFailed);
    } else {
        m->bios_ok = record.ok ? 1 : 0;
        m->bios_crc_mismatch = record.crc_mismatch ? 1 : 0;
        // This flag is set for a chosen file alone; the OpenBIOS branch above leaves it at 0.
        m->bios_needs_rebuild = record.needs_rebuild ? 1 : 0;
        safe_copy_field(m->bios_message, record.message);
    }
}

// Stores the path directly, even if verification then fails. launcher_model_request_bios_path is
// the careful route: it verifies first and asks before a rebuild.
void launcher_model_set_bios_path(LauncherModel* m, const char* path) {
    if (!m || launcher_path_refused(path, sizeof m->settings.bios_path)) return;
    char normal[512];
    normalise_bios_path(path, normal);
    adopt_bios_path(m, normal);
}

// Verifies a candidate before settings.bios_path changes. The outcome is adoption, a confirmation
// dialog with the path held in bios_pending_path, or a refusal that leaves the setting alone and
// shows at most a message.
void launcher_model_request_bios_path(LauncherModel* m, const char* path) {
    if (!m) return;
    if (path && !launcher_path_fits(path, sizeof m->settings.bios_path)) {
        safe_copy(m->bios_message, launcher_path_too_long_message(std::strlen(path), sizeof m->settings.bios_path).c_str());
        return;
    }
    char requested[512];
    normalise_bios_path(path, requested);
    // File names are case-sensitive here: only the very same path is "already selected".
    if (std::strcmp(requested, m->settings.bios_path) == 0) return;
    if (!m->bios_verify) {
        adopt_bios_path(m, requested);
        return;
    }
    const bool open_bios = !requested[0];
    RirazaLauncherCBiosVerify record{};
    if (!m->bios_verify(requested, &record)) {
        // The failed call may have left the record half filled, so it starts afresh. A chosen file
        // is then treated as needing a rebuild and goes to the confirmation, while OpenBIOS is
        // simply refused.
        record = RirazaLauncherCBiosVerify{};
        record.needs_rebuild = open_bios ? 0 : 1;
        safe_copy(record.message, kBiosVerifyFailed);
    }
    char message[160];
    safe_copy_field(message, record.message);
    if (open_bios) {
        if (record.ok) {
            adopt_bios_path(m, "");
        } else if (message[0]) {
            safe_copy(m->bios_message, message);
        }
    } else if (record.needs_rebuild) {
        safe_copy(m->bios_pending_path, requested);
        safe_copy(m->bios_message, message[0] ? message : kBiosNeedsRebuild);
        // The wizard gives way to the dialog, and wizard_reopen remembers to bring it back on
        // cancel or when the rebuild cannot start.
        if (m->wizard_open) {
            m->wizard_open = 0;
            m->wizard_reopen = 1;
        }
        m->bios_confirm_open = 1;
    } else if (record.ok) {
        adopt_bios_path(m, requested);
    } else if (message[0]) {
        safe_copy(m->bios_message, message);
    }
}

// Puts back the path saved when the trial was accepted. The status and the sidecars are then
// redone, because both may still describe the trial BIOS.
void launcher_model_revert_bios_trial(LauncherModel* m) {
    if (!m || !m->bios_restore_pending) return;
    safe_copy(m->settings.bios_path, m->bios_previous_path);
    m->bios_restore_pending = 0;
    m->bios_previous_path[0] = '\0';
    m->bios_pending_path[0] = '\0';
    launcher_model_refresh_bios_status(m);
    lm_persist_setup_sidecars(m);
}

// Ends the trial in favour of the new BIOS: settings.bios_path already holds it, so dropping the
// saved paths is enough, and a later revert does nothing.
void launcher_model_keep_bios_trial(LauncherModel* m) {
    if (!m) return;
    m->bios_restore_pending = 0;
    m->bios_previous_path[0] = '\0';
    m->bios_pending_path[0] = '\0';
}

void launcher_model_bios_confirm_accept(LauncherModel* m) {
    if (!m || m->job_running) return;
    m->bios_confirm_open = 0;
    // The old path must be saved before the next line overwrites it. If OpenBIOS was in use the
    // saved path is empty, and the pending flag, not the path, tells that there is something to
    // restore.
    safe_copy(m->bios_previous_path, m->settings.bios_path);
    safe_copy(m->settings.bios_path, m->bios_pending_path);
    m->bios_restore_pending = 1;
    launcher_model_refresh_bios_status(m);
    start_rebuild_flow(m);
}

void launcher_model_bios_confirm_cancel(LauncherModel* m) {
    if (!m) return;
    m->bios_confirm_open = 0;
    m->bios_pending_path[0] = '\0';
    if (m->wizard_reopen) {
        m->wizard_reopen = 0;
        m->wizard_open = 1;
    }
    // The setting was not changed by the request, so this replaces the request's message with the
    // status of the BIOS still selected.
    launcher_model_refresh_bios_status(m);
}

// True when the BIOS is what stands in the way: a missing image, an unusable disc or a running job
// gives false, so the player is not asked about the BIOS for another problem.
bool launcher_model_bios_blocks_play(const LauncherModel* m) {
    if (!m || !m->offers_bios_select || m->job_running || !media_sized(m)) return false;
    if (is_disc_console(m) && !disc_usable(m)) return false;
    if (!m->settings.bios_path[0]) return false;  // OpenBIOS never blocks
    return m->bios_needs_rebuild || !m->bios_ok;
}

void launcher_model_bios_play_prompt(LauncherModel* m) {
    if (m) m->bios_play_prompt_open = 1;
}

void launcher_model_bios_play_use_openbios(LauncherModel* m) {
    if (!m) return;
    m->bios_play_prompt_open = 0;
    // Goes through the request, so a verifier can still refuse OpenBIOS and leave the chosen path
    // in place.
    launcher_model_request_bios_path(m, "");
}

void launcher_model_bios_play_cancel(LauncherModel* m) {
    if (m) m->bios_play_prompt_open = 0;
}

void launcher_model_bios_play_generate(LauncherModel* m) {
    if (!m || m->job_running) return;
    m->bios_play_prompt_open = 0;
    // No trial is started here: the selected path is the one to build for, and it stays selected
    // if the flow turns back.
    start_rebuild_flow(m);
}

bool launcher_model_can_launch(const LauncherModel* m) {
    if (!m || !media_sized(m)) return false;
    // An enabled ROM patch with no file chosen blocks the launch; turning the patch off lifts the
    // block.
    if (m->offers_rom_patch && m->settings.rom_patch_enabled && !m->settings.rom_patch_path[0]) return false;
    if (is_disc_console(m)) {
        if (!disc_usable(m)) return false;
    } else {
        // Cartridge-style media must match each kind of checksum the game lists, and a kind with
        // nothing expected is passed over. Discs rely on their verdict instead.
        if (m->has_expected_crc32 && !m->crc32_ok) return false;
        if (m->expected_sha256_count > 0 && !m->sha256_ok) return false;
        if (m->expected_sha1_count > 0 && !m->sha1_ok) return false;
    }
    if (m->offers_bios_select && !m->bios_ok) return false;
    return !m->job_running;
}

bool launcher_model_can_finish_setup(const LauncherModel* m) {
    if (!m || m->job_running || !m->media_selected || !m->rom_path[0]) return false;
    if (m->offers_bios_select && !m->bios_ok) return false;
    if (m->setup_requires_build && !m->build_ready) return false;
    if (is_disc_console(m)) {
        if (!disc_usable(m)) return false;
        // Netplay needs a fingerprint already at set-up, though not yet the verified verdict that
        // launcher_model_netplay_disc_ok asks for.
        if (m->netplay_enabled && !m->disc_result.fingerprint_valid) return false;
    }
    return true;
}

void launcher_model_finish_setup(LauncherModel* m) {
    if (!launcher_model_can_finish_setup(m)) return;
    m->wizard_open = 0;
    m->job_status[0] = '\0';
    m->job_error[0] = '\0';
}

bool launcher_model_netplay_disc_ok(const LauncherModel* m) {
    if (!m || !m->netplay_enabled) return false;
    if (!is_disc_console(m)) return true;
    // Stricter than launching: a verdict of 2 would pass disc_usable but fail here, and the
    // fingerprint must be both valid and not empty.
    return m->media_selected && m->disc_result.verdict == kVerdictVerified && m->disc_result.fingerprint_valid &&
           m->disc_result.fingerprint[0];
}

bool launcher_model_setup_media_confirm_only(const LauncherModel* m) {
    return m && m->setup_offered && !m->setup_requires_build && (m->prepare_disc || m->prepare_disc_progress);
}

bool launcher_model_can_advance_toolchain(const LauncherModel* m) {
    if (!m) return false;
    if (!m->toolchain_step) return true;
    if (m->job_running) return false;
    // A pending update holds back the installed toolchain until it is skipped. Automatic download
    // or a chosen archive still lets the wizard advance, with or without one.
    return (m->toolchain_ready && !update_pending(m)) || m->toolchain_auto_download || m->toolchain_zip_path[0];
}

void launcher_model_skip_toolchain_update(LauncherModel* m) {
    // Skipping makes sense just when a working toolchain can be kept, so one must be ready and an
    // update on offer.
    if (!m || !m->toolchain_step || !m->toolchain_ready || !m->toolchain_update_available) return;
    m->toolchain_update_skipped = 1;
    m->wizard_step = 1;
    m->job_error[0] = '\0';
    safe_copy(m->job_status, kKeepingToolchain);
}

// Resets the set-up state and decides whether the wizard opens and at which step. The offers,
// hooks, settings and media fields must be filled in before the call, since they are read here and
// not reset, apart from the toolchain hooks dropped when there is no toolchain step.
void launcher_setup_init_state(LauncherModel* m) {
    if (!m) return;
    m->bios_ok = m->bios_crc_mismatch = m->bios_needs_rebuild = 0;
    m->bios_message[0] = '\0';
    m->bios_confirm_open = 0;
    m->bios_pending_path[0] = '\0';
    m->bios_restore_pending = 0;
    m->bios_previous_path[0] = '\0';
    m->bios_play_prompt_open = 0;
    m->wizard_open = 0;
    m->wizard_step = 1;
    m->wizard_reopen = 0;
    m->toolchain_auto_download = 1;
    m->toolchain_ready = m->toolchain_update_available = m->toolchain_update_skipped = 0;
    m->toolchain_installed_version[0] = m->toolchain_latest_version[0] = m->toolchain_zip_path[0] = '\0';
    m->build_ready = 0;
    m->built_exe_path[0] = '\0';
    m->job_running = 0;
    m->job_pulse = 0.0f;
    m->job_progress = -1.0f;
    m->job_title[0] = m->job_status[0] = m->job_error[0] = '\0';
    if (!m->toolchain_step) {
        m->toolchain_probe = nullptr;
        m->toolchain_versions = nullptr;
        m->toolchain_notice = nullptr;
    }
    // Must come before the wizard decision below, which reads bios_ok and bios_needs_rebuild.
    launcher_model_refresh_bios_status(m);

    if (m->setup_offered) {
        // A BIOS that merely needs a rebuild is not counted as missing, so it does not open the
        // wizard by itself.
        const bool bios_missing = m->offers_bios_select && !m->bios_ok && !m->bios_needs_rebuild;
        m->wizard_open = (!media_sized(m) || bios_missing || m->setup_force_wizard) ? 1 : 0;
    }
    if (!m->toolchain_step) {
        m->wizard_step = 1;
        m->toolchain_ready = 1;
    } else {
        if (m->toolchain_probe && m->toolchain_probe()) {
            m->toolchain_ready = 1;
            if (m->toolchain_versions) {
                char installed[64] = {}, latest[64] = {};
                // The return value alone signals an update. The version texts are copied either
                // way, so the installed version can be shown when nothing newer exists.
                if (m->toolchain_versions(installed, sizeof installed, latest, sizeof latest)) {
                    m->toolchain_update_available = 1;
                }
                // Termination is forced in case the hook filled a buffer to its last byte.
                installed[sizeof installed - 1] = latest[sizeof latest - 1] = '\0';
                if (installed[0]) safe_copy(m->toolchain_installed_version, installed);
                if (latest[0]) safe_copy(m->toolchain_latest_version, latest);
            }
        } else if (m->toolchain_notice) {
            const char* notice = m->toolchain_notice();
            // Shown when the probe fails or is absent; it has to follow the clearing of job_status
            // above or it would be lost.
            if (notice && *notice) safe_copy(m->job_status, notice);
        }
        if (!m->wizard_open) {
            m->wizard_step = 1;
        } else {
            // A ready toolchain with no update starts at step 1; a missing one, or one with an
            // update not yet skipped, starts at step 0.
            m->wizard_step = (!m->toolchain_ready || update_pending(m)) ? 0 : 1;
        }
    }
}
