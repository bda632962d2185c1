// The maintainers' script verbs of the game window (beside the script's own "quit" and "png"):
//   "notice TEXT"                 shows TEXT as an on-screen notice for 2 s;
//   "gamepad attach" / "detach"   plugs in or pulls out one virtual game controller;
//   "gamepad press NAME" / "release NAME"  sets one of its buttons (SDL's names: a, b, x, y, back, guide,
//                                 start, leftstick, rightstick, leftshoulder, rightshoulder, dpup, dpdown,
//                                 dpleft, dpright, ...);
//   "gamepad axis NAME VALUE"     sets one of its axes (leftx, lefty, rightx, righty, lefttrigger,
//                                 righttrigger) to VALUE, -32768..32767;
//   "key [down|up] KEY"           pushes a key press and release (or one of them) into the window's events:
//                                 KEY is an SDL key name after any of Ctrl+, Alt+ and Shift+ ("Alt+Return").
// The controller reaches the players as a real one does: through the device-added event and the bindings.
// The gamepad and key steps run before their vblank's events are handled, so that vblank sees them.
#pragma once

// Registers the verbs; call before the script is read.
void script_register_window_verbs();
