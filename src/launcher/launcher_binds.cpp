// Bindings facade.
#include "launcher/launcher_binds.h"

void launcher_binds_load(LauncherModel*, const char*, const char*) {}
void launcher_binds_sync_psx_pad_sources(LauncherModel*, const LauncherGamepadInfo*, int) {}
void launcher_binds_prepare_psx_launch(LauncherModel*, const LauncherGamepadInfo*, int) {}
