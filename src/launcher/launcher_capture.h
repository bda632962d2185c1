// Binding captures: the player clicks an input and the next key, mouse button or gamepad control is
// bound to it. The capture state lives in the model; the frame loop feeds events into it.
#pragma once

#include "launcher/launcher_model.h"

// Number of inputs a capture may start on: the profile's button count (at most 24; 12 without one).
int launcher_model_capture_input_count(const LauncherModel* model);
// Starts a keyboard capture of the input's primary key (nothing for an input out of range).
void launcher_model_begin_capture(LauncherModel* model, int input);
// Starts a hotkey capture (index 0..15), ending a running binding or camera capture.
void launcher_model_begin_hk_capture(LauncherModel* model, int index);
