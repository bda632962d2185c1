// The launcher's dialogs: confirmations and small input dialogs, each open exactly while its model flag
// is set. Operations elsewhere set the flags; the dialogs' buttons clear them.
//
// To add a dialog: give it a flag in the model, draw it in launcher_dialogs.cpp with begin_flag_dialog
// (which opens and closes the popup by the flag) and call it from draw_dialogs in the list's order.
#pragma once

#include "launcher/launcher_model.h"
#include "launcher/launcher_theme.h"

#include <cstdint>

// Every dialog in its order; called by draw_ui at the end of each frame.
void draw_dialogs(LauncherModel* model, const LauncherTheme& theme);

// Opens the modal popup titled `title` while `flag` is set (centred when it appears, sized to its
// contents) and closes it in the frame the flag is found cleared. True while the popup is drawn: the
// caller draws its contents and then calls ImGui::EndPopup().
bool begin_flag_dialog(const char* title, uint8_t flag, float width = 0.0f);

// Whether a port text is one "Join Direct" accepts: decimal digits only, 1..65535 (leading zeros allowed).
bool launcher_direct_port_valid(const char* text);
