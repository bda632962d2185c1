/* The launcher's interface header must stay plain C: this file is compiled as C11 into the tests. */
#include "launcher/riraza_launcher.h"

_Static_assert(sizeof(RirazaLauncherCTpakInfo) == 152, "the Transfer Pak record is 152 bytes");
_Static_assert(RIRAZA_LAUNCHER_RESULT_RELAUNCH == 3, "result codes");

#include <stddef.h>
/* The netplay table: the user pointer, then slots 1..66 in order, one pointer each. */
#define SLOT(name, n) _Static_assert(offsetof(RirazaLauncherCNetplayCallbacks, name) == (n) * sizeof(void*), #name)
SLOT(default_url, 1);
SLOT(create, 13);
SLOT(join, 14);
SLOT(fill_launch, 27);
SLOT(local_address_get, 28);
SLOT(kick_member, 29);
SLOT(connecting, 45);
SLOT(mods_download_cancel, 50);
SLOT(request_seat, 61);
SLOT(swap_status_clear, 66);
#undef SLOT
_Static_assert(sizeof(RirazaLauncherCNetplayCallbacks) == 67 * sizeof(void*), "66 slots and the user pointer");

/* Zero-initialised as a C host does it. */
int launcher_interface_c_zero_ok(void) {
    RirazaLauncherCSettings settings = {0};
    RirazaLauncherCGameInfo game = {0};
    return settings.window_scale == 0 && game.title == 0;
}

/* The mod provider is 28 pointer-sized members: the context, 25 functions and two constant texts. */
_Static_assert(sizeof(RirazaLauncherCModProvider) == 28 * sizeof(void*), "the mod provider has 28 members");
_Static_assert(offsetof(RirazaLauncherCModProvider, package_extension) == 22 * sizeof(void*),
               "package_extension is entry 22");
_Static_assert(offsetof(RirazaLauncherCModProvider, feature_resource_set_path) == 27 * sizeof(void*),
               "feature_resource_set_path is entry 27");
