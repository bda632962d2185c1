// Stand-in until the mod runtime lands: no mod plan is ever active, so no sector is changed.
#include "mods/mod_runtime.h"

extern "C" int mod_runtime_patch_disc_sector(uint32_t lba, int kind, uint8_t* buffer, int length) {
    (void)lba;
    (void)kind;
    (void)buffer;
    (void)length;
    return 0;
}

__attribute__((weak)) void mod_runtime_on_vblank() {}
__attribute__((weak)) void mod_runtime_on_dispatch(uint32_t) {}
