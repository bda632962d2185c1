// Hands a web address to the desktop, which opens it in the player's browser: xdg-open started with the
// address as its one argument (never through a shell), not waited for.
#pragma once

#include <string>

// Starts the opener with the address; false with the reason in *error when it could not be started.
bool platform_open_address(const std::string& address, std::string* error);

// The program started for addresses ("xdg-open", looked up on PATH); tests name a stand-in.
void platform_open_address_set_program(const std::string& program);
