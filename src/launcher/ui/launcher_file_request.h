// The launcher's requests for a game file, a BIOS image or a tool-chain archive: the desktop's open
// dialog first, the launcher's own browser where no desktop dialog can be shown.
#pragma once

#include "launcher/launcher_model.h"

// What a request is for.
enum BuiltinPickerKind : int {
    kPickGameFile = 0,
    kPickBiosFile = 1,
    kPickToolchainZip = 2,
};

// Asks for a file of the kind and applies the choice to the model; a cancelled or refused dialog changes
// nothing. title must not be null; patterns may hold null entries.
void request_file_picker(LauncherModel* model, int kind, const char* title, const char* const* patterns, int count,
                         const char* description, bool inline_in_wizard);
// Applies a chosen file by kind: a game file is chosen as the media, a BIOS image is requested as the
// BIOS (with its prompts), a tool-chain archive is remembered for the set-up. Nothing for a null model
// or an empty path.
void apply_picked_file(LauncherModel* model, int kind, const char* path);
