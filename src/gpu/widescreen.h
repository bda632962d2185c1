// Widescreen layer: the queries the GTE's projection and normal clipping make.
#pragma once

// True when the current frame is shown at 4:3.
int gpu_ws_present_native_43();
// True when normal clipping should use the precise screen positions.
int gpu_ws_precise_nclip_enabled();
// One perspective-projection command projected this many vertices.
void psx_ws_note_gte_project(int vertex_count);
