// Stand-in for the widescreen layer until it lands: widescreen off.
#include "gpu/widescreen.h"

int gpu_ws_present_native_43() { return 0; }
int gpu_ws_precise_nclip_enabled() { return 0; }
void psx_ws_note_gte_project(int) {}
void gpu_ws_begin_linked_list() {}
void gpu_ws_prepass_linked_list(uint32_t) {}
void gpu_ws_end_linked_list() {}
