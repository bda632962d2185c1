// Stand-in for the presentation stage until it lands: there is no split-screen viewport to set.
#include "frontend/presenter.h"

__attribute__((weak)) void apply_netplay_local_viewport_aspect(bool) {}
