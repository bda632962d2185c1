// Stand-in for the netplay diagnostics the CD-ROM drive reads, until they land: the CD bisect switch
// follows its environment variable.
#include <cstdio>
#include <cstdlib>

#include "netplay/netplay.h"

int psx_netplay_cd_bisect_active() {
    static int s_state = -1;
    if (s_state < 0) {
        const char* v = std::getenv("PSX_RB_CD_BISECT");
        s_state = (v && v[0] && v[0] != '0') ? 1 : 0;
        if (s_state) std::fprintf(stderr, "tessaly: rb cd-bisect diagnostic on\n");
    }
    return s_state;
}
