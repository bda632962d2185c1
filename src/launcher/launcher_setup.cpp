// Set-up state, BIOS selection and play gating.
#include "launcher/launcher_setup.h"

void launcher_setup_init_state(LauncherModel* m) {
    if (!m) return;
    m->job_running = 0;
    m->job_pulse = 0.0f;
    m->job_progress = -1.0f;
    m->wizard_open = 0;
    m->wizard_step = 1;
}
