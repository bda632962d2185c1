// The maintainers' script: steps that run at given vblanks of a run (quit, write the picture, and what
// other modules add), read once at start-up from TESSALY_SCRIPT.
//
// Text form: steps separated by ';' or new lines, each "VBLANK VERB [ARGUMENT]", the argument being the rest
// of the step; '#' starts a comment line. "@FILE" instead reads the steps from that file. Example:
//   TESSALY_SCRIPT="90 png shot.png; 90 quit"
// "VBLANK.PASS VERB [ARGUMENT]" runs in pass PASS (from 1) of a pause the game makes after that vblank (the
// save-state menu holds the game and loops without new vblanks), e.g. "100 key F7; 100.2 key S".
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct ScriptStep {
    uint32_t vblank = 0;  // 1 is the first presented frame
    uint32_t pause_pass = 0;  // 0: at the vblank itself; n: in the n-th pass of a pause after it
    std::string verb;
    std::string argument;
};

// When in its vblank a step runs: input steps before the vblank's events are drained (so a pushed key or a
// pressed button is seen that vblank), the others after the frame was presented (so a picture step writes
// what the vblank showed).
enum ScriptPhase : int { kScriptBeforeEvents = 0, kScriptAfterPresent = 1 };

// A verb: check validates a step's argument when the script is read (false with the reason), run performs it
// at its vblank, in its phase.
struct ScriptVerb {
    const char* name;
    bool (*check)(const std::string& argument, std::string* error);
    void (*run)(const ScriptStep& step);
    ScriptPhase phase = kScriptAfterPresent;
};

// Adds a verb (a later one of the same name replaces the earlier). The built-in verbs are "quit" (the run
// ends as when the window is closed), "png FILE" (the presented picture as a PNG file) and "window FILE" (the
// whole window as its last present left it, bars included, as a PNG file).
void script_register_verb(const ScriptVerb& verb);

// Replaces the step list with the steps of text. False with the reason (naming the step) when a step is
// malformed or names an unknown verb; the list is then empty.
bool script_parse(const std::string& text, std::string* error);
// Reads TESSALY_SCRIPT when it is set; true when it is unset or was read.
bool script_load_from_env(std::string* error);
// Forgets every step and the quit request.
void script_reset();

bool script_active();
// Runs the steps of one phase due at this vblank, in script order.
void script_run_vblank(uint32_t vblank, ScriptPhase phase = kScriptAfterPresent);
// Runs the steps of one phase due in this pass (from 1) of a pause after the vblank.
void script_run_pause_pass(uint32_t vblank, uint32_t pass, ScriptPhase phase);
// A "quit" step has run.
bool script_quit_requested();
// Some step of the script uses the verb.
bool script_uses_verb(const char* verb);

// Where "png" takes the presented picture and "window" the window's picture from: 0xFFRRGGBB pixels, width x
// height.
using ScriptPictureSource = bool (*)(std::vector<uint32_t>* pixels, uint32_t* width, uint32_t* height);
void script_set_picture_source(ScriptPictureSource source);
void script_set_window_picture_source(ScriptPictureSource source);

// Writes the picture "png" takes as a PNG file; false with the reason.
bool script_write_presented_picture(const std::string& path, std::string* error);

// Encodes 0xFFRRGGBB pixels as a PNG file, written through the writer of the player's files.
bool script_write_png(const std::string& path, const std::vector<uint32_t>& pixels, uint32_t width,
                      uint32_t height, std::string* error);
