// The first-run set-up, the BIOS selection and the rules that decide whether PLAY may start.
#pragma once

#include "launcher/launcher_model.h"

// The set-up and BIOS state at the end of the model's initialisation.
void launcher_setup_init_state(LauncherModel* model);
