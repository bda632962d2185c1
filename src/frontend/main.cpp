// tessaly: entry point of the runtime.
#include "frontend/startup.h"

int main(int argc, char** argv) { return frontend_main(argc, argv); }
