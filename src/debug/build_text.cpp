// Kept alone: the build date and time change this file's object on every build, and nothing else's.
#include "debug/crash_trace.h"

const char* psx_build_text() { return "v" TESSALY_VERSION " (" __DATE__ " " __TIME__ ")"; }
