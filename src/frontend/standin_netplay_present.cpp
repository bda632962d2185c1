// Stand-in for the netplay present barrier until it lands: presents are not timed.
#include "frontend/netplay_present.h"

__attribute__((weak)) void netplay_note_present() {}
