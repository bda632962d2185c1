// Stand-in until the background jobs land: no job starts (this program's host offers none).
#include "launcher/launcher_jobs.h"

__attribute__((weak)) void launcher_model_start_prepare_disc(LauncherModel*, const char*) {}
