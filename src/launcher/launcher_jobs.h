// Background jobs the host's callbacks run on one worker thread (disc preparation, rebuild, tool chain,
// optimisation runs); the set-up flow starts them.
#pragma once

#include "launcher/launcher_model.h"

// Starts preparing the disc at path (kind 0). Nothing starts without the host's prepare callbacks.
void launcher_model_start_prepare_disc(LauncherModel* model, const char* path);
