// The launcher's own file browser, for file requests no desktop dialog can serve (no zenity, no display):
// one folder at a time, filtered by the request's patterns, drawn as a popup or inside the set-up wizard.
// The chosen file is applied as the desktop dialog's choice would be. The entry points the views and the
// request route call are in launcher_screen_hooks.h; these are the browser's own.
#pragma once

#include "launcher/launcher_model.h"
#include "launcher/launcher_theme.h"

#include <string>
#include <vector>

// The browser's state, one per process.
struct BuiltinPicker {
    bool open;
    bool inline_in_wizard;        // drawn inside the set-up wizard instead of as a popup
    bool focus_file;              // the File field takes the keyboard focus on the next draw
    int kind;                     // what the file is for (BuiltinPickerKind); also noted by the desktop route
    char title[96];
    char dir[1024];               // the folder listed, editable
    char selected[1024];          // the chosen file's full path, editable
    char message[256];            // the error or hint under the File field
    std::vector<std::string> patterns;  // "*.cue"...; none: every file
    std::string description;
};

struct BuiltinPickerEntry {
    std::string path;
    bool folder;
};

const BuiltinPicker& builtin_picker();

// Whether the path's file name passes the request's patterns (always without patterns).
bool builtin_picker_matches(const char* path);
// The folder's entries as the browser lists them: folders first, then the files that match, each group by
// lower-cased name. A folder that cannot be listed gives none (and a message unless it is for want of
// permission).
std::vector<BuiltinPickerEntry> builtin_picker_list();

// The browser's controls.
void builtin_picker_enter_folder();          // Enter in the Folder field
void builtin_picker_up();
void builtin_picker_home();
void builtin_picker_choose(const BuiltinPickerEntry& entry);  // a click on a line of the list
void builtin_picker_set_folder(const char* path);             // typed into the Folder field
void builtin_picker_set_selected(const char* path);           // typed into the File field
// "Use selected file": applies an existing matching file and closes; true when it did.
bool builtin_picker_use_selected(LauncherModel* model);
void builtin_picker_cancel();

// Draws the browser; in_popup: it runs inside a popup it closes when it is done.
void draw_builtin_rom_picker_contents(LauncherModel* model, const LauncherTheme& theme, bool in_popup);
