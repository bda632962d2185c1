// File requests: the desktop dialog (zenity), else the built-in browser.
#include "launcher/ui/launcher_file_request.h"

#include "launcher/launcher_pickers.h"
#include "launcher/launcher_setup.h"
#include "launcher/launcher_text.h"
#include "launcher/ui/launcher_screen_hooks.h"
#include "launcher/ui/launcher_ui.h"

// Sends a file request to the desktop dialog first and to the built-in browser when no dialog is
// available or it gives no answer; a dialog's choice passes through g_pick_buf to
// apply_picked_file, where the kind decides which part of the model it changes.
void apply_picked_file(LauncherModel* m, int kind, const char* path) {
    if (!m || !path || !*path) return;
    switch (kind) {
    case kPickBiosFile:
        launcher_model_request_bios_path(m, path);
        break;
    case kPickToolchainZip:
        // A refused path returns before the copy, so the earlier archive and the job error both
        // stay.
        if (launcher_path_refused(path, sizeof m->toolchain_zip_path)) return;
        safe_copy(m->toolchain_zip_path, path);
        m->job_error[0] = '\0';
        break;
    default:
        launcher_model_set_rom(m, path);
        break;
    }
}

void request_file_picker(LauncherModel* m, int kind, const char* title, const char* const* patterns, int count,
                         const char* description, bool inline_in_wizard) {
    if (launcher_native_file_picker_available()) {
        const int picked = launcher_try_pick_file(title, patterns, count, description, g_pick_buf, sizeof g_pick_buf);
        if (picked == 1) {
            builtin_picker_note_kind(kind);
            apply_picked_file(m, kind, g_pick_buf);
            return;
        }
        // 0 ends the request with nothing changed; results other than 0 and 1 fall through to the
        // browser.
        if (picked == 0) return;
    }
    open_builtin_file_picker(m, kind, title, patterns, count, description, inline_in_wizard);
}
