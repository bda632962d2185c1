// Present cadence: whether the presenter's vsync or the wall-clock pacer holds each vblank to one guest
// frame period.
#pragma once

// The swap interval to ask of the presenter: 0, 1 or -1 (adaptive).
int present_effective_swap_interval();
