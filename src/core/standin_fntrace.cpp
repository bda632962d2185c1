// Stand-in for the game-start detection until it is built: the start is marked by hand.
#include "core/fntrace.h"

namespace {
int s_game_started = 0;
}

__attribute__((weak)) int fntrace_is_game_started() { return s_game_started; }
__attribute__((weak)) void fntrace_mark_game_started() { s_game_started = 1; }
__attribute__((weak)) void fntrace_record(CPUState*, u32) {}
