// The first-run set-up wizard ("First-run setup") and the background jobs' progress window ("Setup
// progress"). draw_setup_wizard_modal (launcher_screen_hooks.h) draws whichever applies each frame; every
// decision is a model operation of the set-up and the jobs, the wizard only lays them out.
#pragma once

#include "launcher/launcher_model.h"
#include "launcher/launcher_theme.h"

// Whether the needle occurs in the haystack, ASCII letters compared without case and every other byte
// exactly; an empty haystack never holds anything, an empty needle is in every other one.
bool setup_plat_contains_ci(const char* haystack, const char* needle);

// The progress window of a running job (drawn by the wizard's frame function).
void draw_setup_progress_modal(LauncherModel* model, const LauncherTheme& theme);
