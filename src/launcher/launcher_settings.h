// The settings rows' operations and labels: each row steps, toggles or clamps one field of the model's
// live settings, and a label function turns the field into the text of its button. Also the memory-card
// slots, the multitap rules and the writer of a freshly formatted card image.
#pragma once

#include "launcher/launcher_model.h"

// Mode 0 is always offered; 16:9 (1) and 21:9 (2) by their bits of the host's view-mode mask.
int launcher_model_aspect_offered(const LauncherModel* model, int mode);

// Re-reads the slot's card summary through the host's memcard_inspect (cleared when it answers 0).
void launcher_model_refresh_memcard_summary(LauncherModel* model, int slot);
