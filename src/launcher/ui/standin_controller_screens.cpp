// Stand-in until the controller and settings screens land: their panels draw nothing.
#include "launcher/ui/launcher_panels.h"

void panel_controller_draw(LauncherModel*, const LauncherTheme*) {}
void panel_input_draw(LauncherModel*, const LauncherTheme*) {}
void panel_hotkeys_draw(LauncherModel*, const LauncherTheme*) {}
void panel_video_draw(LauncherModel*, const LauncherTheme*) {}
void panel_audio_draw(LauncherModel*, const LauncherTheme*) {}
void panel_controller_config_draw(LauncherModel*, const LauncherTheme*) {}
