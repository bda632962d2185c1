/* The launcher's interface header must stay plain C: this file is compiled as C11 into the tests. */
#include "launcher/riraza_launcher.h"

_Static_assert(sizeof(RirazaLauncherCTpakInfo) == 152, "the Transfer Pak record is 152 bytes");
_Static_assert(RIRAZA_LAUNCHER_RESULT_RELAUNCH == 3, "result codes");

/* Zero-initialised as a C host does it. */
int launcher_interface_c_zero_ok(void) {
    RirazaLauncherCSettings settings = {0};
    RirazaLauncherCGameInfo game = {0};
    return settings.window_scale == 0 && game.title == 0;
}
