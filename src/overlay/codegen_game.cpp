// The game's code-generation set-up: its entry points forward to the host with the game's descriptor. They
// sit apart from the host so that the front end's tests can put their own relaunch in its place.
#include "overlay/codegen_host.h"

void psx_game_codegen_relaunch_or_exit(const char* disc_path) { tessaly_codegen_host_relaunch_or_exit(disc_path); }

void psx_game_codegen_setup_apply() { tessaly_codegen_host_apply(&kCodegenConfig); }
