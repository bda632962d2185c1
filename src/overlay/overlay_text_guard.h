// The text image guard: the game's own text, read from its executable, becomes the code guard's reference of
// what the translation was made from. Armed on the main thread once the disc is known.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// The boot program SYSTEM.CNF names ("BOOT = cdrom:\SLUS_905.17;1" gives SLUS_905.17), or empty.
std::string overlay_boot_name_from_system_cnf(const std::string& cnf);

// Registers the game's text as the code guard's reference image: the local executable's bytes after its
// 2048-byte header, else the disc's copy of it (by the executable's file name, or without one the program
// SYSTEM.CNF boots). The bytes go into *text, which must outlive the machine. False, with a warning, when
// neither could be read.
bool overlay_arm_text_image_guard(const std::string& exe_path, uint32_t load_address, const std::string& disc_path,
                                  std::vector<uint8_t>* text);
